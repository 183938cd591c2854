// The msgpack module: pack, unpack and ExtType.
#include "py/argcheck.h"
#include "py/runtime.h"
#include "shared-module/msgpack/__init__.h"

// A hook must be a function (plain, closure or bound method): anything else is refused at once
// rather than failing on first use.
static void check_function(ov_obj_t fun, ov_rom_error_text_t msg) {
    // None stands for "no hook" and passes, so both callers can hand over their optional argument
    // as parsed.
    if (fun == ov_const_none) {
        return;
    }
    // The test goes by the type's name rather than its address, so every type called function,
    // bound_method or closure is accepted. Other callables, such as a class or an instance with
    // __call__, are refused unless their type bears one of these names.
    qstr name = (qstr)ov_obj_get_type(fun)->name;
    if (name != OV_QSTR_function && name != OV_QSTR_bound_method && name != OV_QSTR_closure) {
        ov_raise_ValueError(msg);
    }
}

// pack(obj, stream, *, default=None)
static ov_obj_t msgpack_pack(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    // The enum gives the indexes into args, so its order must match allowed_args below.
    enum { ARG_obj, ARG_stream, ARG_default };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_obj, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = ov_const_none}},
        {OV_QSTR_stream, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = ov_const_none}},
        {OV_QSTR_default, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_obj = ov_const_none}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args, pos_args, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    // Runs before packing starts, so a bad default raises before anything is written to the
    // stream.
    check_function(args[ARG_default].u_obj, OV_MSG("default is not a function"));
    common_hal_msgpack_pack(args[ARG_obj].u_obj, args[ARG_stream].u_obj, args[ARG_default].u_obj);
    return ov_const_none;
}
// The minimum of 0 positional arguments lets obj and stream be given by keyword too; the parser
// enforces that they are present through OV_ARG_REQUIRED.
static OV_DEFINE_CONST_FUN_OBJ_KW(msgpack_pack_obj, 0, msgpack_pack);

// unpack(stream, *, ext_hook=None, use_list=True)
static ov_obj_t msgpack_unpack(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_stream, ARG_ext_hook, ARG_use_list };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_stream, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = ov_const_none}},
        {OV_QSTR_ext_hook, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_obj = ov_const_none}},
        {OV_QSTR_use_list, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = true}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args, pos_args, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    // Checked before the stream is handed on, so a bad hook consumes no input.
    check_function(args[ARG_ext_hook].u_obj, OV_MSG("ext_hook is not a function"));
    return common_hal_msgpack_unpack(args[ARG_stream].u_obj, args[ARG_ext_hook].u_obj, args[ARG_use_list].u_bool);
}
static OV_DEFINE_CONST_FUN_OBJ_KW(msgpack_unpack_obj, 0, msgpack_unpack);

// ExtType(code, data)
static ov_obj_t exttype_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *all_args) {
    enum { ARG_code, ARG_data };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_code, OV_ARG_INT | OV_ARG_REQUIRED, {.u_int = 0}},
        {OV_QSTR_data, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = ov_const_none}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all_kw_array(n_args, n_kw, all_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    // Codes 0 to 127 are the range MessagePack leaves to applications; negative ones are reserved
    // by the format. The check comes before the allocation, so a refused code creates no object.
    ov_int_t code = ov_arg_validate_int_range(args[ARG_code].u_int, 0, 127, OV_QSTR_code);
    mod_msgpack_extype_obj_t *self = ov_obj_malloc(mod_msgpack_extype_obj_t, type);
    self->code = code;
    // Any object is accepted as data here; its type is not checked, neither now nor on a later
    // store.
    self->data = args[ARG_data].u_obj;
    return OV_OBJ_FROM_PTR(self);
}

// The properties code (range-checked on store) and data.
static void exttype_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    mod_msgpack_extype_obj_t *self = (mod_msgpack_extype_obj_t *)OV_OBJ_TO_PTR(self_in);
    // The runtime's request is coded in dest: a null dest[0] asks for a load; otherwise dest[1]
    // holds the value to store, or is null for a delete.
    bool load = dest[0] == OV_OBJ_NULL;
    switch (attr) {
        case OV_QSTR_code:
            if (load) {
                // A small int is enough, since both the constructor and the store below keep code
                // within 0 to 127.
                dest[0] = OV_OBJ_NEW_SMALL_INT(self->code);
            } else if (dest[1] != OV_OBJ_NULL) {
                ov_int_t code = ov_obj_get_int(dest[1]);
                // Tested before the field changes, so a failed store keeps the old code: 127 is
                // stored, while -1 and 128 raise AttributeError.
                if (code < 0 || code > 127) {
                    ov_raise_AttributeError(OV_MSG("code outside range 0~127"));
                }
                self->code = code;
                // Clearing dest[0] reports the store as done. A delete skips this branch and
                // leaves dest[0] set, so it fails.
                dest[0] = OV_OBJ_NULL;
            }
            return;
        case OV_QSTR_data:
            if (load) {
                dest[0] = self->data;
            } else if (dest[1] != OV_OBJ_NULL) {
                // The object itself is kept, not a copy, so later changes to a mutable value show
                // through this attribute.
                self->data = dest[1];
                dest[0] = OV_OBJ_NULL;
            }
            return;
        default: return;
    }
}

OV_DEFINE_CONST_OBJ_TYPE(mod_msgpack_exttype_type, OV_QSTR_ExtType, OV_TF_NONE, make_new, exttype_make_new, attr,
                         exttype_attr);

static const ov_rom_map_elem_t msgpack_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_msgpack)},
    {OV_ROM_QSTR(OV_QSTR_ExtType), OV_ROM_PTR(&mod_msgpack_exttype_type)},
    {OV_ROM_QSTR(OV_QSTR_pack), OV_ROM_PTR(&msgpack_pack_obj)},
    {OV_ROM_QSTR(OV_QSTR_unpack), OV_ROM_PTR(&msgpack_unpack_obj)},
};
static OV_DEFINE_CONST_DICT(msgpack_module_globals, msgpack_module_globals_table);
// Gives the const module external linkage, which C++ would otherwise withhold from a const at
// namespace scope.
extern const ov_obj_module_t ov_module_msgpack;
OV_DEFINE_CONST_MODULE(ov_module_msgpack, msgpack_module_globals);
OV_REGISTER_MODULE(OV_QSTR_msgpack, ov_module_msgpack);
