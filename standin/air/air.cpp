// tarnwick-air SOCK: the simulated air between boards (--air SOCK) and test helpers.
//
// Every device is one client of a Unix stream socket speaking lines of words (README "The air").
// The broker plays the radio between them: it carries advertisements to scanners (with the scan
// response for active scanners of scannable advertisers), connects centrals to connectable
// advertisers, carries disconnects and the ATT MTU exchange. A received signal is the
// advertiser's transmit power less 40 dB of path loss. Single-threaded: one poll loop.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each round of the loop in main accepts at most one client, reads what the ready clients sent and
// passes every complete line to handle. That function changes the sender's Client record and the
// shared links and pending lists, then answers through say. A failed send or a closed socket only
// marks a client as gone. The sweep at the end of the round calls forget and frees it, so Client
// pointers stay usable while lines are handled. A device has to send HELLO before it can be found
// by its address.
constexpr int PATH_LOSS_DB = 40;
constexpr int DEFAULT_MTU = 23;
constexpr unsigned PROP_CONNECTABLE = 1, PROP_SCANNABLE = 2, PROP_SCAN_RESPONSE = 8;
constexpr int REASON_LOCAL_TERMINATED = 0x16, REASON_TIMEOUT = 0x08;

// The field in collects bytes until a newline completes a line. A "-" in ad or sd stands for no
// data, since an empty word would vanish from a line of words.
struct Client {
    int fd;
    std::string in;
    std::string addr = "00:00:00:00:00:00";
    int type = 0;
    int mtu_max = DEFAULT_MTU;
    bool advertising = false;
    unsigned props = 0;
    int tx = 0;
    std::string ad = "-", sd = "-";
    bool scanning = false, active = false;
    bool gone = false;
};

// Both pointers are borrowed from clients, so forget erases the link before either end is
// destroyed.
struct Link {
    Client *central, *peripheral;
};

// A CONNECT that found no matching advertiser; it waits here until an ADV from that address, a
// CONNECT-CANCEL or the central's departure.
struct Pending {
    Client *central;
    std::string addr;
};

// The unique_ptr keeps each Client at one address while the vector grows or shifts, which links
// and pending rely on.
std::vector<std::unique_ptr<Client>> clients;
std::map<long, Link> links;
std::vector<Pending> pending;
// Numbers are not reused, so a late DISCONNECT for an ended link cannot hit a newer one. They
// start at 1 because the board side keeps 0 for a link that is still connecting.
long next_link = 1;
bool verbose = false;

// Loops because send may take only part of the line. On failure it marks the client and leaves the
// lists alone, so callers may be iterating over them.
void say(Client *c, const std::string &line) {
    if (c->gone) return;
    if (verbose) fprintf(stderr, "air -> %s: %s\n", c->addr.c_str(), line.c_str());
    std::string l = line + "\n";
    size_t off = 0;
    while (off < l.size()) {
        ssize_t n = send(c->fd, l.data() + off, l.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            c->gone = true;
            return;
        }
        off += size_t(n);
    }
}

// An active scanner also triggers a SCAN-REQ to the advertiser and, if there is scan response
// data, a second report with the scan response bit added: props 3 becomes 11. With tx 4 both
// reports carry an RSSI of -36.
void deliver(Client *adv, Client *scanner) {
    std::string rssi = std::to_string(adv->tx - PATH_LOSS_DB);
    say(scanner, "REPORT " + adv->addr + " " + std::to_string(adv->type) + " " + rssi + " " +
                     std::to_string(adv->props) + " " + adv->ad);
    if (scanner->active && (adv->props & PROP_SCANNABLE)) {
        say(adv, "SCAN-REQ " + scanner->addr + " " + std::to_string(scanner->type));
        if (adv->sd != "-") {
            say(scanner, "REPORT " + adv->addr + " " + std::to_string(adv->type) + " " + rssi + " " +
                             std::to_string(adv->props | PROP_SCAN_RESPONSE) + " " + adv->sd);
        }
    }
}

// The link is stored before either end hears of it, and the advertiser must advertise again to
// accept another central.
void make_link(Client *central, Client *peripheral) {
    long id = next_link++;
    links[id] = {central, peripheral};
    peripheral->advertising = false;  // connectable advertising is one-time
    say(peripheral,
        "CONNECTED " + std::to_string(id) + " peripheral " + central->addr + " " + std::to_string(central->type));
    say(central,
        "CONNECTED " + std::to_string(id) + " central " + peripheral->addr + " " + std::to_string(peripheral->type));
}

// The comparison is of exact text, which is why handle turns addresses to upper case first. The
// except argument keeps a device from connecting to itself.
Client *connectable_advertiser(const std::string &addr, Client *except) {
    for (auto &c : clients) {
        if (c.get() != except && !c->gone && c->advertising && (c->props & PROP_CONNECTABLE) && c->addr == addr)
            return c.get();
    }
    return nullptr;
}

// An empty addr drops all the requests of this central, as forget needs.
void drop_pending(Client *central, const std::string &addr) {
    pending.erase(
        std::remove_if(pending.begin(), pending.end(),
                       [&](const Pending &p) { return p.central == central && (addr.empty() || p.addr == addr); }),
        pending.end());
}

// Unknown verbs are ignored, and ADV, DISCONNECT and MTU lines with missing numbers get no answer.
void handle(Client *c, const std::string &line) {
    if (verbose) fprintf(stderr, "air <- %s: %s\n", c->addr.c_str(), line.c_str());
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "HELLO") {
        in >> c->addr >> c->type >> c->mtu_max;
        for (char &ch : c->addr) ch = char(toupper(ch));
    } else if (verb == "ADV") {
        if (!(in >> c->props >> c->tx >> c->ad >> c->sd)) return;
        c->advertising = true;
        // Each ADV gives a current scanner one delivery; nothing is repeated on a timer.
        for (auto &s : clients) {
            if (s.get() != c && s->scanning) deliver(c, s.get());
        }
        if (c->props & PROP_CONNECTABLE) {
            for (size_t i = 0; i < pending.size(); i++) {
                if (pending[i].addr == c->addr && pending[i].central != c) {
                    // The pointer is copied out before the erase invalidates the entry. The oldest
                    // waiting request wins, and the loop stops because the new link ends the
                    // advertising.
                    Client *central = pending[i].central;
                    pending.erase(pending.begin() + long(i));
                    make_link(central, c);
                    break;
                }
            }
        }
    } else if (verb == "ADV-STOP") {
        c->advertising = false;
    } else if (verb == "SCAN") {
        int active = 0;
        in >> active;
        c->scanning = true;
        c->active = active != 0;
        // This mirrors the loop under ADV, so a scanner hears an advertiser whichever of the two
        // started first.
        for (auto &a : clients) {
            if (a.get() != c && a->advertising && !a->gone) deliver(a.get(), c);
        }
    } else if (verb == "SCAN-STOP") {
        c->scanning = false;
    } else if (verb == "INJECT") {
        // A helper's report, delivered as given: INJECT addr type rssi props hexdata
        std::string rest;
        // The rest keeps its leading space, so it can follow "REPORT" directly.
        std::getline(in, rest);
        for (auto &s : clients) {
            if (s.get() != c && s->scanning) say(s.get(), "REPORT" + rest);
        }
    } else if (verb == "CONNECT") {
        std::string addr;
        in >> addr;
        for (char &ch : addr) ch = char(toupper(ch));
        if (Client *p = connectable_advertiser(addr, c)) {
            make_link(c, p);
        } else {
            pending.push_back({c, addr});
        }
    } else if (verb == "CONNECT-CANCEL") {
        std::string addr;
        in >> addr;
        for (char &ch : addr) ch = char(toupper(ch));
        drop_pending(c, addr);
    } else if (verb == "DISCONNECT") {
        long id;
        int reason;
        if (!(in >> id >> reason)) return;
        auto it = links.find(id);
        // Only an end of the link may close it. When both ends hang up at once, the second request
        // finds no link and is dropped.
        if (it == links.end() || (it->second.central != c && it->second.peripheral != c)) return;
        Client *other = it->second.central == c ? it->second.peripheral : it->second.central;
        links.erase(it);
        // For "DISCONNECT 3 19" the other end hears "DISCONNECTED 3 19" and the requester
        // "DISCONNECTED 3 22".
        say(other, "DISCONNECTED " + std::to_string(id) + " " + std::to_string(reason));
        say(c, "DISCONNECTED " + std::to_string(id) + " " + std::to_string(REASON_LOCAL_TERMINATED));
    } else if (verb == "MTU") {
        long id;
        if (!(in >> id)) return;
        auto it = links.find(id);
        if (it == links.end()) return;
        // The smaller limit wins: 247 against 23 gives 23 at both ends.
        int mtu = std::min(it->second.central->mtu_max, it->second.peripheral->mtu_max);
        say(it->second.central, "MTU " + std::to_string(id) + " " + std::to_string(mtu));
        say(it->second.peripheral, "MTU " + std::to_string(id) + " " + std::to_string(mtu));
    } else if (verb == "STATUS") {
        // How many other devices scan and advertise, and how many links are up: helpers wait on it,
        // since lines from different devices have no order between them.
        int scanning = 0, advertising = 0;
        for (auto &o : clients) {
            if (o.get() == c || o->gone) continue;
            scanning += o->scanning;
            advertising += o->advertising;
        }
        say(c, "STATUS " + std::to_string(scanning) + " " + std::to_string(advertising) + " " +
                   std::to_string(links.size()));
    } else if (verb == "PING") {
        say(c, "PONG");  // lets a helper know that everything it sent before has been handled
    }
}

// Clears all that points at the client and closes its socket; the caller must then erase it from
// clients. The far ends hear a time-out, as if the radio had gone silent.
void forget(Client *c) {
    drop_pending(c, "");
    for (auto it = links.begin(); it != links.end();) {
        if (it->second.central == c || it->second.peripheral == c) {
            Client *other = it->second.central == c ? it->second.peripheral : it->second.central;
            say(other, "DISCONNECTED " + std::to_string(it->first) + " " + std::to_string(REASON_TIMEOUT));
            it = links.erase(it);
        } else {
            ++it;
        }
    }
    close(c->fd);
}

}  // namespace

// Returns 2 for bad arguments or a failed set-up, 0 for --help and 1 if poll fails; otherwise it
// runs until killed.
int main(int argc, char **argv) {
    const char *path = nullptr;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-v") == 0) {
            verbose = true;
        } else if (strcmp(argv[i], "--help") == 0 || path) {
            fprintf(stderr, "usage: tarnwick-air [-v] SOCK\n");
            return strcmp(argv[i], "--help") == 0 ? 0 : 2;
        } else {
            path = argv[i];
        }
    }
    if (!path) {
        fprintf(stderr, "usage: tarnwick-air [-v] SOCK\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A length equal to the array is refused too, because the strcpy below also writes a
    // terminating zero.
    if (strlen(path) >= sizeof addr.sun_path) {
        fprintf(stderr, "tarnwick-air: socket path too long\n");
        return 2;
    }
    strcpy(addr.sun_path, path);
    struct stat st;
    // A socket file left by an earlier run would make bind fail, so it is removed, while any other
    // kind of file is refused.
    if (lstat(path, &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            fprintf(stderr, "tarnwick-air: %s exists and is not a socket\n", path);
            return 2;
        }
        unlink(path);
    }
    int lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (lfd < 0 || bind(lfd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(lfd, 16) != 0) {
        fprintf(stderr, "tarnwick-air: cannot listen on %s: %s\n", path, strerror(errno));
        return 2;
    }
    printf("air: %s\n", path);
    // Flushed so that a script reading this through a pipe sees the line at once; by now
    // connections are accepted.
    fflush(stdout);
    for (;;) {
        // Rebuilt each round: entry 0 is the listener and entry i + 1 belongs to clients[i]. The
        // zeroed revents make an interrupted poll look like a round with nothing ready.
        std::vector<pollfd> fds{{lfd, POLLIN, 0}};
        for (auto &c : clients) fds.push_back({c->fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return 1;
        if (fds[0].revents & POLLIN) {
            int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                auto c = std::make_unique<Client>();
                c->fd = fd;
                clients.push_back(std::move(c));
            }
        }
        // Counts only the clients that were polled. One accepted just above sits at the end of
        // clients without an entry in fds.
        size_t n = fds.size() - 1;
        for (size_t i = 0; i < n; i++) {
            Client *c = clients[i].get();
            if (!(fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char b[4096];
            ssize_t r = recv(c->fd, b, sizeof b, 0);
            if (r <= 0) {
                c->gone = true;
                continue;
            }
            c->in.append(b, size_t(r));
            size_t nl;
            // One recv may bring several lines or part of one; an unfinished tail stays in c->in
            // for the next round.
            while ((nl = c->in.find('\n')) != std::string::npos) {
                std::string line = c->in.substr(0, nl);
                c->in.erase(0, nl + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                handle(c, line);
            }
        }
        // Removal waits until here because the loop above pairs clients with fds by index. After
        // an erase the next client slides into slot i, so i stays.
        for (size_t i = 0; i < clients.size();) {
            if (clients[i]->gone) {
                forget(clients[i].get());
                clients.erase(clients.begin() + long(i));
            } else {
                i++;
            }
        }
    }
}
