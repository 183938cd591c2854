// Safe-mode reasons and entry. (Only the reasons, the current reason and the reboot into safe
// mode exist so far; the start-up window and the messages come with the safe-mode supervisor.)
#pragma once

typedef enum {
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

safe_mode_t get_safe_mode(void);
void set_safe_mode(safe_mode_t reason);
// The reason of the last reset_into_safe_mode since start-up (SAFE_MODE_NONE when none).
safe_mode_t safe_mode_last_request(void);
[[noreturn]] void reset_into_safe_mode(safe_mode_t reason);
