// tw-heap: heap measurements of the runtime on the host (the same compiler, VM and collected heap
// as the firmware), for bench/memory.py.
//
//   tw-heap run KIB FILE.py      runs FILE in a fixed heap of KIB KiB; exit 0 when it succeeds
//   tw-heap compile KIB FILE.py  compiles FILE without running it; prints the compile time in ms
//   tw-heap mem STATEMENT [SETUP] prints the heap bytes that the value bound by STATEMENT keeps
//                                (STATEMENT binds x; measured between two full collections, after
//                                SETUP has run, e.g. a class definition)
//
// The heap never grows here, so the smallest KIB that runs a program is its peak heap.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/parse.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/runtime_api.h"

extern "C++" const ov_obj_base_t ov_sys_stdout_obj = {nullptr};
void ov_stream_write_adaptor(void *self, const char *buf, size_t len) {
    (void)self;
    fwrite(buf, 1, len, stdout);
}
void ov_hal_stdout_tx_strn_cooked(const char *str, size_t len) { fwrite(str, 1, len, stdout); }
// The console's input side as well: this program is the whole console (no input, nothing to poll).
int ov_hal_stdin_rx_chr(void) { return 4; }
uintptr_t ov_hal_stdio_poll(uintptr_t) { return 0; }

// No port heap to grow into: the first heap is the whole heap.
size_t gc_get_max_new_split(void) { return 0; }

namespace {

constexpr size_t kMaxHeap = 4 * 1024 * 1024;
alignas(16) uint8_t heap[kMaxHeap];
alignas(8) uint8_t pystack[16 * 1024];

void print_to_stdout(void *data, const char *str, size_t len) {
    (void)data;
    fwrite(str, 1, len, stdout);
}
const ov_print_t host_print = {nullptr, print_to_stdout};

double now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Runs (or only compiles) source in the given globals; false with the traceback printed on an exception.
bool exec(const std::string &source, ov_obj_t globals, bool compile_only, double *ms) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ov_lexer_t *lex = ov_lexer_new_from_str_len(qstr_from_str("bench"), source.data(), source.size(), 0);
        ov_obj_dict_t *g = (ov_obj_dict_t *)OV_OBJ_TO_PTR(globals);
        double t0 = now_ms();
        if (compile_only) {
            ov_parse_tree_t tree = ov_parse(lex, OV_PARSE_FILE_INPUT);
            ov_compile(&tree, qstr_from_str("bench"), false);
        } else {
            ov_parse_compile_execute(lex, OV_PARSE_FILE_INPUT, g, g);
        }
        if (ms != nullptr) {
            *ms = now_ms() - t0;
        }
        nlr_pop();
        return true;
    }
    ov_obj_print_exception(&host_print, OV_OBJ_FROM_PTR(nlr.ret_val));
    return false;
}

size_t used_after_collect() {
    gc_collect();
    gc_info_t info;
    gc_info(&info);
    return info.used;
}

std::string read_file(const char *path) {
    std::string s;
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        perror(path);
        exit(2);
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        s.append(buf, n);
    }
    fclose(f);
    return s;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3 || argc > 4 || (strcmp(argv[1], "mem") != 0 && argc != 4)) {
        fprintf(stderr, "usage: tw-heap run|compile KIB FILE.py | tw-heap mem STATEMENT [SETUP]\n");
        return 2;
    }
    bool mem = strcmp(argv[1], "mem") == 0;
    size_t heap_bytes = mem ? kMaxHeap : strtoul(argv[2], nullptr, 10) * 1024;
    if (heap_bytes == 0 || heap_bytes > kMaxHeap) {
        fprintf(stderr, "heap size out of range\n");
        return 2;
    }
    memset(&ov_state_ctx, 0, sizeof(ov_state_ctx));
    gc_init(heap, heap + heap_bytes);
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

    ov_obj_t globals = ov_obj_new_dict(4);
    ov_obj_dict_store(globals, OV_OBJ_NEW_QSTR(OV_QSTR___name__), OV_OBJ_NEW_QSTR(OV_QSTR___main__));
    int status = 0;
    if (mem) {
        // The first run interns the statement's names and sizes the globals; the second is measured.
        std::string stmt = argv[2];
        bool ok = argc < 4 || exec(std::string(argv[3]) + "\n", globals, false, nullptr);
        ok = ok && exec(stmt + "\nx = None\n", globals, false, nullptr);
        size_t before = used_after_collect();
        ok = ok && exec(stmt + "\n", globals, false, nullptr);
        size_t after = used_after_collect();
        // The globals must stay on the stack through that collection, where it finds them.
        asm volatile("" : : "m"(globals));
        if (ok) {
            printf("%ld\n", (long)after - (long)before);
        }
        status = ok ? 0 : 1;
    } else {
        double ms = 0;
        bool ok = exec(read_file(argv[3]), globals, strcmp(argv[1], "compile") == 0, &ms);
        if (ok && strcmp(argv[1], "compile") == 0) {
            printf("%.3f\n", ms);
        }
        status = ok ? 0 : 1;
    }
    fflush(stdout);
    ov_deinit();
    gc_deinit();
    return status;
}
