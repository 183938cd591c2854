/*
 * Setters store what runs now or how the last run ended, and supervisor_execution_status turns
 * that into text on the serial output. File names are kept as pointers, not copies, so the strings
 * must stay valid until replaced.
 */
#include "supervisor/shared/exec_status.h"

#include "py/ovprint.h"
#include "supervisor/shared/status_bar.h"

static const char *_current_executing_filename;
static int exec_return_code;
// The exception's type name, not the object: nothing here must keep the heap alive. 0: none.
static qstr exec_exception_name;
static int exec_line;
static const char *exec_filename;

void supervisor_set_executing_filename(const char *filename) { _current_executing_filename = filename; }

void supervisor_set_exec_result(int return_code, ov_obj_t exception, int line, const char *filename) {
    exec_return_code = return_code;
    exec_exception_name = exception == OV_OBJ_NULL ? 0 : qstr(ov_obj_get_type(exception)->name);
    exec_line = line;
    exec_filename = filename;
}

void supervisor_clear_exec_exception(void) { exec_exception_name = 0; }

static void write_strn(void *env, const char *str, size_t len) {
    (void)env;
    // serial_write needs a terminated string, so text goes out in pieces of up to 32 characters:
    // 70 become 32, 32 and 6.
    char chunk[33];
    while (len > 0) {
        size_t n = len < sizeof chunk - 1 ? len : sizeof chunk - 1;
        memcpy(chunk, str, n);
        chunk[n] = '\0';
        serial_write(chunk);
        str += n;
        len -= n;
    }
}
static const ov_print_t serial_print = {nullptr, write_strn};

void supervisor_execution_status(void) {
    if (_current_executing_filename) {
        serial_write(_current_executing_filename);
    } else if ((exec_return_code & 0x200) && exec_line > 0 && exec_exception_name != 0 && exec_filename) {
        ov_printf(&serial_print, "%d@%s %q", exec_line, exec_filename, exec_exception_name);
    } else {
        serial_write("Done");
    }
}
