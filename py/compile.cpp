// The compiler driver: errors, names, the dispatch over the grammar's rules, scopes and the passes.
// See py/compile.h; the statements, definitions and expressions are py/compile_{stmt,def,expr}.cpp.
#include "py/compile.h"

#include "py/compile_impl.h"

namespace ov_compile_impl {

// ---- errors ----

void compile_error_set_line(compiler_t *comp, ov_parse_node_t pn) {
    // The first line recorded stays, and 0 means none yet. A leaf node carries no line of its own,
    // so it takes cur_line, the line of the last structured node that compile_node entered.
    if (comp->compile_error_line == 0) {
        comp->compile_error_line = OV_PARSE_NODE_IS_STRUCT(pn) ? ((pns_t *)pn)->source_line : comp->cur_line;
    }
}

// Keeps the first error and returns normally, with no jump. The walk therefore goes on after an
// error, and ov_compile tests compile_error between passes and scopes to stop.
void compile_syntax_error(compiler_t *comp, ov_parse_node_t pn, ov_rom_error_text_t msg) {
    if (comp->compile_error == OV_OBJ_NULL) {
        comp->compile_error = ov_obj_new_exception_msg(&ov_type_SyntaxError, msg);
        compile_error_set_line(comp, pn);
    }
}

// Numbers restart at 0 in each pass of each scope. A jump and its target agree between passes only
// if every pass asks for labels in the same order, so a handler must not request one in some
// passes only.
size_t comp_next_label(compiler_t *comp) { return comp->next_label++; }

// An unchecked cast: the caller must already know that pn is a structured node and not a leaf or
// null.
pns_t *as_struct(ov_parse_node_t pn) { return (pns_t *)pn; }

size_t num_nodes(ov_parse_node_t pn) { return OV_PARSE_NODE_STRUCT_NUM_NODES(as_struct(pn)); }

bool is_kind(ov_parse_node_t pn, size_t kind) { return OV_PARSE_NODE_IS_STRUCT_KIND(pn, kind); }

qstr leaf_qstr(ov_parse_node_t pn) { return (qstr)OV_PARSE_NODE_LEAF_ARG(pn); }

// ---- names ----

void compile_load_id(compiler_t *comp, qstr qst) {
    // In the scope pass a name is only noted in the scope's table. The later passes pick the load
    // instruction from the kind that the finished table gives it, which is why no code can be
    // emitted for names before every scope is walked.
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
        // A delete is recorded by the same call as a store, so both affect the name's kind in the
        // same way.
        ov_emit_common_get_id_for_modification(comp->scope_cur, qst);
    } else {
        ov_emit_common_id_op(comp->emit, &ov_emit_bc_method_table_delete_id_ops, comp->scope_cur, qst);
    }
}

// ---- dispatch ----

typedef void (*compile_function_t)(compiler_t *, pns_t *);

// Rules that share a handler, and those compiled by the generic walkers.
constexpr compile_function_t compile_file_input = compile_generic_all_nodes;
constexpr compile_function_t compile_file_input_2 = compile_generic_all_nodes;
constexpr compile_function_t compile_simple_stmt_2 = compile_generic_all_nodes;
constexpr compile_function_t compile_testlist_star_expr = compile_generic_tuple;
constexpr compile_function_t compile_pass_stmt = compile_generic_all_nodes;
// A handler receives just the compiler and the node, so one that serves several rules can tell
// them apart only by the kind stored in the node.
constexpr compile_function_t compile_break_stmt = compile_break_cont_stmt;
constexpr compile_function_t compile_continue_stmt = compile_break_cont_stmt;
constexpr compile_function_t compile_global_stmt = compile_global_nonlocal_stmt;
constexpr compile_function_t compile_nonlocal_stmt = compile_global_nonlocal_stmt;
constexpr compile_function_t compile_suite_block_stmts = compile_generic_all_nodes;
constexpr compile_function_t compile_namedexpr_test = compile_namedexpr;
constexpr compile_function_t compile_lambdef_nocond = compile_lambdef;
constexpr compile_function_t compile_or_test = compile_or_and_test;
constexpr compile_function_t compile_and_test = compile_or_and_test;
constexpr compile_function_t compile_expr = compile_binary_op;
constexpr compile_function_t compile_xor_expr = compile_binary_op;
constexpr compile_function_t compile_and_expr = compile_binary_op;
constexpr compile_function_t compile_shift_expr = compile_term;
constexpr compile_function_t compile_arith_expr = compile_term;
constexpr compile_function_t compile_subscriptlist = compile_generic_tuple;
constexpr compile_function_t compile_subscript_2 = compile_subscript;
constexpr compile_function_t compile_subscript_3 = compile_subscript;
constexpr compile_function_t compile_testlist = compile_generic_tuple;

// One handler per compiled rule, in rule order, from the grammar's own list.
#define OV_COMPILE_HANDLER(id, name, ...) compile_##name,
// compile_node indexes this table directly with the rule number. The macro pastes compile_ before
// the rule's name, so a newly compiled rule needs a function or an alias above with exactly that
// name.
const compile_function_t compile_function[] = {OV_GRAMMAR_RULES_COMPILED(OV_COMPILE_HANDLER)};
#undef OV_COMPILE_HANDLER
// Catches a missing or surplus row, but not two rows in the wrong order, since it compares only
// the count.
static_assert(sizeof(compile_function) / sizeof(compile_function[0]) == RULE_const_object + 1,
              "a handler for every rule up to const_object");

// The recursive step of every pass. A null node emits nothing, so handlers can pass optional parts
// of a rule without testing them.
void compile_node(compiler_t *comp, ov_parse_node_t pn) {
    if (OV_PARSE_NODE_IS_NULL(pn)) {
        return;
    }
    // Handled before the leaf case, whose switch has no branch for small integers.
    if (OV_PARSE_NODE_IS_SMALL_INT(pn)) {
        EMIT_ARG(load_const_small_int, OV_PARSE_NODE_LEAF_SMALL_INT(pn));
        return;
    }
    if (OV_PARSE_NODE_IS_LEAF(pn)) {
        uintptr_t arg = OV_PARSE_NODE_LEAF_ARG(pn);
        switch (OV_PARSE_NODE_LEAF_KIND(pn)) {
            case OV_PARSE_NODE_ID: compile_load_id(comp, (qstr)arg); break;
            case OV_PARSE_NODE_STRING: EMIT_ARG(load_const_str, (qstr)arg); break;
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
    // Set before the handler runs, so that the code it emits and any error on a leaf below it get
    // this node's line. A nested node then moves the line on to its own.
    EMIT_ARG(set_source_line, pns->source_line);
    comp->cur_line = pns->source_line;
    size_t kind = OV_PARSE_NODE_STRUCT_KIND(pns);
    // Compiled rules are numbered first, up to RULE_const_object. A higher number has no handler,
    // and this test also keeps the table index in range.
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

// Emits the loop of one for clause, whose iterator is already on the stack: fetch an item or leave
// for l_end, store the target, apply the filters, produce the element, jump to l_top. For [x for a
// in b if a for x in a], level 0 handles the if and then calls itself at level 1 for the second
// for.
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
                // The yield leaves a value on the stack when the generator resumes; it is dropped
                // so that the next round starts at the same depth.
                EMIT_ARG(yield, 0);
                EMIT(pop_top);
            } else {
                // The collection lies beneath the iterators of all open loops, four slots each. At
                // for_depth 0 the distance is 5, four slots plus the element; at for_depth 1 it is
                // 9.
                EMIT_ARG(store_comp, comp->scope_cur->kind, 4 * for_depth + 5);
            }
            break;
        }
        if (is_kind(pn_iter, RULE_comp_if)) {
            pns_t *pns_comp_if = as_struct(pn_iter);
            // A false condition jumps back to l_top for the next item. Consecutive filters are
            // followed by this loop and not by recursion, so they all share the same l_top.
            c_if_cond(comp, pns_comp_if->nodes[0], false, l_top);
            pn_iter = pns_comp_if->nodes[1];
            continue;
        }
        assert(is_kind(pn_iter, RULE_comp_for));
        pns_t *pns_comp_for2 = as_struct(pn_iter);
        // This iterable is compiled inside the outer loop and so is evaluated again for each outer
        // item. The first clause's iterable is not compiled here at all; it arrives as the scope's
        // parameter.
        compile_node(comp, pns_comp_for2->nodes[1]);
        EMIT_ARG(get_iter, true);
        compile_scope_comp_iter(comp, pns_comp_for2, pn_inner_expr, for_depth + 1);
        break;
    }
    EMIT_ARG(jump, l_top);
    EMIT_ARG(label_assign, l_end);
    EMIT(for_iter_end);
}

// Walks one scope for one pass. The same tree is walked each time, first to collect names, then
// for stack size, code size and the code itself. The result is what ov_emit_bc_end_pass reports;
// ov_compile uses it in the emit pass, where false means another round.
bool compile_scope(compiler_t *comp, scope_t *scope, int pass) {
    comp->pass = (uint8_t)pass;
    comp->scope_cur = scope;
    comp->next_label = 0;
    comp->emit_common.pass = (uint8_t)pass;
    // The list is dropped only at the start of the code-size pass, so a repeated emit pass still
    // finds it. The counter below restarts in every pass.
    if (pass == OV_PASS_CODE_SIZE) {
        comp->emit_common.children = nullptr;
    }
    comp->emit_common.ct_cur_child = 0;
    EMIT_ARG(start_pass, pass, scope);
    if (pass == OV_PASS_SCOPE) {
        // Cleared in the scope pass alone, so that sizes recorded by a later pass remain for the
        // passes after it.
        scope->stack_size = 0;
        scope->exc_stack_size = 0;
    }

    // Tested before the scope kind because the root of an eval is a module scope too, but must
    // return its expression's value and not None.
    if (is_kind(scope->pn, RULE_eval_input)) {
        pns_t *pns = as_struct(scope->pn);
        compile_node(comp, pns->nodes[0]);
        EMIT(return_value);
    } else if (scope->kind == SCOPE_MODULE) {
        // A source as short as one name can be reduced to a bare leaf, which has no kind to
        // inspect.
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
        // The body leaves no result, so a module function returns None; this is what running file
        // input yields.
        EMIT_ARG(load_const_tok, OV_TOKEN_KW_NONE);
        EMIT(return_value);
    } else if (scope->kind == SCOPE_FUNCTION) {
        pns_t *pns = as_struct(scope->pn);
        assert(OV_PARSE_NODE_STRUCT_KIND(pns) == RULE_funcdef);
        // Parameters are declared before the body is walked, so that a use in the body finds them
        // in the table. Later passes reuse that table.
        if (comp->pass == OV_PASS_SCOPE) {
            compile_scope_func_lambda_param(comp, pns->nodes[1]);
        }
        compile_node(comp, pns->nodes[3]);  // the body
        // Covers a body that runs off its end, and is emitted even if the last statement is a
        // return.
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
        // A comprehension is compiled as a function of one parameter, OV_QSTR_, which brings in
        // the first clause's iterable. nodes[0] is the element and nodes[1] the first for clause.
        pns_t *pns = as_struct(scope->pn);
        pns_t *pns_comp_for = as_struct(pns->nodes[1]);
        if (comp->pass == OV_PASS_SCOPE) {
            scope_declare_comprehension_param(scope);
        }
        EMIT_ARG(set_source_line, pns->source_line);
        // The collection is built before the iterator is pushed, so it lies below it, where the
        // distance passed to store_comp expects it. A generator expression has none.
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
        // Once the loop has ended, the collection is on top and becomes the result; a generator
        // expression returns the None loaded just before.
        EMIT(return_value);
    } else {
        assert(scope->kind == SCOPE_CLASS);
        pns_t *pns = as_struct(scope->pn);
        assert(OV_PARSE_NODE_STRUCT_KIND(pns) == RULE_classdef);
        if (comp->pass == OV_PASS_SCOPE) {
            // __class__ starts as a plain local. If a nested function refers to it, closing over
            // the scope turns it into a cell, and the test after the body sees the difference.
            scope_find_or_add_id(scope, OV_QSTR___class__, ID_INFO_KIND_LOCAL)->kind = ID_INFO_KIND_LOCAL;
        }
        compile_load_id(comp, OV_QSTR___name__);
        compile_store_id(comp, OV_QSTR___module__);
        // The qualified name is the bare class name: a class B inside a class A gets "B", not
        // "A.B". Both names are stored before the body, which can overwrite them.
        EMIT_ARG(load_const_str, leaf_qstr(pns->nodes[0]));
        compile_store_id(comp, OV_QSTR___qualname__);
        compile_node(comp, pns->nodes[2]);  // the body
        id_info_t *id = scope_find(scope, OV_QSTR___class__);
        assert(id != nullptr);
        // Still a local means that no nested function captured it, so None is returned as there is
        // no cell to fill.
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
    // Each try level opened in a pass must be closed by its end; only a pass that met an error may
    // stop with some open.
    assert(comp->cur_except_level == 0 || comp->compile_error != OV_OBJ_NULL);
    return complete;
}

}  // namespace ov_compile_impl

using namespace ov_compile_impl;

// ---- the driver ----

ov_obj_t ov_compile(ov_parse_tree_t *parse_tree, qstr source_file, bool is_repl) {
    // Compiles a whole tree into one module function without running it. All nested scopes share
    // this context, and with it the constant tables and the globals that are current at this
    // moment, so a caller wanting other globals must set them first.
    ov_module_context_t *context = m_new_obj(ov_module_context_t);
    memset(context, 0, sizeof(*context));
    context->module.base.type = &ov_type_module;
    context->module.globals = ov_globals_get();

    compiler_t comp_state;
    memset(&comp_state, 0, sizeof(comp_state));
    compiler_t *comp = &comp_state;
    comp->is_repl = is_repl;
    // Zero is a valid label, so the cleared state would look like an enclosing loop; NO_LABEL says
    // there is none.
    comp->break_label = NO_LABEL;
    comp->continue_label = NO_LABEL;
    ov_map_init(&comp->emit_common.qstr_map, 0);
    comp->emit_common.const_obj_list = ov_obj_new_list(0, nullptr);
    ov_emit_common_use_qstr(&comp->emit_common, source_file);  // index 0: the source file

    scope_t *module_scope =
        scope_new_and_link(&comp->scope_head, nullptr, SCOPE_MODULE, parse_tree->root, OV_EMIT_OPT_NONE);
    comp->emit = emit_bc_new(&comp->emit_common);

    // The scope pass over every scope, including those it creates on the way.
    size_t max_num_labels = 0;
    // The list grows while it is walked: compiling s links the scopes nested in it, and s->next is
    // read only afterwards. An enclosing scope is therefore finished before its nested ones start,
    // and its names are known when they close over them.
    for (scope_t *s = comp->scope_head; s != nullptr && comp->compile_error == OV_OBJ_NULL; s = s->next) {
        compile_scope(comp, s, OV_PASS_SCOPE);
        scope_close_over_all(s);
        // Numbering restarts per scope, so the emitter needs room for the largest count, not the
        // sum: scopes with 3, 7 and 2 labels give 7.
        if (comp->next_label > max_num_labels) {
            max_num_labels = comp->next_label;
        }
    }
    // A separate loop, because a nested scope can still turn a name of its parent into a cell.
    // Slots are numbered only when every scope has been walked.
    for (scope_t *s = comp->scope_head; s != nullptr && comp->compile_error == OV_OBJ_NULL; s = s->next) {
        scope_compute_things(s);
        // The cell list holds one byte per cell: a cell numbered above 255 is refused here, with
        // the definition's line, before the emitter meets it.
        for (size_t i = 0; i < s->id_info_len; i++) {
            if (s->id_info[i].kind == ID_INFO_KIND_CELL && s->id_info[i].local_num > 255) {
                // The traceback takes its block name from scope_cur, which still points to the
                // last scope walked; without this the error would name the wrong function.
                comp->scope_cur = s;
                compile_syntax_error(comp, s->pn, OV_ERROR_TEXT("too many local variables"));
                break;
            }
        }
    }
    // Has to follow the scope pass, which finds the count, and precede the passes that emit
    // labels.
    emit_bc_set_max_num_labels(comp->emit, max_num_labels);

    for (scope_t *s = comp->scope_head; s != nullptr && comp->compile_error == OV_OBJ_NULL; s = s->next) {
        compile_scope(comp, s, OV_PASS_STACK_SIZE);
        // Errors do not jump out of a pass, so each further pass is guarded by its own test.
        if (comp->compile_error == OV_OBJ_NULL) {
            compile_scope(comp, s, OV_PASS_CODE_SIZE);
        }
        if (comp->compile_error == OV_OBJ_NULL) {
            // Repeats until the emitter reports that the code is complete. compile_scope resets
            // the labels and the child counter, so each round starts afresh.
            while (!compile_scope(comp, s, OV_PASS_EMIT)) {}
        }
    }

    if (comp->compile_error != OV_OBJ_NULL) {
        // An error recorded without a line falls back to the line of the scope being compiled.
        // This must happen while the tree and the scopes still exist.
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
        // The rounding keeps the object table aligned. With 2-byte names and 4-byte words, five
        // names take 10 bytes and the objects start at 12.
        size_t qstr_bytes = OV_ALIGN_UP(n_qstr * sizeof(qstr_short_t), sizeof(ov_obj_t));
        // Both tables share one block, with obj_table pointing into its middle, so neither can be
        // freed alone. The checked arithmetic guards the size against overflow.
        byte *tables = (byte *)m_malloc(m_checked_add(qstr_bytes, m_checked_mul(n_obj, sizeof(ov_obj_t))));
        context->constants.qstr_table = (qstr_short_t *)tables;
        context->constants.obj_table = (ov_obj_t *)(tables + qstr_bytes);
        ov_map_t *qm = &comp->emit_common.qstr_map;
        // The map goes from name to index and is inverted here. It is a hash table, so every
        // allocated slot is visited, and empty or deleted ones are skipped. The source file, with
        // index 0, lands in qstr_table[0].
        for (size_t i = 0; i < qm->alloc; i++) {
            ov_map_elem_t *e = &qm->table[i];
            if (e->key != OV_OBJ_NULL && e->key != OV_OBJ_SENTINEL) {
                context->constants.qstr_table[OV_OBJ_SMALL_INT_VALUE(e->value)] =
                    (qstr_short_t)OV_OBJ_QSTR_VALUE(e->key);
            }
        }
        if (n_obj > 0) {
            memcpy(context->constants.obj_table, objs, n_obj * sizeof(ov_obj_t));
        }
    }

    // Free the emitter, the tree and every scope (the module's raw code lives on).
    ov_raw_code_t *module_rc = module_scope->raw_code;
    emit_bc_free(comp->emit);
    // The scopes' pn fields point into the tree, so it can go only after the last pass and the
    // error line lookup.
    ov_parse_tree_clear(parse_tree);
    for (scope_t *s = comp->scope_head; s != nullptr;) {
        // Read before scope_free, after which s may no longer be used.
        scope_t *next = s->next;
        scope_free(s);
        s = next;
    }
    ov_map_deinit(&comp->emit_common.qstr_map);

    // The raise waits until here because it does not return; raised earlier, it would leave the
    // emitter, tree and scopes unfreed.
    if (comp->compile_error != OV_OBJ_NULL) {
        nlr_raise(comp->compile_error);
    }
    return ov_make_function_from_proto_fun(module_rc, context, nullptr);
}

// ---- code objects ----

OV_DEFINE_CONST_OBJ_TYPE(ov_type_code, OV_QSTR_code, 0);
