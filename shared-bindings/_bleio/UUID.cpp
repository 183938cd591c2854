// _bleio.UUID: a 16-bit or 128-bit Bluetooth UUID.
#include "shared-module/_bleio/UUID.h"

#include <string.h>

#include "py/argcheck.h"
#include "py/ovprint.h"
#include "py/runtime.h"
#include "py/unicode.h"

// Indexes of the hyphens in the 36-character text, whose groups have 8, 4, 4, 4 and 12 digits.
static const uint8_t hyphen_positions[] = {8, 13, 18, 23};

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", most significant digit pair first, into 16 bytes least
// significant first. Characters other than hexadecimal digits are skipped.
static void parse_uuid_text(const char *s, size_t len, uint8_t out[16]) {
    bool ok = len == 36;
    // ok is tested before s[p], so a text of the wrong length is never indexed.
    for (uint8_t p : hyphen_positions) ok = ok && s[p] == '-';
    uint8_t digits[32];
    size_t n = 0;
    for (size_t i = 0; ok && i < len; i++) {
        if (!unichar_isxdigit(uint8_t(s[i]))) continue;
        // With four places taken by hyphens at most 32 digits can remain, and this bound keeps
        // writes inside digits. A stray character in another place is skipped too, but then fewer
        // than 32 digits are counted and the text is refused below.
        if (n == 32) {
            ok = false;
            break;
        }
        digits[n++] = uint8_t(unichar_xdigit_value(uint8_t(s[i])));
    }
    if (!ok || n != 32) ov_raise_ValueError(OV_MSG("UUID string not 'xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx'"));
    // Each pair of digits makes one byte, filled from the top down: a text that starts with "12"
    // puts 0x12 in out[15].
    for (size_t i = 0; i < 16; i++) out[15 - i] = uint8_t(digits[2 * i] << 4 | digits[2 * i + 1]);
}

// Takes exactly one positional argument, whose kind picks the form: an int makes a 16-bit UUID,
// while text or a 16-byte buffer makes a 128-bit one.
static ov_obj_t bleio_uuid_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_arg_check_num(n_args, n_kw, 1, 1, false);
    bleio_uuid_obj_t *self = ov_obj_malloc(bleio_uuid_obj_t, &bleio_uuid_type);
    ov_obj_t value = args[0];
    if (ov_obj_is_int(value)) {
        ov_int_t v = ov_arg_validate_int_range(ov_obj_get_int(value), 0, 0xFFFF, OV_QSTR_value);
        // The null pointer is what tells the constructor that there are no 128-bit bytes.
        common_hal_bleio_uuid_construct(self, uint32_t(v), nullptr);
        return OV_OBJ_FROM_PTR(self);
    }
    uint8_t uuid128[16];
    ov_buffer_info_t buf;
    // Text is tested before the buffer case so that it is parsed as digits and not taken as raw
    // bytes.
    if (ov_obj_is_str(value)) {
        size_t len;
        const char *s = ov_obj_str_get_data(value, &len);
        parse_uuid_text(s, len, uuid128);
    } else if (ov_get_buffer(value, &buf, OV_BUFFER_READ)) {
        // Raw bytes are used in the order given, least significant first, which is the reverse of
        // the text form.
        ov_arg_validate_length(buf.len, 16, OV_QSTR_value);
        memcpy(uuid128, buf.buf, 16);
    } else {
        ov_raise_ValueError(OV_MSG("UUID value is not str, int or byte buffer"));
    }
    // The 16-bit part travels apart, as the 128-bit bytes are kept with it zeroed.
    uint32_t uuid16 = uint32_t(uuid128[12] | (uuid128[13] << 8));
    // For "0000180f-0000-1000-8000-00805f9b34fb", bytes 12 and 13 are 0x0F and 0x18, so uuid16 is
    // 0x180F. They must be read before they are cleared here.
    uuid128[12] = 0;
    uuid128[13] = 0;
    common_hal_bleio_uuid_construct(self, uuid16, uuid128);
    return OV_OBJ_FROM_PTR(self);
}

static bleio_uuid_obj_t *uuid_self(ov_obj_t o) { return (bleio_uuid_obj_t *)OV_OBJ_TO_PTR(o); }

// The 128-bit form prints from byte 15 down to byte 0, in the layout that parse_uuid_text reads,
// so the printed text can be given back to the constructor.
static void bleio_uuid_print(const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind) {
    bleio_uuid_obj_t *self = uuid_self(self_in);
    if (self->size == 16) {
        ov_printf(print, "UUID(0x%04x)", (unsigned)common_hal_bleio_uuid_get_uuid16(self));
        return;
    }
    const uint8_t *u = self->uuid128;
    ov_printf(print, "UUID('%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x')", u[15], u[14],
              u[13], u[12], u[11], u[10], u[9], u[8], u[7], u[6], u[5], u[4], u[3], u[2], u[1], u[0]);
}

static ov_obj_t bleio_uuid_binary_op(ov_binary_op_t op, ov_obj_t lhs_in, ov_obj_t rhs_in) {
    if (op != OV_BINARY_OP_EQUAL) return OV_OBJ_NULL;
    if (!ov_obj_is_type(rhs_in, &bleio_uuid_type)) return ov_const_false;
    bleio_uuid_obj_t *lhs = uuid_self(lhs_in), *rhs = uuid_self(rhs_in);
    // Two short UUIDs are settled by their 16-bit values. In any other pairing all 16 bytes are
    // compared, so a 16-bit UUID can equal a 128-bit one.
    if (lhs->size == 16 && rhs->size == 16) {
        return ov_obj_new_bool(common_hal_bleio_uuid_get_uuid16(lhs) == common_hal_bleio_uuid_get_uuid16(rhs));
    }
    return ov_obj_new_bool(memcmp(lhs->uuid128, rhs->uuid128, 16) == 0);
}

// Equal UUIDs hash equal: a 128-bit UUID over the base UUID is the 16-bit UUID of the same value,
// so it hashes as that value (a sum of the halves would split sets and dicts).
static ov_obj_t bleio_uuid_unary_op(ov_unary_op_t op, ov_obj_t self_in) {
    if (op != OV_UNARY_OP_HASH) return OV_OBJ_NULL;
    bleio_uuid_obj_t *self = uuid_self(self_in);
    const uint8_t *u = self->uuid128;
    // Low byte first: 0x0F in u[12] and 0x18 in u[13] give 0x180F, for the short and the long form
    // alike.
    if (self->size == 16 || bleio_uuid_is_base(u)) return OV_OBJ_NEW_SMALL_INT(u[12] | (u[13] << 8));
    ov_int_t h = 0;
    // Adds the eight 16-bit halves. The sum is at most 8 * 0xFFFF = 524280, so it fits a small
    // int.
    for (int i = 0; i < 16; i += 2) h += u[i] | (u[i + 1] << 8);
    return OV_OBJ_NEW_SMALL_INT(h);
}

// Read-only, as stores return at once. uuid16 can be read at either size, while uuid128 raises
// AttributeError on a 16-bit UUID.
static void bleio_uuid_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    if (dest[0] != OV_OBJ_NULL) return;
    bleio_uuid_obj_t *self = uuid_self(self_in);
    if (attr == OV_QSTR_uuid16) {
        dest[0] = ov_obj_new_int_from_uint(common_hal_bleio_uuid_get_uuid16(self));
    } else if (attr == OV_QSTR_uuid128) {
        if (self->size != 128) ov_raise_AttributeError(OV_MSG("not a 128-bit UUID"));
        uint8_t u[16];
        common_hal_bleio_uuid_get_uuid128(self, u);
        // Builds a new bytes object from the local copy, so what the script receives does not
        // point into the UUID.
        dest[0] = ov_obj_new_bytes(u, 16);
    } else if (attr == OV_QSTR_size) {
        dest[0] = OV_OBJ_NEW_SMALL_INT(common_hal_bleio_uuid_get_size(self));
    } else {
        dest[1] = OV_OBJ_SENTINEL;
    }
}

// Writes 2 or 16 bytes at offset, depending on the size of the UUID, into a buffer that has to be
// writable.
static ov_obj_t bleio_uuid_pack_into(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_buffer, ARG_offset };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_buffer, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_offset, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = 0}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args - 1, pos_args + 1, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    bleio_uuid_obj_t *self = uuid_self(pos_args[0]);
    ov_buffer_info_t buf;
    ov_get_buffer_raise(args[ARG_buffer].u_obj, &buf, OV_BUFFER_WRITE);
    // offset may equal the buffer length here, and the next check then refuses it for lack of
    // room. This order matters: with offset no larger than buf.len, the subtraction below cannot
    // wrap.
    ov_int_t offset = ov_arg_validate_int_range(args[ARG_offset].u_int, 0, ov_int_t(buf.len), OV_QSTR_offset);
    // For a 128-bit UUID and a 20-byte buffer, offset 4 leaves exactly 16 bytes and passes, while
    // offset 5 leaves 15 and raises before anything is written.
    ov_arg_validate_length_min(buf.len - size_t(offset), common_hal_bleio_uuid_get_size(self) / 8, OV_QSTR_buffer);
    common_hal_bleio_uuid_pack_into(self, (uint8_t *)buf.buf + offset);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(bleio_uuid_pack_into_obj, 1, bleio_uuid_pack_into);

static const ov_rom_map_elem_t bleio_uuid_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_pack_into), OV_ROM_PTR(&bleio_uuid_pack_into_obj)},
};
static OV_DEFINE_CONST_DICT(bleio_uuid_locals_dict, bleio_uuid_locals_dict_table);

// binary_op and unary_op have to change together, because sets and dicts need equal UUIDs to have
// equal hashes.
OV_DEFINE_CONST_OBJ_TYPE(bleio_uuid_type, OV_QSTR_UUID, OV_TF_NONE, make_new, bleio_uuid_make_new, print,
                         bleio_uuid_print, binary_op, bleio_uuid_binary_op, unary_op, bleio_uuid_unary_op, attr,
                         bleio_uuid_attr, locals_dict, &bleio_uuid_locals_dict);
