// The compiler driver, definitions, statements and expressions. See py/compile.h.
#include "py/compile.h"

#include <assert.h>
#include <string.h>

#include "py/emit.h"
#include "py/emitglue.h"
#include "py/lexer.h"
#include "py/misc.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/ovstate.h"
#include "py/runtime.h"
#include "py/scope.h"

namespace {

typedef ov_parse_node_struct_t pns_t;

constexpr uint16_t NO_LABEL = 0xFFFF;
constexpr uint16_t FOR_LOOP_MARK = 0x8000;

// The format's one-byte counts: a call holds at most 255 positional and 255 keyword arguments.
constexpr size_t MAX_CALL_ARGS = 255;

struct compiler_t {
    uint8_t is_repl;
    uint8_t pass;
    uint8_t have_star;
    ov_obj_t compile_error;
    size_t compile_error_line;
    size_t cur_line;  // line of the innermost structure being compiled, for errors on leaves
    size_t next_label;
    uint16_t num_dict_params;
    uint16_t num_default_params;
    uint16_t break_label;
    uint16_t continue_label;
    uint16_t cur_except_level;
    uint16_t break_continue_except_level;
    scope_t *scope_head;
    scope_t *scope_cur;
    emit_t *emit;
    ov_emit_common_t emit_common;
};

#define EMIT(fun) (ov_emit_bc_##fun(comp->emit))
#define EMIT_ARG(fun, ...) (ov_emit_bc_##fun(comp->emit, __VA_ARGS__))

void compile_node(compiler_t *comp, ov_parse_node_t pn);

// ---- errors ----

void compile_error_set_line(compiler_t *comp, ov_parse_node_t pn) {
    if (comp->compile_error_line == 0) {
        comp->compile_error_line = OV_PARSE_NODE_IS_STRUCT(pn) ? ((pns_t *)pn)->source_line : comp->cur_line;
    }
}

void compile_syntax_error(compiler_t *comp, ov_parse_node_t pn, ov_rom_error_text_t msg) {
    if (comp->compile_error == OV_OBJ_NULL) {
        comp->compile_error = ov_obj_new_exception_msg(&ov_type_SyntaxError, msg);
        compile_error_set_line(comp, pn);
    }
}

size_t comp_next_label(compiler_t *comp) {
    return comp->next_label++;
}

pns_t *as_struct(ov_parse_node_t pn) {
    return (pns_t *)pn;
}

size_t num_nodes(ov_parse_node_t pn) {
    return OV_PARSE_NODE_STRUCT_NUM_NODES(as_struct(pn));
}

bool is_kind(ov_parse_node_t pn, size_t kind) {
    return OV_PARSE_NODE_IS_STRUCT_KIND(pn, kind);
}

qstr leaf_qstr(ov_parse_node_t pn) {
    return (qstr)OV_PARSE_NODE_LEAF_ARG(pn);
}

// ---- names ----

void compile_load_id(compiler_t *comp, qstr qst) {
    if (comp->pass == OV_PASS_SCOPE) {
        scope_record_load(comp->scope_cur, qst);
    } else {
        ov_emit_common_id_op(comp->emit, &ov_emit_bc_method_table_load_id_ops, comp->scope_cur, qst);
    }
}

void compile_store_id(compiler_t *comp, qstr qst) {
    if (comp->pass == OV_PASS_SCOPE) {
        ov_emit_common_get_id_for_modification(comp->scope_cur, qst);
    } else {
        ov_emit_common_id_op(comp->emit, &ov_emit_bc_method_table_store_id_ops, comp->scope_cur, qst);
    }
}

void compile_delete_id(compiler_t *comp, qstr qst) {
    if (comp->pass == OV_PASS_SCOPE) {
        ov_emit_common_get_id_for_modification(comp->scope_cur, qst);
    } else {
        ov_emit_common_id_op(comp->emit, &ov_emit_bc_method_table_delete_id_ops, comp->scope_cur, qst);
    }
}

// ---- generic helpers ----

void compile_generic_all_nodes(compiler_t *comp, pns_t *pns) {
    size_t n = OV_PARSE_NODE_STRUCT_NUM_NODES(pns);
    for (size_t i = 0; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
        if (comp->compile_error != OV_OBJ_NULL) {
            // Later statements would only add noise; the pass ends here.
            return;
        }
    }
}

void compile_increase_except_level(compiler_t *comp, size_t label, ov_emit_setup_t kind) {
    EMIT_ARG(setup_block, label, kind);
    comp->cur_except_level += 1;
    if (comp->cur_except_level > comp->scope_cur->exc_stack_size) {
        comp->scope_cur->exc_stack_size = comp->cur_except_level;
    }
}

void compile_decrease_except_level(compiler_t *comp) {
    assert(comp->cur_except_level > 0);
    comp->cur_except_level -= 1;
}

scope_t *scope_new_and_link_here(compiler_t *comp, scope_kind_t kind, ov_parse_node_t pn, uint16_t emit_options) {
    return scope_new_and_link(&comp->scope_head, comp->scope_cur, kind, pn, emit_options);
}

// items; BUILD_TUPLE n, with star_expr items refused.
void c_tuple(compiler_t *comp, ov_parse_node_t pn, pns_t *pns_list) {
    size_t total = 0;
    if (!OV_PARSE_NODE_IS_NULL(pn)) {
        compile_node(comp, pn);
        total += 1;
    }
    if (pns_list != nullptr) {
        size_t n = OV_PARSE_NODE_STRUCT_NUM_NODES(pns_list);
        for (size_t i = 0; i < n; i++) {
            compile_node(comp, pns_list->nodes[i]);
        }
        total += n;
    }
    EMIT_ARG(build, total, OV_EMIT_BUILD_TUPLE);
}

void compile_generic_tuple(compiler_t *comp, pns_t *pns) {
    // a simple tuple expression
    c_tuple(comp, OV_PARSE_NODE_NULL, pns);
}

bool node_is_const_false(ov_parse_node_t pn) {
    return ov_parse_node_is_const_false(pn);
}

bool node_is_const_true(ov_parse_node_t pn) {
    return ov_parse_node_is_const_true(pn);
}

// Jump to label when the condition's truth equals jump_if; fall through otherwise.
void c_if_cond(compiler_t *comp, ov_parse_node_t pn, bool jump_if, size_t label) {
    OV_STACK_CHECK();
    if (node_is_const_false(pn)) {
        if (jump_if == false) {
            EMIT_ARG(jump, label);
        }
        return;
    }
    if (node_is_const_true(pn)) {
        if (jump_if == true) {
            EMIT_ARG(jump, label);
        }
        return;
    }
    if (OV_PARSE_NODE_IS_STRUCT(pn)) {
        pns_t *pns = as_struct(pn);
        size_t n = OV_PARSE_NODE_STRUCT_NUM_NODES(pns);
        size_t kind = OV_PARSE_NODE_STRUCT_KIND(pns);
        if (kind == RULE_or_test) {
            if (jump_if == false) {
                size_t label2 = comp_next_label(comp);
                for (size_t i = 0; i < n - 1; i++) {
                    c_if_cond(comp, pns->nodes[i], true, label2);
                }
                c_if_cond(comp, pns->nodes[n - 1], false, label);
                EMIT_ARG(label_assign, label2);
            } else {
                for (size_t i = 0; i < n; i++) {
                    c_if_cond(comp, pns->nodes[i], true, label);
                }
            }
            return;
        }
        if (kind == RULE_and_test) {
            if (jump_if == false) {
                for (size_t i = 0; i < n; i++) {
                    c_if_cond(comp, pns->nodes[i], false, label);
                }
            } else {
                size_t label2 = comp_next_label(comp);
                for (size_t i = 0; i < n - 1; i++) {
                    c_if_cond(comp, pns->nodes[i], false, label2);
                }
                c_if_cond(comp, pns->nodes[n - 1], true, label);
                EMIT_ARG(label_assign, label2);
            }
            return;
        }
        if (kind == RULE_not_test_2) {
            c_if_cond(comp, pns->nodes[0], !jump_if, label);
            return;
        }
    }
    compile_node(comp, pn);
    EMIT_ARG(pop_jump_if, jump_if, label);
}

// ---- assignment targets ----

enum assign_kind_t { ASSIGN_STORE, ASSIGN_AUG_LOAD, ASSIGN_AUG_STORE };

void c_assign(compiler_t *comp, ov_parse_node_t pn, assign_kind_t kind);

// x.attr or x[i]: compile x and every trailer but the last, then the access itself.
void c_assign_atom_expr(compiler_t *comp, pns_t *pns, assign_kind_t assign_kind) {
    ov_parse_node_t last = pns->nodes[1];
    if (assign_kind != ASSIGN_AUG_STORE) {
        compile_node(comp, pns->nodes[0]);
    }
    if (is_kind(last, RULE_atom_expr_trailers)) {
        pns_t *trailers = as_struct(last);
        size_t n = OV_PARSE_NODE_STRUCT_NUM_NODES(trailers);
        if (assign_kind != ASSIGN_AUG_STORE) {
            for (size_t i = 0; i + 1 < n; i++) {
                compile_node(comp, trailers->nodes[i]);
            }
        }
        last = trailers->nodes[n - 1];
    }
    if (is_kind(last, RULE_trailer_bracket)) {
        if (assign_kind == ASSIGN_AUG_STORE) {
            EMIT(rot_three);
            EMIT_ARG(subscr, OV_EMIT_ACCESS_STORE);
            return;
        }
        compile_node(comp, as_struct(last)->nodes[0]);
        if (assign_kind == ASSIGN_AUG_LOAD) {
            EMIT(dup_top_two);
            EMIT_ARG(subscr, OV_EMIT_ACCESS_LOAD);
        } else {
            EMIT_ARG(subscr, OV_EMIT_ACCESS_STORE);
        }
        return;
    }
    if (is_kind(last, RULE_trailer_period)) {
        qstr attr = leaf_qstr(as_struct(last)->nodes[0]);
        if (assign_kind == ASSIGN_AUG_LOAD) {
            EMIT(dup_top);
            EMIT_ARG(attr, attr, OV_EMIT_ACCESS_LOAD);
        } else {
            if (assign_kind == ASSIGN_AUG_STORE) {
                EMIT(rot_two);
            }
            EMIT_ARG(attr, attr, OV_EMIT_ACCESS_STORE);
        }
        return;
    }
    compile_syntax_error(comp, (ov_parse_node_t)pns, OV_ERROR_TEXT("can't assign to expression"));
}

// Unpacking into a head target (may be null) and the tail targets, with at most one starred one.
void c_assign_tuple(compiler_t *comp, ov_parse_node_t node_head, size_t num_tail, ov_parse_node_t *nodes_tail) {
    size_t num_head = OV_PARSE_NODE_IS_NULL(node_head) ? 0 : 1;
    size_t total = num_head + num_tail;
    size_t star_index = (size_t)-1;
    for (size_t i = 0; i < total; i++) {
        ov_parse_node_t pn = i < num_head ? node_head : nodes_tail[i - num_head];
        if (is_kind(pn, RULE_star_expr)) {
            if (star_index != (size_t)-1) {
                compile_syntax_error(comp, pn, OV_ERROR_TEXT("multiple *x in assignment"));
                return;
            }
            star_index = i;
        }
    }
    if (star_index == (size_t)-1) {
        EMIT_ARG(unpack_sequence, total);
    } else {
        size_t after = total - star_index - 1;
        if (star_index > 255 || after > 255) {
            compile_syntax_error(comp, num_head ? node_head : nodes_tail[0], OV_ERROR_TEXT("too many values to unpack"));
            return;
        }
        EMIT_ARG(unpack_ex, star_index, after);
    }
    for (size_t i = 0; i < total; i++) {
        ov_parse_node_t pn = i < num_head ? node_head : nodes_tail[i - num_head];
        if (i == star_index) {
            pn = as_struct(pn)->nodes[0];
        }
        c_assign(comp, pn, ASSIGN_STORE);
    }
}

void c_assign(compiler_t *comp, ov_parse_node_t pn, assign_kind_t assign_kind) {
    OV_STACK_CHECK();
    assert(!OV_PARSE_NODE_IS_NULL(pn));
    if (OV_PARSE_NODE_IS_LEAF(pn)) {
        if (OV_PARSE_NODE_IS_ID(pn)) {
            qstr arg = leaf_qstr(pn);
            switch (assign_kind) {
                case ASSIGN_STORE:
                case ASSIGN_AUG_STORE:
                    compile_store_id(comp, arg);
                    break;
                case ASSIGN_AUG_LOAD:
                default:
                    compile_load_id(comp, arg);
                    break;
            }
            return;
        }
        compile_syntax_error(comp, pn, OV_ERROR_TEXT("can't assign to expression"));
        return;
    }
    pns_t *pns = as_struct(pn);
    switch (OV_PARSE_NODE_STRUCT_KIND(pns)) {
        case RULE_atom_expr_normal:
            c_assign_atom_expr(comp, pns, assign_kind);
            return;
        case RULE_testlist_star_expr:
        case RULE_exprlist:
            if (assign_kind != ASSIGN_STORE) {
                break;
            }
            c_assign_tuple(comp, OV_PARSE_NODE_NULL, OV_PARSE_NODE_STRUCT_NUM_NODES(pns), pns->nodes);
            return;
        case RULE_atom_paren:
            if (assign_kind != ASSIGN_STORE) {
                break;
            }
            if (OV_PARSE_NODE_IS_NULL(pns->nodes[0])) {
                break;  // () is not a target
            }
            if (is_kind(pns->nodes[0], RULE_testlist_comp)) {
                pns = as_struct(pns->nodes[0]);
                goto testlist_comp;
            }
            // (a) is a
            c_assign(comp, pns->nodes[0], assign_kind);
            return;
        case RULE_atom_bracket:
            if (assign_kind != ASSIGN_STORE) {
                break;
            }
            if (OV_PARSE_NODE_IS_NULL(pns->nodes[0])) {
                c_assign_tuple(comp, OV_PARSE_NODE_NULL, 0, nullptr);  // []
                return;
            }
            if (is_kind(pns->nodes[0], RULE_testlist_comp)) {
                pns = as_struct(pns->nodes[0]);
                goto testlist_comp;
            }
            c_assign_tuple(comp, OV_PARSE_NODE_NULL, 1, pns->nodes);  // [a]
            return;
        default:
            break;
    }
    compile_syntax_error(comp, pn, OV_ERROR_TEXT("can't assign to expression"));
    return;

testlist_comp:
    // (a, b), [a, b]: every child is a target; a comprehension is none.
    if (OV_PARSE_NODE_STRUCT_NUM_NODES(pns) == 2 && is_kind(pns->nodes[1], RULE_comp_for)) {
        compile_syntax_error(comp, (ov_parse_node_t)pns, OV_ERROR_TEXT("can't assign to expression"));
        return;
    }
    c_assign_tuple(comp, OV_PARSE_NODE_NULL, OV_PARSE_NODE_STRUCT_NUM_NODES(pns), pns->nodes);
}

// ---- definitions ----

void compile_funcdef_lambdef_param(compiler_t *comp, ov_parse_node_t pn) {
    size_t pn_kind;
    if (OV_PARSE_NODE_IS_ID(pn)) {
        pn_kind = (size_t)-1;
    } else {
        assert(OV_PARSE_NODE_IS_STRUCT(pn));
        pn_kind = OV_PARSE_NODE_STRUCT_KIND(as_struct(pn));
    }
    if (pn_kind == RULE_typedargslist_star || pn_kind == RULE_varargslist_star) {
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
        pn_equal = pns->nodes[2];
    } else {
        assert(pn_kind == RULE_varargslist_name);
        pns_t *pns = as_struct(pn);
        pn_id = pns->nodes[0];
        pn_equal = pns->nodes[1];
    }
    if (OV_PARSE_NODE_IS_NULL(pn_equal)) {
        // No default: illegal after a default positional parameter (before any star).
        if (!comp->have_star && comp->num_default_params != 0) {
            compile_syntax_error(comp, pn, OV_ERROR_TEXT("non-default argument follows default argument"));
        }
        return;
    }
    if (comp->have_star) {
        comp->num_dict_params += 1;
        if (comp->num_dict_params == 1) {
            // The first keyword-only default: close off the positional defaults.
            if (comp->num_default_params > 0) {
                EMIT_ARG(build, comp->num_default_params, OV_EMIT_BUILD_TUPLE);
            } else {
                EMIT(load_null);
            }
            EMIT_ARG(build, 0, OV_EMIT_BUILD_MAP);
        }
        compile_node(comp, pn_equal);
        EMIT_ARG(load_const_str, leaf_qstr(pn_id));
        EMIT(store_map);
    } else {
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
    if (comp->scope_cur->kind != SCOPE_MODULE) {
        for (size_t i = 0; i < comp->scope_cur->id_info_len; i++) {
            id_info_t *id = &comp->scope_cur->id_info[i];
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
        EMIT_ARG(make_closure, this_scope, nfree, n_pos_defaults, n_kw_defaults);
    }
}

void compile_funcdef_lambdef(compiler_t *comp, scope_t *scope, ov_parse_node_t pn_params, size_t pn_list_kind) {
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
    if (comp->compile_error == OV_OBJ_NULL) {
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
    if (comp->pass == OV_PASS_SCOPE) {
        scope_t *s = scope_new_and_link_here(comp, SCOPE_FUNCTION, (ov_parse_node_t)pns, emit_options);
        pns->nodes[4] = (ov_parse_node_t)s;
    }
    scope_t *fscope = (scope_t *)pns->nodes[4];
    compile_funcdef_lambdef(comp, fscope, pns->nodes[1], RULE_typedargslist);
    return fscope->simple_name;
}

void compile_funcdef(compiler_t *comp, pns_t *pns) {
    qstr fname = compile_funcdef_helper(comp, pns, comp->scope_cur->emit_options);
    compile_store_id(comp, fname);
}

void compile_lambdef(compiler_t *comp, pns_t *pns) {
    if (comp->pass == OV_PASS_SCOPE) {
        scope_t *s = scope_new_and_link_here(comp, SCOPE_LAMBDA, (ov_parse_node_t)pns, comp->scope_cur->emit_options);
        pns->nodes[2] = (ov_parse_node_t)s;
    }
    scope_t *this_scope = (scope_t *)pns->nodes[2];
    compile_funcdef_lambdef(comp, this_scope, pns->nodes[0], RULE_varargslist);
}

void compile_trailer_paren_helper(compiler_t *comp, ov_parse_node_t pn_arglist, bool is_method_call,
                                  size_t n_positional_extra);

qstr compile_classdef_helper(compiler_t *comp, pns_t *pns, uint16_t emit_options) {
    if (comp->pass == OV_PASS_SCOPE) {
        scope_t *s = scope_new_and_link_here(comp, SCOPE_CLASS, (ov_parse_node_t)pns, emit_options);
        pns->nodes[3] = (ov_parse_node_t)s;
    }
    EMIT(load_build_class);
    scope_t *cscope = (scope_t *)pns->nodes[3];
    close_over_variables_etc(comp, cscope, 0, 0);
    EMIT_ARG(load_const_str, cscope->simple_name);
    // The bases and keywords: a call with two extra positional arguments.
    ov_parse_node_t parents = pns->nodes[1];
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
            num_built_in_decorators += 1;
            continue;
        }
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
        fscope->scope_flags |= SCOPE_FLAG_GENERATOR | SCOPE_FLAG_ASYNC;
    } else {
        assert(OV_PARSE_NODE_STRUCT_KIND(pns_body) == RULE_classdef);
        body_name = compile_classdef_helper(comp, pns_body, emit_options);
    }
    for (size_t i = 0; i < n - num_built_in_decorators; i++) {
        EMIT_ARG(call_function, 1, 0, 0);
    }
    compile_store_id(comp, body_name);
}

// ---- simple statements ----

void c_del_stmt(compiler_t *comp, ov_parse_node_t pn) {
    OV_STACK_CHECK();
    if (OV_PARSE_NODE_IS_ID(pn)) {
        compile_delete_id(comp, leaf_qstr(pn));
        return;
    }
    if (is_kind(pn, RULE_atom_expr_normal)) {
        pns_t *pns = as_struct(pn);
        compile_node(comp, pns->nodes[0]);
        if (OV_PARSE_NODE_IS_STRUCT(pns->nodes[1])) {
            pns_t *pns1 = as_struct(pns->nodes[1]);
            if (OV_PARSE_NODE_STRUCT_KIND(pns1) == RULE_atom_expr_trailers) {
                size_t n = OV_PARSE_NODE_STRUCT_NUM_NODES(pns1);
                for (size_t i = 0; i < n - 1; i++) {
                    compile_node(comp, pns1->nodes[i]);
                }
                pns1 = as_struct(pns1->nodes[n - 1]);
            }
            if (OV_PARSE_NODE_STRUCT_KIND(pns1) == RULE_trailer_bracket) {
                compile_node(comp, pns1->nodes[0]);
                EMIT_ARG(subscr, OV_EMIT_ACCESS_DELETE);
                return;
            }
            if (OV_PARSE_NODE_STRUCT_KIND(pns1) == RULE_trailer_period) {
                EMIT_ARG(attr, leaf_qstr(pns1->nodes[0]), OV_EMIT_ACCESS_DELETE);
                return;
            }
        }
        compile_syntax_error(comp, pn, OV_ERROR_TEXT("can't delete expression"));
        return;
    }
    if (is_kind(pn, RULE_atom_paren)) {
        pns_t *pns = as_struct(pn);
        pn = pns->nodes[0];
        if (OV_PARSE_NODE_IS_NULL(pn)) {
            compile_syntax_error(comp, (ov_parse_node_t)pns, OV_ERROR_TEXT("can't delete expression"));
            return;
        }
        if (is_kind(pn, RULE_testlist_comp)) {
            pns_t *pns2 = as_struct(pn);
            size_t n2 = OV_PARSE_NODE_STRUCT_NUM_NODES(pns2);
            if (n2 == 2 && is_kind(pns2->nodes[1], RULE_comp_for)) {
                compile_syntax_error(comp, pn, OV_ERROR_TEXT("can't delete expression"));
                return;
            }
            for (size_t i = 0; i < n2; i++) {
                c_del_stmt(comp, pns2->nodes[i]);
            }
            return;
        }
        c_del_stmt(comp, pn);  // (a)
        return;
    }
    compile_syntax_error(comp, pn, OV_ERROR_TEXT("can't delete expression"));
}

void compile_del_stmt(compiler_t *comp, pns_t *pns) {
    ov_parse_node_t *nodes;
    size_t n = ov_parse_node_extract_list(&pns->nodes[0], RULE_exprlist, &nodes);
    for (size_t i = 0; i < n; i++) {
        c_del_stmt(comp, nodes[i]);
    }
}

void compile_break_cont_stmt(compiler_t *comp, pns_t *pns) {
    uint16_t label;
    if (OV_PARSE_NODE_STRUCT_KIND(pns) == RULE_break_stmt) {
        label = comp->break_label;
    } else {
        label = comp->continue_label;
    }
    if (label == NO_LABEL) {
        compile_syntax_error(comp, (ov_parse_node_t)pns, OV_ERROR_TEXT("'break'/'continue' outside loop"));
        return;
    }
    EMIT_ARG(unwind_jump, label, comp->cur_except_level - comp->break_continue_except_level);
}

void compile_return_stmt(compiler_t *comp, pns_t *pns) {
    if (comp->scope_cur->kind != SCOPE_FUNCTION && comp->scope_cur->kind != SCOPE_LAMBDA) {
        compile_syntax_error(comp, (ov_parse_node_t)pns, OV_ERROR_TEXT("'return' outside function"));
        return;
    }
    if (OV_PARSE_NODE_IS_NULL(pns->nodes[0])) {
        EMIT_ARG(load_const_tok, OV_TOKEN_KW_NONE);
    } else {
        compile_node(comp, pns->nodes[0]);
    }
    EMIT(return_value);
}

void compile_yield_stmt(compiler_t *comp, pns_t *pns) {
    compile_node(comp, pns->nodes[0]);
    EMIT(pop_top);
}

void compile_raise_stmt(compiler_t *comp, pns_t *pns) {
    if (OV_PARSE_NODE_IS_NULL(pns->nodes[0])) {
        EMIT_ARG(raise_varargs, 0);
    } else if (is_kind(pns->nodes[0], RULE_raise_stmt_arg)) {
        pns = as_struct(pns->nodes[0]);
        compile_node(comp, pns->nodes[0]);
        compile_node(comp, pns->nodes[1]);
        EMIT_ARG(raise_varargs, 2);
    } else {
        compile_node(comp, pns->nodes[0]);
        EMIT_ARG(raise_varargs, 1);
    }
}

// The dotted name joined by dots and interned; the first name for the store (without `as`).
qstr do_import_name(compiler_t *comp, ov_parse_node_t pn, qstr *q_base) {
    bool is_as = false;
    if (is_kind(pn, RULE_dotted_as_name)) {
        pns_t *pns = as_struct(pn);
        *q_base = leaf_qstr(pns->nodes[1]);
        pn = pns->nodes[0];
        is_as = true;
    }
    if (OV_PARSE_NODE_IS_NULL(pn)) {
        *q_base = is_as ? *q_base : OV_QSTR_;
        EMIT_ARG(import, OV_QSTR_, 0);  // from . import x: the package itself
        return OV_QSTR_;
    }
    if (OV_PARSE_NODE_IS_ID(pn)) {
        qstr q_full = leaf_qstr(pn);
        if (!is_as) {
            *q_base = q_full;
        }
        EMIT_ARG(import, q_full, 0);
        return q_full;
    }
    assert(is_kind(pn, RULE_dotted_name));
    pns_t *pns = as_struct(pn);
    size_t n = OV_PARSE_NODE_STRUCT_NUM_NODES(pns);
    if (!is_as) {
        *q_base = leaf_qstr(pns->nodes[0]);
    }
    size_t len = n - 1;
    for (size_t i = 0; i < n; i++) {
        len += qstr_len(leaf_qstr(pns->nodes[i]));
    }
    char *q_ptr = (char *)m_malloc_without_collect(len);
    char *str_dest = q_ptr;
    for (size_t i = 0; i < n; i++) {
        if (i > 0) {
            *str_dest++ = '.';
        }
        size_t str_src_len;
        const byte *str_src = qstr_data(leaf_qstr(pns->nodes[i]), &str_src_len);
        memcpy(str_dest, str_src, str_src_len);
        str_dest += str_src_len;
    }
    qstr q_full = qstr_from_strn(q_ptr, len);
    m_free(q_ptr);
    EMIT_ARG(import, q_full, 0);
    if (is_as) {
        for (size_t i = 1; i < n; i++) {
            EMIT_ARG(attr, leaf_qstr(pns->nodes[i]), OV_EMIT_ACCESS_LOAD);
        }
    }
    return q_full;
}

void compile_dotted_as_name(compiler_t *comp, ov_parse_node_t pn) {
    EMIT_ARG(load_const_small_int, 0);  // level 0 import
    EMIT_ARG(load_const_tok, OV_TOKEN_KW_NONE);  // no fromlist
    qstr q_base;
    do_import_name(comp, pn, &q_base);
    compile_store_id(comp, q_base);
}

void compile_import_name(compiler_t *comp, pns_t *pns) {
    ov_parse_node_t *nodes;
    size_t n = ov_parse_node_extract_list(&pns->nodes[0], RULE_dotted_as_names, &nodes);
    for (size_t i = 0; i < n; i++) {
        compile_dotted_as_name(comp, nodes[i]);
    }
}

void compile_import_from(compiler_t *comp, pns_t *pns) {
    ov_parse_node_t pn_import_source = pns->nodes[0];

    // The level: one per leading dot, three per ellipsis.
    size_t import_level = 0;
    ov_parse_node_t pn_rel = OV_PARSE_NODE_NULL;
    if (is_kind(pn_import_source, RULE_import_from_2b)) {
        pn_rel = as_struct(pn_import_source)->nodes[0];
        pn_import_source = as_struct(pn_import_source)->nodes[1];
    } else if (OV_PARSE_NODE_IS_TOKEN(pn_import_source) || is_kind(pn_import_source, RULE_one_or_more_period_or_ellipsis)) {
        pn_rel = pn_import_source;  // only dots: from . import x
        pn_import_source = OV_PARSE_NODE_NULL;
    }
    if (!OV_PARSE_NODE_IS_NULL(pn_rel)) {
        ov_parse_node_t *nodes;
        size_t n = ov_parse_node_extract_list(&pn_rel, RULE_one_or_more_period_or_ellipsis, &nodes);
        for (size_t i = 0; i < n; i++) {
            import_level += OV_PARSE_NODE_IS_TOKEN_KIND(nodes[i], OV_TOKEN_DEL_PERIOD) ? 1 : 3;
        }
    }

    if (OV_PARSE_NODE_IS_TOKEN_KIND(pns->nodes[1], OV_TOKEN_OP_STAR)) {
        if (comp->scope_cur->kind != SCOPE_MODULE) {
            compile_syntax_error(comp, (ov_parse_node_t)pns, OV_ERROR_TEXT("import * not at module level"));
            return;
        }
        EMIT_ARG(load_const_small_int, (ov_int_t)import_level);
        EMIT_ARG(load_const_str, OV_QSTR__x2A_);
        EMIT_ARG(build, 1, OV_EMIT_BUILD_TUPLE);
        qstr dummy_q;
        do_import_name(comp, pn_import_source, &dummy_q);
        EMIT_ARG(import, OV_QSTR_, 2);
        return;
    }

    EMIT_ARG(load_const_small_int, (ov_int_t)import_level);
    ov_parse_node_t *pn_nodes;
    ov_parse_node_t pn_names = pns->nodes[1];
    if (is_kind(pn_names, RULE_import_as_names_paren)) {
        pn_names = as_struct(pn_names)->nodes[0];
    }
    size_t n = ov_parse_node_extract_list(&pn_names, RULE_import_as_names, &pn_nodes);
    for (size_t i = 0; i < n; i++) {
        assert(is_kind(pn_nodes[i], RULE_import_as_name));
        pns_t *pns3 = as_struct(pn_nodes[i]);
        EMIT_ARG(load_const_str, leaf_qstr(pns3->nodes[0]));
    }
    EMIT_ARG(build, n, OV_EMIT_BUILD_TUPLE);
    qstr dummy_q;
    do_import_name(comp, pn_import_source, &dummy_q);
    for (size_t i = 0; i < n; i++) {
        pns_t *pns3 = as_struct(pn_nodes[i]);
        qstr id2 = leaf_qstr(pns3->nodes[0]);
        EMIT_ARG(import, id2, 1);
        if (OV_PARSE_NODE_IS_NULL(pns3->nodes[1])) {
            compile_store_id(comp, id2);
        } else {
            compile_store_id(comp, leaf_qstr(pns3->nodes[1]));
        }
    }
    EMIT(pop_top);
}

void compile_declare_global_or_nonlocal(compiler_t *comp, ov_parse_node_t pn, qstr qst, bool is_global) {
    ov_rom_error_text_t err = scope_declare_global_or_nonlocal(comp->scope_cur, qst, is_global);
    if (err != nullptr) {
        compile_syntax_error(comp, pn, err);
    }
}

void compile_global_nonlocal_stmt(compiler_t *comp, pns_t *pns) {
    if (comp->pass != OV_PASS_SCOPE) {
        return;
    }
    bool is_global = OV_PARSE_NODE_STRUCT_KIND(pns) == RULE_global_stmt;
    if (!is_global) {
        ov_rom_error_text_t err = scope_check_nonlocal_allowed(comp->scope_cur);
        if (err != nullptr) {
            compile_syntax_error(comp, (ov_parse_node_t)pns, err);
            return;
        }
    }
    ov_parse_node_t *nodes;
    size_t n = ov_parse_node_extract_list(&pns->nodes[0], RULE_name_list, &nodes);
    for (size_t i = 0; i < n; i++) {
        compile_declare_global_or_nonlocal(comp, (ov_parse_node_t)pns, leaf_qstr(nodes[i]), is_global);
    }
}

void compile_assert_stmt(compiler_t *comp, pns_t *pns) {
    size_t l_end = comp_next_label(comp);
    c_if_cond(comp, pns->nodes[0], true, l_end);
    EMIT_ARG(load_global, OV_QSTR_AssertionError, ID_INFO_KIND_GLOBAL_EXPLICIT);
    if (!OV_PARSE_NODE_IS_NULL(pns->nodes[1])) {
        compile_node(comp, pns->nodes[1]);  // the message
        EMIT_ARG(call_function, 1, 0, 0);
    }
    EMIT_ARG(raise_varargs, 1);
    EMIT_ARG(label_assign, l_end);
}

// ---- compound statements ----

void compile_if_stmt(compiler_t *comp, pns_t *pns) {
    size_t l_end = comp_next_label(comp);

    // The if part: a constant false condition drops the branch, a constant true one the rest.
    if (!node_is_const_false(pns->nodes[0])) {
        size_t l_fail = comp_next_label(comp);
        c_if_cond(comp, pns->nodes[0], false, l_fail);
        compile_node(comp, pns->nodes[1]);
        if (node_is_const_true(pns->nodes[0])) {
            goto done;
        }
        if (!OV_PARSE_NODE_IS_NULL(pns->nodes[2]) || !OV_PARSE_NODE_IS_NULL(pns->nodes[3])) {
            EMIT_ARG(jump, l_end);
        }
        EMIT_ARG(label_assign, l_fail);
    }
    {
        ov_parse_node_t *pn_elif;
        size_t n_elif = ov_parse_node_extract_list(&pns->nodes[2], RULE_if_stmt_elif_list, &pn_elif);
        for (size_t i = 0; i < n_elif; i++) {
            assert(is_kind(pn_elif[i], RULE_if_stmt_elif));
            pns_t *pns_elif = as_struct(pn_elif[i]);
            if (node_is_const_false(pns_elif->nodes[0])) {
                continue;
            }
            size_t l_fail = comp_next_label(comp);
            c_if_cond(comp, pns_elif->nodes[0], false, l_fail);
            compile_node(comp, pns_elif->nodes[1]);
            if (node_is_const_true(pns_elif->nodes[0])) {
                goto done;
            }
            EMIT_ARG(jump, l_end);
            EMIT_ARG(label_assign, l_fail);
        }
        compile_node(comp, pns->nodes[3]);  // else
    }
done:
    EMIT_ARG(label_assign, l_end);
}

#define START_BREAK_CONTINUE_BLOCK \
    uint16_t old_break_label = comp->break_label; \
    uint16_t old_continue_label = comp->continue_label; \
    uint16_t old_break_continue_except_level = comp->break_continue_except_level; \
    size_t break_label = comp_next_label(comp); \
    size_t continue_label = comp_next_label(comp); \
    comp->break_label = (uint16_t)break_label; \
    comp->continue_label = (uint16_t)continue_label; \
    comp->break_continue_except_level = comp->cur_except_level;

#define END_BREAK_CONTINUE_BLOCK \
    comp->break_label = old_break_label; \
    comp->continue_label = old_continue_label; \
    comp->break_continue_except_level = old_break_continue_except_level;

void compile_while_stmt(compiler_t *comp, pns_t *pns) {
    START_BREAK_CONTINUE_BLOCK
    if (!node_is_const_false(pns->nodes[0])) {
        size_t top_label = comp_next_label(comp);
        if (!node_is_const_true(pns->nodes[0])) {
            EMIT_ARG(jump, continue_label);
        }
        EMIT_ARG(label_assign, top_label);
        compile_node(comp, pns->nodes[1]);
        EMIT_ARG(label_assign, continue_label);
        c_if_cond(comp, pns->nodes[0], true, top_label);
    }
    END_BREAK_CONTINUE_BLOCK
    compile_node(comp, pns->nodes[2]);  // else
    EMIT_ARG(label_assign, break_label);
}

// for name in range(start, end, step) with a non-zero small-int step: a counting loop that never
// calls range (the name is recognised at compile time).
void compile_for_stmt_optimised_range(compiler_t *comp, ov_parse_node_t pn_var, ov_parse_node_t pn_start,
                                      ov_parse_node_t pn_end, ov_parse_node_t pn_step, ov_parse_node_t pn_body,
                                      ov_parse_node_t pn_else) {
    START_BREAK_CONTINUE_BLOCK
    size_t top_label = comp_next_label(comp);
    size_t entry_label = comp_next_label(comp);

    bool end_on_stack = !OV_PARSE_NODE_IS_SMALL_INT(pn_end);
    if (end_on_stack) {
        compile_node(comp, pn_end);
    }
    compile_node(comp, pn_start);
    EMIT_ARG(jump, entry_label);
    EMIT_ARG(label_assign, top_label);
    EMIT(dup_top);
    c_assign(comp, pn_var, ASSIGN_STORE);
    compile_node(comp, pn_body);
    EMIT_ARG(label_assign, continue_label);
    compile_node(comp, pn_step);
    EMIT_ARG(binary_op, OV_BINARY_OP_INPLACE_ADD);
    EMIT_ARG(label_assign, entry_label);
    if (end_on_stack) {
        EMIT(dup_top_two);
        EMIT(rot_two);
    } else {
        EMIT(dup_top);
        compile_node(comp, pn_end);
    }
    ov_int_t step = OV_PARSE_NODE_LEAF_SMALL_INT(pn_step);
    EMIT_ARG(binary_op, step >= 0 ? OV_BINARY_OP_LESS : OV_BINARY_OP_MORE);
    EMIT_ARG(pop_jump_if, true, top_label);

    END_BREAK_CONTINUE_BLOCK

    if (!OV_PARSE_NODE_IS_NULL(pn_else)) {
        size_t end_label = comp_next_label(comp);
        EMIT(pop_top);
        if (end_on_stack) {
            EMIT(pop_top);
        }
        compile_node(comp, pn_else);
        EMIT_ARG(jump, end_label);
        EMIT_ARG(adjust_stack_size, end_on_stack ? 2 : 1);
        EMIT_ARG(label_assign, break_label);
        EMIT(pop_top);
        if (end_on_stack) {
            EMIT(pop_top);
        }
        EMIT_ARG(label_assign, end_label);
    } else {
        EMIT_ARG(label_assign, break_label);
        EMIT(pop_top);
        if (end_on_stack) {
            EMIT(pop_top);
        }
    }
}

bool is_range_call(ov_parse_node_t pn_iter, ov_parse_node_t *pn_start, ov_parse_node_t *pn_end,
                   ov_parse_node_t *pn_step) {
    if (!is_kind(pn_iter, RULE_atom_expr_normal)) {
        return false;
    }
    pns_t *pns_it = as_struct(pn_iter);
    if (!OV_PARSE_NODE_IS_ID(pns_it->nodes[0]) || leaf_qstr(pns_it->nodes[0]) != OV_QSTR_range ||
        !is_kind(pns_it->nodes[1], RULE_trailer_paren)) {
        return false;
    }
    ov_parse_node_t pn_range_args = as_struct(pns_it->nodes[1])->nodes[0];
    ov_parse_node_t *args;
    size_t n_args = ov_parse_node_extract_list(&pn_range_args, RULE_arglist, &args);
    if (n_args < 1 || n_args > 3) {
        return false;
    }
    for (size_t i = 0; i < n_args; i++) {
        // Star and keyword arguments fall back to the general loop.
        if (is_kind(args[i], RULE_arglist_star) || is_kind(args[i], RULE_arglist_dbl_star) ||
            is_kind(args[i], RULE_argument)) {
            return false;
        }
    }
    *pn_start = ov_parse_node_new_small_int(0);
    *pn_step = ov_parse_node_new_small_int(1);
    if (n_args == 1) {
        *pn_end = args[0];
    } else {
        *pn_start = args[0];
        *pn_end = args[1];
        if (n_args == 3) {
            *pn_step = args[2];
            if (!OV_PARSE_NODE_IS_SMALL_INT(*pn_step) || OV_PARSE_NODE_LEAF_SMALL_INT(*pn_step) == 0) {
                return false;
            }
        }
    }
    return true;
}

void compile_for_stmt(compiler_t *comp, pns_t *pns) {
    // for <name> in range(...): the counting form.
    if (OV_PARSE_NODE_IS_ID(pns->nodes[0])) {
        ov_parse_node_t pn_start, pn_end, pn_step;
        if (is_range_call(pns->nodes[1], &pn_start, &pn_end, &pn_step)) {
            compile_for_stmt_optimised_range(comp, pns->nodes[0], pn_start, pn_end, pn_step, pns->nodes[2],
                                             pns->nodes[3]);
            return;
        }
    }

    START_BREAK_CONTINUE_BLOCK
    comp->break_label |= FOR_LOOP_MARK;  // its iterator takes 4 stack slots

    size_t pop_label = comp_next_label(comp);
    compile_node(comp, pns->nodes[1]);  // the iterable
    EMIT_ARG(get_iter, true);
    EMIT_ARG(label_assign, continue_label);
    EMIT_ARG(for_iter, pop_label);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    compile_node(comp, pns->nodes[2]);
    EMIT_ARG(jump, continue_label);
    EMIT_ARG(label_assign, pop_label);
    EMIT(for_iter_end);

    END_BREAK_CONTINUE_BLOCK

    compile_node(comp, pns->nodes[3]);  // else
    EMIT_ARG(label_assign, break_label);
}

void compile_try_except(compiler_t *comp, ov_parse_node_t pn_body, size_t n_except, ov_parse_node_t *pn_excepts,
                        ov_parse_node_t pn_else) {
    size_t l1 = comp_next_label(comp);
    size_t success_label = comp_next_label(comp);

    compile_increase_except_level(comp, l1, OV_EMIT_SETUP_BLOCK_EXCEPT);
    compile_node(comp, pn_body);
    EMIT_ARG(pop_except_jump, success_label, false);

    EMIT_ARG(label_assign, l1);
    EMIT(start_except_handler);

    size_t l2 = comp_next_label(comp);
    for (size_t i = 0; i < n_except; i++) {
        assert(is_kind(pn_excepts[i], RULE_try_stmt_except));
        pns_t *pns_except = as_struct(pn_excepts[i]);

        qstr qstr_exception_local = 0;
        size_t end_finally_label = comp_next_label(comp);

        if (OV_PARSE_NODE_IS_NULL(pns_except->nodes[0])) {
            // A bare except must be the last clause.
            if (i + 1 != n_except) {
                compile_syntax_error(comp, pn_excepts[i], OV_ERROR_TEXT("default 'except' must be last"));
                compile_decrease_except_level(comp);
                return;
            }
        } else {
            ov_parse_node_t pns_exception_expr = pns_except->nodes[0];
            if (is_kind(pns_exception_expr, RULE_try_stmt_as_name)) {
                pns_t *pns3 = as_struct(pns_exception_expr);
                pns_exception_expr = pns3->nodes[0];
                qstr_exception_local = leaf_qstr(pns3->nodes[1]);
            }
            EMIT(dup_top);
            compile_node(comp, pns_exception_expr);
            EMIT_ARG(binary_op, OV_BINARY_OP_EXCEPTION_MATCH);
            EMIT_ARG(pop_jump_if, false, end_finally_label);
        }

        if (qstr_exception_local == 0) {
            EMIT(pop_top);
        } else {
            compile_store_id(comp, qstr_exception_local);
        }

        // With `as e`, e is deleted after the clause, also when the clause raises.
        size_t l3 = 0;
        if (qstr_exception_local != 0) {
            l3 = comp_next_label(comp);
            compile_increase_except_level(comp, l3, OV_EMIT_SETUP_BLOCK_FINALLY);
        }
        compile_node(comp, pns_except->nodes[1]);
        if (qstr_exception_local != 0) {
            EMIT_ARG(load_const_tok, OV_TOKEN_KW_NONE);
            EMIT_ARG(label_assign, l3);
            EMIT_ARG(adjust_stack_size, 1);
            EMIT_ARG(load_const_tok, OV_TOKEN_KW_NONE);
            compile_store_id(comp, qstr_exception_local);
            compile_delete_id(comp, qstr_exception_local);
            EMIT_ARG(adjust_stack_size, -1);
            compile_decrease_except_level(comp);
            EMIT(end_finally);
        }
        EMIT_ARG(pop_except_jump, l2, true);
        EMIT_ARG(label_assign, end_finally_label);
        EMIT_ARG(adjust_stack_size, 1);  // the exception is still on the stack here
    }

    compile_decrease_except_level(comp);
    EMIT(end_finally);
    EMIT(end_except_handler);

    EMIT_ARG(label_assign, success_label);
    compile_node(comp, pn_else);
    EMIT_ARG(label_assign, l2);
}

void compile_try_finally(compiler_t *comp, ov_parse_node_t pn_body, size_t n_except, ov_parse_node_t *pn_except,
                         ov_parse_node_t pn_else, ov_parse_node_t pn_finally) {
    size_t l_finally_block = comp_next_label(comp);
    compile_increase_except_level(comp, l_finally_block, OV_EMIT_SETUP_BLOCK_FINALLY);
    if (n_except == 0) {
        assert(OV_PARSE_NODE_IS_NULL(pn_else));
        EMIT_ARG(adjust_stack_size, 3);  // the finally's slots, as an exception would leave them
        compile_node(comp, pn_body);
        EMIT_ARG(adjust_stack_size, -3);
    } else {
        compile_try_except(comp, pn_body, n_except, pn_except, pn_else);
    }
    EMIT_ARG(load_const_tok, OV_TOKEN_KW_NONE);
    EMIT_ARG(label_assign, l_finally_block);
    EMIT_ARG(adjust_stack_size, 1);
    compile_node(comp, pn_finally);
    EMIT_ARG(adjust_stack_size, -1);
    compile_decrease_except_level(comp);
    EMIT(end_finally);
}

void compile_try_stmt(compiler_t *comp, pns_t *pns) {
    assert(OV_PARSE_NODE_IS_STRUCT(pns->nodes[1]));
    pns_t *pns2 = as_struct(pns->nodes[1]);
    if (OV_PARSE_NODE_STRUCT_KIND(pns2) == RULE_try_stmt_finally) {
        // try-finally
        compile_try_finally(comp, pns->nodes[0], 0, nullptr, OV_PARSE_NODE_NULL, pns2->nodes[0]);
    } else if (OV_PARSE_NODE_STRUCT_KIND(pns2) == RULE_try_stmt_except_and_more) {
        // try-except, possibly with else and finally
        ov_parse_node_t *pn_excepts;
        size_t n_except = ov_parse_node_extract_list(&pns2->nodes[0], RULE_try_stmt_except_list, &pn_excepts);
        if (OV_PARSE_NODE_IS_NULL(pns2->nodes[2])) {
            compile_try_except(comp, pns->nodes[0], n_except, pn_excepts, pns2->nodes[1]);
        } else {
            compile_try_finally(comp, pns->nodes[0], n_except, pn_excepts, pns2->nodes[1],
                                as_struct(pns2->nodes[2])->nodes[0]);
        }
    } else {
        // a single except clause without else or finally
        ov_parse_node_t *pn_excepts;
        size_t n_except = ov_parse_node_extract_list(&pns->nodes[1], RULE_try_stmt_except_list, &pn_excepts);
        compile_try_except(comp, pns->nodes[0], n_except, pn_excepts, OV_PARSE_NODE_NULL);
    }
}

void compile_with_stmt_helper(compiler_t *comp, size_t n, ov_parse_node_t *nodes, ov_parse_node_t body) {
    // One level per item: a long item list of plain names never reaches compile_node's check.
    OV_STACK_CHECK();
    if (n == 0) {
        compile_node(comp, body);
        return;
    }
    size_t l_end = comp_next_label(comp);
    if (is_kind(nodes[0], RULE_with_item)) {
        pns_t *pns = as_struct(nodes[0]);
        compile_node(comp, pns->nodes[0]);
        compile_increase_except_level(comp, l_end, OV_EMIT_SETUP_BLOCK_WITH);
        c_assign(comp, pns->nodes[1], ASSIGN_STORE);
    } else {
        compile_node(comp, nodes[0]);
        compile_increase_except_level(comp, l_end, OV_EMIT_SETUP_BLOCK_WITH);
        EMIT(pop_top);
    }
    compile_with_stmt_helper(comp, n - 1, nodes + 1, body);
    EMIT_ARG(with_cleanup, l_end);
    compile_decrease_except_level(comp);
    EMIT(end_finally);
}

typedef void (*with_helper_t)(compiler_t *, size_t, ov_parse_node_t *, ov_parse_node_t);

// with (or async with) over each item of the list, nested one inside the other.
void compile_with_items(compiler_t *comp, pns_t *pns, with_helper_t helper) {
    ov_parse_node_t *nodes;
    size_t n = ov_parse_node_extract_list(&pns->nodes[0], RULE_with_stmt_list, &nodes);
    assert(n > 0);
    helper(comp, n, nodes, pns->nodes[1]);
}

void compile_with_stmt(compiler_t *comp, pns_t *pns) {
    compile_with_items(comp, pns, compile_with_stmt_helper);
}

// await obj.method(): LOAD_METHOD; CALL_METHOD 0; GET_ITER; LOAD_CONST_NONE; YIELD_FROM.
void compile_await_object_method(compiler_t *comp, qstr method) {
    EMIT_ARG(load_method, method, false);
    EMIT_ARG(call_method, 0, 0, 0);
    EMIT_ARG(get_iter, false);
    EMIT_ARG(load_const_tok, OV_TOKEN_KW_NONE);
    EMIT_ARG(yield, 1);
}

void compile_async_for_stmt(compiler_t *comp, pns_t *pns) {
    // Labels L0..L3 first, so their numbers come before the loop's own.
    size_t while_else_label = comp_next_label(comp);
    size_t try_exception_label = comp_next_label(comp);
    size_t try_else_label = comp_next_label(comp);
    size_t try_finally_label = comp_next_label(comp);

    compile_node(comp, pns->nodes[1]);  // the iterable
    EMIT_ARG(load_method, OV_QSTR___aiter__, false);
    EMIT_ARG(call_method, 0, 0, 0);

    START_BREAK_CONTINUE_BLOCK

    EMIT_ARG(label_assign, continue_label);

    compile_increase_except_level(comp, try_exception_label, OV_EMIT_SETUP_BLOCK_EXCEPT);
    EMIT(dup_top);
    compile_await_object_method(comp, OV_QSTR___anext__);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    EMIT_ARG(pop_except_jump, try_else_label, false);

    EMIT_ARG(label_assign, try_exception_label);
    EMIT(start_except_handler);
    EMIT(dup_top);
    EMIT_ARG(load_global, OV_QSTR_StopAsyncIteration, ID_INFO_KIND_GLOBAL_EXPLICIT);
    EMIT_ARG(binary_op, OV_BINARY_OP_EXCEPTION_MATCH);
    EMIT_ARG(pop_jump_if, false, try_finally_label);
    EMIT(pop_top);
    EMIT_ARG(pop_except_jump, while_else_label, true);

    EMIT_ARG(label_assign, try_finally_label);
    EMIT_ARG(adjust_stack_size, 1);
    compile_decrease_except_level(comp);
    EMIT(end_finally);
    EMIT(end_except_handler);

    EMIT_ARG(label_assign, try_else_label);
    compile_node(comp, pns->nodes[2]);  // the body
    EMIT_ARG(jump, continue_label);

    END_BREAK_CONTINUE_BLOCK

    EMIT_ARG(label_assign, while_else_label);
    compile_node(comp, pns->nodes[3]);  // else
    EMIT_ARG(label_assign, break_label);
    EMIT(pop_top);  // the async iterator
}

void compile_async_with_stmt_helper(compiler_t *comp, size_t n, ov_parse_node_t *nodes, ov_parse_node_t body) {
    OV_STACK_CHECK();
    if (n == 0) {
        compile_node(comp, body);
        return;
    }
    size_t l_finally_block = comp_next_label(comp);
    size_t l_aexit_no_exc = comp_next_label(comp);
    size_t l_ret_unwind_jump = comp_next_label(comp);
    size_t l_end = comp_next_label(comp);

    if (is_kind(nodes[0], RULE_with_item)) {
        pns_t *pns = as_struct(nodes[0]);
        compile_node(comp, pns->nodes[0]);
        EMIT(dup_top);
        compile_await_object_method(comp, OV_QSTR___aenter__);
        c_assign(comp, pns->nodes[1], ASSIGN_STORE);
    } else {
        compile_node(comp, nodes[0]);
        EMIT(dup_top);
        compile_await_object_method(comp, OV_QSTR___aenter__);
        EMIT(pop_top);
    }

    compile_increase_except_level(comp, l_finally_block, OV_EMIT_SETUP_BLOCK_FINALLY);
    EMIT_ARG(adjust_stack_size, 3);
    compile_async_with_stmt_helper(comp, n - 1, nodes + 1, body);
    EMIT_ARG(adjust_stack_size, -3);

    // Finally: with the exception (or None) on the stack.
    EMIT_ARG(async_with_setup_finally, l_aexit_no_exc, l_finally_block, l_ret_unwind_jump);

    // An exception: __aexit__(type, value, None).
    EMIT(dup_top);
    EMIT(rot_three);
    EMIT(rot_two);
    EMIT_ARG(load_method, OV_QSTR___aexit__, false);
    EMIT(rot_three);
    EMIT(rot_three);
    EMIT(dup_top);
    EMIT_ARG(attr, OV_QSTR___class__, OV_EMIT_ACCESS_LOAD);
    EMIT(rot_two);
    EMIT_ARG(load_const_tok, OV_TOKEN_KW_NONE);
    EMIT_ARG(call_method, 3, 0, 0);
    EMIT_ARG(get_iter, false);
    EMIT_ARG(load_const_tok, OV_TOKEN_KW_NONE);
    EMIT_ARG(yield, 1);
    EMIT_ARG(pop_jump_if, false, l_end);
    EMIT(pop_top);
    EMIT_ARG(load_const_tok, OV_TOKEN_KW_NONE);
    EMIT_ARG(jump, l_end);
    EMIT_ARG(adjust_stack_size, 2);

    // A return or unwinding jump through the with.
    EMIT_ARG(label_assign, l_ret_unwind_jump);
    EMIT(rot_three);
    EMIT(rot_three);
    EMIT_ARG(label_assign, l_aexit_no_exc);
    EMIT_ARG(load_method, OV_QSTR___aexit__, false);
    EMIT_ARG(load_const_tok, OV_TOKEN_KW_NONE);
    EMIT(dup_top);
    EMIT(dup_top);
    EMIT_ARG(call_method, 3, 0, 0);
    EMIT_ARG(get_iter, false);
    EMIT_ARG(load_const_tok, OV_TOKEN_KW_NONE);
    EMIT_ARG(yield, 1);
    EMIT(pop_top);
    EMIT_ARG(adjust_stack_size, -1);

    EMIT_ARG(label_assign, l_end);
    compile_decrease_except_level(comp);
    EMIT(end_finally);
}

void compile_async_with_stmt(compiler_t *comp, pns_t *pns) {
    compile_with_items(comp, pns, compile_async_with_stmt_helper);
}

void compile_async_stmt(compiler_t *comp, pns_t *pns) {
    assert(OV_PARSE_NODE_IS_STRUCT(pns->nodes[0]));
    pns_t *pns0 = as_struct(pns->nodes[0]);
    if (OV_PARSE_NODE_STRUCT_KIND(pns0) == RULE_funcdef) {
        compile_funcdef(comp, pns0);
        scope_t *fscope = (scope_t *)pns0->nodes[4];
        fscope->scope_flags |= SCOPE_FLAG_GENERATOR | SCOPE_FLAG_ASYNC;
        return;
    }
    if (comp->scope_cur->kind != SCOPE_FUNCTION || !(comp->scope_cur->scope_flags & SCOPE_FLAG_GENERATOR)) {
        compile_syntax_error(comp, (ov_parse_node_t)pns, OV_ERROR_TEXT("async for/with outside async function"));
        return;
    }
    if (OV_PARSE_NODE_STRUCT_KIND(pns0) == RULE_for_stmt) {
        compile_async_for_stmt(comp, pns0);
    } else {
        assert(OV_PARSE_NODE_STRUCT_KIND(pns0) == RULE_with_stmt);
        compile_async_with_stmt(comp, pns0);
    }
}

// ---- expression statements ----

bool is_const_leaf_statement(ov_parse_node_t pn) {
    return (OV_PARSE_NODE_IS_LEAF(pn) && !OV_PARSE_NODE_IS_ID(pn)) || is_kind(pn, RULE_const_object);
}

void compile_expr_stmt(compiler_t *comp, pns_t *pns) {
    ov_parse_node_t pn_rhs = pns->nodes[1];
    if (OV_PARSE_NODE_IS_NULL(pn_rhs)) {
        if (comp->is_repl && comp->scope_cur->kind == SCOPE_MODULE) {
            // The REPL prints the value of an expression statement.
            compile_load_id(comp, OV_QSTR___repl_print__);
            compile_node(comp, pns->nodes[0]);
            EMIT_ARG(call_function, 1, 0, 0);
            EMIT(pop_top);
        } else if (is_const_leaf_statement(pns->nodes[0])) {
            // A lone constant does nothing.
        } else {
            compile_node(comp, pns->nodes[0]);
            EMIT(pop_top);
        }
        return;
    }
    size_t kind = OV_PARSE_NODE_IS_STRUCT(pn_rhs) ? OV_PARSE_NODE_STRUCT_KIND(as_struct(pn_rhs)) : (size_t)-1;
    if (kind == RULE_annassign) {
        // t: ann = v is t = v; the annotation is not evaluated. t: ann alone declares t.
        pns_t *pns1 = as_struct(pn_rhs);
        if (OV_PARSE_NODE_IS_NULL(pns1->nodes[1])) {
            if (comp->pass == OV_PASS_SCOPE && OV_PARSE_NODE_IS_ID(pns->nodes[0])) {
                scope_declare_annotated(comp->scope_cur, leaf_qstr(pns->nodes[0]));
            }
        } else {
            compile_node(comp, pns1->nodes[1]);
            c_assign(comp, pns->nodes[0], ASSIGN_STORE);
        }
        return;
    }
    if (kind == RULE_expr_stmt_augassign) {
        pns_t *pns1 = as_struct(pn_rhs);
        c_assign(comp, pns->nodes[0], ASSIGN_AUG_LOAD);
        compile_node(comp, pns1->nodes[1]);
        int op = (int)OV_PARSE_NODE_LEAF_ARG(pns1->nodes[0]) - 62;  // the in-place operator
        EMIT_ARG(binary_op, op);
        c_assign(comp, pns->nodes[0], ASSIGN_AUG_STORE);
        return;
    }
    if (kind == RULE_expr_stmt_assign_list) {
        // t1 = t2 = ... = v: the list holds the further targets, then the value.
        pns_t *pns1 = as_struct(pn_rhs);
        size_t rhs = OV_PARSE_NODE_STRUCT_NUM_NODES(pns1) - 1;
        compile_node(comp, pns1->nodes[rhs]);
        EMIT(dup_top);
        c_assign(comp, pns->nodes[0], ASSIGN_STORE);
        for (size_t i = 0; i < rhs; i++) {
            if (i + 1 < rhs) {
                EMIT(dup_top);
            }
            c_assign(comp, pns1->nodes[i], ASSIGN_STORE);
        }
        return;
    }
    // t = v
    ov_parse_node_t pn_lhs = pns->nodes[0];
    ov_parse_node_t pn_value = pn_rhs;
    if (is_kind(pn_value, RULE_testlist_star_expr) && is_kind(pn_lhs, RULE_testlist_star_expr) &&
        num_nodes(pn_value) == 2 && num_nodes(pn_lhs) == 2) {
        pns_t *l = as_struct(pn_lhs);
        pns_t *r = as_struct(pn_value);
        if (!is_kind(l->nodes[0], RULE_star_expr) && !is_kind(l->nodes[1], RULE_star_expr) &&
            !is_kind(r->nodes[0], RULE_star_expr) && !is_kind(r->nodes[1], RULE_star_expr)) {
            // a, b = c, d: no tuple is built.
            compile_node(comp, r->nodes[0]);
            compile_node(comp, r->nodes[1]);
            EMIT(rot_two);
            c_assign(comp, l->nodes[0], ASSIGN_STORE);
            c_assign(comp, l->nodes[1], ASSIGN_STORE);
            return;
        }
    }
    compile_node(comp, pn_value);
    c_assign(comp, pn_lhs, ASSIGN_STORE);
}

// ---- expressions ----

void compile_test_if_expr(compiler_t *comp, pns_t *pns) {
    assert(is_kind(pns->nodes[1], RULE_test_if_else));
    pns_t *pns_test_if_else = as_struct(pns->nodes[1]);
    size_t l_fail = comp_next_label(comp);
    size_t l_end = comp_next_label(comp);
    c_if_cond(comp, pns_test_if_else->nodes[0], false, l_fail);
    compile_node(comp, pns->nodes[0]);
    EMIT_ARG(jump, l_end);
    EMIT_ARG(label_assign, l_fail);
    EMIT_ARG(adjust_stack_size, -1);  // the value of the other branch is not here
    compile_node(comp, pns_test_if_else->nodes[1]);
    EMIT_ARG(label_assign, l_end);
}

void compile_or_and_test(compiler_t *comp, pns_t *pns) {
    bool cond = OV_PARSE_NODE_STRUCT_KIND(pns) == RULE_or_test;
    size_t l_end = comp_next_label(comp);
    size_t n = OV_PARSE_NODE_STRUCT_NUM_NODES(pns);
    for (size_t i = 0; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
        if (i + 1 < n) {
            EMIT_ARG(jump_if_or_pop, cond, l_end);
        }
    }
    EMIT_ARG(label_assign, l_end);
}

void compile_not_test_2(compiler_t *comp, pns_t *pns) {
    compile_node(comp, pns->nodes[0]);
    EMIT_ARG(unary_op, OV_UNARY_OP_NOT);
}

int comparison_op(ov_parse_node_t pn_op) {
    if (OV_PARSE_NODE_IS_TOKEN(pn_op)) {
        size_t tok = OV_PARSE_NODE_LEAF_ARG(pn_op);
        if (tok == OV_TOKEN_KW_IN) {
            return OV_BINARY_OP_IN;
        }
        return (int)tok - 52;  // < > == <= >= !=
    }
    pns_t *pns = as_struct(pn_op);
    if (OV_PARSE_NODE_STRUCT_KIND(pns) == RULE_comp_op_not_in) {
        return OV_BINARY_OP_NOT_IN;
    }
    assert(OV_PARSE_NODE_STRUCT_KIND(pns) == RULE_comp_op_is);
    return OV_PARSE_NODE_IS_NULL(pns->nodes[0]) ? OV_BINARY_OP_IS : OV_BINARY_OP_IS_NOT;
}

void compile_comparison(compiler_t *comp, pns_t *pns) {
    size_t num = OV_PARSE_NODE_STRUCT_NUM_NODES(pns);
    compile_node(comp, pns->nodes[0]);
    bool multi = num > 3;
    size_t l_fail = 0;
    if (multi) {
        l_fail = comp_next_label(comp);
    }
    for (size_t i = 1; i + 1 < num; i += 2) {
        compile_node(comp, pns->nodes[i + 1]);
        if (i + 2 < num) {
            EMIT(dup_top);
            EMIT(rot_three);
        }
        EMIT_ARG(binary_op, comparison_op(pns->nodes[i]));
        if (i + 2 < num) {
            EMIT_ARG(jump_if_or_pop, false, l_fail);
        }
    }
    if (multi) {
        size_t l_end = comp_next_label(comp);
        EMIT_ARG(jump, l_end);
        EMIT_ARG(label_assign, l_fail);
        EMIT_ARG(adjust_stack_size, 1);
        EMIT(rot_two);
        EMIT(pop_top);
        EMIT_ARG(label_assign, l_end);
    }
}

void compile_star_expr(compiler_t *comp, pns_t *pns) {
    compile_syntax_error(comp, (ov_parse_node_t)pns, OV_ERROR_TEXT("*x must be assignment target"));
}

void compile_binary_op(compiler_t *comp, pns_t *pns) {
    ov_binary_op_t op;
    switch (OV_PARSE_NODE_STRUCT_KIND(pns)) {
        case RULE_expr: op = OV_BINARY_OP_OR; break;
        case RULE_xor_expr: op = OV_BINARY_OP_XOR; break;
        default: op = OV_BINARY_OP_AND; break;
    }
    size_t n = OV_PARSE_NODE_STRUCT_NUM_NODES(pns);
    compile_node(comp, pns->nodes[0]);
    for (size_t i = 1; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
        EMIT_ARG(binary_op, op);
    }
}

void compile_term(compiler_t *comp, pns_t *pns) {
    size_t n = OV_PARSE_NODE_STRUCT_NUM_NODES(pns);
    compile_node(comp, pns->nodes[0]);
    for (size_t i = 1; i + 1 < n; i += 2) {
        compile_node(comp, pns->nodes[i + 1]);
        int op = (int)OV_PARSE_NODE_LEAF_ARG(pns->nodes[i]) - 36;
        EMIT_ARG(binary_op, op);
    }
}

void compile_factor_2(compiler_t *comp, pns_t *pns) {
    compile_node(comp, pns->nodes[1]);
    size_t tok = OV_PARSE_NODE_LEAF_ARG(pns->nodes[0]);
    // + and - are 0 and 1 from OP_PLUS; ~ is a token of its own.
    EMIT_ARG(unary_op, tok == OV_TOKEN_OP_TILDE ? (int)OV_UNARY_OP_INVERT : (int)tok - OV_TOKEN_OP_PLUS);
}

void compile_power(compiler_t *comp, pns_t *pns) {
    compile_node(comp, pns->nodes[0]);
    compile_node(comp, pns->nodes[1]);
    EMIT_ARG(binary_op, OV_BINARY_OP_POWER);
}

void compile_comprehension(compiler_t *comp, pns_t *pns, scope_kind_t kind);
void compile_namedexpr_helper(compiler_t *comp, ov_parse_node_t pn_name, ov_parse_node_t pn_expr);

// The argument list of a call (callable, and for methods self, already pushed).
void compile_trailer_paren_helper(compiler_t *comp, ov_parse_node_t pn_arglist, bool is_method_call,
                                  size_t n_positional_extra) {
    ov_parse_node_t *args;
    size_t n_args = ov_parse_node_extract_list(&pn_arglist, RULE_arglist, &args);

    size_t n_positional = n_positional_extra;
    size_t n_keyword = 0;
    size_t star_flags = 0;
    bool have_dbl_star = false;
    uint32_t star_args = 0;
    for (size_t i = 0; i < n_args; i++) {
        ov_parse_node_t pn = args[i];
        if (is_kind(pn, RULE_arglist_star)) {
            if (have_dbl_star) {
                compile_syntax_error(comp, pn, OV_ERROR_TEXT("* arg after **"));
                return;
            }
            if (n_keyword > 0) {
                // A star argument after a keyword argument would land after the keyword pairs
                // on the stack, where the call cannot find it.
                compile_syntax_error(comp, pn, OV_ERROR_TEXT("positional arg after keyword arg"));
                return;
            }
            size_t position = n_positional;
            if (position >= 30) {
                compile_syntax_error(comp, pn, OV_ERROR_TEXT("too many args"));
                return;
            }
            star_args |= 1u << position;
            star_flags |= OV_EMIT_STAR_FLAG_SINGLE;
            compile_node(comp, as_struct(pn)->nodes[0]);
            n_positional++;
        } else if (is_kind(pn, RULE_arglist_dbl_star)) {
            have_dbl_star = true;
            star_flags |= OV_EMIT_STAR_FLAG_SINGLE;
            EMIT(load_null);
            compile_node(comp, as_struct(pn)->nodes[0]);
            n_keyword++;
        } else if (is_kind(pn, RULE_argument)) {
            pns_t *pns_arg = as_struct(pn);
            if (is_kind(pns_arg->nodes[1], RULE_comp_for)) {
                if (have_dbl_star) {
                    compile_syntax_error(comp, pn, OV_ERROR_TEXT("positional arg after **"));
                    return;
                }
                if (n_keyword > 0) {
                    compile_syntax_error(comp, pn, OV_ERROR_TEXT("positional arg after keyword arg"));
                    return;
                }
                compile_comprehension(comp, pns_arg, SCOPE_GEN_EXPR);
                n_positional++;
            } else if (is_kind(pns_arg->nodes[1], RULE_argument_3)) {
                // name := value as an argument
                if (have_dbl_star) {
                    compile_syntax_error(comp, pn, OV_ERROR_TEXT("positional arg after **"));
                    return;
                }
                if (n_keyword > 0) {
                    compile_syntax_error(comp, pn, OV_ERROR_TEXT("positional arg after keyword arg"));
                    return;
                }
                compile_namedexpr_helper(comp, pns_arg->nodes[0], as_struct(pns_arg->nodes[1])->nodes[0]);
                n_positional++;
            } else {
                // name=value
                if (!OV_PARSE_NODE_IS_ID(pns_arg->nodes[0])) {
                    compile_syntax_error(comp, pn, OV_ERROR_TEXT("LHS of keyword arg must be an id"));
                    return;
                }
                EMIT_ARG(load_const_str, leaf_qstr(pns_arg->nodes[0]));
                compile_node(comp, pns_arg->nodes[1]);
                n_keyword++;
            }
        } else {
            if (have_dbl_star) {
                compile_syntax_error(comp, pn, OV_ERROR_TEXT("positional arg after **"));
                return;
            }
            if (n_keyword > 0) {
                compile_syntax_error(comp, pn, OV_ERROR_TEXT("positional arg after keyword arg"));
                return;
            }
            compile_node(comp, pn);
            n_positional++;
        }
    }
    if (n_positional > MAX_CALL_ARGS || n_keyword > MAX_CALL_ARGS) {
        compile_syntax_error(comp, pn_arglist, OV_ERROR_TEXT("too many args"));
        return;
    }
    if (star_flags != 0) {
        EMIT_ARG(load_const_small_int, (ov_int_t)star_args);
    }
    if (is_method_call) {
        EMIT_ARG(call_method, n_positional, n_keyword, star_flags);
    } else {
        EMIT_ARG(call_function, n_positional, n_keyword, star_flags);
    }
}

void compile_trailer_paren(compiler_t *comp, pns_t *pns) {
    compile_trailer_paren_helper(comp, pns->nodes[0], false, 0);
}

void compile_trailer_bracket(compiler_t *comp, pns_t *pns) {
    compile_node(comp, pns->nodes[0]);
    EMIT_ARG(subscr, OV_EMIT_ACCESS_LOAD);
}

void compile_trailer_period(compiler_t *comp, pns_t *pns) {
    EMIT_ARG(attr, leaf_qstr(pns->nodes[0]), OV_EMIT_ACCESS_LOAD);
}

// OrderedDict({k: v, ...}): the literal's order is kept by storing into the new object.
bool compile_ordereddict_literal(compiler_t *comp, ov_parse_node_t pn_atom, ov_parse_node_t pn_trailer) {
    if (!OV_PARSE_NODE_IS_ID(pn_atom) || leaf_qstr(pn_atom) != OV_QSTR_OrderedDict ||
        !is_kind(pn_trailer, RULE_trailer_paren)) {
        return false;
    }
    ov_parse_node_t pn_arg = as_struct(pn_trailer)->nodes[0];
    if (!is_kind(pn_arg, RULE_atom_brace)) {
        return false;
    }
    ov_parse_node_t pn_inner = as_struct(pn_arg)->nodes[0];
    ov_parse_node_t *items = nullptr;
    size_t n = 0;
    if (OV_PARSE_NODE_IS_NULL(pn_inner)) {
        n = 0;
    } else if (is_kind(pn_inner, RULE_dictorsetmaker_item)) {
        items = &pn_inner;
        n = 1;
    } else if (is_kind(pn_inner, RULE_dictorsetmaker)) {
        pns_t *pns_dsm = as_struct(pn_inner);
        if (!is_kind(pns_dsm->nodes[0], RULE_dictorsetmaker_item)) {
            return false;  // a set display
        }
        if (is_kind(pns_dsm->nodes[1], RULE_comp_for)) {
            return false;  // a comprehension
        }
        // Collect below: first item then the list.
        compile_node(comp, pn_atom);
        EMIT_ARG(call_function, 0, 0, 0);
        ov_parse_node_t first = pns_dsm->nodes[0];
        compile_node(comp, as_struct(first)->nodes[1]);
        compile_node(comp, as_struct(first)->nodes[0]);
        EMIT(store_map);
        ov_parse_node_t pn_list = pns_dsm->nodes[1];
        if (is_kind(pn_list, RULE_dictorsetmaker_list)) {
            ov_parse_node_t pn_items = as_struct(pn_list)->nodes[0];
            ov_parse_node_t *rest;
            size_t nrest = ov_parse_node_extract_list(&pn_items, RULE_dictorsetmaker_list2, &rest);
            for (size_t i = 0; i < nrest; i++) {
                if (!is_kind(rest[i], RULE_dictorsetmaker_item)) {
                    compile_syntax_error(comp, rest[i], OV_ERROR_TEXT("expecting key:value for dict"));
                    return true;
                }
                compile_node(comp, as_struct(rest[i])->nodes[1]);
                compile_node(comp, as_struct(rest[i])->nodes[0]);
                EMIT(store_map);
            }
        }
        return true;
    } else {
        return false;
    }
    compile_node(comp, pn_atom);
    EMIT_ARG(call_function, 0, 0, 0);
    for (size_t i = 0; i < n; i++) {
        compile_node(comp, as_struct(items[i])->nodes[1]);
        compile_node(comp, as_struct(items[i])->nodes[0]);
        EMIT(store_map);
    }
    return true;
}

void compile_atom_expr_normal(compiler_t *comp, pns_t *pns) {
    ov_parse_node_t pn_atom = pns->nodes[0];
    ov_parse_node_t *trailers;
    size_t num_trail = ov_parse_node_extract_list(&pns->nodes[1], RULE_atom_expr_trailers, &trailers);
    size_t i = 0;

    if (num_trail >= 1 && compile_ordereddict_literal(comp, pn_atom, trailers[0])) {
        i = 1;
    } else if (num_trail >= 1 && OV_PARSE_NODE_IS_ID(pn_atom) && leaf_qstr(pn_atom) == OV_QSTR_super &&
               comp->scope_cur->kind == SCOPE_FUNCTION && is_kind(trailers[0], RULE_trailer_paren) &&
               OV_PARSE_NODE_IS_NULL(as_struct(trailers[0])->nodes[0])) {
        // super() in a method: super(__class__, first parameter).
        compile_load_id(comp, OV_QSTR_super);
        compile_load_id(comp, OV_QSTR___class__);
        qstr self = 0;
        for (size_t j = 0; j < comp->scope_cur->id_info_len; j++) {
            if (comp->scope_cur->id_info[j].flags & ID_FLAG_IS_PARAM) {
                self = comp->scope_cur->id_info[j].qst;
                break;
            }
        }
        if (self == 0) {
            compile_syntax_error(comp, trailers[0], OV_ERROR_TEXT("super() can't find self"));
            return;
        }
        compile_load_id(comp, self);
        if (num_trail >= 3 && is_kind(trailers[1], RULE_trailer_period) && is_kind(trailers[2], RULE_trailer_paren)) {
            EMIT_ARG(load_method, leaf_qstr(as_struct(trailers[1])->nodes[0]), true);
            compile_trailer_paren_helper(comp, as_struct(trailers[2])->nodes[0], true, 0);
            i = 3;
        } else {
            EMIT_ARG(call_function, 2, 0, 0);
            i = 1;
        }
    } else {
        compile_node(comp, pn_atom);
    }

    for (; i < num_trail; i++) {
        if (i + 1 < num_trail && is_kind(trailers[i], RULE_trailer_period) && is_kind(trailers[i + 1], RULE_trailer_paren)) {
            // obj.method(args)
            EMIT_ARG(load_method, leaf_qstr(as_struct(trailers[i])->nodes[0]), false);
            compile_trailer_paren_helper(comp, as_struct(trailers[i + 1])->nodes[0], true, 0);
            i++;
        } else {
            compile_node(comp, trailers[i]);
        }
    }
}

void compile_atom_expr_await(compiler_t *comp, pns_t *pns) {
    if (comp->scope_cur->kind != SCOPE_FUNCTION && comp->scope_cur->kind != SCOPE_LAMBDA) {
        compile_syntax_error(comp, (ov_parse_node_t)pns, OV_ERROR_TEXT("'await' outside function"));
        return;
    }
    compile_atom_expr_normal(comp, pns);
    EMIT_ARG(load_method, OV_QSTR___await__, false);
    EMIT_ARG(call_method, 0, 0, 0);
    EMIT_ARG(load_const_tok, OV_TOKEN_KW_NONE);
    EMIT_ARG(yield, 1);
}

void compile_subscript(compiler_t *comp, pns_t *pns) {
    if (OV_PARSE_NODE_STRUCT_KIND(pns) == RULE_subscript_2) {
        compile_node(comp, pns->nodes[0]);  // start
        assert(is_kind(pns->nodes[1], RULE_subscript_3));
        pns = as_struct(pns->nodes[1]);
    } else {
        EMIT_ARG(load_const_tok, OV_TOKEN_KW_NONE);  // no start
    }
    assert(OV_PARSE_NODE_STRUCT_KIND(pns) == RULE_subscript_3);
    ov_parse_node_t pn = pns->nodes[0];
    if (OV_PARSE_NODE_IS_NULL(pn)) {
        // [?:]
        EMIT_ARG(load_const_tok, OV_TOKEN_KW_NONE);
        EMIT_ARG(build, 2, OV_EMIT_BUILD_SLICE);
    } else if (is_kind(pn, RULE_subscript_3c)) {
        // [?::x] or [?::]
        EMIT_ARG(load_const_tok, OV_TOKEN_KW_NONE);
        pns_t *pns3 = as_struct(pn);
        if (OV_PARSE_NODE_IS_NULL(pns3->nodes[0])) {
            EMIT_ARG(build, 2, OV_EMIT_BUILD_SLICE);
        } else {
            compile_node(comp, pns3->nodes[0]);
            EMIT_ARG(build, 3, OV_EMIT_BUILD_SLICE);
        }
    } else if (is_kind(pn, RULE_subscript_3d)) {
        pns_t *pns3 = as_struct(pn);
        compile_node(comp, pns3->nodes[0]);
        assert(is_kind(pns3->nodes[1], RULE_sliceop));
        pns3 = as_struct(pns3->nodes[1]);
        if (OV_PARSE_NODE_IS_NULL(pns3->nodes[0])) {
            EMIT_ARG(build, 2, OV_EMIT_BUILD_SLICE);  // [?:x:]
        } else {
            compile_node(comp, pns3->nodes[0]);
            EMIT_ARG(build, 3, OV_EMIT_BUILD_SLICE);
        }
    } else {
        // [?:x]
        compile_node(comp, pn);
        EMIT_ARG(build, 2, OV_EMIT_BUILD_SLICE);
    }
}

void compile_dictorsetmaker_item(compiler_t *comp, pns_t *pns) {
    // The value before its key.
    compile_node(comp, pns->nodes[1]);
    compile_node(comp, pns->nodes[0]);
}

void compile_namedexpr_helper(compiler_t *comp, ov_parse_node_t pn_name, ov_parse_node_t pn_expr) {
    if (!OV_PARSE_NODE_IS_ID(pn_name)) {
        compile_syntax_error(comp, pn_name, OV_ERROR_TEXT("can't assign to expression"));
        return;
    }
    compile_node(comp, pn_expr);
    EMIT(dup_top);
    qstr target = leaf_qstr(pn_name);
    if (comp->pass == OV_PASS_SCOPE) {
        ov_rom_error_text_t err = scope_declare_namedexpr_target(comp->scope_cur, target);
        if (err != nullptr) {
            compile_syntax_error(comp, pn_name, err);
            return;
        }
    }
    compile_store_id(comp, target);
}

void compile_namedexpr(compiler_t *comp, pns_t *pns) {
    compile_namedexpr_helper(comp, pns->nodes[0], pns->nodes[1]);
}

void compile_yield_expr(compiler_t *comp, pns_t *pns) {
    if (comp->scope_cur->kind != SCOPE_FUNCTION && comp->scope_cur->kind != SCOPE_LAMBDA) {
        compile_syntax_error(comp, (ov_parse_node_t)pns, OV_ERROR_TEXT("'yield' outside function"));
        return;
    }
    if (OV_PARSE_NODE_IS_NULL(pns->nodes[0])) {
        EMIT_ARG(load_const_tok, OV_TOKEN_KW_NONE);
        EMIT_ARG(yield, 0);
    } else if (is_kind(pns->nodes[0], RULE_yield_arg_from)) {
        if (comp->scope_cur->scope_flags & SCOPE_FLAG_ASYNC) {
            compile_syntax_error(comp, (ov_parse_node_t)pns, OV_ERROR_TEXT("'yield from' inside async function"));
            return;
        }
        pns = as_struct(pns->nodes[0]);
        compile_node(comp, pns->nodes[0]);
        EMIT_ARG(get_iter, false);
        EMIT_ARG(load_const_tok, OV_TOKEN_KW_NONE);
        EMIT_ARG(yield, 1);
    } else {
        compile_node(comp, pns->nodes[0]);
        EMIT_ARG(yield, 0);
    }
}

void compile_const_object(compiler_t *comp, pns_t *pns) {
    EMIT_ARG(load_const_obj, (ov_obj_t)pns->nodes[0]);
}

// ---- displays and comprehensions ----

void compile_comprehension(compiler_t *comp, pns_t *pns, scope_kind_t kind) {
    assert(OV_PARSE_NODE_STRUCT_NUM_NODES(pns) == 2);
    assert(is_kind(pns->nodes[1], RULE_comp_for));
    pns_t *pns_comp_for = as_struct(pns->nodes[1]);
    if (comp->pass == OV_PASS_SCOPE) {
        scope_t *s = scope_new_and_link_here(comp, kind, (ov_parse_node_t)pns, comp->scope_cur->emit_options);
        pns_comp_for->nodes[3] = (ov_parse_node_t)s;
    }
    scope_t *this_scope = (scope_t *)pns_comp_for->nodes[3];
    close_over_variables_etc(comp, this_scope, 0, 0);
    compile_node(comp, pns_comp_for->nodes[1]);  // the outermost iterable, in the enclosing scope
    if (kind == SCOPE_GEN_EXPR) {
        EMIT_ARG(get_iter, false);
    }
    EMIT_ARG(call_function, 1, 0, 0);
}

void compile_atom_paren(compiler_t *comp, pns_t *pns) {
    if (OV_PARSE_NODE_IS_NULL(pns->nodes[0])) {
        EMIT_ARG(build, 0, OV_EMIT_BUILD_TUPLE);  // ()
        return;
    }
    if (!is_kind(pns->nodes[0], RULE_testlist_comp)) {
        compile_node(comp, pns->nodes[0]);  // (x) or (yield x)
        return;
    }
    pns = as_struct(pns->nodes[0]);
    size_t n = OV_PARSE_NODE_STRUCT_NUM_NODES(pns);
    if (n == 2 && is_kind(pns->nodes[1], RULE_comp_for)) {
        compile_comprehension(comp, pns, SCOPE_GEN_EXPR);
        return;
    }
    for (size_t i = 0; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
    }
    EMIT_ARG(build, n, OV_EMIT_BUILD_TUPLE);
}

void compile_atom_bracket(compiler_t *comp, pns_t *pns) {
    if (OV_PARSE_NODE_IS_NULL(pns->nodes[0])) {
        EMIT_ARG(build, 0, OV_EMIT_BUILD_LIST);  // []
        return;
    }
    if (is_kind(pns->nodes[0], RULE_testlist_comp)) {
        pns_t *pns2 = as_struct(pns->nodes[0]);
        size_t n = OV_PARSE_NODE_STRUCT_NUM_NODES(pns2);
        if (n == 2 && is_kind(pns2->nodes[1], RULE_comp_for)) {
            compile_comprehension(comp, pns2, SCOPE_LIST_COMP);
            return;
        }
        for (size_t i = 0; i < n; i++) {
            compile_node(comp, pns2->nodes[i]);
        }
        EMIT_ARG(build, n, OV_EMIT_BUILD_LIST);
        return;
    }
    compile_node(comp, pns->nodes[0]);  // [a]
    EMIT_ARG(build, 1, OV_EMIT_BUILD_LIST);
}

void compile_atom_brace_helper(compiler_t *comp, pns_t *pns, bool create_map) {
    ov_parse_node_t pn = pns->nodes[0];
    if (OV_PARSE_NODE_IS_NULL(pn)) {
        if (create_map) {
            EMIT_ARG(build, 0, OV_EMIT_BUILD_MAP);  // {}
        }
        return;
    }
    if (is_kind(pn, RULE_dictorsetmaker_item)) {
        // {k: v}
        if (create_map) {
            EMIT_ARG(build, 1, OV_EMIT_BUILD_MAP);
        }
        compile_node(comp, pn);
        EMIT(store_map);
        return;
    }
    if (!is_kind(pn, RULE_dictorsetmaker)) {
        // {a}
        compile_node(comp, pn);
        EMIT_ARG(build, 1, OV_EMIT_BUILD_SET);
        return;
    }
    pns_t *pns_dsm = as_struct(pn);
    if (is_kind(pns_dsm->nodes[1], RULE_comp_for)) {
        if (is_kind(pns_dsm->nodes[0], RULE_dictorsetmaker_item)) {
            compile_comprehension(comp, pns_dsm, SCOPE_DICT_COMP);
        } else {
            compile_comprehension(comp, pns_dsm, SCOPE_SET_COMP);
        }
        return;
    }
    // A display of several items: the list after the first.
    assert(is_kind(pns_dsm->nodes[1], RULE_dictorsetmaker_list));
    ov_parse_node_t pn_rest = as_struct(pns_dsm->nodes[1])->nodes[0];
    ov_parse_node_t *rest;
    size_t nrest = ov_parse_node_extract_list(&pn_rest, RULE_dictorsetmaker_list2, &rest);
    bool is_dict = is_kind(pns_dsm->nodes[0], RULE_dictorsetmaker_item);
    size_t n = 1 + nrest;
    if (is_dict) {
        if (create_map) {
            EMIT_ARG(build, n, OV_EMIT_BUILD_MAP);
        }
        compile_node(comp, pns_dsm->nodes[0]);
        EMIT(store_map);
        for (size_t i = 0; i < nrest; i++) {
            if (!is_kind(rest[i], RULE_dictorsetmaker_item)) {
                compile_syntax_error(comp, rest[i], OV_ERROR_TEXT("expecting key:value for dict"));
                return;
            }
            compile_node(comp, rest[i]);
            EMIT(store_map);
        }
    } else {
        compile_node(comp, pns_dsm->nodes[0]);
        for (size_t i = 0; i < nrest; i++) {
            if (is_kind(rest[i], RULE_dictorsetmaker_item)) {
                compile_syntax_error(comp, rest[i], OV_ERROR_TEXT("expecting just a value for set"));
                return;
            }
            compile_node(comp, rest[i]);
        }
        EMIT_ARG(build, n, OV_EMIT_BUILD_SET);
    }
}

void compile_atom_brace(compiler_t *comp, pns_t *pns) {
    compile_atom_brace_helper(comp, pns, true);
}

// ---- dispatch ----

typedef void (*compile_function_t)(compiler_t *, pns_t *);


#define C(name) compile_##name
const compile_function_t compile_function[] = {
    /* 0 file_input */ compile_generic_all_nodes,
    /* 1 file_input_2 */ compile_generic_all_nodes,
    /* 2 */ C(decorated),
    /* 3 */ C(funcdef),
    /* 4 simple_stmt_2 */ compile_generic_all_nodes,
    /* 5 */ C(expr_stmt),
    /* 6 testlist_star_expr */ compile_generic_tuple,
    /* 7 */ C(del_stmt),
    /* 8 pass_stmt */ compile_generic_all_nodes,
    /* 9 */ C(break_cont_stmt),
    /* 10 */ C(break_cont_stmt),
    /* 11 */ C(return_stmt),
    /* 12 */ C(yield_stmt),
    /* 13 */ C(raise_stmt),
    /* 14 */ C(import_name),
    /* 15 */ C(import_from),
    /* 16 */ C(global_nonlocal_stmt),
    /* 17 */ C(global_nonlocal_stmt),
    /* 18 */ C(assert_stmt),
    /* 19 */ C(async_stmt),
    /* 20 */ C(if_stmt),
    /* 21 */ C(while_stmt),
    /* 22 */ C(for_stmt),
    /* 23 */ C(try_stmt),
    /* 24 */ C(with_stmt),
    /* 25 suite_block_stmts */ compile_generic_all_nodes,
    /* 26 */ C(namedexpr),
    /* 27 */ C(test_if_expr),
    /* 28 */ C(lambdef),
    /* 29 */ C(lambdef),
    /* 30 */ C(or_and_test),
    /* 31 */ C(or_and_test),
    /* 32 */ C(not_test_2),
    /* 33 */ C(comparison),
    /* 34 */ C(star_expr),
    /* 35 */ C(binary_op),
    /* 36 */ C(binary_op),
    /* 37 */ C(binary_op),
    /* 38 */ C(term),
    /* 39 */ C(term),
    /* 40 */ C(term),
    /* 41 */ C(factor_2),
    /* 42 */ C(power),
    /* 43 */ C(atom_expr_await),
    /* 44 */ C(atom_expr_normal),
    /* 45 */ C(atom_paren),
    /* 46 */ C(atom_bracket),
    /* 47 */ C(atom_brace),
    /* 48 */ C(trailer_paren),
    /* 49 */ C(trailer_bracket),
    /* 50 */ C(trailer_period),
    /* 51 subscriptlist */ compile_generic_tuple,
    /* 52 */ C(subscript),
    /* 53 */ C(subscript),
    /* 54 testlist */ compile_generic_tuple,
    /* 55 */ C(dictorsetmaker_item),
    /* 56 */ C(classdef),
    /* 57 */ C(yield_expr),
    /* 58 */ C(const_object),
};
#undef C
static_assert(sizeof(compile_function) / sizeof(compile_function[0]) == RULE_const_object + 1,
              "a handler for every rule up to const_object");

void compile_node(compiler_t *comp, ov_parse_node_t pn) {
    if (OV_PARSE_NODE_IS_NULL(pn)) {
        return;
    }
    if (OV_PARSE_NODE_IS_SMALL_INT(pn)) {
        EMIT_ARG(load_const_small_int, OV_PARSE_NODE_LEAF_SMALL_INT(pn));
        return;
    }
    if (OV_PARSE_NODE_IS_LEAF(pn)) {
        uintptr_t arg = OV_PARSE_NODE_LEAF_ARG(pn);
        switch (OV_PARSE_NODE_LEAF_KIND(pn)) {
            case OV_PARSE_NODE_ID:
                compile_load_id(comp, (qstr)arg);
                break;
            case OV_PARSE_NODE_STRING:
                EMIT_ARG(load_const_str, (qstr)arg);
                break;
            case OV_PARSE_NODE_TOKEN:
            default:
                if (arg == OV_TOKEN_NEWLINE) {
                    // An empty line at the top level.
                    break;
                }
                EMIT_ARG(load_const_tok, (int)arg);
                break;
        }
        return;
    }
    // Deep nesting ends in RuntimeError, never in a crash.
    OV_STACK_CHECK();
    pns_t *pns = as_struct(pn);
    EMIT_ARG(set_source_line, pns->source_line);
    comp->cur_line = pns->source_line;
    size_t kind = OV_PARSE_NODE_STRUCT_KIND(pns);
    if (kind > RULE_const_object) {
        compile_syntax_error(comp, pn, OV_ERROR_TEXT("invalid syntax"));
        return;
    }
    compile_function[kind](comp, pns);
}

// ---- scopes ----

void compile_scope_func_lambda_param(compiler_t *comp, ov_parse_node_t pn_params) {
    ov_rom_error_text_t err = scope_declare_params(comp->scope_cur, pn_params);
    if (err != nullptr) {
        compile_syntax_error(comp, pn_params, err);
    }
}

void compile_scope_comp_iter(compiler_t *comp, pns_t *pns_comp_for, ov_parse_node_t pn_inner_expr, size_t for_depth) {
    // One level per for clause.
    OV_STACK_CHECK();
    size_t l_top = comp_next_label(comp);
    size_t l_end = comp_next_label(comp);
    EMIT_ARG(label_assign, l_top);
    EMIT_ARG(for_iter, l_end);
    c_assign(comp, pns_comp_for->nodes[0], ASSIGN_STORE);
    ov_parse_node_t pn_iter = pns_comp_for->nodes[2];

    for (;;) {
        if (OV_PARSE_NODE_IS_NULL(pn_iter)) {
            // The element.
            compile_node(comp, pn_inner_expr);
            if (comp->scope_cur->kind == SCOPE_GEN_EXPR) {
                EMIT_ARG(yield, 0);
                EMIT(pop_top);
            } else {
                EMIT_ARG(store_comp, comp->scope_cur->kind, 4 * for_depth + 5);
            }
            break;
        }
        if (is_kind(pn_iter, RULE_comp_if)) {
            pns_t *pns_comp_if = as_struct(pn_iter);
            c_if_cond(comp, pns_comp_if->nodes[0], false, l_top);
            pn_iter = pns_comp_if->nodes[1];
            continue;
        }
        assert(is_kind(pn_iter, RULE_comp_for));
        pns_t *pns_comp_for2 = as_struct(pn_iter);
        compile_node(comp, pns_comp_for2->nodes[1]);
        EMIT_ARG(get_iter, true);
        compile_scope_comp_iter(comp, pns_comp_for2, pn_inner_expr, for_depth + 1);
        break;
    }
    EMIT_ARG(jump, l_top);
    EMIT_ARG(label_assign, l_end);
    EMIT(for_iter_end);
}

bool compile_scope(compiler_t *comp, scope_t *scope, int pass) {
    comp->pass = (uint8_t)pass;
    comp->scope_cur = scope;
    comp->next_label = 0;
    comp->emit_common.pass = (uint8_t)pass;
    if (pass == OV_PASS_CODE_SIZE) {
        comp->emit_common.children = nullptr;
    }
    comp->emit_common.ct_cur_child = 0;
    EMIT_ARG(start_pass, pass, scope);
    if (pass == OV_PASS_SCOPE) {
        scope->stack_size = 0;
        scope->exc_stack_size = 0;
    }

    if (is_kind(scope->pn, RULE_eval_input)) {
        pns_t *pns = as_struct(scope->pn);
        compile_node(comp, pns->nodes[0]);
        EMIT(return_value);
    } else if (scope->kind == SCOPE_MODULE) {
        if (!OV_PARSE_NODE_IS_STRUCT(scope->pn)) {
            compile_node(comp, scope->pn);
        } else {
            pns_t *pns = as_struct(scope->pn);
            if (OV_PARSE_NODE_STRUCT_KIND(pns) == RULE_eval_input) {
                compile_node(comp, pns->nodes[0]);
                EMIT(return_value);
                goto end;
            }
            compile_node(comp, scope->pn);
        }
        EMIT_ARG(load_const_tok, OV_TOKEN_KW_NONE);
        EMIT(return_value);
    } else if (scope->kind == SCOPE_FUNCTION) {
        pns_t *pns = as_struct(scope->pn);
        assert(OV_PARSE_NODE_STRUCT_KIND(pns) == RULE_funcdef);
        if (comp->pass == OV_PASS_SCOPE) {
            compile_scope_func_lambda_param(comp, pns->nodes[1]);
        }
        compile_node(comp, pns->nodes[3]);  // the body
        EMIT_ARG(load_const_tok, OV_TOKEN_KW_NONE);
        EMIT(return_value);
    } else if (scope->kind == SCOPE_LAMBDA) {
        pns_t *pns = as_struct(scope->pn);
        EMIT_ARG(set_source_line, pns->source_line);
        if (comp->pass == OV_PASS_SCOPE) {
            compile_scope_func_lambda_param(comp, pns->nodes[0]);
        }
        compile_node(comp, pns->nodes[1]);
        // A lambda whose body yields is a generator whose value is None.
        if (scope->scope_flags & SCOPE_FLAG_GENERATOR) {
            EMIT(pop_top);
            EMIT_ARG(load_const_tok, OV_TOKEN_KW_NONE);
        }
        EMIT(return_value);
    } else if (SCOPE_IS_COMP_LIKE(scope->kind)) {
        pns_t *pns = as_struct(scope->pn);
        pns_t *pns_comp_for = as_struct(pns->nodes[1]);
        if (comp->pass == OV_PASS_SCOPE) {
            scope_declare_comprehension_param(scope);
        }
        EMIT_ARG(set_source_line, pns->source_line);
        if (scope->kind == SCOPE_LIST_COMP) {
            EMIT_ARG(build, 0, OV_EMIT_BUILD_LIST);
        } else if (scope->kind == SCOPE_DICT_COMP) {
            EMIT_ARG(build, 0, OV_EMIT_BUILD_MAP);
        } else if (scope->kind == SCOPE_SET_COMP) {
            EMIT_ARG(build, 0, OV_EMIT_BUILD_SET);
        }
        if (scope->kind == SCOPE_GEN_EXPR) {
            // The parameter is already an iterator: it fills the 4-slot iterator form.
            EMIT(load_null);
            compile_load_id(comp, OV_QSTR_);
            EMIT(load_null);
            EMIT(load_null);
        } else {
            compile_load_id(comp, OV_QSTR_);
            EMIT_ARG(get_iter, true);
        }
        compile_scope_comp_iter(comp, pns_comp_for, pns->nodes[0], 0);
        if (scope->kind == SCOPE_GEN_EXPR) {
            EMIT_ARG(load_const_tok, OV_TOKEN_KW_NONE);
        }
        EMIT(return_value);
    } else {
        assert(scope->kind == SCOPE_CLASS);
        pns_t *pns = as_struct(scope->pn);
        assert(OV_PARSE_NODE_STRUCT_KIND(pns) == RULE_classdef);
        if (comp->pass == OV_PASS_SCOPE) {
            scope_find_or_add_id(scope, OV_QSTR___class__, ID_INFO_KIND_LOCAL)->kind = ID_INFO_KIND_LOCAL;
        }
        compile_load_id(comp, OV_QSTR___name__);
        compile_store_id(comp, OV_QSTR___module__);
        EMIT_ARG(load_const_str, leaf_qstr(pns->nodes[0]));
        compile_store_id(comp, OV_QSTR___qualname__);
        compile_node(comp, pns->nodes[2]);  // the body
        id_info_t *id = scope_find(scope, OV_QSTR___class__);
        assert(id != nullptr);
        if (id->kind == ID_INFO_KIND_LOCAL) {
            EMIT_ARG(load_const_tok, OV_TOKEN_KW_NONE);
        } else {
            // The __class__ cell itself, for the class builder to fill.
            EMIT_ARG(load_local, OV_QSTR___class__, id->local_num, ID_INFO_KIND_LOCAL);
        }
        EMIT(return_value);
    }
end:
    bool complete = ov_emit_bc_end_pass(comp->emit);
    assert(comp->cur_except_level == 0 || comp->compile_error != OV_OBJ_NULL);
    return complete;
}

}  // namespace

// ---- the driver ----

ov_obj_t ov_compile(ov_parse_tree_t *parse_tree, qstr source_file, bool is_repl) {
    ov_module_context_t *context = m_new_obj(ov_module_context_t);
    memset(context, 0, sizeof(*context));
    context->module.base.type = &ov_type_module;
    context->module.globals = ov_globals_get();

    compiler_t comp_state;
    memset(&comp_state, 0, sizeof(comp_state));
    compiler_t *comp = &comp_state;
    comp->is_repl = is_repl;
    comp->break_label = NO_LABEL;
    comp->continue_label = NO_LABEL;
    ov_map_init(&comp->emit_common.qstr_map, 0);
    comp->emit_common.const_obj_list = ov_obj_new_list(0, nullptr);
    ov_emit_common_use_qstr(&comp->emit_common, source_file);  // index 0: the source file

    scope_t *module_scope = scope_new_and_link(&comp->scope_head, nullptr, SCOPE_MODULE, parse_tree->root,
                                               OV_EMIT_OPT_NONE);
    comp->emit = emit_bc_new(&comp->emit_common);

    // The scope pass over every scope, including those it creates on the way.
    size_t max_num_labels = 0;
    for (scope_t *s = comp->scope_head; s != nullptr && comp->compile_error == OV_OBJ_NULL; s = s->next) {
        compile_scope(comp, s, OV_PASS_SCOPE);
        scope_close_over_all(s);
        if (comp->next_label > max_num_labels) {
            max_num_labels = comp->next_label;
        }
    }
    for (scope_t *s = comp->scope_head; s != nullptr && comp->compile_error == OV_OBJ_NULL; s = s->next) {
        scope_compute_things(s);
        // The cell list holds one byte per cell: a cell numbered above 255 is refused here, with
        // the definition's line, before the emitter meets it.
        for (size_t i = 0; i < s->id_info_len; i++) {
            if (s->id_info[i].kind == ID_INFO_KIND_CELL && s->id_info[i].local_num > 255) {
                comp->scope_cur = s;
                compile_syntax_error(comp, s->pn, OV_ERROR_TEXT("too many local variables"));
                break;
            }
        }
    }
    emit_bc_set_max_num_labels(comp->emit, max_num_labels);

    for (scope_t *s = comp->scope_head; s != nullptr && comp->compile_error == OV_OBJ_NULL; s = s->next) {
        compile_scope(comp, s, OV_PASS_STACK_SIZE);
        if (comp->compile_error == OV_OBJ_NULL) {
            compile_scope(comp, s, OV_PASS_CODE_SIZE);
        }
        if (comp->compile_error == OV_OBJ_NULL) {
            while (!compile_scope(comp, s, OV_PASS_EMIT)) {
            }
        }
    }

    if (comp->compile_error != OV_OBJ_NULL) {
        if (comp->compile_error_line == 0 && comp->scope_cur != nullptr) {
            compile_error_set_line(comp, comp->scope_cur->pn);
        }
        size_t line = comp->compile_error_line;
        qstr block = comp->scope_cur != nullptr ? comp->scope_cur->simple_name : qstr(OV_QSTR__x3C_module_x3E_);
        ov_obj_exception_add_traceback(comp->compile_error, source_file, line, block);
    } else {
        // The module's tables: the qstr table (rounded to whole words) then the constants.
        size_t n_qstr = comp->emit_common.qstr_map.used;
        size_t n_obj;
        ov_obj_t *objs;
        ov_obj_list_get(comp->emit_common.const_obj_list, &n_obj, &objs);
        size_t qstr_bytes = OV_ALIGN_UP(n_qstr * sizeof(qstr_short_t), sizeof(ov_obj_t));
        byte *tables = (byte *)m_malloc(m_checked_add(qstr_bytes, m_checked_mul(n_obj, sizeof(ov_obj_t))));
        context->constants.qstr_table = (qstr_short_t *)tables;
        context->constants.obj_table = (ov_obj_t *)(tables + qstr_bytes);
        ov_map_t *qm = &comp->emit_common.qstr_map;
        for (size_t i = 0; i < qm->alloc; i++) {
            ov_map_elem_t *e = &qm->table[i];
            if (e->key != OV_OBJ_NULL && e->key != OV_OBJ_SENTINEL) {
                context->constants.qstr_table[OV_OBJ_SMALL_INT_VALUE(e->value)] = (qstr_short_t)OV_OBJ_QSTR_VALUE(e->key);
            }
        }
        if (n_obj > 0) {
            memcpy(context->constants.obj_table, objs, n_obj * sizeof(ov_obj_t));
        }
    }

    // Free the emitter, the tree and every scope (the module's raw code lives on).
    ov_raw_code_t *module_rc = module_scope->raw_code;
    emit_bc_free(comp->emit);
    ov_parse_tree_clear(parse_tree);
    for (scope_t *s = comp->scope_head; s != nullptr;) {
        scope_t *next = s->next;
        scope_free(s);
        s = next;
    }
    ov_map_deinit(&comp->emit_common.qstr_map);

    if (comp->compile_error != OV_OBJ_NULL) {
        nlr_raise(comp->compile_error);
    }
    return ov_make_function_from_proto_fun(module_rc, context, nullptr);
}

// ---- code objects ----

OV_DEFINE_CONST_OBJ_TYPE(ov_type_code, OV_QSTR_code, 0);
