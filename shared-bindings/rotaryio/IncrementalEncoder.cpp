/*
 * Gives Python an object that tracks a quadrature encoder through the properties position and
 * divisor. The constructor checks pins and divisor, allocates the object and passes it to the
 * common_hal functions, which do the hardware work. Property access and __enter__ go through
 * live_self and raise once the object is deinitialised; deinit and __del__ check the type alone.
 */
#include "shared-bindings/rotaryio/IncrementalEncoder.h"

#include "py/argcheck.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/Pin.h"

// The decoder keeps quarter steps in 8 signed bits: a divisor outside 1..127 would count steps
// without motion (0 or less) or wrap.
static ov_int_t validate_divisor(ov_obj_t obj) {
    return ov_arg_validate_int_range(ov_obj_get_int(obj), 1, 127, OV_QSTR_divisor);
}

// Turns a Python self into the C object for callers that need a working encoder. The type test
// comes before the cast because a method fetched from the class can be called with any object; the
// deinitialised test then reads the object itself.
static rotaryio_incrementalencoder_obj_t *live_self(ov_obj_t self_in) {
    rotaryio_incrementalencoder_obj_t *self = (rotaryio_incrementalencoder_obj_t *)OV_OBJ_TO_PTR(
        ov_arg_validate_type(self_in, &rotaryio_incrementalencoder_type, OV_QSTR_self));
    if (common_hal_rotaryio_incrementalencoder_deinited(self)) {
        ov_raise_deinited_error();
    }
    return self;
}

static ov_obj_t rotaryio_incrementalencoder_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw,
                                                     const ov_obj_t *all_args) {
    enum { ARG_pin_a, ARG_pin_b, ARG_divisor };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_pin_a, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_pin_b, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_divisor, OV_ARG_INT, {.u_int = 4}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all_kw_array(n_args, n_kw, all_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    // Pins and divisor are all checked before the allocation, so a bad argument raises without
    // leaving an object for the collector to finalise.
    const mcu_pin_obj_t *pin_a = validate_obj_is_free_pin(args[ARG_pin_a].u_obj, OV_QSTR_pin_a);
    const mcu_pin_obj_t *pin_b = validate_obj_is_free_pin(args[ARG_pin_b].u_obj, OV_QSTR_pin_b);
    ov_int_t divisor = ov_arg_validate_int_range(args[ARG_divisor].u_int, 1, 127, OV_QSTR_divisor);
    // With a finaliser, the collector calls __del__, which is deinit here, so an encoder that the
    // program drops without deinit is still shut down.
    rotaryio_incrementalencoder_obj_t *self = ov_obj_malloc_with_finaliser(rotaryio_incrementalencoder_obj_t, type);
    common_hal_rotaryio_incrementalencoder_construct(self, pin_a, pin_b);
    // construct takes no divisor, so it is set as a separate step, the default of 4 included.
    common_hal_rotaryio_incrementalencoder_set_divisor(self, divisor);
    return OV_OBJ_FROM_PTR(self);
}

// live_self is not used here because the finaliser may run after an explicit deinit, and raising
// for an object already deinitialised would be wrong then.
static ov_obj_t rotaryio_incrementalencoder_deinit(ov_obj_t self_in) {
    common_hal_rotaryio_incrementalencoder_deinit((rotaryio_incrementalencoder_obj_t *)OV_OBJ_TO_PTR(
        ov_arg_validate_type(self_in, &rotaryio_incrementalencoder_type, OV_QSTR_self)));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(rotaryio_incrementalencoder_deinit_obj, rotaryio_incrementalencoder_deinit);

// Returns the same object for the "as" name of a with statement, after refusing one that is
// deinitialised.
static ov_obj_t rotaryio_incrementalencoder_enter(ov_obj_t self_in) {
    live_self(self_in);
    return self_in;
}
static OV_DEFINE_CONST_FUN_OBJ_1(rotaryio_incrementalencoder_enter_obj, rotaryio_incrementalencoder_enter);

// position and divisor; methods come from the locals.
static void rotaryio_incrementalencoder_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    // dest[0] is null for a load. For a store or delete it is not, and dest[1] then holds the new
    // value or null. A load answers in dest[0]; a store reports success by setting dest[0] to
    // null.
    bool load = dest[0] == OV_OBJ_NULL;
    if (attr != OV_QSTR_position && attr != OV_QSTR_divisor) {
        // The sentinel sends the lookup on to the locals dict, where the methods are. A store to
        // another name returns with dest unchanged, which the runtime takes as failure.
        if (load) dest[1] = OV_OBJ_SENTINEL;
        return;
    }
    if (!load && dest[1] == OV_OBJ_NULL) {
        return;  // deleting a property is not supported
    }
    // The live test waits until the name is known to be a property, so that looking up deinit
    // still works on a deinitialised encoder.
    rotaryio_incrementalencoder_obj_t *self = live_self(self_in);
    if (attr == OV_QSTR_position) {
        if (load) {
            dest[0] = ov_obj_new_int(common_hal_rotaryio_incrementalencoder_get_position(self));
        } else {
            common_hal_rotaryio_incrementalencoder_set_position(self, ov_obj_get_int(dest[1]));
            dest[0] = OV_OBJ_NULL;
        }
    } else if (load) {
        // The divisor is within 1..127, so a small int always holds it.
        dest[0] = OV_OBJ_NEW_SMALL_INT(common_hal_rotaryio_incrementalencoder_get_divisor(self));
    } else {
        // Validation runs before the setter: assigning 0 or 128 raises and the old divisor stays
        // in force.
        common_hal_rotaryio_incrementalencoder_set_divisor(self, validate_divisor(dest[1]));
        dest[0] = OV_OBJ_NULL;
    }
}

static const ov_rom_map_elem_t rotaryio_incrementalencoder_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_deinit), OV_ROM_PTR(&rotaryio_incrementalencoder_deinit_obj)},
    {OV_ROM_QSTR(OV_QSTR___del__), OV_ROM_PTR(&rotaryio_incrementalencoder_deinit_obj)},
    {OV_ROM_QSTR(OV_QSTR___enter__), OV_ROM_PTR(&rotaryio_incrementalencoder_enter_obj)},
    {OV_ROM_QSTR(OV_QSTR___exit__), OV_ROM_PTR(&ov_default___exit___obj)},
};
static OV_DEFINE_CONST_DICT(rotaryio_incrementalencoder_locals_dict, rotaryio_incrementalencoder_locals_dict_table);

OV_DEFINE_CONST_OBJ_TYPE(rotaryio_incrementalencoder_type, OV_QSTR_IncrementalEncoder, OV_TF_NONE, make_new,
                         rotaryio_incrementalencoder_make_new, attr, rotaryio_incrementalencoder_attr, locals_dict,
                         &rotaryio_incrementalencoder_locals_dict);
