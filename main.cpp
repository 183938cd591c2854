// The supervisor's main loop. Until the supervisor takes over, the board starts the port and the
// console and goes straight into the REPL: friendly or raw as last chosen, with a fresh interpreter
// after every soft reboot (Ctrl-D).
#include <string.h>

#include "py/gc.h"
#include "py/ovstate.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "shared/readline/readline.h"
#include "shared/runtime/interrupt_char.h"
#include "shared/runtime/pyexec.h"
#include "ports/zephyr-tw/supervisor/internal_flash.h"
#include "supervisor/port.h"
#include "supervisor/shared/serial.h"
#include "supervisor/usb.h"

// Room the port heap keeps for everything that is not the collected heap.
static const size_t kPortHeapReserve = 16 * 1024;
static const size_t kPystackBytes = 2 * 1024;
// The C stack the interpreter may use, below the top; the rest guards the handlers above it.
static const size_t kStackReserve = 1024;

static int run_repl_once(void) {
    size_t heap_size = port_heap_get_largest_free_size();
    heap_size = heap_size > kPortHeapReserve + 8 * 1024 ? heap_size - kPortHeapReserve : heap_size / 2;
    uint8_t *heap = (uint8_t *)port_malloc(heap_size, false);
    uint8_t *pystack = (uint8_t *)port_malloc(kPystackBytes, false);
    if (heap == nullptr || pystack == nullptr) {
        serial_write("Tarnwick: no memory for the interpreter\r\n");
        port_free(heap);
        port_free(pystack);
        return 0;
    }
    memset(&ov_state_ctx, 0, sizeof(ov_state_ctx));
    gc_init(heap, heap + heap_size);
    ov_pystack_init(pystack, pystack + kPystackBytes);
    uint32_t *top = port_stack_get_top();
    uint32_t *limit = port_stack_get_limit();
    ov_stack_set_top(top);
    ov_stack_set_limit((size_t)((char *)top - (char *)limit) - kStackReserve);
    qstr_init();
    ov_init();
    readline_init0();
    ov_hal_set_interrupt_char(-1);

    int ret = pyexec_mode_kind == PYEXEC_MODE_RAW_REPL ? pyexec_raw_repl() : pyexec_friendly_repl();

    ov_deinit();
    gc_deinit();
    port_free(pystack);
    port_free(heap);
    return ret;
}

int tarnwick_main(void) {
  port_init();
  port_heap_init();
  supervisor_flash_init();
  usb_init();
  serial_early_init();
  serial_init();
  for (;;) {
    run_repl_once();
  }
}
