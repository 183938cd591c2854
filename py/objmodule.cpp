// Module objects, the built-in module tables and import by name.
//
// Import resolves a dotted name one component at a time: a loaded module (sys.modules), a
// built-in module, a file or package along sys.path (through the file-system layer, when it is in
// the image), then the extensible built-ins that files of the same name may replace.
#include <string.h>

#include "py/builtin.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/runtime.h"

// ---- the module type ----

static void module_print(const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind) {
    (void)kind;
    ov_obj_module_t *self = (ov_obj_module_t *)OV_OBJ_TO_PTR(self_in);
    // The name is read from the module's globals at print time, so reassigning __name__ shows up
    // here. Without one the name prints as empty.
    ov_map_elem_t *name = ov_map_lookup(&self->globals->map, OV_OBJ_NEW_QSTR(OV_QSTR___name__), OV_MAP_LOOKUP);
    const char *module_name = "";
    if (name != nullptr) {
        module_name = ov_obj_str_get_str(name->value);
    }
    ov_map_elem_t *file = ov_map_lookup(&self->globals->map, OV_OBJ_NEW_QSTR(OV_QSTR___file__), OV_MAP_LOOKUP);
    if (file != nullptr) {
        ov_printf(print, "<module '%s' from '%s'>", module_name, ov_obj_str_get_str(file->value));
    } else {
        ov_printf(print, "<module '%s'>", module_name);
    }
}

// Gives a module a few writable attributes kept in values, which runs parallel to keys; a zero key
// ends the list. A null dest[0] asks for a load; otherwise dest[1] is the value to store, or null
// to delete. The result says only that the name is one of the keys: deleting an already deleted
// one still returns true but leaves dest[0] set, which marks the delete as not done.
bool ov_module_generic_attr(qstr attr, ov_obj_t *dest, const qstr_short_t *keys, ov_obj_t *values) {
    for (size_t i = 0; keys[i] != 0; i++) {
        if (keys[i] != attr) {
            continue;
        }
        if (dest[0] == OV_OBJ_NULL) {
            dest[0] = values[i];  // null once deleted: AttributeError
        } else if (dest[1] != OV_OBJ_NULL || values[i] != OV_OBJ_NULL) {
            values[i] = dest[1];  // a store, or a delete of a present value
            dest[0] = OV_OBJ_NULL;
        }
        return true;
    }
    return false;
}

static void module_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    ov_obj_module_t *self = (ov_obj_module_t *)OV_OBJ_TO_PTR(self_in);
    // The sys module gets the first say on its own attributes; names it does not take go on to the
    // ordinary globals.
    if (self == &ov_module_sys && ov_module_sys_attr(attr, dest)) {
        return;
    }
    ov_map_t *map = &self->globals->map;
    if (dest[0] == OV_OBJ_NULL) {
        // Load.
        ov_map_elem_t *elem = ov_map_lookup(map, OV_OBJ_NEW_QSTR(attr), OV_MAP_LOOKUP);
        if (elem != nullptr) {
            dest[0] = elem->value;
            return;
        }
        // Comes after the lookup, so a global that is really named __dict__ wins.
        if (attr == OV_QSTR___dict__) {
            dest[0] = OV_OBJ_FROM_PTR(self->globals);
            return;
        }
        if (attr != OV_QSTR___getattr__) {
            // The module's own __getattr__ function is the last resort for a missing name and
            // receives that name. Without one, dest[0] stays null and the load has failed.
            ov_map_elem_t *getattr = ov_map_lookup(map, OV_OBJ_NEW_QSTR(OV_QSTR___getattr__), OV_MAP_LOOKUP);
            if (getattr != nullptr) {
                dest[0] = ov_call_function_1(getattr->value, OV_OBJ_NEW_QSTR(attr));
            }
        }
        return;
    }
    // Store or delete (a null value).
    if (map->is_fixed) {
        // A fixed table cannot be written, so changes to builtins go to a separate dictionary made
        // on first use. ov_import_name looks there for a replaced __import__.
        if (self == &ov_module_builtins) {
            ov_obj_dict_t *override = OV_STATE_VM(ov_module_builtins_override_dict);
            if (override == nullptr) {
                override = (ov_obj_dict_t *)OV_OBJ_TO_PTR(ov_obj_new_dict(1));
                OV_STATE_VM(ov_module_builtins_override_dict) = override;
            }
            map = &override->map;
        } else {
            return;  // not taken: AttributeError
        }
    }
    if (dest[1] == OV_OBJ_NULL) {
        ov_map_lookup(map, OV_OBJ_NEW_QSTR(attr), OV_MAP_LOOKUP_REMOVE_IF_FOUND);
    } else {
        // The lookup returns the slot whether the name is new or already there, so one assignment
        // covers both cases.
        ov_map_lookup(map, OV_OBJ_NEW_QSTR(attr), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = dest[1];
    }
    // Clearing dest[0] tells the caller that the store or delete was taken; the early return for
    // fixed tables leaves it set.
    dest[0] = OV_OBJ_NULL;
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_module, OV_QSTR_module, 0, print, module_print, attr, module_attr);

ov_obj_t ov_obj_new_module(qstr module_name) {
    ov_map_t *mod_map = &OV_STATE_VM(ov_loaded_modules_dict).map;
    // Finds or reserves the entry in one lookup. A null value means the entry is new, or was
    // reserved without being completed, and the module is then built. An existing module is
    // returned as it is, so asking twice for one name gives the same object.
    ov_map_elem_t *el = ov_map_lookup(mod_map, OV_OBJ_NEW_QSTR(module_name), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    if (el->value != OV_OBJ_NULL) {
        return el->value;
    }
    ov_obj_module_t *o = ov_obj_malloc(ov_obj_module_t, &ov_type_module);
    o->globals = (ov_obj_dict_t *)OV_OBJ_TO_PTR(ov_obj_new_dict(1));
    ov_obj_dict_store(OV_OBJ_FROM_PTR(o->globals), OV_OBJ_NEW_QSTR(OV_QSTR___name__), OV_OBJ_NEW_QSTR(module_name));
    // The module is registered before the caller can run any code in it, so a circular import
    // finds this object, perhaps only partly filled, instead of loading it again.
    el->value = OV_OBJ_FROM_PTR(o);
    return el->value;
}

// ---- built-in modules ----

// The modules that register themselves in their own sources (tools/gen_modules.py).
#include "genhdr/moduledefs.generated.h"

namespace {

// One row per registered name; several names may point to the same module. extensible decides
// whether the row is tried before or after the files on the path.
struct builtin_module_t {
    qstr_short_t name;
    bool extensible;
    const ov_obj_module_t *module;
};

const builtin_module_t builtin_modules[] = {OV_REGISTERED_MODULES};

}  // namespace

size_t ov_module_builtin_names(qstr_short_t *names, size_t max) {
    size_t n = 0;
    for (size_t i = 0; i < OV_ARRAY_SIZE(builtin_modules) && n < max; i++) {
        const builtin_module_t &m = builtin_modules[i];
        bool alias = false;
        // A module registered under several names is listed once, under the name that comes first
        // in the table.
        for (size_t j = 0; j < i; j++) {
            alias = alias || builtin_modules[j].module == m.module;
        }
        if (m.module != nullptr && !alias) {
            names[n++] = m.name;
        }
    }
    // The number of names written, which never exceeds max.
    return n;
}

ov_obj_t ov_module_get_builtin(qstr module_name, bool extensible) {
    for (const builtin_module_t &m : builtin_modules) {
        // The flag must match exactly, so a lookup for one kind never returns the other.
        // import_component relies on this to ask twice, with the file search in between.
        if (m.name == module_name && m.extensible == extensible && m.module != nullptr) {
            ov_obj_t module = OV_OBJ_FROM_PTR(m.module);
            ov_obj_t dest[2];
            // A built-in may define __init__, which takes the place of running a module body. It
            // is called on each successful lookup here, since this function does not itself record
            // the module as loaded.
            ov_load_method_protected(module, OV_QSTR___init__, dest, false);
            if (dest[0] != OV_OBJ_NULL) {
                ov_call_method_n_kw(0, 0, dest);
            }
            return module;
        }
    }
    return OV_OBJ_NULL;
}

// ---- import ----

// Files and packages along sys.path (py/builtinimport.cpp): the module, or null when none is found.
ov_obj_t ov_import_find_and_load(qstr full_name, qstr component, ov_obj_t outer);

// Runs when an exception passes through the loading of a file. It takes the half-loaded module out
// of the loaded ones, so a later import starts afresh instead of finding the remains.
static void remove_loaded(void *ctx) {
    nlr_jump_callback_node_call_function_1_t *node = (nlr_jump_callback_node_call_function_1_t *)ctx;
    ov_map_lookup(&OV_STATE_VM(ov_loaded_modules_dict).map, (ov_obj_t)node->arg, OV_MAP_LOOKUP_REMOVE_IF_FOUND);
}

static ov_obj_t import_component(qstr full_name, qstr component, ov_obj_t outer) {
    ov_map_elem_t *loaded =
        ov_map_lookup(&OV_STATE_VM(ov_loaded_modules_dict).map, OV_OBJ_NEW_QSTR(full_name), OV_MAP_LOOKUP);
    // An entry here ends the search at once, which also covers modules that are still being
    // loaded.
    if (loaded != nullptr) {
        return loaded->value;
    }
    if (outer == OV_OBJ_NULL) {
        ov_obj_t module = ov_module_get_builtin(component, false);
        if (module != OV_OBJ_NULL) {
            return module;
        }
    } else {
        ov_obj_module_t *o = (ov_obj_module_t *)OV_OBJ_TO_PTR(outer);
        // A built-in package with a fixed table holds its submodules as ordinary entries. Only a
        // value that is a module counts; otherwise the search goes on to the files.
        if (o->globals->map.is_fixed) {
            ov_map_elem_t *sub = ov_map_lookup(&o->globals->map, OV_OBJ_NEW_QSTR(component), OV_MAP_LOOKUP);
            if (sub != nullptr && ov_obj_is_type(sub->value, &ov_type_module)) {
                return sub->value;
            }
        }
    }
    {
        nlr_jump_callback_node_call_function_1_t ctx;
        ctx.arg = OV_OBJ_NEW_QSTR(full_name);
        // The node lives on this stack frame, so it must be taken off again before the block ends.
        // Passing false below removes it without running remove_loaded.
        nlr_push_jump_callback(&ctx.callback, remove_loaded);
        ov_obj_t module = ov_import_find_and_load(full_name, component, outer);
        nlr_pop_jump_callback(false);
        if (module != OV_OBJ_NULL) {
            return module;
        }
    }
    if (outer == OV_OBJ_NULL) {
        // Reached only when no file was found, which is what lets a file of the same name replace
        // an extensible built-in.
        ov_obj_t module = ov_module_get_builtin(component, true);
        if (module != OV_OBJ_NULL) {
            return module;
        }
    }
    ov_raise_msg_varg(&ov_type_ImportError, OV_MSG("no module named '%q'"), full_name);
}

// The arguments are name, globals, locals, fromlist and level, with only the name required; locals
// is not used. A level above 0 counts the leading dots of a relative import.
static ov_obj_t builtin___import___default(size_t n_args, const ov_obj_t *args) {
    ov_obj_t fromlist = n_args > 3 ? args[3] : ov_const_none;
    ov_int_t level = n_args > 4 ? ov_obj_get_int(args[4]) : 0;
    if (level < 0) {
        nlr_raise(ov_obj_new_exception(&ov_type_ValueError));
    }
    size_t name_len;
    const char *name = ov_obj_str_get_data(args[0], &name_len);

    vstr_t full;
    vstr_init(&full, 32);
    if (level > 0) {
        ov_obj_t globals = n_args > 1 && args[1] != ov_const_none ? args[1] : OV_OBJ_FROM_PTR(ov_globals_get());
        if (!ov_obj_is_exact_type(globals, &ov_type_dict)) {
            nlr_raise(ov_obj_new_exception(&ov_type_TypeError));
        }
        ov_map_t *gmap = ov_obj_dict_get_map(globals);
        ov_map_elem_t *this_name = ov_map_lookup(gmap, OV_OBJ_NEW_QSTR(OV_QSTR___name__), OV_MAP_LOOKUP);
        if (this_name == nullptr) {
            nlr_raise(ov_obj_new_exception_arg1(&ov_type_KeyError, OV_OBJ_NEW_QSTR(OV_QSTR___name__)));
        }
        size_t pkg_len;
        const char *pkg = ov_obj_str_get_data(this_name->value, &pkg_len);
        if (ov_map_lookup(gmap, OV_OBJ_NEW_QSTR(OV_QSTR___path__), OV_MAP_LOOKUP) != nullptr) {
            level--;  // a package imports relative to itself
        }
        // Each round drops the last component and its dot. In module a.b.c, level 2 goes from
        // a.b.c to a.b and then to a, so importing m gives a.m. In a package a.b, level 1 has
        // already become 0 and the name stays a.b.
        for (; level > 0; level--) {
            while (pkg_len > 0 && pkg[pkg_len - 1] != '.') {
                pkg_len--;
            }
            // No dot was left to stop at, so the import reaches above the top level, as with level
            // 1 in a plain module without a package.
            if (pkg_len == 0) {
                ov_raise_msg(&ov_type_ImportError, OV_MSG("can't perform relative import"));
            }
            pkg_len--;
        }
        vstr_add_strn(&full, pkg, pkg_len);
        // "from . import x" has an empty name, and the package name then stands alone without a
        // trailing dot.
        if (name_len > 0) {
            vstr_add_char(&full, '.');
        }
    } else if (name_len == 0) {
        nlr_raise(ov_obj_new_exception(&ov_type_ValueError));
    }
    vstr_add_strn(&full, name, name_len);

    ov_obj_t top = OV_OBJ_NULL;
    ov_obj_t outer = OV_OBJ_NULL;
    const char *p = full.buf;
    const char *end = full.buf + full.len;
    // For a.b.c the rounds import a, a.b and a.b.c, so each parent is loaded before its child.
    // After the last component dot equals end, p becomes end + 1 and the loop stops.
    while (p <= end) {
        const char *dot = (const char *)memchr(p, '.', end - p);
        if (dot == nullptr) {
            dot = end;
        }
        qstr component = qstr_from_strn(p, dot - p);
        qstr full_name = qstr_from_strn(full.buf, dot - full.buf);
        ov_obj_t module = import_component(full_name, component, outer);
        // Makes the submodule reachable as an attribute of its parent. A parent with a fixed table
        // cannot take the store and is skipped.
        if (outer != OV_OBJ_NULL && !((ov_obj_module_t *)OV_OBJ_TO_PTR(outer))->globals->map.is_fixed) {
            ov_store_attr(outer, component, module);
        }
        if (top == OV_OBJ_NULL) {
            top = module;
        }
        outer = module;
        p = dot + 1;
    }
    vstr_clear(&full);
    // "import a.b" binds a, so it needs the first module; "from a.b import c" takes names out of
    // a.b and needs the last one.
    return fromlist == ov_const_none ? top : outer;
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ov_builtin___import___obj, 1, 5, builtin___import___default);

ov_obj_t ov_import_name(qstr name, ov_obj_t fromlist, ov_obj_t level) {
    ov_obj_t args[5] = {OV_OBJ_NEW_QSTR(name), OV_OBJ_FROM_PTR(ov_globals_get()), ov_const_none, fromlist, level};
    // A replacement for __import__ stored in builtins lives in the override dictionary and gets
    // the same five arguments as the default.
    ov_obj_dict_t *override = OV_STATE_VM(ov_module_builtins_override_dict);
    if (override != nullptr) {
        ov_map_elem_t *elem = ov_map_lookup(&override->map, OV_OBJ_NEW_QSTR(OV_QSTR___import__), OV_MAP_LOOKUP);
        if (elem != nullptr) {
            return ov_call_function_n_kw(elem->value, 5, 0, args);
        }
    }
    return builtin___import___default(5, args);
}

ov_obj_t ov_import_from(ov_obj_t module, qstr name) {
    ov_obj_t dest[2];
    ov_load_method_protected(module, name, dest, false);
    // A second result means that the attribute was found as a function with its self, and the two
    // are joined into one bound object.
    if (dest[1] != OV_OBJ_NULL) {
        return ov_obj_new_bound_meth(dest[0], dest[1]);
    }
    if (dest[0] != OV_OBJ_NULL) {
        return dest[0];
    }
    // A submodule of a package.
    ov_obj_t path[2];
    ov_load_method_protected(module, OV_QSTR___path__, path, false);
    // Only a package has __path__. For package a and name b this imports a.b, so "from a import b"
    // also works for a submodule that has not been loaded yet.
    if (path[0] != OV_OBJ_NULL) {
        ov_obj_t mod_name = ov_load_attr(module, OV_QSTR___name__);
        vstr_t full;
        vstr_init(&full, 32);
        vstr_add_str(&full, ov_obj_str_get_str(mod_name));
        vstr_add_char(&full, '.');
        vstr_add_str(&full, qstr_str(name));
        qstr full_name = qstr_from_strn(full.buf, full.len);
        vstr_clear(&full);
        // A fromlist other than None makes the import return the submodule itself rather than the
        // top package, and level 0 makes the full name absolute.
        return ov_import_name(full_name, ov_const_true, OV_OBJ_NEW_SMALL_INT(0));
    }
    ov_raise_msg_varg(&ov_type_ImportError, OV_MSG("can't import name %q"), name);
}

void ov_import_all(ov_obj_t module) {
    // An __import__ replacement can hand back anything.
    if (!ov_obj_is_exact_type(module, &ov_type_module)) {
        ov_raise_TypeError(OV_MSG("import * needs a module"));
    }
    ov_map_t *map = &((ov_obj_module_t *)OV_OBJ_TO_PTR(module))->globals->map;
    // Walks the raw table up to alloc because unused and removed entries may lie between live
    // ones; both kinds are skipped by their key.
    for (size_t i = 0; i < map->alloc; i++) {
        ov_obj_t key = map->table[i].key;
        if (key == OV_OBJ_NULL || key == OV_OBJ_SENTINEL) {
            continue;
        }
        qstr name = ov_obj_str_get_qstr(key);
        // Names starting with an underscore count as private to the module and are not copied into
        // the importing namespace.
        if (*qstr_str(name) != '_') {
            ov_store_name(name, map->table[i].value);
        }
    }
}
