// Constant enum members of the modules' enum classes.
#include "py/enum.h"

#include "py/argcheck.h"
#include "py/ovprint.h"
#include "py/runtime.h"

// Converts between C enum values and constant member objects, and prints members by qualified
// name; finding a member scans its class's locals in table order and gives None when nothing
// matches.
ov_obj_t ov_enum_find(const ov_obj_type_t *type, int value) {
    const ov_obj_dict_t *locals = OV_OBJ_TYPE_GET_SLOT(type, locals_dict);
    const ov_map_t *map = &locals->map;
    for (size_t i = 0; i < map->used; i++) {
        // The cast is unchecked, so the locals dictionary must hold nothing but enum members.
        const tw_enum_obj_t *member = (const tw_enum_obj_t *)OV_OBJ_TO_PTR(map->table[i].value);
        if (member->value == value) {
            return map->table[i].value;
        }
    }
    return ov_const_none;
}

int ov_enum_value(const ov_obj_type_t *type, ov_obj_t obj, qstr arg_name) {
    // Validation comes before the cast, which itself checks nothing.
    ov_arg_validate_type(obj, type, arg_name);
    return ((const tw_enum_obj_t *)OV_OBJ_TO_PTR(obj))->value;
}

void ov_enum_obj_print_helper(uint16_t module, const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind) {
    (void)kind;
    const tw_enum_obj_t *self = (const tw_enum_obj_t *)OV_OBJ_TO_PTR(self_in);
    ov_printf(print, "%q.%q.%q", (qstr)module, (qstr)self->base.type->name, (qstr)self->name);
}
