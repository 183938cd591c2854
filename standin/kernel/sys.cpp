// The developer log, reboot and power-off, the hardware id and the entropy source.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "standin/kernel/internal.h"

namespace {
int log_fd = 2;
void (*log_sink)(const char *, size_t);
void (*reboot_handler)(int);
void (*poweroff_handler)(int);
uint8_t device_id[8] = {0x54, 0x57, 0x4b, 0x44, 0x4b, 0x00, 0x00, 0x01};
ssize_t device_id_result = sizeof device_id;  // how many bytes the device has, or an error
std::atomic<bool> entropy_failing;
// Threads of the stand-in (network management, radio) log too: one line at a time reaches the sink.
std::mutex log_lock;
}  // namespace

void tw_log_set_fd(int fd) { log_fd = fd; }
void tw_log_set_sink(void (*sink)(const char *, size_t)) { log_sink = sink; }

void printk(const char *format, ...) {
    char small[256];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) return;
    char *text = small;
    if (size_t(n) >= sizeof small) {
        text = new char[size_t(n) + 1];
        va_start(args, format);
        vsnprintf(text, size_t(n) + 1, format, args);
        va_end(args);
    }
    std::lock_guard<std::mutex> hold(log_lock);
    if (log_sink) log_sink(text, size_t(n));
    for (size_t done = 0; done < size_t(n);) {
        ssize_t w = write(log_fd, text + done, size_t(n) - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += size_t(w);
    }
    if (text != small) delete[] text;
}

void tw_set_reboot_handler(void (*handler)(int)) { reboot_handler = handler; }
void tw_set_poweroff_handler(void (*handler)(int)) { poweroff_handler = handler; }

void sys_reboot(int type) {
    if (reboot_handler) reboot_handler(type);
    printk("reboot: no handler, stopping\n");
    _exit(3);
}

void sys_poweroff(void) {
    // Logged here, so every road to the power-off (the board's request, the port's background
    // work) leaves the same line.
    printk("board: power off\n");
    if (poweroff_handler) poweroff_handler(0);
    _exit(0);
}

void tw_hwinfo_set_device_id(const uint8_t id[8]) { memcpy(device_id, id, sizeof device_id); }

void tw_hwinfo_set_device_id_result(ssize_t result) { device_id_result = result; }

ssize_t hwinfo_get_device_id(uint8_t *buffer, size_t length) {
    if (device_id_result < 0) return device_id_result;
    if (length > size_t(device_id_result)) length = size_t(device_id_result);
    memcpy(buffer, device_id, length);
    return ssize_t(length);
}

void tw_entropy_set_failing(bool failing) { entropy_failing = failing; }

int sys_csrand_get(void *dst, size_t length) {
    if (entropy_failing) return -TW_EIO;
    uint8_t *out = static_cast<uint8_t *>(dst);
    while (length > 0) {
        ssize_t n = getrandom(out, length, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -TW_EIO;
        out += n;
        length -= size_t(n);
    }
    return 0;
}

uint32_t sys_rand32_get(void) {
    uint32_t value = 0;
    if (sys_csrand_get(&value, sizeof value) != 0) value = uint32_t(k_uptime_ticks()) * 2654435761u;
    return value;
}
