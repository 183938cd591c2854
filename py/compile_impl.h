// The compiler's own parts, shared by its files: the compiler record, the emit macros, the
// generic helpers and every handler. Included only by py/compile*.cpp.
#pragma once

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

namespace ov_compile_impl {

typedef ov_parse_node_struct_t pns_t;

// Held in break_label and continue_label while no loop encloses the code; compile_break_cont_stmt
// reports it as a syntax error before it can reach the emitter. It has the FOR_LOOP_MARK bit set
// too, so test for it by comparing the whole value, not single bits.
constexpr uint16_t NO_LABEL = 0xFFFF;
// Added to break_label by compile_for_stmt and handed on to unwind_jump, so that a break also
// drops the loop's iterator. Label 5 becomes 0x8005. Since 0x7FFF with the mark would equal
// NO_LABEL, label numbers have to stay below 0x7FFF.
constexpr uint16_t FOR_LOOP_MARK = 0x8000;

// The format's one-byte counts: a call holds at most 255 positional and 255 keyword arguments.
constexpr size_t MAX_CALL_ARGS = 255;

// Working state shared by the handlers. They may walk the same tree in more than one pass, and a
// handler that changes the loop or except fields has to put them back before it returns, because
// the code after it relies on them.
struct compiler_t {
    uint8_t is_repl;
    // Some statements act in one pass only: global, nonlocal and a bare annotation change the
    // scope when this is OV_PASS_SCOPE and do nothing otherwise.
    uint8_t pass;
    uint8_t have_star;
    // OV_OBJ_NULL means no error so far. Handlers report an error and then return normally, so a
    // loop over statements has to test this field to stop early.
    ov_obj_t compile_error;
    size_t compile_error_line;
    size_t cur_line;  // line of the innermost structure being compiled, for errors on leaves
    size_t next_label;
    uint16_t num_dict_params;
    uint16_t num_default_params;
    // Targets of break and continue for the innermost loop, or NO_LABEL outside one.
    // compile_for_stmt marks only the break target, because a continue keeps the iterator.
    uint16_t break_label;
    uint16_t continue_label;
    // How many exception blocks are open at this point of the source. Each
    // compile_increase_except_level needs a matching decrease on every way out of the handler,
    // error returns included, or later unwind counts are off.
    uint16_t cur_except_level;
    // cur_except_level as it was when the innermost loop began. The difference is what a break has
    // to unwind: a loop begun at level 1 with a break at level 3 leaves 2 blocks.
    uint16_t break_continue_except_level;
    scope_t *scope_head;
    scope_t *scope_cur;
    emit_t *emit;
    ov_emit_common_t emit_common;
};

// Both macros paste the name onto ov_emit_bc_ and expect a local variable called comp. EMIT is for
// emitter calls without further arguments; EMIT_ARG needs at least one, since a comma precedes its
// list.
#define EMIT(fun) (ov_emit_bc_##fun(comp->emit))
#define EMIT_ARG(fun, ...) (ov_emit_bc_##fun(comp->emit, __VA_ARGS__))

// Lets compile_with_items serve both with and async with. The arguments are the number of items
// left, the first of them, and the body to compile inside the innermost one.
typedef void (*with_helper_t)(compiler_t *, size_t, ov_parse_node_t *, ov_parse_node_t);
// ASSIGN_STORE takes the value from the top of the stack. The other two form a pair around an
// augmented assignment: the load leaves the object and index on the stack, and the store uses them
// up, so neither works alone.
enum assign_kind_t { ASSIGN_STORE, ASSIGN_AUG_LOAD, ASSIGN_AUG_STORE };

void compile_error_set_line(compiler_t *comp, ov_parse_node_t pn);
void compile_syntax_error(compiler_t *comp, ov_parse_node_t pn, ov_rom_error_text_t msg);
size_t comp_next_label(compiler_t *comp);
pns_t *as_struct(ov_parse_node_t pn);
size_t num_nodes(ov_parse_node_t pn);
bool is_kind(ov_parse_node_t pn, size_t kind);
qstr leaf_qstr(ov_parse_node_t pn);
void compile_load_id(compiler_t *comp, qstr qst);
void compile_store_id(compiler_t *comp, qstr qst);
void compile_delete_id(compiler_t *comp, qstr qst);
void compile_node(compiler_t *comp, ov_parse_node_t pn);
void compile_scope_func_lambda_param(compiler_t *comp, ov_parse_node_t pn_params);
void compile_scope_comp_iter(compiler_t *comp, pns_t *pns_comp_for, ov_parse_node_t pn_inner_expr, size_t for_depth);
bool compile_scope(compiler_t *comp, scope_t *scope, int pass);
void c_assign_atom_expr(compiler_t *comp, pns_t *pns, assign_kind_t assign_kind);
void c_assign_tuple(compiler_t *comp, ov_parse_node_t node_head, size_t num_tail, ov_parse_node_t *nodes_tail);
void c_assign(compiler_t *comp, ov_parse_node_t pn, assign_kind_t assign_kind);
void c_del_stmt(compiler_t *comp, ov_parse_node_t pn);
void compile_del_stmt(compiler_t *comp, pns_t *pns);
void compile_break_cont_stmt(compiler_t *comp, pns_t *pns);
void compile_return_stmt(compiler_t *comp, pns_t *pns);
void compile_yield_stmt(compiler_t *comp, pns_t *pns);
void compile_raise_stmt(compiler_t *comp, pns_t *pns);
qstr do_import_name(compiler_t *comp, ov_parse_node_t pn, qstr *q_base);
void compile_dotted_as_name(compiler_t *comp, ov_parse_node_t pn);
void compile_import_name(compiler_t *comp, pns_t *pns);
void compile_import_from(compiler_t *comp, pns_t *pns);
void compile_declare_global_or_nonlocal(compiler_t *comp, ov_parse_node_t pn, qstr qst, bool is_global);
void compile_global_nonlocal_stmt(compiler_t *comp, pns_t *pns);
void compile_assert_stmt(compiler_t *comp, pns_t *pns);
void compile_if_stmt(compiler_t *comp, pns_t *pns);
void compile_while_stmt(compiler_t *comp, pns_t *pns);
void compile_for_stmt_optimised_range(compiler_t *comp, ov_parse_node_t pn_var, ov_parse_node_t pn_start,
                                      ov_parse_node_t pn_end, ov_parse_node_t pn_step, ov_parse_node_t pn_body,
                                      ov_parse_node_t pn_else);
bool is_range_call(ov_parse_node_t pn_iter, ov_parse_node_t *pn_start, ov_parse_node_t *pn_end,
                   ov_parse_node_t *pn_step);
void compile_for_stmt(compiler_t *comp, pns_t *pns);
void compile_try_except(compiler_t *comp, ov_parse_node_t pn_body, size_t n_except, ov_parse_node_t *pn_excepts,
                        ov_parse_node_t pn_else);
void compile_try_finally(compiler_t *comp, ov_parse_node_t pn_body, size_t n_except, ov_parse_node_t *pn_except,
                         ov_parse_node_t pn_else, ov_parse_node_t pn_finally);
void compile_try_stmt(compiler_t *comp, pns_t *pns);
void compile_with_stmt_helper(compiler_t *comp, size_t n, ov_parse_node_t *nodes, ov_parse_node_t body);
void compile_with_items(compiler_t *comp, pns_t *pns, with_helper_t helper);
void compile_with_stmt(compiler_t *comp, pns_t *pns);
void compile_await_object_method(compiler_t *comp, qstr method);
void compile_async_for_stmt(compiler_t *comp, pns_t *pns);
void compile_async_with_stmt_helper(compiler_t *comp, size_t n, ov_parse_node_t *nodes, ov_parse_node_t body);
void compile_async_with_stmt(compiler_t *comp, pns_t *pns);
void compile_async_stmt(compiler_t *comp, pns_t *pns);
bool is_const_leaf_statement(ov_parse_node_t pn);
void compile_expr_stmt(compiler_t *comp, pns_t *pns);
void compile_funcdef_lambdef_param(compiler_t *comp, ov_parse_node_t pn);
void close_over_variables_etc(compiler_t *comp, scope_t *this_scope, size_t n_pos_defaults, size_t n_kw_defaults);
void compile_funcdef_lambdef(compiler_t *comp, scope_t *scope, ov_parse_node_t pn_params, size_t pn_list_kind);
qstr compile_funcdef_helper(compiler_t *comp, pns_t *pns, uint16_t emit_options);
void compile_funcdef(compiler_t *comp, pns_t *pns);
void compile_lambdef(compiler_t *comp, pns_t *pns);
qstr compile_classdef_helper(compiler_t *comp, pns_t *pns, uint16_t emit_options);
void compile_classdef(compiler_t *comp, pns_t *pns);
bool compile_built_in_decorator(compiler_t *comp, size_t name_len, ov_parse_node_t *name_nodes, uint16_t *emit_options);
void compile_decorated(compiler_t *comp, pns_t *pns);
void compile_test_if_expr(compiler_t *comp, pns_t *pns);
void compile_or_and_test(compiler_t *comp, pns_t *pns);
void compile_not_test_2(compiler_t *comp, pns_t *pns);
int comparison_op(ov_parse_node_t pn_op);
void compile_comparison(compiler_t *comp, pns_t *pns);
void compile_star_expr(compiler_t *comp, pns_t *pns);
void compile_binary_op(compiler_t *comp, pns_t *pns);
void compile_term(compiler_t *comp, pns_t *pns);
void compile_factor_2(compiler_t *comp, pns_t *pns);
void compile_power(compiler_t *comp, pns_t *pns);
void compile_trailer_paren_helper(compiler_t *comp, ov_parse_node_t pn_arglist, bool is_method_call,
                                  size_t n_positional_extra);
void compile_trailer_paren(compiler_t *comp, pns_t *pns);
void compile_trailer_bracket(compiler_t *comp, pns_t *pns);
void compile_trailer_period(compiler_t *comp, pns_t *pns);
bool compile_ordereddict_literal(compiler_t *comp, ov_parse_node_t pn_atom, ov_parse_node_t pn_trailer);
void compile_atom_expr_normal(compiler_t *comp, pns_t *pns);
void compile_atom_expr_await(compiler_t *comp, pns_t *pns);
void compile_subscript(compiler_t *comp, pns_t *pns);
void compile_dictorsetmaker_item(compiler_t *comp, pns_t *pns);
void compile_namedexpr_helper(compiler_t *comp, ov_parse_node_t pn_name, ov_parse_node_t pn_expr);
void compile_namedexpr(compiler_t *comp, pns_t *pns);
void compile_yield_expr(compiler_t *comp, pns_t *pns);
void compile_const_object(compiler_t *comp, pns_t *pns);
void compile_comprehension(compiler_t *comp, pns_t *pns, scope_kind_t kind);
void compile_atom_paren(compiler_t *comp, pns_t *pns);
void compile_atom_bracket(compiler_t *comp, pns_t *pns);
void compile_atom_brace_helper(compiler_t *comp, pns_t *pns, bool create_map);
void compile_atom_brace(compiler_t *comp, pns_t *pns);

// ---- generic helpers ----

inline void compile_generic_all_nodes(compiler_t *comp, pns_t *pns) {
    size_t n = OV_PARSE_NODE_STRUCT_NUM_NODES(pns);
    for (size_t i = 0; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
        if (comp->compile_error != OV_OBJ_NULL) {
            // Later statements would only add noise; the pass ends here.
            return;
        }
    }
}

// Opens an exception block whose handler starts at label, and raises the scope's exc_stack_size if
// this is the deepest nesting yet. Two try blocks one after the other leave it at 1, one inside
// the other at 2.
inline void compile_increase_except_level(compiler_t *comp, size_t label, ov_emit_setup_t kind) {
    EMIT_ARG(setup_block, label, kind);
    comp->cur_except_level += 1;
    if (comp->cur_except_level > comp->scope_cur->exc_stack_size) {
        comp->scope_cur->exc_stack_size = comp->cur_except_level;
    }
}

// Only the count changes here. The caller emits end_finally itself, after this call, when it
// closes the block in the normal way.
inline void compile_decrease_except_level(compiler_t *comp) {
    assert(comp->cur_except_level > 0);
    comp->cur_except_level -= 1;
}

// The new scope gets the scope being compiled as its parent, so scope_cur must still be the
// enclosing one when this is called.
inline scope_t *scope_new_and_link_here(compiler_t *comp, scope_kind_t kind, ov_parse_node_t pn,
                                        uint16_t emit_options) {
    return scope_new_and_link(&comp->scope_head, comp->scope_cur, kind, pn, emit_options);
}

// items; BUILD_TUPLE n, with star_expr items refused.
inline void c_tuple(compiler_t *comp, ov_parse_node_t pn, pns_t *pns_list) {
    // The items come from an optional first node and an optional list, compiled in source order. A
    // first node plus a list of two gives BUILD_TUPLE 3; with both absent the result is the empty
    // tuple.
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

// No first node is passed, so the tuple holds exactly the children of pns.
inline void compile_generic_tuple(compiler_t *comp, pns_t *pns) {
    // a simple tuple expression
    c_tuple(comp, OV_PARSE_NODE_NULL, pns);
}

inline bool node_is_const_false(ov_parse_node_t pn) { return ov_parse_node_is_const_false(pn); }

inline bool node_is_const_true(ov_parse_node_t pn) { return ov_parse_node_is_const_true(pn); }

// Jump to label when the condition's truth equals jump_if; fall through otherwise.
inline void c_if_cond(compiler_t *comp, ov_parse_node_t pn, bool jump_if, size_t label) {
    // The function calls itself for nested or, and and not, so deep conditions have to be stopped
    // before the C stack runs out.
    OV_STACK_CHECK();
    // A constant needs no test at run time: it becomes a plain jump or no code at all. With
    // jump_if true, as at the foot of while True, the true constant gives an unconditional jump
    // and a false one falls through.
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
                // For a or b with jump_if false, a true a goes to label2, just past the test, and
                // only a false b goes to label. The last operand therefore has to be handled apart
                // from the others.
                size_t label2 = comp_next_label(comp);
                for (size_t i = 0; i < n - 1; i++) {
                    c_if_cond(comp, pns->nodes[i], true, label2);
                }
                c_if_cond(comp, pns->nodes[n - 1], false, label);
                EMIT_ARG(label_assign, label2);
            } else {
                // When the jump is wanted on true, the first true operand decides the result, so
                // each can jump straight to label.
                for (size_t i = 0; i < n; i++) {
                    c_if_cond(comp, pns->nodes[i], true, label);
                }
            }
            return;
        }
        if (kind == RULE_and_test) {
            if (jump_if == false) {
                // The first false operand makes the whole and false, so each can leave for label
                // directly and no extra label is needed.
                for (size_t i = 0; i < n; i++) {
                    c_if_cond(comp, pns->nodes[i], false, label);
                }
            } else {
                // The mirror image of the or case: for a and b with jump_if true, a false a skips
                // to label2 and only the last operand may jump to label.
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
            // No NOT is emitted; the sense of the jump is turned round instead, so not not x ends
            // up as a plain test of x.
            c_if_cond(comp, pns->nodes[0], !jump_if, label);
            return;
        }
    }
    // Any other expression is evaluated to a value and tested. pop_jump_if takes that value off
    // whether it jumps or not, so both ways go on with the same stack depth.
    compile_node(comp, pn);
    EMIT_ARG(pop_jump_if, jump_if, label);
}

}  // namespace ov_compile_impl
