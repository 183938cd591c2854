// tw-run: compiles and runs one Python file on the runtime linked into a host program, printing
// what the program prints and, for an uncaught exception, its traceback. The Python-level suites
// run through it until they move onto the simulated board's raw REPL.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/runtime_api.h"

// Until the console's streams exist, standard output goes straight to the host's.
extern "C++" const ov_obj_base_t ov_sys_stdout_obj = {nullptr};
void ov_stream_write_adaptor(void *self, const char *buf, size_t len) {
    (void)self;
    fwrite(buf, 1, len, stdout);
}
void ov_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    fwrite(str, 1, len, stdout);
}

namespace {

constexpr size_t kHeapBytes = 1024 * 1024;
constexpr size_t kPystackBytes = 16 * 1024;
alignas(16) uint8_t heap[kHeapBytes];
alignas(8) uint8_t pystack[kPystackBytes];

void print_to_stdout(void *data, const char *str, size_t len) {
    (void)data;
    fwrite(str, 1, len, stdout);
}
const ov_print_t host_print = {nullptr, print_to_stdout};

int run(const std::string &source, const char *name) {
    nlr_buf_t nlr;
    int status = 0;
    if (nlr_push(&nlr) == 0) {
        ov_obj_t globals = ov_obj_new_dict(4);
        ov_obj_dict_store(globals, OV_OBJ_NEW_QSTR(OV_QSTR___name__), OV_OBJ_NEW_QSTR(OV_QSTR___main__));
        ov_lexer_t *lex = ov_lexer_new_from_str_len(qstr_from_str(name), source.data(), source.size(), 0);
        ov_obj_dict_t *g = (ov_obj_dict_t *)OV_OBJ_TO_PTR(globals);
        ov_parse_compile_execute(lex, OV_PARSE_FILE_INPUT, g, g);
        nlr_pop();
    } else {
        ov_obj_print_exception(&host_print, OV_OBJ_FROM_PTR(nlr.ret_val));
        status = 1;
    }
    fflush(stdout);
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: tw-run FILE.py\n");
        return 2;
    }
    FILE *f = fopen(argv[1], "rb");
    if (f == nullptr) {
        perror(argv[1]);
        return 2;
    }
    std::string source;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        source.append(buf, n);
    }
    fclose(f);

    memset(&ov_state_ctx, 0, sizeof(ov_state_ctx));
    gc_init(heap, heap + sizeof(heap));
    ov_pystack_init(pystack, pystack + sizeof(pystack));
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    void *addr;
    size_t size;
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    ov_stack_set_top((char *)addr + size);
    ov_stack_set_limit(size > (1 << 20) ? (1 << 20) : size - 64 * 1024);
    qstr_init();
    ov_init();
    const char *base = strrchr(argv[1], '/');
    int status = run(source, base ? base + 1 : argv[1]);
    ov_deinit();
    gc_deinit();
    return status;
}
