// The hashlib module: new(name, data=None) and the Hash type (digest_size, update, digest).
#include "py/runtime.h"
#include "py/argcheck.h"
#include "py/objstr.h"
#include "shared-module/hashlib/Hash.h"

// Lets scripts hash data piece by piece and read the result as bytes. A Hash comes from new(),
// which selects the algorithm by name and feeds in any first data through the same update function
// that scripts call later. The algorithm's state stays in the object and is worked on by the
// common_hal functions; the code here converts buffers, names and results. The type itself has no
// constructor, so calling Hash directly does not create one.
static ov_obj_t hashlib_hash_update(ov_obj_t self_in, ov_obj_t data) {
    ov_buffer_info_t bufinfo;
    ov_get_buffer_raise(data, &bufinfo, OV_BUFFER_READ);
    common_hal_hashlib_hash_update((hashlib_hash_obj_t *)OV_OBJ_TO_PTR(self_in), (const uint8_t *)bufinfo.buf,
                                   bufinfo.len);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(hashlib_hash_update_obj, hashlib_hash_update);

// The digest is written to a stack buffer whose full 32 bytes are offered to the driver, but only
// the algorithm's own size is copied out: a 20-byte digest returns the first 20. An algorithm with
// a digest longer than 32 bytes needs a larger buffer here, or the copy would read past its end.
static ov_obj_t hashlib_hash_digest(ov_obj_t self_in) {
    hashlib_hash_obj_t *self = (hashlib_hash_obj_t *)OV_OBJ_TO_PTR(self_in);
    uint8_t out[32];
    size_t size = common_hal_hashlib_hash_get_digest_size(self);
    common_hal_hashlib_hash_digest(self, out, sizeof out);
    return ov_obj_new_bytes(out, size);
}
static OV_DEFINE_CONST_FUN_OBJ_1(hashlib_hash_digest_obj, hashlib_hash_digest);

static void hashlib_hash_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    // A null dest[0] means the attribute is being read. For a store or a delete it is not null,
    // and returning with dest untouched makes the runtime raise an AttributeError.
    if (dest[0] != OV_OBJ_NULL) return;  // read-only
    if (attr == OV_QSTR_digest_size) {
        dest[0] =
            OV_OBJ_NEW_SMALL_INT(common_hal_hashlib_hash_get_digest_size((hashlib_hash_obj_t *)OV_OBJ_TO_PTR(self_in)));
        return;
    }
    // The sentinel tells the runtime to carry on with the locals dict. Without it this handler
    // would have the last word, and update and digest would not be found.
    dest[1] = OV_OBJ_SENTINEL;  // methods come from the locals
}

static const ov_rom_map_elem_t hashlib_hash_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_update), OV_ROM_PTR(&hashlib_hash_update_obj)},
    {OV_ROM_QSTR(OV_QSTR_digest), OV_ROM_PTR(&hashlib_hash_digest_obj)},
};
static OV_DEFINE_CONST_DICT(hashlib_hash_locals_dict, hashlib_hash_locals_dict_table);

OV_DEFINE_CONST_OBJ_TYPE(hashlib_hash_type, OV_QSTR_Hash, OV_TF_NONE, attr, hashlib_hash_attr, locals_dict,
                         &hashlib_hash_locals_dict);

static ov_obj_t hashlib_new(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_name, ARG_data };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_name, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_data, OV_ARG_OBJ, {.u_obj = ov_const_none}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args, pos_args, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    // The type check comes first, so a name that isn't a string gives an error naming the
    // argument.
    const char *name = ov_obj_str_get_str(ov_arg_validate_type_string(args[ARG_name].u_obj, OV_QSTR_name));
    hashlib_hash_obj_t *self = ov_obj_malloc(hashlib_hash_obj_t, &hashlib_hash_type);
    // The algorithm is looked up after the object is allocated; for an unknown name the object is
    // never returned and is left to the garbage collector.
    if (!common_hal_hashlib_new(self, name)) {
        ov_raise_ValueError(OV_MSG("Unsupported hash algorithm"));
    }
    // Passing data here has the same effect as calling update(data) on the new object, including
    // the error for something that has no readable buffer.
    if (args[ARG_data].u_obj != ov_const_none) {
        hashlib_hash_update(OV_OBJ_FROM_PTR(self), args[ARG_data].u_obj);
    }
    return OV_OBJ_FROM_PTR(self);
}
static OV_DEFINE_CONST_FUN_OBJ_KW(hashlib_new_obj, 1, hashlib_new);

static const ov_rom_map_elem_t hashlib_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_hashlib)},
    {OV_ROM_QSTR(OV_QSTR_new), OV_ROM_PTR(&hashlib_new_obj)},
    {OV_ROM_QSTR(OV_QSTR_Hash), OV_ROM_PTR(&hashlib_hash_type)},
};
static OV_DEFINE_CONST_DICT(hashlib_module_globals, hashlib_module_globals_table);

extern const ov_obj_module_t ov_module_hashlib;
OV_DEFINE_CONST_MODULE(ov_module_hashlib, hashlib_module_globals);
OV_REGISTER_MODULE(OV_QSTR_hashlib, ov_module_hashlib);
