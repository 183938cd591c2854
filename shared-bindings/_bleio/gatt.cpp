// Service, Characteristic, Descriptor, CharacteristicBuffer and PacketBuffer: the argument checks
// of their constructors, then NotImplementedError (no GATT on this board).
#include "shared-bindings/_bleio/gatt.h"

#include "py/argcheck.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/_bleio/Attribute.h"
#include "shared-module/_bleio/UUID.h"

// initial_value against max_length: exactly max_length when fixed_length, else at most.
static void check_initial_value(ov_obj_t initial_value, ov_int_t max_length, bool fixed_length) {
    // None means no initial value was given, so no length rule applies, not even with
    // fixed_length.
    if (initial_value == ov_const_none) return;
    ov_buffer_info_t buf;
    // Any object with a readable buffer is accepted; others raise here, before a length is looked
    // at.
    ov_get_buffer_raise(initial_value, &buf, OV_BUFFER_READ);
    if (fixed_length) {
        // Both callers have already rejected a negative max_length, so the cast to size_t cannot
        // wrap. With max_length 20, the fixed case takes 20 bytes and refuses 19; the other case
        // takes 0 to 20 and refuses 21.
        ov_arg_validate_length(buf.len, size_t(max_length), OV_QSTR_initial_value);
    } else {
        ov_arg_validate_length_max(buf.len, size_t(max_length), OV_QSTR_initial_value);
    }
}

// ---- Service ----
static ov_obj_t bleio_service_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw,
                                       const ov_obj_t *all_args) {
    // These indexes must keep the order of allowed_args, since the parser stores each result at
    // the position of its table row. The same holds for the other enum and table pairs below.
    enum { ARG_uuid, ARG_secondary };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_uuid, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_secondary, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = false}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all_kw_array(n_args, n_kw, all_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    // Called for its error only; the returned object is not needed. The secondary flag has no rule
    // beyond what the parser applies.
    ov_arg_validate_type(args[ARG_uuid].u_obj, &bleio_uuid_type, OV_QSTR_uuid);
    // Reached only when the arguments are good, so a caller with a bad uuid sees that error
    // instead of this one. The call does not come back, which is why there is no return statement.
    ov_raise_NotImplementedError(nullptr);
}

// This type has a constructor and no methods. Besides being called, it serves as the type that
// add_to_service compares its service argument with.
OV_DEFINE_CONST_OBJ_TYPE(bleio_service_type, OV_QSTR_Service, OV_TF_NONE, make_new, bleio_service_make_new);

// ---- Characteristic ----
static ov_obj_t bleio_characteristic_add_to_service(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    // Index 0 is the service, not the class: the class is dropped from the positional arguments
    // before parsing.
    enum {
        ARG_service,
        ARG_uuid,
        ARG_properties,
        ARG_read_perm,
        ARG_write_perm,
        ARG_max_length,
        ARG_fixed_length,
        ARG_initial_value,
        ARG_user_description
    };
    // Only service and uuid may be given by position. Left out, the others mean no property bits,
    // open access for reading and writing, at most 20 bytes, and neither an initial value nor a
    // description.
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_service, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_uuid, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_properties, OV_ARG_KW_ONLY | OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_read_perm, OV_ARG_KW_ONLY | OV_ARG_INT, {.u_int = SECURITY_MODE_OPEN}},
        {OV_QSTR_write_perm, OV_ARG_KW_ONLY | OV_ARG_INT, {.u_int = SECURITY_MODE_OPEN}},
        {OV_QSTR_max_length, OV_ARG_KW_ONLY | OV_ARG_INT, {.u_int = 20}},
        {OV_QSTR_fixed_length, OV_ARG_KW_ONLY | OV_ARG_BOOL, {.u_bool = false}},
        {OV_QSTR_initial_value, OV_ARG_KW_ONLY | OV_ARG_OBJ, {.u_obj = ov_const_none}},
        {OV_QSTR_user_description, OV_ARG_KW_ONLY | OV_ARG_OBJ, {.u_obj = ov_const_none}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    // pos_args[0] is the class.
    ov_arg_parse_all(n_args - 1, pos_args + 1, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    // The values are checked before the service: no Service can be made on this board, so a type
    // check first would hide every other argument error.
    if (args[ARG_properties].u_int < 0 || args[ARG_properties].u_int > BLEIO_CHAR_PROP_ALL) {
        // A range test is enough because the property bits fill 0x01 to 0x20 without a gap, so
        // each value from 0 to 0x3F is some combination of them. READ with WRITE is 0x18 and
        // passes; 0x40 raises. Negative values need their own test because the integer is signed.
        ov_raise_ValueError_varg(OV_MSG("Invalid %q"), OV_QSTR_properties);
    }
    common_hal_bleio_attribute_security_mode_check_valid(args[ARG_read_perm].u_int);
    common_hal_bleio_attribute_security_mode_check_valid(args[ARG_write_perm].u_int);
    // Zero is allowed and leaves room only for an empty initial value. There is no upper limit
    // here. This has to run before check_initial_value, which casts the number to an unsigned
    // size.
    ov_int_t max_length = ov_arg_validate_int_min(args[ARG_max_length].u_int, 0, OV_QSTR_max_length);
    check_initial_value(args[ARG_initial_value].u_obj, max_length, args[ARG_fixed_length].u_bool);
    // None means no description. Anything else must be a string, and its length is not checked.
    if (args[ARG_user_description].u_obj != ov_const_none) {
        ov_arg_validate_type_string(args[ARG_user_description].u_obj, OV_QSTR_user_description);
    }
    // The service is checked ahead of the uuid, so when both are wrong the error names the
    // service.
    ov_arg_validate_type(args[ARG_service].u_obj, &bleio_service_type, OV_QSTR_service);
    ov_arg_validate_type(args[ARG_uuid].u_obj, &bleio_uuid_type, OV_QSTR_uuid);
    ov_raise_NotImplementedError(nullptr);
}
// The minimum of one positional argument is the class itself. It guarantees that n_args - 1 in the
// function cannot wrap below zero.
static OV_DEFINE_CONST_FUN_OBJ_KW(bleio_characteristic_add_to_service_fun_obj, 1, bleio_characteristic_add_to_service);
// The classmethod wrapper makes the runtime pass the class as the first argument, which is the one
// the function skips.
static const ov_obj_static_class_method_t bleio_characteristic_add_to_service_obj = {
    {&ov_type_classmethod}, OV_ROM_PTR(&bleio_characteristic_add_to_service_fun_obj)};

// The constants are single bits, so a program joins them with "|": READ | NOTIFY is 0x08 | 0x04,
// or 0x0C, and goes in as properties.
static const ov_rom_map_elem_t bleio_characteristic_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_add_to_service), OV_ROM_PTR(&bleio_characteristic_add_to_service_obj)},
    {OV_ROM_QSTR(OV_QSTR_BROADCAST), OV_ROM_INT(BLEIO_CHAR_PROP_BROADCAST)},
    {OV_ROM_QSTR(OV_QSTR_INDICATE), OV_ROM_INT(BLEIO_CHAR_PROP_INDICATE)},
    {OV_ROM_QSTR(OV_QSTR_NOTIFY), OV_ROM_INT(BLEIO_CHAR_PROP_NOTIFY)},
    {OV_ROM_QSTR(OV_QSTR_READ), OV_ROM_INT(BLEIO_CHAR_PROP_READ)},
    {OV_ROM_QSTR(OV_QSTR_WRITE), OV_ROM_INT(BLEIO_CHAR_PROP_WRITE)},
    {OV_ROM_QSTR(OV_QSTR_WRITE_NO_RESPONSE), OV_ROM_INT(BLEIO_CHAR_PROP_WRITE_NO_RESPONSE)},
};
static OV_DEFINE_CONST_DICT(bleio_characteristic_locals_dict, bleio_characteristic_locals_dict_table);

// There is no make_new slot, so calling Characteristic() is not a way to get an instance;
// add_to_service is the entry point.
OV_DEFINE_CONST_OBJ_TYPE(bleio_characteristic_type, OV_QSTR_Characteristic, OV_TF_NONE, locals_dict,
                         &bleio_characteristic_locals_dict);

// ---- Descriptor ----
static ov_obj_t bleio_descriptor_add_to_characteristic(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    // Descriptors have no properties and no user description, so these indexes differ from those
    // of the characteristic function although many names are the same.
    enum {
        ARG_characteristic,
        ARG_uuid,
        ARG_read_perm,
        ARG_write_perm,
        ARG_max_length,
        ARG_fixed_length,
        ARG_initial_value
    };
    // Unlike for a characteristic, initial_value defaults to a bytes object and not to None.
    // check_initial_value therefore applies its length rule even when the caller leaves the
    // argument out.
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_characteristic, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_uuid, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_read_perm, OV_ARG_KW_ONLY | OV_ARG_INT, {.u_int = SECURITY_MODE_OPEN}},
        {OV_QSTR_write_perm, OV_ARG_KW_ONLY | OV_ARG_INT, {.u_int = SECURITY_MODE_OPEN}},
        {OV_QSTR_max_length, OV_ARG_KW_ONLY | OV_ARG_INT, {.u_int = 20}},
        {OV_QSTR_fixed_length, OV_ARG_KW_ONLY | OV_ARG_BOOL, {.u_bool = false}},
        {OV_QSTR_initial_value, OV_ARG_KW_ONLY | OV_ARG_OBJ, {.u_obj = ov_const_empty_bytes}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    // As in add_to_service, pos_args[0] is the class and is skipped.
    ov_arg_parse_all(n_args - 1, pos_args + 1, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    // The plain values are again checked ahead of the two objects, so a wrong mode or length is
    // reported even if the characteristic is wrong too.
    common_hal_bleio_attribute_security_mode_check_valid(args[ARG_read_perm].u_int);
    common_hal_bleio_attribute_security_mode_check_valid(args[ARG_write_perm].u_int);
    ov_int_t max_length = ov_arg_validate_int_min(args[ARG_max_length].u_int, 0, OV_QSTR_max_length);
    check_initial_value(args[ARG_initial_value].u_obj, max_length, args[ARG_fixed_length].u_bool);
    ov_arg_validate_type(args[ARG_characteristic].u_obj, &bleio_characteristic_type, OV_QSTR_characteristic);
    ov_arg_validate_type(args[ARG_uuid].u_obj, &bleio_uuid_type, OV_QSTR_uuid);
    ov_raise_NotImplementedError(nullptr);
}
// One positional argument, the class, is the least the function can be called with; the parser
// enforces the required ones after it.
static OV_DEFINE_CONST_FUN_OBJ_KW(bleio_descriptor_add_to_characteristic_fun_obj, 1,
                                  bleio_descriptor_add_to_characteristic);
static const ov_obj_static_class_method_t bleio_descriptor_add_to_characteristic_obj = {
    {&ov_type_classmethod}, OV_ROM_PTR(&bleio_descriptor_add_to_characteristic_fun_obj)};

static const ov_rom_map_elem_t bleio_descriptor_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_add_to_characteristic), OV_ROM_PTR(&bleio_descriptor_add_to_characteristic_obj)},
};
static OV_DEFINE_CONST_DICT(bleio_descriptor_locals_dict, bleio_descriptor_locals_dict_table);

// Like Characteristic, this type has no constructor slot and offers only its class method.
OV_DEFINE_CONST_OBJ_TYPE(bleio_descriptor_type, OV_QSTR_Descriptor, OV_TF_NONE, locals_dict,
                         &bleio_descriptor_locals_dict);

// ---- CharacteristicBuffer ----
static ov_obj_t bleio_characteristic_buffer_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw,
                                                     const ov_obj_t *all_args) {
    enum { ARG_characteristic, ARG_timeout, ARG_buffer_size };
    // The timeout is taken as an object and not as an integer, so that fractions such as 0.5 can
    // be passed.
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_characteristic, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_timeout, OV_ARG_KW_ONLY | OV_ARG_OBJ, {.u_obj = OV_OBJ_NEW_SMALL_INT(1)}},
        {OV_QSTR_buffer_size, OV_ARG_KW_ONLY | OV_ARG_INT, {.u_int = 64}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all_kw_array(n_args, n_kw, all_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    // Here the object is checked first, the reverse of the add_to functions: a wrong
    // characteristic hides a wrong timeout or buffer_size.
    ov_arg_validate_type(args[ARG_characteristic].u_obj, &bleio_characteristic_type, OV_QSTR_characteristic);
    // A timeout of zero passes and a negative one raises. The converted number is not kept.
    ov_arg_validate_obj_float_non_negative(args[ARG_timeout].u_obj, 1.0f, OV_QSTR_timeout);
    // The buffer needs at least one byte, so 0 raises.
    ov_arg_validate_int_min(args[ARG_buffer_size].u_int, 1, OV_QSTR_buffer_size);
    ov_raise_NotImplementedError(nullptr);
}

OV_DEFINE_CONST_OBJ_TYPE(bleio_characteristic_buffer_type, OV_QSTR_CharacteristicBuffer, OV_TF_NONE, make_new,
                         bleio_characteristic_buffer_make_new);

// ---- PacketBuffer ----
static ov_obj_t bleio_packet_buffer_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw,
                                             const ov_obj_t *all_args) {
    enum { ARG_characteristic, ARG_buffer_size, ARG_max_packet_size };
    // buffer_size must be given, and by keyword; the 0 in its row is only a filler.
    // max_packet_size is taken as an object so that None can stand for "not given".
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_characteristic, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_buffer_size, OV_ARG_KW_ONLY | OV_ARG_INT | OV_ARG_REQUIRED, {.u_int = 0}},
        {OV_QSTR_max_packet_size, OV_ARG_KW_ONLY | OV_ARG_OBJ, {.u_obj = ov_const_none}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all_kw_array(n_args, n_kw, all_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    ov_arg_validate_type(args[ARG_characteristic].u_obj, &bleio_characteristic_type, OV_QSTR_characteristic);
    ov_arg_validate_int_min(args[ARG_buffer_size].u_int, 1, OV_QSTR_buffer_size);
    if (args[ARG_max_packet_size].u_obj != ov_const_none) {
        // The inner call rejects objects that are not integers and the outer one rejects values
        // below 1, so 0 does not work as a way to say "no limit"; None does.
        ov_arg_validate_int_min(ov_arg_validate_type_int(args[ARG_max_packet_size].u_obj, OV_QSTR_max_packet_size), 1,
                                OV_QSTR_max_packet_size);
    }
    ov_raise_NotImplementedError(nullptr);
}

OV_DEFINE_CONST_OBJ_TYPE(bleio_packet_buffer_type, OV_QSTR_PacketBuffer, OV_TF_NONE, make_new,
                         bleio_packet_buffer_make_new);
