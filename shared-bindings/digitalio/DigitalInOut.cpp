/*
 * Gives Python a digital pin object and gives display buses and drivers a small set of helpers for
 * the same object. The Python side checks type and liveness, calls the port and turns its result
 * code into an exception; direction, value, drive_mode and pull are served by one attribute
 * handler, the methods by the locals dict. The helpers at the end skip those checks, so their
 * callers must pass an object that digitalinout_protocol_from_pin made. Direction, level and pull
 * are kept by the port and asked for each time.
 */
#include "shared-bindings/digitalio/DigitalInOut.h"

#include "py/argcheck.h"
#include "py/runtime.h"
#include "supervisor/port.h"

// Entry check for everything except deinit: the type is verified before the cast, and an object
// whose pin was already released raises the deinited error.
static digitalio_digitalinout_obj_t *live_self(ov_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = (digitalio_digitalinout_obj_t *)OV_OBJ_TO_PTR(
        ov_arg_validate_type(self_in, &digitalio_digitalinout_type, OV_QSTR_self));
    if (common_hal_digitalio_digitalinout_deinited(self)) {
        ov_raise_deinited_error();
    }
    return self;
}

// Raises for the two failures it knows and returns normally for other results, so code after a
// call to it runs only when neither occurred.
static void check_result(digitalinout_result_t result) {
    if (result == DIGITALINOUT_PIN_BUSY) {
        ov_raise_ValueError_varg(OV_MSG("%q in use"), OV_QSTR_Pin);
    }
    if (result == DIGITALINOUT_INVALID_PULL) {
        ov_raise_ValueError_varg(OV_MSG("Invalid %q"), OV_QSTR_pull);
    }
}

static ov_obj_t digitalio_digitalinout_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw,
                                                const ov_obj_t *args) {
    // Exactly one positional argument and no keywords.
    ov_arg_check_num(n_args, n_kw, 1, 1, false);
    const mcu_pin_obj_t *pin = validate_obj_is_free_pin(args[0], OV_QSTR_pin);
    digitalio_digitalinout_obj_t *self = ov_obj_malloc(digitalio_digitalinout_obj_t, type);
    // If this raises, self has not been handed out yet, so the new object is simply left to the
    // garbage collector.
    check_result(common_hal_digitalio_digitalinout_construct(self, pin));
    return OV_OBJ_FROM_PTR(self);
}

// Checks only the type and not liveness, so calling deinit a second time does not raise the
// deinited error from here.
static ov_obj_t digitalio_digitalinout_obj_deinit(ov_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = (digitalio_digitalinout_obj_t *)OV_OBJ_TO_PTR(
        ov_arg_validate_type(self_in, &digitalio_digitalinout_type, OV_QSTR_self));
    common_hal_digitalio_digitalinout_deinit(self);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(digitalio_digitalinout_deinit_obj, digitalio_digitalinout_obj_deinit);

// Makes a with statement on a released pin fail on entry rather than at first use.
static ov_obj_t digitalio_digitalinout_obj_enter(ov_obj_t self_in) {
    live_self(self_in);
    return self_in;
}
static OV_DEFINE_CONST_FUN_OBJ_1(digitalio_digitalinout_enter_obj, digitalio_digitalinout_obj_enter);

static ov_obj_t digitalio_digitalinout_switch_to_output_fn(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_value, ARG_drive_mode };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_value, OV_ARG_BOOL, {.u_bool = false}},
        {OV_QSTR_drive_mode, OV_ARG_OBJ, {.u_rom_obj = OV_ROM_PTR(&digitalio_drive_mode_PUSH_PULL_obj)}},
    };
    // Liveness comes before parsing, so a released pin is reported even when the arguments are
    // wrong as well.
    digitalio_digitalinout_obj_t *self = live_self(pos_args[0]);
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args - 1, pos_args + 1, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    digitalio_drive_mode_t mode = args[ARG_drive_mode].u_obj == OV_OBJ_FROM_PTR(&digitalio_drive_mode_OPEN_DRAIN_obj)
                                      ? DRIVE_MODE_OPEN_DRAIN
                                      : DRIVE_MODE_PUSH_PULL;
    // Value and mode travel together with the switch, so the pin can start at the wanted level
    // instead of being set afterwards.
    check_result(common_hal_digitalio_digitalinout_switch_to_output(self, args[ARG_value].u_bool, mode));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(digitalio_digitalinout_switch_to_output_obj, 1,
                                  digitalio_digitalinout_switch_to_output_fn);

static ov_obj_t digitalio_digitalinout_switch_to_input_fn(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_pull };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_pull, OV_ARG_OBJ, {.u_obj = ov_const_none}},
    };
    digitalio_digitalinout_obj_t *self = live_self(pos_args[0]);
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args - 1, pos_args + 1, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    // validate_pull runs while the arguments are evaluated, so a pull it rejects raises before the
    // pin is reconfigured.
    check_result(
        common_hal_digitalio_digitalinout_switch_to_input(self, validate_pull(args[ARG_pull].u_obj, OV_QSTR_pull)));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(digitalio_digitalinout_switch_to_input_obj, 1,
                                  digitalio_digitalinout_switch_to_input_fn);

// Assigning a direction also resets the rest of the setup: INPUT removes any pull, OUTPUT drives
// low in push-pull mode. Assigning OUTPUT to a pin that is already a high output therefore
// requests low again. The switch_to methods are the way to choose other values.
static void store_direction(digitalio_digitalinout_obj_t *self, ov_obj_t value) {
    if (value == OV_OBJ_FROM_PTR(&digitalio_direction_INPUT_obj)) {
        check_result(common_hal_digitalio_digitalinout_switch_to_input(self, PULL_NONE));
    } else if (value == OV_OBJ_FROM_PTR(&digitalio_direction_OUTPUT_obj)) {
        check_result(common_hal_digitalio_digitalinout_switch_to_output(self, false, DRIVE_MODE_PUSH_PULL));
    } else {
        ov_raise_ValueError_varg(OV_MSG("Invalid %q"), OV_QSTR_direction);
    }
}

// Guards both reading and writing drive_mode, which has a meaning only for outputs.
static void check_output(digitalio_digitalinout_obj_t *self) {
    if (common_hal_digitalio_digitalinout_get_direction(self) == DIRECTION_INPUT) {
        ov_raise_msg(&ov_type_AttributeError, OV_MSG("Drive mode not used when direction is input."));
    }
}

// The counterpart for pull, which has a meaning only for inputs.
static void check_input(digitalio_digitalinout_obj_t *self) {
    if (common_hal_digitalio_digitalinout_get_direction(self) == DIRECTION_OUTPUT) {
        ov_raise_msg(&ov_type_AttributeError, OV_MSG("Pull not used when direction is output."));
    }
}

// Turns the port's enum into the Python object, with None for anything but up or down.
static ov_obj_t pull_obj(digitalio_pull_t pull) {
    return pull == PULL_UP     ? OV_OBJ_FROM_PTR(&digitalio_pull_UP_obj)
           : pull == PULL_DOWN ? OV_OBJ_FROM_PTR(&digitalio_pull_DOWN_obj)
                               : ov_const_none;
}

// The properties (direction, value, drive_mode, pull); methods come from the locals.
static void digitalio_digitalinout_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    // The runtime encodes the request in dest. A null dest[0] is a load; otherwise a non-null
    // dest[1] is the value to store, and a null dest[1] is a delete. A load answers in dest[0], a
    // store by clearing dest[0]; dest left as it was means the request failed.
    bool load = dest[0] == OV_OBJ_NULL;
    bool store = !load && dest[1] != OV_OBJ_NULL;
    // Other names are sorted out before the liveness check, so methods, deinit among them, can
    // still be looked up on a released pin. The sentinel sends a load on to the locals dict; a
    // store to an unknown name just fails.
    if (attr != OV_QSTR_direction && attr != OV_QSTR_value && attr != OV_QSTR_drive_mode && attr != OV_QSTR_pull) {
        if (load) dest[1] = OV_OBJ_SENTINEL;
        return;
    }
    if (!load && !store) {
        return;  // deleting a property is not supported
    }
    digitalio_digitalinout_obj_t *self = live_self(self_in);
    switch (attr) {
        case OV_QSTR_direction:
            if (load) {
                dest[0] = common_hal_digitalio_digitalinout_get_direction(self) == DIRECTION_OUTPUT
                              ? OV_OBJ_FROM_PTR(&digitalio_direction_OUTPUT_obj)
                              : OV_OBJ_FROM_PTR(&digitalio_direction_INPUT_obj);
            } else {
                store_direction(self, dest[1]);
            }
            break;
        case OV_QSTR_value:
            if (load) {
                dest[0] = ov_obj_new_bool(common_hal_digitalio_digitalinout_get_value(self));
            } else {
                // Reading the value works in both directions, writing it only for an output.
                if (common_hal_digitalio_digitalinout_get_direction(self) == DIRECTION_INPUT) {
                    ov_raise_msg(&ov_type_AttributeError, OV_MSG("Cannot set value when direction is input."));
                }
                common_hal_digitalio_digitalinout_set_value(self, ov_obj_is_true(dest[1]));
            }
            break;
        case OV_QSTR_drive_mode:
            // Done ahead of the load/store split, so even reading drive_mode on an input raises
            // AttributeError.
            check_output(self);
            if (load) {
                dest[0] = common_hal_digitalio_digitalinout_get_drive_mode(self) == DRIVE_MODE_OPEN_DRAIN
                              ? OV_OBJ_FROM_PTR(&digitalio_drive_mode_OPEN_DRAIN_obj)
                              : OV_OBJ_FROM_PTR(&digitalio_drive_mode_PUSH_PULL_obj);
            } else {
                digitalio_drive_mode_t mode = dest[1] == OV_OBJ_FROM_PTR(&digitalio_drive_mode_OPEN_DRAIN_obj)
                                                  ? DRIVE_MODE_OPEN_DRAIN
                                                  : DRIVE_MODE_PUSH_PULL;
                check_result(common_hal_digitalio_digitalinout_set_drive_mode(self, mode));
            }
            break;
        // Only pull can arrive here, because the name test at the top lets just four names
        // through. A new property needs both an entry in that test and its own case.
        default:  // pull
            check_input(self);
            if (load) {
                dest[0] = pull_obj(common_hal_digitalio_digitalinout_get_pull(self));
            } else {
                check_result(common_hal_digitalio_digitalinout_set_pull(self, validate_pull(dest[1], OV_QSTR_pull)));
            }
            break;
    }
    // Reports the store as done. The checks above leave by raising, so a refused store does not
    // get this far.
    if (store) {
        dest[0] = OV_OBJ_NULL;
    }
}

static const ov_rom_map_elem_t digitalio_digitalinout_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_deinit), OV_ROM_PTR(&digitalio_digitalinout_deinit_obj)},
    {OV_ROM_QSTR(OV_QSTR___enter__), OV_ROM_PTR(&digitalio_digitalinout_enter_obj)},
    {OV_ROM_QSTR(OV_QSTR___exit__), OV_ROM_PTR(&ov_default___exit___obj)},
    {OV_ROM_QSTR(OV_QSTR_switch_to_output), OV_ROM_PTR(&digitalio_digitalinout_switch_to_output_obj)},
    {OV_ROM_QSTR(OV_QSTR_switch_to_input), OV_ROM_PTR(&digitalio_digitalinout_switch_to_input_obj)},
};
static OV_DEFINE_CONST_DICT(digitalio_digitalinout_locals_dict, digitalio_digitalinout_locals_dict_table);

OV_DEFINE_CONST_OBJ_TYPE(digitalio_digitalinout_type, OV_QSTR_DigitalInOut, OV_TF_NONE, make_new,
                         digitalio_digitalinout_make_new, attr, digitalio_digitalinout_attr, locals_dict,
                         &digitalio_digitalinout_locals_dict);

// ---- for display buses and drivers ----
ov_obj_t digitalinout_protocol_from_pin(ov_obj_t pin_or_none, qstr arg_name, bool allow_none, bool use_port_allocation,
                                        bool *owns_pin) {
    *owns_pin = false;
    // None is passed through only when the caller allows it, with owns_pin false since there is
    // nothing to release. Otherwise None falls to the type test below and raises TypeError.
    if (allow_none && pin_or_none == ov_const_none) {
        return ov_const_none;
    }
    if (!ov_obj_is_type(pin_or_none, &mcu_pin_type)) {
        ov_raise_TypeError_varg(OV_MSG("'%q' object does not support '%q'"), ov_obj_get_type_qstr(pin_or_none),
                                (qstr)OV_QSTR_DigitalInOut);
    }
    const mcu_pin_obj_t *pin = validate_obj_is_free_pin(pin_or_none, arg_name);
    digitalio_digitalinout_obj_t *self;
    // The two allocators differ in duties: port_malloc memory can come back null, has to be
    // cleared and given its type by hand, and must be freed explicitly. ov_obj_malloc receives the
    // type directly and leaves the memory to the garbage collector.
    if (use_port_allocation) {
        self = (digitalio_digitalinout_obj_t *)port_malloc(sizeof(digitalio_digitalinout_obj_t), false);
        if (self == nullptr) {
            ov_raise_ValueError_varg(OV_MSG("%q init failed"), arg_name);
        }
        memset(self, 0, sizeof *self);
        self->base.type = &digitalio_digitalinout_type;
    } else {
        self = ov_obj_malloc(digitalio_digitalinout_obj_t, &digitalio_digitalinout_type);
    }
    if (common_hal_digitalio_digitalinout_construct(self, pin) != DIGITALINOUT_OK) {
        // Raising does not return, so the port memory has to be freed first or it would be lost.
        if (use_port_allocation) {
            port_free(self);
        }
        ov_raise_ValueError_varg(OV_MSG("%q init failed"), arg_name);
    }
    *owns_pin = true;
    // Reached only with a constructed pin. owns_pin is now true, telling the caller to release the
    // pin with digitalinout_deinit; on each path that raises it stays false.
    return OV_OBJ_FROM_PTR(self);
}

// Casts without a type check, so the None that digitalinout_protocol_from_pin may return must be
// filtered out by the caller.
void digitalinout_deinit(ov_obj_t self) {
    common_hal_digitalio_digitalinout_deinit((digitalio_digitalinout_obj_t *)OV_OBJ_TO_PTR(self));
}

void digitalinout_switch_to_output(ov_obj_t self, bool value, digitalio_drive_mode_t drive_mode) {
    common_hal_digitalio_digitalinout_switch_to_output((digitalio_digitalinout_obj_t *)OV_OBJ_TO_PTR(self), value,
                                                       drive_mode);
}

// Unlike the value property, this does not check the direction, so the caller switches the pin to
// output beforehand.
void digitalinout_set_value(ov_obj_t self, bool value) {
    common_hal_digitalio_digitalinout_set_value((digitalio_digitalinout_obj_t *)OV_OBJ_TO_PTR(self), value);
}
