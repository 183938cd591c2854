// float and complex.
//
// A float lives in the object word itself (30 significant bits, see py/obj.h); a complex is a heap
// pair of single-precision floats. All arithmetic is single precision through the C library's
// float functions, and every text conversion goes through ov_format_float (py/formatfloat.h).
#pragma once

#include "py/obj.h"

typedef struct _ov_obj_complex_t {
    ov_obj_base_t base;
    ov_float_t real;
    ov_float_t imag;
} ov_obj_complex_t;
static_assert(sizeof(ov_obj_complex_t) == 12, "complex layout");

// The float operator with a float left operand; null when rhs_in is not a number.
ov_obj_t ov_obj_float_binary_op(ov_binary_op_t op, ov_float_t lhs_val, ov_obj_t rhs_in);
// A comparison (LESS .. MORE_EQUAL) of a float with an int by exact values.
ov_obj_t ov_obj_float_int_compare(ov_binary_op_t op, ov_float_t lhs_val, ov_obj_t rhs_int);
// The complex operator with a complex left operand; null when rhs_in is not a number.
ov_obj_t ov_obj_complex_binary_op(ov_binary_op_t op, ov_float_t lhs_real, ov_float_t lhs_imag, ov_obj_t rhs_in);
// *x becomes floor(*x / *y), *y the remainder with y's sign (y != 0).
void ov_obj_float_divmod(ov_float_t *x, ov_float_t *y);
void ov_obj_complex_get(ov_obj_t self_in, ov_float_t *real, ov_float_t *imag);
// hi x 2^32 + lo as a float.
ov_float_t ov_uint64_to_float(uint32_t lo, uint32_t hi);

// hash() of a float: an integral value hashes like the equal int (small or big), other values
// by their truncation; infinities and NaN have fixed hashes.
ov_int_t ov_float_hash(ov_float_t f);
// The int whose small-int word a float's hash becomes (what ov_float_hash computes, boxed).
static inline ov_obj_t ov_float_hash_obj(ov_float_t f) { return OV_OBJ_NEW_SMALL_INT(ov_float_hash(f)); }

// Slots.
ov_obj_t ov_float_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args);
void ov_float_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind);
ov_obj_t ov_float_unary_op(ov_unary_op_t op, ov_obj_t o_in);
ov_obj_t ov_float_binary_op(ov_binary_op_t op, ov_obj_t lhs_in, ov_obj_t rhs_in);
