// Import of modules and packages from the drive: the search along sys.path and the loading of
// source files into new modules.
#include <string.h>

#include "py/services.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/persistentcode.h"
#include "py/misc.h"
#include "py/obj.h"
#include "py/objlist.h"
#include "py/ovstate.h"
#include "py/runtime.h"
#include "py/runtime_api.h"

// The full collection after a load; absent in programs without a supervisor.

namespace {

constexpr size_t IMPORT_PATH_MAX = 96;

// The entries of sys.path, read from the word that `sys.path = ...` and `del sys.path` change:
// nothing when it was deleted; any value other than a list is refused.
void import_sys_path(size_t *len, ov_obj_t **items) {
    ov_obj_t path = OV_STATE_VM(sys_mutable)[OV_SYS_MUTABLE_PATH];
    if (path == OV_OBJ_NULL) {
        *len = 0;
        *items = nullptr;
        return;
    }
    if (!ov_obj_is_type(path, &ov_type_list)) {
        ov_raise_TypeError(OV_MSG("sys.path must be a list"));
    }
    ov_obj_list_get(path, len, items);
}

ov_import_stat_t stat_path(vstr_t *path) { return ov_vfs_import_stat(vstr_null_terminated_str(path)); }

ov_import_stat_t stat_file_py(vstr_t *path, size_t orig_len) {
    vstr_add_str(path, ".py");
    if (stat_path(path) == OV_IMPORT_STAT_FILE) {
        return OV_IMPORT_STAT_FILE;
    }
    path->len = orig_len;
    vstr_add_str(path, ".orv");
    if (stat_path(path) == OV_IMPORT_STAT_FILE) {
        return OV_IMPORT_STAT_FILE;
    }
    path->len = orig_len;
    return OV_IMPORT_STAT_NO_EXIST;
}

// Stats path (no extension) as a module. FILE leaves the file name with its extension in path.
ov_import_stat_t stat_module(vstr_t *path) {
    size_t orig_len = path->len;
    if (stat_path(path) != OV_IMPORT_STAT_DIR) {
        return stat_file_py(path, orig_len);
    }
    vstr_add_str(path, "/__init__");
    size_t init_len = path->len;
    bool has_init = stat_file_py(path, init_len) == OV_IMPORT_STAT_FILE;
    path->len = orig_len;
    if (has_init) {
        return OV_IMPORT_STAT_DIR;
    }
    if (stat_file_py(path, orig_len) == OV_IMPORT_STAT_FILE) {
        return OV_IMPORT_STAT_FILE;  // the file wins over a directory without an initialiser
    }
    path->len = orig_len;
    return OV_IMPORT_STAT_DIR;
}

void restore_globals_locals(void *ctx) {
    nlr_jump_callback_node_globals_locals_t *node = (nlr_jump_callback_node_globals_locals_t *)ctx;
    ov_globals_set(node->globals);
    ov_locals_set(node->locals);
}

// A precompiled module: the loader verifies the whole file before its body runs in the module.
void load_precompiled(ov_obj_t module, const char *name, qstr source) {
    ov_obj_module_t *m = (ov_obj_module_t *)OV_OBJ_TO_PTR(module);
    ov_module_context_t *context = m_new_obj(ov_module_context_t);
    memset(context, 0, sizeof(*context));
    context->module = *m;
    ov_compiled_module_t cm = {context, nullptr};
    ov_raw_code_load_file(name, &cm);
    ov_obj_dict_store(OV_OBJ_FROM_PTR(m->globals), OV_OBJ_NEW_QSTR(OV_QSTR___file__), OV_OBJ_NEW_QSTR(source));
    ov_obj_t fun = ov_make_function_from_proto_fun(cm.rc, context, nullptr);
    nlr_jump_callback_node_globals_locals_t ctx;
    ctx.globals = ov_globals_get();
    ctx.locals = ov_locals_get();
    nlr_push_jump_callback(&ctx.callback, restore_globals_locals);
    ov_globals_set(m->globals);
    ov_locals_set(m->globals);
    ov_call_function_0(fun);
    nlr_pop_jump_callback(true);
}

void load_file(ov_obj_t module, vstr_t *file) {
    size_t len = file->len;
    const char *name = vstr_null_terminated_str(file);
    qstr source = qstr_from_strn(name, len);
    if (len >= 4 && strcmp(name + len - 4, ".orv") == 0) {
        load_precompiled(module, name, source);
        return;
    }
    ov_lexer_t *lex = ov_lexer_new_from_file(source);
    ov_obj_module_t *m = (ov_obj_module_t *)OV_OBJ_TO_PTR(module);
    ov_obj_dict_store(OV_OBJ_FROM_PTR(m->globals), OV_OBJ_NEW_QSTR(OV_QSTR___file__), OV_OBJ_NEW_QSTR(source));
    ov_parse_compile_execute(lex, OV_PARSE_FILE_INPUT, m->globals, m->globals);
}

ov_obj_t load_hit(qstr full_name, ov_import_stat_t st, vstr_t *path) {
    ov_obj_t module = ov_obj_new_module(full_name);
    ov_obj_module_t *m = (ov_obj_module_t *)OV_OBJ_TO_PTR(module);
    if (st == OV_IMPORT_STAT_DIR) {
        size_t len = path->len;
        ov_obj_dict_store(OV_OBJ_FROM_PTR(m->globals), OV_OBJ_NEW_QSTR(OV_QSTR___path__),
                          ov_obj_new_str(path->buf, len));
        vstr_add_str(path, "/__init__");
        if (stat_file_py(path, path->len) == OV_IMPORT_STAT_FILE) {
            load_file(module, path);
        }
        path->len = len;
    } else {
        load_file(module, path);
    }
    gc_collect();
    return module;
}

}  // namespace

ov_obj_t ov_import_find_and_load(qstr full_name, qstr component, ov_obj_t outer) {
    char buf[IMPORT_PATH_MAX];
    vstr_t path;
    vstr_init_fixed_buf(&path, sizeof buf, buf);
    size_t clen;
    const char *cname = (const char *)qstr_data(component, &clen);
    if (outer == OV_OBJ_NULL) {
        // sys.path is read again for every entry: a mounted Python volume's stat may change it.
        for (size_t i = 0;; i++) {
            size_t n;
            ov_obj_t *items;
            import_sys_path(&n, &items);
            if (i >= n) {
                break;
            }
            if (!ov_obj_is_str(items[i])) {
                ov_raise_TypeError(OV_MSG("sys.path entries must be str"));
            }
            size_t plen;
            const char *p = ov_obj_str_get_data(items[i], &plen);
            vstr_reset(&path);
            if (plen > 0) {
                vstr_add_strn(&path, p, plen);
                vstr_add_byte(&path, '/');
            }
            vstr_add_strn(&path, cname, clen);
            if (path.len + 12 >= sizeof buf) {
                continue;  // no room for the longest name tried below
            }
            ov_import_stat_t st = stat_module(&path);
            if (st != OV_IMPORT_STAT_NO_EXIST) {
                return load_hit(full_name, st, &path);
            }
        }
        return OV_OBJ_NULL;
    }
    ov_obj_t dest[2];
    ov_load_method_maybe(outer, OV_QSTR___path__, dest);
    if (dest[0] == OV_OBJ_NULL || !ov_obj_is_str(dest[0])) {
        return OV_OBJ_NULL;
    }
    size_t plen;
    const char *p = ov_obj_str_get_data(dest[0], &plen);
    vstr_add_strn(&path, p, plen);
    vstr_add_byte(&path, '/');
    vstr_add_strn(&path, cname, clen);
    if (path.len + 12 >= sizeof buf) {
        return OV_OBJ_NULL;
    }
    ov_import_stat_t st = stat_module(&path);
    if (st == OV_IMPORT_STAT_NO_EXIST) {
        return OV_OBJ_NULL;
    }
    ov_obj_t module = load_hit(full_name, st, &path);
    ov_store_attr(outer, component, module);
    return module;
}
