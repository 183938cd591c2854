// Operations shared by the sequence types (list, tuple, str, bytes, array, range) and slice
// normalisation.
//
// Guarantees:
// - Every repetition and pre-sizing path sizes its block with ov_seq_multiply_len or
//   ov_seq_checked_bytes: count x item size plus the heap's block rounding must stay within
//   0x7FFFFFFF, else OverflowError "small int overflow" before anything is allocated.
// - The object-array functions take the sequence object, not a raw item pointer: each user
//   comparison (__eq__, __lt__) may grow, shrink or clear a list and move its item array, so they
//   read the items and the length again after every comparison.
#pragma once

#include "py/obj.h"

typedef struct _ov_bound_slice_t {
    ov_int_t start;
    ov_int_t stop;
    ov_int_t step;
} ov_bound_slice_t;

// Normalised bounds of a slice over a sequence of the given length (step 0: ValueError).
void ov_obj_slice_indices(ov_obj_t self_in, ov_int_t length, ov_bound_slice_t *result);
// The slice's three fields.
void ov_obj_slice_get(ov_obj_t self_in, ov_obj_t *start, ov_obj_t *stop, ov_obj_t *step);

// Bytes for count items of item_size plus header bytes, checked as above.
size_t ov_seq_checked_bytes(size_t count, size_t item_size, size_t header);
// Length of n repetitions of len items of item_size (n > 0), checked as above.
size_t ov_seq_multiply_len(size_t item_size, size_t len, size_t n);
// Writes n copies of the len items one after the other into dest.
void ov_seq_multiply(const void *items, size_t item_size, size_t len, size_t n, void *dest);

// Items and length of a tuple-like object or a list (the arrays the functions below walk).
void ov_seq_get_items(ov_obj_t seq, size_t *len, ov_obj_t **items);
// seq.index(value[, start[, end]]): args = (seq, value[, start[, end]]).
ov_obj_t ov_seq_index_obj(ov_obj_t seq, size_t n_args, const ov_obj_t *args);
ov_obj_t ov_seq_count_obj(ov_obj_t seq, ov_obj_t value);
// Lexicographic <, >, ==, <=, >= of two object sequences.
bool ov_seq_cmp_objs(ov_binary_op_t op, ov_obj_t seq1, ov_obj_t seq2);
bool ov_seq_cmp_bytes(ov_binary_op_t op, const uint8_t *data1, size_t len1, const uint8_t *data2, size_t len2);

// Bounds for slice access; true exactly when the step is 1 (the fast path).
bool ov_seq_get_fast_slice_indexes(ov_uint_t len, ov_obj_t slice, ov_bound_slice_t *indexes);
// A new list of the items the bounds select.
ov_obj_t ov_seq_extract_slice(const ov_obj_t *items, const ov_bound_slice_t *indexes);
