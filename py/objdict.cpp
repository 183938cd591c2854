// dict, OrderedDict and the dictionary views.
#include "py/objdict.h"

#include <string.h>

#include "py/argcheck.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/ovprint.h"
#include "py/runtime.h"
#include "py/sequence.h"

// The dict that a method works on: the object itself, or the native dict of an instance of a
// Python subclass (methods are found on such instances with the instance as self).
static ov_obj_t dict_native(ov_obj_t self_in) {
    // Plain dicts and OrderedDicts take this short path; other objects go through the native-self
    // lookup.
    if (OV_LIKELY(ov_obj_is_dict_or_ordereddict(self_in))) {
        return self_in;
    }
    return ov_obj_native_self(self_in, &ov_type_dict);
}

static ov_obj_dict_t *dict_self(ov_obj_t self_in) { return (ov_obj_dict_t *)OV_OBJ_TO_PTR(dict_native(self_in)); }

// Steps through the filled slots of the map. The cursor is a table index, starts at 0 and is left
// one past the entry returned, so a caller can stop and resume. Table and size are read afresh on
// each call, but the returned pointer goes into the table itself: copy key and value out before
// running anything that may change the dict.
ov_map_elem_t *ov_dict_iter_next(ov_obj_dict_t *dict, size_t *cur) {
    ov_map_t *map = &dict->map;
    for (size_t i = *cur; i < map->alloc; i++) {
        if (ov_map_slot_is_filled(map, i)) {
            *cur = i + 1;
            return &map->table[i];
        }
    }
    *cur = map->alloc;
    return nullptr;
}

// Mutating paths call this before they touch the map, because a fixed map may be constant data
// such as the empty dict at the end.
void ov_ensure_not_fixed(const ov_obj_dict_t *dict) {
    if (dict->map.is_fixed) {
        ov_raise_obj(ov_obj_new_exception(&ov_type_TypeError));
    }
}

// ---- internal functions ----

void ov_obj_dict_init(ov_obj_dict_t *dict, size_t n_args) {
    dict->base.type = &ov_type_dict;
    ov_map_init(&dict->map, n_args);
}

ov_obj_t ov_obj_new_dict(size_t n_args) {
    ov_obj_dict_t *o = ov_obj_malloc(ov_obj_dict_t, &ov_type_dict);
    ov_obj_dict_init(o, n_args);
    return OV_OBJ_FROM_PTR(o);
}

// Counts filled entries (used), not table slots (alloc).
size_t ov_obj_dict_len(ov_obj_t self_in) { return dict_self(self_in)->map.used; }

ov_obj_t ov_obj_dict_get(ov_obj_t self_in, ov_obj_t index) {
    ov_map_elem_t *elem = ov_map_lookup(&dict_self(self_in)->map, index, OV_MAP_LOOKUP);
    if (elem == nullptr) {
        ov_raise_type_arg(&ov_type_KeyError, index);
    }
    return elem->value;
}

// Adds the key or finds its existing entry, then writes the value through the returned pointer in
// the same statement, before anything else can move the table. An existing key keeps its entry and
// gets only a new value. Returns the dict, not None.
ov_obj_t ov_obj_dict_store(ov_obj_t self_in, ov_obj_t key, ov_obj_t value) {
    ov_obj_dict_t *self = dict_self(self_in);
    ov_ensure_not_fixed(self);
    ov_map_lookup(&self->map, key, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return self_in;
}

ov_obj_t ov_obj_dict_delete(ov_obj_t self_in, ov_obj_t key) {
    ov_obj_dict_t *self = dict_self(self_in);
    ov_ensure_not_fixed(self);
    // The lookup does the removal itself, and a null result means that there was nothing to
    // remove.
    if (ov_map_lookup(&self->map, key, OV_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
        ov_raise_type_arg(&ov_type_KeyError, key);
    }
    return self_in;
}

// Makes a shallow copy of the same type by copying the table slot for slot, with no rehashing, so
// no user __hash__ or __eq__ runs. Keys and values are shared with the source.
ov_obj_t ov_obj_dict_copy(ov_obj_t self_in) {
    ov_obj_dict_t *self = dict_self(self_in);
    ov_obj_dict_t *other = ov_obj_malloc(ov_obj_dict_t, self->base.type);
    other->map.all_keys_are_qstrs = self->map.all_keys_are_qstrs;
    // The copy is always changeable, even when the source is a fixed map; the | operator relies on
    // this when it updates the copy.
    other->map.is_fixed = 0;
    other->map.is_ordered = self->map.is_ordered;
    other->map.used = self->map.used;
    // The map is given a valid empty table before the allocation below, and table and alloc are
    // set only once the entries are in place.
    other->map.alloc = 0;
    other->map.table = nullptr;
    if (self->map.alloc != 0) {
        // An unordered table may need room beyond its alloc entries for an index, while an ordered
        // one takes exactly alloc. Only the alloc entries are copied; the index is not.
        size_t words = self->map.is_ordered ? self->map.alloc : ov_map_table_words(self->map.alloc);
        ov_map_elem_t *table = m_new(ov_map_elem_t, words);
        memcpy(table, self->map.table, self->map.alloc * sizeof(ov_map_elem_t));
        if (words > self->map.alloc) {
            table[self->map.alloc] = ov_map_elem_t{OV_OBJ_NULL, OV_OBJ_NULL};  // no index yet
        }
        other->map.table = table;
        other->map.alloc = self->map.alloc;
    }
    return OV_OBJ_FROM_PTR(other);
}

// ---- update ----

// Stores every entry of a dict source. Each store may run user code (__hash__, __eq__) that
// changes either dict, so the loop reads the source's table again at every step.
static void dict_update_from_dict(ov_obj_t self_in, ov_obj_t source) {
    size_t cur = 0;
    ov_map_elem_t *elem;
    while ((elem = ov_dict_iter_next(dict_self(source), &cur)) != nullptr) {
        // Key and value are taken out first because the store may replace the table that elem
        // points into, notably when both dicts share user-defined keys.
        ov_obj_t key = elem->key;
        ov_obj_t value = elem->value;
        ov_obj_dict_store(self_in, key, value);
    }
}

// Treats the source as a series of two-item iterables: "ab" stores key "a" with value "b", while
// "a" and "abc" both raise ValueError. Pairs stored before a bad one stay in the dict.
static void dict_update_from_iterable(ov_obj_t self_in, ov_obj_t source) {
    ov_obj_iter_buf_t iter_buf;
    ov_obj_t iterable = ov_getiter(source, &iter_buf);
    ov_obj_t item;
    while ((item = ov_iternext(iterable)) != OV_OBJ_STOP_ITERATION) {
        ov_obj_iter_buf_t pair_buf;
        ov_obj_t pair = ov_getiter(item, &pair_buf);
        ov_obj_t key = ov_iternext(pair);
        // An item with no elements must not be asked for a second one after its iterator has
        // ended, so the stop marker is passed on instead.
        ov_obj_t value = key == OV_OBJ_STOP_ITERATION ? OV_OBJ_STOP_ITERATION : ov_iternext(pair);
        // The third call must report the end; this is how items that are too long are caught
        // without needing their length.
        if (value == OV_OBJ_STOP_ITERATION || ov_iternext(pair) != OV_OBJ_STOP_ITERATION) {
            ov_raise_ValueError(OV_ERROR_TEXT("dict update sequence has wrong length"));
        }
        ov_obj_dict_store(self_in, key, value);
    }
}

static void dict_update_source(ov_obj_t self_in, ov_obj_t source) {
    // An instance of a Python subclass of dict is swapped for its native dict, so its entries are
    // read straight from the map and not through an overridden __iter__.
    if (ov_obj_is_instance(source) &&
        ov_obj_is_subclass_fast(OV_OBJ_FROM_PTR(ov_obj_get_type(source)), OV_OBJ_FROM_PTR(&ov_type_dict))) {
        source = dict_native(source);
    }
    if (ov_obj_is_dict_or_ordereddict(source)) {
        // Updating a dict from itself would change nothing, and skipping it avoids storing into
        // the table being walked.
        if (source != self_in) {
            dict_update_from_dict(self_in, source);
        }
    } else {
        dict_update_from_iterable(self_in, source);
    }
}

void ov_obj_dict_update(ov_obj_t self_in, size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    // Checked up front so that a fixed dict raises even when there turns out to be nothing to
    // store.
    ov_ensure_not_fixed(dict_self(self_in));
    if (n_args > 1) {
        ov_arg_check_num(n_args, 0, 0, 1, true);
    }
    if (n_args == 1) {
        dict_update_source(self_in, args[0]);
    }
    // Keywords are stored after the positional source and so win: update({"a": 1}, a=2) leaves "a"
    // at 2.
    if (kw_args != nullptr) {
        for (size_t i = 0; i < kw_args->alloc; i++) {
            if (ov_map_slot_is_filled(kw_args, i)) {
                ov_obj_dict_store(self_in, kw_args->table[i].key, kw_args->table[i].value);
            }
        }
    }
}

// The receiver is args[0]; it is unwrapped here and left out of the count, so ov_obj_dict_update
// sees only the real arguments.
static ov_obj_t dict_update(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    ov_obj_dict_update(dict_native(args[0]), n_args - 1, args + 1, kw_args);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(dict_update_obj, 1, dict_update);

// Serves both dict and OrderedDict; the type passed in decides whether the map is ordered.
static ov_obj_t dict_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_arg_check_num(n_args, n_kw, 0, 1, true);
    ov_obj_dict_t *o = ov_obj_malloc(ov_obj_dict_t, type);
    ov_map_init(&o->map, 0);
    // Must be set after ov_map_init and before the first store, since it decides how entries are
    // laid out.
    if (type == &ov_type_ordereddict) {
        o->map.is_ordered = 1;
    }
    ov_obj_t self = OV_OBJ_FROM_PTR(o);
    if (n_args == 1) {
        dict_update_source(self, args[0]);
    }
    // Keyword arguments follow the positional ones as key, value pairs. With n_args 1 and n_kw 2
    // they are args[1], args[2] and args[3], args[4].
    for (size_t i = 0; i < n_kw; i++) {
        ov_obj_dict_store(self, args[n_args + 2 * i], args[n_args + 2 * i + 1]);
    }
    return self;
}

// ---- methods ----

static ov_obj_t dict_clear(ov_obj_t self_in) {
    ov_obj_dict_t *self = dict_self(self_in);
    ov_ensure_not_fixed(self);
    ov_map_clear(&self->map);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(dict_clear_obj, dict_clear);

static OV_DEFINE_CONST_FUN_OBJ_1(dict_copy_obj, ov_obj_dict_copy);

// Builds a new dict from the keys of an iterable. Every key gets the same value object, not a
// copy, so a list passed as the value is shared by all entries. Repeated keys collapse into one.
static ov_obj_t dict_fromkeys(size_t n_args, const ov_obj_t *args) {
    const ov_obj_type_t *type = (const ov_obj_type_t *)OV_OBJ_TO_PTR(args[0]);
    ov_obj_t iterable = args[1];
    ov_obj_t value = n_args > 2 ? args[2] : ov_const_none;
    // The length only sizes the table in advance. An iterable that has none, such as a generator,
    // starts from 0 and the table grows with the stores.
    ov_obj_t len = ov_obj_len_maybe(iterable);
    size_t n = len == OV_OBJ_NULL ? 0 : (size_t)OV_OBJ_SMALL_INT_VALUE(len);
    // Checks the byte size of n entries before the table is allocated; the result itself is not
    // needed.
    ov_seq_checked_bytes(n, sizeof(ov_map_elem_t), 0);
    ov_obj_dict_t *o = ov_obj_malloc(ov_obj_dict_t, type);
    ov_map_init(&o->map, n);
    if (type == &ov_type_ordereddict) {
        o->map.is_ordered = 1;
    }
    ov_obj_t self = OV_OBJ_FROM_PTR(o);
    ov_obj_iter_buf_t iter_buf;
    ov_obj_t it = ov_getiter(iterable, &iter_buf);
    ov_obj_t key;
    while ((key = ov_iternext(it)) != OV_OBJ_STOP_ITERATION) {
        ov_obj_dict_store(self, key, value);
    }
    return self;
}
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_fromkeys_fun_obj, 2, 3, dict_fromkeys);
// Wrapped as a class method, so args[0] above is the class and not an instance.
static const ov_rom_obj_static_class_method_t dict_fromkeys_obj = {{&ov_type_classmethod},
                                                                   OV_ROM_PTR(&dict_fromkeys_fun_obj)};

enum { DICT_GET, DICT_POP, DICT_SETDEFAULT };

// Common body of get, pop and setdefault, which differ in the lookup mode, in what a missing key
// does and in whether the map is changed. n_args is 2 without a default and 3 with one.
static ov_obj_t dict_get_helper(size_t n_args, const ov_obj_t *args, int kind) {
    ov_obj_dict_t *self = dict_self(args[0]);
    // A plain get is allowed on a fixed dict. The other two are refused even if the call would
    // have changed nothing.
    if (kind != DICT_GET) {
        ov_ensure_not_fixed(self);
    }
    ov_map_lookup_kind_t lookup = kind == DICT_POP          ? OV_MAP_LOOKUP_REMOVE_IF_FOUND
                                  : kind == DICT_SETDEFAULT ? OV_MAP_LOOKUP_ADD_IF_NOT_FOUND
                                                            : OV_MAP_LOOKUP;
    ov_map_elem_t *elem = ov_map_lookup(&self->map, args[1], lookup);
    ov_obj_t value;
    // A missing key shows up in two ways: get and pop receive a null pointer, while setdefault
    // receives a newly added entry whose value is still null.
    if (elem == nullptr || elem->value == OV_OBJ_NULL) {
        if (n_args == 2) {
            if (kind == DICT_POP) {
                ov_raise_type_arg(&ov_type_KeyError, args[1]);
            }
            value = ov_const_none;
        } else {
            value = args[2];
        }
        // The lookup has already added the key, so the value must be filled in here; here elem is
        // not null, as this mode adds what it can't find.
        if (kind == DICT_SETDEFAULT) {
            elem->value = value;
        }
    } else {
        value = elem->value;
        // The removed entry still carries its value, which is read first and then cleared so that
        // the table no longer refers to it.
        if (kind == DICT_POP) {
            elem->value = OV_OBJ_NULL;
        }
    }
    return value;
}

static ov_obj_t dict_get(size_t n_args, const ov_obj_t *args) { return dict_get_helper(n_args, args, DICT_GET); }
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_get_obj, 2, 3, dict_get);

static ov_obj_t dict_pop(size_t n_args, const ov_obj_t *args) { return dict_get_helper(n_args, args, DICT_POP); }
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_pop_obj, 2, 3, dict_pop);

static ov_obj_t dict_setdefault(size_t n_args, const ov_obj_t *args) {
    return dict_get_helper(n_args, args, DICT_SETDEFAULT);
}
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_setdefault_obj, 2, 3, dict_setdefault);

static ov_obj_t dict_popitem(ov_obj_t self_in) {
    ov_obj_dict_t *self = dict_self(self_in);
    ov_ensure_not_fixed(self);
    if (self->map.used == 0) {
        ov_raise_msg_varg(&ov_type_KeyError, OV_ERROR_TEXT("pop from empty %q"), OV_QSTR_dict);
    }
    // An ordered table is dense, so its last entry is at used - 1 and the newest item is popped.
    // An unordered one gives its first filled slot, which need not be the newest. With 3 ordered
    // entries the search starts, and ends, at index 2.
    size_t cur = self->map.is_ordered ? self->map.used - 1 : 0;
    ov_map_elem_t *elem = ov_dict_iter_next(self, &cur);
    // Copied out before the removal, which may clear or shift the entry that elem points to.
    ov_obj_t items[2] = {elem->key, elem->value};
    ov_map_remove_elem(&self->map, elem);
    return ov_obj_new_tuple(2, items);
}
static OV_DEFINE_CONST_FUN_OBJ_1(dict_popitem_obj, dict_popitem);

static ov_obj_t dict_move_to_end(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_key, ARG_last };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_key, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_last, OV_ARG_BOOL, {.u_bool = true}},
    };
    // The method table is shared with plain dict, whose entries need not be dense, so the receiver
    // is resolved against OrderedDict and not through dict_native.
    ov_obj_t self_in = ov_obj_native_self(pos_args[0], &ov_type_ordereddict);
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args - 1, pos_args + 1, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    ov_obj_dict_t *self = dict_self(self_in);
    ov_obj_t key = args[ARG_key].u_obj;
    ov_map_elem_t *elem = ov_map_lookup(&self->map, key, OV_MAP_LOOKUP);
    if (elem == nullptr) {
        ov_raise_type_arg(&ov_type_KeyError, key);
    }
    // The ordered table is dense: entries 0 .. used - 1 in order.
    ov_map_elem_t *table = self->map.table;
    size_t used = self->map.used;
    // The entry's index, which is also its place in the order.
    size_t i = (size_t)(elem - table);
    // Saved by value, because the memmove below overwrites the entry's slot.
    ov_map_elem_t moved = *elem;
    if (args[ARG_last].u_bool) {
        // Closes the gap by moving the later entries down one. With used 4 and i 1, 4 - 1 - 1 = 2
        // entries move from slots 2 and 3 to 1 and 2, and slot 3 takes the saved one. For the last
        // entry the count is 0.
        memmove(&table[i], &table[i + 1], (used - 1 - i) * sizeof(ov_map_elem_t));
        table[used - 1] = moved;
    } else {
        // Moves the i earlier entries up one to free slot 0; with i 2, slots 0 and 1 go to 1 and
        // 2.
        memmove(&table[1], &table[0], i * sizeof(ov_map_elem_t));
        table[0] = moved;
    }
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(dict_move_to_end_obj, 1, dict_move_to_end);

// ---- views ----

typedef enum { DICT_VIEW_ITEMS = 0, DICT_VIEW_KEYS = 1, DICT_VIEW_VALUES = 2 } ov_dict_view_kind_t;

// A view holds the dict itself and no copy of its entries, so it shows later changes and keeps the
// dict alive.
typedef struct _ov_obj_dict_view_t {
    ov_obj_base_t base;
    ov_obj_t dict;
    ov_dict_view_kind_t kind;
} ov_obj_dict_view_t;

// Iterator state for the three kinds of view and for iterating a dict directly, which counts as a
// keys walk.
typedef struct _ov_obj_dict_view_it_t {
    ov_obj_base_t base;
    ov_dict_view_kind_t kind;
    ov_obj_t dict;
    // Next table index to look at, kept by ov_dict_iter_next; it isn't a count of items returned.
    size_t cur;
} ov_obj_dict_view_it_t;
static_assert(sizeof(ov_obj_dict_view_it_t) <= sizeof(ov_obj_iter_buf_t), "dict iterator fits the caller's room");

// Finds the dict's map anew at each step, so a table replaced between two steps is not read
// through an old pointer. The cursor is not adjusted, however, so it carries on at the same index
// in the new table.
static ov_obj_t dict_view_it_iternext(ov_obj_t self_in) {
    ov_obj_dict_view_it_t *self = (ov_obj_dict_view_it_t *)OV_OBJ_TO_PTR(self_in);
    ov_map_elem_t *elem = ov_dict_iter_next(dict_self(self->dict), &self->cur);
    if (elem == nullptr) {
        return OV_OBJ_STOP_ITERATION;
    }
    switch (self->kind) {
        case DICT_VIEW_ITEMS: {
            // Each step of an items view makes a new tuple, so the caller may keep it after the
            // dict changes.
            ov_obj_t items[2] = {elem->key, elem->value};
            return ov_obj_new_tuple(2, items);
        }
        case DICT_VIEW_KEYS: return elem->key;
        default: return elem->value;
    }
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_dict_view_it, OV_QSTR_iterator, OV_TF_ITER_NEXT, iternext, dict_view_it_iternext);

static ov_obj_t new_dict_iter(ov_obj_t dict, ov_dict_view_kind_t kind, ov_obj_iter_buf_t *iter_buf) {
    // Uses the caller's buffer when given and the heap otherwise. The buffer may hold old data, so
    // all four fields are set.
    ov_obj_dict_view_it_t *o = iter_buf != nullptr ? (ov_obj_dict_view_it_t *)iter_buf
                                                   : ov_obj_malloc(ov_obj_dict_view_it_t, &ov_type_dict_view_it);
    o->base.type = &ov_type_dict_view_it;
    o->kind = kind;
    o->dict = dict;
    o->cur = 0;
    return OV_OBJ_FROM_PTR(o);
}

static ov_obj_t dict_view_getiter(ov_obj_t self_in, ov_obj_iter_buf_t *iter_buf) {
    ov_obj_dict_view_t *self = (ov_obj_dict_view_t *)OV_OBJ_TO_PTR(self_in);
    return new_dict_iter(self->dict, self->kind, iter_buf);
}

// Indexed by the view kind, so the order must match ov_dict_view_kind_t.
static const qstr_short_t dict_view_names[] = {OV_QSTR_dict_items, OV_QSTR_dict_keys, OV_QSTR_dict_values};

static void dict_view_print(const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind) {
    (void)kind;
    ov_obj_dict_view_t *self = (ov_obj_dict_view_t *)OV_OBJ_TO_PTR(self_in);
    ov_printf(print, "%q([", (qstr)dict_view_names[self->kind]);
    ov_obj_iter_buf_t iter_buf;
    ov_obj_t it = dict_view_getiter(self_in, &iter_buf);
    bool first = true;
    ov_obj_t item;
    while ((item = ov_iternext(it)) != OV_OBJ_STOP_ITERATION) {
        if (!first) {
            ov_print_str(print, ", ");
        }
        first = false;
        // Elements print in repr form whatever kind was asked for, so a view of the key "a" shows
        // it quoted under str() as well.
        ov_obj_print_helper(print, item, PRINT_REPR);
    }
    ov_print_str(print, "])");
}

static ov_obj_t dict_view_unary_op(ov_unary_op_t op, ov_obj_t self_in) {
    ov_obj_dict_view_t *self = (ov_obj_dict_view_t *)OV_OBJ_TO_PTR(self_in);
    switch (op) {
        // Both answers come from the dict's current size, not from its size when the view was
        // made.
        case OV_UNARY_OP_BOOL: return ov_obj_new_bool(ov_obj_dict_len(self->dict) != 0);
        case OV_UNARY_OP_LEN: return OV_OBJ_NEW_SMALL_INT((ov_int_t)ov_obj_dict_len(self->dict));
        case OV_UNARY_OP_HASH:
            // Only a values view is hashable, by identity.
            if (self->kind == DICT_VIEW_VALUES) {
                return OV_OBJ_NEW_SMALL_INT((ov_int_t)self_in);
            }
            return OV_OBJ_NULL;
        default: return OV_OBJ_NULL;
    }
}

static ov_obj_t dict_view_binary_op(ov_binary_op_t op, ov_obj_t lhs_in, ov_obj_t rhs_in) {
    ov_obj_dict_view_t *self = (ov_obj_dict_view_t *)OV_OBJ_TO_PTR(lhs_in);
    // Membership in a keys view is a single map lookup. Items and values views give no answer
    // here.
    if (op == OV_BINARY_OP_CONTAINS && self->kind == DICT_VIEW_KEYS) {
        return ov_obj_new_bool(ov_map_lookup(&dict_self(self->dict)->map, rhs_in, OV_MAP_LOOKUP) != nullptr);
    }
    return OV_OBJ_NULL;
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_dict_view, OV_QSTR_dict_view, OV_TF_NONE, print, dict_view_print, unary_op,
                         dict_view_unary_op, binary_op, dict_view_binary_op, iter, dict_view_getiter);

static ov_obj_t new_dict_view(ov_obj_t dict, ov_dict_view_kind_t kind) {
    ov_obj_dict_view_t *o = ov_obj_malloc(ov_obj_dict_view_t, &ov_type_dict_view);
    o->dict = dict;
    o->kind = kind;
    return OV_OBJ_FROM_PTR(o);
}

// The view gets the native dict, so a subclass instance is unwrapped once, when the view is made.
static ov_obj_t dict_items(ov_obj_t self_in) { return new_dict_view(dict_native(self_in), DICT_VIEW_ITEMS); }
static OV_DEFINE_CONST_FUN_OBJ_1(dict_items_obj, dict_items);

static ov_obj_t dict_keys(ov_obj_t self_in) { return new_dict_view(dict_native(self_in), DICT_VIEW_KEYS); }
static OV_DEFINE_CONST_FUN_OBJ_1(dict_keys_obj, dict_keys);

static ov_obj_t dict_values(ov_obj_t self_in) { return new_dict_view(dict_native(self_in), DICT_VIEW_VALUES); }
static OV_DEFINE_CONST_FUN_OBJ_1(dict_values_obj, dict_values);

// ---- slots ----

// JSON object keys are strings: str keys as they are, numbers, booleans and None quoted; any
// other key (bytes, tuples, ...) has no JSON form and raises.
static void dict_print_json_key(const ov_print_t *print, ov_obj_t key) {
    // Strings go through the JSON string printer, which handles quoting and escaping itself.
    if (ov_obj_is_str(key)) {
        size_t len;
        const uint8_t *data = ov_obj_str_get_data_no_check(key, &len);
        ov_str_print_json(print, data, len);
        return;
    }
    if (ov_obj_is_int(key) || ov_obj_is_float(key) || ov_obj_is_bool(key) || key == ov_const_none) {
        // The key is printed as a JSON value between quotes: 1 becomes "1" and None becomes
        // "null".
        ov_print_str(print, "\"");
        ov_obj_print_helper(print, key, PRINT_JSON);
        ov_print_str(print, "\"");
        return;
    }
    ov_raise_TypeError_varg(OV_ERROR_TEXT("can't convert %q to %q"), (qstr)ov_obj_get_type(key)->name, OV_QSTR_json);
}

// Writes the JSON or the repr form. A type other than plain dict is wrapped in its name in repr,
// as in OrderedDict({1: 2}); JSON has no such wrapper. Text is sent out as it is made, so an error
// on a later entry leaves the earlier part already written.
static void dict_print(const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind) {
    ov_obj_dict_t *self = dict_self(self_in);
    const char *item_separator = ", ";
    const char *key_separator = ": ";
    bool json = kind == PRINT_JSON;
    if (json) {
        // Printing with PRINT_JSON requires that print is the first part of an ov_print_ext_t,
        // because the separators are read from there.
        const ov_print_ext_t *ext = (const ov_print_ext_t *)print;
        item_separator = ext->item_separator;
        key_separator = ext->key_separator;
    } else {
        // Keys and values inside a dict print as repr even under str(), so strings keep their
        // quotes.
        kind = PRINT_REPR;
        if (self->base.type != &ov_type_dict) {
            ov_printf(print, "%q(", (qstr)self->base.type->name);
        }
    }
    ov_print_str(print, "{");
    size_t cur = 0;
    bool first = true;
    ov_map_elem_t *elem;
    while ((elem = ov_dict_iter_next(self, &cur)) != nullptr) {
        // Both are read before printing, which may run a user __repr__ that changes the dict and
        // leaves elem pointing at an old table.
        ov_obj_t key = elem->key;
        ov_obj_t value = elem->value;
        if (!first) {
            ov_print_str(print, item_separator);
        }
        first = false;
        if (json) {
            dict_print_json_key(print, key);
        } else {
            ov_obj_print_helper(print, key, kind);
        }
        ov_print_str(print, key_separator);
        ov_obj_print_helper(print, value, kind);
    }
    ov_print_str(print, "}");
    if (!json && self->base.type != &ov_type_dict) {
        ov_print_str(print, ")");
    }
}

static ov_obj_t dict_unary_op(ov_unary_op_t op, ov_obj_t self_in) {
    ov_obj_dict_t *self = dict_self(self_in);
    switch (op) {
        case OV_UNARY_OP_BOOL: return ov_obj_new_bool(self->map.used != 0);
        case OV_UNARY_OP_LEN: return OV_OBJ_NEW_SMALL_INT((ov_int_t)self->map.used);
        default: return OV_OBJ_NULL;
    }
}

// Two OrderedDicts must match entry by entry in the same order; otherwise the test is by key
// lookup, where order doesn't matter. As OrderedDicts, {1: 2, 3: 4} and {3: 4, 1: 2} differ; as
// plain dicts they are equal.
static bool dict_equal(ov_obj_t lhs_in, ov_obj_t rhs_in) {
    ov_obj_dict_t *lhs = dict_self(lhs_in);
    if (lhs->base.type == &ov_type_ordereddict && ov_obj_is_exact_type(rhs_in, &ov_type_ordereddict)) {
        // Pairwise in order; each comparison may change either dict, so the walk re-reads both.
        ov_obj_dict_t *rhs = dict_self(rhs_in);
        if (lhs->map.used != rhs->map.used) {
            return false;
        }
        size_t lcur = 0, rcur = 0;
        for (;;) {
            ov_map_elem_t *le = ov_dict_iter_next(lhs, &lcur);
            ov_map_elem_t *re = ov_dict_iter_next(rhs, &rcur);
            if (le == nullptr || re == nullptr) {
                // le == re holds only when both walks ended together. The sizes are compared again
                // because the comparisons may have changed either dict.
                return le == re && lhs->map.used == rhs->map.used;
            }
            // All four words are copied out before the first comparison, since the entry pointers
            // may not outlive it.
            ov_obj_t lk = le->key, lv = le->value, rk = re->key, rv = re->value;
            if (!ov_obj_equal(lk, rk) || !ov_obj_equal(lv, rv)) {
                return false;
            }
        }
    }
    if (!ov_obj_is_exact_type(rhs_in, &ov_type_dict)) {
        return false;
    }
    ov_obj_dict_t *rhs = dict_self(rhs_in);
    // With equal sizes it is enough to look up each left key on the right. {1: 5, 2: 6} and {1: 5,
    // 3: 6} both have two entries, and the lookup of 2 settles it.
    if (lhs->map.used != rhs->map.used) {
        return false;
    }
    size_t cur = 0;
    ov_map_elem_t *elem;
    while ((elem = ov_dict_iter_next(lhs, &cur)) != nullptr) {
        ov_obj_t key = elem->key;
        ov_obj_t value = elem->value;
        ov_map_elem_t *other = ov_map_lookup(&rhs->map, key, OV_MAP_LOOKUP);
        if (other == nullptr) {
            return false;
        }
        // Read before ov_obj_equal, which may run user code that moves the right-hand table.
        ov_obj_t other_value = other->value;
        if (!ov_obj_equal(value, other_value)) {
            return false;
        }
    }
    return true;
}

static ov_obj_t dict_binary_op(ov_binary_op_t op, ov_obj_t lhs_in, ov_obj_t rhs_in) {
    switch (op) {
        case OV_BINARY_OP_CONTAINS:
            return ov_obj_new_bool(ov_map_lookup(&dict_self(lhs_in)->map, rhs_in, OV_MAP_LOOKUP) != nullptr);
        case OV_BINARY_OP_EQUAL:
            // Only dicts answer; anything else may still answer from its own type.
            if (!ov_obj_is_dict_or_ordereddict(rhs_in)) {
                return OV_OBJ_NULL;
            }
            return ov_obj_new_bool(dict_equal(lhs_in, rhs_in));
        case OV_BINARY_OP_OR: {
            // The result takes the left operand's type, and values from the right win for shared
            // keys. The update goes into the copy, so neither operand changes.
            ov_obj_t res = ov_obj_dict_copy(lhs_in);
            dict_update_source(res, rhs_in);
            return res;
        }
        case OV_BINARY_OP_INPLACE_OR:
            // dict_update_source checks only when it stores, so this makes a fixed dict raise even
            // if the right side is empty.
            ov_ensure_not_fixed(dict_self(lhs_in));
            dict_update_source(lhs_in, rhs_in);
            return lhs_in;
        default: return OV_OBJ_NULL;
    }
}

// One slot serves three operations, told apart by value: null deletes, the sentinel reads, and
// anything else is stored. A missing key raises KeyError for the first two.
static ov_obj_t dict_subscr(ov_obj_t self_in, ov_obj_t index, ov_obj_t value) {
    if (value == OV_OBJ_NULL) {
        ov_obj_dict_delete(self_in, index);
        return ov_const_none;
    }
    if (value == OV_OBJ_SENTINEL) {
        return ov_obj_dict_get(self_in, index);
    }
    ov_obj_dict_store(self_in, index, value);
    return ov_const_none;
}

static ov_obj_t dict_getiter(ov_obj_t self_in, ov_obj_iter_buf_t *iter_buf) {
    // Iterating a dict is iterating its keys; no view object is made on the way.
    return new_dict_iter(self_in, DICT_VIEW_KEYS, iter_buf);
}

// Used by both dict and OrderedDict, so a method added here appears on both and must cope with
// ordered and unordered maps.
static const ov_rom_map_elem_t dict_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_clear), OV_ROM_PTR(&dict_clear_obj)},
    {OV_ROM_QSTR(OV_QSTR_copy), OV_ROM_PTR(&dict_copy_obj)},
    {OV_ROM_QSTR(OV_QSTR_fromkeys), OV_ROM_PTR(&dict_fromkeys_obj)},
    {OV_ROM_QSTR(OV_QSTR_get), OV_ROM_PTR(&dict_get_obj)},
    {OV_ROM_QSTR(OV_QSTR_items), OV_ROM_PTR(&dict_items_obj)},
    {OV_ROM_QSTR(OV_QSTR_keys), OV_ROM_PTR(&dict_keys_obj)},
    {OV_ROM_QSTR(OV_QSTR_move_to_end), OV_ROM_PTR(&dict_move_to_end_obj)},
    {OV_ROM_QSTR(OV_QSTR_pop), OV_ROM_PTR(&dict_pop_obj)},
    {OV_ROM_QSTR(OV_QSTR_popitem), OV_ROM_PTR(&dict_popitem_obj)},
    {OV_ROM_QSTR(OV_QSTR_setdefault), OV_ROM_PTR(&dict_setdefault_obj)},
    {OV_ROM_QSTR(OV_QSTR_update), OV_ROM_PTR(&dict_update_obj)},
    {OV_ROM_QSTR(OV_QSTR_values), OV_ROM_PTR(&dict_values_obj)},
    {OV_ROM_QSTR(OV_QSTR___getitem__), OV_ROM_PTR(&ov_op_getitem_obj)},
    {OV_ROM_QSTR(OV_QSTR___setitem__), OV_ROM_PTR(&ov_op_setitem_obj)},
    {OV_ROM_QSTR(OV_QSTR___delitem__), OV_ROM_PTR(&ov_op_delitem_obj)},
};
static OV_DEFINE_CONST_DICT(dict_locals_dict, dict_locals_dict_table);

// EQ_ANY_TYPE: a dict and an OrderedDict are compared by the left operand's rules.
OV_DEFINE_CONST_OBJ_TYPE(ov_type_dict, OV_QSTR_dict, OV_TF_EQ_ANY_TYPE | OV_TF_JSON, make_new, dict_make_new, print,
                         dict_print, unary_op, dict_unary_op, binary_op, dict_binary_op, subscr, dict_subscr, iter,
                         dict_getiter, locals_dict, &dict_locals_dict);

// Shares its slots with dict; the ordering comes from the is_ordered bit set when the object is
// made. Naming dict as parent makes OrderedDict a subclass of it.
OV_DEFINE_CONST_OBJ_TYPE(ov_type_ordereddict, OV_QSTR_OrderedDict, OV_TF_EQ_ANY_TYPE | OV_TF_JSON, make_new,
                         dict_make_new, print, dict_print, unary_op, dict_unary_op, binary_op, dict_binary_op, subscr,
                         dict_subscr, iter, dict_getiter, parent, &ov_type_dict, locals_dict, &dict_locals_dict);

// The empty constant dict (a fixed, ordered map with no entries).
constinit const ov_obj_dict_t ov_const_empty_dict_obj = {{&ov_type_dict}, {1, 1, 1, 0, 0, nullptr}};
