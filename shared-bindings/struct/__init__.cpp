// The struct module: calcsize, pack, pack_into, unpack and unpack_from.
#include "py/argcheck.h"
#include "py/misc.h"
#include "py/runtime.h"
#include "shared-module/struct/__init__.h"

// Implements Python's struct module by resolving buffers and offsets here and leaving the format
// work to the shared_modules_struct functions. Each packing or unpacking call turns its target
// into a start pointer and an end pointer, so the shared code knows how many bytes it has. Packing
// takes its values as an argument array that begins after the leading arguments. Nothing is kept
// between calls.
static ov_obj_t struct_calcsize(ov_obj_t fmt_in) {
    return ov_obj_new_int_from_uint((ov_uint_t)shared_modules_struct_calcsize(fmt_in));
}
static OV_DEFINE_CONST_FUN_OBJ_1(struct_calcsize_obj, struct_calcsize);

// pack(format, *values)
static ov_obj_t struct_pack(size_t n_args, const ov_obj_t *args) {
    size_t size = shared_modules_struct_calcsize(args[0]);
    vstr_t vstr;
    vstr_init_len(&vstr, size);
    uint8_t *p = (uint8_t *)vstr.buf;
    // Clears the result first, so bytes the packer leaves unwritten come out as zero instead of
    // old memory contents.
    memset(p, 0, size);
    shared_modules_struct_pack_into(args[0], p, p + size, n_args - 1, &args[1]);
    return ov_obj_new_bytes_from_vstr(&vstr);
}
static OV_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_obj, 1, struct_pack);

// pack_into(format, buffer, offset, *values)
static ov_obj_t struct_pack_into(size_t n_args, const ov_obj_t *args) {
    ov_buffer_info_t info;
    ov_get_buffer_raise(args[1], &info, OV_BUFFER_WRITE);
    ov_int_t offset = ov_obj_get_int(args[2]);
    if (offset < 0) {
        // With a 10-byte buffer, offset -4 becomes 6, while -11 becomes -1 and is refused.
        offset += (ov_int_t)info.len;  // counts from the end
        if (offset < 0) {
            ov_raise_RuntimeError(OV_MSG("Buffer too small"));
        }
    }
    uint8_t *p = (uint8_t *)info.buf;
    uint8_t *end_p = p + info.len;
    // The offset is no longer negative here, so the unsigned cast keeps its value. An offset equal
    // to the length passes and leaves an empty window between p + offset and end_p.
    if ((size_t)offset > info.len) {
        ov_raise_RuntimeError(OV_MSG("Buffer too small"));
    }
    // Three leading arguments are skipped: format, buffer and offset.
    shared_modules_struct_pack_into(args[0], p + offset, end_p, n_args - 3, &args[3]);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_into_obj, 3, struct_pack_into);

// unpack(format, data[, ignored]): data must hold exactly the record.
static ov_obj_t struct_unpack(size_t n_args, const ov_obj_t *args) {
    ov_buffer_info_t info;
    ov_get_buffer_raise(args[1], &info, OV_BUFFER_READ);
    uint8_t *p = (uint8_t *)info.buf;
    return shared_modules_struct_unpack_from(args[0], p, p + info.len, true);
}
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(struct_unpack_obj, 2, 3, struct_unpack);

// unpack_from(format, buffer, offset=0)
static ov_obj_t struct_unpack_from(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    // These positions index both allowed_args and args, so the enum and the table must keep the
    // same order.
    enum { ARG_format, ARG_buffer, ARG_offset };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_format, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = ov_const_none}},
        {OV_QSTR_buffer, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = ov_const_none}},
        {OV_QSTR_offset, OV_ARG_INT, {.u_int = 0}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args, pos_args, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    ov_buffer_info_t info;
    ov_get_buffer_raise(args[ARG_buffer].u_obj, &info, OV_BUFFER_READ);
    ov_int_t offset = args[ARG_offset].u_int;
    if (offset < 0) {
        offset += (ov_int_t)info.len;
        if (offset < 0) {
            ov_raise_RuntimeError(OV_MSG("Buffer too small"));
        }
    }
    uint8_t *p = (uint8_t *)info.buf;
    if ((size_t)offset > info.len) {
        ov_raise_RuntimeError(OV_MSG("buffer too small"));
    }
    // The final false drops the exact-size demand that unpack makes with true, so data may follow
    // the record.
    return shared_modules_struct_unpack_from(args[ARG_format].u_obj, p + offset, p + info.len, false);
}
static OV_DEFINE_CONST_FUN_OBJ_KW(struct_unpack_from_obj, 0, struct_unpack_from);

static const ov_rom_map_elem_t struct_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_struct)},
    {OV_ROM_QSTR(OV_QSTR_calcsize), OV_ROM_PTR(&struct_calcsize_obj)},
    {OV_ROM_QSTR(OV_QSTR_pack), OV_ROM_PTR(&struct_pack_obj)},
    {OV_ROM_QSTR(OV_QSTR_pack_into), OV_ROM_PTR(&struct_pack_into_obj)},
    {OV_ROM_QSTR(OV_QSTR_unpack), OV_ROM_PTR(&struct_unpack_obj)},
    {OV_ROM_QSTR(OV_QSTR_unpack_from), OV_ROM_PTR(&struct_unpack_from_obj)},
};
static OV_DEFINE_CONST_DICT(struct_module_globals, struct_module_globals_table);
// A const object at namespace scope has internal linkage in C++; this earlier extern declaration
// gives the module object external linkage.
extern const ov_obj_module_t ov_module_struct;
OV_DEFINE_CONST_MODULE(ov_module_struct, struct_module_globals);
OV_REGISTER_MODULE(OV_QSTR_struct, ov_module_struct);
