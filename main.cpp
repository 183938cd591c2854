// The supervisor: start-up in a fixed order, boot.py with its output kept in /boot_out.txt, then
// for ever the user's program with the wait after it, and the REPL. Every run (boot.py, each
// program run, each stay in the REPL) gets a fresh interpreter and is torn down after it.
#include <string.h>

#include "extmod/vfs.h"
#include "lib/fat/fat.h"
#include "py/gc.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objlist.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "rtos/sys.h"
#include "shared-bindings/microcontroller/Processor.h"
#include "shared-module/usb_cdc/__init__.h"
#include "shared/readline/readline.h"
#include "shared/runtime/interrupt_char.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/exec_status.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/run.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/status_bar.h"
#include "supervisor/shared/status_leds.h"
#include "supervisor/shared/subsystem_hooks.h"
#include "supervisor/shared/tick.h"
#include "supervisor/shared/workflow.h"
#include "supervisor/usb.h"
#include "supervisor/internal_flash.h"

#define BOARD_ID "nordic_nrf7002dk"

static const char line_clear[] = "\x1b[2K\x1b[0G";

// The last run's result. It lives in the main loop's frame: the collector scans the main thread's
// stack, so the exception object it holds stays alive until the run is cleaned up.
static pyexec_result_t *exec_result;
static uint8_t *_heap;
static uint8_t *_pystack;

static const size_t default_pystack_size = 2048;
static const size_t default_heap_size = 8192;
// The C stack the interpreter may use stops this far below the stack's limit.
static const size_t stack_guard = 1024;

// Console output as it is, without newline cooking: the texts carry their own "\r\n".
static void raw_strn(void *env, const char *str, size_t len) {
    (void)env;
    ov_hal_stdout_tx_strn(str, len);
}
static const ov_print_t raw_print = {nullptr, raw_strn};

static void write_msg(ov_rom_error_text_t msg) { ov_printf(&raw_print, "%S", msg); }

// ---- one interpreter run ----------------------------------------------------------------------

// A size from the settings: only a value above 0 replaces the default, and none in safe mode.
static size_t setting_size(const char *key, size_t default_size, safe_mode_t safe_mode) {
    if (safe_mode != SAFE_MODE_NONE) return default_size;
    ov_int_t value = 0;
    if (settings_get_int(key, &value) == SETTINGS_OK && value > 0) return size_t(value);
    return default_size;
}

// A block of the wanted size, else of the default size, else none: safe mode.
static uint8_t *run_block(size_t size, size_t default_size, size_t *got) {
    uint8_t *block = static_cast<uint8_t *>(port_malloc(size, false));
    if (block == nullptr && size != default_size) {
        size = default_size;
        block = static_cast<uint8_t *>(port_malloc(size, false));
    }
    if (block == nullptr) reset_into_safe_mode(SAFE_MODE_NO_HEAP);
    *got = size;
    return block;
}

void start_ov(safe_mode_t safe_mode) {
    supervisor_workflow_reset();
    uint32_t *top = port_stack_get_top();
    ov_stack_set_top(top);
    ov_stack_set_limit(size_t((char *)top - (char *)port_stack_get_limit()) - stack_guard);
    filesystem_flush();
    readline_init0();

    size_t pystack_size = 0, heap_size = 0;
    _pystack = run_block(setting_size("FENLOCK_PYSTACK_SIZE", default_pystack_size, safe_mode), default_pystack_size,
                         &pystack_size);
    _heap =
        run_block(setting_size("FENLOCK_HEAP_START_SIZE", default_heap_size, safe_mode), default_heap_size, &heap_size);
    ov_pystack_init(_pystack, _pystack + pystack_size);
    gc_init(_heap, _heap + heap_size);
    ov_init();

    ov_obj_t path = OV_OBJ_FROM_PTR(&OV_STATE_VM(ov_sys_path_obj));
    ov_obj_list_set_len(path, 0);
    ov_obj_list_append(path, OV_OBJ_NEW_QSTR(OV_QSTR_));
    ov_obj_list_append(path, OV_OBJ_NEW_QSTR(OV_QSTR__x2F_));
    ov_obj_list_append(path, OV_OBJ_NEW_QSTR(OV_QSTR__x2F_lib));
    ov_obj_list_set_len(OV_OBJ_FROM_PTR(&OV_STATE_VM(ov_sys_argv_obj)), 0);
    // The current directory is the root of the drive (the recorded path lived on the last run's heap).
    OV_STATE_VM(cwd_path) = nullptr;
    if (filesystem_present()) {
        OV_STATE_VM(vfs_cur) = &_fenlock_vfs;
        f_chdir(&filesystem_fenlock()->fatfs, "/");
    }
    supervisor_set_vm_running(true);
}

// exception: the run's uncaught exception (null for none), or the sentinel word to keep the
// previous traceback text (after a REPL stay).
void cleanup_after_vm(ov_obj_t exception) {
    if (exception != OV_OBJ_SENTINEL) {
        bool keep = exception != OV_OBJ_NULL && exception != OV_OBJ_FROM_PTR(&OV_STATE_VM(ov_reload_exception));
        supervisor_keep_traceback(keep ? exception : OV_OBJ_NULL);
    }
    // Files left open on a card must reach it while its bus still works: before the devices are
    // reset, the running flag (outside a run the card refuses transfers) and the finalisers.
    ov_vfs_close_program_files();
    reset_displays();
    bleio_user_reset();
    socketpool_user_reset();
    wifi_user_reset();
    reset_port();
    reset_board();
    filesystem_flush();
    supervisor_set_vm_running(false);
    ov_vfs_cleanup_after_run();  // the program's mounts go; the drive is the current volume again
    supervisor_clear_exec_exception();
    background_callback_reset();
    ov_deinit();
    qstr_reset();
    gc_deinit();
    port_free(_heap);
    port_free(_pystack);
    _heap = nullptr;
    _pystack = nullptr;
    OV_STATE_CTX(pystack_start) = OV_STATE_CTX(pystack_end) = OV_STATE_CTX(pystack_cur) = nullptr;
    reset_all_pins();
    supervisor_workflow_reset();
}

// ---- running files ----------------------------------------------------------------------------

static const char *const boot_py_filenames[] = {"boot.py", "boot.txt"};
static const char *const supervisor_code_filenames[] = {"code.txt", "code.py", "main.py", "main.txt"};
static const char *const double_extension_filenames[] = {
    "code.txt.py", "code.py.txt", "code.txt.txt", "code.py.py",
    "main.txt.py", "main.py.txt", "main.txt.txt", "main.py.py",
};

static bool maybe_run_list(const char *const *filenames, size_t count) {
    exec_result->return_code = 0;
    exec_result->exception = OV_OBJ_NULL;
    exec_result->exception_line = 0;
    exec_result->exception_filename[0] = '\0';
    const char *filename = nullptr;
    for (size_t i = 0; i < count && filename == nullptr; i++) {
        if (ov_vfs_import_stat(filenames[i]) == OV_IMPORT_STAT_FILE) filename = filenames[i];
    }
    if (filename == nullptr) return false;
    supervisor_set_executing_filename(filename);
    serial_write(line_clear);
    ov_hal_stdout_tx_str(filename);
    write_msg(OV_MSG(" output:\r\n"));
    supervisor_status_bar_update();
    pyexec_file(filename, exec_result);
    supervisor_set_executing_filename(nullptr);
    supervisor_set_exec_result(exec_result->return_code, exec_result->exception, exec_result->exception_line,
                               exec_result->exception_filename);
    supervisor_status_bar_update();
    return true;
}

// ---- boot.py ----------------------------------------------------------------------------------

// Whether /boot_out.txt holds exactly text (a longer file reads as different).
static bool boot_output_unchanged(FATFS *fs, const vstr_t *text) {
    FIL file;
    if (f_open(fs, &file, "/boot_out.txt", FA_READ) != FR_OK) return false;
    size_t room = text->len + 1;
    char *buffer = m_new(char, room);
    UINT got = 0;
    FRESULT res = f_read(&file, buffer, UINT(room), &got);
    f_close(&file);
    bool same = res == FR_OK && got == text->len && memcmp(buffer, text->buf, text->len) == 0;
    m_del(char, buffer, room);
    return same;
}

static void write_boot_output(FATFS *fs, const vstr_t *text) {
    FIL file;
    if (f_open(fs, &file, "/boot_out.txt", FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) return;
    UINT written;
    f_write(&file, text->buf, UINT(text->len), &written);
    f_close(&file);
    filesystem_flush();
}

static void run_boot_py(safe_mode_t safe_mode) {
    if (safe_mode == SAFE_MODE_NO_HEAP) return;
    if (filesystem_present() && safe_mode == SAFE_MODE_NONE && OV_STATE_VM(vfs_mount_table) != nullptr) {
        start_ov(safe_mode);
        usb_cdc_set_defaults();
        supervisor_status_bar_suspend();
        vstr_t capture;
        vstr_init(&capture, SUPERVISOR_BOOT_OUTPUT_MAX);
        boot_output = &capture;
        fs_user_mount_t *drive = filesystem_fenlock();
        filesystem_set_ignore_write_protection(drive, true);

        ov_printf(&ov_plat_print, "%s\nBoard ID:%s\n", pyexec_banner, BOARD_ID);
        uint8_t uid[8] = {0};
        common_hal_mcu_processor_get_uid(uid);
        ov_printf(&ov_plat_print, "UID:");
        for (uint8_t byte : uid) ov_printf(&ov_plat_print, "%02X", byte);
        ov_printf(&ov_plat_print, "\n");
        port_boot_info();

        maybe_run_list(boot_py_filenames, OV_ARRAY_SIZE(boot_py_filenames));
        boot_output = nullptr;
        supervisor_status_bar_resume();

        if (!boot_output_unchanged(&drive->fatfs, &capture)) {
            ov_hal_delay_ms(1000);
            write_boot_output(&drive->fatfs, &capture);
        }
        filesystem_set_ignore_write_protection(drive, false);
    } else {
        start_ov(safe_mode);
        usb_cdc_set_defaults();
    }
    cleanup_after_vm(exec_result->exception);
    exec_result->exception = OV_OBJ_NULL;
}

// ---- the program and the wait after it --------------------------------------------------------

static void print_code_py_status_message(safe_mode_t safe_mode) {
    serial_write(line_clear);
    if (autoreload_is_enabled()) {
        write_msg(OV_MSG("Auto-reload is on. Simply save files over USB to run them or enter REPL to disable.\r\n"));
    } else {
        write_msg(OV_MSG("Auto-reload is off.\r\n"));
    }
    if (safe_mode != SAFE_MODE_NONE) write_msg(OV_MSG("Running in safe mode! Not running saved code.\r\n"));
}

// One blink: lit this long, then dark for the rest of the period; the pattern repeats after a
// dark pause.
static const uint32_t blink_on_ms = 100;
static const uint32_t blink_period_ms = 400;
static const uint32_t pattern_pause_ms = 5000;

// Sleeps for ms milliseconds at most; a byte, a reload request or background work wakes it.
static void idle_for_ms(uint32_t ms) {
    if (ms == 0) return;
    port_interrupt_after_ticks((ms * 1024 + 999) / 1000);
    port_idle_until_interrupt();
}

// true: run the program again; false: enter the REPL.
// What a run decided for the wait after it: the LED pattern, whether the wait and the REPL are
// skipped, and which next-code options stay.
struct run_outcome_t {
    uint32_t color;
    uint32_t blinks;
    uint8_t stickiness;
    bool skip_repl;
    bool skip_wait;
};

// Runs the program the next-code record names, else the first code file found; returns the
// record's options (0 without one).
static uint8_t run_chosen_program(void) {
    uint8_t options = 0;
    bool found = false;
    if (next_code_configuration != nullptr) {
        next_code_configuration->options &= uint8_t(~SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET);
        options = next_code_configuration->options;
        const char *filename = next_code_configuration->filename;
        if (filename[0] != '\0') {
            if (next_code_configuration->working_directory != nullptr) {
                supervisor_chdir(next_code_configuration->working_directory);
            }
            found = maybe_run_list(&filename, 1);
            if (!found) {
                ov_hal_stdout_tx_str(filename);
                write_msg(OV_MSG(" not found.\r\n"));
            }
        }
    }
    if (!found) {
        found = maybe_run_list(supervisor_code_filenames, OV_ARRAY_SIZE(supervisor_code_filenames));
        if (!found && maybe_run_list(double_extension_filenames, OV_ARRAY_SIZE(double_extension_filenames))) {
            write_msg(OV_MSG("WARNING: Your code filename has two extensions\r\n"));
        }
    }
    return options;
}

// The reload policy: after a run that ended with rc, which next-code options stay and whether the
// wait and the REPL are skipped.
static void apply_reload_policy(int rc, uint8_t options, run_outcome_t *out) {
    if (rc & PYEXEC_END_RELOAD) {
        out->stickiness |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD;
        out->skip_wait = get_run_reason() != RUN_REASON_AUTO_RELOAD;
        out->skip_repl = out->skip_wait;
    } else if (rc == 0) {
        out->stickiness |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS;
        if (options & SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS) out->skip_repl = out->skip_wait = true;
    } else {
        out->stickiness |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR;
        if (options & SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR) out->skip_repl = out->skip_wait = true;
    }
    if (rc & PYEXEC_END_FORCED_EXIT) {
        out->skip_repl = false;
        out->skip_wait = true;
    }
}

// Runs the program (outside safe mode, with no autoreload pending) and fills the outcome.
static void run_program_and_decide(safe_mode_t safe_mode, run_outcome_t *out) {
    start_ov(safe_mode);
    uint8_t options = run_chosen_program();
    int rc = exec_result->return_code;
    if ((rc & PYEXEC_END_RELOAD) && get_run_reason() == RUN_REASON_AUTO_RELOAD) {
        write_msg(OV_MSG("\r\nCode stopped by auto-reload. Reloading soon.\r\n"));
    } else {
        write_msg(OV_MSG("\r\nCode done running.\r\n"));
    }
    cleanup_after_vm(exec_result->exception);  // clears the running flag once the run's files are closed
    exec_result->exception = OV_OBJ_NULL;
    apply_reload_policy(rc, options, out);
    if (rc == PYEXEC_END_EXCEPTION) {
        out->color = RED;
        out->blinks = 2;
    }
}

// The wait's LED pattern: `blinks` flashes of `color`, a pause, then again. One step sets the LED
// for the time d into the pattern and returns how long it stays so (0: the pattern starts over).
struct led_pattern_t {
    uint32_t color;
    uint32_t blink_time;
    uint32_t length;
    bool led_on;
};

static void led_pattern_set(led_pattern_t *p, bool on) {
    if (on == p->led_on) return;
    if (on) {
        status_led_init();
        new_status_color(p->color);
    } else {
        new_status_color(BLACK);
        status_led_deinit();
    }
    p->led_on = on;
}

static uint32_t led_pattern_step(led_pattern_t *p, uint32_t d) {
    if (d < p->blink_time) {
        uint32_t in_period = d % blink_period_ms;
        bool on = in_period < blink_on_ms;
        led_pattern_set(p, on);
        return on ? blink_on_ms - in_period : blink_period_ms - in_period;
    }
    if (d > p->length) return 0;
    led_pattern_set(p, false);
    return p->length - d;
}

// Waits after a run for a key, a reload or autoreload, showing the LED pattern and, once a
// terminal is there, the status and the REPL prompt.
static void wait_after_run(safe_mode_t safe_mode, run_outcome_t *out, bool serial_connected_at_start,
                           bool printed_safe_mode_message) {
    led_pattern_t led = {out->color, blink_period_ms * out->blinks, blink_period_ms * out->blinks + pattern_pause_ms,
                         false};
    uint32_t pattern_start = supervisor_ticks_ms32();
    uint32_t epaper_countdown = 1;
    bool printed_press_any_key = false;
    for (;;) {
        background_callback_run_all();
        if (autoreload_ready()) {
            out->stickiness |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD;
            autoreload_reset();
            out->skip_repl = true;
            break;
        }
        bool connected = serial_connected();
        if (connected && serial_bytes_available() > 0 && !autoreload_pending()) {
            char key = serial_read();
            if (key == CHAR_CTRL_D) {
                set_run_reason(RUN_REASON_REPL_RELOAD);
                out->skip_repl = true;
            } else {
                out->skip_repl = false;
            }
            break;
        }
        if (!connected) {
            serial_connected_at_start = false;
            printed_safe_mode_message = false;
            printed_press_any_key = false;
        } else if (!printed_press_any_key && !autoreload_pending()) {
            if (!serial_connected_at_start) print_code_py_status_message(safe_mode);
            if (!printed_safe_mode_message) {
                print_safe_mode_message(safe_mode);
                printed_safe_mode_message = true;
            }
            serial_write("\r\n");
            write_msg(OV_MSG("Press any key to enter the REPL. Use CTRL-D to reload.\r\n"));
            printed_press_any_key = true;
        }
        if (epaper_countdown != 0 && !autoreload_pending()) epaper_countdown = maybe_refresh_epaperdisplay();
        uint32_t sleep_ms = led_pattern_step(&led, supervisor_ticks_ms32() - pattern_start);
        if (sleep_ms == 0) {
            pattern_start = supervisor_ticks_ms32();
            continue;
        }
        if (epaper_countdown > 0 && epaper_countdown < sleep_ms) sleep_ms = epaper_countdown;
        idle_for_ms(sleep_ms);
    }
    led_pattern_set(&led, false);
}

static bool run_code_py(safe_mode_t safe_mode) {
    bool serial_connected_at_start = serial_connected();
    bool printed_safe_mode_message = false;
    if (serial_connected_at_start) {
        serial_write("\r\n");
        print_code_py_status_message(safe_mode);
        print_safe_mode_message(safe_mode);
        printed_safe_mode_message = true;
    }
    run_outcome_t out = {GREEN, 1, SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET, false, false};
    bool failed = exec_result->return_code == PYEXEC_END_EXCEPTION;
    if (safe_mode != SAFE_MODE_NONE) {
        out.color = failed ? RED : YELLOW;
        out.blinks = failed ? 2 : 3;
    } else {
        filesystem_flush();
        if (!autoreload_pending()) {
            run_program_and_decide(safe_mode, &out);
        } else if (failed) {
            out.color = RED;
            out.blinks = 2;
        }
    }
    if (!out.skip_wait) wait_after_run(safe_mode, &out, serial_connected_at_start, printed_safe_mode_message);
    bleio_reset();
    if (next_code_configuration != nullptr && (next_code_configuration->options & out.stickiness) == 0) {
        supervisor_clear_next_code();
    }
    return out.skip_repl;
}

// ---- the REPL ---------------------------------------------------------------------------------

static void status_led_flash(uint32_t color) {
    status_led_init();
    new_status_color(color);
    status_led_deinit();
}

static int run_repl(safe_mode_t safe_mode) {
    filesystem_flush();
    start_ov(safe_mode);
    usb_setup_with_vm();
    autoreload_suspend(AUTORELOAD_SUSPEND_REPL);
    if (safe_mode == SAFE_MODE_NONE) {
        static const char *const repl_py_filenames[] = {"repl.py"};
        maybe_run_list(repl_py_filenames, 1);
        exec_result->exception = OV_OBJ_NULL;
        supervisor_clear_exec_exception();
    }
    status_led_flash(WHITE);
    int exit_code;
    if (pyexec_mode_kind == PYEXEC_MODE_RAW_REPL) {
        supervisor_status_bar_suspend();
        exit_code = pyexec_raw_repl();
        supervisor_status_bar_resume();
    } else {
        supervisor_set_executing_filename("REPL");
        supervisor_status_bar_update();
        exit_code = pyexec_friendly_repl();
        supervisor_set_executing_filename(nullptr);
        supervisor_status_bar_update();
    }
    cleanup_after_vm(OV_OBJ_SENTINEL);
    bleio_reset();
    status_led_flash(BLACK);
    autoreload_resume(AUTORELOAD_SUSPEND_REPL);
    set_run_reason(RUN_REASON_REPL_RELOAD);
    return exit_code;
}

// ---- start-up and the main loop ---------------------------------------------------------------

int tarnwick_main(void) {
    pyexec_result_t result = {0, OV_OBJ_NULL, 0, {0}};
    exec_result = &result;
    set_safe_mode(port_init());
    reset_all_pins();
    port_heap_init();
    init_rxtx_leds();
    serial_early_init();
    serial_write(line_clear);
    if (get_safe_mode() == SAFE_MODE_NONE) set_safe_mode(wait_for_safe_mode_reset());
    stack_init();
    supervisor_status_bar_init();

    supervisor_flash_init();
    if (!filesystem_init(get_safe_mode() == SAFE_MODE_NONE, false)) {
        set_safe_mode(SAFE_MODE_NO_FENLOCK);
    } else {
        usb_msc_set_hooks(&usb_msc_drive_hooks);
    }

    supervisor_bluetooth_init();
    reset_port();
    reset_board();
    board_init();

    serial_write(line_clear);
    set_run_reason(RUN_REASON_STARTUP);
    if (get_safe_mode() == SAFE_MODE_NONE) autoreload_enable();
    if (filesystem_present()) {
        filesystem_set_internal_concurrent_write_protection(true);
        filesystem_set_internal_writable_by_usb(true);
    }

    run_boot_py(get_safe_mode());
    // A display that boot.py made becomes the primary display.
    common_hal_displayio_auto_primary_display();
    // The USB device with the channels boot.py chose, and the console on it.
    supervisor_workflow_start();
    supervisor_status_bar_request_update(true);

    int exit_code = PYEXEC_END_FORCED_EXIT;
    bool first = true;
    for (;;) {
        if (exit_code & (PYEXEC_END_FORCED_EXIT | PYEXEC_END_RELOAD)) {
            if (!first) serial_write("soft reboot\r\n");
            first = false;
            if (pyexec_mode_kind != PYEXEC_MODE_RAW_REPL && run_code_py(get_safe_mode())) continue;
        }
        exit_code = run_repl(get_safe_mode());
    }
}
