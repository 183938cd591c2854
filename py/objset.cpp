// set and frozenset: key-only hash tables (ov_set_t) with the set algebra.
//
// Both types share every operation; frozenset differs only in flags and methods. Loops that look
// items up in another set (which may call a user __eq__ or __hash__) read the walked table's
// pointer and size again at every step, so a table changed or swapped by user code is never
// read past its end.
#include "py/objset.h"

#include <string.h>

#include "py/argcheck.h"
#include "py/objtype.h"
#include "py/ovprint.h"
#include "py/runtime.h"

// Builds sets and frozensets on the ov_set_t table, where one lookup call with different modes
// finds, adds, removes or toggles an item. Methods that combine sets take an iterable as the other
// operand, while the operators, membership aside, need the two exact types on both sides and then
// call the same functions. Operations that return a new set work on a copy of self or fill a fresh
// one, so the operands are not written to. The iterator refers to the set itself, not to a
// snapshot, so changes made during a walk affect what it yields.
static bool is_set_or_frozenset(ov_obj_t o) {
    return ov_obj_is_exact_type(o, &ov_type_set) || ov_obj_is_exact_type(o, &ov_type_frozenset);
}

static ov_obj_set_t *set_self(ov_obj_t o) { return (ov_obj_set_t *)OV_OBJ_TO_PTR(o); }

// A set argument of a method that may receive an instance of a user subclass.
static ov_obj_set_t *native_set(ov_obj_t o) {
    // The exact types are used as they are. For a subclass instance the native object inside it is
    // looked up, first as a set, then as a frozenset. The error call must not return, since native
    // is still null after it.
    const ov_obj_type_t *t = ov_obj_get_type(o);
    if (t == &ov_type_set || t == &ov_type_frozenset) {
        return set_self(o);
    }
    ov_obj_t native = ov_obj_cast_to_native_base(o, OV_OBJ_FROM_PTR(&ov_type_set));
    if (native == OV_OBJ_NULL) {
        native = ov_obj_cast_to_native_base(o, OV_OBJ_FROM_PTR(&ov_type_frozenset));
    }
    if (native == OV_OBJ_NULL) {
        ov_obj_native_self_error(o, &ov_type_set);
    }
    return set_self(native);
}

static ov_obj_set_t *set_alloc(const ov_obj_type_t *type, size_t n) {
    ov_obj_set_t *s = ov_obj_malloc(ov_obj_set_t, type);
    ov_set_init(&s->set, n);
    return s;
}

// self_in must be a native set record, because the cast is not checked. An item equal to one
// already present adds nothing.
void ov_obj_set_store(ov_obj_t self_in, ov_obj_t item) {
    ov_set_lookup(&set_self(self_in)->set, item, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}

ov_obj_t ov_obj_new_set(size_t n_args, ov_obj_t *items) {
    ov_obj_set_t *s = set_alloc(&ov_type_set, n_args);
    // n_args sizes the table, but equal items share one place, so used can end lower: the items 1,
    // 1, 2 give used 2.
    for (size_t i = 0; i < n_args; i++) {
        ov_set_lookup(&s->set, items[i], OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    return OV_OBJ_FROM_PTR(s);
}

// Items go in one at a time, so if the iterator raises, those added before it stay in the set. The
// iterator may live in iter_buf on the stack and must not be kept after this call.
static void set_add_iterable(ov_obj_set_t *s, ov_obj_t iterable) {
    ov_obj_iter_buf_t iter_buf;
    ov_obj_t iter = ov_getiter(iterable, &iter_buf);
    ov_obj_t item;
    while ((item = ov_iternext(iter)) != OV_OBJ_STOP_ITERATION) {
        ov_set_lookup(&s->set, item, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
}

static ov_obj_t set_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_arg_check_num(n_args, n_kw, 0, 1, false);
    // Starts with no room and grows as items arrive, since the iterable's length is not asked for.
    // A frozenset is filled here as well, before the new object is returned to the caller.
    ov_obj_set_t *s = set_alloc(type, 0);
    if (n_args == 1) {
        set_add_iterable(s, args[0]);
    }
    return OV_OBJ_FROM_PTR(s);
}

// A copy of the same type: same alloc and used, the slot table copied as it is.
static ov_obj_t set_copy_as(ov_obj_t self_in, const ov_obj_type_t *type) {
    // Copying whole slots under the same alloc keeps the positions valid and runs no user __hash__
    // or __eq__.
    ov_obj_set_t *self = native_set(self_in);
    ov_obj_set_t *other = ov_obj_malloc(ov_obj_set_t, type);
    size_t alloc = self->set.alloc;
    ov_obj_t *table = m_new(ov_obj_t, ov_map_table_words(alloc));
    // The allocation may have collected; the source table is read afterwards. An empty set has
    // no table at all.
    if (alloc != 0) {
        memcpy(table, self->set.table, alloc * sizeof(ov_obj_t));
    }
    // Some table sizes carry extra room after the slots for a lookup index. It starts as null, so
    // the copy does not share the index of the source.
    if (ov_map_table_words(alloc) > alloc) {
        table[alloc] = OV_OBJ_NULL;  // no index yet
    }
    other->set.alloc = alloc;
    other->set.used = self->set.used;
    other->set.table = table;
    return OV_OBJ_FROM_PTR(other);
}

// The type is taken from the native record, so a frozenset copies to a frozenset.
static ov_obj_t set_copy(ov_obj_t self_in) { return set_copy_as(self_in, native_set(self_in)->base.type); }
static OV_DEFINE_CONST_FUN_OBJ_1(set_copy_obj, set_copy);

static ov_obj_t set_add(ov_obj_t self_in, ov_obj_t item) {
    ov_set_lookup(&native_set(self_in)->set, item, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(set_add_obj, set_add);

static ov_obj_t set_clear(ov_obj_t self_in) {
    ov_set_clear(&native_set(self_in)->set);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(set_clear_obj, set_clear);

static ov_obj_t set_discard(ov_obj_t self_in, ov_obj_t item) {
    ov_set_lookup(&native_set(self_in)->set, item, OV_MAP_LOOKUP_REMOVE_IF_FOUND);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(set_discard_obj, set_discard);

static ov_obj_t set_remove(ov_obj_t self_in, ov_obj_t item) {
    // The lookup returns null when the item was absent. discard makes the same call but ignores
    // that result, which is the whole difference between the two.
    if (ov_set_lookup(&native_set(self_in)->set, item, OV_MAP_LOOKUP_REMOVE_IF_FOUND) == OV_OBJ_NULL) {
        ov_raise_type_arg(&ov_type_KeyError, item);
    }
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(set_remove_obj, set_remove);

static ov_obj_t set_pop(ov_obj_t self_in) {
    // Null marks an empty set and is turned into a KeyError, so it does not reach the caller as a
    // value.
    ov_obj_t item = ov_set_remove_first(&native_set(self_in)->set);
    if (item == OV_OBJ_NULL) {
        ov_raise_msg_varg(&ov_type_KeyError, OV_MSG("pop from empty %q"), OV_QSTR_set);
    }
    return item;
}
static OV_DEFINE_CONST_FUN_OBJ_1(set_pop_obj, set_pop);

static ov_obj_t set_update(size_t n_args, const ov_obj_t *args) {
    ov_obj_set_t *self = native_set(args[0]);
    // args[0] is the set itself, so the iterables start at 1, and a call without them changes
    // nothing. Iterables are added in turn with no rollback: if the second one raises, the items
    // of the first stay.
    for (size_t i = 1; i < n_args; i++) {
        set_add_iterable(self, args[i]);
    }
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_VAR(set_update_obj, 1, set_update);

static ov_obj_t set_union(ov_obj_t self_in, ov_obj_t other) {
    // The copy keeps the type of the left operand, so frozenset | set gives a frozenset. Adding to
    // it is allowed because the copy has not been returned yet.
    ov_obj_t result = set_copy(self_in);
    set_add_iterable(set_self(result), other);
    return result;
}
static OV_DEFINE_CONST_FUN_OBJ_2(set_union_obj, set_union);

// Removes every item of each other from self (in place) or from a copy.
static ov_obj_t set_diff_int(size_t n_args, const ov_obj_t *args, bool update) {
    // With update the target is the set itself and the result is None; without it the target is a
    // copy, which is returned. {1, 2, 3} with [1] and [3] loses 1, then 3, and leaves {2}.
    ov_obj_t self = update ? OV_OBJ_FROM_PTR(native_set(args[0])) : set_copy(args[0]);
    for (size_t i = 1; i < n_args; i++) {
        ov_obj_t other = args[i];
        // A set minus itself is empty, and clearing it avoids removing items from a table that is
        // being walked. The loop goes on afterwards, so later arguments are still iterated and can
        // still raise.
        if (other == args[0]) {
            ov_set_clear(&set_self(self)->set);
            continue;
        }
        ov_obj_iter_buf_t iter_buf;
        ov_obj_t iter = ov_getiter(other, &iter_buf);
        ov_obj_t item;
        while ((item = ov_iternext(iter)) != OV_OBJ_STOP_ITERATION) {
            ov_set_lookup(&set_self(self)->set, item, OV_MAP_LOOKUP_REMOVE_IF_FOUND);
        }
    }
    return update ? ov_const_none : self;
}

static ov_obj_t set_diff(size_t n_args, const ov_obj_t *args) { return set_diff_int(n_args, args, false); }
static OV_DEFINE_CONST_FUN_OBJ_VAR(set_diff_obj, 1, set_diff);

static ov_obj_t set_diff_update(size_t n_args, const ov_obj_t *args) { return set_diff_int(n_args, args, true); }
static OV_DEFINE_CONST_FUN_OBJ_VAR(set_diff_update_obj, 1, set_diff_update);

// A new plain set of the items of other (in its order) found in self; the update form moves that
// table into self.
static ov_obj_t set_intersect_int(ov_obj_t self_in, ov_obj_t other, bool update) {
    // A set met with itself keeps its items, so the update form has nothing to do. The other form
    // returns a copy, so that the caller does not get self under a second name.
    if (self_in == other) {
        return update ? ov_const_none : set_copy(self_in);
    }
    ov_obj_set_t *self = native_set(self_in);
    // Matches gather in a separate set, so self is not written to until the loop has ended, even
    // if iterating other raises. {1, 2, 3} with [3, 5, 1] keeps 3 and 1 and drops 5.
    ov_obj_set_t *out = set_alloc(&ov_type_set, 0);
    ov_obj_iter_buf_t iter_buf;
    ov_obj_t iter = ov_getiter(other, &iter_buf);
    ov_obj_t item;
    while ((item = ov_iternext(iter)) != OV_OBJ_STOP_ITERATION) {
        if (ov_set_lookup(&self->set, item, OV_MAP_LOOKUP) != OV_OBJ_NULL) {
            ov_set_lookup(&out->set, item, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
    }
    if (update) {
        // The old table stays for the collector: an iterator may still walk it.
        self->set = out->set;
        // After the assignment both records point at one table. Emptying out leaves self as its
        // one owner, so a later change to self is not shared with out.
        out->set.alloc = 0;
        out->set.used = 0;
        out->set.table = nullptr;
        return ov_const_none;
    }
    return OV_OBJ_FROM_PTR(out);
}

static ov_obj_t set_intersect(ov_obj_t self_in, ov_obj_t other) { return set_intersect_int(self_in, other, false); }
static OV_DEFINE_CONST_FUN_OBJ_2(set_intersect_obj, set_intersect);

static ov_obj_t set_intersect_update(ov_obj_t self_in, ov_obj_t other) {
    return set_intersect_int(self_in, other, true);
}
static OV_DEFINE_CONST_FUN_OBJ_2(set_intersect_update_obj, set_intersect_update);

static ov_obj_t set_isdisjoint(ov_obj_t self_in, ov_obj_t other) {
    ov_obj_set_t *self = native_set(self_in);
    ov_obj_iter_buf_t iter_buf;
    ov_obj_t iter = ov_getiter(other, &iter_buf);
    ov_obj_t item;
    while ((item = ov_iternext(iter)) != OV_OBJ_STOP_ITERATION) {
        // Stops at the first common item, so the rest of other is not consumed. An empty other
        // gives True.
        if (ov_set_lookup(&self->set, item, OV_MAP_LOOKUP) != OV_OBJ_NULL) {
            return ov_const_false;
        }
    }
    return ov_const_true;
}
static OV_DEFINE_CONST_FUN_OBJ_2(set_isdisjoint_obj, set_isdisjoint);

// self <= other (proper: self < other). Operands that are not sets become temporary sets.
static ov_obj_t set_issubset_internal(ov_obj_t self_in, ov_obj_t other_in, bool proper) {
    bool cleanup_self = false;
    bool cleanup_other = false;
    ov_obj_set_t *self;
    ov_obj_set_t *other;
    // The test is for the exact types, so a subclass instance is also copied into a temporary set.
    // The flags record which sets were made here, so that the clearing at the end does not empty a
    // set of the caller.
    if (is_set_or_frozenset(self_in)) {
        self = set_self(self_in);
    } else {
        self = set_self(set_make_new(&ov_type_set, 1, 0, &self_in));
        cleanup_self = true;
    }
    if (is_set_or_frozenset(other_in)) {
        other = set_self(other_in);
    } else {
        other = set_self(set_make_new(&ov_type_set, 1, 0, &other_in));
        cleanup_other = true;
    }
    bool out = true;
    // A subset with as many items as the other set is equal to it and so not proper: {1, 2} < {1,
    // 2} is False without a lookup. {1, 2} < {1, 2, 3} has sizes 2 and 3, goes on to the walk and
    // finds both items. An empty self has nothing to miss, so out stays true.
    if (proper && self->set.used == other->set.used) {
        out = false;
    } else {
        // Walk self's table by index, reading it again after each lookup (user __eq__).
        for (size_t i = 0; i < self->set.alloc; i++) {
            if (ov_set_slot_is_filled(&self->set, i)) {
                if (ov_set_lookup(&other->set, self->set.table[i], OV_MAP_LOOKUP) == OV_OBJ_NULL) {
                    out = false;
                    break;
                }
            }
        }
    }
    if (cleanup_self) {
        ov_set_clear(&self->set);
    }
    if (cleanup_other) {
        ov_set_clear(&other->set);
    }
    return ov_obj_new_bool(out);
}

static ov_obj_t set_issubset(ov_obj_t self_in, ov_obj_t other) { return set_issubset_internal(self_in, other, false); }
static OV_DEFINE_CONST_FUN_OBJ_2(set_issubset_obj, set_issubset);

static ov_obj_t set_issuperset(ov_obj_t self_in, ov_obj_t other) {
    // self contains other exactly when other is a subset of self, so the operands are swapped.
    // other may be a plain iterable and is then turned into a set first.
    return set_issubset_internal(other, self_in, false);
}
static OV_DEFINE_CONST_FUN_OBJ_2(set_issuperset_obj, set_issuperset);

static ov_obj_t set_equal(ov_obj_t self_in, ov_obj_t other_in) {
    if (!is_set_or_frozenset(other_in)) {
        return ov_const_false;
    }
    // With equal counts a check in one direction is enough: if the items of self are all in other,
    // none is left over. A set and a frozenset with the same items compare equal. The bare cast of
    // self_in relies on set_binary_op having checked both types.
    if (set_self(self_in)->set.used != set_self(other_in)->set.used) {
        return ov_const_false;
    }
    return set_issubset(self_in, other_in);
}

// For each item of other: add when absent, remove when present.
static void set_symdiff_into(ov_obj_t self, ov_obj_t other) {
    ov_obj_iter_buf_t iter_buf;
    ov_obj_t iter = ov_getiter(other, &iter_buf);
    ov_obj_t item;
    while ((item = ov_iternext(iter)) != OV_OBJ_STOP_ITERATION) {
        ov_set_lookup(&set_self(self)->set, item, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND);
    }
}

static ov_obj_t set_symdiff_update(ov_obj_t self_in, ov_obj_t other) {
    // The native record is what gets changed, but the test for the same object below uses self_in,
    // since other arrives in that same outer form.
    ov_obj_t self = OV_OBJ_FROM_PTR(native_set(self_in));
    if (other == self_in) {
        // Iterating a set while removing its items would skip some: the result is empty.
        ov_set_clear(&set_self(self)->set);
        return ov_const_none;
    }
    set_symdiff_into(self, other);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(set_symdiff_update_obj, set_symdiff_update);

static ov_obj_t set_symdiff(ov_obj_t self_in, ov_obj_t other) {
    // The result has the type of the left operand. {1, 2} ^ {2, 3} removes 2, adds 3 and gives {1,
    // 3}; a set against itself gives an empty set without a walk.
    ov_obj_t result = set_copy(self_in);
    if (other == self_in) {
        ov_set_clear(&set_self(result)->set);
        return result;
    }
    set_symdiff_into(result, other);
    return result;
}
static OV_DEFINE_CONST_FUN_OBJ_2(set_symdiff_obj, set_symdiff);

// ---- slots ----

static void set_print(const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind) {
    (void)kind;
    ov_obj_set_t *self = set_self(self_in);
    bool is_frozen = self->base.type == &ov_type_frozenset;
    // An empty set needs its own form, because {} is the dict literal: it prints set() or
    // frozenset(). Otherwise the text is {1, 2} or frozenset({1, 2}).
    if (self->set.used == 0) {
        if (is_frozen) {
            ov_print_str(print, "frozen");
        }
        ov_print_str(print, "set()");
        return;
    }
    if (is_frozen) {
        ov_print_str(print, "frozenset(");
    }
    ov_print_str(print, "{");
    bool first = true;
    // A __repr__ may change the set: the table is read again at every step.
    for (size_t i = 0; i < self->set.alloc; i++) {
        if (ov_set_slot_is_filled(&self->set, i)) {
            if (!first) {
                ov_print_str(print, ", ");
            }
            first = false;
            ov_obj_print_helper(print, self->set.table[i], PRINT_REPR);
        }
    }
    ov_print_str(print, "}");
    if (is_frozen) {
        ov_print_str(print, ")");
    }
}

static ov_obj_t set_unary_op(ov_unary_op_t op, ov_obj_t self_in) {
    ov_obj_set_t *self = native_set(self_in);
    switch (op) {
        case OV_UNARY_OP_BOOL: return ov_obj_new_bool(self->set.used != 0);
        case OV_UNARY_OP_LEN: return OV_OBJ_NEW_SMALL_INT((ov_int_t)self->set.used);
        case OV_UNARY_OP_HASH:
            if (self->base.type == &ov_type_frozenset) {
                // Item hashes are added up, so table order does not matter and equal frozensets
                // filled in different orders hash alike. The start value is the address of the
                // type, so the number can differ between builds. The shifts at the end drop the
                // two top bits and extend the next one as the sign: in 32 bits, 0x40000005 becomes
                // 5.
                ov_uint_t hash = (ov_uint_t)(uintptr_t)&ov_type_frozenset;
                for (size_t i = 0; i < self->set.alloc; i++) {
                    if (ov_set_slot_is_filled(&self->set, i)) {
                        hash += (ov_uint_t)ov_obj_get_int_truncated(ov_unary_op(OV_UNARY_OP_HASH, self->set.table[i]));
                    }
                }
                // Kept within the small-int range.
                return OV_OBJ_NEW_SMALL_INT((ov_int_t)(hash << 2) >> 2);
            }
            return OV_OBJ_NULL;  // a set is unhashable
        default: return OV_OBJ_NULL;
    }
}

static ov_obj_t set_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    // Membership comes before the type test because rhs is here the item looked for, which need
    // not be a set.
    if (op == OV_BINARY_OP_CONTAINS) {
        return ov_obj_new_bool(ov_set_lookup(&native_set(lhs)->set, rhs, OV_MAP_LOOKUP) != OV_OBJ_NULL);
    }
    // Null reports the operation as not supported, so {1} | [2] is refused here although
    // {1}.union([2]) works.
    if (!is_set_or_frozenset(lhs) || !is_set_or_frozenset(rhs)) {
        return OV_OBJ_NULL;
    }
    // An in-place operator changes a set and returns the same object. A frozenset must not change,
    // so the same operator builds a new object for the caller to bind.
    bool update = ov_obj_is_exact_type(lhs, &ov_type_set);
    switch (op) {
        case OV_BINARY_OP_OR: return set_union(lhs, rhs);
        case OV_BINARY_OP_XOR: return set_symdiff(lhs, rhs);
        case OV_BINARY_OP_AND: return set_intersect(lhs, rhs);
        case OV_BINARY_OP_SUBTRACT: {
            ov_obj_t args[2] = {lhs, rhs};
            return set_diff(2, args);
        }
        case OV_BINARY_OP_INPLACE_OR:
            if (update) {
                set_add_iterable(set_self(lhs), rhs);
                return lhs;
            }
            return set_union(lhs, rhs);
        case OV_BINARY_OP_INPLACE_XOR:
            if (update) {
                // The update functions return None, so their result is dropped and lhs is handed
                // back as the value of the operator.
                set_symdiff_update(lhs, rhs);
                return lhs;
            }
            return set_symdiff(lhs, rhs);
        case OV_BINARY_OP_INPLACE_AND:
            if (update) {
                set_intersect_update(lhs, rhs);
                return lhs;
            }
            return set_intersect(lhs, rhs);
        case OV_BINARY_OP_INPLACE_SUBTRACT: {
            ov_obj_t args[2] = {lhs, rhs};
            if (update) {
                set_diff_update(2, args);
                return lhs;
            }
            return set_diff(2, args);
        }
        case OV_BINARY_OP_LESS: return set_issubset_internal(lhs, rhs, true);
        // a > b is worked out as b < a.
        case OV_BINARY_OP_MORE: return set_issubset_internal(rhs, lhs, true);
        case OV_BINARY_OP_EQUAL: return set_equal(lhs, rhs);
        case OV_BINARY_OP_LESS_EQUAL: return set_issubset(lhs, rhs);
        case OV_BINARY_OP_MORE_EQUAL: return set_issuperset(lhs, rhs);
        default: return OV_OBJ_NULL;
    }
}

// Iterator: walks the slot table, reading the set's table again at every step.
typedef struct _ov_obj_set_it_t {
    ov_obj_base_t base;
    // The step function travels in the object, because the iterator type set in set_getiter is not
    // specific to sets.
    ov_iternext_fun_t iternext;
    // Refers to the set record, not to its table, so a table replaced during the walk is picked up
    // at the next step. It also keeps the set reachable for as long as the iterator is.
    ov_obj_set_t *set;
    size_t cur;
} ov_obj_set_it_t;
static_assert(sizeof(ov_obj_set_it_t) <= sizeof(ov_obj_iter_buf_t), "set iterator fits the caller's room");

static ov_obj_t set_it_iternext(ov_obj_t self_in) {
    ov_obj_set_it_t *self = (ov_obj_set_it_t *)OV_OBJ_TO_PTR(self_in);
    ov_set_t *set = &self->set->set;
    while (self->cur < set->alloc) {
        // cur moves on before the slot is tested, so the next call resumes after the item
        // returned. Changing the set during the walk raises no error here: slots emptied ahead of
        // cur are skipped, and a larger alloc lengthens the walk.
        size_t i = self->cur++;
        if (ov_set_slot_is_filled(set, i)) {
            return set->table[i];
        }
    }
    return OV_OBJ_STOP_ITERATION;
}

static ov_obj_t set_getiter(ov_obj_t self_in, ov_obj_iter_buf_t *iter_buf) {
    ov_obj_set_it_t *o =
        iter_buf != nullptr ? (ov_obj_set_it_t *)iter_buf : ov_obj_malloc(ov_obj_set_it_t, &ov_type_polymorph_iter);
    // Set on both paths, because room lent by the caller does not come with the right type. An
    // iterator placed there must not be used once that room is gone.
    o->base.type = &ov_type_polymorph_iter;
    o->iternext = set_it_iternext;
    o->set = native_set(self_in);
    o->cur = 0;
    return OV_OBJ_FROM_PTR(o);
}

static const ov_rom_map_elem_t set_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_add), OV_ROM_PTR(&set_add_obj)},
    {OV_ROM_QSTR(OV_QSTR_clear), OV_ROM_PTR(&set_clear_obj)},
    {OV_ROM_QSTR(OV_QSTR_copy), OV_ROM_PTR(&set_copy_obj)},
    {OV_ROM_QSTR(OV_QSTR_discard), OV_ROM_PTR(&set_discard_obj)},
    {OV_ROM_QSTR(OV_QSTR_difference), OV_ROM_PTR(&set_diff_obj)},
    {OV_ROM_QSTR(OV_QSTR_difference_update), OV_ROM_PTR(&set_diff_update_obj)},
    {OV_ROM_QSTR(OV_QSTR_intersection), OV_ROM_PTR(&set_intersect_obj)},
    {OV_ROM_QSTR(OV_QSTR_intersection_update), OV_ROM_PTR(&set_intersect_update_obj)},
    {OV_ROM_QSTR(OV_QSTR_isdisjoint), OV_ROM_PTR(&set_isdisjoint_obj)},
    {OV_ROM_QSTR(OV_QSTR_issubset), OV_ROM_PTR(&set_issubset_obj)},
    {OV_ROM_QSTR(OV_QSTR_issuperset), OV_ROM_PTR(&set_issuperset_obj)},
    {OV_ROM_QSTR(OV_QSTR_pop), OV_ROM_PTR(&set_pop_obj)},
    {OV_ROM_QSTR(OV_QSTR_remove), OV_ROM_PTR(&set_remove_obj)},
    {OV_ROM_QSTR(OV_QSTR_symmetric_difference), OV_ROM_PTR(&set_symdiff_obj)},
    {OV_ROM_QSTR(OV_QSTR_symmetric_difference_update), OV_ROM_PTR(&set_symdiff_update_obj)},
    {OV_ROM_QSTR(OV_QSTR_union), OV_ROM_PTR(&set_union_obj)},
    {OV_ROM_QSTR(OV_QSTR_update), OV_ROM_PTR(&set_update_obj)},
    {OV_ROM_QSTR(OV_QSTR___contains__), OV_ROM_PTR(&ov_op_contains_obj)},
};
static OV_DEFINE_CONST_DICT(set_locals_dict, set_locals_dict_table);

// Leaves out the methods that change a set. The functions behind them accept a frozenset through
// native_set, so listing one here would let a frozenset change after its hash was used, for
// example as a dict key.
static const ov_rom_map_elem_t frozenset_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_copy), OV_ROM_PTR(&set_copy_obj)},
    {OV_ROM_QSTR(OV_QSTR_difference), OV_ROM_PTR(&set_diff_obj)},
    {OV_ROM_QSTR(OV_QSTR_intersection), OV_ROM_PTR(&set_intersect_obj)},
    {OV_ROM_QSTR(OV_QSTR_isdisjoint), OV_ROM_PTR(&set_isdisjoint_obj)},
    {OV_ROM_QSTR(OV_QSTR_issubset), OV_ROM_PTR(&set_issubset_obj)},
    {OV_ROM_QSTR(OV_QSTR_issuperset), OV_ROM_PTR(&set_issuperset_obj)},
    {OV_ROM_QSTR(OV_QSTR_symmetric_difference), OV_ROM_PTR(&set_symdiff_obj)},
    {OV_ROM_QSTR(OV_QSTR_union), OV_ROM_PTR(&set_union_obj)},
    {OV_ROM_QSTR(OV_QSTR___contains__), OV_ROM_PTR(&ov_op_contains_obj)},
};
static OV_DEFINE_CONST_DICT(frozenset_locals_dict, frozenset_locals_dict_table);

// Both types use the same slot functions; set_print, set_unary_op and set_binary_op tell them
// apart by the type pointer of the object.
OV_DEFINE_CONST_OBJ_TYPE(ov_type_set, OV_QSTR_set, OV_TF_NONE, make_new, set_make_new, print, set_print, unary_op,
                         set_unary_op, binary_op, set_binary_op, iter, set_getiter, locals_dict, &set_locals_dict);

OV_DEFINE_CONST_OBJ_TYPE(ov_type_frozenset, OV_QSTR_frozenset, OV_TF_EQ_ANY_TYPE, make_new, set_make_new, print,
                         set_print, unary_op, set_unary_op, binary_op, set_binary_op, iter, set_getiter, locals_dict,
                         &frozenset_locals_dict);
