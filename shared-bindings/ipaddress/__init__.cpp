// The ipaddress module: IPv4Address and the ip_address factory.
#include <string.h>

#include "py/argcheck.h"
#include "py/objstr.h"
#include "py/ovprint.h"
#include "py/runtime.h"
#include "shared-module/ipaddress/IPv4Address.h"

// An int's four low bytes, lowest first, or parsed dotted text; other types raise.
static uint32_t ipv4_value(ov_obj_t value) {
    // Ints are cut to 32 bits without a range check: 0x100000005 counts as 5, and -1 as
    // 0xFFFFFFFF. With the lowest byte first, 0x04030201 has 1 as its first octet and 4 as its
    // last.
    if (ov_obj_is_int(value)) {
        return uint32_t(ov_obj_get_int_truncated(value));
    }
    if (ov_obj_is_str(value)) {
        size_t len;
        const char *text = ov_obj_str_get_data(value, &len);
        uint32_t parsed;
        // The text is passed with its length, and parsed is used only after the parser returns
        // true.
        if (!ipaddress_parse_ipv4address(text, len, &parsed)) {
            ov_raise_ValueError(OV_MSG("Not a valid IP string"));
        }
        return parsed;
    }
    // Bytes objects end up here too, so ip_address() refuses them, while the IPv4Address
    // constructor handles buffers itself before calling this function.
    ov_raise_ValueError(OV_MSG("Only int or string supported for ip"));
}

static ov_obj_t ipaddress_ip_address(ov_obj_t value) { return common_hal_ipaddress_new_ipv4address(ipv4_value(value)); }
static OV_DEFINE_CONST_FUN_OBJ_1(ipaddress_ip_address_obj, ipaddress_ip_address);

static ov_obj_t ipv4address_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    enum { ARG_address };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_address, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
    };
    ov_arg_val_t vals[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all_kw_array(n_args, n_kw, args, OV_ARRAY_SIZE(allowed_args), allowed_args, vals);
    ov_obj_t address = vals[ARG_address].u_obj;
    // Ints and strings are settled before the buffer route is tried, so a four-character string is
    // parsed as text and never taken as four raw octets.
    if (ov_obj_is_int(address) || ov_obj_is_str(address)) {
        return common_hal_ipaddress_new_ipv4address(ipv4_value(address));
    }
    ov_buffer_info_t bufinfo;
    if (!ov_get_buffer(address, &bufinfo, OV_BUFFER_READ)) {
        ov_raise_ValueError(OV_MSG("Only int or string supported for ip"));
    }
    // The length must be exactly 4, one byte per octet in the order given, since the comparing and
    // printing code below reads four bytes without checking.
    if (bufinfo.len != 4) {
        ov_raise_ValueError_varg(OV_MSG("Address must be %d bytes long"), 4);
    }
    ipaddress_ipv4address_obj_t *self = ov_obj_malloc(ipaddress_ipv4address_obj_t, type);
    common_hal_ipaddress_ipv4address_construct(self, (const uint8_t *)bufinfo.buf, 4);
    return OV_OBJ_FROM_PTR(self);
}

// Returns a pointer into the packed object's own data, not a copy, so it is for immediate use. The
// length is fetched because the call requires it and is then dropped; callers read four bytes.
static const uint8_t *octets(ov_obj_t self_in) {
    size_t len;
    ipaddress_ipv4address_obj_t *self = (ipaddress_ipv4address_obj_t *)OV_OBJ_TO_PTR(self_in);
    return (const uint8_t *)ov_obj_str_get_data(common_hal_ipaddress_ipv4address_get_packed(self), &len);
}

// The print kind is not looked at, so str() and repr() give the same dotted text.
static void ipv4address_print(const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind) {
    const uint8_t *b = octets(self_in);
    ov_printf(print, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

static ov_obj_t ipv4address_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    // A null result tells the runtime that the operator is not supported, so ordering with <
    // raises a TypeError.
    if (op != OV_BINARY_OP_EQUAL) return OV_OBJ_NULL;
    // Comparing with another type is simply false, not an error; an address does not equal its own
    // dotted string.
    if (!ov_obj_is_type(rhs, &ipaddress_ipv4address_type)) return ov_const_false;
    return ov_obj_new_bool(memcmp(octets(lhs), octets(rhs), 4) == 0);
}

static ov_obj_t ipv4address_unary_op(ov_unary_op_t op, ov_obj_t self_in) {
    if (op != OV_UNARY_OP_HASH) return OV_OBJ_NULL;
    ipaddress_ipv4address_obj_t *self = (ipaddress_ipv4address_obj_t *)OV_OBJ_TO_PTR(self_in);
    // The hash is that of the packed bytes, the same bytes equality compares, so equal addresses
    // hash alike and work as dict keys.
    return ov_unary_op(OV_UNARY_OP_HASH, common_hal_ipaddress_ipv4address_get_packed(self));
}

static void ipv4address_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    // Stores and deletes arrive with dest[0] set and are left unhandled, which makes packed
    // read-only. An unknown name also leaves dest as it was, and the runtime reports a missing
    // attribute.
    if (dest[0] != OV_OBJ_NULL) return;
    if (attr == OV_QSTR_packed) {
        dest[0] = common_hal_ipaddress_ipv4address_get_packed((ipaddress_ipv4address_obj_t *)OV_OBJ_TO_PTR(self_in));
    }
}

OV_DEFINE_CONST_OBJ_TYPE(ipaddress_ipv4address_type, OV_QSTR_IPv4Address, OV_TF_NONE, make_new, ipv4address_make_new,
                         print, ipv4address_print, binary_op, ipv4address_binary_op, unary_op, ipv4address_unary_op,
                         attr, ipv4address_attr);

// Both names produce an IPv4Address; the class accepts four raw bytes in addition to what the
// function takes.
static const ov_rom_map_elem_t ipaddress_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_ipaddress)},
    {OV_ROM_QSTR(OV_QSTR_ip_address), OV_ROM_PTR(&ipaddress_ip_address_obj)},
    {OV_ROM_QSTR(OV_QSTR_IPv4Address), OV_ROM_PTR(&ipaddress_ipv4address_type)},
};
static OV_DEFINE_CONST_DICT(ipaddress_module_globals, ipaddress_module_globals_table);

extern const ov_obj_module_t ov_module_ipaddress;
OV_DEFINE_CONST_MODULE(ov_module_ipaddress, ipaddress_module_globals);
OV_REGISTER_MODULE(OV_QSTR_ipaddress, ov_module_ipaddress);
