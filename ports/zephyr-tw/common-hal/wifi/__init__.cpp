// Wi-Fi set-up, the network-management event handler, the radio and its channel-by-channel scan.
#include "common-hal/wifi/__init__.h"

#include <stdio.h>
#include <string.h>

#include "py/runtime.h"
#include "rtos/sys.h"
#include "shared-bindings/wifi/__init__.h"
#include "supervisor/port.h"
#include "supervisor/shared/workflow.h"

wifi_radio_obj_t common_hal_wifi_radio_obj = {
    {&wifi_radio_type}, 0, nullptr, nullptr, false, false, false, false, 0, 0, 0};
// One record shared by all scans: the event handler fills its queue on the network-management
// thread and common_hal_wifi_scannednetworks_next empties it, which is why a second scan is
// refused while one runs.
wifi_scan_channel_t wifi_scan_channel;

// Stays true after the first set-up. wifi_reset only switches the radio off, so the event
// callbacks are registered a single time.
static bool wifi_inited;
static int wifi_radio_set_enabled_core(wifi_radio_obj_t *self, bool enabled);
// True while the program owns the radio rather than the workflow; common_hal_wifi_user_reset
// switches the radio off only in that case.
static bool wifi_user_initiated;
static struct net_mgmt_event_callback wifi_cb;
static struct net_mgmt_event_callback ipv4_cb;

// The most used channels 1, 6 and 11 come early; 0 ends the pattern.
static constexpr uint8_t scan_pattern[] = {6, 1, 11, 3, 9, 13, 2, 4, 8, 12, 5, 7, 10, 14, 0};

#define WIFI_EVENT_MASK                                                                                                \
    (NET_MGMT_LAYER_WIFI | NET_EVENT_WIFI_CMD_SCAN_RESULT | NET_EVENT_WIFI_CMD_SCAN_DONE |                             \
     NET_EVENT_WIFI_CMD_CONNECT_RESULT | NET_EVENT_WIFI_CMD_DISCONNECT_RESULT | NET_EVENT_WIFI_CMD_TWT |               \
     NET_EVENT_WIFI_CMD_RAW_SCAN_RESULT | NET_EVENT_WIFI_CMD_AP_ENABLE_RESULT | NET_EVENT_WIFI_CMD_AP_DISABLE_RESULT | \
     NET_EVENT_WIFI_CMD_AP_STA_CONNECTED | NET_EVENT_WIFI_CMD_AP_STA_DISCONNECTED)

struct event_name {
    uint32_t event;
    const char *name;
};
// Keyed by the command part of an event, which the handler compares with the low 16 bits of
// mgmt_event.
static constexpr event_name wifi_event_names[] = {
    {NET_EVENT_WIFI_CMD_SCAN_RESULT, "NET_EVENT_WIFI_SCAN_RESULT"},
    {NET_EVENT_WIFI_CMD_SCAN_DONE, "NET_EVENT_WIFI_SCAN_DONE"},
    {NET_EVENT_WIFI_CMD_CONNECT_RESULT, "NET_EVENT_WIFI_CONNECT_RESULT"},
    {NET_EVENT_WIFI_CMD_DISCONNECT_RESULT, "NET_EVENT_WIFI_DISCONNECT_RESULT"},
    {NET_EVENT_WIFI_CMD_TWT, "NET_EVENT_WIFI_TWT"},
    {NET_EVENT_WIFI_CMD_RAW_SCAN_RESULT, "NET_EVENT_WIFI_RAW_SCAN_RESULT"},
    {NET_EVENT_WIFI_CMD_AP_ENABLE_RESULT, "NET_EVENT_WIFI_AP_ENABLE_RESULT"},
    {NET_EVENT_WIFI_CMD_AP_DISABLE_RESULT, "NET_EVENT_WIFI_AP_DISABLE_RESULT"},
    {NET_EVENT_WIFI_CMD_AP_STA_CONNECTED, "NET_EVENT_WIFI_AP_STA_CONNECTED"},
    {NET_EVENT_WIFI_CMD_AP_STA_DISCONNECTED, "NET_EVENT_WIFI_AP_STA_DISCONNECTED"},
};

// Runs on the network-management thread: touches only the static scan channel record.
static void _event_handler(struct net_mgmt_event_callback *cb, uint32_t mgmt_event, struct net_if *iface) {
    (void)iface;
    // The upper half of an event holds its layer and the lower half its command. IPv4 events are
    // only logged and never reach the scan code.
    if ((mgmt_event & 0xFFFF0000u) == NET_MGMT_LAYER_IPV4) {
        printk(mgmt_event == NET_EVENT_IPV4_ADDR_ADD ? "NET_EVENT_IPV4_ADDR_ADD\n" : "unhandled net event %x\n",
               mgmt_event);
        return;
    }
    const char *name = nullptr;
    for (const event_name &e : wifi_event_names) {
        if ((mgmt_event & 0xFFFFu) == e.event) name = e.name;
    }
    if (name == nullptr) {
        printk("unhandled net event %x\n", mgmt_event);
        return;
    }
    printk("%s\n", name);
    // Pairs with the release store in common_hal_wifi_radio_start_scanning_networks: a handler
    // that sees true also sees the queue that was initialised before it.
    bool scanning = __atomic_load_n(&common_hal_wifi_radio_obj.scanning, __ATOMIC_ACQUIRE);
    if (mgmt_event == NET_EVENT_WIFI_SCAN_RESULT) {
        // The put copies the result, so cb->info is not needed afterwards. It must not wait, as
        // that would hold up the management thread; with a full queue the result is dropped.
        if (scanning && cb->info != nullptr && k_msgq_put(&wifi_scan_channel.msgq, cb->info, K_NO_WAIT) != 0) {
            printk("Dropping scan result!\n");
        }
    } else if (mgmt_event == NET_EVENT_WIFI_SCAN_DONE) {
        // Wakes the k_poll in common_hal_wifi_scannednetworks_next, which then moves on to the
        // next channel.
        if (scanning) k_poll_signal_raise(&wifi_scan_channel.channel_done, 0);
    }
}

// The set-up; a negative platform error instead of an exception, so that the web workflow can
// run it outside the VM.
static int wifi_init_core(bool user_initiated) {
    wifi_radio_obj_t *self = &common_hal_wifi_radio_obj;
    if (wifi_inited) {
        if (user_initiated && !wifi_user_initiated) {
            // The web workflow set the radio up first: the program now owns it until its run ends.
            wifi_user_initiated = true;
            // Switches the radio on in case it was off; if it is already started, this returns 0
            // without touching the interface.
            return wifi_radio_set_enabled_core(self, true);
        }
        return 0;
    }
    wifi_inited = true;
    wifi_user_initiated = user_initiated;
    self->base.type = &wifi_radio_type;
    self->sta_netif = net_if_get_wifi_sta();
    self->ap_netif = net_if_get_wifi_sap();
    printk("wifi: init (%s)\n", user_initiated ? "program" : "workflow");
    struct wifi_iface_status status;
    if (self->sta_netif != nullptr) {
        int result = net_mgmt(NET_REQUEST_WIFI_IFACE_STATUS, self->sta_netif, &status, sizeof status);
        if (result < 0) return result;
        printk("wifi: station up %d carrier %d dormant %d\n", net_if_flag_is_set(self->sta_netif, NET_IF_UP),
               net_if_is_carrier_ok(self->sta_netif), net_if_is_dormant(self->sta_netif));
    }
    if (self->ap_netif != nullptr) {
        // An error here is only logged, whereas one from the station above ends the set-up.
        int result = net_mgmt(NET_REQUEST_WIFI_IFACE_STATUS, self->ap_netif, &status, sizeof status);
        printk("wifi: soft AP status %d up %d\n", result, net_if_flag_is_set(self->ap_netif, NET_IF_UP));
    }
    // The layer is part of the mask, so Wi-Fi and IPv4 need a record each, though one handler
    // serves both. They are added before the radio is enabled below, so events from its start are
    // not missed.
    net_mgmt_init_event_callback(&wifi_cb, _event_handler, WIFI_EVENT_MASK);
    net_mgmt_init_event_callback(&ipv4_cb, _event_handler, NET_MGMT_LAYER_IPV4 | NET_EVENT_IPV4_CMD_ADDR_ADD);
    net_mgmt_add_event_callback(&wifi_cb);
    net_mgmt_add_event_callback(&ipv4_cb);

    struct net_linkaddr *mac = net_if_get_link_addr(self->sta_netif);
    if (mac->len <= 5) printk("MAC address too short\n");
    // An exact fit: 4 characters for "twk-", 16 for the board name, 1 dash, 12 hex digits and the
    // terminator make 34. A longer board name would cut digits off the end.
    char hostname[34];
    snprintf(hostname, sizeof hostname, "twk-%s-%02x%02x%02x%02x%02x%02x", "nordic_nrf7002dk", mac->addr[0],
             mac->addr[1], mac->addr[2], mac->addr[3], mac->addr[4], mac->addr[5]);
    printk("wifi: host name %s\n", hostname);
    int result = net_hostname_set(hostname, strlen(hostname));
    if (result < 0) return result;
    return wifi_radio_set_enabled_core(self, true);
}

void common_hal_wifi_init(bool user_initiated) {
    int result = wifi_init_core(user_initiated);
    if (result < 0) raise_zephyr_error(result);
}

// Does not claim the radio for the program, and turns a platform error into false, so it can be
// called where no exception may be raised.
bool wifi_init_noraise(void) { return wifi_init_core(false) >= 0; }

void wifi_reset(void) {
    if (!wifi_inited) return;
    ov_obj_t monitor = OV_STATE_VM(wifi_monitor_singleton);
    // The monitor goes first, then the radio; the workflow is told last, when the radio is already
    // off.
    if (monitor != OV_OBJ_NULL) common_hal_wifi_monitor_deinit(monitor);
    common_hal_wifi_radio_set_enabled(&common_hal_wifi_radio_obj, false);
    supervisor_workflow_request_background();
}

// After a run: the scan's iterator lies on the heap being freed, so the scan always stops; the
// radio goes back to the workflow when the program had taken it.
void common_hal_wifi_user_reset(void) {
    common_hal_wifi_radio_stop_scanning_networks(&common_hal_wifi_radio_obj);
    if (wifi_user_initiated) {
        wifi_reset();
        // Cleared so that the next program to initialise Wi-Fi can take the radio over again in
        // wifi_init_core.
        wifi_user_initiated = false;
    }
}

// Nothing static points into the collected heap (see the header).
void common_hal_wifi_gc_collect(void) {}

// ---- radio ----
bool common_hal_wifi_radio_get_enabled(wifi_radio_obj_t *self) { return self->started; }

static int wifi_radio_set_enabled_core(wifi_radio_obj_t *self, bool enabled) {
    if (enabled == self->started) return 0;
    int result;
    if (enabled) {
        result = net_if_up(self->sta_netif);
        self->started = true;
        common_hal_wifi_radio_stop_scanning_networks(self);
    } else {
        // Scanning ends before the interface goes down, so the handler no longer queues results
        // that still arrive.
        common_hal_wifi_radio_stop_scanning_networks(self);
        result = net_if_down(self->sta_netif);
        self->started = false;
    }
    // EALREADY means that the interface was in the wanted state, which counts as success.
    return result == -TW_EALREADY ? 0 : result;
}

void common_hal_wifi_radio_set_enabled(wifi_radio_obj_t *self, bool enabled) {
    int result = wifi_radio_set_enabled_core(self, enabled);
    if (result < 0) raise_zephyr_error(result);
}

bool wifi_radio_set_enabled_noraise(wifi_radio_obj_t *self, bool enabled) {
    return wifi_radio_set_enabled_core(self, enabled) >= 0;
}

ov_obj_t common_hal_wifi_radio_get_hostname(wifi_radio_obj_t *self) {
    const char *name = net_hostname_get();
    return ov_obj_new_str(name, strlen(name));
}

void common_hal_wifi_radio_set_hostname(wifi_radio_obj_t *self, const char *hostname) {
    if (net_hostname_set(hostname, strlen(hostname)) < 0) {
        ov_raise_RuntimeError(OV_MSG("Failed to set hostname"));
    }
}

ov_obj_t common_hal_wifi_radio_get_mac_address(wifi_radio_obj_t *self) {
    struct net_linkaddr *mac = net_if_get_link_addr(self->sta_netif);
    return ov_obj_new_bytes(mac->addr, mac->len);
}

int common_hal_wifi_radio_connect(wifi_radio_obj_t *self, const uint8_t *ssid, size_t ssid_len, const uint8_t *password,
                                  size_t password_len, uint8_t channel, float timeout, const uint8_t *bssid,
                                  size_t bssid_len) {
    if (!self->started) ov_raise_RuntimeError(OV_MSG("WiFi is not enabled"));
    return 0;
}

uint32_t wifi_radio_get_ipv4_address(wifi_radio_obj_t *self) { return 0; }

// ---- scanning ----
ov_obj_t common_hal_wifi_radio_start_scanning_networks(wifi_radio_obj_t *self, uint8_t start_channel,
                                                       uint8_t end_channel) {
    // Both refusals come before any shared state is touched, so a rejected call leaves a running
    // scan undisturbed.
    if (self->scanning) ov_raise_RuntimeError(OV_MSG("Already scanning for wifi networks"));
    if (!self->started) ov_raise_RuntimeError(OV_MSG("WiFi is not enabled"));
    wifi_scannednetworks_obj_t *scan = ov_obj_malloc(wifi_scannednetworks_obj_t, &wifi_scannednetworks_type);
    // Ties the iterator to this scan. If it starts at generation 4, stopping makes the radio's
    // counter 5, and the iterator stays outdated even when a newer scan is running.
    scan->generation = self->scan_generation;
    scan->current_channel_index = 0;
    scan->start_channel = start_channel;
    scan->end_channel = end_channel;
    scan->done = false;
    scan->channel_scan_in_progress = false;
    scan->netif = self->sta_netif;
    k_fifo_init(&scan->fifo);
    wifi_scan_channel_t *ch = &wifi_scan_channel;
    // Initialising again also empties the queue, so nothing from an earlier scan is left in it.
    k_msgq_init(&ch->msgq, ch->msgq_buffer, sizeof(struct wifi_scan_result), WIFI_SCAN_QUEUE_LEN);
    // A Ctrl-C that the program caught earlier left the semaphore given: without taking it, every
    // wait of this scan would return at once and spin.
    k_sem_take(ov_interrupt_sem_get(), K_NO_WAIT);
    k_poll_event_init(&ch->events[0], K_POLL_TYPE_SEM_AVAILABLE, K_POLL_MODE_NOTIFY_ONLY, ov_interrupt_sem_get());
    // The third event is not set here, because wifi_scannednetworks_scan_next_channel prepares it
    // afresh for each channel.
    k_poll_event_init(&ch->events[1], K_POLL_TYPE_MSGQ_DATA_AVAILABLE, K_POLL_MODE_NOTIFY_ONLY, &ch->msgq);
    k_poll_signal_init(&ch->channel_done);
    // Set once the queue is ready, but before the first channel is requested, because results that
    // arrive while it is false are ignored.
    __atomic_store_n(&self->scanning, true, __ATOMIC_RELEASE);
    wifi_scannednetworks_scan_next_channel(scan);
    return OV_OBJ_FROM_PTR(scan);
}

void common_hal_wifi_radio_stop_scanning_networks(wifi_radio_obj_t *self) {
    if (!self->scanning) return;
    // The flag falls first so that the handler stops adding results; the generation then outdates
    // the iterator, and the purge removes what was already queued.
    __atomic_store_n(&self->scanning, false, __ATOMIC_RELEASE);
    self->scan_generation++;
    k_msgq_purge(&wifi_scan_channel.msgq);
}

static bool scan_is_current(wifi_scannednetworks_obj_t *self) {
    return common_hal_wifi_radio_obj.scanning && self->generation == common_hal_wifi_radio_obj.scan_generation;
}

// Requests a scan of the next pattern channel within start_channel..end_channel, or sets done when
// none is left. A range of 1 to 6 is visited as 6, 1, 3, 2, 4, 5.
void wifi_scannednetworks_scan_next_channel(wifi_scannednetworks_obj_t *self) {
    uint8_t channel = 0;
    while (scan_pattern[self->current_channel_index] != 0) {
        // The index moves past each entry as it is read, so the next call resumes behind it. It
        // never moves past the closing 0, so further calls end there again.
        uint8_t c = scan_pattern[self->current_channel_index++];
        if (c >= self->start_channel && c <= self->end_channel) {
            channel = c;
            break;
        }
    }
    wifi_scan_channel_t *ch = &wifi_scan_channel;
    // Renewed for each channel: a signal still raised from the previous one would make the next
    // wait return at once and skip ahead.
    k_poll_signal_init(&ch->channel_done);
    k_poll_event_init(&ch->events[2], K_POLL_TYPE_SIGNAL, K_POLL_MODE_NOTIFY_ONLY, &ch->channel_done);
    if (channel == 0) {
        self->done = true;
        return;
    }
    struct wifi_scan_params params;
    memset(&params, 0, sizeof params);
    params.band_chan[0].band = WIFI_FREQ_BAND_2_4_GHZ;
    params.band_chan[0].channel = channel;
    int result = net_mgmt(NET_REQUEST_WIFI_SCAN, self->netif, &params, sizeof params);
    if (result != 0) {
        printk("Failed to start wifi scan %d\n", result);
        raise_zephyr_error(result);
    }
    self->channel_scan_in_progress = true;
}

// Drops every Network not handed out yet (the collector reclaims them).
void wifi_scannednetworks_deinit(wifi_scannednetworks_obj_t *self) {
    while (k_fifo_get(&self->fifo, K_NO_WAIT) != nullptr) {}
    self->done = true;
}

// Returns the next Network, or None at the end of the scan. Only raw results cross over from the
// management thread; the heap objects are made here, in the caller's context, and wait in the
// iterator's FIFO until they are handed out.
ov_obj_t common_hal_wifi_scannednetworks_next(wifi_scannednetworks_obj_t *self) {
    wifi_scan_channel_t *ch = &wifi_scan_channel;
    if (!scan_is_current(self)) wifi_scannednetworks_deinit(self);
    while (!self->done && k_fifo_is_empty(&self->fifo) && k_msgq_num_used_get(&ch->msgq) == 0) {
        // Waiting without a limit works because Ctrl-C, a new result and the end of a channel each
        // have an event here.
        k_poll(ch->events, 3, K_FOREVER);
        if (ov_hal_is_interrupted()) {
            self->done = true;
            break;
        }
        if (ch->events[0].state == K_POLL_STATE_SEM_AVAILABLE) {
            k_sem_take(ov_interrupt_sem_get(), K_NO_WAIT);  // given with nothing pending: no spin
        }
        // k_poll does not clear the states itself, so they are reset below for the next wait; the
        // signal's state is saved before that.
        bool channel_done = ch->events[2].state == K_POLL_STATE_SIGNALED;
        for (struct k_poll_event &e : ch->events) e.state = K_POLL_STATE_NOT_READY;
        // When no channel is left this sets done and the loop ends; results still in the queue are
        // collected below.
        if (channel_done) wifi_scannednetworks_scan_next_channel(self);
    }
    // An outdated iterator must not drain the shared queue, since its contents may belong to a
    // newer scan.
    if (scan_is_current(self)) {
        struct wifi_scan_result result;
        while (k_msgq_get(&ch->msgq, &result, K_NO_WAIT) == 0) {
            wifi_network_obj_t *network = ov_obj_malloc(wifi_network_obj_t, &wifi_network_type);
            network->scan_result = result;
            k_fifo_put(&self->fifo, network);
        }
    }
    wifi_network_obj_t *next = (wifi_network_obj_t *)k_fifo_get(&self->fifo, K_NO_WAIT);
    // The loop above stops only for data or for done, so an empty FIFO here means that the scan is
    // over.
    if (next == nullptr) return ov_const_none;
    next->base.type = &wifi_network_type;  // the FIFO used the type word as its link
    return OV_OBJ_FROM_PTR(next);
}

// ---- monitor: this port has no monitor mode ----
void common_hal_wifi_monitor_construct(wifi_monitor_obj_t *self, uint8_t channel, size_t queue) {}
bool common_hal_wifi_monitor_deinited(void) { return true; }
void common_hal_wifi_monitor_deinit(ov_obj_t self) {}
void common_hal_wifi_monitor_set_channel(wifi_monitor_obj_t *self, uint8_t channel) { self->channel = channel; }
ov_obj_t common_hal_wifi_monitor_get_channel(wifi_monitor_obj_t *self) { return OV_OBJ_NEW_SMALL_INT(self->channel); }
ov_obj_t common_hal_wifi_monitor_get_queue(wifi_monitor_obj_t *self) { return OV_OBJ_NEW_SMALL_INT(0); }
ov_obj_t common_hal_wifi_monitor_get_lost(wifi_monitor_obj_t *self) {
    // Reading clears the counter, so each call reports the losses since the previous one.
    size_t lost = self->lost;
    self->lost = 0;
    return ov_obj_new_int_from_uint(lost);
}
ov_obj_t common_hal_wifi_monitor_get_queued(wifi_monitor_obj_t *self) { return OV_OBJ_NEW_SMALL_INT(0); }
// Matches common_hal_wifi_monitor_deinited, which answers true: asking for a packet raises instead
// of returning one.
ov_obj_t common_hal_wifi_monitor_get_packet(wifi_monitor_obj_t *self) { ov_raise_deinited_error(); }
