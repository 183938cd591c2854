// System services: the developer log, reboot and power, hardware id, entropy.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

// Developer diagnostics: to the board's log (--log), never to the console.
void printk(const char *format, ...) __attribute__((format(printf, 1, 2)));

#define SYS_REBOOT_WARM 0
#define SYS_REBOOT_COLD 1
// Restarts the firmware: fresh static state, same console, flash file and USB disk socket.
[[noreturn]] void sys_reboot(int type);
// Powers the board off (exit status 0 of the board program).
[[noreturn]] void sys_poweroff(void);

// Copies up to `length` bytes of the device id; returns the count or a negative error.
ssize_t hwinfo_get_device_id(uint8_t *buffer, size_t length);

// Cryptographically secure random bytes: 0, or -EIO when the entropy source fails.
int sys_csrand_get(void *dst, size_t length);
uint32_t sys_rand32_get(void);
