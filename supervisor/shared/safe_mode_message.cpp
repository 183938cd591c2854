// The explanation of the safe-mode reason printed on the console.
#include "py/misc.h"
#include "py/ovprint.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/safe_mode.h"

// Console output as it is, without newline cooking: the texts carry their own "\r\n".
static void raw_strn(void *env, const char *str, size_t len) {
    (void)env;
    // The same call feeds the boot.py capture, so text printed while a capture is active counts
    // towards its limit.
    ov_hal_stdout_tx_strn(str, len);
}
static const ov_print_t raw_print = {nullptr, raw_strn};

// Works in two stages: the first switch holds reasons that get a plain explanation, the second
// those reported as a core crash with a request to file an issue. A new reason belongs in exactly
// one of them, since the second is consulted only when the first finds nothing.
void print_safe_mode_message(safe_mode_t reason) {
    if (reason == SAFE_MODE_NONE) return;
    ov_printf(&raw_print, "%S", OV_MSG("\r\nYou are in safe mode because:\r\n"));
    // Null doubles as the marker that the first switch had no text for the reason.
    ov_rom_error_text_t message = nullptr;
    switch (reason) {
        case SAFE_MODE_BROWNOUT: message = OV_MSG("Power dipped. Make sure you are providing enough power."); break;
        case SAFE_MODE_NO_FENLOCK: message = OV_MSG("FENLOCK drive could not be found or created."); break;
        case SAFE_MODE_PROGRAMMATIC:
            message = OV_MSG("The `microcontroller` module was used to boot into safe mode.");
            break;
        case SAFE_MODE_STACK_OVERFLOW: message = OV_MSG("Stack overflow. Increase stack size."); break;
        case SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO:
            message = OV_MSG("Boot device must be first (interface #0).");
            break;
        case SAFE_MODE_USB_TOO_MANY_ENDPOINTS:
            message = OV_MSG("USB devices need more endpoints than are available.");
            break;
        case SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES:
            message = OV_MSG("USB devices specify too many interface names.");
            break;
        case SAFE_MODE_USER: message = OV_MSG("You pressed the reset button during boot."); break;
        case SAFE_MODE_WATCHDOG: message = OV_MSG("Internal watchdog timer expired."); break;
        // Leaves message null on purpose, which selects the crash branch below.
        default: break;
    }
    // For example, SAFE_MODE_USER (17) prints the heading, its one sentence and the closing line,
    // while SAFE_MODE_HARD_FAULT (4) also gets the crash line before its text and the issue
    // request after it.
    if (message) {
        ov_printf(&raw_print, "%S", message);
    } else {
        ov_printf(&raw_print, "%S", OV_MSG("Tarnwick core code crashed hard. Whoops!\r\n"));
        switch (reason) {
            case SAFE_MODE_FLASH_WRITE_FAIL: message = OV_MSG("Failed to write internal flash."); break;
            case SAFE_MODE_GC_ALLOC_OUTSIDE_VM: message = OV_MSG("Heap allocation when VM not running."); break;
            case SAFE_MODE_HARD_FAULT: message = OV_MSG("Hard fault: memory access or instruction error."); break;
            case SAFE_MODE_INTERRUPT_ERROR: message = OV_MSG("Interrupt error."); break;
            case SAFE_MODE_NLR_JUMP_FAIL: message = OV_MSG("NLR jump failed. Likely memory corruption."); break;
            case SAFE_MODE_NO_HEAP: message = OV_MSG("Unable to allocate to the heap."); break;
            case SAFE_MODE_SDK_FATAL_ERROR: message = OV_MSG("Third-party firmware fatal error."); break;
            // Keeps message non-null for the print below. It catches listed reasons without a
            // text, such as SAFE_MODE_MANUAL (6), and byte values outside the enum, such as 200,
            // which a saved word can carry.
            default: message = OV_MSG("Unknown reason."); break;
        }
        ov_printf(&raw_print, "%S", message);
        ov_printf(&raw_print, "%S", OV_MSG("\r\nPlease file an issue with your program at"));
        // An ordinary string rather than an OV_MSG text, hence %s where the other prints use %S.
        ov_printf(&raw_print, " %s.", "https://tracker.tarnwick.dev/issues");
    }
    // Shared by both branches; its leading line break ends the explanation, whose texts carry none
    // of their own.
    ov_printf(&raw_print, "%S", OV_MSG("\r\nPress reset to exit safe mode.\r\n"));
}
