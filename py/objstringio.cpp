// io.StringIO and io.BytesIO. Both types share every operation; only the text flag of their stream
// record differs. All Python methods come from the stream protocol.
//
// A str or bytes given to the constructor is borrowed, not copied: the builder points at its data
// as a fixed buffer and ref_obj keeps the object alive. The first write copies the content into a
// buffer of the builder's own, so the object never changes.
#include "py/objstringio.h"

#include <string.h>

#include "py/argcheck.h"
#include "py/errno_numbers.h"
#include "py/objtype.h"
#include "py/ovprint.h"
#include "py/runtime.h"
#include "py/stream.h"

// The native object of a StringIO, a BytesIO, or an instance of a Python subclass of either.
static ov_obj_stringio_t *stringio_native(ov_obj_t self_in) {
    const ov_obj_type_t *type = ov_obj_get_type(self_in);
    if (type == &ov_type_stringio || type == &ov_type_bytesio) {
        return (ov_obj_stringio_t *)OV_OBJ_TO_PTR(self_in);
    }
    ov_obj_t native = ov_obj_cast_to_native_base(self_in, OV_OBJ_FROM_PTR(&ov_type_stringio));
    if (native == OV_OBJ_NULL) {
        native = ov_obj_native_self(self_in, &ov_type_bytesio);
    }
    return (ov_obj_stringio_t *)OV_OBJ_TO_PTR(native);
}

static vstr_t *stringio_open_vstr(ov_obj_stringio_t *self) {
    if (self->vstr == nullptr) {
        ov_raise_ValueError(OV_MSG("I/O operation on closed file"));
    }
    return self->vstr;
}

static void stringio_print(const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind) {
    (void)kind;
    ov_obj_stringio_t *self = stringio_native(self_in);
    ov_printf(print, "<io.%q %p>", (qstr)self->base.type->name, (void *)self);
}

static ov_uint_t stringio_read(ov_obj_t self_in, void *buf, ov_uint_t size, int *errcode) {
    (void)errcode;
    ov_obj_stringio_t *self = stringio_native(self_in);
    vstr_t *vstr = stringio_open_vstr(self);
    if (self->pos >= vstr->len) {
        return 0;
    }
    ov_uint_t n = vstr->len - self->pos;
    if (n > size) {
        n = size;
    }
    memcpy(buf, vstr->buf + self->pos, n);
    self->pos += n;
    return n;
}

static ov_uint_t stringio_write(ov_obj_t self_in, const void *buf, ov_uint_t size, int *errcode) {
    ov_obj_stringio_t *self = stringio_native(self_in);
    vstr_t *vstr = stringio_open_vstr(self);
    if (vstr->fixed_buf) {
        // Copy on write: the borrowed object keeps its value.
        size_t len = vstr->len;
        char *own = m_new(char, len > 0 ? len : 1);
        memcpy(own, vstr->buf, len);
        vstr->buf = own;
        vstr->alloc = len > 0 ? len : 1;
        vstr->fixed_buf = false;
        self->ref_obj = OV_OBJ_NULL;
    }
    ov_uint_t new_pos = self->pos + size;
    if (new_pos < size) {
        *errcode = TW_EFBIG;
        return OV_STREAM_ERROR;
    }
    size_t old_len = vstr->len;
    if (new_pos > vstr->alloc) {
        vstr->len = vstr->alloc;
        vstr_add_len(vstr, new_pos - vstr->alloc);
    }
    if (self->pos > old_len) {
        // A seek past the end left a gap: it reads back as zero bytes.
        memset(vstr->buf + old_len, 0, self->pos - old_len);
    }
    memcpy(vstr->buf + self->pos, buf, size);
    self->pos = new_pos;
    if (vstr->len < new_pos) {
        vstr->len = new_pos;
    }
    return size;
}

static ov_uint_t stringio_ioctl(ov_obj_t self_in, ov_uint_t request, ov_uint_t arg, int *errcode) {
    ov_obj_stringio_t *self = stringio_native(self_in);
    switch (request) {
        case OV_STREAM_SEEK: {
            ov_stream_seek_t *s = (ov_stream_seek_t *)(uintptr_t)arg;
            ov_uint_t ref = 0;
            if (s->whence == 1) {
                ref = self->pos;
            } else if (s->whence == 2) {
                ref = stringio_open_vstr(self)->len;
            }
            ov_uint_t new_pos;
            if (s->offset < 0) {
                ov_uint_t back = (ov_uint_t)0 - (ov_uint_t)s->offset;
                new_pos = back > ref ? 0 : ref - back;
            } else {
                new_pos = ref + (ov_uint_t)s->offset;
                if (new_pos < ref) {
                    *errcode = TW_EINVAL;
                    return OV_STREAM_ERROR;
                }
            }
            self->pos = new_pos;
            s->offset = (int32_t)new_pos;
            return 0;
        }
        case OV_STREAM_FLUSH: return 0;
        case OV_STREAM_CLOSE:
            vstr_free(self->vstr);  // a borrowed buffer stays with its object
            self->vstr = nullptr;
            self->ref_obj = OV_OBJ_NULL;
            return 0;
        default: *errcode = TW_EINVAL; return OV_STREAM_ERROR;
    }
}

static ov_obj_t stringio_getvalue(ov_obj_t self_in) {
    ov_obj_stringio_t *self = stringio_native(self_in);
    vstr_t *vstr = stringio_open_vstr(self);
    const ov_obj_type_t *type = self->base.type == &ov_type_stringio ? &ov_type_str : &ov_type_bytes;
    return ov_obj_new_str_of_type(type, (const uint8_t *)vstr->buf, vstr->len);
}
static OV_DEFINE_CONST_FUN_OBJ_1(stringio_getvalue_obj, stringio_getvalue);

// StringIO([initial]) and BytesIO([initial]): an initial size in bytes, a str or bytes to borrow,
// or any object with a readable buffer to copy.
static ov_obj_t stringio_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_arg_check_num_sig(n_args, n_kw, OV_OBJ_FUN_MAKE_SIG(0, 1, false));
    ov_obj_stringio_t *o = ov_obj_malloc(ov_obj_stringio_t, type);
    if (n_args == 0) {
        o->vstr = vstr_new(16);
        return OV_OBJ_FROM_PTR(o);
    }
    ov_obj_t init = args[0];
    if (ov_obj_is_int(init)) {
        ov_int_t room = ov_obj_get_int(init);
        if (room < 0) {
            ov_raise_ValueError(OV_MSG("negative count"));
        }
        o->vstr = vstr_new((size_t)room);
        return OV_OBJ_FROM_PTR(o);
    }
    if (ov_obj_is_str_or_bytes(init)) {
        size_t len;
        const char *data = ov_obj_str_get_data(init, &len);
        vstr_t *vstr = m_new_obj(vstr_t);
        vstr_init_fixed_buf(vstr, len, (char *)data);
        vstr->len = len;
        o->vstr = vstr;
        o->ref_obj = init;
        return OV_OBJ_FROM_PTR(o);
    }
    ov_buffer_info_t bufinfo;
    ov_get_buffer_raise(init, &bufinfo, OV_BUFFER_READ);
    o->vstr = vstr_new(bufinfo.len);
    int errcode = 0;
    stringio_write(OV_OBJ_FROM_PTR(o), bufinfo.buf, bufinfo.len, &errcode);
    o->pos = 0;
    return OV_OBJ_FROM_PTR(o);
}

static const ov_rom_map_elem_t stringio_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_read), OV_ROM_PTR(&ov_stream_read_obj)},
    {OV_ROM_QSTR(OV_QSTR_readinto), OV_ROM_PTR(&ov_stream_readinto_obj)},
    {OV_ROM_QSTR(OV_QSTR_readline), OV_ROM_PTR(&ov_stream_unbuffered_readline_obj)},
    {OV_ROM_QSTR(OV_QSTR_write), OV_ROM_PTR(&ov_stream_write_obj)},
    {OV_ROM_QSTR(OV_QSTR_seek), OV_ROM_PTR(&ov_stream_seek_obj)},
    {OV_ROM_QSTR(OV_QSTR_tell), OV_ROM_PTR(&ov_stream_tell_obj)},
    {OV_ROM_QSTR(OV_QSTR_flush), OV_ROM_PTR(&ov_stream_flush_obj)},
    {OV_ROM_QSTR(OV_QSTR_close), OV_ROM_PTR(&ov_stream_close_obj)},
    {OV_ROM_QSTR(OV_QSTR_getvalue), OV_ROM_PTR(&stringio_getvalue_obj)},
    {OV_ROM_QSTR(OV_QSTR___enter__), OV_ROM_PTR(&ov_identity_obj)},
    {OV_ROM_QSTR(OV_QSTR___exit__), OV_ROM_PTR(&ov_stream___exit___obj)},
};
static OV_DEFINE_CONST_DICT(stringio_locals_dict, stringio_locals_dict_table);

static const ov_stream_p_t stringio_stream_p = {
    0, stringio_read, stringio_write, stringio_ioctl, 1, 0, 0, 0,
};
static const ov_stream_p_t bytesio_stream_p = {
    0, stringio_read, stringio_write, stringio_ioctl, 0, 0, 0, 0,
};

OV_DEFINE_CONST_OBJ_TYPE(ov_type_stringio, OV_QSTR_StringIO, OV_TF_ITER_STREAM, make_new, stringio_make_new, print,
                         stringio_print, protocol, &stringio_stream_p, locals_dict, &stringio_locals_dict);
OV_DEFINE_CONST_OBJ_TYPE(ov_type_bytesio, OV_QSTR_BytesIO, OV_TF_ITER_STREAM, make_new, stringio_make_new, print,
                         stringio_print, protocol, &bytesio_stream_p, locals_dict, &stringio_locals_dict);
