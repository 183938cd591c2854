// sys.stdin / sys.stdout / sys.stderr: text streams over the console. Reading turns the terminal's
// Enter (CR) into LF; writing translates LF into CR LF.
#include "py/ovhal_stdio.h"

#include "py/errno_numbers.h"
#include "py/ovprint.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "py/services.h"

// Implements the three console streams as constant objects that share one type and differ only in
// their fd. The generic stream methods in the locals table work through the protocol table, whose
// read and write functions check the fd before they touch the console. Read accepts descriptor 0
// and write accepts 1 and 2; the wrong direction gives an error code instead of an exception. The
// objects hold no buffer or other changing state.
static void stdio_obj_print(const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind) {
    (void)kind;
    sys_stdio_obj_t *self = (sys_stdio_obj_t *)OV_OBJ_TO_PTR(self_in);
    ov_printf(print, "<io.%q %d>", (qstr)ov_obj_get_type(self_in)->name, self->fd);
}

static ov_uint_t stdio_read(ov_obj_t self_in, void *buf, ov_uint_t size, int *errcode) {
    sys_stdio_obj_t *self = (sys_stdio_obj_t *)OV_OBJ_TO_PTR(self_in);
    if (self->fd != 0) {
        *errcode = TW_EPERM;
        return OV_STREAM_ERROR;
    }
    char *p = (char *)buf;
    // There is no early exit, so a read delivers exactly size characters and a line end does not
    // cut it short.
    for (ov_uint_t i = 0; i < size; i++) {
        int c = ov_hal_stdin_rx_chr();
        p[i] = c == '\r' ? '\n' : (char)c;
    }
    return size;
}

static ov_uint_t stdio_write(ov_obj_t self_in, const void *buf, ov_uint_t size, int *errcode) {
    sys_stdio_obj_t *self = (sys_stdio_obj_t *)OV_OBJ_TO_PTR(self_in);
    if (self->fd != 1 && self->fd != 2) {
        *errcode = TW_EPERM;
        return OV_STREAM_ERROR;
    }
    // The return value counts the caller's bytes, not those sent: "a\n" puts three characters on
    // the console but returns 2.
    ov_hal_stdout_tx_strn_cooked((const char *)buf, size);
    return size;
}

static ov_uint_t stdio_ioctl(ov_obj_t self_in, ov_uint_t request, ov_uint_t arg, int *errcode) {
    (void)self_in;
    // The object is not consulted, so polling gives the same answer for all three streams.
    if (request == OV_STREAM_POLL) {
        return ov_hal_stdio_poll(arg);
    }
    // Closing succeeds and does nothing, which leaves the console usable.
    if (request == OV_STREAM_CLOSE) {
        return 0;
    }
    *errcode = TW_EINVAL;
    return OV_STREAM_ERROR;
}

static ov_obj_t stdio_obj___exit__(size_t n_args, const ov_obj_t *args) {
    (void)n_args;
    (void)args;
    // None is false, so an exception raised inside a with block is passed on.
    return ov_const_none;
}
// The four arguments are the object and the exception's type, value and traceback.
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(stdio_obj___exit___obj, 4, 4, stdio_obj___exit__);

static const ov_rom_map_elem_t stdio_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_read), OV_ROM_PTR(&ov_stream_read_obj)},
    {OV_ROM_QSTR(OV_QSTR_readinto), OV_ROM_PTR(&ov_stream_readinto_obj)},
    {OV_ROM_QSTR(OV_QSTR_readline), OV_ROM_PTR(&ov_stream_unbuffered_readline_obj)},
    {OV_ROM_QSTR(OV_QSTR_readlines), OV_ROM_PTR(&ov_stream_unbuffered_readlines_obj)},
    {OV_ROM_QSTR(OV_QSTR_write), OV_ROM_PTR(&ov_stream_write_obj)},
    {OV_ROM_QSTR(OV_QSTR_close), OV_ROM_PTR(&ov_identity_obj)},
    {OV_ROM_QSTR(OV_QSTR___enter__), OV_ROM_PTR(&ov_identity_obj)},
    {OV_ROM_QSTR(OV_QSTR___exit__), OV_ROM_PTR(&stdio_obj___exit___obj)},
};
static OV_DEFINE_CONST_DICT(stdio_locals_dict, stdio_locals_dict_table);

// The initialiser goes by position, so the functions must keep the field order of ov_stream_p_t.
static const ov_stream_p_t stdio_obj_stream_p = {
    0, stdio_read, stdio_write, stdio_ioctl, 1, 0, 0, 0,
};

OV_DEFINE_CONST_OBJ_TYPE(ov_stdio_obj_type, OV_QSTR_TextIOWrapper, OV_TF_ITER_STREAM, print, stdio_obj_print, protocol,
                         &stdio_obj_stream_p, locals_dict, &stdio_locals_dict);

const sys_stdio_obj_t ov_sys_stdin_obj = {{&ov_stdio_obj_type}, 0};
const sys_stdio_obj_t ov_sys_stdout_obj = {{&ov_stdio_obj_type}, 1};
const sys_stdio_obj_t ov_sys_stderr_obj = {{&ov_stdio_obj_type}, 2};
