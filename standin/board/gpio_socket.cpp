// --gpio SOCK: the external side of the board's lines as a text protocol (tw_hw_sim.h), one
// thread per client. Watchers get every change from the GPIO side's hook, queued per client and
// written by the client's own thread, so the hook never blocks on a slow reader.
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include "tw_hw_sim.h"

// Serves newline-terminated commands on a Unix stream socket. accept_main hands each connection to
// a detached client_main, which cuts the input into lines, runs them through tw_gpio_command and
// writes one reply line each. After "watch" the connection changes direction: on_change appends to
// its queue under watch_lock, and watch_loop takes the queue out and sends it with the lock
// released. The descriptor here is negative until tw_gpio_serve creates the socket; one already
// set is used as the listener instead.
int tw_gpio_socket_fd = -1;

namespace {

const char *source_name(tw_gpio_source s) {
    switch (s) {
        case TW_GPIO_DRIVEN: return "driven";
        case TW_GPIO_EXTERNAL: return "external";
        case TW_GPIO_PULL: return "pull";
        default: return "floating";
    }
}

// The text after "change" and the time in a watcher's line, and also the whole reply to "get", so
// both share one format: name, level, mode, source.
std::string describe(unsigned line, const tw_gpio_state &s) {
    return tw_gpio_line_name(line) + " " + std::to_string(s.level) + " " + s.mode + " " + source_name(s.source);
}

// Created, unlinked and deleted by the client_main thread that serves the connection. `queued` and
// `next` are guarded by watch_lock once the node is in the list; `fd` does not change.
struct Watcher {
    int fd;
    std::string queued;
    Watcher *next;
};
// Never destroyed, because detached threads may still be waiting on these while the process exits.
std::mutex &watch_lock = *new std::mutex;
std::condition_variable &watch_cond = *new std::condition_variable;
Watcher *watchers;

// Runs on the thread that calls the hook. The watchers share one condition variable, so all are
// woken and each checks its own queue.
void on_change(uint64_t us, unsigned line, const tw_gpio_state &state) {
    std::lock_guard<std::mutex> g(watch_lock);
    for (Watcher *w = watchers; w; w = w->next)
        w->queued += "change " + std::to_string(us) + " " + describe(line, state) + "\n";
    watch_cond.notify_all();
}

// send may accept part of the text: if 4 of 10 bytes go out, the next round sends the remaining 6.
// MSG_NOSIGNAL turns a vanished peer into an error return; the default SIGPIPE would end the whole
// process.
bool write_all(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Takes the next word from the stream, so "encoder A B" can call it twice in a row. A negative
// result means *error holds the complete reply.
int line_arg(std::istringstream &in, std::string *error) {
    std::string name;
    in >> name;
    int line = tw_gpio_line_by_name(name);
    if (line < 0) *error = "error unknown line " + name;
    return line;
}

// The zero timeout makes this a pure check. POLLRDHUP also fires when the peer has shut down just
// its sending side, so an idle watcher that does so counts as gone.
bool client_gone(int fd) {
    pollfd p = {fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

// Sends queued changes until the client goes away.
void watch_loop(Watcher *w) {
    std::unique_lock<std::mutex> g(watch_lock);
    for (;;) {
        // The timeout matters when the lines are quiet: with nothing to send, a closed connection
        // would go unnoticed, so the loop wakes after 200 ms to look.
        watch_cond.wait_for(g, std::chrono::milliseconds(200), [&] { return !w->queued.empty(); });
        std::string text;
        // Swapping leaves an empty queue behind. Changes that arrive during the send collect there
        // and go out in the next round, still in order.
        text.swap(w->queued);
        g.unlock();
        bool alive = text.empty() ? !client_gone(w->fd) : write_all(w->fd, text);
        g.lock();
        if (!alive) break;
    }
}

// Owns fd and closes it on every way out. Partial lines wait in `buffer`: reads of "get D1" and
// "0\n" make the single command "get D10".
void client_main(int fd) {
    std::string buffer;
    char chunk[512];
    Watcher *watching = nullptr;
    for (;;) {
        size_t nl;
        while ((nl = buffer.find('\n')) != std::string::npos) {
            std::string cmd = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            if (!cmd.empty() && cmd.back() == '\r') cmd.pop_back();
            std::string reply = tw_gpio_command(cmd);
            // Sent before the watcher joins the list, so the "ok" for "watch" comes ahead of the
            // first change line.
            if (!write_all(fd, reply + "\n")) goto done;
            if (cmd == "watch" && !watching) {
                watching = new Watcher{fd, "", nullptr};
                {
                    // The inner block releases the lock before watch_loop, which locks the same
                    // non-recursive mutex and would otherwise deadlock.
                    std::lock_guard<std::mutex> g(watch_lock);
                    watching->next = watchers;
                    watchers = watching;
                }
                // From now on this thread only writes: further commands on a watching connection are ignored.
                watch_loop(watching);
                goto done;
            }
        }
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buffer.append(chunk, size_t(n));
    }
done:
    if (watching) {
        std::lock_guard<std::mutex> g(watch_lock);
        // Walking by the address of each link removes the first node the same way as a later one.
        // Unlinking under the lock before the delete keeps on_change from touching freed memory.
        for (Watcher **link = &watchers; *link; link = &(*link)->next) {
            if (*link == watching) {
                *link = watching->next;
                break;
            }
        }
        delete watching;
    }
    close(fd);
}

void accept_main(int listen_fd) {
    for (;;) {
        int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // An interrupted call or a client that left before being accepted does not affect the
            // listener; other errors end the thread.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        std::thread(client_main, fd).detach();
    }
}

}  // namespace

// Runs one command and returns its reply without the newline, which client_main adds. Failures
// start with "error".
std::string tw_gpio_command(const std::string &text) {
    std::istringstream in(text);
    std::string verb, error;
    in >> verb;
    if (verb == "set" || verb == "release" || verb == "get") {
        int line = line_arg(in, &error);
        if (line < 0) return error;
        if (verb == "get") return describe(unsigned(line), tw_gpio_get(unsigned(line)));
        // -1 releases the line, so "release" skips the level parsing and shares the drive call
        // with "set".
        int level = -1;
        if (verb == "set") {
            std::string v;
            in >> v;
            if (v != "0" && v != "1") return "error set takes 0 or 1";
            level = v == "1";
        }
        tw_gpio_drive(unsigned(line), level);
        return "ok";
    }
    // Just the acknowledgement; client_main does the registration, since it has the connection.
    if (verb == "watch") return "ok";
    if (verb == "encoder") {
        int a = line_arg(in, &error);
        if (a < 0) return error;
        int b = line_arg(in, &error);
        if (b < 0) return error;
        int steps;
        unsigned bounce = 0;
        // A negative count turns the encoder backwards. BOUNCE may be left out and is then 0.
        if (!(in >> steps)) return "error encoder A B STEPS [BOUNCE]";
        in >> bounce;
        tw_encoder_turn(unsigned(a), unsigned(b), steps, bounce);
        return "ok";
    }
    return "error unknown command " + verb;
}

bool tw_gpio_serve(const std::string &path, std::string *error) {
    if (tw_gpio_socket_fd < 0) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The >= leaves room for the terminating zero, which comes from the zeroed struct because
        // memcpy copies the characters alone.
        if (path.size() >= sizeof addr.sun_path) return *error = "--gpio path is too long", false;
        memcpy(addr.sun_path, path.c_str(), path.size());
        struct stat st;
        // bind fails on an existing path, so a socket left from an earlier run is removed first.
        // lstat looks at the path itself, so a symbolic link is refused, even one to a socket.
        if (lstat(path.c_str(), &st) == 0) {
            if (!S_ISSOCK(st.st_mode)) return *error = "--gpio " + path + " exists and is not a socket", false;
            unlink(path.c_str());
        }
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0)
            return *error = "cannot serve the GPIO lines on " + path + ": " + strerror(errno), false;
        tw_gpio_socket_fd = fd;
    }
    // Installed before clients are accepted, so a watcher cannot register while changes are not
    // yet being reported.
    tw_gpio_set_watch_hook(on_change);
    std::thread(accept_main, tw_gpio_socket_fd).detach();
    return true;
}
