// The tuple type, also the storage of every namedtuple type: items inline after the length.
#include "py/argcheck.h"
#include "py/objtuple.h"
#include "py/ovprint.h"
#include "py/runtime.h"
#include "py/sequence.h"

// A type counts as a tuple when it iterates like one (tuple, namedtuples) or derives from it.
static bool is_tuple_like(ov_obj_t o) {
    if (ov_obj_is_tuple_compatible(o)) {
        return true;
    }
    // Null and non-object words are ruled out before the walk over the bases, which needs a type
    // record to start from.
    return ov_obj_is_obj(o) && o != OV_OBJ_NULL &&
           ov_obj_is_subclass_fast(OV_OBJ_FROM_PTR(ov_obj_get_type(o)), OV_OBJ_FROM_PTR(&ov_type_tuple));
}

// With null items the new tuple's fields are left unfilled, and the caller has to write all n of
// them before the tuple is used. Length 0 gives the shared constant, so a result of length 0 must
// not be written to.
ov_obj_t ov_obj_new_tuple(size_t n, const ov_obj_t *items) {
    if (n == 0) {
        return ov_const_empty_tuple;
    }
    // The byte size is computed through the checking helper, because n may come straight from
    // script code and a plain product could wrap.
    size_t bytes = ov_seq_checked_bytes(n, sizeof(ov_obj_t), sizeof(ov_obj_tuple_t));
    ov_obj_tuple_t *o = (ov_obj_tuple_t *)ov_obj_malloc_helper(bytes, &ov_type_tuple);
    o->len = n;
    if (items != nullptr) {
        memcpy(o->items, items, n * sizeof(ov_obj_t));
    }
    return OV_OBJ_FROM_PTR(o);
}

// Hands out a pointer into the tuple's own storage, not a copy. An instance of a class derived
// from tuple is first replaced by its native sub-object; if that one is still uninitialised, the
// cast raises before the null test is reached.
void ov_obj_tuple_get(ov_obj_t self_in, size_t *len, ov_obj_t **items) {
    if (!ov_obj_is_tuple_compatible(self_in)) {
        ov_obj_t native = ov_obj_cast_to_native_base(self_in, OV_OBJ_FROM_PTR(&ov_type_tuple));
        if (native == OV_OBJ_NULL) {
            __builtin_trap();  // internal callers pass only tuples
        }
        self_in = native;
    }
    ov_obj_tuple_t *self = (ov_obj_tuple_t *)OV_OBJ_TO_PTR(self_in);
    *len = self->len;
    *items = self->items;
}

void ov_obj_tuple_del(ov_obj_t self_in) {
    // The exact test keeps out namedtuples and instances of derived classes, whose blocks are not
    // plain tuples.
    if (!ov_obj_is_exact_type(self_in, &ov_type_tuple)) {
        __builtin_trap();
    }
    m_free(OV_OBJ_TO_PTR(self_in));
}

static void tuple_print(const ov_print_t *print, ov_obj_t o_in, ov_print_kind_t kind) {
    size_t len;
    ov_obj_t *items;
    ov_obj_tuple_get(o_in, &len, &items);
    const char *sep = ", ";
    if (kind == PRINT_JSON) {
        // JSON printing needs a printer that really is an ov_print_ext_t, because the separator is
        // read from the extended record.
        sep = ((const ov_print_ext_t *)print)->item_separator;
        ov_print_str(print, "[");
    } else {
        ov_print_str(print, "(");
        // Items are shown in repr form even when the tuple is printed by str, so a tuple holding
        // the string a prints as ('a',).
        kind = PRINT_REPR;
    }
    for (size_t i = 0; i < len; i++) {
        if (i > 0) {
            ov_print_str(print, sep);
        }
        ov_obj_print_helper(print, items[i], kind);
    }
    if (kind == PRINT_JSON) {
        ov_print_str(print, "]");
    } else {
        // The trailing comma tells a tuple of one from a parenthesised value: (1,) against (1).
        if (len == 1) {
            ov_print_str(print, ",");
        }
        ov_print_str(print, ")");
    }
}

static ov_obj_t tuple_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    ov_arg_check_num(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return ov_const_empty_tuple;
    }
    // A tuple can't change, so the argument itself serves as the result. Namedtuples and derived
    // instances fail the exact test and are copied into a plain tuple below.
    if (ov_obj_is_exact_type(args[0], &ov_type_tuple)) {
        return args[0];
    }
    // Gather into a temporary array that doubles when full, then copy into the tuple.
    size_t alloc = 4;
    size_t len = 0;
    ov_obj_t *items = m_new(ov_obj_t, alloc);
    ov_obj_iter_buf_t iter_buf;
    ov_obj_t iterable = ov_getiter(args[0], &iter_buf);
    ov_obj_t item;
    while ((item = ov_iternext(iterable)) != OV_OBJ_STOP_ITERATION) {
        if (len >= alloc) {
            // Called for its overflow check alone, before the doubled size is used. With 9 items
            // the array grows from 4 to 8 at the fifth item and from 8 to 16 at the ninth.
            ov_seq_checked_bytes(alloc * 2, sizeof(ov_obj_t), 0);
            items = m_renew(ov_obj_t, items, alloc, alloc * 2);
            alloc *= 2;
        }
        items[len++] = item;
    }
    ov_obj_t tuple = ov_obj_new_tuple(len, items);
    m_del(ov_obj_t, items, alloc);
    return tuple;
}

static ov_obj_t tuple_unary_op(ov_unary_op_t op, ov_obj_t self_in) {
    size_t len;
    ov_obj_t *items;
    ov_obj_tuple_get(self_in, &len, &items);
    switch (op) {
        case OV_UNARY_OP_BOOL: return ov_obj_new_bool(len != 0);
        case OV_UNARY_OP_LEN: return OV_OBJ_NEW_SMALL_INT((ov_int_t)len);
        case OV_UNARY_OP_HASH: {
            // A fixed seed plus the items' hashes: equal tuples hash alike.
            ov_uint_t hash = (ov_uint_t)(uintptr_t)&ov_const_empty_tuple_obj;
            for (size_t i = 0; i < len; i++) {
                // Unsigned addition may wrap without harm. The sum doesn't depend on order, so (1,
                // 2) and (2, 1) share a hash and equality has to tell them apart.
                hash += (ov_uint_t)OV_OBJ_SMALL_INT_VALUE(ov_unary_op(OV_UNARY_OP_HASH, items[i]));
            }
            return OV_OBJ_NEW_SMALL_INT((ov_int_t)hash);
        }
        default: return OV_OBJ_NULL;
    }
}

static ov_obj_t tuple_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    switch (op) {
        case OV_BINARY_OP_ADD:
        case OV_BINARY_OP_INPLACE_ADD: {
            // Null tells the caller that this type doesn't handle the operand.
            if (!is_tuple_like(rhs)) {
                return OV_OBJ_NULL;
            }
            size_t llen, rlen;
            ov_obj_t *litems, *ritems;
            ov_obj_tuple_get(lhs, &llen, &litems);
            ov_obj_tuple_get(rhs, &rlen, &ritems);
            size_t n = ov_seq_multiply_len(sizeof(ov_obj_t), llen + rlen, 1);
            if (n == 0) {
                return ov_const_empty_tuple;
            }
            // The tuple is made unfilled and both copies then cover it: for (1, 2) + (3,) n is 3,
            // items 0 and 1 come from the left and item 2 from the right.
            ov_obj_tuple_t *o = (ov_obj_tuple_t *)OV_OBJ_TO_PTR(ov_obj_new_tuple(n, nullptr));
            memcpy(o->items, litems, llen * sizeof(ov_obj_t));
            memcpy(o->items + llen, ritems, rlen * sizeof(ov_obj_t));
            return OV_OBJ_FROM_PTR(o);
        }
        case OV_BINARY_OP_MULTIPLY:
        case OV_BINARY_OP_INPLACE_MULTIPLY: {
            ov_int_t n;
            if (!ov_obj_get_int_maybe(rhs, &n)) {
                return OV_OBJ_NULL;
            }
            size_t len;
            ov_obj_t *items;
            ov_obj_tuple_get(lhs, &len, &items);
            // Zero and negative counts have to leave here, because n is cast to an unsigned size
            // below. For (1, 2) * 3 the total is 6.
            if (n <= 0 || len == 0) {
                return ov_const_empty_tuple;
            }
            size_t total = ov_seq_multiply_len(sizeof(ov_obj_t), len, (size_t)n);
            ov_obj_t res = ov_obj_new_tuple(total, nullptr);
            ov_seq_multiply(items, sizeof(ov_obj_t), len, (size_t)n, ((ov_obj_tuple_t *)OV_OBJ_TO_PTR(res))->items);
            return res;
        }
        case OV_BINARY_OP_EQUAL:
        case OV_BINARY_OP_LESS:
        case OV_BINARY_OP_LESS_EQUAL:
        case OV_BINARY_OP_MORE:
        case OV_BINARY_OP_MORE_EQUAL:
            if (!is_tuple_like(rhs)) {
                return OV_OBJ_NULL;
            }
            return ov_obj_new_bool(ov_seq_cmp_objs(op, lhs, rhs));
        default: return OV_OBJ_NULL;
    }
}

static ov_obj_t tuple_subscr(ov_obj_t self_in, ov_obj_t index, ov_obj_t value) {
    // The sentinel asks for a load; null (delete) and other values (store) are refused.
    if (value != OV_OBJ_SENTINEL) {
        return OV_OBJ_NULL;  // immutable
    }
    size_t len;
    ov_obj_t *items;
    ov_obj_tuple_get(self_in, &len, &items);
    if (ov_obj_is_type(index, &ov_type_slice)) {
        ov_bound_slice_t slice;
        if (!ov_seq_get_fast_slice_indexes(len, index, &slice)) {
            ov_raise_NotImplementedError(OV_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        // A slice copies its items: t[1:3] of a long enough tuple makes a tuple of 2 from items +
        // 1. An empty range gives the shared empty tuple.
        return ov_obj_new_tuple((size_t)(slice.stop - slice.start), items + slice.start);
    }
    size_t i = ov_get_index(ov_obj_get_type(self_in), len, index, false);
    return items[i];
}

// Iterator state: the tuple being walked and the index of the next item. It must stay small enough
// for the buffer that callers provide, which the assertion below enforces.
typedef struct _ov_obj_tuple_it_t {
    ov_obj_base_t base;
    ov_iternext_fun_t iternext;
    ov_obj_t tuple;
    size_t cur;
} ov_obj_tuple_it_t;
static_assert(sizeof(ov_obj_tuple_it_t) <= sizeof(ov_obj_iter_buf_t), "tuple iterator fits the caller's room");

static ov_obj_t tuple_it_iternext(ov_obj_t self_in) {
    ov_obj_tuple_it_t *self = (ov_obj_tuple_it_t *)OV_OBJ_TO_PTR(self_in);
    size_t len;
    ov_obj_t *items;
    ov_obj_tuple_get(self->tuple, &len, &items);
    // The index stops at len, so an exhausted iterator goes on answering with the stop value.
    if (self->cur < len) {
        return items[self->cur++];
    }
    return OV_OBJ_STOP_ITERATION;
}

ov_obj_t ov_obj_tuple_getiter(ov_obj_t o_in, ov_obj_iter_buf_t *iter_buf) {
    // With a caller's buffer nothing is allocated, but the iterator then lives just as long as
    // that buffer. Null asks for one on the heap.
    ov_obj_tuple_it_t *o =
        iter_buf != nullptr ? (ov_obj_tuple_it_t *)iter_buf : ov_obj_malloc(ov_obj_tuple_it_t, &ov_type_polymorph_iter);
    o->base.type = &ov_type_polymorph_iter;
    o->iternext = tuple_it_iternext;
    o->tuple = o_in;
    o->cur = 0;
    return OV_OBJ_FROM_PTR(o);
}

static ov_obj_t tuple_count(ov_obj_t self_in, ov_obj_t value) { return ov_seq_count_obj(self_in, value); }
static OV_DEFINE_CONST_FUN_OBJ_2(tuple_count_obj, tuple_count);

static ov_obj_t tuple_index(size_t n_args, const ov_obj_t *args) { return ov_seq_index_obj(args[0], n_args, args); }
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tuple_index_obj, 2, 4, tuple_index);

static const ov_rom_map_elem_t tuple_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_count), OV_ROM_PTR(&tuple_count_obj)},
    {OV_ROM_QSTR(OV_QSTR_index), OV_ROM_PTR(&tuple_index_obj)},
};
static OV_DEFINE_CONST_DICT(tuple_locals_dict, tuple_locals_dict_table);

OV_DEFINE_CONST_OBJ_TYPE(ov_type_tuple, OV_QSTR_tuple, OV_TF_JSON, make_new, tuple_make_new, print, tuple_print,
                         unary_op, tuple_unary_op, binary_op, tuple_binary_op, subscr, tuple_subscr, iter,
                         ov_obj_tuple_getiter, locals_dict, &tuple_locals_dict);

// Constant-initialised, so it is ready before code that runs at start-up. Its address also seeds
// the tuple hash.
constinit const ov_obj_tuple_t ov_const_empty_tuple_obj = {{&ov_type_tuple}, 0};
