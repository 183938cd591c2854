// The list type.
#include "py/objlist.h"

#include <string.h>

#include "py/argcheck.h"
#include "py/gc.h"
#include "py/ovprint.h"
#include "py/runtime.h"
#include "py/sequence.h"

// Implements a growable array of object words and exposes it both as functions for the rest of the
// runtime and as the slots and method table of the Python type. The methods reach the native list
// through list_self, so instances of Python subclasses share the same code. Growing and shrinking
// go through list_resize, which keeps items and alloc in step, while len is kept by its callers.
// Sorting takes the array out of the object for its whole run, and a null items pointer marks that
// state for the other functions. Code that can run Python callbacks has to fetch the length and
// the items again afterwards.
#define LIST_MIN_ALLOC (4)

// Callers must pass a list or an instance of a subclass of it, because the result of the cast is
// used as it comes.
static ov_obj_list_t *list_self(ov_obj_t self_in) {
    if (!ov_obj_is_exact_type(self_in, &ov_type_list)) {
        // A Python subclass: work on its native list.
        self_in = ov_obj_cast_to_native_base(self_in, OV_OBJ_FROM_PTR(&ov_type_list));
    }
    return (ov_obj_list_t *)OV_OBJ_TO_PTR(self_in);
}

// Reallocates the item array to exactly new_alloc slots, zeroing the slots from zero_from on.
static void list_resize(ov_obj_list_t *self, size_t new_alloc, size_t zero_from) {
    // Called for its check on the byte count alone, while items and alloc are still untouched.
    ov_seq_checked_bytes(new_alloc, sizeof(ov_obj_t), 0);
    // The old alloc is handed over as the size of the old array, so the two must match at every
    // call. The array may move here: a pointer taken from items earlier is stale afterwards.
    self->items = m_renew(ov_obj_t, self->items, self->alloc, new_alloc);
    self->alloc = new_alloc;
    // Passing zero_from equal to new_alloc skips the clearing, which suits a shrink or a growth
    // whose new slots are all filled at once.
    if (zero_from < new_alloc) {
        memset(self->items + zero_from, 0, (new_alloc - zero_from) * sizeof(ov_obj_t));
    }
}

// A list being sorted has no item array (see ov_obj_list_sort); a change to it is refused at once.
static void list_check_not_sorting(ov_obj_list_t *self) {
    // Extend's array copy and slice assignment ask this first because they work directly on the
    // array. Append and clear do not: they give the list a fresh array, and the sort finds it when
    // it finishes.
    if (self->items == nullptr) {
        ov_raise_ValueError(OV_ERROR_TEXT("list modified during sort"));
    }
}

void ov_obj_list_init(ov_obj_list_t *o, size_t n) {
    o->base.type = &ov_type_list;
    size_t alloc = n < LIST_MIN_ALLOC ? LIST_MIN_ALLOC : n;
    ov_seq_checked_bytes(alloc, sizeof(ov_obj_t), 0);
    // The object is a consistent empty list before the allocation below, so a collection started
    // by that allocation meets no stale pointer or length.
    o->alloc = 0;
    o->len = 0;
    o->items = nullptr;
    o->items = m_new0(ov_obj_t, alloc);
    o->alloc = alloc;
    o->len = n;
}

ov_obj_t ov_obj_new_list(size_t n, ov_obj_t *items) {
    ov_obj_list_t *o = ov_obj_malloc(ov_obj_list_t, &ov_type_list);
    ov_obj_list_init(o, n);
    // Without items the caller gets n null slots and has to fill them itself, as list addition and
    // multiplication do.
    if (items != nullptr && n > 0) {
        memcpy(o->items, items, n * sizeof(ov_obj_t));
    }
    return OV_OBJ_FROM_PTR(o);
}

// Hands out the list's own array, not a copy, so the pointer holds only until the next resize. For
// a list being sorted the results are length 0 and a null pointer.
void ov_obj_list_get(ov_obj_t self_in, size_t *len, ov_obj_t **items) {
    ov_obj_list_t *self = list_self(self_in);
    *len = self->len;
    *items = self->items;
}

// Changes the count alone: nothing is cleared or reallocated. The caller must keep len within
// alloc and put null in the slots it gives up.
void ov_obj_list_set_len(ov_obj_t self_in, size_t len) { list_self(self_in)->len = len; }

ov_obj_t ov_obj_list_append(ov_obj_t self_in, ov_obj_t arg) {
    ov_obj_list_t *self = list_self(self_in);
    if (self->len >= self->alloc) {
        // A full array of 4 slots grows to 8, then 16, which keeps the average cost of an append
        // constant. A list being sorted has alloc 0 and gets a new array of 4 slots here.
        size_t new_alloc = self->alloc < 2 ? LIST_MIN_ALLOC : self->alloc * 2;
        // Clearing starts one slot after len because slot len is written just below.
        list_resize(self, new_alloc, self->len + 1);
    }
    self->items[self->len++] = arg;
    return ov_const_none;
}

ov_obj_t ov_obj_list_extend(ov_obj_t self_in, ov_obj_t arg_in) {
    // Only an exact list has its array copied directly. An instance of a subclass is read through
    // its iterator, like any other iterable.
    if (ov_obj_is_exact_type(arg_in, &ov_type_list)) {
        ov_obj_list_t *self = list_self(self_in);
        ov_obj_list_t *arg = (ov_obj_list_t *)OV_OBJ_TO_PTR(arg_in);
        list_check_not_sorting(self);
        size_t n = arg->len;  // taken before growing: arg may be self
        if (n == 0) {
            return ov_const_none;  // (arg may be a list being sorted, without items)
        }
        if (self->len + n > self->alloc) {
            // Leaves four spare slots after the new items. With 3 items in 4 slots and 3 more to
            // add, 6 exceeds 4, so the array gets 10 slots and slots 6 to 9 are cleared.
            list_resize(self, ov_seq_multiply_len(sizeof(ov_obj_t), self->len + n + 4, 1), self->len + n);
        }
        // arg->items is read only after the resize, so a list extending itself copies from the
        // moved array. The source then ends where the destination starts, so the two ranges do not
        // overlap.
        memcpy(self->items + self->len, arg->items, n * sizeof(ov_obj_t));
        self->len += n;
        return ov_const_none;
    }
    ov_obj_iter_buf_t iter_buf;
    ov_obj_t iterable = ov_getiter(arg_in, &iter_buf);
    ov_obj_t item;
    while ((item = ov_iternext(iterable)) != OV_OBJ_STOP_ITERATION) {
        // Append looks the list up again for each item, since the iterator may run code that
        // resizes it. If the iterator raises, the items added so far stay in the list.
        ov_obj_list_append(self_in, item);
    }
    return ov_const_none;
}

ov_obj_t ov_obj_list_pop(ov_obj_t self_in, size_t index) {
    ov_obj_list_t *self = list_self(self_in);
    if (self->len == 0) {
        ov_raise_IndexError_varg(OV_ERROR_TEXT("pop from empty %q"), OV_QSTR_list);
    }
    // The index must already be below len. Subscript deletion and the pop method get it from
    // ov_get_index, and remove compares it with len first.
    ov_obj_t ret = self->items[index];
    self->len--;
    // len is already one less here, so the count is that of the items after index: with 5 items
    // and index 1, len is 4 and 3 items move down.
    memmove(self->items + index, self->items + index + 1, (self->len - index) * sizeof(ov_obj_t));
    // After the move the last item's old slot still holds a reference, which would break the rule
    // that spare slots are null.
    self->items[self->len] = OV_OBJ_NULL;
    // With 8 slots, going from 5 items to 4 keeps the array and going from 4 to 3 halves it. The
    // distance from the growth point keeps alternating appends and pops from reallocating each
    // time.
    if (self->alloc > LIST_MIN_ALLOC && 2 * self->len < self->alloc) {
        size_t new_alloc = self->alloc / 2 < LIST_MIN_ALLOC ? LIST_MIN_ALLOC : self->alloc / 2;
        list_resize(self, new_alloc, new_alloc);
    }
    return ret;
}

ov_obj_t ov_obj_list_insert(ov_obj_t self_in, ov_int_t index, ov_obj_t value) {
    ov_obj_list_t *self = list_self(self_in);
    ov_int_t len = (ov_int_t)self->len;
    // Positions out of range are clamped, not refused. With 3 items, -1 becomes 2, -9 becomes 0,
    // and 7 becomes 3, which is the same as an append.
    if (index < 0) {
        index += len;
        if (index < 0) {
            index = 0;
        }
    }
    if (index > len) {
        index = len;
    }
    // Appending a placeholder makes the room and raises the length. The local len keeps the old
    // count, so exactly the items from index on move up over the placeholder. The array may have
    // moved, so items is read only after this call.
    ov_obj_list_append(self_in, ov_const_none);
    memmove(self->items + index + 1, self->items + index, (size_t)(len - index) * sizeof(ov_obj_t));
    self->items[index] = value;
    return ov_const_none;
}

ov_obj_t ov_obj_list_remove(ov_obj_t self_in, ov_obj_t value) {
    // The same argument layout as list.index receives, so both share one search.
    ov_obj_t args[2] = {self_in, value};
    ov_obj_t index = ov_seq_index_obj(self_in, 2, args);
    // The comparisons may have changed the list: the position is used only if it still exists.
    ov_obj_list_t *self = list_self(self_in);
    size_t i = (size_t)OV_OBJ_SMALL_INT_VALUE(index);
    if (i < self->len) {
        ov_obj_list_pop(self_in, i);
    }
    return ov_const_none;
}

ov_obj_t ov_obj_list_clear(ov_obj_t self_in) {
    ov_obj_list_t *self = list_self(self_in);
    self->len = 0;
    // Gives up the grown capacity as well as the items. During a sort this creates a new array, so
    // the clear is noticed even though the list already looked empty.
    list_resize(self, LIST_MIN_ALLOC, 0);
    return ov_const_none;
}

void ov_obj_list_store(ov_obj_t self_in, ov_obj_t index, ov_obj_t value) {
    ov_obj_list_t *self = list_self(self_in);
    size_t i = ov_get_index(self->base.type, self->len, index, false);
    self->items[i] = value;
}

// ---- sort ----

static ov_obj_t sort_key(ov_obj_t key_fn, ov_obj_t item) {
    return key_fn == OV_OBJ_NULL ? item : ov_call_function_1(key_fn, item);
}

// In-place quicksort of head..tail (inclusive). a comes before b when (a < b) is
// binop_less_result; keys are computed afresh at every comparison.
static void ov_quicksort(ov_obj_t *head, ov_obj_t *tail, ov_obj_t key_fn, ov_obj_t binop_less_result) {
    // The function calls itself, so each level checks the remaining native stack before going
    // deeper.
    ov_cstack_check();
    while (head < tail) {
        // h starts one before head and t on the pivot because both scans step before they compare.
        // For [3, 1, 2] the pivot is 2: 3 and 1 are swapped, giving [1, 3, 2], then the pivot goes
        // to slot 1, giving [1, 2, 3].
        ov_obj_t *h = head - 1;
        ov_obj_t *t = tail;
        ov_obj_t v = sort_key(key_fn, tail[0]);
        for (;;) {
            // The test h < t comes first in both scans, so neither runs out of the range, whatever
            // the comparisons answer.
            do {
                ++h;
            } while (h < t && ov_binary_op(OV_BINARY_OP_LESS, sort_key(key_fn, h[0]), v) == binop_less_result);
            do {
                --t;
            } while (h < t && ov_binary_op(OV_BINARY_OP_LESS, v, sort_key(key_fn, t[0])) == binop_less_result);
            if (h >= t) {
                break;
            }
            ov_obj_t x = h[0];
            h[0] = t[0];
            t[0] = x;
        }
        // The scans have met at h: what lies left of it goes before the pivot and the rest after
        // it. This swap puts the pivot in its final place, so neither part below includes it.
        ov_obj_t x = h[0];
        h[0] = tail[0];
        tail[0] = x;
        // Recurse on the smaller part and loop on the larger, so the depth stays logarithmic.
        if (h - head < tail - h) {
            ov_quicksort(head, h - 1, key_fn, binop_less_result);
            head = h + 1;
        } else {
            ov_quicksort(h + 1, tail, key_fn, binop_less_result);
            tail = h - 1;
        }
    }
}

ov_obj_t ov_obj_list_sort(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_key, ARG_reverse };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_key, OV_ARG_KW_ONLY | OV_ARG_OBJ, {.u_rom_obj = OV_ROM_NONE}},
        {OV_QSTR_reverse, OV_ARG_KW_ONLY | OV_ARG_BOOL, {.u_bool = false}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    // pos_args[0] is the list itself and is left out of the parsing.
    ov_arg_parse_all(n_args - 1, pos_args + 1, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    ov_obj_list_t *self = list_self(pos_args[0]);
    // With at most one item the function returns before the key function is ever called.
    if (self->len <= 1) {
        return ov_const_none;
    }
    ov_obj_t key_fn = args[ARG_key].u_obj == ov_const_none ? OV_OBJ_NULL : args[ARG_key].u_obj;
    // Reverse order is not a second pass: the quicksort just expects the opposite answer from each
    // "less" comparison.
    ov_obj_t less_result = args[ARG_reverse].u_bool ? ov_const_false : ov_const_true;

    // Detach the items: the key function and the comparisons see an empty list with no array,
    // so they cannot free or move the array being sorted; any change to the list allocates a new
    // array, which is how a change is noticed. The locals keep the items visible to the collector.
    ov_obj_t *const items = self->items;
    const size_t len = self->len;
    const size_t alloc = self->alloc;
    self->items = nullptr;
    self->len = 0;
    self->alloc = 0;

    nlr_buf_t nlr;
    // nlr_push gives 0 at first and non-zero when an exception raised during the sort lands here.
    // Both ways run on into the code that puts the array back.
    bool failed = nlr_push(&nlr) != 0;
    if (!failed) {
        ov_quicksort(items, items + len - 1, key_fn, less_result);
        nlr_pop();
    }
    // Worked out before the fields are restored, since restoring wipes the evidence. The length is
    // tested too because ov_obj_list_set_len can change it without creating an array.
    bool modified = self->items != nullptr || self->len != 0;
    if (self->items != nullptr) {
        // Whatever was put into the list during the sort is dropped with this temporary array; the
        // original items take its place.
        m_del(ov_obj_t, self->items, self->alloc);
    }
    self->items = items;
    self->len = len;
    self->alloc = alloc;
    // The exception goes on only once the list is whole again. Sorting only swaps slots, so no
    // item is lost, though the order may be half done. This exception takes precedence over the
    // one for a modified list.
    if (failed) {
        nlr_jump(nlr.ret_val);
    }
    if (modified) {
        ov_raise_ValueError(OV_ERROR_TEXT("list modified during sort"));
    }
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_KW(ov_obj_list_sort_obj, 1, ov_obj_list_sort);

// ---- slots ----

static void list_print(const ov_print_t *print, ov_obj_t o_in, ov_print_kind_t kind) {
    const char *sep = ", ";
    // For JSON the printer passed in must be an ov_print_ext_t, as the separator is read from it.
    // Other kinds are turned into repr for the items, so a string inside a list is printed with
    // its quotes.
    if (kind == PRINT_JSON) {
        sep = ((const ov_print_ext_t *)print)->item_separator;
    } else {
        kind = PRINT_REPR;
    }
    ov_print_str(print, "[");
    // Printing an item may run user code (__repr__) that changes the list: read it each time.
    for (size_t i = 0;; i++) {
        ov_obj_list_t *o = list_self(o_in);
        if (i >= o->len) {
            break;
        }
        if (i > 0) {
            ov_print_str(print, sep);
        }
        ov_obj_print_helper(print, o->items[i], kind);
    }
    ov_print_str(print, "]");
}

static ov_obj_t list_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    ov_arg_check_num(n_args, n_kw, 0, 1, false);
    // The type argument plays no part: the result is a plain native list, filled from any iterable
    // through extend.
    ov_obj_t list = ov_obj_new_list(0, nullptr);
    if (n_args == 1) {
        ov_obj_list_extend(list, args[0]);
    }
    return list;
}

static ov_obj_t list_unary_op(ov_unary_op_t op, ov_obj_t self_in) {
    ov_obj_list_t *self = list_self(self_in);
    switch (op) {
        case OV_UNARY_OP_BOOL: return ov_obj_new_bool(self->len != 0);
        case OV_UNARY_OP_LEN: return OV_OBJ_NEW_SMALL_INT((ov_int_t)self->len);
        default: return OV_OBJ_NULL;
    }
}

static ov_obj_t list_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    ov_obj_list_t *o = list_self(lhs);
    switch (op) {
        case OV_BINARY_OP_ADD: {
            // The right operand may be an instance of a Python subclass of list: its native list.
            ov_obj_t rhs_list = ov_obj_cast_to_native_base(rhs, OV_OBJ_FROM_PTR(&ov_type_list));
            // A null result reports an unsupported operand to the caller instead of raising here.
            if (rhs_list == OV_OBJ_NULL) {
                return OV_OBJ_NULL;
            }
            ov_obj_list_t *p = (ov_obj_list_t *)OV_OBJ_TO_PTR(rhs_list);
            // For [1, 2] + [3], n is 3: two items go to slot 0 onwards and one to slot 2.
            size_t n = ov_seq_multiply_len(sizeof(ov_obj_t), o->len + p->len, 1);
            ov_obj_t res = ov_obj_new_list(n, nullptr);
            ov_obj_list_t *r = (ov_obj_list_t *)OV_OBJ_TO_PTR(res);
            // A list being sorted reads as empty and has no items to copy.
            if (o->len != 0) {
                memcpy(r->items, o->items, o->len * sizeof(ov_obj_t));
            }
            if (p->len != 0) {
                memcpy(r->items + o->len, p->items, p->len * sizeof(ov_obj_t));
            }
            return res;
        }
        // Returns lhs itself and not the native list inside it, so a subclass instance keeps its
        // identity after +=.
        case OV_BINARY_OP_INPLACE_ADD: ov_obj_list_extend(lhs, rhs); return lhs;
        case OV_BINARY_OP_MULTIPLY: {
            ov_int_t n;
            if (!ov_obj_get_int_maybe(rhs, &n)) {
                return OV_OBJ_NULL;
            }
            // Also guarantees that n is positive before it is converted to an unsigned count
            // below.
            if (n <= 0 || o->len == 0) {
                return ov_obj_new_list(0, nullptr);
            }
            size_t total = ov_seq_multiply_len(sizeof(ov_obj_t), o->len, (size_t)n);
            ov_obj_t res = ov_obj_new_list(total, nullptr);
            o = list_self(lhs);
            ov_seq_multiply(o->items, sizeof(ov_obj_t), o->len, (size_t)n,
                            ((ov_obj_list_t *)OV_OBJ_TO_PTR(res))->items);
            return res;
        }
        case OV_BINARY_OP_EQUAL:
        case OV_BINARY_OP_LESS:
        case OV_BINARY_OP_LESS_EQUAL:
        case OV_BINARY_OP_MORE:
        case OV_BINARY_OP_MORE_EQUAL:
            rhs = ov_obj_cast_to_native_base(rhs, OV_OBJ_FROM_PTR(&ov_type_list));  // also a subclass instance
            if (rhs == OV_OBJ_NULL) {
                // Equality with something that is not a list is simply false, while an ordering
                // comparison is reported as unsupported.
                return op == OV_BINARY_OP_EQUAL ? ov_const_false : OV_OBJ_NULL;
            }
            return ov_obj_new_bool(ov_seq_cmp_objs(op, lhs, rhs));
        default: return OV_OBJ_NULL;
    }
}

// Replaces [start, stop) by the value's items (a tuple or list; the list itself is copied first).
static void list_assign_slice(ov_obj_t self_in, ov_obj_t index, ov_obj_t value) {
    ov_obj_list_t *self = list_self(self_in);
    list_check_not_sorting(self);
    ov_bound_slice_t slice;
    // Only a slice that is one contiguous run can be replaced. The moves below need start <= stop
    // <= len.
    if (!ov_seq_get_fast_slice_indexes(self->len, index, &slice)) {
        ov_raise_obj(ov_obj_new_exception(&ov_type_NotImplementedError));
    }
    size_t value_len;
    ov_obj_t *value_items;
    ov_obj_get_array(value, &value_len, &value_items);
    ov_obj_t *copy = nullptr;
    if (value_items == self->items && value_len > 0) {
        // Growing may move the array the value's items live in.
        copy = m_new(ov_obj_t, value_len);
        memcpy(copy, value_items, value_len * sizeof(ov_obj_t));
        value_items = copy;
    }
    size_t start = (size_t)slice.start, stop = (size_t)slice.stop;
    // For 5 items with [1:2] replaced by 3 items, len_adj is 2. The tail in slots 2 to 4 must move
    // to 4 to 6 first, because the new items go to slots 1 to 3 and would overwrite it.
    ov_int_t len_adj = (ov_int_t)value_len - (ov_int_t)(stop - start);
    if (len_adj > 0) {
        if (self->len + (size_t)len_adj > self->alloc) {
            // Grows to the exact new length, so no spare slot is left to clear.
            list_resize(self, self->len + (size_t)len_adj, self->len + (size_t)len_adj);
        }
        memmove(self->items + stop + len_adj, self->items + stop, (self->len - stop) * sizeof(ov_obj_t));
        memcpy(self->items + start, value_items, value_len * sizeof(ov_obj_t));
    } else {
        if (value_len != 0) {  // (the value may be a list being sorted, without items)
            memcpy(self->items + start, value_items, value_len * sizeof(ov_obj_t));
        }
        // Here the new items fit inside the removed range and could go in before the tail moves.
        // For 6 items with [1:4] replaced by one, slots 4 and 5 move to 2 and 3, and the old 4 and
        // 5 are cleared. Unlike pop, this keeps the array's size.
        memmove(self->items + stop + len_adj, self->items + stop, (self->len - stop) * sizeof(ov_obj_t));
        memset(self->items + self->len + len_adj, 0, (size_t)(-len_adj) * sizeof(ov_obj_t));
    }
    self->len += len_adj;
    if (copy != nullptr) {
        m_del(ov_obj_t, copy, value_len);
    }
}

static ov_obj_t list_subscr(ov_obj_t self_in, ov_obj_t index, ov_obj_t value) {
    ov_obj_list_t *self = list_self(self_in);
    bool is_slice = ov_obj_is_type(index, &ov_type_slice);
    // One slot serves three operations: a null value deletes, the sentinel loads, and anything
    // else is stored.
    if (value == OV_OBJ_NULL) {
        if (is_slice) {
            // Deleting a slice is replacing it by nothing, so closing the gap and clearing the
            // slots stay in one place.
            list_assign_slice(self_in, index, ov_const_empty_tuple);
        } else {
            size_t i = ov_get_index(self->base.type, self->len, index, false);
            ov_obj_list_pop(self_in, i);
        }
        return ov_const_none;
    }
    if (value == OV_OBJ_SENTINEL) {
        if (is_slice) {
            ov_bound_slice_t slice;
            // A false result means the slice is not one contiguous run; its bounds are still used,
            // and ov_seq_extract_slice picks the items.
            if (!ov_seq_get_fast_slice_indexes(self->len, index, &slice)) {
                return ov_seq_extract_slice(self->items, &slice);
            }
            return ov_obj_new_list((size_t)(slice.stop - slice.start), self->items + slice.start);
        }
        size_t i = ov_get_index(self->base.type, self->len, index, false);
        return self->items[i];
    }
    if (is_slice) {
        list_assign_slice(self_in, index, value);
    } else {
        ov_obj_list_store(self_in, index, value);
    }
    return ov_const_none;
}

// Keeps the list object and a position, not a pointer to the items, so the list may be reallocated
// during a loop. The function pointer follows the base because the shared polymorphic iterator
// type calls through it.
typedef struct _ov_obj_list_it_t {
    ov_obj_base_t base;
    ov_iternext_fun_t iternext;
    ov_obj_t list;
    size_t cur;
} ov_obj_list_it_t;
static_assert(sizeof(ov_obj_list_it_t) <= sizeof(ov_obj_iter_buf_t), "list iterator fits the caller's room");

static ov_obj_t list_it_iternext(ov_obj_t self_in) {
    ov_obj_list_it_t *self = (ov_obj_list_it_t *)OV_OBJ_TO_PTR(self_in);
    ov_obj_list_t *list = list_self(self->list);
    // The length is read at each step: items appended during a loop are visited too, and a list
    // that shrinks ends the loop early.
    if (self->cur < list->len) {
        return list->items[self->cur++];
    }
    return OV_OBJ_STOP_ITERATION;
}

static ov_obj_t list_getiter(ov_obj_t o_in, ov_obj_iter_buf_t *iter_buf) {
    // With a buffer from the caller the iterator needs no heap object, but it is then valid only
    // as long as that buffer.
    ov_obj_list_it_t *o =
        iter_buf != nullptr ? (ov_obj_list_it_t *)iter_buf : ov_obj_malloc(ov_obj_list_it_t, &ov_type_polymorph_iter);
    o->base.type = &ov_type_polymorph_iter;
    o->iternext = list_it_iternext;
    o->list = o_in;
    o->cur = 0;
    return OV_OBJ_FROM_PTR(o);
}

// ---- methods ----

static ov_obj_t list_append_m(ov_obj_t self_in, ov_obj_t arg) { return ov_obj_list_append(self_in, arg); }
static OV_DEFINE_CONST_FUN_OBJ_2(list_append_obj, list_append_m);

static ov_obj_t list_extend_m(ov_obj_t self_in, ov_obj_t arg) { return ov_obj_list_extend(self_in, arg); }
static OV_DEFINE_CONST_FUN_OBJ_2(list_extend_obj, list_extend_m);

static ov_obj_t list_clear_m(ov_obj_t self_in) { return ov_obj_list_clear(self_in); }
static OV_DEFINE_CONST_FUN_OBJ_1(list_clear_obj, list_clear_m);

static ov_obj_t list_copy(ov_obj_t self_in) {
    ov_obj_list_t *self = list_self(self_in);
    // A shallow copy: the new list has its own array but refers to the same items, and it is a
    // plain list even for a subclass instance.
    return ov_obj_new_list(self->len, self->items);
}
static OV_DEFINE_CONST_FUN_OBJ_1(list_copy_obj, list_copy);

static ov_obj_t list_count(ov_obj_t self_in, ov_obj_t value) { return ov_seq_count_obj(self_in, value); }
static OV_DEFINE_CONST_FUN_OBJ_2(list_count_obj, list_count);

static ov_obj_t list_index(size_t n_args, const ov_obj_t *args) { return ov_seq_index_obj(args[0], n_args, args); }
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_index_obj, 2, 4, list_index);

static ov_obj_t list_insert_m(ov_obj_t self_in, ov_obj_t index, ov_obj_t value) {
    return ov_obj_list_insert(self_in, ov_obj_get_int(index), value);
}
static OV_DEFINE_CONST_FUN_OBJ_3(list_insert_obj, list_insert_m);

static ov_obj_t list_pop_m(size_t n_args, const ov_obj_t *args) {
    ov_obj_list_t *self = list_self(args[0]);
    ov_obj_t index = n_args > 1 ? args[1] : OV_OBJ_NEW_SMALL_INT(-1);
    // Without an argument the index is -1, which for 3 items becomes slot 2, the last one.
    size_t i = ov_get_index(self->base.type, self->len, index, false);
    return ov_obj_list_pop(args[0], i);
}
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_pop_obj, 1, 2, list_pop_m);

static ov_obj_t list_remove_m(ov_obj_t self_in, ov_obj_t value) { return ov_obj_list_remove(self_in, value); }
static OV_DEFINE_CONST_FUN_OBJ_2(list_remove_obj, list_remove_m);

static ov_obj_t list_reverse(ov_obj_t self_in) {
    ov_obj_list_t *self = list_self(self_in);
    // j is one past the right-hand slot, so an empty list never computes 0 - 1. With 5 items,
    // slots 0 and 4 are swapped, then 1 and 3, and the loop stops at i = 2, j = 3.
    for (size_t i = 0, j = self->len; i + 1 < j; i++, j--) {
        ov_obj_t t = self->items[i];
        self->items[i] = self->items[j - 1];
        self->items[j - 1] = t;
    }
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(list_reverse_obj, list_reverse);

static const ov_rom_map_elem_t list_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_append), OV_ROM_PTR(&list_append_obj)},
    {OV_ROM_QSTR(OV_QSTR_clear), OV_ROM_PTR(&list_clear_obj)},
    {OV_ROM_QSTR(OV_QSTR_copy), OV_ROM_PTR(&list_copy_obj)},
    {OV_ROM_QSTR(OV_QSTR_count), OV_ROM_PTR(&list_count_obj)},
    {OV_ROM_QSTR(OV_QSTR_extend), OV_ROM_PTR(&list_extend_obj)},
    {OV_ROM_QSTR(OV_QSTR_index), OV_ROM_PTR(&list_index_obj)},
    {OV_ROM_QSTR(OV_QSTR_insert), OV_ROM_PTR(&list_insert_obj)},
    {OV_ROM_QSTR(OV_QSTR_pop), OV_ROM_PTR(&list_pop_obj)},
    {OV_ROM_QSTR(OV_QSTR_remove), OV_ROM_PTR(&list_remove_obj)},
    {OV_ROM_QSTR(OV_QSTR_reverse), OV_ROM_PTR(&list_reverse_obj)},
    {OV_ROM_QSTR(OV_QSTR_sort), OV_ROM_PTR(&ov_obj_list_sort_obj)},
};
static OV_DEFINE_CONST_DICT(list_locals_dict, list_locals_dict_table);

OV_DEFINE_CONST_OBJ_TYPE(ov_type_list, OV_QSTR_list, OV_TF_JSON, make_new, list_make_new, print, list_print, unary_op,
                         list_unary_op, binary_op, list_binary_op, subscr, list_subscr, iter, list_getiter, locals_dict,
                         &list_locals_dict);
