// Sequence helpers shared by list, tuple, str, bytes, array and range.
#include "py/sequence.h"

#include <string.h>

#include "py/gc.h"
#include "py/runtime.h"

// Heap blocks are rounded up to whole blocks and carry the object header in front.
#define SEQ_SIZE_LIMIT (0x7FFFFFFFu)

OV_NORETURN static void raise_small_int_overflow(void) {
    ov_raise_msg(&ov_type_OverflowError, OV_ERROR_TEXT("small int overflow"));
}

// The sum is done in 64 bits so that a large count cannot wrap on a 32-bit size_t and slip under
// the limit: 0x20000000 items of 4 bytes give 0x80000000 and raise. Block rounding counts only in
// the check; the result is the unrounded size, header included.
size_t ov_seq_checked_bytes(size_t count, size_t item_size, size_t header) {
    uint64_t bytes = (uint64_t)count * item_size + header + (BYTES_PER_BLOCK - 1);
    if (bytes > SEQ_SIZE_LIMIT) {
        raise_small_int_overflow();
    }
    return (size_t)((uint64_t)count * item_size + header);
}

// Returns the item count of the repetition, not its bytes. The count is tested by itself first,
// which keeps the byte product in the second test within 64 bits. An item size of 0 is counted as
// 1.
size_t ov_seq_multiply_len(size_t item_size, size_t len, size_t n) {
    uint64_t count = (uint64_t)len * n;
    // The object header (at most four words) is part of the block too.
    if (count > SEQ_SIZE_LIMIT ||
        count * (item_size == 0 ? 1 : item_size) + 16 + (BYTES_PER_BLOCK - 1) > SEQ_SIZE_LIMIT) {
        raise_small_int_overflow();
    }
    return (size_t)count;
}

// dest must have room for n * len items, which ov_seq_multiply_len checks beforehand, and must not
// overlap items because the copy is memcpy. With n of 0 nothing is written.
void ov_seq_multiply(const void *items, size_t item_size, size_t len, size_t n, void *dest) {
    size_t bytes = item_size * len;
    uint8_t *d = (uint8_t *)dest;
    for (size_t i = 0; i < n; i++) {
        memcpy(d, items, bytes);
        d += bytes;
    }
}

void ov_seq_get_items(ov_obj_t seq, size_t *len, ov_obj_t **items) {
    if (ov_obj_is_type(seq, &ov_type_list)) {
        ov_obj_list_get(seq, len, items);
    } else {
        ov_obj_get_array(seq, len, items);
    }
}

// The bounds are worked out once, from the length at entry, so items appended by a comparison are
// not searched beyond the original stop.
ov_obj_t ov_seq_index_obj(ov_obj_t seq, size_t n_args, const ov_obj_t *args) {
    size_t len;
    ov_obj_t *items;
    ov_seq_get_items(seq, &len, &items);
    const ov_obj_type_t *type = ov_obj_get_type(seq);
    ov_obj_t value = args[1];
    size_t start = 0;
    size_t stop = len;
    if (n_args >= 3) {
        start = ov_get_index(type, len, args[2], true);
        if (n_args >= 4) {
            stop = ov_get_index(type, len, args[3], true);
        }
    }
    for (size_t i = start; i < stop; i++) {
        // The comparison may run user code that changes the sequence: read it again each time.
        ov_seq_get_items(seq, &len, &items);
        // A comparison has shortened the sequence; the search ends in the ValueError below instead
        // of reading past the end.
        if (i >= len) {
            break;
        }
        if (ov_obj_equal(items[i], value)) {
            return OV_OBJ_NEW_SMALL_INT((ov_int_t)i);
        }
    }
    ov_raise_ValueError(OV_ERROR_TEXT("object not in sequence"));
}

// There is no fixed stop: the length is read again for each index, so items appended by a
// comparison are counted too.
ov_obj_t ov_seq_count_obj(ov_obj_t seq, ov_obj_t value) {
    size_t len;
    ov_obj_t *items;
    size_t count = 0;
    for (size_t i = 0;; i++) {
        ov_seq_get_items(seq, &len, &items);
        if (i >= len) {
            break;
        }
        if (ov_obj_equal(items[i], value)) {
            count++;
        }
    }
    return OV_OBJ_NEW_SMALL_INT((ov_int_t)count);
}

// The first unequal pair decides, and only when there is none do the lengths. Less and less-equal
// are turned into more and more-equal by swapping the operands: (1, 2) < (1, 3) becomes (1, 3) >
// (1, 2), and the pair 3, 2 makes it true.
bool ov_seq_cmp_objs(ov_binary_op_t op, ov_obj_t seq1, ov_obj_t seq2) {
    size_t len1, len2;
    ov_obj_t *items1, *items2;
    ov_seq_get_items(seq1, &len1, &items1);
    ov_seq_get_items(seq2, &len2, &items2);
    // Different lengths settle equality before any user comparison runs.
    if (op == OV_BINARY_OP_EQUAL && len1 != len2) {
        return false;
    }
    if (op == OV_BINARY_OP_LESS || op == OV_BINARY_OP_LESS_EQUAL) {
        ov_obj_t t = seq1;
        seq1 = seq2;
        seq2 = t;
        op = op == OV_BINARY_OP_LESS ? OV_BINARY_OP_MORE : OV_BINARY_OP_MORE_EQUAL;
    }
    for (size_t i = 0;; i++) {
        ov_seq_get_items(seq1, &len1, &items1);
        ov_seq_get_items(seq2, &len2, &items2);
        if (i >= len1 || i >= len2) {
            break;
        }
        // Held in locals (seen by the collector) across the user comparisons below.
        ov_obj_t a = items1[i];
        ov_obj_t b = items2[i];
        if (!ov_obj_equal(a, b)) {
            if (op == OV_BINARY_OP_EQUAL) {
                return false;
            }
            // Only the True object itself counts as true here; another truthy result from a user
            // comparison gives false.
            return ov_binary_op(op, a, b) == ov_const_true;
        }
    }
    ov_seq_get_items(seq1, &len1, &items1);
    ov_seq_get_items(seq2, &len2, &items2);
    // One sequence is a prefix of the other, so the longer is the greater: [1, 2] > [1] is true.
    if (len1 != len2) {
        return op != OV_BINARY_OP_EQUAL && len1 > len2;
    }
    // The sequences are equal, which satisfies == and >= but not >.
    return op != OV_BINARY_OP_MORE;
}

bool ov_seq_cmp_bytes(ov_binary_op_t op, const uint8_t *data1, size_t len1, const uint8_t *data2, size_t len2) {
    if (op == OV_BINARY_OP_EQUAL && len1 != len2) {
        return false;
    }
    if (op == OV_BINARY_OP_LESS || op == OV_BINARY_OP_LESS_EQUAL) {
        const uint8_t *td = data1;
        data1 = data2;
        data2 = td;
        size_t tl = len1;
        len1 = len2;
        len2 = tl;
        op = op == OV_BINARY_OP_LESS ? OV_BINARY_OP_MORE : OV_BINARY_OP_MORE_EQUAL;
    }
    size_t min_len = len1 < len2 ? len1 : len2;
    // When either side is empty memcmp is skipped, so its data pointer is not used and the lengths
    // decide.
    int res = min_len == 0 ? 0 : memcmp(data1, data2, min_len);
    if (op == OV_BINARY_OP_EQUAL) {
        return res == 0;
    }
    if (res != 0) {
        return res > 0;
    }
    if (len1 != len2) {
        return len1 > len2;
    }
    return op != OV_BINARY_OP_MORE;
}

bool ov_seq_get_fast_slice_indexes(ov_uint_t len, ov_obj_t slice, ov_bound_slice_t *indexes) {
    ov_obj_slice_indices(slice, (ov_int_t)len, indexes);
    if (indexes->step < 0) {
        // Point just past the last item taken when walking down.
        ov_int_t a = indexes->stop + 1, b = indexes->start + 1;
        // For a negative step stop becomes inclusive: start 4, stop -1 gives 0, and the walk takes
        // 4 down to 0. Taking the smaller value also keeps stop at or below start + 1, so start 1,
        // stop 3 gives 2, and a walk from 1 down to 2 takes nothing.
        indexes->stop = a < b ? a : b;
    } else if (indexes->stop < indexes->start) {
        // An empty range, and the insertion point for slice assignment.
        indexes->stop = indexes->start;
    }
    return indexes->step == 1;
}

// The bounds must have gone through ov_seq_get_fast_slice_indexes, since stop is inclusive for a
// negative step and exclusive for a positive one.
ov_obj_t ov_seq_extract_slice(const ov_obj_t *items, const ov_bound_slice_t *indexes) {
    ov_int_t start = indexes->start, stop = indexes->stop, step = indexes->step;
    ov_obj_t res = ov_obj_new_list(0, nullptr);
    if (step < 0) {
        for (ov_int_t i = start; i >= stop; i += step) {
            ov_obj_list_append(res, items[i]);
        }
    } else {
        for (ov_int_t i = start; i < stop; i += step) {
            ov_obj_list_append(res, items[i]);
        }
    }
    return res;
}
