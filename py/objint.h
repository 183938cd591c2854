// Integers and booleans.
//
// An int is a small int in the object word (-2^30 .. 2^30-1) or an ov_obj_int_t on the heap
// holding an mpz. Arithmetic results that fit 31 bits are always demoted to small ints, but the
// 64-bit constructors and the text parser may return heap objects for small values, so every
// operation here accepts both forms for every value. Booleans are the immediate words False and
// True; in arithmetic they act as 0 and 1.
#pragma once

#include "py/mpz.h"
#include "py/obj.h"

typedef struct _ov_obj_int_t {
    ov_obj_base_t base;
    mpz_t mpz;
} ov_obj_int_t;
static_assert(sizeof(ov_obj_int_t) == 16, "int object layout");

// The int inside an instance of a Python subclass of int, any other object as it is: native
// methods and operators reach a subclass instance's value through it.
ov_obj_t ov_obj_int_native_of_instance(ov_obj_t o);
static inline ov_obj_t ov_obj_int_self(ov_obj_t o) {
    if (OV_LIKELY(ov_obj_is_small_int(o) || !(ov_obj_get_type(o)->flags & OV_TF_CLASS))) {
        return o;
    }
    return ov_obj_int_native_of_instance(o);
}

// Construction and conversion (the common ones are declared in py/obj.h).
ov_obj_int_t *ov_obj_int_new_mpz(void);
ov_obj_t ov_obj_int_from_bytes_impl(bool big_endian, size_t len, const uint8_t *buf);
void ov_obj_int_to_bytes_impl(ov_obj_t self_in, bool big_endian, size_t len, uint8_t *buf);
int ov_obj_int_sign(ov_obj_t self_in);
ov_float_t ov_obj_int_as_float_impl(ov_obj_t self_in);
// Demotes a heap int whose value fits 31 bits; returns the word to use.
ov_obj_t ov_obj_int_normalize(ov_obj_int_t *o);

// Text of an int (bases 2..16): see ov_obj_int_formatted in py/obj.h.
size_t ov_int_format_size(size_t num_bits, int base, const char *prefix, char separator);

// Field-fit checks for to_bytes and binary packing: OverflowError "value must fit in %d byte(s)".
void ov_small_int_buffer_overflow_check(ov_int_t val, size_t nbytes, bool is_signed);
void ov_obj_int_buffer_overflow_check(ov_obj_t self_in, size_t nbytes, bool is_signed);

// Python-style remainder and floor quotient of machine ints (divisor != 0): the one definition
// the runtime's operators and the VM's inline small-int path share. The quotient of
// OV_SMALL_INT_MIN by -1 leaves the small-int range; callers check the result's range.
static inline ov_int_t ov_small_int_modulo(ov_int_t dividend, ov_int_t divisor) {
    if (divisor == -1) {
        return 0;  // also avoids INT_MIN % -1
    }
    ov_int_t r = dividend % divisor;
    if (r != 0 && ((r < 0) != (divisor < 0))) {
        r += divisor;
    }
    return r;
}
static inline ov_int_t ov_small_int_floor_divide(ov_int_t num, ov_int_t denom) {
    if (denom == -1) {
        return -num;
    }
    if (num < 0 && denom >= 0) {
        num += 1 - denom;
    } else if (num >= 0 && denom < 0) {
        num -= 1 + denom;
    }
    return num / denom;
}

// The slots of the int and bool types.
ov_obj_t ov_obj_int_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args);
void ov_obj_int_print(const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind);
ov_obj_t ov_obj_int_unary_op(ov_unary_op_t op, ov_obj_t o_in);
ov_obj_t ov_obj_int_binary_op(ov_binary_op_t op, ov_obj_t lhs_in, ov_obj_t rhs_in);
ov_obj_t ov_obj_int_binary_op_extra_cases(ov_binary_op_t op, ov_obj_t lhs_in, ov_obj_t rhs_in);
