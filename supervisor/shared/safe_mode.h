// Safe mode: the reason the board runs no user code, the one-second start-up window, the word
// that carries a reason across a reset, and the explanation printed on the console.
#pragma once

#include <stdint.h>

// A byte wide: a reason read back from the saved word may be any byte value.
typedef enum : uint8_t {
    SAFE_MODE_NONE = 0,
    SAFE_MODE_BROWNOUT = 1,
    SAFE_MODE_FLASH_WRITE_FAIL = 2,
    SAFE_MODE_GC_ALLOC_OUTSIDE_VM = 3,
    SAFE_MODE_HARD_FAULT = 4,
    SAFE_MODE_INTERRUPT_ERROR = 5,
    SAFE_MODE_MANUAL = 6,
    SAFE_MODE_NLR_JUMP_FAIL = 7,
    SAFE_MODE_NO_FENLOCK = 8,
    SAFE_MODE_NO_HEAP = 9,
    SAFE_MODE_PROGRAMMATIC = 10,
    SAFE_MODE_SAFEMODE_PY_ERROR = 11,
    SAFE_MODE_SDK_FATAL_ERROR = 12,
    SAFE_MODE_STACK_OVERFLOW = 13,
    SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO = 14,
    SAFE_MODE_USB_TOO_MANY_ENDPOINTS = 15,
    SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES = 16,
    SAFE_MODE_USER = 17,
    SAFE_MODE_WATCHDOG = 18,
} safe_mode_t;

// The saved word: guard bits 0-7 and 24-31, the reason in bits 8-15, bits 16-23 zero.
#define SAFE_MODE_DATA_GUARD 0x9d00005au
#define SAFE_MODE_DATA_GUARD_MASK 0xff0000ffu

safe_mode_t get_safe_mode(void);
void set_safe_mode(safe_mode_t reason);
// The reason of the last reset_into_safe_mode since start-up (SAFE_MODE_NONE when none).
safe_mode_t safe_mode_last_request(void);
[[noreturn]] void reset_into_safe_mode(safe_mode_t reason);
// Start-up: a reason stored across the reset, or the one-second yellow window.
safe_mode_t wait_for_safe_mode_reset(void);
void safe_mode_on_next_reset(safe_mode_t reason);
// Prints why the board is in safe mode (nothing for SAFE_MODE_NONE).
void print_safe_mode_message(safe_mode_t reason);
// Tests: what reset_into_safe_mode does instead of idling for ever when already in safe mode
// (null: idle for ever). The hook must not return.
void safe_mode_set_stop_hook_for_tests(void (*hook)(void));
