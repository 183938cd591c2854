// The slice type and the normalisation of slice bounds that every sequence uses.
#include "py/argcheck.h"
#include "py/objint.h"
#include "py/ovprint.h"
#include "py/runtime.h"
#include "py/sequence.h"

// Keeps the three bounds of a slice exactly as given and turns them into machine integers only
// once a sequence length is known. ov_obj_slice_indices does that work: it fills in omitted
// bounds, adds the length to negative ones and clamps the rest to a range that depends on the sign
// of the step. The indices method wraps the same routine for Python code, and slice_attr binds it
// to the slice it is read from.
typedef struct _ov_obj_slice_t {
    ov_obj_base_t base;
    ov_obj_t start;
    ov_obj_t stop;
    ov_obj_t step;
} ov_obj_slice_t;

ov_obj_t ov_obj_new_slice(ov_obj_t ostart, ov_obj_t ostop, ov_obj_t ostep) {
    ov_obj_slice_t *o = ov_obj_malloc(ov_obj_slice_t, &ov_type_slice);
    o->start = ostart;
    o->stop = ostop;
    o->step = ostep;
    return OV_OBJ_FROM_PTR(o);
}

void ov_obj_slice_get(ov_obj_t self_in, ov_obj_t *start, ov_obj_t *stop, ov_obj_t *step) {
    const ov_obj_slice_t *self = (const ov_obj_slice_t *)OV_OBJ_TO_PTR(self_in);
    *start = self->start;
    *stop = self->stop;
    *step = self->step;
}

// A bound as a machine int; big ints lie beyond every length, so they clamp to +-2^30.
static ov_int_t slice_bound(ov_obj_t o) {
    if (ov_obj_is_exact_type(o, &ov_type_int)) {
        ov_int_t v;
        const mpz_t *z = &((const ov_obj_int_t *)OV_OBJ_TO_PTR(o))->mpz;
        // A value can fit a machine int and still lie outside the small-int range, so both cases
        // clamp. The sign alone picks the end: 2^40 becomes OV_SMALL_INT_MAX and -2^40 becomes
        // OV_SMALL_INT_MIN.
        if (!mpz_as_int_checked(z, &v) || v > OV_SMALL_INT_MAX || v < OV_SMALL_INT_MIN) {
            return mpz_is_neg(z) ? OV_SMALL_INT_MIN : OV_SMALL_INT_MAX;
        }
        return v;
    }
    return ov_obj_get_int(o);
}

void ov_obj_slice_indices(ov_obj_t self_in, ov_int_t length, ov_bound_slice_t *result) {
    const ov_obj_slice_t *self = (const ov_obj_slice_t *)OV_OBJ_TO_PTR(self_in);
    // The step is resolved first because its sign selects the defaults and the clamping range of
    // both bounds.
    ov_int_t step = self->step == ov_const_none ? 1 : slice_bound(self->step);
    if (step == 0) {
        ov_raise_ValueError_varg(OV_ERROR_TEXT("%q step cannot be zero"), OV_QSTR_slice);
    }
    ov_int_t start, stop;
    if (step > 0) {
        // Going forward, both bounds end up in 0..length. With length 5, slice(-3, 100) gives
        // start -3 + 5 = 2 and stop 5. The stop may still lie below the start, as in slice(4, 1),
        // and then nothing is selected.
        start = self->start == ov_const_none ? 0 : slice_bound(self->start);
        stop = self->stop == ov_const_none ? length : slice_bound(self->stop);
        if (self->start != ov_const_none) {
            if (start < 0) {
                start += length;
            }
            start = start < 0 ? 0 : start > length ? length : start;
        }
        if (self->stop != ov_const_none) {
            if (stop < 0) {
                stop += length;
            }
            stop = stop < 0 ? 0 : stop > length ? length : stop;
        }
    } else {
        // Going backward, both bounds end up in -1..length - 1, where a stop of -1 means just
        // before the first item. With length 5 and step -1, omitted bounds give 4 and -1, which
        // covers items 4 down to 0.
        start = self->start == ov_const_none ? length - 1 : slice_bound(self->start);
        stop = self->stop == ov_const_none ? -1 : slice_bound(self->stop);
        if (self->start != ov_const_none) {
            if (start < 0) {
                start += length;
            }
            start = start < -1 ? -1 : start > length - 1 ? length - 1 : start;
        }
        // An explicit stop of -1 counts from the end and becomes 4 for length 5, whereas the
        // default -1 must stay as it is. That is why defaults skip this adjustment.
        if (self->stop != ov_const_none) {
            if (stop < 0) {
                stop += length;
            }
            stop = stop < -1 ? -1 : stop > length - 1 ? length - 1 : stop;
        }
    }
    result->start = start;
    result->stop = stop;
    result->step = step;
}

static ov_obj_t slice_indices(ov_obj_t self_in, ov_obj_t length_obj) {
    ov_int_t length = ov_obj_get_int(length_obj);
    // A negative length would put the upper clamp limit below the lower one, so it is refused
    // before the bounds are worked out.
    if (length < 0) {
        ov_raise_ValueError(OV_ERROR_TEXT("length should not be negative"));
    }
    ov_bound_slice_t b;
    ov_obj_slice_indices(self_in, length, &b);
    ov_obj_t items[3] = {ov_obj_new_int(b.start), ov_obj_new_int(b.stop), ov_obj_new_int(b.step)};
    return ov_obj_new_tuple(3, items);
}
static OV_DEFINE_CONST_FUN_OBJ_2(slice_indices_obj, slice_indices);

static void slice_print(const ov_print_t *print, ov_obj_t o_in, ov_print_kind_t kind) {
    (void)kind;
    const ov_obj_slice_t *o = (const ov_obj_slice_t *)OV_OBJ_TO_PTR(o_in);
    ov_print_str(print, "slice(");
    ov_obj_print_helper(print, o->start, PRINT_REPR);
    ov_print_str(print, ", ");
    ov_obj_print_helper(print, o->stop, PRINT_REPR);
    ov_print_str(print, ", ");
    ov_obj_print_helper(print, o->step, PRINT_REPR);
    ov_print_str(print, ")");
}

static ov_obj_t slice_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    // ov_obj_new_slice allocates with ov_type_slice, so the type of a subclass would be lost.
    if (type != &ov_type_slice) {
        ov_raise_NotImplementedError(OV_ERROR_TEXT("Cannot subclass slice"));
    }
    ov_arg_check_num(n_args, n_kw, 1, 3, false);
    ov_obj_t start = ov_const_none, stop = ov_const_none, step = ov_const_none;
    // A single argument is the stop, not the start: slice(5) has start None and stop 5.
    if (n_args == 1) {
        stop = args[0];
    } else {
        start = args[0];
        stop = args[1];
        if (n_args == 3) {
            step = args[2];
        }
    }
    return ov_obj_new_slice(start, stop, step);
}

static ov_obj_t slice_unary_op(ov_unary_op_t op, ov_obj_t o_in) {
    // Answers nothing: a slice is unhashable.
    (void)op;
    (void)o_in;
    return OV_OBJ_NULL;
}

// On a load dest[0] arrives as OV_OBJ_NULL, and an unknown name leaves it so, which means not
// found. A plain field fills dest[0] alone; indices also puts the slice in dest[1], so that the
// call receives it as self.
static void slice_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    if (dest[0] != OV_OBJ_NULL) {
        return;  // read-only
    }
    const ov_obj_slice_t *self = (const ov_obj_slice_t *)OV_OBJ_TO_PTR(self_in);
    if (attr == OV_QSTR_start) {
        dest[0] = self->start;
    } else if (attr == OV_QSTR_stop) {
        dest[0] = self->stop;
    } else if (attr == OV_QSTR_step) {
        dest[0] = self->step;
    } else if (attr == OV_QSTR_indices) {
        dest[0] = OV_OBJ_FROM_PTR(&slice_indices_obj);
        dest[1] = self_in;
    }
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_slice, OV_QSTR_slice, OV_TF_NONE, make_new, slice_make_new, print, slice_print,
                         unary_op, slice_unary_op, attr, slice_attr);
