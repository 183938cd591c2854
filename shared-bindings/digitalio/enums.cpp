// digitalio.Direction, DriveMode and Pull: constant members printed as digitalio.Class.MEMBER.
#include "py/runtime.h"
#include "shared-bindings/digitalio/Direction.h"
#include "shared-bindings/digitalio/DriveMode.h"
#include "shared-bindings/digitalio/Pull.h"

// A member object ties the name seen by Python to its C value, so code that receives the object
// can read the value back.
OV_DEFINE_ENUM_MEMBER(digitalio_direction, INPUT, DIRECTION_INPUT);
OV_DEFINE_ENUM_MEMBER(digitalio_direction, OUTPUT, DIRECTION_OUTPUT);
static const ov_rom_map_elem_t digitalio_direction_locals_table[] = {
    OV_ENUM_MEMBER_ENTRY(digitalio_direction, INPUT),
    OV_ENUM_MEMBER_ENTRY(digitalio_direction, OUTPUT),
};
OV_DEFINE_ENUM_TYPE(digitalio_direction, OV_QSTR_digitalio, OV_QSTR_Direction);

OV_DEFINE_ENUM_MEMBER(digitalio_drive_mode, PUSH_PULL, DRIVE_MODE_PUSH_PULL);
OV_DEFINE_ENUM_MEMBER(digitalio_drive_mode, OPEN_DRAIN, DRIVE_MODE_OPEN_DRAIN);
static const ov_rom_map_elem_t digitalio_drive_mode_locals_table[] = {
    OV_ENUM_MEMBER_ENTRY(digitalio_drive_mode, PUSH_PULL),
    OV_ENUM_MEMBER_ENTRY(digitalio_drive_mode, OPEN_DRAIN),
};
OV_DEFINE_ENUM_TYPE(digitalio_drive_mode, OV_QSTR_digitalio, OV_QSTR_DriveMode);

// PULL_NONE has no member object, because Python code writes None for it and validate_pull
// translates that.
OV_DEFINE_ENUM_MEMBER(digitalio_pull, UP, PULL_UP);
OV_DEFINE_ENUM_MEMBER(digitalio_pull, DOWN, PULL_DOWN);
static const ov_rom_map_elem_t digitalio_pull_locals_table[] = {
    OV_ENUM_MEMBER_ENTRY(digitalio_pull, UP),
    OV_ENUM_MEMBER_ENTRY(digitalio_pull, DOWN),
};
OV_DEFINE_ENUM_TYPE(digitalio_pull, OV_QSTR_digitalio, OV_QSTR_Pull);

// Compares object identity rather than value, which works because the members are single constant
// objects. The integer 1 is therefore refused, although PULL_UP is 1.
digitalio_pull_t validate_pull(ov_obj_t obj, qstr arg_name) {
    if (obj == OV_OBJ_FROM_PTR(&digitalio_pull_UP_obj)) {
        return PULL_UP;
    }
    if (obj == OV_OBJ_FROM_PTR(&digitalio_pull_DOWN_obj)) {
        return PULL_DOWN;
    }
    if (obj == ov_const_none) {
        return PULL_NONE;
    }
    // An int passed for an argument named pull gives "pull must be of type Pull or None, not int".
    // The casts matter because variadic arguments are not converted to the type the format
    // expects.
    ov_raise_TypeError_varg(OV_MSG("%q must be of type %q or %q, not %q"), arg_name, (qstr)OV_QSTR_Pull,
                            (qstr)OV_QSTR_None, ov_obj_get_type_qstr(obj));
}
