// The range type and its iterator. Bounds are machine ints, but every step is computed in 64
// bits: the next value is never formed when it would pass stop, so ranges near +-2^31 end where
// they should, and values outside the small-int range come out as big ints.
#include "py/argcheck.h"
#include "py/objint.h"
#include "py/ovprint.h"
#include "py/runtime.h"
#include "py/sequence.h"

// Describes a run of integers by start, stop and step without storing the items; length, truth,
// items and slices are worked out from those numbers on demand. range_make_new refuses a zero
// step, and range_len relies on that because it divides by step. Iteration copies the bounds into
// a separate record, so the range itself does not change and several walks can run at once.
// Slicing gives another range, indexing an integer object.
typedef struct _ov_obj_range_t {
    ov_obj_base_t base;
    ov_int_t start;
    ov_int_t stop;
    ov_int_t step;
} ov_obj_range_t;

typedef struct _ov_obj_range_it_t {
    ov_obj_base_t base;
    ov_int_t cur;
    ov_int_t stop;
    ov_int_t step;
} ov_obj_range_it_t;
static_assert(sizeof(ov_obj_range_it_t) <= sizeof(ov_obj_iter_buf_t), "range iterator fits the caller's room");

static ov_obj_t new_int_64(int64_t v) {
    if (v >= OV_SMALL_INT_MIN && v <= OV_SMALL_INT_MAX) {
        return OV_OBJ_NEW_SMALL_INT((ov_int_t)v);
    }
    return ov_obj_new_int_from_ll(v);
}

static ov_obj_t range_it_iternext(ov_obj_t o_in) {
    ov_obj_range_it_t *o = (ov_obj_range_it_t *)OV_OBJ_TO_PTR(o_in);
    if ((o->step > 0 && o->cur < o->stop) || (o->step < 0 && o->cur > o->stop)) {
        ov_int_t value = o->cur;
        // The sum is compared before it is narrowed. With cur 2147483646, stop 2147483647 and step
        // 5, next is 2147483651, too big for 32 bits, so cur becomes stop and the following call
        // ends the iteration.
        int64_t next = (int64_t)o->cur + o->step;
        bool passed = o->step > 0 ? next >= o->stop : next <= o->stop;
        o->cur = passed ? o->stop : (ov_int_t)next;
        return ov_obj_new_int(value);
    }
    return OV_OBJ_STOP_ITERATION;
}

extern const ov_obj_type_t ov_type_range_it;
OV_DEFINE_CONST_OBJ_TYPE(ov_type_range_it, OV_QSTR_iterator, OV_TF_ITER_NEXT, iternext, range_it_iternext);

static ov_obj_t range_getiter(ov_obj_t o_in, ov_obj_iter_buf_t *iter_buf) {
    const ov_obj_range_t *r = (const ov_obj_range_t *)OV_OBJ_TO_PTR(o_in);
    ov_obj_range_it_t *o;
    // A caller may lend room for the iterator, which saves a heap allocation. The type is then set
    // by hand, and the iterator lasts no longer than that room.
    if (iter_buf != nullptr) {
        o = (ov_obj_range_it_t *)iter_buf;
        o->base.type = &ov_type_range_it;
    } else {
        o = ov_obj_malloc(ov_obj_range_it_t, &ov_type_range_it);
    }
    o->cur = r->start;
    o->stop = r->stop;
    o->step = r->step;
    return OV_OBJ_FROM_PTR(o);
}

static int64_t range_len(const ov_obj_range_t *self) {
    // Adding step and moving one back makes the division round up. range(0, 10, 3) gives (10 + 3 -
    // 1) / 3 = 4, and range(10, 0, -3) gives (-10 - 3 + 1) / -3 = 4. Bounds that point the wrong
    // way, as in range(5, 0), give a negative number, which counts as 0.
    int64_t len = (int64_t)self->stop - self->start + self->step;
    if (self->step > 0) {
        len -= 1;
    } else {
        len += 1;
    }
    len = len / self->step;
    return len < 0 ? 0 : len;
}

static void range_print(const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind) {
    (void)kind;
    const ov_obj_range_t *self = (const ov_obj_range_t *)OV_OBJ_TO_PTR(self_in);
    ov_printf(print, "range(%d, %d", (int)self->start, (int)self->stop);
    if (self->step == 1) {
        ov_print_str(print, ")");
    } else {
        ov_printf(print, ", %d)", (int)self->step);
    }
}

static ov_obj_t range_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_arg_check_num(n_args, n_kw, 1, 3, false);
    ov_obj_range_t *o = ov_obj_malloc(ov_obj_range_t, type);
    o->start = 0;
    o->step = 1;
    // A lone argument is the stop; with two or three, the first is the start.
    if (n_args == 1) {
        o->stop = ov_obj_get_int(args[0]);
    } else {
        o->start = ov_obj_get_int(args[0]);
        o->stop = ov_obj_get_int(args[1]);
        if (n_args == 3) {
            o->step = ov_obj_get_int(args[2]);
            if (o->step == 0) {
                ov_raise_ValueError_varg(OV_ERROR_TEXT("%q step cannot be zero"), OV_QSTR_range);
            }
        }
    }
    return OV_OBJ_FROM_PTR(o);
}

static ov_obj_t range_unary_op(ov_unary_op_t op, ov_obj_t self_in) {
    const ov_obj_range_t *self = (const ov_obj_range_t *)OV_OBJ_TO_PTR(self_in);
    int64_t len = range_len(self);
    switch (op) {
        // Truth has no size limit, whereas len() raises OverflowError for a count beyond the
        // small-int range.
        case OV_UNARY_OP_BOOL: return ov_obj_new_bool(len > 0);
        case OV_UNARY_OP_LEN:
            if (len > OV_SMALL_INT_MAX) {
                ov_raise_msg(&ov_type_OverflowError, OV_ERROR_TEXT("small int overflow"));
            }
            return OV_OBJ_NEW_SMALL_INT((ov_int_t)len);
        default: return OV_OBJ_NULL;
    }
}

static ov_int_t clamp_int32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (ov_int_t)v; }

static ov_obj_t range_subscr(ov_obj_t self_in, ov_obj_t index, ov_obj_t value) {
    if (value != OV_OBJ_SENTINEL) {
        return OV_OBJ_NULL;  // load only
    }
    const ov_obj_range_t *self = (const ov_obj_range_t *)OV_OBJ_TO_PTR(self_in);
    int64_t len = range_len(self);
    if (len > OV_SMALL_INT_MAX) {
        len = OV_SMALL_INT_MAX;
    }
    if (ov_obj_is_type(index, &ov_type_slice)) {
        ov_bound_slice_t s;
        ov_obj_slice_indices(index, (ov_int_t)len, &s);
        ov_obj_range_t *o = ov_obj_malloc(ov_obj_range_t, &ov_type_range);
        // A slice position p maps to the value start + step * p. range(0, 10, 3)[1:3] becomes
        // start 3, stop 9, step 3, which yields 3 and 6. The products are formed in 64 bits and
        // then limited to 32 before they are stored.
        o->start = clamp_int32((int64_t)self->start + (int64_t)self->step * s.start);
        o->stop = clamp_int32((int64_t)self->start + (int64_t)self->step * s.stop);
        o->step = clamp_int32((int64_t)self->step * s.step);
        return OV_OBJ_FROM_PTR(o);
    }
    size_t i = ov_get_index(self->base.type, (size_t)len, index, false);
    // For example, range(10, 0, -3)[2] is 10 + 2 * -3 = 4.
    return new_int_64((int64_t)self->start + (int64_t)i * self->step);
}

static void range_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    if (dest[0] != OV_OBJ_NULL) {
        return;  // read-only
    }
    const ov_obj_range_t *self = (const ov_obj_range_t *)OV_OBJ_TO_PTR(self_in);
    if (attr == OV_QSTR_start) {
        dest[0] = ov_obj_new_int(self->start);
    } else if (attr == OV_QSTR_stop) {
        dest[0] = ov_obj_new_int(self->stop);
    } else if (attr == OV_QSTR_step) {
        dest[0] = ov_obj_new_int(self->step);
    }
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_range, OV_QSTR_range, OV_TF_NONE, make_new, range_make_new, print, range_print,
                         unary_op, range_unary_op, attr, range_attr, subscr, range_subscr, iter, range_getiter);
