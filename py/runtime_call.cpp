// Calls: the call slot, the method form, the * / ** flattener and the checked function.
//
// The flattener builds one argument array on the Python stack. Its size starts from length
// estimates, but user code runs while it expands (iterators, keys(), __getitem__, a __len__ that
// lies), so every placement checks the room first and grows the array in place: while the
// flattener runs, its array is the newest block of the Python stack.
#include "py/runtime_api.h"

#include "py/gc.h"
#include "py/objtype.h"

// Sends calls through the call slot of the callee's type; the fixed-arity helpers, the method form
// and the star-argument path all end in ov_call_function_n_kw. Arguments travel as one flat array,
// positionals first and then key/value pairs, with n_kw counting pairs rather than words. The star
// path sizes such an array from estimates, appends self, positionals and keywords in that order,
// makes the call and then frees the array. The checked function tests the type of its first
// argument before it forwards the same array to the function it wraps.
ov_obj_t ov_obj_str_intern_checked(ov_obj_t obj);  // str type

ov_obj_t ov_call_function_n_kw(ov_obj_t fun, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    const ov_obj_type_t *type = ov_obj_get_type(fun);
    if (OV_LIKELY(OV_OBJ_TYPE_HAS_SLOT(type, call))) {
        return OV_OBJ_TYPE_GET_SLOT(type, call)(fun, n_args, n_kw, args);
    }
    ov_raise_TypeError_varg(OV_MSG("'%q' object isn't callable"), (qstr)type->name);
}

ov_obj_t ov_call_function_0(ov_obj_t fun) { return ov_call_function_n_kw(fun, 0, 0, nullptr); }

// The by-value parameter doubles as a one-element array, so its address is good only until this
// call returns.
ov_obj_t ov_call_function_1(ov_obj_t fun, ov_obj_t arg) { return ov_call_function_n_kw(fun, 1, 0, &arg); }

ov_obj_t ov_call_function_2(ov_obj_t fun, ov_obj_t arg1, ov_obj_t arg2) {
    ov_obj_t args[2] = {arg1, arg2};
    return ov_call_function_n_kw(fun, 2, 0, args);
}

// args starts with a loaded method pair: the callable, then self or null. When self is present the
// array simply starts one slot earlier, so nothing is copied: with n_args = 1, {f, self, x} calls
// f with the two arguments {self, x}, while {f, null, x} calls it with {x}.
ov_obj_t ov_call_method_n_kw(size_t n_args, size_t n_kw, const ov_obj_t *args) {
    if (args[1] == OV_OBJ_NULL) {
        return ov_call_function_n_kw(args[0], n_args, n_kw, args + 2);
    }
    return ov_call_function_n_kw(args[0], n_args + 1, n_kw, args + 1);
}

// ---- the * / ** flattener ----
typedef struct _flat_args_t {
    ov_obj_t *items;
    size_t alloc;  // words
    // Never more than alloc; the subtraction in flat_reserve would wrap otherwise.
    size_t len;    // words in use
} flat_args_t;

// Makes room for extra more words, doubling unless the need is larger: with alloc 4 and len 4,
// extra 1 gives 8 words and extra 10 gives 14.
static void flat_reserve(flat_args_t *flat, size_t extra) {
    if (OV_LIKELY(extra <= flat->alloc - flat->len)) {
        return;
    }
    size_t want = m_checked_add(flat->len, extra);
    // For a very large alloc the exact need is taken instead, so the doubling can't overflow.
    size_t grown = flat->alloc > SIZE_MAX / 8 ? want : flat->alloc * 2;
    if (grown < want) {
        grown = want;
    }
    // The block grows where it stands, so items keeps its value and needs no assignment.
    ov_pystack_realloc(flat->items, m_checked_mul(grown, sizeof(ov_obj_t)));
    flat->alloc = grown;
}

static inline void flat_put(flat_args_t *flat, ov_obj_t o) {
    flat_reserve(flat, 1);
    flat->items[flat->len++] = o;
}

static void flat_put_pair(flat_args_t *flat, ov_obj_t key, ov_obj_t value) {
    flat_reserve(flat, 2);
    flat->items[flat->len++] = key;
    flat->items[flat->len++] = value;
}

// A length as an estimate: never negative, never more than the Python stack could hold.
static size_t length_estimate(ov_obj_t o) {
    ov_obj_t len = ov_obj_len_maybe(o);
    // A missing, oversized or negative length counts as 0. That costs no correctness, since the
    // array grows whenever an item doesn't fit.
    if (len == OV_OBJ_NULL || !ov_obj_is_small_int(len) || OV_OBJ_SMALL_INT_VALUE(len) < 0) {
        return 0;
    }
    size_t n = (size_t)OV_OBJ_SMALL_INT_VALUE(len);
    size_t cap = ov_pystack_limit() / sizeof(ov_obj_t);
    return n < cap ? n : cap;
}

static void flat_put_items(flat_args_t *flat, size_t n, const ov_obj_t *items) {
    if (n == 0) {
        return;
    }
    flat_reserve(flat, n);
    memcpy(flat->items + flat->len, items, n * sizeof(ov_obj_t));
    flat->len += n;
}

// Only exact tuples and lists are copied straight from their storage. A subclass may define its
// own __iter__, so it takes the iterator path, where the item count is unknown and each item
// reserves its own room.
static void flat_put_iterable(flat_args_t *flat, ov_obj_t arg) {
    size_t n;
    ov_obj_t *items;
    if (ov_obj_is_exact_type(arg, &ov_type_tuple)) {
        ov_obj_tuple_get(arg, &n, &items);
        flat_put_items(flat, n, items);
    } else if (ov_obj_is_exact_type(arg, &ov_type_list)) {
        ov_obj_list_get(arg, &n, &items);
        flat_put_items(flat, n, items);
    } else {
        ov_obj_iter_buf_t iter_buf;
        ov_obj_t iter = ov_getiter(arg, &iter_buf);
        ov_obj_t item;
        while ((item = ov_iternext(iter)) != OV_OBJ_STOP_ITERATION) {
            flat_put(flat, item);
        }
    }
}

// Appends one ** argument as pairs. Keys aren't compared with those already placed, so a repeated
// key reaches the callee as two pairs.
static void flat_put_mapping(flat_args_t *flat, ov_obj_t mapping) {
    if (ov_obj_is_dict_or_ordereddict(mapping)) {
        ov_map_t *map = ov_obj_dict_get_map(mapping);
        for (size_t i = 0; i < map->alloc; i++) {
            if (ov_map_slot_is_filled(map, i)) {
                // Interning runs no user code, so the table stays put during the loop.
                flat_put_pair(flat, ov_obj_str_intern_checked(map->table[i].key), map->table[i].value);
            }
        }
        return;
    }
    ov_obj_t keys_call[2];
    ov_load_method(mapping, OV_QSTR_keys, keys_call);
    ov_obj_t keys = ov_call_method_n_kw(0, 0, keys_call);
    // One loaded pair serves the whole loop; just slot 2 changes from key to key.
    ov_obj_t getitem[3];
    ov_load_method(mapping, OV_QSTR___getitem__, getitem);
    ov_obj_iter_buf_t iter_buf;
    ov_obj_t iter = ov_getiter(keys, &iter_buf);
    ov_obj_t key;
    while ((key = ov_iternext(iter)) != OV_OBJ_STOP_ITERATION) {
        // The array receives the interned key, but the lookup uses the key as the iterator gave
        // it.
        ov_obj_t interned = ov_obj_str_intern_checked(key);
        getitem[2] = key;
        ov_obj_t value = ov_call_method_n_kw(1, 0, getitem);
        flat_put_pair(flat, interned, value);
    }
}

// args holds the callable, self if have_self is set, the positionals, the key/value pairs and last
// a small int whose bit i marks positional i as starred. The low byte of n_args_n_kw counts
// positionals and the next byte pairs, so 0x0203 means 3 positionals and 2 pairs. A pair with a
// null key is a ** argument.
ov_obj_t ov_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const ov_obj_t *args) {
    ov_obj_t fun = args[0];
    ov_obj_t self = have_self ? args[1] : OV_OBJ_NULL;
    const ov_obj_t *in = args + (have_self ? 2 : 1);
    size_t n_args = n_args_n_kw & 0xFF;
    size_t n_kw = (n_args_n_kw >> 8) & 0xFF;
    ov_uint_t star_bits = (ov_uint_t)OV_OBJ_SMALL_INT_VALUE(in[n_args + 2 * n_kw]);

    // Estimate the room: known lengths of the expanded arguments, plus self.
    size_t pos_words = self != OV_OBJ_NULL ? 1 : 0;
    for (size_t i = 0; i < n_args; i++) {
        if (i < 31 && (star_bits & (1u << i))) {
            pos_words = m_checked_add(pos_words, length_estimate(in[i]));
        } else {
            pos_words++;
        }
    }
    size_t kw_words = 0;
    for (size_t i = 0; i < n_kw; i++) {
        ov_obj_t key = in[n_args + 2 * i];
        ov_obj_t value = in[n_args + 2 * i + 1];
        if (key != OV_OBJ_NULL) {
            kw_words += 2;
        } else if (ov_obj_is_dict_or_ordereddict(value)) {
            kw_words = m_checked_add(kw_words, m_checked_mul(2, ov_obj_dict_len(value)));
        }
    }
    flat_args_t flat;
    flat.alloc = m_checked_add(pos_words, kw_words);
    // A call whose lone argument is a starred generator can estimate 0 words; this keeps the block
    // from being empty.
    if (flat.alloc == 0) {
        flat.alloc = 1;
    }
    flat.items = (ov_obj_t *)ov_pystack_alloc(m_checked_mul(flat.alloc, sizeof(ov_obj_t)));
    flat.len = 0;

    if (self != OV_OBJ_NULL) {
        flat_put(&flat, self);
    }
    for (size_t i = 0; i < n_args; i++) {
        if (i < 31 && (star_bits & (1u << i))) {
            flat_put_iterable(&flat, in[i]);
        } else {
            flat_put(&flat, in[i]);
        }
    }
    // What follows this index is pairs. Self, *(1, 2) and **{'a': 3} give n_pos = 3 and len = 5,
    // hence (5 - 3) / 2 = 1 pair.
    size_t n_pos = flat.len;
    for (size_t i = 0; i < n_kw; i++) {
        ov_obj_t key = in[n_args + 2 * i];
        ov_obj_t value = in[n_args + 2 * i + 1];
        if (key != OV_OBJ_NULL) {
            flat_put_pair(&flat, key, value);
        } else {
            flat_put_mapping(&flat, value);
        }
    }
    ov_obj_t result = ov_call_function_n_kw(fun, n_pos, (flat.len - n_pos) / 2, flat.items);
    // The callee reads its arguments from this block, so it can't be released before the call
    // returns.
    ov_pystack_free(flat.items);
    return result;
}

// ---- checked function ----
static ov_obj_t checked_fun_call(ov_obj_t self_in, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    const ov_obj_checked_fun_t *self = (const ov_obj_checked_fun_t *)OV_OBJ_TO_PTR(self_in);
    // Without positional arguments there is nothing to test, and the wrapped function gets the
    // call as it is.
    if (n_args > 0) {
        const ov_obj_type_t *arg0_type = ov_obj_get_type(args[0]);
        // An instance of a Python subclass passes: the method reaches its native object.
        if (arg0_type != self->type &&
            !(ov_obj_is_class_type(arg0_type) &&
              ov_obj_is_subclass_fast(OV_OBJ_FROM_PTR(arg0_type), OV_OBJ_FROM_PTR(self->type)))) {
            ov_raise_TypeError_varg(OV_MSG("%q must be of type %q, not %q"), (qstr)OV_QSTR_self, (qstr)self->type->name,
                                    (qstr)arg0_type->name);
        }
    }
    return ov_call_function_n_kw(self->fun, n_args, n_kw, args);
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_checked_fun, OV_QSTR_function, OV_TF_BINDS_SELF, call, checked_fun_call);
