// The script runner and the REPL modes.
#include "shared/runtime/pyexec.h"

#include <string.h>

#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/ovprint.h"
#include "py/qstr.h"
#include "py/reader.h"
#include "py/repl.h"
#include "py/runtime.h"
#include "py/runtime_api.h"
#include "py/version.h"
#include "shared/readline/readline.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/serial.h"

// Runs Python code from a file, a buffer or the console, and provides the raw and friendly prompts
// around it. Execution goes through parse_compile_execute, which catches what the program raises
// and turns it into PYEXEC_END_* codes. The prompts loop until an exit, a reload or a mode switch;
// for a switch they set pyexec_mode_kind and return 0, leaving the caller to start the other one.
// Program text received byte by byte is appended under an exception handler, so one too large for
// the heap is reported and the prompt goes on.
const char pyexec_banner[] = "Zelmont Tarnwick " TW_FIRMWARE_VERSION " on " __DATE__ "; " TW_MACHINE_NAME;

pyexec_mode_kind_t pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;

// Prints an exception with its traceback. A __str__ or __repr__ that raises while printing must not
// escape from the runner: the printing gets its own handler and ends with a short note instead.
static void print_exception_protected(ov_obj_t exc) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ov_obj_print_exception(&ov_plat_print, exc);
        nlr_pop();
    } else {
        ov_hal_stdout_tx_str("\r\n(exception while printing the exception)\r\n");
    }
}

// The flags decide what source points to: a vstr_t, an ov_reader_t or, with neither flag, a file
// name. Success returns from inside the first handler block, so the code after it runs only when
// something was raised. The result is 0 or an ending code, and result may be null.
int parse_compile_execute(const void *source, int input_kind, uint32_t exec_flags, pyexec_result_t *result) {
    int ret = 0;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ov_lexer_t *lex;
        if (exec_flags & PYEXEC_RUN_FROM_VSTR) {
            const vstr_t *vstr = (const vstr_t *)source;
            lex = ov_lexer_new_from_str_len(OV_QSTR__x3C_stdin_x3E_, vstr->buf, vstr->len, 0);
        } else if (exec_flags & PYEXEC_RUN_FROM_READER) {
            lex = ov_lexer_new(OV_QSTR__x3C_stdin_x3E_, *(const ov_reader_t *)source);
        } else {
            lex = ov_lexer_new_from_file(qstr_from_str((const char *)source));
        }
        // Saved before ov_parse receives the lexer, so later uses do not depend on the lexer still
        // existing.
        qstr source_name = lex->source_name;
        if (input_kind == OV_PARSE_FILE_INPUT) {
            ov_store_global(OV_QSTR___file__, OV_OBJ_NEW_QSTR(source_name));
        }
        ov_parse_tree_t tree = ov_parse(lex, (ov_parse_input_kind_t)input_kind);
        ov_obj_t module_fun = ov_compile(&tree, source_name, (exec_flags & PYEXEC_RUN_IS_REPL) != 0);
        // Reclaims what parsing and compiling left behind before the program starts; single REPL
        // statements skip this.
        if (input_kind == OV_PARSE_FILE_INPUT) {
            gc_collect();
        }
        // Ctrl-C begins to interrupt only now. During parsing it must stay an ordinary byte,
        // because the raw-paste reader looks for it in its input.
        if (!(exec_flags & PYEXEC_RUN_NO_INTERRUPT)) {
            ov_hal_set_interrupt_char(CHAR_CTRL_C);
        }
        if (module_fun != OV_OBJ_NULL) {
            ov_call_function_0(module_fun);
        }
        ov_hal_set_interrupt_char(-1);
        // Runs with the handler still installed, so a Ctrl-C that came just as the program ended
        // is raised here and takes the exception path below.
        ov_handle_pending_internal(OV_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
        nlr_pop();
        ret = 0;
        if (result != nullptr) {
            result->return_code = 0;
        }
        // The first 0x04 ends the program's output, the second an empty error text.
        if (exec_flags & PYEXEC_RUN_PRINT_EOF) {
            ov_hal_stdout_tx_strn("\x04\x04", 2);
        }
        return ret;
    }
    ov_obj_t exc = OV_OBJ_FROM_PTR(nlr.ret_val);
    // The jump skipped the reset above, so it is repeated here, before any cleanup or printing.
    ov_hal_set_interrupt_char(-1);
    // The pending exception (a Ctrl-C that came as the program ended) is dropped here; it must
    // not interrupt whatever runs next.
    {
        nlr_buf_t nlr2;
        if (nlr_push(&nlr2) == 0) {
            ov_handle_pending_internal(OV_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
            nlr_pop();
        }
    }
    // After a syntax error in the middle of a paste, the sender is still sending. Closing the
    // reader consumes the rest, which would otherwise reach the prompt as new input.
    if (exec_flags & PYEXEC_RUN_FROM_READER) {
        nlr_buf_t nlr3;
        if (nlr_push(&nlr3) == 0) {
            ov_reader_stdin_close(((const ov_reader_t *)source)->data);
            nlr_pop();
        }
    }
    // Ends the program's output; the error text follows, and the 0x04 near the end of the function
    // closes it.
    if (exec_flags & PYEXEC_RUN_PRINT_EOF) {
        ov_hal_stdout_tx_strn("\x04", 1);
    }
    if (ov_obj_is_subclass_fast(OV_OBJ_FROM_PTR(ov_obj_get_type(exc)), OV_OBJ_FROM_PTR(&ov_type_SystemExit))) {
        ov_obj_t value = ov_obj_exception_get_value(exc);
        int exit_val = 0;
        if (value == ov_const_none) {
            exit_val = 0;
        } else if (ov_obj_is_int(value)) {
            // Masked to the low byte below: 257 ends as 1, and -1 as 255.
            exit_val = (int)ov_obj_get_int_truncated(value);
        } else {
            // Printing the value can run Python code that raises; this handler keeps it here, and
            // the exit value is 1 either way.
            nlr_buf_t nlr4;
            if (nlr_push(&nlr4) == 0) {
                ov_obj_print_helper(&ov_plat_print, value, PRINT_STR);
                nlr_pop();
            }
            ov_hal_stdout_tx_str("\r\n");
            exit_val = 1;
        }
        // Only the low byte is the exit value: any other bit would read as another ending
        // (0x800 a reload, 0x200 an exception).
        ret = PYEXEC_END_FORCED_EXIT | (exit_val & 0xFF);
    } else if (exc == OV_OBJ_FROM_PTR(&OV_STATE_VM(ov_reload_exception))) {
        // Matched by identity with the VM's own reload object and not printed, as it asks for a
        // restart rather than reporting an error.
        ret = PYEXEC_END_RELOAD;
    } else {
        print_exception_protected(exc);
        if (ov_obj_is_subclass_fast(OV_OBJ_FROM_PTR(ov_obj_get_type(exc)),
                                    OV_OBJ_FROM_PTR(&ov_type_KeyboardInterrupt))) {
            ret = PYEXEC_END_KEYBOARD_INTERRUPT;
        } else {
            ret = PYEXEC_END_EXCEPTION;
        }
    }
    if (result != nullptr) {
        result->return_code = ret;
        result->exception = exc;
        // -1 and an empty name tell the caller that no source position is known.
        result->exception_line = -1;
        result->exception_filename[0] = '\0';
        if (ov_obj_is_exception_instance(exc)) {
            size_t n;
            size_t *values;
            ov_obj_exception_get_traceback(exc, &n, &values);
            // One traceback entry takes three values, the first two being file name and line, so
            // fewer than three means there is no entry.
            if (n >= 3) {
                result->exception_line = (int)values[1];
                const char *name = qstr_str((qstr)values[0]);
                strncpy(result->exception_filename, name, sizeof(result->exception_filename) - 1);
                // strncpy writes no terminator when the name fills the space, so the last byte is
                // set by hand.
                result->exception_filename[sizeof(result->exception_filename) - 1] = '\0';
            }
        }
    }
    if (exec_flags & PYEXEC_RUN_PRINT_EOF) {
        ov_hal_stdout_tx_strn("\x04", 1);
    }
    return ret;
}

int pyexec_file(const char *filename, pyexec_result_t *result) {
    return parse_compile_execute(filename, OV_PARSE_FILE_INPUT, PYEXEC_RUN_FROM_FILENAME, result);
}

// ---- raw-paste console reader ----

uint32_t ov_reader_stdin_readbyte(void *data) {
    ov_reader_stdin_t *reader = (ov_reader_stdin_t *)data;
    // Once the end was seen, further calls report it again instead of waiting on the console.
    if (reader->eof) {
        return OV_READER_EOF;
    }
    int c = ov_hal_stdin_rx_chr();
    if (c == CHAR_CTRL_C || c == CHAR_CTRL_D) {
        reader->eof = true;
        ov_hal_stdout_tx_strn("\x04", 1);
        if (c == CHAR_CTRL_C) {
            ov_obj_t kbd = OV_OBJ_FROM_PTR(&OV_STATE_VM(ov_kbd_exception));
            // The same exception object serves for every Ctrl-C here, so the traceback of an
            // earlier one must go first. The raise happens during parsing and is caught in
            // parse_compile_execute.
            ov_obj_exception_clear_traceback(kbd);
            nlr_raise(kbd);
        }
        return OV_READER_EOF;
    }
    // Flow control: with window_max at 128, the 128th byte brings the count to 0, and the 0x01
    // tells the sender it may send another 128.
    if (--reader->window_remain == 0) {
        ov_hal_stdout_tx_strn("\x01", 1);
        reader->window_remain = reader->window_max;
    }
    return (uint8_t)c;
}

// Reads and discards input up to Ctrl-C or Ctrl-D, blocking until one comes. If the reader already
// saw the end, it does nothing; waiting then would swallow input meant for the prompt.
void ov_reader_stdin_close(void *data) {
    ov_reader_stdin_t *reader = (ov_reader_stdin_t *)data;
    if (!reader->eof) {
        reader->eof = true;
        ov_hal_stdout_tx_strn("\x04", 1);
        for (;;) {
            int c = ov_hal_stdin_rx_chr();
            if (c == CHAR_CTRL_C || c == CHAR_CTRL_D) {
                break;
            }
        }
    }
}

static int pyexec_raw_paste(void) {
    // The bytes 0x80 0x00, low byte first, announce a window of 128, which has to match the counts
    // in state below.
    static const char answer[] = {'R', 0x01, (char)0x80, 0x00, 0x01};
    ov_hal_stdout_tx_strn(answer, sizeof answer);
    ov_reader_stdin_t state = {false, 128, 128};
    ov_reader_t reader = {&state, ov_reader_stdin_readbyte, ov_reader_stdin_close};
    return parse_compile_execute(&reader, OV_PARSE_FILE_INPUT, PYEXEC_RUN_PRINT_EOF | PYEXEC_RUN_FROM_READER, nullptr);
}

// ---- raw REPL ----

// Appends a byte of a program being received; on a MemoryError (the heap cannot hold the program)
// the buffer is freed and started again, and false comes back with the exception.
static bool add_byte_protected(vstr_t *line, uint8_t c, ov_obj_t *exc) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vstr_add_byte(line, c);
        nlr_pop();
        return true;
    }
    *exc = OV_OBJ_FROM_PTR(nlr.ret_val);
    // The full buffer is freed first, which leaves room for the small new one and for printing the
    // error.
    vstr_clear(line);
    vstr_init(line, 32);
    return false;
}

// Reads and drops the rest of a program that did not fit, up to the Ctrl-D that ends it or a
// Ctrl-C; returns the byte that ended it.
static int drop_rest_of_program(void) {
    int ch;
    do {
        ch = ov_hal_stdin_rx_chr();
    } while (ch != CHAR_CTRL_D && ch != CHAR_CTRL_C);
    return ch;
}

// Appends a byte of the program being sent. When the heap cannot hold the program, the rest of it
// is dropped and the MemoryError is reported as a program's error ("OK", no output, 0x04, error
// text, 0x04); false then sends the reader back to the ">" prompt. A Ctrl-C there drops the program
// without a report and reading goes on, as after a Ctrl-C that empties the buffer.
static bool raw_repl_add_byte(vstr_t *line, uint8_t c) {
    ov_obj_t exc;
    if (add_byte_protected(line, c, &exc)) {
        return true;
    }
    if (drop_rest_of_program() == CHAR_CTRL_C) {
        return true;
    }
    ov_hal_stdout_tx_str("OK\x04");
    print_exception_protected(exc);
    ov_hal_stdout_tx_strn("\x04", 1);
    return false;
}

// Returns 0 when Ctrl-B selects the friendly prompt, otherwise an ending code. This function owns
// the line buffer, so each return clears it first.
int pyexec_raw_repl(void) {
    vstr_t line;
    vstr_init(&line, 32);
    for (;;) {
        ov_hal_stdout_tx_str("raw REPL; CTRL-B to exit\r\n");
        // Leaving the inner loop brings a new > prompt; with banner set, the greeting is repeated
        // as well.
        bool banner = false;
        while (!banner) {
            vstr_reset(&line);
            ov_hal_stdout_tx_str(">");
            for (;;) {
                int c = ov_hal_stdin_rx_chr();
                if (c == CHAR_CTRL_A) {
                    // Ctrl-E and a letter were collected as ordinary bytes, and Ctrl-A then turns
                    // them into a request: A starts raw paste, any other letter gets the R reply
                    // with a zero byte. Without them, Ctrl-A repeats the greeting.
                    if (line.len == 2 && line.buf[0] == CHAR_CTRL_E) {
                        if (line.buf[1] == 'A') {
                            int ret = pyexec_raw_paste();
                            if (ret & PYEXEC_END_FORCED_EXIT) {
                                vstr_clear(&line);
                                return ret;
                            }
                        } else {
                            // Sent with an explicit length, because a C string would stop before
                            // the zero byte.
                            ov_hal_stdout_tx_strn("R\x00", 2);
                        }
                        break;  // the ">" prompt again
                    }
                    banner = true;
                    break;
                } else if (c == CHAR_CTRL_B) {
                    ov_hal_stdout_tx_str("\r\n");
                    vstr_clear(&line);
                    pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;
                    return 0;
                } else if (c == CHAR_CTRL_C) {
                    vstr_reset(&line);
                } else if (c == CHAR_CTRL_D) {
                    // Goes out before parsing, so the sender sees that the program arrived; the
                    // program's output follows directly.
                    ov_hal_stdout_tx_str("OK");
                    if (line.len == 0) {
                        ov_hal_stdout_tx_str("\r\n");
                        vstr_clear(&line);
                        return PYEXEC_END_FORCED_EXIT;
                    }
                    int ret = parse_compile_execute(&line, OV_PARSE_FILE_INPUT,
                                                    PYEXEC_RUN_PRINT_EOF | PYEXEC_RUN_FROM_VSTR, nullptr);
                    // An exit or a reload ends the session. Other exceptions were already
                    // reported, so the prompt comes back.
                    if (ret & (PYEXEC_END_FORCED_EXIT | PYEXEC_END_RELOAD)) {
                        vstr_clear(&line);
                        return ret;
                    }
                    break;
                } else if (!raw_repl_add_byte(&line, (uint8_t)c)) {
                    break;  // the ">" prompt again
                }
            }
        }
    }
}

// ---- friendly REPL ----

static int pyexec_paste_mode(vstr_t *line) {
    ov_hal_stdout_tx_str("\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== ");
    // Uses the caller's buffer, which the friendly loop resets before its next prompt.
    vstr_reset(line);
    for (;;) {
        int c = ov_hal_stdin_rx_chr();
        if (c == CHAR_CTRL_C) {
            ov_hal_stdout_tx_str("\r\n");
            // Zero sends the friendly loop back to its prompt.
            return 0;
        }
        if (c == CHAR_CTRL_D) {
            ov_hal_stdout_tx_str("\r\n");
            return parse_compile_execute(line, OV_PARSE_FILE_INPUT, PYEXEC_RUN_IS_REPL | PYEXEC_RUN_FROM_VSTR, nullptr);
        }
        ov_obj_t exc;
        if (!add_byte_protected(line, (uint8_t)c, &exc)) {
            // Too big for the heap: drop the rest of the paste and say why.
            drop_rest_of_program();
            ov_hal_stdout_tx_str("\r\n");
            print_exception_protected(exc);
            return 0;
        }
        // The carriage return itself is stored as the line end; only the echo is widened to a new
        // line with its margin.
        if (c == '\r') {
            ov_hal_stdout_tx_str("\r\n=== ");
        } else {
            char ch = (char)c;
            ov_hal_stdout_tx_strn(&ch, 1);
        }
    }
}

// Reads one line, catching what a wait may raise (a pending exception); -2 when one came.
static int readline_protected(vstr_t *line, const char *prompt) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        int ret = readline(line, prompt);
        nlr_pop();
        return ret;
    }
    // Callbacks run here may raise too, so they get a handler of their own.
    nlr_buf_t nlr2;
    if (nlr_push(&nlr2) == 0) {
        ov_handle_pending_internal(OV_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
        nlr_pop();
    }
    ov_hal_stdout_tx_str("\r\n");
    print_exception_protected(OV_OBJ_FROM_PTR(nlr.ret_val));
    return -2;
}

// Each turn of the loop collects one complete statement, over several lines if needed, and runs
// it. It returns 0 to switch to the raw prompt, or the code of an exit or reload, and frees the
// buffer before returning.
int pyexec_friendly_repl(void) {
    vstr_t line;
    vstr_init(&line, 32);
banner:
    ov_hal_stdout_tx_str("\r\n");
    ov_hal_stdout_tx_str(pyexec_banner);
    ov_hal_stdout_tx_str("\r\n");
    for (;;) {
        // A program that ended with the heap locked would leave the prompt unable to allocate, so
        // the lock depth is forced back to zero.
        if (OV_STATE_VM(gc_lock_depth) != 0) {
            OV_STATE_VM(gc_lock_depth) = 0;
        }
        vstr_reset(&line);
        int ret = readline_protected(&line, ">>> ");
        if (ret == -2) {
            continue;
        }
        if (ret == CHAR_CTRL_A) {
            ov_hal_stdout_tx_str("\r\n");
            vstr_clear(&line);
            pyexec_mode_kind = PYEXEC_MODE_RAW_REPL;
            return 0;
        } else if (ret == CHAR_CTRL_B) {
            ov_hal_stdout_tx_str("\r\n");
            goto banner;
        } else if (ret == CHAR_CTRL_C) {
            ov_hal_stdout_tx_str("\r\n");
            continue;
        } else if (ret == CHAR_CTRL_D) {
            ov_hal_stdout_tx_str("\r\n");
            vstr_clear(&line);
            return PYEXEC_END_FORCED_EXIT;
        } else if (ret == CHAR_CTRL_E) {
            int code = pyexec_paste_mode(&line);
            // A pasted program can exit or reload as well, so its code is passed on like that of a
            // typed statement.
            if (code & (PYEXEC_END_FORCED_EXIT | PYEXEC_END_RELOAD)) {
                vstr_clear(&line);
                return code;
            }
            continue;
        }
        if (line.len == 0) {
            continue;
        }
        bool dropped = false;
        // Lines are joined by newlines in one buffer. Each further read treats the text so far as
        // fixed, so only the newest line can be edited.
        while (ov_repl_continue_with_input(vstr_null_terminated_str(&line))) {
            vstr_add_byte(&line, '\n');
            ret = readline_protected(&line, "... ");
            if (ret == CHAR_CTRL_C) {
                ov_hal_stdout_tx_str("\r\n");
                // A continue at this point would only restart the inner loop, so the flag carries
                // the cancellation outside, where the collected lines are abandoned.
                dropped = true;
                break;
            }
            // Ctrl-D on an empty continuation line stops the questions and runs the text as it
            // stands, complete or not.
            if (ret == CHAR_CTRL_D || ret == -2) {
                break;
            }
        }
        if (dropped) {
            continue;
        }
        // Single-input mode is what makes a bare expression such as 1 + 2 show its value.
        ret = parse_compile_execute(&line, OV_PARSE_SINGLE_INPUT,
                                    PYEXEC_RUN_ALLOW_KEYBOARD_INTERRUPT | PYEXEC_RUN_IS_REPL | PYEXEC_RUN_FROM_VSTR,
                                    nullptr);
        if (ret & (PYEXEC_END_FORCED_EXIT | PYEXEC_END_RELOAD)) {
            vstr_clear(&line);
            return ret;
        }
    }
}
