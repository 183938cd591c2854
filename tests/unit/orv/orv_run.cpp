// orv-run: loads a .orv file through the memory reader and runs it as the main module, the way
// tw-run runs a .py file. Two more modes feed the loader hostile input:
//
//   orv-run FILE.orv                         load and run; prints what the program prints
//   orv-run --mutate FILE.orv N SEED [DIR]   every truncation of FILE, then N random single-byte
//                                            changes, each loaded and, when it loads, run
//   orv-run --replay DIR...                  the fuzz target over every file of the corpus folders
//
// Every truncation must be refused. A file with a changed byte must be refused, or load and run to
// an end (normally, with an exception, or cut off by repeated interrupts after a time limit). Each
// changed file runs in a child process, so what one program does to the interpreter's state
// cannot reach the next; a child that dies by a signal, a sanitizer report or a hang is a failure,
// and its bytes are kept in DIR for replay. The fuzz target only loads. The reader must be closed
// exactly once per load; anything else aborts.
#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "extmod/vfs.h"
#include "supervisor/internal_flash.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/persistentcode.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/runtime_api.h"
#include "supervisor/shared/filesystem.h"
#include "tw_flash_sim.h"
#include "tw_standin.h"
#include "tests/support/host_start.h"

namespace {
bool quiet = false;
}

extern "C++" const ov_obj_base_t ov_sys_stdout_obj = {nullptr};
void ov_stream_write_adaptor(void *self, const char *buf, size_t len) {
    (void)self;
    if (!quiet) {
        fwrite(buf, 1, len, stdout);
    }
}
void ov_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    if (!quiet) {
        fwrite(str, 1, len, stdout);
    }
}
// The console's input side as well: this program is the whole console (no input, nothing to poll).
int ov_hal_stdin_rx_chr(void) { return 4; }
uintptr_t ov_hal_stdio_poll(uintptr_t) { return 0; }

namespace {

constexpr size_t kHeapBytes = 4 * 1024 * 1024;
constexpr size_t kPystackBytes = 16 * 1024;
alignas(16) uint8_t heap[kHeapBytes];
alignas(8) uint8_t pystack[kPystackBytes];

void print_to_stdout(void *data, const char *str, size_t len) {
    (void)data;
    if (!quiet) {
        fwrite(str, 1, len, stdout);
    }
}
const ov_print_t host_print = {nullptr, print_to_stdout};

// A memory reader that counts how often it is closed.
struct counted_reader_t {
    ov_reader_mem_t mem;
    int closes;
};
uint32_t counted_readbyte(void *data) { return ov_reader_mem_readbyte(&((counted_reader_t *)data)->mem); }
void counted_close(void *data) { ((counted_reader_t *)data)->closes++; }

void on_alarm(int) { ov_sched_keyboard_interrupt(); }

// The first interrupt after usec, then one every 50 ms: a program that catches one still ends.
void arm_timer(long usec) {
    struct itimerval t = {};
    t.it_value.tv_sec = usec / 1000000;
    t.it_value.tv_usec = usec % 1000000;
    if (usec > 0) {
        t.it_interval.tv_usec = 50 * 1000;
    }
    setitimer(ITIMER_REAL, &t, nullptr);
}

enum outcome_t { REFUSED, RAN, RAISED, INTERRUPTED, LOADED };

// Loads data; when it loads and run is set, runs it as __main__. Prints the exception unless quiet.
outcome_t load_and_run(const uint8_t *data, size_t len, bool run, long timeout_usec) {
    static counted_reader_t cr;
    cr.closes = 0;
    cr.mem.free_len = 0;
    cr.mem.beg = cr.mem.cur = data;
    cr.mem.end = data + len;
    ov_reader_t reader = {&cr, counted_readbyte, counted_close};

    ov_obj_dict_t *old_globals = ov_globals_get();
    ov_obj_dict_t *old_locals = ov_locals_get();
    volatile outcome_t outcome = REFUSED;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ov_obj_t globals = ov_obj_new_dict(4);
        ov_obj_dict_store(globals, OV_OBJ_NEW_QSTR(OV_QSTR___name__), OV_OBJ_NEW_QSTR(OV_QSTR___main__));
        ov_module_context_t *ctx = m_new_obj(ov_module_context_t);
        memset(ctx, 0, sizeof(*ctx));
        ctx->module.base.type = &ov_type_module;
        ctx->module.globals = (ov_obj_dict_t *)OV_OBJ_TO_PTR(globals);
        ov_compiled_module_t cm = {ctx, nullptr};
        ov_raw_code_load(&reader, &cm);
        outcome = RAISED;
        if (run) {
            ov_obj_t fun = ov_make_function_from_proto_fun(cm.rc, ctx, nullptr);
            ov_globals_set(ctx->module.globals);
            ov_locals_set(ctx->module.globals);
            OV_STATE_THREAD(ov_pending_exception) = OV_OBJ_NULL;
            if (timeout_usec > 0) {
                arm_timer(timeout_usec);
            }
            ov_call_function_0(fun);
            arm_timer(0);
        }
        outcome = run ? RAN : LOADED;
        nlr_pop();
    } else {
        arm_timer(0);
        ov_obj_t exc = OV_OBJ_FROM_PTR(nlr.ret_val);
        if (outcome == RAISED && ov_obj_is_subclass_fast(OV_OBJ_FROM_PTR(ov_obj_get_type(exc)),
                                                         OV_OBJ_FROM_PTR(&ov_type_KeyboardInterrupt))) {
            outcome = INTERRUPTED;
        }
        ov_obj_print_exception(&host_print, exc);
    }
    OV_STATE_THREAD(ov_pending_exception) = OV_OBJ_NULL;
    ov_globals_set(old_globals);
    ov_locals_set(old_locals);
    if (cr.closes != 1) {
        fprintf(stderr, "orv-run: reader closed %d times\n", cr.closes);
        abort();
    }
    fflush(stdout);
    return outcome;
}

bool read_file(const char *path, std::vector<uint8_t> *out) {
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        perror(path);
        return false;
    }
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        out->insert(out->end(), buf, buf + n);
    }
    fclose(f);
    return true;
}

struct tally_t {
    unsigned counts[5] = {0, 0, 0, 0, 0};
    void add(outcome_t o) { counts[o]++; }
    void print(const char *what) { printf("%s: %u refused, %u loaded\n", what, counts[REFUSED], counts[LOADED]); }
};

constexpr long kHostileTimeout = 200 * 1000;
constexpr int kChildSeconds = 30;  // a child still running after this hangs

// Loads and runs data in a child process. Returns the outcome, or -1 when the child crashed or
// hung (what happened is printed).
int run_in_child(const uint8_t *data, size_t len, const char *what) {
    fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        return -1;
    }
    if (pid == 0) {
        if (freopen("/dev/null", "r", stdin) == nullptr) {
            _exit(3);
        }
        outcome_t o = load_and_run(data, len, true, kHostileTimeout);
        _exit(10 + (int)o);
    }
    int status = 0;
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            break;
        }
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec > kChildSeconds) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            fprintf(stderr, "orv-run: %s hangs\n", what);
            return -1;
        }
        struct timespec nap = {0, 2 * 1000 * 1000};
        nanosleep(&nap, nullptr);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) >= 10 && WEXITSTATUS(status) <= 10 + LOADED) {
        return WEXITSTATUS(status) - 10;
    }
    if (WIFSIGNALED(status)) {
        fprintf(stderr, "orv-run: %s died by signal %d\n", what, WTERMSIG(status));
    } else {
        fprintf(stderr, "orv-run: %s exited with %d\n", what, WEXITSTATUS(status));
    }
    return -1;
}

int mutate(const char *path, unsigned n, unsigned seed, const char *keep_dir) {
    std::vector<uint8_t> orig;
    if (!read_file(path, &orig)) {
        return 2;
    }
    quiet = true;
    tally_t cut;
    for (size_t len = 0; len < orig.size(); len++) {
        // A copy of exactly len bytes, so reading past it is a fault the sanitizer sees.
        std::vector<uint8_t> part(orig.begin(), orig.begin() + len);
        outcome_t o = load_and_run(part.data(), part.size(), true, kHostileTimeout);
        if (o != REFUSED) {
            fprintf(stderr, "orv-run: %s cut to %zu bytes was not refused\n", path, len);
            return 1;
        }
        cut.add(o);
    }
    std::mt19937 rng(seed);
    unsigned counts[5] = {0, 0, 0, 0, 0};
    unsigned bad = 0;
    for (unsigned i = 0; i < n; i++) {
        std::vector<uint8_t> m = orig;
        size_t at = rng() % m.size();
        uint8_t was = m[at];
        m[at] = (uint8_t)(m[at] ^ (1 + rng() % 255));
        char what[256];
        snprintf(what, sizeof what, "%s with byte %zu 0x%02x -> 0x%02x", path, at, was, m[at]);
        int o = run_in_child(m.data(), m.size(), what);
        if (o < 0) {
            bad++;
            if (keep_dir != nullptr) {
                std::string name =
                    std::string(keep_dir) + "/crash-" + std::to_string(seed) + "-" + std::to_string(i) + ".orv";
                FILE *f = fopen(name.c_str(), "wb");
                if (f != nullptr) {
                    fwrite(m.data(), 1, m.size(), f);
                    fclose(f);
                    fprintf(stderr, "orv-run: kept as %s\n", name.c_str());
                }
            }
            continue;
        }
        counts[o]++;
    }
    quiet = false;
    cut.print("truncated");
    printf("mutated: %u refused, %u ran, %u raised, %u interrupted, %u crashed or hung\n", counts[REFUSED], counts[RAN],
           counts[RAISED], counts[INTERRUPTED], bad);
    return bad == 0 ? 0 : 1;
}

}  // namespace

// The fuzz target: any bytes at all must be refused or load.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    bool was_quiet = quiet;
    quiet = true;
    load_and_run(data, size, false, 0);
    quiet = was_quiet;
    return 0;
}

namespace {

int replay(int n_dirs, char **dirs) {
    unsigned files = 0;
    for (int d = 0; d < n_dirs; d++) {
        DIR *dir = opendir(dirs[d]);
        if (dir == nullptr) {
            perror(dirs[d]);
            return 2;
        }
        std::vector<std::string> names;
        while (struct dirent *e = readdir(dir)) {
            if (e->d_name[0] != '.') {
                names.push_back(std::string(dirs[d]) + "/" + e->d_name);
            }
        }
        closedir(dir);
        for (const std::string &name : names) {
            std::vector<uint8_t> data;
            if (!read_file(name.c_str(), &data)) {
                return 2;
            }
            LLVMFuzzerTestOneInput(data.data(), data.size());
            files++;
        }
    }
    printf("replayed %u files\n", files);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    bool ok = argc == 2 || ((argc == 5 || argc == 6) && strcmp(argv[1], "--mutate") == 0) ||
              (argc >= 3 && strcmp(argv[1], "--replay") == 0);
    if (!ok) {
        fprintf(stderr, "usage: orv-run FILE.orv | --mutate FILE.orv N SEED [DIR] | --replay DIR...\n");
        return 2;
    }
    tw_host_interp_start(heap, sizeof heap, pystack, sizeof pystack, 0);
    signal(SIGALRM, on_alarm);

    int status;
    if (strcmp(argv[1], "--mutate") == 0) {
        status = mutate(argv[2], (unsigned)strtoul(argv[3], nullptr, 10), (unsigned)strtoul(argv[4], nullptr, 10),
                        argc == 6 ? argv[5] : nullptr);
    } else if (strcmp(argv[1], "--replay") == 0) {
        status = replay(argc - 2, argv + 2);
    } else {
        std::vector<uint8_t> data;
        if (!read_file(argv[1], &data)) {
            return 2;
        }
        // TW_RUN_FLASH names a flash image whose drive is mounted at "/", as for tw-run.
        const char *flash = getenv("TW_RUN_FLASH");
        if (flash != nullptr) {
            tw_log_set_fd(2);
            if (!tw_flash_open(flash)) {
                fprintf(stderr, "orv-run: cannot open flash %s\n", flash);
                return 2;
            }
            supervisor_flash_init();
            if (!filesystem_init(true, false)) {
                fprintf(stderr, "orv-run: no drive on %s\n", flash);
                return 2;
            }
        }
        status = load_and_run(data.data(), data.size(), true, 0) == RAN ? 0 : 1;
        if (flash != nullptr) {
            ov_vfs_cleanup_after_run();
            filesystem_flush();
            tw_flash_close();
        }
    }
    ov_deinit();
    gc_deinit();
    return status;
}
