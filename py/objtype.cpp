// The type `type`, classes made by class statements and their instances.
//
// A class record is an ov_obj_type_t on the heap with ten to twelve slots in fixed positions;
// every slot is an instance operation below that looks its special method up along the class
// and its bases (ov_obj_class_lookup: depth-first, left to right, `object` never searched).
// A lookup that reaches a native base owning the asked-for slot answers with the sentinel: the
// operation is then forwarded to the native sub-object, always through the native-self rule, so a
// native slot never sees the marker of an uninitialised sub-object.
#include "py/objtype.h"

#include "py/runtime_api.h"
#include "py/speedcache.h"

// Fixed slot positions of a class record (0-based).
enum {
    // Positions are shared by ov_obj_new_type, which fills them, and its slot count. The first ten
    // are present in each class record; PARENT and PROTOCOL are optional and therefore come last,
    // so a record can simply end earlier.
    CLASS_SLOT_MAKE_NEW,
    CLASS_SLOT_PRINT,
    CLASS_SLOT_CALL,
    CLASS_SLOT_UNARY_OP,
    CLASS_SLOT_BINARY_OP,
    CLASS_SLOT_ATTR,
    CLASS_SLOT_SUBSCR,
    CLASS_SLOT_ITER,
    CLASS_SLOT_BUFFER,
    CLASS_SLOT_LOCALS_DICT,
    CLASS_SLOT_PARENT,
    CLASS_SLOT_PROTOCOL,
};

static inline const ov_obj_type_t *as_type(ov_obj_t o) { return (const ov_obj_type_t *)OV_OBJ_TO_PTR(o); }
static inline ov_obj_instance_t *as_instance(ov_obj_t o) { return (ov_obj_instance_t *)OV_OBJ_TO_PTR(o); }
static inline bool is_type_obj(ov_obj_t o) { return ov_obj_is_exact_type(o, &ov_type_type); }
static inline bool is_property(ov_obj_t o) { return ov_obj_is_exact_type(o, &ov_type_property); }

static inline bool parent_is_tuple(const void *parent) {
    // An exact type test: a parent slot holds either a type record or a plain tuple of them, and
    // both begin with an object base whose type tells them apart.
    return ((const ov_obj_base_t *)parent)->type == &ov_type_tuple;
}

static void parent_items(const void *parent, size_t *n, ov_obj_t **items) {
    ov_obj_tuple_get(OV_OBJ_FROM_PTR(parent), n, items);
}

// ---- calling with one word prepended ----
#define SMALL_ARGS (8)

// fun(first, args...); the array lives on the C stack when small, on the heap otherwise.
static ov_obj_t call_prepended(ov_obj_t fun, ov_obj_t first, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    // A keyword takes two words, its name and its value. Three positional and two keyword
    // arguments make 1 + 3 + 4 = 8 words, which still fits the stack array; one more goes to the
    // heap.
    size_t n_words = 1 + n_args + 2 * n_kw;
    ov_obj_t small[SMALL_ARGS];
    ov_obj_t *all = n_words <= SMALL_ARGS ? small : m_new(ov_obj_t, n_words);
    all[0] = first;
    // args may be null when there are no arguments, so the copy is skipped then.
    if (n_words > 1) {
        memcpy(all + 1, args, (n_words - 1) * sizeof(ov_obj_t));
    }
    ov_obj_t result = ov_call_function_n_kw(fun, n_args + 1, n_kw, all);
    if (all != small) {
        m_del(ov_obj_t, all, n_words);
    }
    return result;
}

// Calls a method-form pair (function, self or null) with the arguments.
static ov_obj_t call_pair(const ov_obj_t *pair, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    // Without a self the arguments are passed on as they are, with no copy.
    if (pair[1] == OV_OBJ_NULL) {
        return ov_call_function_n_kw(pair[0], n_args, n_kw, args);
    }
    return call_prepended(pair[0], pair[1], n_args, n_kw, args);
}

static ov_obj_t call_pair_0(const ov_obj_t *pair) { return call_pair(pair, 0, 0, nullptr); }

static ov_obj_t call_pair_1(const ov_obj_t *pair, ov_obj_t arg) { return call_pair(pair, 1, 0, &arg); }

static ov_obj_t call_pair_2(const ov_obj_t *pair, ov_obj_t a, ov_obj_t b) {
    ov_obj_t args[2] = {a, b};
    return call_pair(pair, 2, 0, args);
}

// ---- native bases ----
size_t ov_obj_instance_count_native_bases(const ov_obj_type_t *type, const ov_obj_type_t **last_native_base) {
    // object adds no native part to an instance, so it doesn't count as a native base.
    if (type == &ov_type_object) {
        return 0;
    }
    if (!ov_obj_is_class_type(type)) {
        *last_native_base = type;
        // The search stops at the first native type on a path and doesn't look at that type's own
        // parents. last_native_base is written here alone, so it stays untouched when the count is
        // 0.
        return 1;
    }
    if (!OV_OBJ_TYPE_HAS_SLOT(type, parent)) {
        return 0;
    }
    const void *parent = OV_OBJ_TYPE_GET_SLOT(type, parent);
    if (!parent_is_tuple(parent)) {
        return ov_obj_instance_count_native_bases((const ov_obj_type_t *)parent, last_native_base);
    }
    size_t n;
    ov_obj_t *items;
    parent_items(parent, &n, &items);
    size_t count = 0;
    for (size_t i = 0; i < n; i++) {
        // Counts add up over the bases: a native type reached through two of them counts twice,
        // and ov_obj_new_type refuses a class whose count exceeds 1. For a class it accepted there
        // is thus at most one native base to report.
        count += ov_obj_instance_count_native_bases(as_type(items[i]), last_native_base);
    }
    return count;
}

// The native type whose object an instance of cls carries, or null for none. Because subobj has no
// room at all in the second case, code here asks this before it reads subobj[0].
static const ov_obj_type_t *native_base_of(const ov_obj_type_t *cls) {
    const ov_obj_type_t *native = nullptr;
    return ov_obj_instance_count_native_bases(cls, &native) != 0 ? native : nullptr;
}

ov_obj_instance_t *ov_obj_new_instance(const ov_obj_type_t *cls, const ov_obj_type_t **native_base) {
    const ov_obj_type_t *native = native_base_of(cls);
    // Room for one sub-object word is added just when there is a native base.
    ov_obj_instance_t *o = ov_obj_malloc_var(ov_obj_instance_t, subobj, ov_obj_t, native != nullptr ? 1 : 0, cls);
    ov_map_init(&o->members, 0);
    if (native != nullptr) {
        // The marker stands for a native part not made yet. It is replaced by
        // native_base_init_wrapper or, failing that, at the end of ov_obj_instance_make_new.
        o->subobj[0] = OV_OBJ_NATIVE_MARKER;
    }
    if (native_base != nullptr) {
        *native_base = native;
    }
    return o;
}

// Gives self_in itself on an exact type match, the native sub-object for an instance of a derived
// class, and null when neither applies. An instance whose native part isn't made yet raises
// instead of giving null.
ov_obj_t ov_obj_cast_to_native_base(ov_obj_t self_in, ov_obj_t native_type) {
    const ov_obj_type_t *type = ov_obj_get_type(self_in);
    if (OV_OBJ_FROM_PTR(type) == native_type) {
        return self_in;
    }
    // The last test covers a class that derives from native_type without having a native part, as
    // when another script class is asked for; subobj[0] doesn't exist there.
    if (!ov_obj_is_class_type(type) || !ov_obj_is_subclass_fast(OV_OBJ_FROM_PTR(type), native_type) ||
        native_base_of(type) == nullptr) {
        return OV_OBJ_NULL;
    }
    // The marker is never handed out: a caller that cast it to its native type would work on a
    // function object (every native method on a subclass instance comes through here).
    ov_obj_t native = as_instance(self_in)->subobj[0];
    ov_obj_assert_native_inited(native);
    return native;
}

void ov_obj_assert_native_inited(ov_obj_t native) {
    if (native == OV_OBJ_NATIVE_MARKER) {
        ov_raise_NotImplementedError(OV_MSG("Call super().__init__() before accessing native object."));
    }
}

void ov_obj_native_self_error(ov_obj_t self_in, const ov_obj_type_t *native_type) {
    ov_raise_TypeError_varg(OV_MSG("%q must be of type %q, not %q"), (qstr)OV_QSTR_self, (qstr)native_type->name,
                            ov_obj_get_type_qstr(self_in));
}

// The native sub-object of an instance whose lookup answered with the sentinel.
static ov_obj_t instance_native(ov_obj_t self_in) {
    // Precondition: a sentinel answer or an explicit test has shown that the class has a native
    // base, so native isn't null here.
    const ov_obj_type_t *native = native_base_of(ov_obj_get_type(self_in));
    return ov_obj_native_self(self_in, native);
}

// super().__init__(...) for a native base: makes the native object from the arguments.
static ov_obj_t native_base_init_wrapper(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    ov_obj_t self_in = args[0];
    const ov_obj_type_t *native = ov_obj_is_instance(self_in) ? native_base_of(ov_obj_get_type(self_in)) : nullptr;
    // Reached with a self that is no class instance, or one without a native part: there is
    // nowhere to store a native object.
    if (native == nullptr) {
        ov_raise_TypeError(nullptr);
    }
    size_t n_pos = n_args - 1;
    size_t n_kw = kw_args != nullptr ? kw_args->used : 0;
    size_t n_words = n_pos + 2 * n_kw;
    ov_obj_t small[SMALL_ARGS];
    ov_obj_t *all = n_words <= SMALL_ARGS ? small : m_new(ov_obj_t, n_words);
    if (n_pos != 0) {
        memcpy(all, args + 1, n_pos * sizeof(ov_obj_t));
    }
    size_t w = n_pos;
    // The keyword map can have gaps, so the whole table is scanned and the filled entries are
    // packed as key, value behind the positional words, the layout make_new expects.
    for (size_t i = 0; n_kw != 0 && i < kw_args->alloc; i++) {
        if (ov_map_slot_is_filled(kw_args, i)) {
            all[w++] = kw_args->table[i].key;
            all[w++] = kw_args->table[i].value;
        }
    }
    // The keyword count comes from the words really written: with 2 positional arguments and 1
    // keyword w ends at 4, and (4 - 2) / 2 gives 1.
    ov_obj_t made = OV_OBJ_TYPE_GET_SLOT(native, make_new)(native, n_pos, (w - n_pos) / 2, all);
    // Stored only after make_new has returned, so if it raises, the marker stays and the native
    // part still counts as uninitialised. A second call replaces the earlier native object.
    as_instance(self_in)->subobj[0] = made;
    if (all != small) {
        m_del(ov_obj_t, all, n_words);
    }
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_KW(ov_native_base_init_wrapper_obj, 1, native_base_init_wrapper);

// ---- class lookup ----
static bool native_has_slot(const ov_obj_type_t *type, size_t slot_offset) {
    // slot_offset is the byte offset of a slot's index field in the type record; zero in that
    // field means the type lacks the slot.
    if (((const uint8_t *)type)[slot_offset] != 0) {
        return true;
    }
    // A stream type iterates without filling its iter slot, so the flag has to count as having it.
    return slot_offset == OV_OBJ_CLASS_SLOT(iter) && (type->flags & OV_TF_ITER_STREAM) != 0;
}

// What a walk over the bases found: the class whose dictionary holds the attribute (null when
// none) and its slot there. An answer that depends on more than the class and the name (a native
// base was reached: its slots or the instance's native part answer) is not remembered.
typedef struct {
    const ov_obj_type_t *owner;
    size_t slot;
    bool cacheable;
} class_walk_t;

// Turns the raw dictionary value into the pair dest (function or value, self or null). It runs for
// fresh walks and for cached answers alike, so what depends on the instance or on is_type is
// decided here and needn't be remembered.
static inline void class_found(ov_obj_class_lookup_t *lookup, const ov_obj_type_t *owner, ov_obj_t value) {
    ov_obj_t *dest = lookup->dest;
    if (ov_obj_is_obj(value) && value != OV_OBJ_NULL && !lookup->is_type) {
        // the common case first: a function (not a built-in) found for an instance binds it
        const ov_obj_type_t *vtype = ((const ov_obj_base_t *)OV_OBJ_TO_PTR(value))->type;
        if ((vtype->flags & (OV_TF_BINDS_SELF | OV_TF_BUILTIN_FUN)) == OV_TF_BINDS_SELF) {
            dest[0] = value;
            dest[1] = lookup->obj;
            return;
        }
    }
    if (lookup->is_type && ov_obj_is_exact_type(value, &ov_type_classmethod)) {
        // Bound to the class the lookup started from (a subclass), not to the defining one.
        dest[0] = ((const ov_obj_static_class_method_t *)OV_OBJ_TO_PTR(value))->fun;
        dest[1] = lookup->obj;
    } else if (lookup->is_type) {
        // Null in place of the instance: a plain function read through the class must come out
        // unbound.
        ov_convert_member_lookup(OV_OBJ_NULL, owner, value, dest);
    } else if (is_property(value)) {
        dest[0] = value;  // the instance attribute code calls it
    } else {
        ov_convert_member_lookup(lookup->obj, owner, value, dest);
    }
}

// Searches type, then its bases. Earlier bases are searched by recursion and the last one by going
// round the loop, so single inheritance uses no extra C stack. dest must be null on entry; it
// stays null when nothing is found.
static void class_walk(ov_obj_class_lookup_t *lookup, const ov_obj_type_t *type, class_walk_t *walk) {
    ov_obj_t *dest = lookup->dest;
    for (;;) {
        bool native = !ov_obj_is_class_type(type);
        if (native && type != &ov_type_object) {
            // Set as soon as a native type is visited, even if the answer comes from its
            // dictionary or from a later base.
            walk->cacheable = false;
        }
        // The slot is tested before the type's own dictionary, so an operation goes to the native
        // slot even where the dictionary has an entry of that name. A slot_offset of 0 means a
        // plain attribute lookup and can't give the sentinel.
        if (native && lookup->slot_offset != 0 && native_has_slot(type, lookup->slot_offset)) {
            dest[0] = OV_OBJ_SENTINEL;  // forward to the native sub-object
            return;
        }
        if (OV_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
            ov_map_t *locals = &OV_OBJ_TYPE_GET_SLOT(type, locals_dict)->map;
            ov_map_elem_t *elem = ov_map_lookup_name(locals, OV_OBJ_NEW_QSTR(lookup->attr));
            if (elem != nullptr) {
                walk->owner = type;
                walk->slot = (size_t)(elem - locals->table);
                class_found(lookup, type, elem->value);
                return;
            }
        }
        if (native && !lookup->is_type && type != &ov_type_object && ov_obj_is_instance(lookup->obj)) {
            ov_obj_instance_t *inst = as_instance(lookup->obj);
            // Reaching a native type here means the instance has a native part. An uninitialised one
            // has nothing to offer yet (and must not be handed out).
            if (inst->subobj[0] != OV_OBJ_NATIVE_MARKER) {
                // Asks the native object itself, so a method found this way is bound to the native
                // part and not to the outer instance.
                ov_load_method_maybe(inst->subobj[0], lookup->attr, dest);
                if (dest[0] != OV_OBJ_NULL) {
                    return;
                }
            }
        }
        if (!OV_OBJ_TYPE_HAS_SLOT(type, parent)) {
            return;
        }
        const void *parent = OV_OBJ_TYPE_GET_SLOT(type, parent);
        if (parent_is_tuple(parent)) {
            size_t n;
            ov_obj_t *items;
            parent_items(parent, &n, &items);
            // Leaves the last base to the loop. The tuple can't be empty: ov_obj_new_type stores a
            // tuple as parent just for two or more bases, and a single base directly.
            for (size_t i = 0; i + 1 < n; i++) {
                if (as_type(items[i]) == &ov_type_object) {
                    continue;
                }
                class_walk(lookup, as_type(items[i]), walk);
                // The first base with an answer wins, the sentinel included. For class C(A, B) the
                // whole tree above A is searched before B.
                if (dest[0] != OV_OBJ_NULL) {
                    return;
                }
            }
            type = as_type(items[n - 1]);
        } else {
            type = (const ov_obj_type_t *)parent;
        }
        if (type == &ov_type_object) {
            return;
        }
    }
}

// Answers of walks from a class are remembered in the class-lookup cache (py/speedcache.h); the
// value is read from the owner's slot at each use, so a replaced method is seen at once.
static inline __attribute__((always_inline)) void class_lookup(ov_obj_class_lookup_t *lookup,
                                                               const ov_obj_type_t *type) {
    class_walk_t walk = {nullptr, 0, true};
    // A native starting type bypasses the cache, since its walk would be marked uncacheable or
    // concerns object itself.
    if (!ov_obj_is_class_type(type)) {
        class_walk(lookup, type, &walk);
        return;
    }
    qstr attr = lookup->attr;
    ov_class_cache_entry_t *entry = ov_class_cache_entry(type, attr);
    uint32_t epoch = ov_map_class_epoch;
    // The key needs neither slot_offset nor is_type: the first matters only at native types, which
    // make a walk uncacheable, and the second is applied by class_found at each use.
    if (entry->type == type && entry->attr == attr && entry->epoch == epoch) {
        const ov_obj_type_t *owner = (const ov_obj_type_t *)entry->owner;
        // A remembered miss returns with dest untouched, which is why callers must set dest to
        // null beforehand.
        if (owner == nullptr) {
            return;  // found nowhere
        }
        const ov_map_t *locals = &OV_OBJ_TYPE_GET_SLOT(owner, locals_dict)->map;
        size_t slot = entry->slot;
        // The table may have been rearranged since, so the slot is used only if it still holds
        // this name; otherwise the full walk below runs and refreshes the entry.
        if (ov_speedcache_slot_holds(locals, slot, OV_OBJ_NEW_QSTR(attr))) {
            class_found(lookup, owner, locals->table[slot].value);
            return;
        }
    }
    class_walk(lookup, type, &walk);
    if (walk.cacheable) {
        // the epoch from before the walk: a walk that ran code changing a class leaves a stale mark
        entry->type = type;
        entry->owner = walk.owner;
        entry->attr = attr;
        entry->slot = walk.slot;
        entry->epoch = epoch;
    }
}

void ov_obj_class_lookup(ov_obj_class_lookup_t *lookup, const ov_obj_type_t *type) { class_lookup(lookup, type); }

static void instance_lookup(ov_obj_t self_in, qstr attr, size_t slot_offset, ov_obj_t *dest) {
    // The lookup writes dest only when it finds something, so both words are cleared first.
    // Afterwards dest[0] is null, the sentinel, or a value with its self in dest[1].
    dest[0] = OV_OBJ_NULL;
    dest[1] = OV_OBJ_NULL;
    ov_obj_class_lookup_t lookup = {self_in, attr, slot_offset, dest, false};
    class_lookup(&lookup, as_instance(self_in)->base.type);
}

// ---- descriptors ----
static bool has_method(ov_obj_t o, qstr name) {
    ov_obj_t dest[2];
    ov_load_method_maybe(o, name, dest);
    return dest[0] != OV_OBJ_NULL;
}

// A property, or a class instance with __get__, __set__ or __delete__.
static bool is_descriptor(ov_obj_t o) {
    if (is_property(o)) {
        return true;
    }
    return ov_obj_is_instance(o) &&
           (has_method(o, OV_QSTR___get__) || has_method(o, OV_QSTR___set__) || has_method(o, OV_QSTR___delete__));
}

static ov_obj_t property_call_getter(ov_obj_t property, ov_obj_t obj) {
    const ov_obj_t *proxy = ((const ov_obj_property_t *)OV_OBJ_TO_PTR(property))->proxy;
    // proxy holds the getter, setter and deleter in that order, with None for one that wasn't
    // given.
    if (proxy[0] == ov_const_none) {
        ov_raise_AttributeError(OV_MSG("unreadable attribute"));
    }
    return ov_call_function_1(proxy[0], obj);
}

// The value found for an instance (or through super): properties read, __get__ applied.
static void apply_accessors(ov_obj_t *dest, ov_obj_t obj, ov_obj_t owner) {
    ov_obj_t member = dest[0];
    if (is_property(member)) {
        dest[0] = property_call_getter(member, obj);
        // The getter's result is a finished value; a self left in dest[1] would make a caller pass
        // it as an extra argument.
        dest[1] = OV_OBJ_NULL;
    } else if (dest[1] == OV_OBJ_NULL && ov_obj_is_instance(member)) {
        ov_obj_t get[2];
        ov_load_method_maybe(member, OV_QSTR___get__, get);
        if (get[0] != OV_OBJ_NULL) {
            dest[0] = call_pair_2(get, obj, owner);
        }
    }
}

// ---- instance attributes ----
static ov_obj_t map_as_fixed_dict(ov_map_t *map) {
    // A copy, not a view: later changes to the members don't show in it.
    ov_obj_t dict = ov_obj_new_dict(map->used);
    for (size_t i = 0; i < map->alloc; i++) {
        if (ov_map_slot_is_filled(map, i)) {
            ov_obj_dict_store(dict, map->table[i].key, map->table[i].value);
        }
    }
    // Marked fixed last, because the stores above need a dict that can still change.
    ov_obj_dict_get_map(dict)->is_fixed = 1;
    return dict;
}

static bool instance_native_uninitialised(ov_obj_t self_in) {
    ov_obj_instance_t *self = as_instance(self_in);
    // The native base is tested first, since an instance without one has no subobj[0] to read.
    return native_base_of(self->base.type) != nullptr && self->subobj[0] == OV_OBJ_NATIVE_MARKER;
}

static void instance_load_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    ov_obj_instance_t *self = as_instance(self_in);
    // The instance's own members come before the class, even before a property of the same name.
    // They are returned as stored: a function kept in a member gets no self.
    ov_map_elem_t *elem = ov_member_lookup(&self->members, OV_OBJ_NEW_QSTR(attr), nullptr);
    if (elem != nullptr) {
        dest[0] = elem->value;
        return;
    }
    ov_obj_instance_load_non_member(self_in, attr, dest);
}

void ov_obj_instance_load_non_member(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    ov_obj_instance_t *self = as_instance(self_in);
    // Answered before the class lookup, so a class attribute of this name can't take its place for
    // instances.
    if (attr == OV_QSTR___dict__) {
        dest[0] = map_as_fixed_dict(&self->members);
        return;
    }
    instance_lookup(self_in, attr, 0, dest);
    if (dest[0] != OV_OBJ_NULL) {
        // The flag spares ordinary classes the descriptor tests on each load. It is set at class
        // creation or by type_attr, and inherited by subclasses.
        if (self->base.type->flags & OV_TF_SPECIAL_ACCESSORS) {
            apply_accessors(dest, self_in, OV_OBJ_FROM_PTR(self->base.type));
        }
        return;
    }
    // is_descriptor and ov_obj_new_type probe for these names. Returning here keeps a class with a
    // catch-all __getattr__ from passing as a descriptor, and keeps such a probe from raising for
    // an uninitialised native part.
    switch (attr) {
        case OV_QSTR___getattr__:
        case OV_QSTR___get__:
        case OV_QSTR___set__:
        case OV_QSTR___delete__:
        case OV_QSTR___set_name__: return;  // never answered by __getattr__
        default: break;
    }
    ov_obj_t getattr[2];
    instance_lookup(self_in, OV_QSTR___getattr__, 0, getattr);
    if (getattr[0] != OV_OBJ_NULL) {
        dest[0] = call_pair_1(getattr, OV_OBJ_NEW_QSTR(attr));
        return;
    }
    // The missing name might belong to the native part, which can't be asked yet, so the error
    // names the missing super().__init__() instead of the attribute.
    if (instance_native_uninitialised(self_in)) {
        ov_obj_assert_native_inited(OV_OBJ_NATIVE_MARKER);
    }
}

// Store (value) or delete (null); dest[0] becomes null when taken.
static void instance_store_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    ov_obj_instance_t *self = as_instance(self_in);
    ov_obj_t value = dest[1];
    // Properties and descriptors get the first chance to take the store or delete; in an unflagged
    // class it goes straight to the members.
    if (self->base.type->flags & OV_TF_SPECIAL_ACCESSORS) {
        ov_obj_t found[2];
        instance_lookup(self_in, attr, 0, found);
        if (found[0] != OV_OBJ_NULL && is_property(found[0])) {
            const ov_obj_t *proxy = ((const ov_obj_property_t *)OV_OBJ_TO_PTR(found[0]))->proxy;
            ov_obj_t fun = value != OV_OBJ_NULL ? proxy[1] : proxy[2];
            if (fun == ov_const_none) {
                // dest[0] is still non-null, which tells the caller that the store failed, as for
                // a property without a setter.
                return;  // refused
            }
            if (value != OV_OBJ_NULL) {
                ov_call_function_2(fun, self_in, value);
            } else {
                ov_call_function_1(fun, self_in);
            }
            dest[0] = OV_OBJ_NULL;
            return;
        }
        // dest-style pairs with a self are bound methods and can't be descriptors. A descriptor
        // lacking the needed __set__ or __delete__ falls through to the members.
        if (found[0] != OV_OBJ_NULL && found[1] == OV_OBJ_NULL && ov_obj_is_instance(found[0])) {
            ov_obj_t meth[2];
            ov_load_method_maybe(found[0], value != OV_OBJ_NULL ? OV_QSTR___set__ : OV_QSTR___delete__, meth);
            if (meth[0] != OV_OBJ_NULL) {
                if (value != OV_OBJ_NULL) {
                    call_pair_2(meth, self_in, value);
                } else {
                    call_pair_1(meth, self_in);
                }
                dest[0] = OV_OBJ_NULL;
                return;
            }
        }
    }
    ov_obj_t key = OV_OBJ_NEW_QSTR(attr);
    if (value != OV_OBJ_NULL) {
        ov_map_lookup(&self->members, key, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
        dest[0] = OV_OBJ_NULL;
    } else if (ov_map_lookup(&self->members, key, OV_MAP_LOOKUP_REMOVE_IF_FOUND) != nullptr) {
        dest[0] = OV_OBJ_NULL;
    }
}

void ov_obj_instance_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    // The caller's dest[0] chooses the operation: null asks for a load, non-null for a store or
    // delete.
    if (dest[0] == OV_OBJ_NULL) {
        instance_load_attr(self_in, attr, dest);
    } else {
        instance_store_attr(self_in, attr, dest);
    }
}

// ---- the other instance slots ----
static void instance_print(const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind) {
    ov_obj_t dest[2];
    size_t slot = OV_OBJ_CLASS_SLOT(print);
    instance_lookup(self_in, kind == PRINT_STR ? OV_QSTR___str__ : OV_QSTR___repr__, slot, dest);
    // str falls back to __repr__ just when the __str__ lookup found neither a method nor a native
    // print slot.
    if (dest[0] == OV_OBJ_NULL && kind == PRINT_STR) {
        instance_lookup(self_in, OV_QSTR___repr__, slot, dest);
    }
    if (dest[0] == OV_OBJ_SENTINEL) {
        ov_obj_t native = instance_native(self_in);
        if (ov_obj_is_native_exception_instance(native)) {
            if (kind != PRINT_STR) {
                // The native part would report its own type, so the name of the derived class is
                // printed here first.
                ov_printf(print, "%q", (qstr)ov_obj_get_type(self_in)->name);
            }
            kind = (ov_print_kind_t)(kind | PRINT_EXC_SUBCLASS);
        }
        ov_obj_print_helper(print, native, kind);
    } else if (dest[0] != OV_OBJ_NULL) {
        // Printed in str form, because the method's answer is already the finished text and repr
        // would put quotes round it.
        ov_obj_print_helper(print, call_pair_0(dest), PRINT_STR);
    } else {
        ov_printf(print, "<%q object at %p>", (qstr)ov_obj_get_type(self_in)->name, OV_OBJ_TO_PTR(self_in));
    }
}

ov_obj_t ov_obj_instance_call(ov_obj_t self_in, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_obj_t dest[2];
    instance_lookup(self_in, OV_QSTR___call__, OV_OBJ_CLASS_SLOT(call), dest);
    if (dest[0] == OV_OBJ_NULL) {
        ov_raise_TypeError_varg(OV_MSG("'%q' object isn't callable"), ov_obj_get_type_qstr(self_in));
    }
    if (dest[0] == OV_OBJ_SENTINEL) {
        ov_obj_t native = instance_native(self_in);
        return OV_OBJ_TYPE_GET_SLOT(ov_obj_get_type(native), call)(native, n_args, n_kw, args);
    }
    return call_pair(dest, n_args, n_kw, args);
}

// A native call slot counts too. The answer needs just the lookup, so the native part isn't
// fetched and may still be uninitialised in that case.
bool ov_obj_instance_is_callable(ov_obj_t self_in) {
    ov_obj_t dest[2];
    instance_lookup(self_in, OV_QSTR___call__, OV_OBJ_CLASS_SLOT(call), dest);
    return dest[0] != OV_OBJ_NULL;
}

// A __len__ answer becomes a C length only when it is a non-negative int of small size.
static ov_obj_t checked_len(ov_obj_t len) {
    if (!ov_obj_is_int(len)) {
        ov_raise_TypeError_varg(OV_MSG("'%s' object cannot be interpreted as an integer"), ov_obj_get_type_str(len));
    }
    ov_int_t n = ov_obj_int_get_checked(len);
    if (n < 0) {
        ov_raise_ValueError(OV_MSG("__len__() should return >= 0"));
    }
    // The result travels as a small int, so a larger length would not survive the encoding below.
    if (n > OV_SMALL_INT_MAX) {
        ov_raise_OverflowError_varg(OV_MSG("overflow converting long int to machine word"));
    }
    return OV_OBJ_NEW_SMALL_INT(n);
}

// Order of answers: the class's special method or the native slot, whichever the lookup meets
// first, then the defaults for hash and length. Null means the operation isn't supported here.
static ov_obj_t instance_unary_op(ov_unary_op_t op, ov_obj_t self_in) {
    qstr name = ov_unary_op_name(op);
    if (name == 0) {
        return OV_OBJ_NULL;
    }
    ov_obj_t dest[2];
    instance_lookup(self_in, name, OV_OBJ_CLASS_SLOT(unary_op), dest);
    if (dest[0] == OV_OBJ_SENTINEL) {
        ov_obj_t native = instance_native(self_in);
        if (op == OV_UNARY_OP_HASH) {
            return ov_unary_op(op, native);  // str and bytes hash in the generic code
        }
        if (op == OV_UNARY_OP_FLOAT_MAYBE) {
            // The generic conversion knows every native number (the int slot leaves it to it).
            ov_float_t f;
            return ov_obj_get_float_maybe(native, &f) ? ov_obj_new_float(f) : OV_OBJ_NULL;
        }
        if (ov_obj_is_small_int(native)) {
            // A small int has no record for the int slot to read: the generic code computes.
            switch (op) {
                case OV_UNARY_OP_POSITIVE:
                case OV_UNARY_OP_NEGATIVE:
                case OV_UNARY_OP_INVERT:
                case OV_UNARY_OP_BOOL:
                case OV_UNARY_OP_ABS:
                case OV_UNARY_OP_INT_MAYBE: return ov_unary_op(op, native);
                default: return OV_OBJ_NULL;
            }
        }
        // The sentinel was given because the native type has this slot, so it can be called
        // without another test.
        return OV_OBJ_TYPE_GET_SLOT(ov_obj_get_type(native), unary_op)(op, native);
    }
    if (dest[0] != OV_OBJ_NULL) {
        ov_obj_t value = call_pair_0(dest);
        switch (op) {
            // Script code may return a big integer as its hash; it is cut down to a machine word
            // and not refused.
            case OV_UNARY_OP_HASH: return OV_OBJ_NEW_SMALL_INT(ov_obj_get_int_truncated(value));
            case OV_UNARY_OP_LEN: return checked_len(value);
            case OV_UNARY_OP_BOOL:
                // The truth test reads the answer as a boolean word: make it one.
                return ov_obj_new_bool(ov_obj_is_true(value));
            case OV_UNARY_OP_INT_MAYBE:
                // A conversion method must answer with an int; other results raise here so that
                // callers can rely on the type.
                if (!ov_obj_is_int(value)) {
                    ov_raise_TypeError(nullptr);
                }
                return value;
            default: return value;
        }
    }
    if (op == OV_UNARY_OP_HASH) {
        ov_obj_t eq[2];
        // Slot 0 makes this a plain attribute lookup, so the sentinel can't appear.
        instance_lookup(self_in, OV_QSTR___eq__, 0, eq);
        if (eq[0] != OV_OBJ_NULL) {
            return OV_OBJ_NULL;  // defines equality but no hash: unhashable
        }
        // Identity hash from the object's address. The lowest bit is zero for aligned objects, so
        // shifting it out loses nothing.
        return OV_OBJ_NEW_SMALL_INT((ov_int_t)(self_in >> 1));
    }
    if (op == OV_UNARY_OP_LEN && native_base_of(ov_obj_get_type(self_in)) != nullptr) {
        // A native type without a unary slot (bytes) is measured by the generic code.
        return ov_obj_len_maybe(instance_native(self_in));
    }
    return OV_OBJ_NULL;
}

static ov_obj_t instance_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    qstr name = ov_binary_op_name(op);
    if (name == 0) {
        return OV_OBJ_NULL;
    }
    ov_obj_t dest[2];
    instance_lookup(lhs, name, OV_OBJ_CLASS_SLOT(binary_op), dest);
    if (dest[0] == OV_OBJ_SENTINEL) {
        ov_obj_t native = instance_native(lhs);
        // Just the left operand is unwrapped; rhs is passed on as given, possibly an instance
        // itself.
        return OV_OBJ_TYPE_GET_SLOT(ov_obj_get_type(native), binary_op)(op, native, rhs);
    }
    if (dest[0] == OV_OBJ_NULL) {
        return OV_OBJ_NULL;
    }
    ov_obj_t result = call_pair_1(dest, rhs);
    // NotImplemented is treated as if the method were missing, which lets the caller go on to its
    // other options.
    if (result == ov_const_notimplemented) {
        return OV_OBJ_NULL;
    }
    if (op == OV_BINARY_OP_CONTAINS) {
        // __contains__ may return an arbitrary object, while the in operator must give True or
        // False.
        return ov_obj_new_bool(ov_obj_is_true(result));
    }
    return result;
}

static ov_obj_t instance_subscr(ov_obj_t self_in, ov_obj_t index, ov_obj_t value) {
    // One slot serves three operations: the sentinel as value means load, null means delete, and
    // another value means store.
    qstr name = value == OV_OBJ_SENTINEL ? OV_QSTR___getitem__
                : value == OV_OBJ_NULL   ? OV_QSTR___delitem__
                                         : OV_QSTR___setitem__;
    ov_obj_t dest[2];
    instance_lookup(self_in, name, OV_OBJ_CLASS_SLOT(subscr), dest);
    if (dest[0] == OV_OBJ_SENTINEL) {
        ov_obj_t native = instance_native(self_in);
        return OV_OBJ_TYPE_GET_SLOT(ov_obj_get_type(native), subscr)(native, index, value);
    }
    if (dest[0] == OV_OBJ_NULL) {
        return OV_OBJ_NULL;
    }
    if (value == OV_OBJ_SENTINEL) {
        return call_pair_1(dest, index);
    }
    if (value == OV_OBJ_NULL) {
        call_pair_1(dest, index);
    } else {
        call_pair_2(dest, index, value);
    }
    // None reports success for stores and deletes, whose method results are dropped; null would
    // read as unsupported.
    return ov_const_none;
}

ov_obj_t ov_obj_instance_getiter(ov_obj_t self_in, ov_obj_iter_buf_t *iter_buf) {
    ov_obj_t dest[2];
    instance_lookup(self_in, OV_QSTR___iter__, OV_OBJ_CLASS_SLOT(iter), dest);
    if (dest[0] == OV_OBJ_SENTINEL) {
        ov_obj_t native = instance_native(self_in);
        const ov_obj_type_t *type = ov_obj_get_type(native);
        if (type->flags & OV_TF_ITER_NEXT) {
            return native;  // iterates by a next function: its own iterator
        }
        // The native getiter gets a buffer here in place of null, so one is taken from the heap
        // when the caller has none.
        if (iter_buf == nullptr) {
            iter_buf = m_new_obj(ov_obj_iter_buf_t);
        }
        // The iter slot has two forms, and the flag tells which: a record holding the getiter
        // function, or the function itself.
        ov_getiter_fun_t getiter = (type->flags & OV_TF_ITER_CUSTOM)
                                       ? OV_OBJ_TYPE_GET_ITER_SLOT(type, iter_custom)->getiter
                                       : OV_OBJ_TYPE_GET_ITER_SLOT(type, iter);
        return getiter(native, iter_buf);
    }
    if (dest[0] == OV_OBJ_NULL) {
        return OV_OBJ_NULL;
    }
    return call_pair_0(dest);
}

static ov_int_t instance_get_buffer(ov_obj_t self_in, ov_buffer_info_t *bufinfo, ov_uint_t flags) {
    ov_obj_t dest[2];
    // Name 0 because no special method stands for the buffer slot: only a native base's slot,
    // reported by the sentinel, can answer.
    instance_lookup(self_in, 0, OV_OBJ_CLASS_SLOT(buffer), dest);
    if (dest[0] != OV_OBJ_SENTINEL) {
        return 1;
    }
    ov_obj_t native = instance_native(self_in);
    return OV_OBJ_TYPE_GET_SLOT(ov_obj_get_type(native), buffer)(native, bufinfo, flags);
}

// ---- instance creation ----
ov_obj_t ov_obj_instance_make_new(const ov_obj_type_t *self, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_obj_t cls = OV_OBJ_FROM_PTR(self);
    ov_obj_t dest[2] = {OV_OBJ_NULL, OV_OBJ_NULL};
    ov_obj_class_lookup_t lookup = {cls, OV_QSTR___new__, OV_OBJ_CLASS_SLOT(make_new), dest, true};
    ov_obj_class_lookup(&lookup, self);

    ov_obj_t o;
    // The sentinel means the search reached a native base with a make_new slot. That slot isn't
    // called yet; the instance starts with the marker so that __init__ may choose the native
    // arguments.
    if (dest[0] == OV_OBJ_NULL || dest[0] == OV_OBJ_SENTINEL) {
        o = OV_OBJ_FROM_PTR(ov_obj_new_instance(self, nullptr));
    } else {
        // __new__(cls, *args): the class goes first (after self, for a bound form).
        if (dest[1] == OV_OBJ_NULL) {
            o = call_prepended(dest[0], cls, n_args, n_kw, args);
        } else {
            ov_obj_t pair[2] = {dest[0], dest[1]};
            size_t n_words = 1 + n_args + 2 * n_kw;
            ov_obj_t *all = m_new(ov_obj_t, n_words);
            all[0] = cls;
            if (n_words > 1) {
                memcpy(all + 1, args, (n_words - 1) * sizeof(ov_obj_t));
            }
            o = call_pair(pair, n_args + 1, n_kw, all);
            m_del(ov_obj_t, all, n_words);
        }
        // The comparison is exact, so even an instance of a subclass is returned without __init__
        // being run on it.
        if (ov_obj_get_type(o) != self) {
            return o;  // not ours: no __init__
        }
    }

    // Looked up with slot 0, so a native make_new slot can't answer in place of a script __init__.
    // dest is cleared again by instance_lookup.
    instance_lookup(o, OV_QSTR___init__, 0, dest);
    if (dest[0] != OV_OBJ_NULL) {
        ov_obj_t result = call_pair(dest, n_args, n_kw, args);
        if (result != ov_const_none) {
            ov_raise_TypeError_varg(OV_MSG("__init__() should return None, not '%s'"), ov_obj_get_type_str(result));
        }
    }

    // No super().__init__(): make the native part now, from the same arguments.
    const ov_obj_type_t *native = native_base_of(self);
    // A native part already made by super().__init__() is kept. Otherwise make_new gets the
    // arguments of the call itself, so a class whose __init__ takes other arguments than its
    // native base must call super().__init__() with fitting ones.
    if (native != nullptr && as_instance(o)->subobj[0] == OV_OBJ_NATIVE_MARKER) {
        as_instance(o)->subobj[0] = OV_OBJ_TYPE_GET_SLOT(native, make_new)(native, n_args, n_kw, args);
    }
    return o;
}

// ---- the type `type` ----
static void type_print(const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind) {
    ov_printf(print, "<class '%q'>", (qstr)as_type(self_in)->name);
}

// Checks the bases, fills the record, scans the body, checks the layout and last runs the
// __set_name__ methods. The locals dict is used directly as the class's dictionary, not copied.
ov_obj_t ov_obj_new_type(qstr name, ov_obj_t bases_tuple, ov_obj_t locals_dict) {
    size_t n_bases;
    ov_obj_t *bases;
    ov_obj_tuple_get(bases_tuple, &n_bases, &bases);
    uint16_t inherited = 0;
    for (size_t i = 0; i < n_bases; i++) {
        if (!is_type_obj(bases[i])) {
            ov_raise_TypeError(nullptr);
        }
        ov_obj_type_t *base = (ov_obj_type_t *)OV_OBJ_TO_PTR(bases[i]);
        // A type that can't make objects can't supply the native part of an instance either.
        if (!OV_OBJ_TYPE_HAS_SLOT(base, make_new)) {
            ov_raise_TypeError_varg(OV_MSG("type '%q' isn't an acceptable base type"), (qstr)base->name);
        }
        if (ov_obj_is_class_type(base)) {
            // Native types are skipped because their records are constant. type_attr reads this
            // flag before it lets a descriptor into an existing class.
            base->flags |= OV_TF_SUBCLASSED;  // a heap record
        }
        // The flag is copied down at creation, so attribute code tests the instance's own class
        // and needn't visit the bases.
        inherited |= base->flags & OV_TF_SPECIAL_ACCESSORS;
    }
    const ov_obj_type_t *first = n_bases != 0 ? as_type(bases[0]) : nullptr;
    bool has_protocol = first != nullptr && OV_OBJ_TYPE_HAS_SLOT(first, protocol);
    // LOCALS_DICT is position 9, so a class without bases has 10 slots, one with bases 11, and one
    // whose first base has a protocol 12. A protocol implies a base, so position 10 is filled
    // whenever 11 is.
    size_t n_slots = CLASS_SLOT_LOCALS_DICT + 1 + (n_bases != 0 ? 1 : 0) + (has_protocol ? 1 : 0);

    ov_obj_type_t *o =
        (ov_obj_type_t *)ov_obj_malloc_helper(sizeof(ov_obj_type_t) + n_slots * sizeof(ov_type_slot_t), &ov_type_type);
    o->flags = OV_TF_CLASS | OV_TF_EQ_NOT_REFLEXIVE | OV_TF_EQ_ANY_TYPE | OV_TF_EQ_OWN_NE | inherited;
    o->name = (uint16_t)name;
    OV_OBJ_TYPE_SET_SLOT(o, make_new, ov_obj_instance_make_new, CLASS_SLOT_MAKE_NEW);
    OV_OBJ_TYPE_SET_SLOT(o, print, instance_print, CLASS_SLOT_PRINT);
    OV_OBJ_TYPE_SET_SLOT(o, call, ov_obj_instance_call, CLASS_SLOT_CALL);
    OV_OBJ_TYPE_SET_SLOT(o, unary_op, instance_unary_op, CLASS_SLOT_UNARY_OP);
    OV_OBJ_TYPE_SET_SLOT(o, binary_op, instance_binary_op, CLASS_SLOT_BINARY_OP);
    OV_OBJ_TYPE_SET_SLOT(o, attr, ov_obj_instance_attr, CLASS_SLOT_ATTR);
    OV_OBJ_TYPE_SET_SLOT(o, subscr, instance_subscr, CLASS_SLOT_SUBSCR);
    OV_OBJ_TYPE_SET_SLOT(o, iter, ov_obj_instance_getiter, CLASS_SLOT_ITER);
    OV_OBJ_TYPE_SET_SLOT(o, buffer, instance_get_buffer, CLASS_SLOT_BUFFER);
    OV_OBJ_TYPE_SET_SLOT(o, locals_dict, (ov_obj_dict_t *)OV_OBJ_TO_PTR(locals_dict), CLASS_SLOT_LOCALS_DICT);
    if (n_bases != 0) {
        // A single base is stored directly and several as their tuple; parent_is_tuple tells the
        // two apart in the walks.
        const void *parent = n_bases == 1 ? OV_OBJ_TO_PTR(bases[0]) : OV_OBJ_TO_PTR(bases_tuple);
        OV_OBJ_TYPE_SET_SLOT(o, parent, parent, CLASS_SLOT_PARENT);
    }
    if (has_protocol) {
        OV_OBJ_TYPE_SET_SLOT(o, protocol, OV_OBJ_TYPE_GET_SLOT(first, protocol), CLASS_SLOT_PROTOCOL);
    }
    ov_obj_t cls = OV_OBJ_FROM_PTR(o);
    // The record may sit where a collected class was: what was remembered about that one goes.
    ov_map_mark_class_dict(ov_obj_dict_get_map(locals_dict));

    // Scan the body: descriptors flag the class; __set_name__ holders are remembered in order.
    ov_map_t *locals = ov_obj_dict_get_map(locals_dict);
    size_t n_set_name = 0;
    for (size_t i = 0; i < locals->alloc; i++) {
        if (!ov_map_slot_is_filled(locals, i)) {
            continue;
        }
        ov_obj_t value = locals->table[i].value;
        if (!(o->flags & OV_TF_SPECIAL_ACCESSORS) && is_descriptor(value)) {
            o->flags |= OV_TF_SPECIAL_ACCESSORS;
        }
        if (ov_obj_is_instance(value) && has_method(value, OV_QSTR___set_name__)) {
            n_set_name++;
        }
    }
    // Name and value are gathered in pairs, at 2k and 2k + 1, before a __set_name__ is called.
    // Such a method may change the class dictionary, which would upset a scan still going on.
    ov_obj_t *set_name = n_set_name != 0 ? m_new(ov_obj_t, 2 * n_set_name) : nullptr;
    size_t n_found = 0;
    // The bound on n_found keeps the writes inside the array sized by the first scan.
    for (size_t i = 0; i < locals->alloc && n_found < n_set_name; i++) {
        if (ov_map_slot_is_filled(locals, i) && ov_obj_is_instance(locals->table[i].value) &&
            has_method(locals->table[i].value, OV_QSTR___set_name__)) {
            set_name[2 * n_found] = locals->table[i].key;
            set_name[2 * n_found + 1] = locals->table[i].value;
            n_found++;
        }
    }

    const ov_obj_type_t *native = nullptr;
    // Needs the parent slot to be set already, and comes before the __set_name__ calls, so no
    // script code is handed a class that is about to be refused.
    if (ov_obj_instance_count_native_bases(o, &native) > 1) {
        ov_raise_TypeError(OV_MSG("multiple bases have instance lay-out conflict"));
    }

    ov_map_elem_t *new_elem = ov_map_lookup(locals, OV_OBJ_NEW_QSTR(OV_QSTR___new__), OV_MAP_LOOKUP);
    // A plain function is wrapped so that lookups return it without a self;
    // ov_obj_instance_make_new then passes the class explicitly. A __new__ already wrapped by the
    // script is left alone.
    if (new_elem != nullptr && ov_obj_get_type_qstr(new_elem->value) == OV_QSTR_function) {
        ov_obj_static_class_method_t *sm = ov_obj_malloc(ov_obj_static_class_method_t, &ov_type_staticmethod);
        sm->fun = new_elem->value;
        new_elem->value = OV_OBJ_FROM_PTR(sm);
    }

    for (size_t i = 0; i < n_found; i++) {
        ov_obj_t meth[2];
        ov_load_method(set_name[2 * i + 1], OV_QSTR___set_name__, meth);
        call_pair_2(meth, cls, set_name[2 * i]);
    }
    return cls;
}

static ov_obj_t type_make_new(const ov_obj_type_t *type_in, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_arg_check_num(n_args, n_kw, 1, 3, false);
    if (n_args == 1) {
        return OV_OBJ_FROM_PTR(ov_obj_get_type(args[0]));
    }
    // The count check above lets 2 through, so it is refused here.
    if (n_args != 3) {
        ov_raise_TypeError(OV_MSG("type takes 1 or 3 arguments"));
    }
    // The bases must be an exact tuple: it may become the parent slot, where parent_is_tuple
    // recognises no derived type.
    if (!ov_obj_is_str(args[0]) || !ov_obj_is_exact_type(args[1], &ov_type_tuple) ||
        !ov_obj_is_dict_or_ordereddict(args[2])) {
        ov_raise_TypeError(nullptr);
    }
    return ov_obj_new_type(ov_obj_str_get_qstr(args[0]), args[1], args[2]);
}

static ov_obj_t type_call(ov_obj_t self_in, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    const ov_obj_type_t *self = as_type(self_in);
    if (!OV_OBJ_TYPE_HAS_SLOT(self, make_new)) {
        ov_raise_TypeError_varg(OV_MSG("can't create '%q' instances"), (qstr)self->name);
    }
    // For a class record this is ov_obj_instance_make_new; a native type brings its own function.
    return OV_OBJ_TYPE_GET_SLOT(self, make_new)(self, n_args, n_kw, args);
}

static ov_obj_t type_bases(const ov_obj_type_t *self) {
    if (self == &ov_type_object) {
        return ov_const_empty_tuple;
    }
    // A type without a parent slot reports (object,), although the slot itself doesn't name
    // object.
    ov_obj_t parent = OV_OBJ_FROM_PTR(&ov_type_object);
    if (OV_OBJ_TYPE_HAS_SLOT(self, parent)) {
        parent = OV_OBJ_FROM_PTR(OV_OBJ_TYPE_GET_SLOT(self, parent));
        if (parent_is_tuple(OV_OBJ_TO_PTR(parent))) {
            return parent;
        }
    }
    return ov_obj_new_tuple(1, &parent);
}

static void type_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    ov_obj_type_t *self = (ov_obj_type_t *)OV_OBJ_TO_PTR(self_in);
    if (dest[0] == OV_OBJ_NULL) {
        if (attr == OV_QSTR___name__) {
            dest[0] = OV_OBJ_NEW_QSTR(self->name);
        } else if (attr == OV_QSTR___dict__) {
            if (!OV_OBJ_TYPE_HAS_SLOT(self, locals_dict)) {
                dest[0] = OV_OBJ_FROM_PTR(&ov_const_empty_dict_obj);
            } else {
                ov_obj_dict_t *locals = OV_OBJ_TYPE_GET_SLOT(self, locals_dict);
                // A fixed dictionary can be handed out itself; one that can still change is
                // copied, so writes can't get round the checks below.
                dest[0] = locals->map.is_fixed ? OV_OBJ_FROM_PTR(locals) : map_as_fixed_dict(&locals->map);
            }
        } else if (attr == OV_QSTR___bases__) {
            dest[0] = type_bases(self);
        } else {
            // Looked up as a type: functions come back unbound and classmethods bound to self_in.
            ov_obj_class_lookup_t lookup = {self_in, attr, 0, dest, true};
            ov_obj_class_lookup(&lookup, self);
        }
        return;
    }
    if (!OV_OBJ_TYPE_HAS_SLOT(self, locals_dict)) {
        return;  // refused
    }
    ov_map_t *locals = &OV_OBJ_TYPE_GET_SLOT(self, locals_dict)->map;
    // The dictionary can't be changed; returning with dest[0] non-null reports the refusal.
    if (locals->is_fixed) {
        return;
    }
    ov_obj_t key = OV_OBJ_NEW_QSTR(attr);
    ov_obj_t value = dest[1];
    if (value == OV_OBJ_NULL) {
        if (ov_map_lookup(locals, key, OV_MAP_LOOKUP_REMOVE_IF_FOUND) != nullptr) {
            dest[0] = OV_OBJ_NULL;
        }
        return;
    }
    if (!(self->flags & OV_TF_SPECIAL_ACCESSORS) && is_descriptor(value)) {
        // Subclasses copied the flags when they were made and wouldn't learn of a new descriptor,
        // so their instances would return it raw.
        if (self->flags & OV_TF_SUBCLASSED) {
            ov_raise_AttributeError(OV_MSG("can't add special method to already-subclassed class"));
        }
        self->flags |= OV_TF_SPECIAL_ACCESSORS;  // only class records have mutable locals
    }
    ov_map_lookup(locals, key, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    dest[0] = OV_OBJ_NULL;
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_type, OV_QSTR_type, OV_TF_NONE, make_new, type_make_new, print, type_print, call,
                         type_call, attr, type_attr);

// ---- subclass tests ----
bool ov_obj_is_subclass_fast(ov_obj_t object, ov_obj_t classinfo) {
    for (;;) {
        // Compared before the type test, so identical words match whatever they are.
        if (object == classinfo) {
            return true;
        }
        if (!is_type_obj(object)) {
            return false;
        }
        const ov_obj_type_t *self = as_type(object);
        if (!OV_OBJ_TYPE_HAS_SLOT(self, parent)) {
            return false;
        }
        const void *parent = OV_OBJ_TYPE_GET_SLOT(self, parent);
        if (!parent_is_tuple(parent)) {
            object = OV_OBJ_FROM_PTR(parent);
            continue;
        }
        size_t n;
        ov_obj_t *items;
        parent_items(parent, &n, &items);
        // Same scheme as class_walk: recursion for the earlier bases, the loop for the last one.
        for (size_t i = 0; i + 1 < n; i++) {
            if (ov_obj_is_subclass_fast(items[i], classinfo)) {
                return true;
            }
        }
        object = items[n - 1];
    }
}

ov_obj_t ov_obj_is_subclass(ov_obj_t object, ov_obj_t classinfo) {
    size_t n;
    ov_obj_t *items;
    if (is_type_obj(classinfo)) {
        n = 1;
        items = &classinfo;
    } else if (ov_obj_t tuple = ov_obj_cast_to_native_base(classinfo, OV_OBJ_FROM_PTR(&ov_type_tuple));
               tuple != OV_OBJ_NULL) {
        ov_obj_tuple_get(tuple, &n, &items);  // a tuple, or the native tuple of a subclass instance
    } else {
        ov_raise_TypeError(OV_MSG("issubclass() arg 2 must be a class or a tuple of classes"));
    }
    for (size_t i = 0; i < n; i++) {
        // object is tested separately because types needn't name it in a parent slot, so the walk
        // could miss it.
        if (items[i] == OV_OBJ_FROM_PTR(&ov_type_object) || ov_obj_is_subclass_fast(object, items[i])) {
            return ov_const_true;
        }
    }
    return ov_const_false;
}

ov_obj_t ov_builtin_isinstance(ov_obj_t object, ov_obj_t classinfo) {
    return ov_obj_is_subclass(OV_OBJ_FROM_PTR(ov_obj_get_type(object)), classinfo);
}
OV_DEFINE_CONST_FUN_OBJ_2(ov_builtin_isinstance_obj, ov_builtin_isinstance);

ov_obj_t ov_builtin_issubclass(ov_obj_t object, ov_obj_t classinfo) {
    if (!is_type_obj(object)) {
        ov_raise_TypeError(OV_MSG("issubclass() arg 1 must be a class"));
    }
    return ov_obj_is_subclass(object, classinfo);
}
OV_DEFINE_CONST_FUN_OBJ_2(ov_builtin_issubclass_obj, ov_builtin_issubclass);

// ---- super ----
static ov_obj_t super_make_new(const ov_obj_type_t *type_in, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_arg_check_num(n_args, n_kw, 2, 2, false);
    if (!is_type_obj(args[0])) {
        ov_raise_TypeError(OV_MSG("first argument to super() must be type"));
    }
    // The second argument may be an instance or a class; either way its type must derive from the
    // first, or the bases to be searched wouldn't belong to it.
    ov_obj_t obj_type = is_type_obj(args[1]) ? args[1] : OV_OBJ_FROM_PTR(ov_obj_get_type(args[1]));
    if (!ov_obj_is_subclass_fast(obj_type, args[0])) {
        ov_raise_TypeError(nullptr);
    }
    ov_obj_super_t *o = ov_obj_malloc(ov_obj_super_t, &ov_type_super);
    o->type = args[0];
    o->obj = args[1];
    return OV_OBJ_FROM_PTR(o);
}

static void super_print(const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind) {
    const ov_obj_super_t *self = (const ov_obj_super_t *)OV_OBJ_TO_PTR(self_in);
    ov_print_str(print, "<super: ");
    ov_obj_print_helper(print, self->type, PRINT_STR);
    ov_print_str(print, ", ");
    ov_obj_print_helper(print, self->obj, PRINT_STR);
    ov_print_str(print, ">");
}

static void super_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    if (dest[0] != OV_OBJ_NULL) {
        return;  // stores through super are refused
    }
    const ov_obj_super_t *self = (const ov_obj_super_t *)OV_OBJ_TO_PTR(self_in);
    const ov_obj_type_t *type = as_type(self->type);
    // Methods found are bound to the original object, not to the super object. For __init__ the
    // make_new slot is asked for, so that a native base answers with the sentinel.
    ov_obj_class_lookup_t lookup = {self->obj, attr, attr == OV_QSTR___init__ ? OV_OBJ_CLASS_SLOT(make_new) : 0, dest,
                                    false};
    if (OV_OBJ_TYPE_HAS_SLOT(type, parent)) {
        const void *parent = OV_OBJ_TYPE_GET_SLOT(type, parent);
        if (parent_is_tuple(parent)) {
            size_t n;
            ov_obj_t *items;
            parent_items(parent, &n, &items);
            // The search covers the bases of the named type, in order, and not the class of obj.
            // object is left for the fallback below.
            for (size_t i = 0; i < n && dest[0] == OV_OBJ_NULL; i++) {
                if (as_type(items[i]) != &ov_type_object) {
                    ov_obj_class_lookup(&lookup, as_type(items[i]));
                }
            }
        } else if (parent != &ov_type_object) {
            ov_obj_class_lookup(&lookup, (const ov_obj_type_t *)parent);
        }
    }
    if (dest[0] == OV_OBJ_NULL) {
        // Cleared so that object's entry is found in its dictionary; with the make_new slot still
        // asked for, object could answer with the sentinel.
        lookup.slot_offset = 0;
        ov_obj_class_lookup(&lookup, &ov_type_object);
    }
    if (dest[0] == OV_OBJ_SENTINEL) {
        // The marker itself is the callable that makes the native part, so super().__init__(...)
        // ends in native_base_init_wrapper with obj as its first argument.
        dest[0] = OV_OBJ_NATIVE_MARKER;  // native_base_init_wrapper bound to obj
        dest[1] = self->obj;
        return;
    }
    if (dest[0] != OV_OBJ_NULL) {
        apply_accessors(dest, self->obj, OV_OBJ_FROM_PTR(ov_obj_get_type(self->obj)));
    }
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_super, OV_QSTR_super, OV_TF_NONE, make_new, super_make_new, print, super_print, attr,
                         super_attr);
