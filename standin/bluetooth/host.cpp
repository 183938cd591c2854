// The Bluetooth LE host and controller of the simulated board, over the air broker
// (standin/air/air.cpp). The firmware calls the host API of rtos/bluetooth.h from its own threads;
// everything the air delivers, and every time-out, is handled on the host thread, which runs the
// firmware's callbacks with the host lock released.
//
// The air speaks lines (see README "The air"): this side sends HELLO, ADV, ADV-STOP, SCAN,
// SCAN-STOP, CONNECT, CONNECT-CANCEL, DISCONNECT and MTU, and hears REPORT, SCAN-REQ, CONNECTED,
// DISCONNECTED and MTU.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rtos/bluetooth.h"
#include "rtos/sys.h"
#include "tw_standin.h"

// Firmware calls check and change the shared state under host_lock, write a line to the broker and
// return; the outcome comes later as a line back. The host thread parses such lines in
// handle_line, updates the state and collects the callbacks as events, which it runs after
// unlocking. Deadlines are kept as board ticks: poll_timeout_ms sleeps until the nearest and
// timers acts on it, while a byte in wake_pipe makes the thread look again after a change.
// bt_enable has to come first, as it starts the thread, sets the identity and joins the air.
const bt_addr_le_t bt_addr_le_any = {0, {{0, 0, 0, 0, 0, 0}}};

// Compares the type as well as the address bytes, so the same address with another type counts as
// different.
int bt_addr_le_cmp(const bt_addr_le_t *a, const bt_addr_le_t *b) { return memcmp(a, b, sizeof *a); }

// One slot of the fixed pool conns. It stays taken while the firmware holds references (refs) or
// the host holds its own (host_ref), so a pointer can outlive the link itself.
struct bt_conn {
    bool in_use;
    int refs;
    bool host_ref;  // the host's own reference, dropped after the disconnected callback
    enum bt_conn_state state;
    uint8_t role;
    long air_id;  // the broker's number of the link; 0 while connecting
    bt_addr_le_t local;
    bt_addr_le_t peer;
    uint16_t mtu;
    uint64_t create_deadline;  // board tick while connecting as central
};

namespace {

constexpr int MAX_CONN = 4;
constexpr uint16_t DEFAULT_MTU = 23;
// Announced in HELLO; the broker settles each link on the smaller of the two ends' limits.
constexpr uint16_t HOST_MAX_MTU = 247;
constexpr int HCI_BUFFERS = 2;

std::mutex host_lock;  // guards everything below; never held while a firmware callback runs
std::string air_path;
int air_fd = -1;
// API threads write to end 1 and the host thread polls end 0, to break off a sleep whose time-out
// or socket is out of date.
int wake_pipe[2] = {-1, -1};
bool thread_started = false;

bool ready = false;
std::string name = "Tarnwick";
bool have_identity = false;
bt_addr_le_t identity;
bool advertising = false;
bool scanning = false;
uint8_t scan_options = 0;
// UINT64_MAX means no deadline, here and in create_deadline, so the nearest deadline can be found
// with a plain comparison.
uint64_t scan_deadline = UINT64_MAX;
bt_le_scan_cb_t *scan_call_cb = nullptr;
std::set<std::string> scan_seen;  // duplicate filter: address, type and properties
bt_le_scan_cb *scan_cbs = nullptr;
bt_conn_cb *conn_cbs = nullptr;
// A fixed array, so queued events and firmware can keep pointers to its slots.
bt_conn conns[MAX_CONN];
int8_t tx_power = 0;
net_buf hci_bufs[HCI_BUFFERS];
bool hci_used[HCI_BUFFERS];

using Event = std::function<void()>;

uint64_t now_tick() { return uint64_t(k_uptime_ticks()); }

// Returns "-" for no bytes, because an empty word would be lost when the line is split. The bytes
// 2, 1, 6 give "020106", or "02 01 06" with a space as separator.
std::string hex(const uint8_t *p, size_t n, const char *sep = "") {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof b, "%02X", p[i]);
        if (i && *sep) s += sep;
        s += b;
    }
    return s.empty() ? "-" : s;
}

// The reverse of hex without a separator. On false, out may hold the bytes converted before the
// bad one.
bool unhex(const std::string &s, std::vector<uint8_t> &out) {
    out.clear();
    if (s == "-") return true;
    if (s.size() % 2) return false;
    for (size_t i = 0; i < s.size(); i += 2) {
        char *end;
        std::string byte = s.substr(i, 2);
        unsigned long v = strtoul(byte.c_str(), &end, 16);
        // strtoul stops at the first character that is not a hex digit, so "0G" ends early and is
        // rejected.
        if (*end) return false;
        out.push_back(uint8_t(v));
    }
    return true;
}

// Addresses on the air are written most significant byte first, "AA:BB:CC:DD:EE:FF".
std::string addr_text(const bt_addr_t &a) {
    char b[18];
    snprintf(b, sizeof b, "%02X:%02X:%02X:%02X:%02X:%02X", a.val[5], a.val[4], a.val[3], a.val[2], a.val[1], a.val[0]);
    return b;
}

// The first pair of digits goes to val[5] and the last to val[0], the reverse of the text order,
// to match addr_text.
bool parse_addr(const std::string &s, bt_addr_t &a) {
    unsigned v[6];
    if (sscanf(s.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &v[5], &v[4], &v[3], &v[2], &v[1], &v[0]) != 6) return false;
    for (int i = 0; i < 6; i++) a.val[i] = uint8_t(v[i]);
    return true;
}

// Host lock held.
void air_send(const std::string &line) {
    // Without a broker the line is dropped silently, so the API still works on a board that has no
    // air.
    if (air_fd < 0) return;
    std::string l = line + "\n";
    const char *p = l.data();
    size_t left = l.size();
    while (left > 0) {
        ssize_t n = send(air_fd, p, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            printk("bt: air lost\n");
            close(air_fd);
            // Later sends become no-ops, and the host thread sees that the descriptor it polled is
            // no longer current.
            air_fd = -1;
            return;
        }
        p += n;
        left -= size_t(n);
    }
}

// The value of the byte is irrelevant; it only makes poll return. Before bt_enable has made the
// pipe this does nothing.
void wake_host_thread() {
    if (wake_pipe[1] >= 0) {
        char c = 1;
        ssize_t r = write(wake_pipe[1], &c, 1);
        (void)r;
    }
}

// Needs the host lock. The caller must set a reference and the state before unlocking, since
// in_use alone has no owner to release it. Returns null when all four slots are taken.
bt_conn *conn_alloc() {
    for (bt_conn &c : conns) {
        if (!c.in_use) {
            c = bt_conn{};
            c.in_use = true;
            c.mtu = DEFAULT_MTU;
            c.create_deadline = UINT64_MAX;
            return &c;
        }
    }
    return nullptr;
}

// Called after either kind of reference is dropped, so whichever goes last frees the slot.
void conn_release_if_unused(bt_conn *c) {
    if (c->in_use && c->refs == 0 && !c->host_ref) c->in_use = false;
}

// A closed connection that the firmware still references keeps its old air_id, so it is skipped.
// One that is disconnecting still matches, because the broker's DISCONNECTED has to find it.
bt_conn *conn_by_air_id(long id) {
    for (bt_conn &c : conns) {
        if (c.in_use && c.air_id == id && c.state != BT_CONN_STATE_DISCONNECTED) return &c;
    }
    return nullptr;
}

// ---- events: built under the host lock, run after it is released ----
void connected_event(std::vector<Event> &ev, bt_conn *c, uint8_t err) {
    // The callback list is walked when the event runs, not when it is queued, and the latest
    // registration comes first.
    ev.push_back([c, err] {
        for (bt_conn_cb *cb = conn_cbs; cb; cb = cb->_next) {
            if (cb->connected) cb->connected(c, err);
        }
    });
}

// The link is gone: callbacks, then the host's reference goes.
void disconnected_event(std::vector<Event> &ev, bt_conn *c, uint8_t reason, bool report) {
    // The state changes at once under the lock, so later lines and timers in the same round no
    // longer treat the link as live. With report false only the slot is released, for attempts
    // whose failure was already told through the connected callback.
    c->state = BT_CONN_STATE_DISCONNECTED;
    ev.push_back([c, reason, report] {
        if (report) {
            for (bt_conn_cb *cb = conn_cbs; cb; cb = cb->_next) {
                if (cb->disconnected) cb->disconnected(c, reason);
            }
        }
        // Events run unlocked, so the lock is taken again here. Dropping the host's reference
        // after the callbacks keeps the slot valid during them, even if the firmware gives up its
        // last reference there.
        std::lock_guard<std::mutex> g(host_lock);
        c->host_ref = false;
        conn_release_if_unused(c);
    });
}

// Used when the broker is lost. Attempts still connecting end as a failed connected callback, and
// established links end as a disconnection with the given reason.
void drop_all_links(std::vector<Event> &ev, uint8_t reason) {
    for (bt_conn &c : conns) {
        if (!c.in_use || c.state == BT_CONN_STATE_DISCONNECTED || !c.host_ref) continue;
        if (c.state == BT_CONN_STATE_CONNECTING) {
            c.state = BT_CONN_STATE_DISCONNECTED;
            connected_event(ev, &c, BT_HCI_ERR_UNKNOWN_CONN_ID);
            disconnected_event(ev, &c, 0, false);
        } else {
            disconnected_event(ev, &c, reason, true);
        }
    }
}

void report_event(std::vector<Event> &ev, const bt_addr_le_t &addr, int8_t rssi, uint16_t props,
                  const std::vector<uint8_t> &data) {
    // Reports already on their way when the scan stopped still arrive and are dropped here.
    if (!scanning) return;
    if (scan_options & BT_LE_SCAN_OPT_FILTER_DUPLICATE) {
        // The scan response bit is part of the key, so an active scan still gets one advertisement
        // and one scan response per device. The data is not part of it: changed data from a known
        // device stays filtered until the next scan start clears the set.
        std::string key = addr_text(addr.a) + "/" + std::to_string(addr.type) + "/" +
                          std::to_string(props & BT_GAP_ADV_PROP_SCAN_RESPONSE);
        if (!scan_seen.insert(key).second) return;
    }
    // Copied under the lock, because a new scan could replace scan_call_cb before the event runs.
    bt_le_scan_cb_t *call_cb = scan_call_cb;
    ev.push_back([addr, rssi, props, data, call_cb] {
        // The captured vector is const inside the lambda, while the callbacks receive a buffer
        // they may modify.
        std::vector<uint8_t> copy = data;
        bt_le_scan_recv_info info{};
        info.addr = &addr;
        info.rssi = rssi;
        info.tx_power = 127;
        info.adv_props = props;
        // The scan response bit is tested first because the broker adds it to the advertiser's own
        // bits: a connectable device's response has both set and must give 0x04.
        info.adv_type = (props & BT_GAP_ADV_PROP_SCAN_RESPONSE) ? 0x04
                        : (props & BT_GAP_ADV_PROP_CONNECTABLE) ? 0x00
                                                                : 0x03;
        net_buf_simple buf{copy.data(), uint16_t(copy.size()), uint16_t(copy.size()), copy.data()};
        for (bt_le_scan_cb *cb = scan_cbs; cb; cb = cb->_next) {
            // Reset before each callback, since an earlier one may have moved data and shortened
            // len while parsing.
            buf.data = copy.data();
            buf.len = uint16_t(copy.size());
            if (cb->recv) cb->recv(&info, &buf);
        }
        if (call_cb) {
            buf.data = copy.data();
            buf.len = uint16_t(copy.size());
            call_cb(&addr, rssi, info.adv_type, &buf);
        }
        printk("bt: report from %s delivered\n", addr_text(addr.a).c_str());
    });
}

// Scanning is already off when the callbacks run, so one of them can start a new scan.
void scan_timeout_event(std::vector<Event> &ev) {
    scanning = false;
    scan_deadline = UINT64_MAX;
    air_send("SCAN-STOP");
    printk("bt: scan time-out\n");
    ev.push_back([] {
        for (bt_le_scan_cb *cb = scan_cbs; cb; cb = cb->_next) {
            if (cb->timeout) cb->timeout();
        }
    });
}

// One line from the air.
void handle_line(const std::string &line, std::vector<Event> &ev) {
    // Runs on the host thread with the lock held. Lines that do not parse are ignored, and
    // callbacks are only added to ev.
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "REPORT") {
        std::string a, d;
        int type, rssi;
        unsigned props;
        std::vector<uint8_t> data;
        bt_addr_le_t addr{};
        if (!(in >> a >> type >> rssi >> props >> d) || !parse_addr(a, addr.a) || !unhex(d, data)) return;
        addr.type = uint8_t(type);
        if (data.size() > 255) return;
        // Clamped before narrowing: -200 becomes -127, where a bare cast would wrap it to 56.
        report_event(ev, addr, int8_t(rssi < -127 ? -127 : rssi > 20 ? 20 : rssi), uint16_t(props), data);
    } else if (verb == "SCAN-REQ") {
        std::string a;
        in >> a;
        printk("bt: scan request from %s\n", a.c_str());
    } else if (verb == "CONNECTED") {
        long id;
        std::string role, a;
        int type;
        bt_addr_le_t peer{};
        if (!(in >> id >> role >> a >> type) || !parse_addr(a, peer.a)) return;
        peer.type = uint8_t(type);
        if (role == "central") {
            for (bt_conn &c : conns) {
                // Matches the waiting attempt by address alone; bt_conn_le_create allows one
                // attempt at a time, so at most one slot fits.
                if (c.in_use && c.state == BT_CONN_STATE_CONNECTING && c.role == BT_CONN_ROLE_CENTRAL &&
                    memcmp(&c.peer.a, &peer.a, 6) == 0) {
                    c.state = BT_CONN_STATE_CONNECTED;
                    c.air_id = id;
                    c.create_deadline = UINT64_MAX;
                    printk("bt: connected to %s\n", a.c_str());
                    connected_event(ev, &c, 0);
                    return;
                }
            }
            // The attempt timed out or was cancelled while the broker was making the link. It is
            // hung up so that the peer is not left connected to nobody, and the DISCONNECTED that
            // follows matches no slot.
            air_send("DISCONNECT " + std::to_string(id) + " " + std::to_string(BT_HCI_ERR_UNKNOWN_CONN_ID));
            return;
        }
        bt_conn *c = conn_alloc();
        if (c == nullptr) {
            // With no free slot the link is refused, and the central hears this reason from the
            // broker.
            air_send("DISCONNECT " + std::to_string(id) + " " + std::to_string(BT_HCI_ERR_CONN_LIMIT_EXCEEDED));
            return;
        }
        // Only the host holds an incoming connection at first. Firmware that wants to keep the
        // pointer beyond the disconnected callback has to take its own reference.
        c->host_ref = true;
        c->state = BT_CONN_STATE_CONNECTED;
        c->role = BT_CONN_ROLE_PERIPHERAL;
        c->air_id = id;
        c->local = identity;
        c->peer = peer;
        // Connectable advertising is one-time: the controller stops it once a central connects.
        advertising = false;
        printk("bt: connected by %s\n", a.c_str());
        connected_event(ev, c, 0);
    } else if (verb == "DISCONNECTED") {
        long id;
        int reason;
        if (!(in >> id >> reason)) return;
        bt_conn *c = conn_by_air_id(id);
        // Links that were refused or hung up above never got a slot, so their DISCONNECTED ends
        // here.
        if (c == nullptr) return;
        printk("bt: link %ld down, reason 0x%02x\n", id, reason);
        disconnected_event(ev, c, uint8_t(reason), true);
    } else if (verb == "MTU") {
        long id;
        int mtu;
        if (!(in >> id >> mtu)) return;
        bt_conn *c = conn_by_air_id(id);
        // Values outside 23 to 517 leave the previous MTU in place.
        if (c != nullptr && mtu >= DEFAULT_MTU && mtu <= 517) c->mtu = uint16_t(mtu);
    }
}

// Runs after the incoming lines are handled, so a CONNECTED read in the same round beats an
// expired deadline.
void timers(std::vector<Event> &ev) {
    uint64_t now = now_tick();
    if (scanning && now >= scan_deadline) scan_timeout_event(ev);
    for (bt_conn &c : conns) {
        // A cancel by the firmware sets the deadline to 0 and lands here too, so both endings
        // report in the same way. disconnected_event then moves the state on, which keeps this
        // from firing again.
        if (c.in_use && c.state == BT_CONN_STATE_CONNECTING && now >= c.create_deadline) {
            air_send("CONNECT-CANCEL " + addr_text(c.peer.a) + " " + std::to_string(c.peer.type));
            printk("bt: connect to %s timed out\n", addr_text(c.peer.a).c_str());
            connected_event(ev, &c, BT_HCI_ERR_UNKNOWN_CONN_ID);
            disconnected_event(ev, &c, 0, false);
        }
    }
}

// Gives poll the time to the nearest deadline: -1 to wait without limit, 0 if one is already due.
int poll_timeout_ms() {
    uint64_t next = scanning ? scan_deadline : UINT64_MAX;
    for (bt_conn &c : conns) {
        if (c.in_use && c.state == BT_CONN_STATE_CONNECTING && c.create_deadline < next) next = c.create_deadline;
    }
    if (next == UINT64_MAX) return -1;
    uint64_t now = now_tick();
    if (next <= now) return 0;
    // Converts board ticks to host milliseconds. At 100 ticks a second and a time scale of 2, 50
    // ticks are 500 ms of board time and 250 ms of host time, which returns 251.
    double host_ms = double(next - now) * 1000.0 / CONFIG_SYS_CLOCK_TICKS_PER_SEC / tw_kernel_time_scale();
    // The extra millisecond rounds up, so the thread does not wake just short of the deadline and
    // spin. Long waits are cut to a second and simply computed again.
    return host_ms > 1000 ? 1000 : int(host_ms) + 1;
}

// Each round sleeps, handles input and deadlines under the lock, then runs the events without it.
// The local pending keeps an unfinished line between rounds.
void host_thread_main() {
    tw_thread_adopt("bt_host", 7);
    std::string pending;
    for (;;) {
        int timeout;
        int fd;
        {
            // Only a snapshot is taken under the lock, so API calls are not blocked while the
            // thread sleeps in poll.
            std::lock_guard<std::mutex> g(host_lock);
            timeout = poll_timeout_ms();
            fd = air_fd;
        }
        pollfd fds[2] = {{wake_pipe[0], POLLIN, 0}, {fd, POLLIN, 0}};
        // Without a socket only the pipe is polled, and fds[1].revents stays 0.
        poll(fds, fd >= 0 ? 2 : 1, timeout);
        if (fds[0].revents & POLLIN) {
            char b[64];
            // Read only after POLLIN, as the pipe would block otherwise. Several wake-ups collapse
            // into one round.
            ssize_t r = read(wake_pipe[0], b, sizeof b);
            (void)r;
        }
        std::vector<Event> ev;
        {
            std::lock_guard<std::mutex> g(host_lock);
            // Another thread's air_send may have closed the socket during the poll; the second
            // comparison avoids reading from a descriptor that is no longer ours.
            if (fd >= 0 && fd == air_fd && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
                char b[4096];
                ssize_t n = recv(fd, b, sizeof b, 0);
                if (n <= 0) {
                    printk("bt: air lost\n");
                    close(air_fd);
                    air_fd = -1;
                    advertising = false;
                    // No DISCONNECTED can arrive any more, so the links are ended here as timed
                    // out.
                    drop_all_links(ev, BT_HCI_ERR_CONN_TIMEOUT);
                } else {
                    pending.append(b, size_t(n));
                    size_t nl;
                    while ((nl = pending.find('\n')) != std::string::npos) {
                        handle_line(pending.substr(0, nl), ev);
                        pending.erase(0, nl + 1);
                    }
                }
            }
            timers(ev);
        }
        // Runs in the order the events were queued, with the lock released, so callbacks can call
        // the API without deadlocking on the non-recursive mutex.
        for (Event &e : ev) e();
    }
}

// Host lock held.
void make_identity() {
    uint8_t id[8] = {0};
    hwinfo_get_device_id(id, sizeof id);
    identity.type = BT_ADDR_LE_RANDOM;
    // Folds eight bytes into six: val[0] is id[0] ^ id[6], val[1] is id[1] ^ id[7] and val[2] is
    // id[2] ^ id[0]. The same device id gives the same address on each start.
    for (int i = 0; i < 6; i++) identity.a.val[i] = uint8_t(id[i] ^ id[(i + 6) % 8]);
    identity.a.val[5] |= 0xC0;  // static random: the top two bits set
    have_identity = true;
}

// Needs the host lock and a finished identity. bt_enable is the only caller, so the path has to be
// set before it. A failure is only logged, and the stack then runs without an air.
void air_connect() {
    if (air_path.empty() || air_fd >= 0) return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The struct was zeroed and the last byte is left alone, so the path stays terminated.
    strncpy(addr.sun_path, air_path.c_str(), sizeof addr.sun_path - 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        printk("bt: cannot reach the air at %s: %s\n", air_path.c_str(), strerror(errno));
        if (fd >= 0) close(fd);
        return;
    }
    // Set before the HELLO, because air_send writes to air_fd.
    air_fd = fd;
    air_send("HELLO " + addr_text(identity.a) + " " + std::to_string(identity.type) + " " +
             std::to_string(HOST_MAX_MTU));
    // The thread may be asleep on the pipe alone and has to start polling the new socket.
    wake_host_thread();
}

}  // namespace

// Null or an empty path means no air. This only stores the path and opens no connection.
void tw_bt_set_air(const char *path) {
    std::lock_guard<std::mutex> g(host_lock);
    air_path = path ? path : "";
}

// ---- the stack ----
int bt_enable(bt_ready_cb_t cb) {
    {
        std::lock_guard<std::mutex> g(host_lock);
        if (ready) return -TW_EALREADY;
        if (!thread_started) {
            // The pipe has to exist before the thread that polls it starts.
            if (pipe2(wake_pipe, O_CLOEXEC) != 0) return -TW_EIO;
            thread_started = true;
            std::thread(host_thread_main).detach();
        }
        // Before air_connect, since HELLO carries the identity.
        make_identity();
        ready = true;
        printk("bt: enabled, identity %s (random static)\n", addr_text(identity.a).c_str());
        air_connect();
    }
    // Called on the caller's thread, before bt_enable returns and after the lock is released, so
    // the callback can use the API straight away.
    if (cb) cb(0);
    return 0;
}

bool bt_is_ready(void) {
    std::lock_guard<std::mutex> g(host_lock);
    return ready;
}

// A name that is too long is refused and the old one stays.
int bt_set_name(const char *new_name) {
    std::lock_guard<std::mutex> g(host_lock);
    if (strlen(new_name) > CONFIG_BT_DEVICE_NAME_MAX) return -TW_ENOMEM;
    name = new_name;
    return 0;
}

// The pointer leads into name itself, so it holds only until the next bt_set_name.
const char *bt_get_name(void) {
    std::lock_guard<std::mutex> g(host_lock);
    return name.c_str();
}

// On entry *count is the room in addrs; on return it is the number written, 0 or 1.
void bt_id_get(bt_addr_le_t *addrs, size_t *count) {
    std::lock_guard<std::mutex> g(host_lock);
    if (*count > 0 && have_identity) {
        addrs[0] = identity;
        *count = 1;
    } else {
        *count = 0;
    }
}

int bt_id_create(bt_addr_le_t *addr, uint8_t *irk) {
    (void)irk;
    std::lock_guard<std::mutex> g(host_lock);
    if (!ready) return -TW_EAGAIN;
    // A specific address is taken over as it is. Null or the all-zero "any" address asks for one
    // derived from the device id, which is written back if there is somewhere to put it.
    if (addr != nullptr && bt_addr_le_cmp(addr, BT_ADDR_LE_ANY) != 0) {
        identity = *addr;
        have_identity = true;
    } else {
        make_identity();
        if (addr != nullptr) *addr = identity;
    }
    return 0;
}

// ---- advertising ----
static std::string fields_hex(const bt_data *d, size_t n) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < n; i++) {
        // The length byte counts the type byte as well as the data: type 1 with the single data
        // byte 6 becomes 02 01 06.
        bytes.push_back(uint8_t(d[i].data_len + 1));
        bytes.push_back(d[i].type);
        bytes.insert(bytes.end(), d[i].data, d[i].data + d[i].data_len);
    }
    return hex(bytes.data(), bytes.size());
}

// Each field costs two bytes beyond its data, for length and type, so a single field with 29 data
// bytes just reaches the limit of 31.
static size_t fields_len(const bt_data *d, size_t n) {
    size_t total = 0;
    for (size_t i = 0; i < n; i++) total += 2u + d[i].data_len;
    return total;
}

int bt_le_adv_start(const struct bt_le_adv_param *param, const struct bt_data *ad, size_t ad_len,
                    const struct bt_data *sd, size_t sd_len) {
    std::lock_guard<std::mutex> g(host_lock);
    if (!ready) return -TW_EAGAIN;
    if (advertising) return -TW_EALREADY;
    if (param->interval_min < 0x20 || param->interval_max < param->interval_min || param->interval_max > 0x4000 ||
        fields_len(ad, ad_len) > 31 || fields_len(sd, sd_len) > 31) {
        return -TW_EINVAL;
    }
    bool connectable = param->options & BT_LE_ADV_OPT_CONNECTABLE;
    // Connectable advertising can always be scanned too, so it sets both property bits.
    bool scannable = connectable || (param->options & BT_LE_ADV_OPT_SCANNABLE);
    uint16_t props = (connectable ? BT_GAP_ADV_PROP_CONNECTABLE : 0) | (scannable ? BT_GAP_ADV_PROP_SCANNABLE : 0);
    std::string ad_hex = fields_hex(ad, ad_len), sd_hex = fields_hex(sd, sd_len);
    printk("bt: adv start options 0x%x interval %u-%u ad %s sd %s\n", unsigned(param->options),
           unsigned(param->interval_min), unsigned(param->interval_max), ad_hex.c_str(), sd_hex.c_str());
    advertising = true;
    // The transmit power is read at this moment; a later change reaches the air with the next
    // start.
    air_send("ADV " + std::to_string(props) + " " + std::to_string(tx_power) + " " + ad_hex + " " + sd_hex);
    return 0;
}

// Succeeds even when nothing is advertising, unlike bt_le_scan_stop.
int bt_le_adv_stop(void) {
    std::lock_guard<std::mutex> g(host_lock);
    if (advertising) {
        printk("bt: adv stop\n");
        air_send("ADV-STOP");
    }
    advertising = false;
    return 0;
}

// ---- scanning ----
int bt_le_scan_cb_register(struct bt_le_scan_cb *cb) {
    std::lock_guard<std::mutex> g(host_lock);
    // Entries are linked through their own _next, so adding one twice could make the list loop for
    // ever. The caller's struct must stay alive, as it is not copied.
    for (bt_le_scan_cb *c = scan_cbs; c; c = c->_next) {
        if (c == cb) return -TW_EEXIST;
    }
    cb->_next = scan_cbs;
    scan_cbs = cb;
    return 0;
}

int bt_le_scan_start(const struct bt_le_scan_param *param, bt_le_scan_cb_t cb) {
    std::lock_guard<std::mutex> g(host_lock);
    if (!ready) return -TW_EAGAIN;
    if (scanning) return -TW_EALREADY;
    if (param->type > BT_LE_SCAN_TYPE_ACTIVE || param->interval < 0x4 || param->window < 0x4 ||
        param->window > param->interval) {
        return -TW_EINVAL;
    }
    scanning = true;
    scan_options = uint8_t(param->options);
    scan_call_cb = cb;
    // Each scan starts with an empty duplicate filter, so known devices are reported again.
    scan_seen.clear();
    // The timeout counts hundredths of a second, so 500 means 5 seconds of board time; 0 scans
    // until stopped.
    scan_deadline =
        param->timeout ? now_tick() + uint64_t(param->timeout) * CONFIG_SYS_CLOCK_TICKS_PER_SEC / 100 : UINT64_MAX;
    printk("bt: scan start type %u options 0x%x interval %u window %u timeout %u\n", param->type,
           unsigned(param->options), param->interval, param->window, param->timeout);
    air_send(std::string("SCAN ") + (param->type == BT_LE_SCAN_TYPE_ACTIVE ? "1" : "0"));
    // The host thread worked out its sleep before this deadline existed.
    wake_host_thread();
    return 0;
}

// The timeout callback does not run for a manual stop. A report already queued by the host thread
// may still be delivered after this returns.
int bt_le_scan_stop(void) {
    std::lock_guard<std::mutex> g(host_lock);
    if (!scanning) return -TW_EALREADY;
    scanning = false;
    scan_deadline = UINT64_MAX;
    printk("bt: scan stop\n");
    air_send("SCAN-STOP");
    return 0;
}

// ---- connections ----
int bt_conn_le_create(const bt_addr_le_t *peer, const struct bt_conn_le_create_param *create_param,
                      const struct bt_le_conn_param *conn_param, struct bt_conn **conn) {
    std::lock_guard<std::mutex> g(host_lock);
    if (!ready) return -TW_EAGAIN;
    if (conn_param->interval_min < 6 || conn_param->interval_max < conn_param->interval_min ||
        conn_param->timeout < 10) {
        return -TW_EINVAL;
    }
    for (bt_conn &c : conns) {
        // One attempt at a time, and no second link to an address that is already connected.
        if (c.in_use && c.state == BT_CONN_STATE_CONNECTING) return -TW_EALREADY;
        if (c.in_use && c.state == BT_CONN_STATE_CONNECTED && memcmp(&c.peer.a, &peer->a, 6) == 0) return -TW_EINVAL;
    }
    bt_conn *c = conn_alloc();
    if (c == nullptr) return -TW_ENOMEM;
    c->host_ref = true;
    // This reference belongs to the caller, who must give it back with bt_conn_unref even if the
    // attempt fails.
    c->refs = 1;
    c->state = BT_CONN_STATE_CONNECTING;
    c->role = BT_CONN_ROLE_CENTRAL;
    c->local = identity;
    c->peer = *peer;
    // In hundredths of a second; 0 selects 300, which is 3 seconds.
    uint64_t timeout = create_param->timeout ? create_param->timeout : 300;
    c->create_deadline = now_tick() + timeout * CONFIG_SYS_CLOCK_TICKS_PER_SEC / 100;
    printk("bt: connect to %s type %u interval %u-%u latency %u timeout %u\n", addr_text(peer->a).c_str(), peer->type,
           conn_param->interval_min, conn_param->interval_max, conn_param->latency, conn_param->timeout);
    air_send("CONNECT " + addr_text(peer->a) + " " + std::to_string(peer->type));
    // Wakes the thread for the new deadline. It cannot handle the answer before the lock is
    // released, so *conn is filled before any callback for this connection.
    wake_host_thread();
    *conn = c;
    return 0;
}

int bt_conn_get_info(const struct bt_conn *conn, struct bt_conn_info *info) {
    std::lock_guard<std::mutex> g(host_lock);
    if (conn == nullptr || !conn->in_use) return -TW_EINVAL;
    *info = bt_conn_info{};
    info->type = BT_CONN_TYPE_LE;
    info->role = conn->role;
    info->id = BT_ID_DEFAULT;
    // These pointers lead into the connection slot, so they are good only while the caller holds a
    // reference.
    info->le.src = info->le.local = &conn->local;
    info->le.dst = info->le.remote = &conn->peer;
    // Fixed values, as the air carries no connection parameters.
    info->le.interval = 24;
    info->le.timeout = 400;
    info->state = conn->state;
    return 0;
}

struct bt_conn *bt_conn_ref(struct bt_conn *conn) {
    std::lock_guard<std::mutex> g(host_lock);
    // Returns null for a freed slot, so callers have to check the result.
    if (conn == nullptr || !conn->in_use) return nullptr;
    conn->refs++;
    return conn;
}

void bt_conn_unref(struct bt_conn *conn) {
    std::lock_guard<std::mutex> g(host_lock);
    if (conn == nullptr || !conn->in_use || conn->refs <= 0) {
        printk("bt: unref of a connection without references\n");
        return;
    }
    conn->refs--;
    // If the host has already let go, this frees the slot and the next conn_alloc may reuse it.
    conn_release_if_unused(conn);
}

int bt_conn_disconnect(struct bt_conn *conn, uint8_t reason) {
    std::lock_guard<std::mutex> g(host_lock);
    if (conn == nullptr || !conn->in_use) return -TW_ENOTCONN;
    // There is no link number yet, so the attempt is withdrawn by address.
    if (conn->state == BT_CONN_STATE_CONNECTING) {
        air_send("CONNECT-CANCEL " + addr_text(conn->peer.a) + " " + std::to_string(conn->peer.type));
        conn->create_deadline = 0;  // the host thread reports the cancelled attempt
        wake_host_thread();
        return 0;
    }
    if (conn->state != BT_CONN_STATE_CONNECTED) return -TW_ENOTCONN;
    // The disconnected callback waits for the broker's DISCONNECTED. Until then a second call gets
    // -TW_ENOTCONN.
    conn->state = BT_CONN_STATE_DISCONNECTING;
    printk("bt: disconnect link %ld reason 0x%02x\n", conn->air_id, reason);
    air_send("DISCONNECT " + std::to_string(conn->air_id) + " " + std::to_string(reason));
    return 0;
}

int bt_conn_cb_register(struct bt_conn_cb *cb) {
    std::lock_guard<std::mutex> g(host_lock);
    for (bt_conn_cb *c = conn_cbs; c; c = c->_next) {
        if (c == cb) return -TW_EEXIST;
    }
    cb->_next = conn_cbs;
    conn_cbs = cb;
    return 0;
}

uint16_t bt_gatt_get_mtu(struct bt_conn *conn) {
    std::lock_guard<std::mutex> g(host_lock);
    // 0 tells the caller that there is no such connection.
    return conn != nullptr && conn->in_use ? conn->mtu : 0;
}

// ---- HCI ----
struct net_buf *bt_hci_cmd_alloc(k_timeout_t timeout) {
    (void)timeout;  // the pool frees up only when a caller releases, so waiting cannot help here
    std::lock_guard<std::mutex> g(host_lock);
    for (int i = 0; i < HCI_BUFFERS; i++) {
        // Both buffers in use gives null at once. A reused buffer gets its data pointer and length
        // reset but keeps its old contents.
        if (!hci_used[i]) {
            hci_used[i] = true;
            hci_bufs[i].data = hci_bufs[i].storage;
            hci_bufs[i].len = 0;
            hci_bufs[i].size = sizeof hci_bufs[i].storage;
            return &hci_bufs[i];
        }
    }
    return nullptr;
}

// Reserves len bytes at the end and returns their start; the caller fills them in. Running past
// the buffer aborts the program.
void *net_buf_add(struct net_buf *buf, size_t len) {
    if (buf->len + len > buf->size) {
        printk("bt: net_buf_add past the end\n");
        abort();
    }
    void *p = buf->data + buf->len;
    buf->len = uint16_t(buf->len + len);
    return p;
}

// There is no reference count: one call frees the buffer, and a pointer from outside the pool is
// ignored.
void net_buf_unref(struct net_buf *buf) {
    std::lock_guard<std::mutex> g(host_lock);
    for (int i = 0; i < HCI_BUFFERS; i++) {
        if (buf == &hci_bufs[i]) hci_used[i] = false;
    }
}

int bt_hci_cmd_send_sync(uint16_t opcode, struct net_buf *buf, struct net_buf **rsp) {
    uint8_t status = 0x01;  // unknown HCI command
    {
        std::lock_guard<std::mutex> g(host_lock);
        // The opcode goes low byte first, so 0x1234 is logged as 34 12, followed by the parameter
        // length.
        uint8_t header[3] = {uint8_t(opcode), uint8_t(opcode >> 8), uint8_t(buf ? buf->len : 0)};
        std::string line = hex(header, 3, " ");
        if (buf && buf->len) line += " " + hex(buf->data, buf->len, " ");
        printk("bt: hci %s\n", line.c_str());
        if (opcode == BT_HCI_OP_VS_WRITE_TX_POWER_LEVEL && buf && buf->len == 4) {
            // The fourth parameter byte is a signed level: 0xF8 means -8.
            tx_power = int8_t(buf->data[3]);
            status = 0;
        }
    }
    // The command's buffer carries the response: status, then the command's return parameters.
    if (buf) {
        // The response overwrites the command, so the parameters had to be read before this point.
        buf->len = 0;
        *(uint8_t *)net_buf_add(buf, 1) = status;
        if (rsp) {
            *rsp = buf;
        } else {
            // net_buf_unref takes host_lock itself, so this has to stay outside the locked block
            // above.
            net_buf_unref(buf);
        }
    }
    // When rsp was given, the caller owns the buffer and must release it even if an error is
    // returned.
    return status == 0 ? 0 : -TW_EIO;
}
