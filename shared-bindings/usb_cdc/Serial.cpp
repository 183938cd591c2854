// usb_cdc.Serial: a binary stream over one USB serial channel. Reads take as many bytes as arrive,
// each waited for up to `timeout` (None: without limit); writes send every byte.
#include "shared-bindings/usb_cdc/Serial.h"

#include "py/argcheck.h"
#include "py/errno_numbers.h"
#include "py/runtime.h"
#include "py/stream.h"

// Checks the type before the cast, because a method can be fetched from the class and called with
// some other object as self.
static usb_cdc_serial_obj_t *serial_self(ov_obj_t self_in) {
    return (usb_cdc_serial_obj_t *)OV_OBJ_TO_PTR(ov_arg_validate_type(self_in, &usb_cdc_serial_type, OV_QSTR_self));
}

// A wait cut short by Ctrl-C or a reload request raises that exception at once: the bytes read so
// far belong to a program that is being stopped.
static ov_uint_t serial_read_bytes(usb_cdc_serial_obj_t *self, uint8_t *buf, size_t size) {
    // A full count returns without looking for an interrupt. A short one has two causes: with size
    // 10 and 4 bytes received, a time-out returns 4, while a pending exception is raised from
    // ov_handle_pending and the 4 bytes are dropped.
    size_t count = common_hal_usb_cdc_serial_read(self, buf, size);
    if (count < size && ov_hal_is_interrupted()) {
        ov_handle_pending(true);
    }
    return count;
}

// The entry the generic stream functions read through. A time-out with nothing received returns 0
// rather than an error, and the generic read takes that as the end of the data; this is what stops
// a read() without a size. A request for 0 bytes returns before the channel is touched, so it
// cannot wait.
static ov_uint_t usb_cdc_serial_stream_read(ov_obj_t self_in, void *buf, ov_uint_t size, int *errcode) {
    (void)errcode;
    if (size == 0) {
        return 0;
    }
    return serial_read_bytes(serial_self(self_in), (uint8_t *)buf, size);
}

// Hands the whole buffer to the channel and returns its count; errcode is left alone, so no stream
// error is reported from here.
static ov_uint_t usb_cdc_serial_stream_write(ov_obj_t self_in, const void *buf, ov_uint_t size, int *errcode) {
    (void)errcode;
    return common_hal_usb_cdc_serial_write(serial_self(self_in), (const uint8_t *)buf, size);
}

// Answers two requests, flush and poll. Anything else sets TW_EINVAL and returns OV_STREAM_ERROR,
// and the caller finds the reason in errcode.
static ov_uint_t usb_cdc_serial_stream_ioctl(ov_obj_t self_in, ov_uint_t request, ov_uint_t arg, int *errcode) {
    usb_cdc_serial_obj_t *self = serial_self(self_in);
    switch (request) {
        case OV_STREAM_FLUSH: common_hal_usb_cdc_serial_flush(self); return 0;
        case OV_STREAM_POLL: {
            // Writing is reported ready whenever the caller asks about it, whereas reading needs
            // at least one byte waiting. A poll for both with an empty input therefore returns
            // OV_STREAM_POLL_WR alone.
            ov_uint_t ready = arg & OV_STREAM_POLL_WR;
            if ((arg & OV_STREAM_POLL_RD) && common_hal_usb_cdc_serial_get_in_waiting(self) > 0) {
                ready |= OV_STREAM_POLL_RD;
            }
            return ready;
        }
        default: *errcode = TW_EINVAL; return OV_STREAM_ERROR;
    }
}

// read(size): one pass, so a time-out ends the whole read (the generic stream read would start
// a second wait for the rest). Without a size: everything until a time-out passes.
static ov_obj_t usb_cdc_serial_read(size_t n_args, const ov_obj_t *args) {
    // A missing size, None and any negative number all end up below zero and select the read
    // without a size.
    ov_int_t size = n_args > 1 && args[1] != ov_const_none ? ov_obj_get_int(args[1]) : -1;
    if (size < 0) {
        // Only self is passed on (one positional argument), so the generic read sees no size even
        // when None or a negative one was given.
        return ov_call_function_n_kw(OV_OBJ_FROM_PTR(&ov_stream_read_obj), 1, 0, args);
    }
    usb_cdc_serial_obj_t *self = serial_self(args[0]);
    vstr_t vstr;
    // The buffer is allocated for the full size before anything arrives, and the length is then
    // cut to the real count. read(64) with 5 bytes received returns a bytes object of length 5,
    // and a time-out with none gives an empty one.
    vstr_init_len(&vstr, (size_t)size);
    vstr.len = size == 0 ? 0 : serial_read_bytes(self, (uint8_t *)vstr.buf, (size_t)size);
    return ov_obj_new_bytes_from_vstr(&vstr);
}
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(usb_cdc_serial_read_obj, 1, 2, usb_cdc_serial_read);

// readinto(buf[, nbytes]): one pass as read does; the count read.
static ov_obj_t usb_cdc_serial_readinto(size_t n_args, const ov_obj_t *args) {
    usb_cdc_serial_obj_t *self = serial_self(args[0]);
    ov_buffer_info_t bufinfo;
    // Asks for write access, so a read-only object such as bytes is refused before any input is
    // consumed.
    ov_get_buffer_raise(args[1], &bufinfo, OV_BUFFER_WRITE);
    size_t len = bufinfo.len;
    if (n_args > 2) {
        ov_int_t n = ov_obj_get_int(args[2]);
        // nbytes can only shrink the request, never take it past the buffer. For a 16-byte buffer,
        // 4 reads up to 4 bytes, 40 is held to 16 and -1 becomes 0, which returns at once without
        // a wait.
        if (n < 0) {
            n = 0;
        }
        if ((size_t)n < len) {
            len = (size_t)n;
        }
    }
    size_t count = len == 0 ? 0 : serial_read_bytes(self, (uint8_t *)bufinfo.buf, len);
    return ov_obj_new_int_from_uint(count);
}
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(usb_cdc_serial_readinto_obj, 2, 3, usb_cdc_serial_readinto);

static ov_obj_t usb_cdc_serial_reset_input_buffer(ov_obj_t self_in) {
    common_hal_usb_cdc_serial_reset_input_buffer(serial_self(self_in));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(usb_cdc_serial_reset_input_buffer_obj, usb_cdc_serial_reset_input_buffer);

static ov_obj_t usb_cdc_serial_reset_output_buffer(ov_obj_t self_in) {
    common_hal_usb_cdc_serial_reset_output_buffer(serial_self(self_in));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(usb_cdc_serial_reset_output_buffer_obj, usb_cdc_serial_reset_output_buffer);

// The inverse of timeout_arg: a negative number is the channel's form of "no limit" and reads back
// as None. Zero is a real time-out and stays 0.0.
static ov_obj_t timeout_obj(ov_float_t seconds) { return seconds < 0 ? ov_const_none : ov_obj_new_float(seconds); }

// None selects no limit; anything else must be a number of seconds >= 0.
static ov_float_t timeout_arg(ov_obj_t value, qstr name) {
    // The -1 cannot clash with a caller's value, because negative numbers given from Python are
    // rejected by the validation below.
    if (value == ov_const_none) {
        return -1;
    }
    return ov_arg_validate_obj_float_non_negative(value, 0, name);
}

// The properties; methods come from the locals.
static void usb_cdc_serial_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    // The runtime calls this for loads, stores and deletes. On a load dest[0] is null and receives
    // the result. On a store dest[1] holds the new value, and setting dest[0] to null reports
    // success; on a delete dest[1] is null. Where a branch leaves dest untouched on a store or
    // delete, the operation counts as not handled, which makes in_waiting, out_waiting and
    // connected read-only.
    usb_cdc_serial_obj_t *self = (usb_cdc_serial_obj_t *)OV_OBJ_TO_PTR(self_in);
    bool load = dest[0] == OV_OBJ_NULL;
    switch (attr) {
        case OV_QSTR_in_waiting:
            if (load) dest[0] = ov_obj_new_int_from_uint(common_hal_usb_cdc_serial_get_in_waiting(self));
            return;
        case OV_QSTR_out_waiting:
            if (load) dest[0] = ov_obj_new_int_from_uint(common_hal_usb_cdc_serial_get_out_waiting(self));
            return;
        case OV_QSTR_connected:
            if (load) dest[0] = ov_obj_new_bool(common_hal_usb_cdc_serial_get_connected(self));
            return;
        case OV_QSTR_timeout:
            if (load) {
                dest[0] = timeout_obj(common_hal_usb_cdc_serial_get_timeout(self));
            } else if (dest[1] != OV_OBJ_NULL) {
                // timeout_arg raises before the setter runs, so a bad value leaves the old
                // time-out in force.
                common_hal_usb_cdc_serial_set_timeout(self, timeout_arg(dest[1], OV_QSTR_timeout));
                dest[0] = OV_OBJ_NULL;
            }
            return;
        case OV_QSTR_write_timeout:
            if (load) {
                dest[0] = timeout_obj(common_hal_usb_cdc_serial_get_write_timeout(self));
            } else if (dest[1] != OV_OBJ_NULL) {
                common_hal_usb_cdc_serial_set_write_timeout(self, timeout_arg(dest[1], OV_QSTR_write_timeout));
                dest[0] = OV_OBJ_NULL;
            }
            return;
        default:
            if (load) dest[1] = OV_OBJ_SENTINEL;  // not a property: look in the locals
            return;
    }
}

// read and readinto are this file's own versions, made to end after one wait. The line methods,
// write and flush are the generic ones and come back to this type through the stream protocol
// table below.
static const ov_rom_map_elem_t usb_cdc_serial_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_read), OV_ROM_PTR(&usb_cdc_serial_read_obj)},
    {OV_ROM_QSTR(OV_QSTR_readinto), OV_ROM_PTR(&usb_cdc_serial_readinto_obj)},
    {OV_ROM_QSTR(OV_QSTR_readline), OV_ROM_PTR(&ov_stream_unbuffered_readline_obj)},
    {OV_ROM_QSTR(OV_QSTR_readlines), OV_ROM_PTR(&ov_stream_unbuffered_readlines_obj)},
    {OV_ROM_QSTR(OV_QSTR_write), OV_ROM_PTR(&ov_stream_write_obj)},
    {OV_ROM_QSTR(OV_QSTR_flush), OV_ROM_PTR(&ov_stream_flush_obj)},
    {OV_ROM_QSTR(OV_QSTR_reset_input_buffer), OV_ROM_PTR(&usb_cdc_serial_reset_input_buffer_obj)},
    {OV_ROM_QSTR(OV_QSTR_reset_output_buffer), OV_ROM_PTR(&usb_cdc_serial_reset_output_buffer_obj)},
};
static OV_DEFINE_CONST_DICT(usb_cdc_serial_locals_dict, usb_cdc_serial_locals_dict_table);

// Read, write and ioctl must stay in this order, since the entries are matched to the protocol's
// fields by position.
static const ov_stream_p_t usb_cdc_serial_stream_p = {
    0, usb_cdc_serial_stream_read, usb_cdc_serial_stream_write, usb_cdc_serial_stream_ioctl, 0, 0, 0, 0,
};

OV_DEFINE_CONST_OBJ_TYPE(usb_cdc_serial_type, OV_QSTR_Serial, OV_TF_ITER_STREAM, attr, usb_cdc_serial_attr, protocol,
                         &usb_cdc_serial_stream_p, locals_dict, &usb_cdc_serial_locals_dict);
