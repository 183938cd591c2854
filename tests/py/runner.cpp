// tw-run: compiles and runs one Python file on the runtime linked into a host program, printing
// what the program prints and, for an uncaught exception, its traceback. The Python-level suites
// run through it until they move onto the simulated board's raw REPL.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "extmod/vfs.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/runtime_api.h"
#include "supervisor/internal_flash.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/serial.h"
#include "tw_flash_sim.h"
#include "tw_standin.h"
#include "tests/support/host_start.h"

// The console channel of this host program: the firmware's console code (routing, newline
// translation, sys.stdout) runs unchanged; only the channel is the host's standard input and output.
// Output turns the console's CR LF back into LF so that it compares with CPython's.
static bool held_cr = false;
void port_serial_early_init(void) {}
void port_serial_wait(void) {}
void port_serial_init(void) {}
bool port_serial_connected(void) { return true; }
uint32_t port_serial_bytes_available(void) { return 1; }  // reads block
char port_serial_read(void) {
    fflush(stdout);  // what was printed before a read is seen before the program waits
    int c = getchar();
    return c == EOF ? '\x04' : (char)c;
}
void port_serial_write_substring(const char *text, uint32_t length) {
    for (uint32_t i = 0; i < length; i++) {
        if (held_cr) {
            held_cr = false;
            if (text[i] != '\n') {
                putchar('\r');
            }
        }
        if (text[i] == '\r') {
            held_cr = true;
        } else {
            putchar(text[i]);
        }
    }
}
static void flush_held_cr(void) {
    if (held_cr) {
        putchar('\r');
        held_cr = false;
    }
}

namespace {

constexpr size_t kHeapBytes = 1024 * 1024;
constexpr size_t kPystackBytes = 16 * 1024;
alignas(16) uint8_t heap[kHeapBytes];
alignas(8) uint8_t pystack[kPystackBytes];

// Runs the program as the board's runner does; 1 when it ended with an exception.
int run(const std::string &source) {
    vstr_t vstr;
    vstr_init(&vstr, source.size() + 1);
    vstr_add_strn(&vstr, source.data(), source.size());
    int ret = parse_compile_execute(&vstr, OV_PARSE_FILE_INPUT, PYEXEC_RUN_FROM_VSTR, nullptr);
    flush_held_cr();
    fflush(stdout);
    if (ret & PYEXEC_END_FORCED_EXIT) {
        return ret & 0xFF;
    }
    return ret == 0 ? 0 : 1;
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

    tw_host_interp_start(heap, sizeof heap, pystack, sizeof pystack, 0);
    // TW_RUN_FLASH names a flash image: the program then runs with the internal drive mounted at
    // "/" (a blank image is formatted with the starter files), written back when it ends.
    const char *flash = getenv("TW_RUN_FLASH");
    if (flash != nullptr) {
        tw_log_set_fd(2);  // the drive's set-up log stays out of the program's output
        if (!tw_flash_open(flash)) {
            fprintf(stderr, "tw-run: cannot open flash %s\n", flash);
            return 2;
        }
        supervisor_flash_init();
        if (!filesystem_init(true, false)) {
            fprintf(stderr, "tw-run: no drive on %s\n", flash);
            return 2;
        }
    }
    int status = run(source);
    if (flash != nullptr) {
        ov_vfs_cleanup_after_run();
        filesystem_flush();
        tw_flash_close();
    }
    ov_deinit();
    gc_deinit();
    return status;
}
