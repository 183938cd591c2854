// The compiler: definitions (functions, lambdas, classes, decorators, calls' arguments).
#include "py/compile_impl.h"

namespace ov_compile_impl {

// ---- definitions ----

void compile_funcdef_lambdef_param(compiler_t *comp, ov_parse_node_t pn) {
    size_t pn_kind;
    if (OV_PARSE_NODE_IS_ID(pn)) {
        // A bare name is a leaf without a rule kind, so the all-ones value takes that place and
        // the kind tests below work for both shapes.
        pn_kind = (size_t)-1;
    } else {
        assert(OV_PARSE_NODE_IS_STRUCT(pn));
        pn_kind = OV_PARSE_NODE_STRUCT_KIND(as_struct(pn));
    }
    if (pn_kind == RULE_typedargslist_star || pn_kind == RULE_varargslist_star) {
        // Parameters after a star are keyword-only: from here on their defaults go into a dict
        // instead of the positional tuple, and a parameter without a default is accepted again.
        comp->have_star = true;
        return;
    }
    if (pn_kind == RULE_typedargslist_dbl_star || pn_kind == RULE_varargslist_dbl_star) {
        return;
    }
    ov_parse_node_t pn_id, pn_equal;
    if (pn_kind == (size_t)-1) {
        pn_id = pn;
        pn_equal = OV_PARSE_NODE_NULL;
    } else if (pn_kind == RULE_typedargslist_name) {
        pns_t *pns = as_struct(pn);
        pn_id = pns->nodes[0];
        // The default sits at index 2 in this rule but at index 1 in varargslist_name, so the two
        // kinds need separate branches.
        pn_equal = pns->nodes[2];
    } else {
        assert(pn_kind == RULE_varargslist_name);
        pns_t *pns = as_struct(pn);
        pn_id = pns->nodes[0];
        pn_equal = pns->nodes[1];
    }
    // In (a=1, b) the count is 1 and no star was seen when b arrives, so b is rejected; in (a=1,
    // *, b) have_star is set and b passes. Neither emits anything for b.
    if (OV_PARSE_NODE_IS_NULL(pn_equal)) {
        // No default: illegal after a default positional parameter (before any star).
        if (!comp->have_star && comp->num_default_params != 0) {
            compile_syntax_error(comp, pn, OV_ERROR_TEXT("non-default argument follows default argument"));
        }
        return;
    }
    // The positional tuple must lie below the keyword dict on the stack. For (a=1, b=2, *, c=3)
    // the values 1 and 2 are already pushed; c turns them into a tuple, adds an empty map and
    // stores 3 under 'c', which leaves (1, 2) and {'c': 3}.
    if (comp->have_star) {
        comp->num_dict_params += 1;
        if (comp->num_dict_params == 1) {
            // The first keyword-only default: close off the positional defaults.
            if (comp->num_default_params > 0) {
                EMIT_ARG(build, comp->num_default_params, OV_EMIT_BUILD_TUPLE);
            } else {
                // The null fills the tuple's slot, so a function with keyword defaults alone still
                // has two values below its cells.
                EMIT(load_null);
            }
            EMIT_ARG(build, 0, OV_EMIT_BUILD_MAP);
        }
        compile_node(comp, pn_equal);
        EMIT_ARG(load_const_str, leaf_qstr(pn_id));
        EMIT(store_map);
    } else {
        // The value stays loose on the stack until the first keyword-only default, or the end of
        // the parameter list, collects the counted values into a tuple.
        comp->num_default_params += 1;
        compile_node(comp, pn_equal);
    }
}

// Loads the closed-over cells and makes the function (or closure) object.
void close_over_variables_etc(compiler_t *comp, scope_t *this_scope, size_t n_pos_defaults, size_t n_kw_defaults) {
    this_scope->num_def_pos_args = (uint16_t)n_pos_defaults;
    if (n_kw_defaults > 0) {
        this_scope->scope_flags |= SCOPE_FLAG_DEFKWARGS;
    }
    size_t nfree = 0;
    // In a module body nothing is captured, so nfree stays 0 and a plain function is made.
    if (comp->scope_cur->kind != SCOPE_MODULE) {
        for (size_t i = 0; i < comp->scope_cur->id_info_len; i++) {
            id_info_t *id = &comp->scope_cur->id_info[i];
            // A name that is free in the current scope too is passed on from further out, which is
            // how a variable reaches a function nested several levels deep.
            if (id->kind == ID_INFO_KIND_CELL || id->kind == ID_INFO_KIND_FREE) {
                for (size_t j = 0; j < this_scope->id_info_len; j++) {
                    id_info_t *id2 = &this_scope->id_info[j];
                    if (id2->kind == ID_INFO_KIND_FREE && id->qst == id2->qst) {
                        // The cell object itself, not its contents.
                        EMIT_ARG(load_local, id->qst, id->local_num, ID_INFO_KIND_LOCAL);
                        nfree += 1;
                    }
                }
            }
        }
    }
    if (nfree > 255) {
        compile_syntax_error(comp, this_scope->pn, OV_ERROR_TEXT("too many closed-over variables"));
        return;
    }
    if (nfree == 0) {
        EMIT_ARG(make_function, this_scope, n_pos_defaults, n_kw_defaults);
    } else {
        // The cells lie above the default values, which the caller pushed before coming here. The
        // count must equal the number of cells just loaded.
        EMIT_ARG(make_closure, this_scope, nfree, n_pos_defaults, n_kw_defaults);
    }
}

void compile_funcdef_lambdef(compiler_t *comp, scope_t *scope, ov_parse_node_t pn_params, size_t pn_list_kind) {
    // A default value can itself contain a lambda, which enters this function again through
    // compile_node. In def f(a=lambda x=1: x, b=2) the inner list would otherwise overwrite the
    // counts of f, so they are saved here and put back at the end.
    uint8_t orig_have_star = comp->have_star;
    uint16_t orig_num_dict_params = comp->num_dict_params;
    uint16_t orig_num_default_params = comp->num_default_params;
    comp->have_star = false;
    comp->num_dict_params = 0;
    comp->num_default_params = 0;

    ov_parse_node_t *params;
    size_t n = ov_parse_node_extract_list(&pn_params, pn_list_kind, &params);
    for (size_t i = 0; i < n; i++) {
        compile_funcdef_lambdef_param(comp, params[i]);
    }
    // After a syntax error the counts may not match what was pushed, so no function is made, but
    // the saved counters are still restored.
    if (comp->compile_error == OV_OBJ_NULL) {
        // Without keyword defaults no parameter has closed the tuple yet, so it is built here with
        // a null in the dict's slot. With no defaults at all nothing is pushed, and the two zero
        // counts say so.
        if (comp->num_default_params > 0 && comp->num_dict_params == 0) {
            EMIT_ARG(build, comp->num_default_params, OV_EMIT_BUILD_TUPLE);
            EMIT(load_null);
        }
        close_over_variables_etc(comp, scope, comp->num_default_params, comp->num_dict_params);
    }
    comp->have_star = orig_have_star;
    comp->num_dict_params = orig_num_dict_params;
    comp->num_default_params = orig_num_default_params;
}

// Returns the function's name; leaves the function object on the stack.
qstr compile_funcdef_helper(compiler_t *comp, pns_t *pns, uint16_t emit_options) {
    // The scope is created once, in the first pass, and its pointer is kept in a slot of the parse
    // node. Later passes read it back, so they work on the names that were collected before.
    if (comp->pass == OV_PASS_SCOPE) {
        scope_t *s = scope_new_and_link_here(comp, SCOPE_FUNCTION, (ov_parse_node_t)pns, emit_options);
        pns->nodes[4] = (ov_parse_node_t)s;
    }
    scope_t *fscope = (scope_t *)pns->nodes[4];
    compile_funcdef_lambdef(comp, fscope, pns->nodes[1], RULE_typedargslist);
    return fscope->simple_name;
}

void compile_funcdef(compiler_t *comp, pns_t *pns) {
    // A plain definition inherits the emit options of the enclosing scope, unlike a decorated one,
    // which starts from OV_EMIT_OPT_NONE.
    qstr fname = compile_funcdef_helper(comp, pns, comp->scope_cur->emit_options);
    compile_store_id(comp, fname);
}

void compile_lambdef(compiler_t *comp, pns_t *pns) {
    if (comp->pass == OV_PASS_SCOPE) {
        scope_t *s = scope_new_and_link_here(comp, SCOPE_LAMBDA, (ov_parse_node_t)pns, comp->scope_cur->emit_options);
        pns->nodes[2] = (ov_parse_node_t)s;
    }
    scope_t *this_scope = (scope_t *)pns->nodes[2];
    // The function object is left on the stack as the value of the expression; no name is stored.
    compile_funcdef_lambdef(comp, this_scope, pns->nodes[0], RULE_varargslist);
}

void compile_trailer_paren_helper(compiler_t *comp, ov_parse_node_t pn_arglist, bool is_method_call,
                                  size_t n_positional_extra);

qstr compile_classdef_helper(compiler_t *comp, pns_t *pns, uint16_t emit_options) {
    if (comp->pass == OV_PASS_SCOPE) {
        scope_t *s = scope_new_and_link_here(comp, SCOPE_CLASS, (ov_parse_node_t)pns, emit_options);
        pns->nodes[3] = (ov_parse_node_t)s;
    }
    // The stack order is that of a call: for class C(B) it holds the class builder, the body
    // function, 'C' and B, and the call then passes three positional arguments.
    EMIT(load_build_class);
    scope_t *cscope = (scope_t *)pns->nodes[3];
    close_over_variables_etc(comp, cscope, 0, 0);
    EMIT_ARG(load_const_str, cscope->simple_name);
    // The bases and keywords: a call with two extra positional arguments.
    ov_parse_node_t parents = pns->nodes[1];
    // This node kind is treated as an empty argument list, so just the body function and the name
    // are passed.
    if (is_kind(parents, RULE_classdef_2)) {
        parents = OV_PARSE_NODE_NULL;
    }
    compile_trailer_paren_helper(comp, parents, false, 2);
    return cscope->simple_name;
}

void compile_classdef(compiler_t *comp, pns_t *pns) {
    qstr cname = compile_classdef_helper(comp, pns, comp->scope_cur->emit_options);
    compile_store_id(comp, cname);
}

// The decorator's dotted name names the interpreter family: only orvane.bytecode is known.
bool compile_built_in_decorator(compiler_t *comp, size_t name_len, ov_parse_node_t *name_nodes,
                                uint16_t *emit_options) {
    if (leaf_qstr(name_nodes[0]) != OV_QSTR_orvane) {
        return false;
    }
    // True means the decorator is used up at compile time, even after an error, so the caller
    // neither loads nor calls it.
    if (name_len != 2) {
        compile_syntax_error(comp, name_nodes[0], OV_ERROR_TEXT("invalid orvane decorator"));
        return true;
    }
    qstr attr = leaf_qstr(name_nodes[1]);
    if (attr == OV_QSTR_bytecode) {
        *emit_options = OV_EMIT_OPT_BYTECODE;
    } else {
        compile_syntax_error(comp, name_nodes[1], OV_ERROR_TEXT("invalid orvane decorator"));
    }
    return true;
}

void compile_decorated(compiler_t *comp, pns_t *pns) {
    ov_parse_node_t *nodes;
    size_t n = ov_parse_node_extract_list(&pns->nodes[0], RULE_decorators, &nodes);
    size_t num_built_in_decorators = 0;
    uint16_t emit_options = OV_EMIT_OPT_NONE;
    for (size_t i = 0; i < n; i++) {
        assert(is_kind(nodes[i], RULE_decorator));
        pns_t *pns_decorator = as_struct(nodes[i]);
        ov_parse_node_t *name_nodes;
        size_t name_len = ov_parse_node_extract_list(&pns_decorator->nodes[0], RULE_dotted_name, &name_nodes);
        if (compile_built_in_decorator(comp, name_len, name_nodes, &emit_options)) {
            // Nothing was pushed for this decorator, so it must be left out of the number of calls
            // made below.
            num_built_in_decorators += 1;
            continue;
        }
        // For @a.b(c) this loads a, then attribute b, then compiles the call with c. The resulting
        // decorator stays on the stack, below the function or class it will receive.
        compile_node(comp, name_nodes[0]);
        for (size_t j = 1; j < name_len; j++) {
            EMIT_ARG(attr, leaf_qstr(name_nodes[j]), OV_EMIT_ACCESS_LOAD);
        }
        if (!OV_PARSE_NODE_IS_NULL(pns_decorator->nodes[1])) {
            compile_node(comp, pns_decorator->nodes[1]);
        }
    }

    ov_parse_node_t pn_body = pns->nodes[1];
    pns_t *pns_body = as_struct(pn_body);
    qstr body_name = 0;
    if (OV_PARSE_NODE_STRUCT_KIND(pns_body) == RULE_funcdef) {
        body_name = compile_funcdef_helper(comp, pns_body, emit_options);
    } else if (OV_PARSE_NODE_STRUCT_KIND(pns_body) == RULE_async_funcdef) {
        pns_t *pns0 = as_struct(pns_body->nodes[0]);
        body_name = compile_funcdef_helper(comp, pns0, emit_options);
        scope_t *fscope = (scope_t *)pns0->nodes[4];
        // The scope exists only after the helper ran in the first pass. The flags are set again in
        // later passes, which changes nothing.
        fscope->scope_flags |= SCOPE_FLAG_GENERATOR | SCOPE_FLAG_ASYNC;
    } else {
        assert(OV_PARSE_NODE_STRUCT_KIND(pns_body) == RULE_classdef);
        body_name = compile_classdef_helper(comp, pns_body, emit_options);
    }
    // Each call takes the top value as its argument, so the decorator nearest the definition runs
    // first. With @a above @b on f the stack is a, b, f, and two calls give b(f) and then a(b(f)).
    for (size_t i = 0; i < n - num_built_in_decorators; i++) {
        EMIT_ARG(call_function, 1, 0, 0);
    }
    // The name is bound once, after the last decorator, so the undecorated object is never stored
    // under it.
    compile_store_id(comp, body_name);
}

}  // namespace ov_compile_impl
