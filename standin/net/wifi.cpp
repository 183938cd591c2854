// The Wi-Fi chip and the network-management layer: the station and soft-AP interfaces, the host
// name, event callbacks run on a network-management thread of their own, and channel scans over
// the virtual access points of --wifi-aps.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rtos/net.h"
#include "rtos/sys.h"
#include "tw_standin.h"

// Simulates the network side of the firmware's Wi-Fi: requests on the two interfaces turn into
// events, and a background thread hands those to the registered callbacks. Events enter one
// first-in first-out queue through post_locked; the thread takes them from the front and deliver
// runs the matching handlers. A scan turns the stored access points into such events and waits for
// the results to be handled before it posts its end. One mutex guards the queue, the callback list
// and the scan state, and two running counts let a caller wait until given events have been
// handled. Access points come from a text or JSON file, or straight from a test.
struct net_if {
    const char *name;
    bool up;
    uint8_t mac[6];
    net_linkaddr link;
    int mode;
};

namespace {

// The link address pointer starts out null; net_if_get_link_addr points it at the mac array on
// each call.
net_if sta = {"wlan0", false, {0x02, 0, 0, 0, 0, 0x02}, {nullptr, 6}, WIFI_MODE_INFRA};
net_if sap = {"wlan1", false, {0x02, 0, 0, 0, 1, 0x02}, {nullptr, 6}, WIFI_MODE_AP};

char hostname[NET_HOSTNAME_MAX_LEN + 1] = "zephyr";

// Owns a copy of its data in info, so whoever posts it may pass a local variable that is gone by
// the time the event is delivered.
struct Event {
    uint32_t event;
    net_if *iface;
    std::vector<uint8_t> info;
    std::chrono::steady_clock::time_point due;  // not delivered before
};

// Never destroyed: the network thread waits on them until the process exits.
std::mutex &mgmt_mutex = *new std::mutex;  // callbacks, the event queue and the scan bookkeeping
// Serves both directions: the network thread waits on it for new events, and scan and
// tw_wifi_wait_events wait on it for deliveries. That is why it is signalled with notify_all;
// waking a single waiter could pick the wrong one.
std::condition_variable &mgmt_cond = *new std::condition_variable;
std::deque<Event> events;
// Head of a list linked through the callbacks' own next fields; the nodes belong to the callers
// and are not copied.
net_mgmt_event_callback *callbacks;
bool thread_started;
// They work as sequence numbers: the third event queued gets number 3, and since delivery is in
// queue order, delivered_count >= 3 means its handlers have returned.
uint64_t delivered_count, queued_count;  // events handed to callbacks / queued so far

std::vector<wifi_scan_result> aps;
int dwell_ms;  // board milliseconds from a channel's results to its scan-done event
std::vector<int> scan_log;

void deliver(const Event &e) {
    // Handlers run without the lock held: they may take kernel objects, log, or register callbacks.
    std::vector<net_mgmt_event_callback *> matching;
    {
        std::lock_guard<std::mutex> lock(mgmt_mutex);
        for (net_mgmt_event_callback *cb = callbacks; cb; cb = cb->next) {
            // The upper 16 bits must be equal, while the lower 16 need only one bit in common. A
            // mask of 0x12340003 takes event 0x12340002 but not 0x12350002.
            bool layer = (cb->event_mask & 0xFFFF0000u) == (e.event & 0xFFFF0000u);
            if (layer && (cb->event_mask & e.event & 0xFFFFu)) matching.push_back(cb);
        }
    }
    for (net_mgmt_event_callback *cb : matching) {
        // The data is lent to the handler for the length of the call only, and the pointer is
        // cleared afterwards. A handler that needs it later must copy it; an event without data
        // shows up as null.
        cb->info = e.info.empty() ? nullptr : e.info.data();
        cb->info_length = e.info.size();
        cb->handler(cb, e.event, e.iface);
        cb->info = nullptr;
        cb->info_length = 0;
    }
}

void mgmt_thread_main() {
    tw_thread_adopt("net_mgmt", -1);
    std::unique_lock<std::mutex> lock(mgmt_mutex);
    for (;;) {
        mgmt_cond.wait(lock, [] { return !events.empty(); });
        // Only the front event is looked at, so one with a delay also holds back those queued
        // behind it and the order of posting is kept.
        if (events.front().due > std::chrono::steady_clock::now()) {
            mgmt_cond.wait_until(lock, events.front().due);
            // The wait can end early because of another notification, and the queue may have been
            // emptied meanwhile, so everything is checked again from the top.
            continue;
        }
        // Taken out of the queue before unlocking, because other threads may post to or clear the
        // queue while the handlers run.
        Event e = std::move(events.front());
        events.pop_front();
        lock.unlock();
        deliver(e);
        lock.lock();
        // Counted after the handlers have returned, not before, so that a waiter released by the
        // count finds their work done.
        delivered_count++;
        mgmt_cond.notify_all();
    }
}

// Queues an event (mgmt_mutex held); returns its sequence number.
uint64_t post_locked(uint32_t event, net_if *iface, const void *info, size_t length, int delay_ms = 0) {
    // The first event starts the thread. It blocks on mgmt_mutex, which the caller holds, until
    // the posting is complete.
    if (!thread_started) {
        thread_started = true;
        std::thread(mgmt_thread_main).detach();
    }
    const uint8_t *p = static_cast<const uint8_t *>(info);
    // The delay is in board time and is divided by the kernel's time scale: 100 ms at a scale of
    // 10 becomes 10,000 microseconds of host time.
    auto due = std::chrono::steady_clock::now() +
               std::chrono::microseconds(int64_t(delay_ms * 1000.0 / tw_kernel_time_scale()));
    events.push_back({event, iface, std::vector<uint8_t>(p, p + length), due});
    mgmt_cond.notify_all();
    return ++queued_count;
}

// One channel's scan: every access point on it in one burst, delivered before the request returns
// (so a burst larger than the firmware's queue overflows it as it would on the chip), then the
// channel's scan-done event.
int scan(net_if *iface, const wifi_scan_params *params) {
    std::vector<int> channels;
    for (const wifi_band_channel &bc : params->band_chan) {
        // Channel 0 ends a list shorter than the array. If it comes first, the list counts as
        // empty and channels 1 to 13 are scanned, so an access point on 14 is found only when
        // asked for by number.
        if (bc.channel == 0) break;
        channels.push_back(bc.channel);
    }
    if (channels.empty()) {
        for (int c = 1; c <= 13; c++) channels.push_back(c);
    }
    std::unique_lock<std::mutex> lock(mgmt_mutex);
    // Stays 0 when no access point matches; the wait below then passes at once, as the delivered
    // count is never below 0.
    uint64_t last = 0;
    for (int channel : channels) {
        scan_log.push_back(channel);
        printk("wifi: scan channel %d\n", channel);
        for (const wifi_scan_result &r : aps) {
            if (r.channel == channel) last = post_locked(NET_EVENT_WIFI_SCAN_RESULT, iface, &r, sizeof r);
        }
    }
    // Waiting releases the mutex, which the network thread needs to deliver the results. Holding
    // it throughout would block both sides for good.
    mgmt_cond.wait(lock, [last] { return delivered_count >= last; });
    // Posted once after the whole channel list, so the dwell time is added once however many
    // channels were requested. The call returns without waiting for this event.
    post_locked(NET_EVENT_WIFI_SCAN_DONE, iface, nullptr, 0, dwell_ms);
    return 0;
}

int iface_status(net_if *iface, wifi_iface_status *status) {
    memset(status, 0, sizeof *status);
    // The state follows the up flag alone; no connection to an access point is modelled here.
    status->state = iface->up ? WIFI_STATE_COMPLETED : WIFI_STATE_INACTIVE;
    status->iface_mode = uint8_t(iface->mode);
    status->band = WIFI_FREQ_BAND_2_4_GHZ;
    status->rssi = -128;
    return 0;
}

bool parse_mac(const std::string &text, uint8_t out[6]) {
    unsigned v[6];
    char tail;
    // The extra %c catches anything after the sixth number: "02:00:00:00:00:01x" converts seven
    // items instead of six and is refused.
    if (sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) != 6) return false;
    for (int i = 0; i < 6; i++) {
        if (v[i] > 255) return false;
        out[i] = uint8_t(v[i]);
    }
    return true;
}

struct SecurityName {
    const char *name;
    uint8_t value;
};
// Several spellings may share one type. They are in lower case because add_ap lowers its input
// before comparing.
constexpr SecurityName security_names[] = {
    {"open", WIFI_SECURITY_TYPE_NONE},    {"none", WIFI_SECURITY_TYPE_NONE},       {"wep", WIFI_SECURITY_TYPE_WEP},
    {"wpa", WIFI_SECURITY_TYPE_WPA_PSK},  {"wpa-psk", WIFI_SECURITY_TYPE_WPA_PSK}, {"wpa2", WIFI_SECURITY_TYPE_PSK},
    {"wpa2-psk", WIFI_SECURITY_TYPE_PSK}, {"psk", WIFI_SECURITY_TYPE_PSK},         {"wpa3", WIFI_SECURITY_TYPE_SAE},
    {"sae", WIFI_SECURITY_TYPE_SAE},      {"eap", WIFI_SECURITY_TYPE_EAP},
};

// Fields of one access point as text: ssid, bssid, channel, rssi, security.
bool add_ap(const std::string fields[5], std::string *error) {
    wifi_scan_result r{};
    // The comma expression stores the message and then yields false, which is the pattern for the
    // errors in these parsers.
    if (fields[0].empty() || fields[0].size() > WIFI_SSID_MAX_LEN) return *error = "SSID of 1 to 32 bytes", false;
    memcpy(r.ssid, fields[0].data(), fields[0].size());
    r.ssid_length = uint8_t(fields[0].size());
    if (!parse_mac(fields[1], r.mac)) return *error = "BSSID as six hex pairs: " + fields[1], false;
    r.mac_length = 6;
    char *end;
    long channel = strtol(fields[2].c_str(), &end, 10);
    // Both tests on the text are needed: "6x" leaves end on the x, while an empty string leaves it
    // on the terminator and would otherwise pass for a number.
    if (*end || fields[2].empty() || channel < 1 || channel > 14) return *error = "channel 1..14: " + fields[2], false;
    r.channel = uint8_t(channel);
    long rssi = strtol(fields[3].c_str(), &end, 10);
    if (*end || fields[3].empty() || rssi < -128 || rssi > 0) return *error = "RSSI -128..0: " + fields[3], false;
    r.rssi = int8_t(rssi);
    std::string sec = fields[4];
    for (char &c : sec) c = char(tolower(c));
    bool known = false;
    for (const SecurityName &s : security_names) {
        if (sec == s.name) {
            r.security = s.value;
            known = true;
        }
    }
    if (!known) return *error = "security open, wep, wpa, wpa2, wpa3 or eap: " + fields[4], false;
    r.band = WIFI_FREQ_BAND_2_4_GHZ;
    aps.push_back(r);
    return true;
}

// A line: SSID BSSID CHANNEL RSSI SECURITY; an SSID with spaces is written in double quotes.
bool parse_line(const std::string &line, std::string fields[5], std::string *error) {
    size_t pos = 0;
    for (int i = 0; i < 5; i++) {
        while (pos < line.size() && isspace(uint8_t(line[pos]))) pos++;
        if (pos >= line.size()) return *error = "five fields: SSID BSSID CHANNEL RSSI SECURITY", false;
        // Only the SSID may be quoted. With the quotes at positions 0 and 7 of "My Net", the text
        // is the 7 - 0 - 1 = 6 characters from position 1, and reading goes on after the closing
        // quote.
        if (i == 0 && line[pos] == '"') {
            size_t close = line.find('"', pos + 1);
            if (close == std::string::npos) return *error = "unterminated quoted SSID", false;
            fields[0] = line.substr(pos + 1, close - pos - 1);
            pos = close + 1;
        } else {
            size_t start = pos;
            while (pos < line.size() && !isspace(uint8_t(line[pos]))) pos++;
            fields[i] = line.substr(start, pos - start);
        }
    }
    while (pos < line.size() && isspace(uint8_t(line[pos]))) pos++;
    if (pos < line.size()) return *error = "more than five fields", false;
    return true;
}

// JSON: a list of objects {"ssid": str, "bssid": str, "channel": int, "rssi": int, "security": str}.
struct Json {
    // A reference, not a copy: the text has to outlive the parser.
    const std::string &s;
    size_t pos = 0;
    void space() {
        while (pos < s.size() && isspace(uint8_t(s[pos]))) pos++;
    }
    // Skips white space and consumes c only if it comes next. On a mismatch the position stays at
    // the unexpected character, so the caller can try another one.
    bool eat(char c) {
        space();
        if (pos < s.size() && s[pos] == c) return ++pos, true;
        return false;
    }
    bool string(std::string *out) {
        if (!eat('"')) return false;
        out->clear();
        while (pos < s.size() && s[pos] != '"') {
            // A backslash is dropped and the character after it is taken as it stands, so an
            // escaped quote does not end the string.
            if (s[pos] == '\\' && pos + 1 < s.size()) pos++;
            *out += s[pos++];
        }
        return eat('"');
    }
    bool value(std::string *out) {
        space();
        if (pos < s.size() && s[pos] == '"') return string(out);
        // Numbers are passed on as text made of digits and minus signs; add_ap does the conversion
        // and range checks. A word such as null matches no character and fails.
        size_t start = pos;
        while (pos < s.size() && (s[pos] == '-' || isdigit(uint8_t(s[pos])))) pos++;
        *out = s.substr(start, pos - start);
        return pos > start;
    }
};

bool parse_json(const std::string &text, std::string *error) {
    Json j{text};
    if (!j.eat('[')) return *error = "a JSON list", false;
    if (j.eat(']')) return true;
    do {
        if (!j.eat('{')) return *error = "a JSON object per access point", false;
        static const char *const keys[5] = {"ssid", "bssid", "channel", "rssi", "security"};
        // Only security has a usable default. Other keys left out stay empty, which add_ap
        // refuses, so no separate check for missing keys is needed.
        std::string fields[5] = {"", "", "", "", "open"};
        do {
            std::string key, value;
            if (!j.string(&key) || !j.eat(':') || !j.value(&value)) return *error = "bad JSON member", false;
            bool known = false;
            for (int i = 0; i < 5; i++) {
                // A key given twice keeps its last value.
                if (key == keys[i]) fields[i] = value, known = true;
            }
            if (!known) return *error = "unknown key " + key, false;
        } while (j.eat(','));
        if (!j.eat('}') || !add_ap(fields, error)) return false;
    } while (j.eat(','));
    if (!j.eat(']')) return *error = "unterminated JSON list", false;
    return true;
}

}  // namespace

// ---- host side ---------------------------------------------------------------------------------
bool tw_wifi_load_aps(const char *path, std::string *error) {
    std::ifstream in(path);
    if (!in) return *error = std::string("cannot read ") + path, false;
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    size_t first = text.find_first_not_of(" \t\r\n");
    // The first visible character picks the format, so a text file whose first SSID begins with a
    // bracket must have that SSID in quotes.
    if (first != std::string::npos && text[first] == '[') {
        if (!parse_json(text, error)) return *error = std::string(path) + ": " + *error, false;
        return true;
    }
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        // Blank and comment lines count too, so the number in an error message matches the line in
        // the file.
        number++;
        size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#') continue;
        std::string fields[5];
        if (!parse_line(line, fields, error) || !add_ap(fields, error)) {
            *error = std::string(path) + ":" + std::to_string(number) + ": " + *error;
            return false;
        }
    }
    return true;
}

void tw_wifi_add_ap(const wifi_scan_result *ap) {
    std::lock_guard<std::mutex> lock(mgmt_mutex);
    aps.push_back(*ap);
}

void tw_wifi_set_dwell_ms(int ms) {
    // A scan-done event already in the queue keeps the time computed when it was posted.
    std::lock_guard<std::mutex> lock(mgmt_mutex);
    dwell_ms = ms;
}

bool tw_wifi_set_mac(const char *text) { return parse_mac(text, sta.mac); }

std::vector<int> tw_wifi_scan_log(void) {
    std::lock_guard<std::mutex> lock(mgmt_mutex);
    return scan_log;
}

void tw_wifi_reset_for_tests(void) {
    std::unique_lock<std::mutex> lock(mgmt_mutex);
    events.clear();  // events still due are dropped (an event being delivered completes)
    // The dropped events will never be counted as delivered; without this, tw_wifi_wait_events
    // would wait for them forever. Callbacks, host name and interface state are left as they are.
    queued_count = delivered_count;
    aps.clear();
    scan_log.clear();
    dwell_ms = 0;
}

void tw_wifi_wait_events(void) {
    std::unique_lock<std::mutex> lock(mgmt_mutex);
    // Reads queued_count afresh at each wake-up, so events posted by handlers in the meantime, and
    // delayed ones, are waited for as well.
    mgmt_cond.wait(lock, [] { return delivered_count >= queued_count; });
}

// ---- the firmware's calls ------------------------------------------------------------------------
net_if *net_if_get_wifi_sta(void) { return &sta; }
net_if *net_if_get_wifi_sap(void) { return &sap; }

int net_if_up(net_if *iface) {
    std::lock_guard<std::mutex> lock(mgmt_mutex);
    if (iface->up) return -TW_EALREADY;
    iface->up = true;
    printk("net: %s up\n", iface->name);
    if (iface == &sta) {
        uint32_t addr = tw_net_station_address();
        // The address is copied into the event, and its handlers run on the network thread,
        // perhaps after this call has returned.
        post_locked(NET_EVENT_IPV4_ADDR_ADD, iface, &addr, sizeof addr);
    }
    return 0;
}

int net_if_down(net_if *iface) {
    std::lock_guard<std::mutex> lock(mgmt_mutex);
    if (!iface->up) return -TW_EALREADY;
    iface->up = false;
    printk("net: %s down\n", iface->name);
    return 0;
}

bool net_if_is_up(net_if *iface) { return iface->up; }
bool net_if_flag_is_set(net_if *iface, net_if_flag flag) {
    return flag == NET_IF_UP || flag == NET_IF_RUNNING ? iface->up : false;
}
bool net_if_is_carrier_ok(net_if *iface) { return iface->up; }
bool net_if_is_dormant(net_if *iface) { return false; }

// Returns a pointer into the interface itself, so the caller must not free it, and a later
// tw_wifi_set_mac shows through it.
net_linkaddr *net_if_get_link_addr(net_if *iface) {
    iface->link.addr = iface->mac;
    iface->link.len = 6;
    return &iface->link;
}

const char *net_hostname_get(void) { return hostname; }

// The length excludes a terminator, which is added here. A name that is too long is refused and
// leaves the old one in place.
int net_hostname_set(const char *host, size_t len) {
    if (len > NET_HOSTNAME_MAX_LEN) return -TW_ENOMEM;
    memcpy(hostname, host, len);
    hostname[len] = 0;
    return 0;
}

// Must come before the callback is added: it clears next, which on a callback already in the list
// would cut off those behind it.
void net_mgmt_init_event_callback(net_mgmt_event_callback *cb, net_mgmt_event_handler_t handler,
                                  uint32_t mgmt_event_mask) {
    cb->next = nullptr;
    cb->handler = handler;
    cb->event_mask = mgmt_event_mask;
    cb->info = nullptr;
    cb->info_length = 0;
}

void net_mgmt_add_event_callback(net_mgmt_event_callback *cb) {
    std::lock_guard<std::mutex> lock(mgmt_mutex);
    for (net_mgmt_event_callback *c = callbacks; c; c = c->next) {
        // Adding the same callback twice does nothing; linking it in again would make the list
        // loop. New callbacks go to the front and so run first.
        if (c == cb) return;
    }
    cb->next = callbacks;
    callbacks = cb;
}

void net_mgmt_del_event_callback(net_mgmt_event_callback *cb) {
    std::lock_guard<std::mutex> lock(mgmt_mutex);
    // Walks the links rather than the nodes, so the head needs no special case. An unknown
    // callback is ignored.
    for (net_mgmt_event_callback **p = &callbacks; *p; p = &(*p)->next) {
        if (*p == cb) {
            *p = cb->next;
            return;
        }
    }
}

int net_mgmt(uint32_t request, net_if *iface, void *data, size_t length) {
    if (!iface) return -TW_EINVAL;
    switch (request) {
        case NET_REQUEST_WIFI_SCAN:
            // The size is checked before the cast, so data must be exactly the structure that
            // belongs to the request.
            if (length != sizeof(wifi_scan_params) || !data) return -TW_EINVAL;
            if (!iface->up) return -TW_ENETDOWN;
            return scan(iface, static_cast<const wifi_scan_params *>(data));
        case NET_REQUEST_WIFI_IFACE_STATUS:
            if (length != sizeof(wifi_iface_status) || !data) return -TW_EINVAL;
            return iface_status(iface, static_cast<wifi_iface_status *>(data));
        default: return -TW_ENOTSUP;
    }
}
