// The board program: lays out the simulated nRF7002 DK (RAM region, flash chip, console, log,
// clock), then runs the firmware's RTOS entry point on a main thread with a stack of the board's
// size. The process's own thread then serves the signals: SIGTERM and SIGINT power off in order.
//
// A reset re-executes this program with the same arguments; the open console, log and flash file
// descriptors are handed over in the environment (TW_BOARD_RESUME), so a connected terminal stays
// connected while every static of the firmware and the stand-in starts fresh.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "rtos/board.h"
#include "rtos/sys.h"
#include "tw_flash_sim.h"
#include "tw_hw_sim.h"
#include "tw_standin.h"

// Start-up here turns the options into open descriptors and simulator settings, and only then lets
// the firmware run on its own thread. The descriptors live in one shared record because the reset
// and power-off handlers, which get no context of their own, need them too. A cold start opens
// them; a start after a reset fills the same record from the environment instead, then goes
// through the same configuration steps. Signals are blocked ahead of the thread starts so that the
// closing wait in main receives them.
int tw_rtos_main();  // the firmware's main(), renamed at compile time

namespace {

// 8,388,608 bytes: both the size a new image is filled to and the only size accepted for an
// existing one.
constexpr size_t FLASH_SIZE = 8 * 1024 * 1024;
// In raw mode Ctrl-C arrives as an ordinary byte and raises no signal, so this key is what ends a
// session from the keyboard.
constexpr int CTRL_RIGHT_BRACKET = 0x1d;
constexpr int POWER_OFF_GRACE_SECONDS = 3;

// An empty string means the option was not given. The station address and MAC are already applied
// while parsing.
struct Options {
    std::string flash;
    std::string console = "stdio";
    std::string log;
    std::string data;
    std::string usb_disk;
    double time_scale = 1.0;
    std::string fault;
    std::string air;
    std::string gpio;  // --gpio SOCK; the --dev devices are kept by tw_dev_add
    std::string net_address, hosts, wifi_aps, wifi_mac;
};

// A descriptor of -1 is not open. The console and log defaults are the process's standard streams,
// so a plain start opens nothing for them.
struct Board {
    int console_in = 0, console_out = 1, console_extra = -1;
    int log_fd = 2;
    int flash_fd = -1;
    int data_fd = -1, data_extra = -1;  // the data channel's pseudo-terminal (both sides)
    int usb_disk_fd = -1;               // the mass-storage unit's listening socket
    // Set only once saved_termios holds real settings; restore_terminal relies on that.
    bool terminal = false;
    termios saved_termios;
    char **argv;
} board;

const char usage[] =
    "usage: tarnwick [options]\n"
    "Runs the simulated nRF7002 DK board.\n"
    "\n"
    "  --flash PATH        the external flash chip's contents (8 MiB; created erased when\n"
    "                      missing). Default: $XDG_DATA_HOME/tarnwick/flash.bin\n"
    "  --console stdio     the USB console on standard input/output (default); on a terminal\n"
    "                      it is switched to raw mode and Ctrl-] powers the board off\n"
    "  --console pty       the USB console on a new pseudo-terminal (path on standard error)\n"
    "  --data pty          the USB data channel (when boot.py enables it) on a new\n"
    "                      pseudo-terminal (path on standard error)\n"
    "  --usb-disk PATH     serve the drive the computer sees over USB as an NBD export on the\n"
    "                      Unix socket PATH\n"
    "  --log PATH          where developer diagnostics go (default: standard error)\n"
    "  --time-scale N      run the board's clock N times faster than the host's (default 1)\n"
    "  --air SOCK          the Bluetooth radio joins the simulated air served by\n"
    "                      tarnwick-air on the Unix socket SOCK\n"
    "  --fault drive-unmountable\n"
    "                      fault injection: every read of the flash chip fails, so the drive\n"
    "                      can be neither mounted nor created\n"
    "  --gpio SOCK         the lines' external side: a line protocol on the Unix socket SOCK\n"
    "                      (set, release, get, watch, encoder; see the README)\n"
    "  --dev BUS:MODEL[@ADDRESS][,key=value...]\n"
    "                      a device on i2c1, spi4 or uart0 (repeatable; models below)\n"
    "  --net-address 127.0.0.N\n"
    "                      the Wi-Fi station's address on loopback (default 127.0.0.2)\n"
    "  --hosts PATH        names the board resolves (\"ADDRESS NAME...\" lines); the\n"
    "                      machine's DNS is never asked\n"
    "  --wifi-aps PATH     the access points a scan finds: SSID BSSID CHANNEL RSSI SECURITY\n"
    "                      per line, or a JSON list of objects with those keys\n"
    "  --wifi-mac XX:XX:XX:XX:XX:XX\n"
    "                      the station's MAC address (default 02:00:00:00:00:02)\n"
    "  --help              this text\n";

[[noreturn]] void fail(const std::string &message) {
    fprintf(stderr, "tarnwick: %s\n", message.c_str());
    exit(2);
}

Options parse(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // Takes the next argument whatever it looks like and advances the loop past it: "--log
        // --flash" logs to a file named "--flash".
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail(arg + " needs a value (see --help)");
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            fputs(usage, stdout);
            fputs(("\n" + tw_dev_help()).c_str(), stdout);
            exit(0);
        } else if (arg == "--flash") {
            o.flash = value();
        } else if (arg == "--console") {
            o.console = value();
            if (o.console != "stdio" && o.console != "pty") fail("--console takes stdio or pty");
        } else if (arg == "--log") {
            o.log = value();
        } else if (arg == "--time-scale") {
            std::string v = value();
            char *end;
            o.time_scale = strtod(v.c_str(), &end);
            // A leftover character rejects "2x". The negated comparison also rejects NaN, and an
            // empty value, which converts to 0. Infinity fails the upper limit.
            if (*end || !(o.time_scale > 0) || o.time_scale > 1e6) fail("--time-scale takes a positive number");
        } else if (arg == "--fault") {
            o.fault = value();
            if (o.fault != "drive-unmountable") fail("--fault takes drive-unmountable");
        } else if (arg == "--data") {
            o.data = value();
            if (o.data != "pty") fail("--data takes pty");
        } else if (arg == "--air") {
            o.air = value();
            if (o.air.empty()) fail("--air needs a socket path");
        } else if (arg == "--usb-disk") {
            o.usb_disk = value();
            if (o.usb_disk.empty()) fail("--usb-disk needs a socket path");
        } else if (arg == "--gpio") {
            o.gpio = value();
            if (o.gpio.empty()) fail("--gpio needs a socket path");
        } else if (arg == "--dev") {
            std::string error;
            if (!tw_dev_add(value(), &error)) fail(error);
        } else if (arg == "--net-address") {
            o.net_address = value();
            if (!tw_net_set_station_address(o.net_address.c_str())) fail("--net-address takes 127.0.0.N");
        } else if (arg == "--hosts") {
            o.hosts = value();
        } else if (arg == "--wifi-aps") {
            o.wifi_aps = value();
        } else if (arg == "--wifi-mac") {
            o.wifi_mac = value();
            if (!tw_wifi_set_mac(o.wifi_mac.c_str())) fail("--wifi-mac takes six hex pairs joined by ':'");
        } else {
            fail("unknown option " + arg + " (see --help)");
        }
    }
    return o;
}

// A variable that is set but empty counts as unset. With only HOME=/home/u the result is
// /home/u/.local/share/tarnwick/flash.bin.
std::string default_flash_path() {
    std::string base;
    if (const char *xdg = getenv("XDG_DATA_HOME"); xdg && *xdg) {
        base = xdg;
    } else if (const char *home = getenv("HOME"); home && *home) {
        base = std::string(home) + "/.local/share";
    } else {
        fail("no --flash given and neither XDG_DATA_HOME nor HOME is set");
    }
    return base + "/tarnwick/flash.bin";
}

void make_parent_dirs(const std::string &path) {
    // The search starts at index 1 to skip a leading slash. For "/a/b/f.bin" it creates "/a", then
    // "/a/b", and never the last component. A path without a slash creates nothing.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string dir = path.substr(0, slash);
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) fail("cannot create " + dir + ": " + strerror(errno));
    }
}

int open_flash(const std::string &path) {
    make_parent_dirs(path);
    // Opened without O_TRUNC, so the chip's contents persist from one run to the next.
    int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
    if (fd < 0) fail("cannot open flash " + path + ": " + strerror(errno));
    struct stat st;
    fstat(fd, &st);
    // An empty file is treated like a newly created one. Bytes of 0xff are the erased state of NOR
    // flash.
    if (st.st_size == 0) {
        std::vector<uint8_t> erased(FLASH_SIZE, 0xff);
        if (write(fd, erased.data(), erased.size()) != ssize_t(erased.size())) fail("cannot write flash " + path);
    } else if (size_t(st.st_size) != FLASH_SIZE) {
        fail("flash " + path + " is not an 8 MiB image");
    }
    return fd;
}

// The device id is fixed per flash image: a hash of the image's full path.
void set_device_id(const std::string &path) {
    char real[PATH_MAX];
    // Resolving the path gives one id for an image reached by a relative path or a symbolic link.
    // It needs the file to exist, so main calls this after open_flash; otherwise the path is
    // hashed as given.
    const char *name = realpath(path.c_str(), real) ? real : path.c_str();
    uint64_t h = 1469598103934665603ull;
    // The unsigned product wraps modulo 2^64 by design. Changing either constant would give every
    // existing image a new device id.
    for (const char *p = name; *p; p++) h = (h ^ uint8_t(*p)) * 1099511628211ull;
    uint8_t id[8];
    // Lowest byte first, whatever the host's byte order: 0x0102030405060708 gives id[0] = 0x08 and
    // id[7] = 0x01.
    for (int i = 0; i < 8; i++) id[i] = uint8_t(h >> (8 * i));
    tw_hwinfo_set_device_id(id);
}

void restore_terminal() {
    // Does nothing when the terminal was never switched, so the exit paths can call it
    // unconditionally. TCSAFLUSH discards keys typed but not yet read, which keeps them from
    // reaching the shell.
    if (board.terminal) tcsetattr(board.console_in, TCSAFLUSH, &board.saved_termios);
}

void raw_terminal() {
    // Piped or redirected input is left alone, and board.terminal then stays false.
    if (!isatty(board.console_in) || tcgetattr(board.console_in, &board.saved_termios) != 0) return;
    board.terminal = true;
    termios raw = board.saved_termios;
    cfmakeraw(&raw);
    tcsetattr(board.console_in, TCSAFLUSH, &raw);
}

#ifndef TW_SANITIZE
// A crash must not leave the user's terminal in raw mode.
void restore_terminal_and_die(int sig) {
    restore_terminal();
    // With the default action back in place, raising the signal again ends the process by that
    // same signal, so the parent still sees the real cause.
    signal(sig, SIG_DFL);
    raise(sig);
}
#endif

void guard_terminal() {
#ifndef TW_SANITIZE  // the sanitizers report crashes through their own handlers
    for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) signal(sig, restore_terminal_and_die);
#endif
}

// A pseudo-terminal set raw on the board's side, so that what the board writes is never echoed
// back to it as input.
void open_pty(int &master_out, int &slave_out) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) fail("cannot create a pseudo-terminal");
    // ptsname returns a static buffer that a later call may overwrite, so the name is used at
    // once.
    const char *name = ptsname(master);
    // Holding the other side open keeps reads from failing while no terminal program is attached.
    int slave = open(name, O_RDWR | O_NOCTTY);
    if (slave < 0) fail("cannot open the pseudo-terminal");
    termios raw;
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    // Both sides are closed on exec by default; reboot lifts this for the descriptors it hands
    // over.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    master_out = master;
    slave_out = slave;
}

void open_console_pty() {
    // The master side serves both directions, so console_in and console_out hold the same number
    // and both are listed in kept_fds.
    open_pty(board.console_in, board.console_extra);
    board.console_out = board.console_in;
}

// The socket is bound once; a reset keeps it, so a client reconnects to the same path.
int open_disk_socket(const std::string &path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The comparison includes equality to leave room for the terminating zero, which comes from
    // the zero-initialised address, not from the copy.
    if (path.size() >= sizeof addr.sun_path) fail("--usb-disk path is too long");
    memcpy(addr.sun_path, path.c_str(), path.size());
    struct stat st;
    // Only a stale socket is replaced: a path naming anything else is refused.
    if (lstat(path.c_str(), &st) == 0) {
        // lstat does not follow links, so a symbolic link is refused even when it points to a
        // socket.
        if (!S_ISSOCK(st.st_mode)) fail("--usb-disk " + path + " exists and is not a socket");
        unlink(path.c_str());
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0)
        fail("cannot serve the USB disk on " + path + ": " + strerror(errno));
    return fd;
}

void print_pty_name() {
    fprintf(stderr, "console: %s\n", ptsname(board.console_in));
    fflush(stderr);
}

void keep_fd(int fd) {
    // Clears only the close-on-exec bit and keeps the other descriptor flags. Unopened descriptors
    // are skipped.
    if (fd >= 0) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) & ~FD_CLOEXEC);
}

// Buffered output goes out first, while its descriptors are still open, and the flash file is
// synced to disk. _exit then skips static destructors and exit handlers, because other threads may
// still be using those objects.
[[noreturn]] void power_off(int status) {
    tw_uart_flush_all();
    tw_panels_flush();
    restore_terminal();
    if (board.flash_fd >= 0) fsync(board.flash_fd);
    _exit(status);
}

// The descriptors that survive a reset, by name. A device that keeps a host connection open
// across resets (a socket, a pseudo-terminal) adds its descriptor here.
struct KeptFd {
    // Holding a pointer to the variable lets one table serve both directions: reboot reads through
    // it and resume_from_reset writes through it.
    const char *name;
    int *fd;
};
// Names must not contain ',' or '=', which separate the entries in the environment text.
const KeptFd kept_fds[] = {
    {"console_in", &board.console_in},
    {"console_out", &board.console_out},
    {"console_extra", &board.console_extra},
    {"log", &board.log_fd},
    {"flash", &board.flash_fd},
    {"data", &board.data_fd},
    {"data_extra", &board.data_extra},
    {"usb_disk", &board.usb_disk_fd},
    {"gpio", &tw_gpio_socket_fd},
    {"uart0_pty", &tw_dev_uart0_pty_fd},
};

[[noreturn]] void reboot(int type) {
    (void)type;
    printk("board: reset\n");
    // exec discards this process's memory, so output still buffered would be lost without these
    // flushes.
    tw_uart_flush_all();
    tw_panels_flush();
    // The new program saves the terminal settings it finds as the ones to restore at the end. They
    // must be the user's again by then, not raw mode.
    restore_terminal();
    std::string resume;
    for (const KeptFd &k : kept_fds) {
        keep_fd(*k.fd);
        // Builds text such as "console_in=0,console_out=1,console_extra=-1"; unopened descriptors
        // travel as -1 and come back as -1.
        resume += std::string(resume.empty() ? "" : ",") + k.name + "=" + std::to_string(*k.fd);
    }
    setenv("TW_BOARD_RESUME", resume.c_str(), 1);
    // This path names the running executable whatever the working directory or PATH. execv returns
    // only on failure.
    execv("/proc/self/exe", board.argv);
    printk("board: reset failed: %s\n", strerror(errno));
    _exit(1);
}

// TW_BOARD_RESUME is "name=fd,name=fd,...".
bool resume_from_reset() {
    const char *resume = getenv("TW_BOARD_RESUME");
    if (!resume) return false;
    std::string text = resume;
    // Removed once copied, so that a program started later does not mistake stale numbers for its
    // own descriptors. The copy comes first because unsetenv may invalidate the pointer from
    // getenv.
    unsetenv("TW_BOARD_RESUME");
    size_t pos = 0;
    while (pos < text.size()) {
        size_t comma = text.find(',', pos);
        std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        pos = comma == std::string::npos ? text.size() : comma + 1;
        size_t eq = item.find('=');
        if (eq == std::string::npos) continue;
        for (const KeptFd &k : kept_fds) {
            // For "console_in=0" eq is 10: the first ten characters must be the whole name, and
            // the number is read from index 11. Unknown names are ignored.
            if (item.compare(0, eq, k.name) == 0 && strlen(k.name) == eq) *k.fd = atoi(item.c_str() + eq + 1);
        }
    }
    return true;
}

// ---- the firmware's main thread ----------------------------------------------------------------
constexpr size_t HOST_STACK_SLACK = 64 * 1024;  // the host's thread record and TLS live at the top

void *firmware_main(void *) {
    // The board's stack ends just above this frame; everything below it, down to the board's size,
    // is the firmware's.
    uintptr_t top = (uintptr_t(__builtin_frame_address(0)) + 15) & ~uintptr_t(15);
    // The top was rounded up to a multiple of 16, for example 0x1238 to 0x1240, and the registered
    // range reaches down from there by the board's stack size.
    tw_kernel_set_stack(top - TW_BOARD_MAIN_STACK_SIZE, TW_BOARD_MAIN_STACK_SIZE, 0);
    tw_thread_adopt("main", 0);
    tw_kernel_set_main_thread();
    int result = tw_rtos_main();
    printk("board: main returned %d\n", result);
    // Other firmware threads go on after main returns. Sleeping here keeps this thread, and the
    // stack registered above, in existence.
    for (;;) k_sleep(K_FOREVER);
}

void start_firmware() {
    size_t page = size_t(sysconf(_SC_PAGESIZE));
    // From the lowest address up: one guard page, the board's stack, then the host's slack.
    size_t total = TW_BOARD_MAIN_STACK_SIZE + HOST_STACK_SLACK + page;
    void *base = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) fail("cannot allocate the main stack");
    // The stack grows downwards, so the guard is the lowest page. It is made by hand because
    // pthreads adds no guard to a stack supplied by the caller.
    mprotect(base, page, PROT_NONE);  // overflowing the board's stack faults instead of corrupting
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, static_cast<char *>(base) + page, total - page);
    pthread_t thread;
    if (pthread_create(&thread, &attr, firmware_main, nullptr) != 0) fail("cannot start the main thread");
    pthread_attr_destroy(&attr);
}

}  // namespace

int main(int argc, char **argv) {
    board.argv = argv;
    // Parsed after a reset as well: settings applied by the options live in memory, which the exec
    // wiped.
    Options options = parse(argc, argv);
    bool resumed = resume_from_reset();

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // New threads inherit this mask, so it must be set before the threads below start. A thread
    // with SIGTERM unblocked would take the default action and end the process without the orderly
    // power-off.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Writing to a closed pipe or socket then returns an error, which write_all treats as lost
    // output, instead of killing the board.
    signal(SIGPIPE, SIG_IGN);

    // After a reset these are already open. Repeating the block would truncate the log, create new
    // pseudo-terminals and replace the disk socket under its clients.
    if (!resumed) {
        if (!options.log.empty()) {
            board.log_fd = open(options.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
            if (board.log_fd < 0) fail("cannot open log " + options.log + ": " + strerror(errno));
        }
        if (options.flash.empty()) options.flash = default_flash_path();
        board.flash_fd = open_flash(options.flash);
        if (options.console == "pty") open_console_pty();
        if (options.data == "pty") open_pty(board.data_fd, board.data_extra);
        if (!options.usb_disk.empty()) board.usb_disk_fd = open_disk_socket(options.usb_disk);
    }
    std::string error;
    // Read on each start, so edits to the hosts and access point files take effect at the next
    // reset.
    if (!options.hosts.empty() && !tw_net_load_hosts(options.hosts.c_str(), &error)) fail("--hosts: " + error);
    if (!options.wifi_aps.empty() && !tw_wifi_load_aps(options.wifi_aps.c_str(), &error)) fail("--wifi-aps: " + error);
    // After a reset the block above was skipped, so the default path is still missing here, and
    // the device id depends on it.
    if (options.flash.empty()) options.flash = default_flash_path();
    set_device_id(options.flash);
    tw_log_set_fd(board.log_fd);
    tw_kernel_set_time_scale(options.time_scale);
    tw_set_reboot_handler(reboot);
    tw_set_poweroff_handler(power_off);
    tw_board_set_flash_fd(board.flash_fd);
    if (!tw_flash_attach_fd(board.flash_fd)) fail(std::string("cannot map the flash file: ") + strerror(errno));
    if (options.fault == "drive-unmountable") tw_flash_fail(TW_FLASH_OP_READ, 0, UINT32_MAX);
    if (options.console == "pty") {
        if (!resumed) print_pty_name();
        // Not marked as the console, so an end of input does not power the board off. A close byte
        // of -1 matches no received byte.
        tw_uart_attach("cdc_acm_uart0", board.console_in, board.console_out, false, -1);
    } else {
        // Must precede the attach, which starts the reading thread and needs board.terminal to
        // choose the close byte.
        raw_terminal();
        guard_terminal();
        // Marked as the console, so the board powers off once piped input has ended and the
        // firmware waits for more. Only a real terminal gets a close byte; in piped data 0x1d is
        // an ordinary byte.
        tw_uart_attach("cdc_acm_uart0", board.console_in, board.console_out, true,
                       board.terminal ? CTRL_RIGHT_BRACKET : -1);
    }
    // Tests the descriptor, not the option, because after a reset it comes from the environment.
    if (board.data_fd >= 0) {
        if (!resumed) {
            fprintf(stderr, "data: %s\n", ptsname(board.data_fd));
            fflush(stderr);
        }
        tw_uart_attach("cdc_acm_uart1", board.data_fd, board.data_fd, false, -1);
    }
    tw_usb_set_disk_socket(board.usb_disk_fd);
    if (!options.air.empty()) tw_bt_set_air(options.air.c_str());
    if (!options.gpio.empty() && !tw_gpio_serve(options.gpio, &error)) fail(error);
    if (!tw_dev_attach_all(resumed, &error)) fail(error);
    // Last, because the firmware may use any of the devices and handlers set up above as soon as
    // it runs.
    start_firmware();

    int sig;
    // sigwait returns 0 once it has taken a signal; errors are retried. Later signals stay blocked
    // and pending, so they do not shorten the grace period.
    while (sigwait(&signals, &sig) != 0) {}
    printk("board: signal %d, powering off\n", sig);
    tw_board_request_power_off();
    // Counts host seconds, whatever the time scale. When the firmware powers off in time, the
    // handler's _exit ends the process during this sleep.
    sleep(POWER_OFF_GRACE_SECONDS);
    printk("board: the firmware did not power off within %d s; power cut\n", POWER_OFF_GRACE_SECONDS);
    power_off(0);
}
