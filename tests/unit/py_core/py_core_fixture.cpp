/*
 * Brings the object runtime up and down around each test and turns printed output into strings.
 * Start clears the global state, then sets up the collected heap, the Python stack, the C stack
 * bounds, the interned strings and the exceptions; stop undoes this and frees both blocks. The
 * text helpers pass the print engine a sink that appends to a local string. The weak definitions
 * at the end give the linker console, stream and file functions that record or ignore what they
 * get.
 */
#include "py_core_fixture.h"
#include "tests/support/host_start.h"

#include <stdarg.h>
#include <string.h>

size_t test_max_new_split = 1 << 20;

// The port layer's answer, controlled by the tests.
size_t gc_get_max_new_split(void) { return test_max_new_split; }

static void *heap_block;
static void *pystack_block;

void py_core_start(size_t heap_bytes) {
    // Comes first, since the later steps store their results in this state.
    memset(&ov_state_ctx, 0, sizeof(ov_state_ctx));
    test_max_new_split = 1 << 20;
    heap_block = aligned_alloc(16, heap_bytes);
    gc_init(heap_block, (char *)heap_block + heap_bytes);
    pystack_block = aligned_alloc(16, 2048);
    ov_pystack_init(pystack_block, (char *)pystack_block + 2048);
    char *top;
    size_t size;
    tw_host_stack_bounds(&top, &size);
    ov_stack_set_top(top);
    // the supervisor leaves 1024 bytes; the sanitizers' frames are far larger, so keep more here
    ov_stack_set_limit(size > (1 << 20) ? (1 << 20) : size - 64 * 1024);
    qstr_init();
    ov_exceptions_init();
}

void py_core_stop() {
    // The collector is shut down while its memory is still allocated; the blocks are freed
    // afterwards.
    gc_deinit();
    qstr_reset();
    free(heap_block);
    free(pystack_block);
    heap_block = pystack_block = nullptr;
}

static void string_strn(void *data, const char *str, size_t len) { ((std::string *)data)->append(str, len); }

std::string print_to_string(ov_obj_t o, ov_print_kind_t kind) {
    std::string out;
    ov_print_t print = {&out, string_strn};
    // Printing can run code that raises. The exception is caught here, and its text replaces the
    // partial output.
    ov_obj_t exc = catch_exc([&] { ov_obj_print_helper(&print, o, kind); });
    if (exc != OV_OBJ_NULL) {
        return "<raised " + exc_text(exc) + ">";
    }
    return out;
}

std::string printf_to_string(const char *fmt, ...) {
    std::string out;
    ov_print_t print = {&out, string_strn};
    va_list ap;
    va_start(ap, fmt);
    ov_vprintf(&print, fmt, ap);
    va_end(ap);
    return out;
}

std::string exc_text(ov_obj_t exc) {
    std::string out;
    ov_print_t print = {&out, string_strn};
    ov_obj_print_helper(&print, exc, PRINT_EXC);
    return out;
}

std::string exc_traceback_text(ov_obj_t exc, int limit) {
    std::string out;
    ov_print_t print = {&out, string_strn};
    ov_obj_print_exception_with_limit(&print, exc, limit);
    return out;
}

// Console and stream sinks the print engine refers to, collected for the tests; weak, so that the
// console layer's own definitions take over once they exist.
std::string test_console;
__attribute__((weak)) void ov_hal_stdout_tx_strn_cooked(const char *str, size_t len) { test_console.append(str, len); }
__attribute__((weak)) int ov_hal_stdin_rx_chr(void) { return 4; }
__attribute__((weak)) uintptr_t ov_hal_stdio_poll(uintptr_t) { return 0; }
extern const ov_obj_base_t ov_sys_stdout_obj;
// A const object is local to its file in C++ unless declared extern, and a weak symbol must be
// visible to the linker.
__attribute__((weak)) extern const ov_obj_base_t ov_sys_stdout_obj = {nullptr};
__attribute__((weak)) void ov_stream_write_adaptor(void *self, const char *buf, size_t len) {
    (void)self;
    test_console.append(buf, len);
}
__attribute__((weak)) ov_obj_t common_hal_os_stat(const char *path) {
    (void)path;
    return ov_const_none;
}
