#include "supervisor/shared/run.h"

#include <string.h>

#include "py/nlr.h"
#include "py/ovprint.h"
#include "py/runtime.h"
#include "supervisor/port.h"

// ---- the interpreter of the current run ----
static bool _vm_is_running;

bool vm_is_running(void) { return _vm_is_running; }
void supervisor_set_vm_running(bool running) { _vm_is_running = running; }

// ---- the previous traceback ----
static char *prev_traceback_string;

namespace {

void count_strn(void *env, const char *str, size_t len) {
    (void)str;
    *static_cast<size_t *>(env) += len;
}

// A fixed buffer that keeps what fits and drops the rest: the second printing of an exception
// can be longer than the first (a __str__ may answer differently each time).
struct FixedText {
    char *buf;
    size_t capacity;  // without the NUL
    size_t len;
};

void fixed_strn(void *env, const char *str, size_t len) {
    FixedText *t = static_cast<FixedText *>(env);
    size_t room = t->capacity - t->len;
    if (len > room) len = room;
    memcpy(t->buf + t->len, str, len);
    t->len += len;
}

// Prints exc with its traceback; an exception raised by the printing itself (a __str__ that
// raises) ends it quietly. The pending exception is left alone.
void print_exception_quietly(const ov_print_t *print, ov_obj_t exc) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ov_obj_print_exception(print, exc);
        nlr_pop();
    }
}

}  // namespace

void supervisor_forget_traceback(void) {
    port_free(prev_traceback_string);
    prev_traceback_string = nullptr;
}

void supervisor_keep_traceback(ov_obj_t exc) {
    supervisor_forget_traceback();
    if (exc == OV_OBJ_NULL) return;
    size_t length = 0;
    const ov_print_t counter = {&length, count_strn};
    print_exception_quietly(&counter, exc);
    char *text = static_cast<char *>(port_malloc(length + 1, false));
    if (text == nullptr) return;
    FixedText fixed = {text, length, 0};
    const ov_print_t filler = {&fixed, fixed_strn};
    print_exception_quietly(&filler, exc);
    text[fixed.len] = '\0';
    prev_traceback_string = text;
}

const char *supervisor_previous_traceback(void) { return prev_traceback_string; }

// ---- the program of the next run ----
supervisor_next_code_info_t *next_code_configuration;

void supervisor_clear_next_code(void) {
    port_free(next_code_configuration);
    next_code_configuration = nullptr;
}

bool supervisor_set_next_code(const char *filename, size_t filename_len, const char *working_directory,
                              size_t working_directory_len, uint8_t options) {
    supervisor_clear_next_code();
    size_t size = sizeof(supervisor_next_code_info_t) + filename_len + 1;
    if (working_directory) size += working_directory_len + 1;
    char *block = static_cast<char *>(port_malloc(size, false));
    if (block == nullptr) return false;
    supervisor_next_code_info_t *info = reinterpret_cast<supervisor_next_code_info_t *>(block);
    char *name = block + sizeof(supervisor_next_code_info_t);
    memcpy(name, filename, filename_len);
    name[filename_len] = '\0';
    info->filename = name;
    info->working_directory = nullptr;
    if (working_directory) {
        char *dir = name + filename_len + 1;
        memcpy(dir, working_directory, working_directory_len);
        dir[working_directory_len] = '\0';
        info->working_directory = dir;
    }
    info->options = uint8_t(options | SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET);
    next_code_configuration = info;
    return true;
}

// ---- boot.py's output ----
vstr_t *boot_output;

void supervisor_boot_output_write(const char *text, size_t length) {
    if (boot_output == nullptr) return;
    static const char note[] = "[truncated due to length]";
    // The note and its NUL: the room kept free for it.
    const size_t reserve = sizeof note;
    const size_t limit = SUPERVISOR_BOOT_OUTPUT_MAX - reserve;
    if (boot_output->len + length > limit) {
        size_t fits = boot_output->len < limit ? limit - boot_output->len : 0;
        vstr_add_strn(boot_output, text, fits);
        vstr_add_strn(boot_output, note, sizeof note - 1);
        vstr_add_byte(boot_output, '\n');
        boot_output = nullptr;
        return;
    }
    vstr_add_strn(boot_output, text, length);
}
