// Reading a password on the console: nothing typed is echoed.
#include "shared-bindings/getpass/__init__.h"

#include "py/misc.h"
#include "py/ovprint.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared/readline/readline.h"
#include "supervisor/shared/serial.h"

// Prompts for a password and collects it byte by byte until carriage return, without echoing it.
// The prompt goes to the console or to a given stream, while input comes from the console.
// Backspace removes a whole UTF-8 character, for which this test recognises bytes of the form
// 10xxxxxx.
static bool is_utf8_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Drops the last character: its continuation bytes and its lead byte. Stray continuation bytes
// with no lead byte before them are dropped one at a time.
static void drop_last_character(vstr_t *vstr) {
    size_t len = vstr->len;
    if (len == 0) return;
    const uint8_t *buf = (const uint8_t *)vstr->buf;
    size_t start = len - 1;
    // Steps back over at most three continuation bytes, as a UTF-8 character has up to four. For
    // C3 A9 it stops at C3 and both bytes go.
    while (start > 0 && is_utf8_continuation(buf[start]) && len - start < 4) {
        start--;
    }
    // The byte reached is no lead byte, so only the last byte is dropped.
    if (start != len - 1 && (buf[start] & 0xC0) != 0xC0) {
        start = len - 1;
    }
    vstr_cut_tail_bytes(vstr, len - start);
}

ov_obj_t shared_module_getpass_getpass(ov_obj_t prompt, ov_obj_t stream) {
    ov_print_t sink = ov_plat_print;
    if (stream != OV_OBJ_NULL) {
        ov_get_stream_raise(stream, OV_STREAM_OP_WRITE);
        sink = {OV_OBJ_TO_PTR(stream), ov_stream_write_adaptor};
    }
    if (prompt == OV_OBJ_NULL) {
        ov_printf(&sink, "%S", OV_MSG("Password: "));
    } else {
        size_t len;
        const char *text = ov_obj_str_get_data(prompt, &len);
        ov_print_strn(&sink, text, len, 0, ' ', 0);
    }
    vstr_t vstr;
    vstr_init(&vstr, 16);
    for (;;) {
        int c = ov_hal_stdin_rx_chr();
        if (c == CHAR_CTRL_C) {
            ov_raise_obj(ov_obj_new_exception(&ov_type_KeyboardInterrupt));
        } else if (c == CHAR_CTRL_D) {
            // Ctrl-D means end of input only on an empty line; after typed bytes it is ignored.
            if (vstr.len == 0) {
                ov_raise_obj(ov_obj_new_exception(&ov_type_EOFError));
            }
        } else if (c == 8 || c == 127) {
            drop_last_character(&vstr);
        } else if (c == '\r') {
            ov_hal_stdout_tx_strn("\r\n", 2);
            return ov_obj_new_str_from_vstr(&vstr);
        } else if (c >= 32) {
            vstr_add_byte(&vstr, uint8_t(c));
        }
    }
}
