// _bleio.Address: six address bytes and the address type.
#include "shared-module/_bleio/Address.h"

#include "py/argcheck.h"
#include "py/objstr.h"
#include "py/ovprint.h"
#include "py/runtime.h"

// Accepts any readable buffer of exactly NUM_BLEIO_ADDRESS_BYTES bytes, with the type given by
// position or keyword and public by default.
static ov_obj_t bleio_address_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw,
                                       const ov_obj_t *all_args) {
    enum { ARG_address, ARG_address_type };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_address, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_address_type, OV_ARG_INT, {.u_int = BLEIO_ADDRESS_TYPE_PUBLIC}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all_kw_array(n_args, n_kw, all_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    ov_buffer_info_t buf;
    ov_get_buffer_raise(args[ARG_address].u_obj, &buf, OV_BUFFER_READ);
    ov_arg_validate_length(buf.len, NUM_BLEIO_ADDRESS_BYTES, OV_QSTR_address);
    // The range check keeps the value within the known types before it is narrowed to uint8_t.
    ov_int_t address_type = ov_arg_validate_int_range(args[ARG_address_type].u_int, BLEIO_ADDRESS_TYPE_MIN,
                                                      BLEIO_ADDRESS_TYPE_MAX, OV_QSTR_address_type);
    // Allocated after the checks, so a refused argument leaves no half-filled object behind.
    bleio_address_obj_t *self = ov_obj_malloc(bleio_address_obj_t, &bleio_address_type);
    common_hal_bleio_address_construct(self, (const uint8_t *)buf.buf, uint8_t(address_type));
    return OV_OBJ_FROM_PTR(self);
}

// The bytes belong to the object in self->bytes, so the pointer is good only while that object
// lives and must not be freed.
static const uint8_t *address_bytes(bleio_address_obj_t *self) {
    ov_buffer_info_t buf;
    ov_get_buffer_raise(self->bytes, &buf, OV_BUFFER_READ);
    return (const uint8_t *)buf.buf;
}

static void bleio_address_print(const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind) {
    const uint8_t *b = address_bytes((bleio_address_obj_t *)OV_OBJ_TO_PTR(self_in));
    // The stored order is least significant byte first and the text runs the other way: bytes 01
    // 02 03 04 05 06 print as <Address 06:05:04:03:02:01>.
    ov_printf(print, "<Address %02x:%02x:%02x:%02x:%02x:%02x>", b[5], b[4], b[3], b[2], b[1], b[0]);
}

static ov_obj_t bleio_address_binary_op(ov_binary_op_t op, ov_obj_t lhs_in, ov_obj_t rhs_in) {
    // A null result says that the operator is not supported, whereas comparing with an object of
    // another type is a valid question whose answer is False.
    if (op != OV_BINARY_OP_EQUAL) return OV_OBJ_NULL;
    if (!ov_obj_is_type(rhs_in, &bleio_address_type)) return ov_const_false;
    bleio_address_obj_t *lhs = (bleio_address_obj_t *)OV_OBJ_TO_PTR(lhs_in);
    bleio_address_obj_t *rhs = (bleio_address_obj_t *)OV_OBJ_TO_PTR(rhs_in);
    // The type counts too: the same six bytes as a public and as a random static address are two
    // different addresses.
    return ov_obj_new_bool(lhs->type == rhs->type && ov_obj_equal(lhs->bytes, rhs->bytes));
}

// Mixes the same two fields that equality compares, so equal addresses hash equal and work as dict
// keys. A bytes hash of 0x50 with type 1 gives 0x51. A field added to the comparison may be left
// out here, but one hashed here must also be compared.
static ov_obj_t bleio_address_unary_op(ov_unary_op_t op, ov_obj_t self_in) {
    if (op != OV_UNARY_OP_HASH) return OV_OBJ_NULL;
    bleio_address_obj_t *self = (bleio_address_obj_t *)OV_OBJ_TO_PTR(self_in);
    ov_int_t h = ov_obj_get_int(ov_unary_op(OV_UNARY_OP_HASH, self->bytes));
    return OV_OBJ_NEW_SMALL_INT(h ^ self->type);
}

static void bleio_address_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    // A store arrives with the sentinel in dest[0] and leaves untouched, which makes the
    // attributes read-only.
    if (dest[0] != OV_OBJ_NULL) return;
    bleio_address_obj_t *self = (bleio_address_obj_t *)OV_OBJ_TO_PTR(self_in);
    if (attr == OV_QSTR_address_bytes) {
        dest[0] = common_hal_bleio_address_get_address_bytes(self);
    } else if (attr == OV_QSTR_type) {
        dest[0] = OV_OBJ_NEW_SMALL_INT(common_hal_bleio_address_get_type(self));
    } else {
        dest[1] = OV_OBJ_SENTINEL;  // class constants in the locals
    }
}

// The sentinel set in bleio_address_attr lets these constants be read from an instance as well as
// from the class.
static const ov_rom_map_elem_t bleio_address_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_PUBLIC), OV_ROM_INT(BLEIO_ADDRESS_TYPE_PUBLIC)},
    {OV_ROM_QSTR(OV_QSTR_RANDOM_STATIC), OV_ROM_INT(BLEIO_ADDRESS_TYPE_RANDOM_STATIC)},
    {OV_ROM_QSTR(OV_QSTR_RANDOM_PRIVATE_RESOLVABLE), OV_ROM_INT(BLEIO_ADDRESS_TYPE_RANDOM_PRIVATE_RESOLVABLE)},
    {OV_ROM_QSTR(OV_QSTR_RANDOM_PRIVATE_NON_RESOLVABLE), OV_ROM_INT(BLEIO_ADDRESS_TYPE_RANDOM_PRIVATE_NON_RESOLVABLE)},
};
static OV_DEFINE_CONST_DICT(bleio_address_locals_dict, bleio_address_locals_dict_table);

OV_DEFINE_CONST_OBJ_TYPE(bleio_address_type, OV_QSTR_Address, OV_TF_NONE, make_new, bleio_address_make_new, print,
                         bleio_address_print, binary_op, bleio_address_binary_op, unary_op, bleio_address_unary_op,
                         attr, bleio_address_attr, locals_dict, &bleio_address_locals_dict);
