// The core library (py/) linked with nothing but this stub of py/services.h: if the core needs
// anything else from the layers around it, this program fails to link. It then runs a program
// through the compiler and the VM to show the core works over the stub alone.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "py/compile.h"
#include "py/errno_numbers.h"
#include "py/runtime_api.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/parse.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/services.h"

// ---- the stub ----
void *port_malloc(size_t size, bool) { return malloc(size); }
void port_free(void *ptr) { free(ptr); }
size_t port_heap_get_largest_free_size(void) { return 0; }  // the first heap area is the heap

void gc_collect(void) {
    gc_collect_start();
    gc_collect_state_roots();
    gc_helper_collect_regs_and_stack();
    gc_collect_end();
}

void common_hal_mcu_disable_interrupts(void) {}
void common_hal_mcu_enable_interrupts(void) {}

struct background_callback *callback_head;
void background_callback_run_all(void) {}

void ov_interrupt_sem_give(void) {}
bool ov_interrupt_sem_take(int32_t) { return false; }

void ov_fatal_reset(ov_fatal_t why) {
    fprintf(stderr, "core_link: fatal %d\n", (int)why);
    abort();
}

ov_import_stat_t ov_vfs_import_stat(const char *) { return OV_IMPORT_STAT_NO_EXIST; }
void ov_reader_new_file(struct _ov_reader_t *, const char *) { ov_raise_OSError(TW_ENOENT); }
static ov_obj_t no_open(size_t, const ov_obj_t *, ov_map_t *) { ov_raise_OSError(TW_ENOENT); }
OV_DEFINE_CONST_FUN_OBJ_KW(ov_vfs_open_obj, 0, no_open);

int ov_hal_stdin_rx_chr(void) { return 4; }
void ov_hal_stdout_tx_strn_cooked(const char *str, size_t len) { fwrite(str, 1, len, stdout); }
uintptr_t ov_hal_stdio_poll(uintptr_t) { return 0; }

// ---- a run over the stub ----
static const char program[] =
    "class A:\n"
    "    def __init__(self, n): self.n = n\n"
    "print(sum(A(i).n for i in range(10)), [x * x for x in range(4)], 'ok' * 2)\n"
    "try:\n"
    "    import nowhere\n"
    "except ImportError as e:\n"
    "    print('ImportError', e)\n";

alignas(16) static uint8_t heap[64 * 1024];
alignas(8) static uint8_t pystack[4096];

int main() {
    memset(&ov_state_ctx, 0, sizeof(ov_state_ctx));
    gc_init(heap, heap + sizeof(heap));
    ov_pystack_init(pystack, pystack + sizeof(pystack));
    int top;
    ov_stack_set_top(&top);
    ov_stack_set_limit(256 * 1024);
    qstr_init();
    ov_init();
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ov_lexer_t *lex = ov_lexer_new_from_str_len(OV_QSTR__x3C_stdin_x3E_, program, sizeof(program) - 1, 0);
        ov_obj_dict_t *g = ov_globals_get();
        ov_parse_compile_execute(lex, OV_PARSE_FILE_INPUT, g, g);
        nlr_pop();
    } else {
        ov_obj_print_exception(&ov_plat_print, OV_OBJ_FROM_PTR(nlr.ret_val));
        return 1;
    }
    gc_collect();
    return 0;
}
