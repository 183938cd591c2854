// The one road from source text to running code, and the builtins compile, eval and exec on it.
#include "py/builtin.h"
#include "py/compile.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/parse.h"
#include "py/runtime.h"
#include "py/runtime_api.h"

namespace {

// Undoes every globals and locals switch in this file. It runs when an exception unwinds past the
// node, and on the normal path when nlr_pop_jump_callback(true) asks for it. The cast from the
// callback's context works only while callback is the first member of the node.
void restore_globals_locals(void *ctx) {
    nlr_jump_callback_node_globals_locals_t *node = (nlr_jump_callback_node_globals_locals_t *)ctx;
    ov_globals_set(node->globals);
    ov_locals_set(node->locals);
}

}  // namespace

// With null globals nothing runs: the compiled module function itself is returned, which is what
// compile() wraps. Otherwise the function is called and its result returned. locals is installed
// unchecked, so a caller that passes globals must pass locals too.
ov_obj_t ov_parse_compile_execute(struct _ov_lexer_t *lex, ov_parse_input_kind_t input_kind, ov_obj_dict_t *globals,
                                  ov_obj_dict_t *locals) {
    // The old context comes back on return and when an exception passes.
    nlr_jump_callback_node_globals_locals_t ctx;
    ctx.globals = ov_globals_get();
    ctx.locals = ov_locals_get();
    nlr_push_jump_callback(&ctx.callback, restore_globals_locals);
    // The switch has to come before ov_compile, which stores the current globals in the module
    // context of the function it makes. Switched later, functions defined by the source would look
    // up their globals in the caller's dict.
    if (globals != nullptr) {
        ov_globals_set(globals);
        ov_locals_set(locals);
    }
    // Read before ov_parse is given the lexer, so nothing here touches lex after the parse.
    qstr source_name = lex->source_name;
    ov_parse_tree_t tree = ov_parse(lex, input_kind);
    ov_obj_t module_fun = ov_compile(&tree, source_name, input_kind == OV_PARSE_SINGLE_INPUT);
    ov_obj_t ret = module_fun;
    if (globals != nullptr) {
        ret = ov_call_function_0(module_fun);
    }
    nlr_pop_jump_callback(true);
    return ret;
}

// ---- compile, eval, exec ----

static ov_obj_t code_new(ov_obj_t module_fun) {
    ov_obj_code_t *code = ov_obj_malloc(ov_obj_code_t, &ov_type_code);
    code->module_fun = module_fun;
    return OV_OBJ_FROM_PTR(code);
}

// Arguments four to six are accepted and ignored. The source is compiled with null dicts, so it
// does not run, and the function remembers the globals current at this call until eval or exec
// substitutes others.
static ov_obj_t builtin_compile(size_t n_args, const ov_obj_t *args) {
    (void)n_args;
    size_t str_len;
    const char *str = ov_obj_str_get_data(args[0], &str_len);
    qstr filename = ov_obj_str_get_qstr(args[1]);
    ov_parse_input_kind_t parse_input_kind;
    switch (ov_obj_str_get_qstr(args[2])) {
        case OV_QSTR_exec: parse_input_kind = OV_PARSE_FILE_INPUT; break;
        case OV_QSTR_eval: parse_input_kind = OV_PARSE_EVAL_INPUT; break;
        case OV_QSTR_single: parse_input_kind = OV_PARSE_SINGLE_INPUT; break;
        default: ov_raise_ValueError(OV_MSG("bad compile mode"));
    }
    ov_lexer_t *lex = ov_lexer_new_from_str_len(filename, str, str_len, 0);
    return code_new(ov_parse_compile_execute(lex, parse_input_kind, nullptr, nullptr));
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ov_builtin_compile_obj, 3, 6, builtin_compile);

static ov_obj_dict_t *dict_arg(ov_obj_t o) {
    // Exactly a dict: an OrderedDict or a subclass instance is refused.
    if (!ov_obj_is_exact_type(o, &ov_type_dict)) {
        nlr_raise(ov_obj_new_exception(&ov_type_TypeError));
    }
    return (ov_obj_dict_t *)OV_OBJ_TO_PTR(o);
}

// Chooses the dicts, then runs either a code object or source text. One argument uses the caller's
// globals and locals; (src, g) uses g for both; (src, g, l) uses each as given; (src, None, l)
// keeps the current globals and takes l as locals.
static ov_obj_t eval_exec_helper(size_t n_args, const ov_obj_t *args, ov_parse_input_kind_t parse_input_kind) {
    ov_obj_dict_t *globals = ov_globals_get();
    ov_obj_dict_t *locals = ov_locals_get();
    if (n_args > 1 && args[1] != ov_const_none) {
        globals = dict_arg(args[1]);
        locals = globals;
    }
    if (n_args > 2 && args[2] != ov_const_none) {
        locals = dict_arg(args[2]);
    }

    // parse_input_kind plays no part for a code object: whether its function returns a value or
    // None was settled when it was compiled.
    if (ov_obj_is_exact_type(args[0], &ov_type_code)) {
        ov_obj_t fun = ((ov_obj_code_t *)OV_OBJ_TO_PTR(args[0]))->module_fun;
        nlr_jump_callback_node_globals_locals_t ctx;
        ctx.globals = ov_globals_get();
        ctx.locals = ov_locals_get();
        nlr_push_jump_callback(&ctx.callback, restore_globals_locals);
        ov_globals_set(globals);
        ov_locals_set(locals);
        if (ov_obj_is_type(fun, &ov_type_fun_bc)) {
            // Run the code in the chosen globals: a context of its own, so that functions made by
            // an earlier run keep theirs.
            ov_obj_fun_bc_t *f = (ov_obj_fun_bc_t *)OV_OBJ_TO_PTR(fun);
            ov_module_context_t *context = m_new_obj(ov_module_context_t);
            *context = *f->context;
            // The copied context still points to the same constant tables as the original; globals
            // is the field that differs.
            context->module.globals = globals;
            ov_obj_fun_bc_t *copy = (ov_obj_fun_bc_t *)m_malloc(sizeof(ov_obj_fun_bc_t));
            *copy = *f;
            copy->context = context;
            fun = OV_OBJ_FROM_PTR(copy);
        }
        ov_obj_t ret = ov_call_function_0(fun);
        nlr_pop_jump_callback(true);
        return ret;
    }

    ov_buffer_info_t bufinfo;
    // Source may be any object with a readable buffer, not just a str; anything else raises here.
    ov_get_buffer_raise(args[0], &bufinfo, OV_BUFFER_READ);
    ov_lexer_t *lex = ov_lexer_new_from_str_len(OV_QSTR__x3C_string_x3E_, (const char *)bufinfo.buf, bufinfo.len, 0);
    return ov_parse_compile_execute(lex, parse_input_kind, globals, locals);
}

static ov_obj_t builtin_eval(size_t n_args, const ov_obj_t *args) {
    return eval_exec_helper(n_args, args, OV_PARSE_EVAL_INPUT);
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ov_builtin_eval_obj, 1, 3, builtin_eval);

static ov_obj_t builtin_exec(size_t n_args, const ov_obj_t *args) {
    return eval_exec_helper(n_args, args, OV_PARSE_FILE_INPUT);
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ov_builtin_exec_obj, 1, 3, builtin_exec);
