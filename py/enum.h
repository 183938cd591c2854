// Constant enum members of the modules' enum classes, printed as module.class.member.
//
// One list per enum class names its members, beside the C enum it also defines (in the header):
//   #define DIGITALIO_DIRECTION_MEMBERS(X, p) X(p, INPUT, DIRECTION_INPUT, 0) X(p, OUTPUT, DIRECTION_OUTPUT, 1)
//   typedef enum { DIGITALIO_DIRECTION_MEMBERS(OV_ENUM_C_VALUE, _) } digitalio_direction_t;
// and one line makes the member objects, the locals table and the type (in the module's file):
//   OV_DEFINE_ENUM(digitalio_direction, OV_QSTR_digitalio, OV_QSTR_Direction, DIGITALIO_DIRECTION_MEMBERS);
// The pieces, for enum classes built by hand:
//   OV_DEFINE_ENUM_MEMBER(digitalio_direction, INPUT, 0);  // tw_enum_obj_t digitalio_direction_INPUT_obj
// An enum class is a type with a print slot (calling ov_enum_obj_print_helper with its module's
// name) and a locals dictionary holding only its members, in order:
//   static const ov_rom_map_elem_t digitalio_direction_locals_table[] = {OV_ENUM_MEMBER_ENTRY(...), ...};
//   OV_DEFINE_ENUM_TYPE(digitalio_direction, OV_QSTR_digitalio, OV_QSTR_Direction);  // digitalio_direction_type
#pragma once

#include "py/obj.h"

typedef struct _tw_enum_obj_t {
    ov_obj_base_t base;
    int16_t value;
    uint16_t name;
} tw_enum_obj_t;
static_assert(sizeof(tw_enum_obj_t) == 8, "enum member layout");

#define OV_DEFINE_ENUM_MEMBER(enum_type_prefix, member, val) \
    const tw_enum_obj_t enum_type_prefix##_##member##_obj = {{&enum_type_prefix##_type}, (val), OV_QSTR_##member}
#define OV_ENUM_MEMBER_ENTRY(enum_type_prefix, member) \
    { OV_ROM_QSTR(OV_QSTR_##member), OV_ROM_PTR(&enum_type_prefix##_##member##_obj) }

#define OV_DEFINE_ENUM_TYPE(enum_type_prefix, module, name)                                                           \
    static OV_DEFINE_CONST_DICT(enum_type_prefix##_locals, enum_type_prefix##_locals_table);                          \
    static void enum_type_prefix##_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind) {              \
        ov_enum_obj_print_helper(module, print, self, kind);                                                          \
    }                                                                                                                 \
    OV_DEFINE_CONST_OBJ_TYPE(enum_type_prefix##_type, name, OV_TF_NONE, print, enum_type_prefix##_print, locals_dict, \
                             &enum_type_prefix##_locals)

#define OV_ENUM_C_VALUE(p, member, c_name, val) c_name = (val),
#define OV_ENUM_MEMBER_DEF_(p, member, c_name, val) OV_DEFINE_ENUM_MEMBER(p, member, c_name);
#define OV_ENUM_MEMBER_ROW_(p, member, c_name, val) OV_ENUM_MEMBER_ENTRY(p, member),
#define OV_DEFINE_ENUM(enum_type_prefix, module, name, members)                                    \
    extern const ov_obj_type_t enum_type_prefix##_type;                                            \
    members(OV_ENUM_MEMBER_DEF_,                                                                   \
            enum_type_prefix) static const ov_rom_map_elem_t enum_type_prefix##_locals_table[] = { \
        members(OV_ENUM_MEMBER_ROW_, enum_type_prefix)};                                           \
    OV_DEFINE_ENUM_TYPE(enum_type_prefix, module, name)

ov_obj_t ov_enum_find(const ov_obj_type_t *type, int value);
int ov_enum_value(const ov_obj_type_t *type, ov_obj_t obj, qstr arg_name);
void ov_enum_obj_print_helper(uint16_t module, const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind);
