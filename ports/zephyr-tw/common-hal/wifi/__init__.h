// The Wi-Fi radio's port layer over the RTOS network management: one radio record, the scan
// iterator, scanned networks and the monitor.
//
// Guarantees:
// - The network-management thread touches only the scan channel record (`wifi_scan_channel`, in
//   static memory: its message queue of 10 results and its channel-done signal) and the radio's
//   `scanning` flag. No static word points into the collected heap, so a scan iterator that a
//   program drops, or a heap freed after a run, is never written by that thread.
// - At most one scan is current. Its iterator object carries the generation it was started with;
//   stopping a scan (stop_scanning_networks, disabling the radio, the clean-up after a run) bumps
//   the radio's generation, so every older iterator then ends.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"
#include "rtos/kernel.h"
#include "rtos/net.h"

#define WIFI_SCAN_QUEUE_LEN 10

typedef struct {
    ov_obj_base_t base;
    uint32_t scan_generation;  // bumped whenever the current scan stops
    struct net_if *sta_netif;
    struct net_if *ap_netif;
    bool started;
    bool scanning;  // a scan is current (read by the network thread)
    bool ap_mode, sta_mode;
    uint8_t retries_left, starting_retries, last_disconnect_reason;
} wifi_radio_obj_t;

// What the network thread fills for the current scan.
typedef struct {
    struct k_poll_signal channel_done;
    struct k_poll_event events[3];  // interrupt semaphore, result queue, channel done
    char msgq_buffer[WIFI_SCAN_QUEUE_LEN * sizeof(struct wifi_scan_result)];
    struct k_msgq msgq;
} wifi_scan_channel_t;

typedef struct {
    ov_obj_base_t base;
    uint32_t generation;
    uint8_t current_channel_index;
    uint8_t start_channel, end_channel;
    bool done;
    bool channel_scan_in_progress;
    struct net_if *netif;
    struct k_fifo fifo;  // wifi.Network objects ready to hand out, linked through their first word
} wifi_scannednetworks_obj_t;

typedef struct {
    ov_obj_base_t base;
    struct wifi_scan_result scan_result;
} wifi_network_obj_t;

typedef struct {
    ov_obj_base_t base;
    uint8_t channel;
    size_t lost;
} wifi_monitor_obj_t;

extern wifi_radio_obj_t common_hal_wifi_radio_obj;
extern wifi_scan_channel_t wifi_scan_channel;

void common_hal_wifi_init(bool user_initiated);
// Non-raising forms for the web workflow's start, which runs outside the VM: false on failure.
bool wifi_init_noraise(void);
bool wifi_radio_set_enabled_noraise(wifi_radio_obj_t *self, bool enabled);
void wifi_reset(void);
void common_hal_wifi_user_reset(void);
void common_hal_wifi_gc_collect(void);
// Moves the scan to its next channel in the scan pattern (or marks it done).
void wifi_scannednetworks_scan_next_channel(wifi_scannednetworks_obj_t *self);
void wifi_scannednetworks_deinit(wifi_scannednetworks_obj_t *self);
