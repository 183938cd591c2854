// The compiler: statements (assignment targets, simple and compound statements, expression
// statements).
#include "py/compile_impl.h"

namespace ov_compile_impl {

// ---- assignment targets ----

// x.attr or x[i]: compile x and every trailer but the last, then the access itself.
void c_assign_atom_expr(compiler_t *comp, pns_t *pns, assign_kind_t assign_kind) {
    // nodes[1] is either a single trailer or a list of them. For x.a[i].b, x, .a and [i] are
    // compiled as loads and only .b becomes the target.
    ov_parse_node_t last = pns->nodes[1];
    // For the store half of x[i] += v nothing is evaluated again: the object and index are still
    // on the stack from the load half. This is why a call inside x or i runs once.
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
        // The stack holds object, index, result. rot_three moves the result below the other two,
        // giving result, object, index, which is the layout the plain store below produces.
        if (assign_kind == ASSIGN_AUG_STORE) {
            EMIT(rot_three);
            EMIT_ARG(subscr, OV_EMIT_ACCESS_STORE);
            return;
        }
        compile_node(comp, as_struct(last)->nodes[0]);
        if (assign_kind == ASSIGN_AUG_LOAD) {
            // One copy of object and index is used up by this load; the other waits for the
            // augmented store.
            EMIT(dup_top_two);
            EMIT_ARG(subscr, OV_EMIT_ACCESS_LOAD);
        } else {
            EMIT_ARG(subscr, OV_EMIT_ACCESS_STORE);
        }
        return;
    }
    if (is_kind(last, RULE_trailer_period)) {
        qstr attr = leaf_qstr(as_struct(last)->nodes[0]);
        // Same plan as for the bracket, with one item to keep: dup_top saves the object, and the
        // store swaps it with the result so that the object is on top.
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
    // Reached when the last trailer is neither an index nor an attribute, as in f(x) = 1.
    compile_syntax_error(comp, (ov_parse_node_t)pns, OV_ERROR_TEXT("can't assign to expression"));
}

// Unpacking into a head target (may be null) and the tail targets, with at most one starred one.
void c_assign_tuple(compiler_t *comp, ov_parse_node_t node_head, size_t num_tail, ov_parse_node_t *nodes_tail) {
    // The optional head lets a caller pass a first target that is stored apart from the array.
    // Both loops below see one run of targets: index 0 is the head if there is one, and the tail
    // follows.
    size_t num_head = OV_PARSE_NODE_IS_NULL(node_head) ? 0 : 1;
    size_t total = num_head + num_tail;
    // The largest size_t stands for no starred target. It matches no real index, so the store loop
    // can compare against it without a further test.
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
        // The two counts are the targets before and after the starred one: a, *b, c gives 1 and 1.
        // Each may be at most 255.
        size_t after = total - star_index - 1;
        if (star_index > 255 || after > 255) {
            compile_syntax_error(comp, num_head ? node_head : nodes_tail[0],
                                 OV_ERROR_TEXT("too many values to unpack"));
            return;
        }
        EMIT_ARG(unpack_ex, star_index, after);
    }
    // Unpacking leaves the first item on top of the stack, so the stores run from left to right
    // and each takes one item.
    for (size_t i = 0; i < total; i++) {
        ov_parse_node_t pn = i < num_head ? node_head : nodes_tail[i - num_head];
        if (i == star_index) {
            // The star has done its work in the unpack counts; what receives the list is the
            // target inside the star_expr.
            pn = as_struct(pn)->nodes[0];
        }
        c_assign(comp, pn, ASSIGN_STORE);
    }
}

void c_assign(compiler_t *comp, ov_parse_node_t pn, assign_kind_t assign_kind) {
    // Targets can nest, as in (a, (b, (c, d))), and each level comes back here through
    // c_assign_tuple.
    OV_STACK_CHECK();
    assert(!OV_PARSE_NODE_IS_NULL(pn));
    if (OV_PARSE_NODE_IS_LEAF(pn)) {
        if (OV_PARSE_NODE_IS_ID(pn)) {
            qstr arg = leaf_qstr(pn);
            switch (assign_kind) {
                case ASSIGN_STORE:
                case ASSIGN_AUG_STORE: compile_store_id(comp, arg); break;
                case ASSIGN_AUG_LOAD:
                default: compile_load_id(comp, arg); break;
            }
            return;
        }
        compile_syntax_error(comp, pn, OV_ERROR_TEXT("can't assign to expression"));
        return;
    }
    pns_t *pns = as_struct(pn);
    switch (OV_PARSE_NODE_STRUCT_KIND(pns)) {
        case RULE_atom_expr_normal: c_assign_atom_expr(comp, pns, assign_kind); return;
        case RULE_testlist_star_expr:
        case RULE_exprlist:
            // Unpacking exists only for a plain store. In an augmented assignment this breaks out
            // to the error at the end, as the two cases below do.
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
                // pns now means the inner list, so the shared code at the label sees the targets
                // themselves for both kinds of brackets.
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
                // An empty target list still emits an unpack of 0 items, so the value on the stack
                // is consumed and has to be empty.
                c_assign_tuple(comp, OV_PARSE_NODE_NULL, 0, nullptr);  // []
                return;
            }
            if (is_kind(pns->nodes[0], RULE_testlist_comp)) {
                pns = as_struct(pns->nodes[0]);
                goto testlist_comp;
            }
            // The bracket node's own child array serves as a list of one target. Unlike (a), which
            // is a plain store, [a] unpacks a sequence of exactly one item.
            c_assign_tuple(comp, OV_PARSE_NODE_NULL, 1, pns->nodes);  // [a]
            return;
        default: break;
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

// ---- simple statements ----

void c_del_stmt(compiler_t *comp, ov_parse_node_t pn) {
    // Parenthesised targets are handled by calling this function again, so nesting depth has to be
    // checked.
    OV_STACK_CHECK();
    if (OV_PARSE_NODE_IS_ID(pn)) {
        compile_delete_id(comp, leaf_qstr(pn));
        return;
    }
    if (is_kind(pn, RULE_atom_expr_normal)) {
        pns_t *pns = as_struct(pn);
        // Everything before the last trailer is only read. For del x.a[i], x and .a are loaded and
        // the delete applies to [i].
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
        // Reached when there is nothing to delete at the end of the chain, such as the call in del
        // f(x).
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
            // A comprehension has the same node kind as a parenthesised list; two children of
            // which the second is a comp_for tell it apart from del (a, b).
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
    // The helper turns a lone node into a list of one and an exprlist into its children, so del a
    // and del a, b share the loop.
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
    // The labels are set only while a loop is being compiled, so this test also catches a break in
    // the else part of an outermost loop.
    if (label == NO_LABEL) {
        compile_syntax_error(comp, (ov_parse_node_t)pns, OV_ERROR_TEXT("'break'/'continue' outside loop"));
        return;
    }
    // The second argument is the number of exception blocks opened since the loop began. With a
    // try and a with around the break inside the loop it is 2, and both must be unwound before the
    // jump lands.
    EMIT_ARG(unwind_jump, label, comp->cur_except_level - comp->break_continue_except_level);
}

void compile_return_stmt(compiler_t *comp, pns_t *pns) {
    // Only these two kinds of scope may return. Module code and class bodies are refused here.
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
    // A yield is an expression that leaves the value sent back by the caller; as a statement
    // nobody uses that value, so it is popped.
    compile_node(comp, pns->nodes[0]);
    EMIT(pop_top);
}

void compile_raise_stmt(compiler_t *comp, pns_t *pns) {
    // The operand is the number of values on the stack: 0 for a bare raise, 1 for raise A, and 2
    // for raise A from B, with A compiled first and B on top.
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
    // Emits the import itself, while the caller has already pushed the level and the fromlist.
    // *q_base receives the name to bind: for import a.b it is a, for import a.b as c it is c.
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
    // Start with one byte for each dot between the names, then add the names: a.b.c needs 2 + 3 =
    // 5 bytes. No terminator is counted, as the length is passed along to the interning call.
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
    // Only the interned name is used from here on, so the joined text is released as soon as the
    // qstr exists.
    m_free(q_ptr);
    EMIT_ARG(import, q_full, 0);
    // With an empty fromlist, importing a.b.c yields the top package a. For import a.b.c as x the
    // loads of b and then c walk down to the module that x must name. Without as, a itself is what
    // gets stored.
    if (is_as) {
        for (size_t i = 1; i < n; i++) {
            EMIT_ARG(attr, leaf_qstr(pns->nodes[i]), OV_EMIT_ACCESS_LOAD);
        }
    }
    return q_full;
}

void compile_dotted_as_name(compiler_t *comp, ov_parse_node_t pn) {
    // The import expects the level and the fromlist on the stack in this order, then leaves the
    // module for the store below.
    EMIT_ARG(load_const_small_int, 0);           // level 0 import
    EMIT_ARG(load_const_tok, OV_TOKEN_KW_NONE);  // no fromlist
    qstr q_base;
    do_import_name(comp, pn, &q_base);
    compile_store_id(comp, q_base);
}

void compile_import_name(compiler_t *comp, pns_t *pns) {
    ov_parse_node_t *nodes;
    size_t n = ov_parse_node_extract_list(&pns->nodes[0], RULE_dotted_as_names, &nodes);
    // import a, b is two complete imports in a row, each with its own level, fromlist and store.
    for (size_t i = 0; i < n; i++) {
        compile_dotted_as_name(comp, nodes[i]);
    }
}

void compile_import_from(compiler_t *comp, pns_t *pns) {
    ov_parse_node_t pn_import_source = pns->nodes[0];

    // The level: one per leading dot, three per ellipsis.
    size_t import_level = 0;
    // Three shapes have to be split: from .a import x carries dots and a name, from . import x
    // dots only, and from a import x a name only. Afterwards pn_rel holds the dots and
    // pn_import_source the name, either of which may be null.
    ov_parse_node_t pn_rel = OV_PARSE_NODE_NULL;
    if (is_kind(pn_import_source, RULE_import_from_2b)) {
        pn_rel = as_struct(pn_import_source)->nodes[0];
        pn_import_source = as_struct(pn_import_source)->nodes[1];
    } else if (OV_PARSE_NODE_IS_TOKEN(pn_import_source) ||
               is_kind(pn_import_source, RULE_one_or_more_period_or_ellipsis)) {
        pn_rel = pn_import_source;  // only dots: from . import x
        pn_import_source = OV_PARSE_NODE_NULL;
    }
    if (!OV_PARSE_NODE_IS_NULL(pn_rel)) {
        ov_parse_node_t *nodes;
        size_t n = ov_parse_node_extract_list(&pn_rel, RULE_one_or_more_period_or_ellipsis, &nodes);
        // Dots can be read as a mix of ellipsis and single periods: four leading dots given as an
        // ellipsis and a period count 3 + 1 = 4.
        for (size_t i = 0; i < n; i++) {
            import_level += OV_PARSE_NODE_IS_TOKEN_KIND(nodes[i], OV_TOKEN_DEL_PERIOD) ? 1 : 3;
        }
    }

    if (OV_PARSE_NODE_IS_TOKEN_KIND(pns->nodes[1], OV_TOKEN_OP_STAR)) {
        // A star import binds names that are not known while compiling, so only module scope
        // accepts it.
        if (comp->scope_cur->kind != SCOPE_MODULE) {
            compile_syntax_error(comp, (ov_parse_node_t)pns, OV_ERROR_TEXT("import * not at module level"));
            return;
        }
        EMIT_ARG(load_const_small_int, (ov_int_t)import_level);
        EMIT_ARG(load_const_str, OV_QSTR__x2A_);
        EMIT_ARG(build, 1, OV_EMIT_BUILD_TUPLE);
        // This form binds no module name of its own, so the name that do_import_name offers is
        // dropped.
        qstr dummy_q;
        do_import_name(comp, pn_import_source, &dummy_q);
        EMIT_ARG(import, OV_QSTR_, 2);
        return;
    }

    // The level is pushed first, then the wanted names as a tuple of strings. These are the names
    // looked up in the module; any as names matter only for the stores further down.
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
    // The fromlist is not empty here, so importing a.b gives b itself and not a. That is why no
    // attribute loads are needed.
    do_import_name(comp, pn_import_source, &dummy_q);
    // Each round takes one name out of the module and stores it under its as name, or under its
    // own. The module stays on the stack through the whole loop and is popped after it.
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
    // Declarations only change how the scope sees its names, and that is settled in the scope
    // pass. Later passes have nothing to emit for them.
    if (comp->pass != OV_PASS_SCOPE) {
        return;
    }
    bool is_global = OV_PARSE_NODE_STRUCT_KIND(pns) == RULE_global_stmt;
    // Whether nonlocal is allowed depends on the scope alone, so it is checked once before the
    // names; a global statement skips this test.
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
        // Errors about a single name are reported against the statement node, because a name leaf
        // is not passed along.
        compile_declare_global_or_nonlocal(comp, (ov_parse_node_t)pns, leaf_qstr(nodes[i]), is_global);
    }
}

void compile_assert_stmt(compiler_t *comp, pns_t *pns) {
    size_t l_end = comp_next_label(comp);
    // A true condition jumps over the raise. For a constant true condition this is a plain jump;
    // for a constant false one nothing is emitted and the raise is reached directly.
    c_if_cond(comp, pns->nodes[0], true, l_end);
    // Loaded straight from the globals, so a local variable called AssertionError does not change
    // what is raised.
    EMIT_ARG(load_global, OV_QSTR_AssertionError, ID_INFO_KIND_GLOBAL_EXPLICIT);
    // With a message the class is called with one argument and the instance is raised; without one
    // the class itself is the operand of the raise.
    if (!OV_PARSE_NODE_IS_NULL(pns->nodes[1])) {
        compile_node(comp, pns->nodes[1]);  // the message
        EMIT_ARG(call_function, 1, 0, 0);
    }
    EMIT_ARG(raise_varargs, 1);
    EMIT_ARG(label_assign, l_end);
}

// ---- compound statements ----

void compile_if_stmt(compiler_t *comp, pns_t *pns) {
    // Branches that ran jump here. The label is assigned even when no branch jumps to it, as in an
    // if without elif or else.
    size_t l_end = comp_next_label(comp);

    // The if part: a constant false condition drops the branch, a constant true one the rest.
    if (!node_is_const_false(pns->nodes[0])) {
        // Each condition gets its own label for the false case, placed right after its branch, so
        // a failed test goes on with the next elif or the else.
        size_t l_fail = comp_next_label(comp);
        c_if_cond(comp, pns->nodes[0], false, l_fail);
        compile_node(comp, pns->nodes[1]);
        if (node_is_const_true(pns->nodes[0])) {
            goto done;
        }
        // With neither elif nor else, the branch already ends where l_end is, so the jump is left
        // out.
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
            // A branch that can never run is skipped whole, its test included. The following ones
            // are still compiled.
            if (node_is_const_false(pns_elif->nodes[0])) {
                continue;
            }
            size_t l_fail = comp_next_label(comp);
            c_if_cond(comp, pns_elif->nodes[0], false, l_fail);
            compile_node(comp, pns_elif->nodes[1]);
            // After a constant true condition no later elif or else can be reached, so none of
            // them is compiled.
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

// Opens a loop: saves the outer targets in local variables, takes two new labels and records the
// except level. It declares variables in the function that uses it, so END_BREAK_CONTINUE_BLOCK
// must stand in the same scope.
#define START_BREAK_CONTINUE_BLOCK                                                \
    uint16_t old_break_label = comp->break_label;                                 \
    uint16_t old_continue_label = comp->continue_label;                           \
    uint16_t old_break_continue_except_level = comp->break_continue_except_level; \
    size_t break_label = comp_next_label(comp);                                   \
    size_t continue_label = comp_next_label(comp);                                \
    comp->break_label = (uint16_t)break_label;                                    \
    comp->continue_label = (uint16_t)continue_label;                              \
    comp->break_continue_except_level = comp->cur_except_level;

// Gives break and continue back to the outer loop. The loops below use it before compiling their
// else part, because a break there belongs to the enclosing loop.
#define END_BREAK_CONTINUE_BLOCK               \
    comp->break_label = old_break_label;       \
    comp->continue_label = old_continue_label; \
    comp->break_continue_except_level = old_break_continue_except_level;

void compile_while_stmt(compiler_t *comp, pns_t *pns) {
    START_BREAK_CONTINUE_BLOCK
    if (!node_is_const_false(pns->nodes[0])) {
        size_t top_label = comp_next_label(comp);
        // The test sits at the foot of the loop, where continue_label is. A loop that might not
        // run at all has to go there first; while True can start with the body.
        if (!node_is_const_true(pns->nodes[0])) {
            EMIT_ARG(jump, continue_label);
        }
        EMIT_ARG(label_assign, top_label);
        compile_node(comp, pns->nodes[1]);
        EMIT_ARG(label_assign, continue_label);
        // A true condition goes back to the top; a false one falls out into the else part. A break
        // jumps to break_label, which lies after the else, and so skips it.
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

    // An end that is not a literal is evaluated once and kept below the counter for the whole
    // loop. A small-int end needs no slot, as it can be loaded again for each comparison.
    bool end_on_stack = !OV_PARSE_NODE_IS_SMALL_INT(pn_end);
    if (end_on_stack) {
        compile_node(comp, pn_end);
    }
    compile_node(comp, pn_start);
    // The first comparison comes before the first round, so range(0) runs no body and leaves the
    // variable unassigned.
    EMIT_ARG(jump, entry_label);
    EMIT_ARG(label_assign, top_label);
    // The variable gets a copy, while the counter itself stays on the stack. Assigning to the
    // variable in the body therefore does not alter the number of rounds, just as with a real
    // range.
    EMIT(dup_top);
    c_assign(comp, pn_var, ASSIGN_STORE);
    compile_node(comp, pn_body);
    // A continue still has to advance the counter, so its label stands before the addition and not
    // at the test.
    EMIT_ARG(label_assign, continue_label);
    compile_node(comp, pn_step);
    EMIT_ARG(binary_op, OV_BINARY_OP_INPLACE_ADD);
    EMIT_ARG(label_assign, entry_label);
    // From end, i the two steps make end, i, i, end: the comparison uses up the upper pair and the
    // lower pair is kept for the next round. With a literal end the stack is i, i, end.
    if (end_on_stack) {
        EMIT(dup_top_two);
        EMIT(rot_two);
    } else {
        EMIT(dup_top);
        compile_node(comp, pn_end);
    }
    // The sign of the step picks the comparison. range(5, 0, -2) gives 5, 3, 1 and stops at -1
    // because -1 > 0 is false; range(3) stops when 3 < 3 is false.
    ov_int_t step = OV_PARSE_NODE_LEAF_SMALL_INT(pn_step);
    EMIT_ARG(binary_op, step >= 0 ? OV_BINARY_OP_LESS : OV_BINARY_OP_MORE);
    EMIT_ARG(pop_jump_if, true, top_label);

    END_BREAK_CONTINUE_BLOCK

    if (!OV_PARSE_NODE_IS_NULL(pn_else)) {
        size_t end_label = comp_next_label(comp);
        // Two ways lead out of the loop, both with the counter and perhaps the end still on the
        // stack. The normal end drops them before the else part runs.
        EMIT(pop_top);
        if (end_on_stack) {
            EMIT(pop_top);
        }
        compile_node(comp, pn_else);
        EMIT_ARG(jump, end_label);
        // The break path arrives with those values still present, so the tracked depth is raised
        // again before break_label. This follows a jump, so no running code passes through here.
        EMIT_ARG(adjust_stack_size, end_on_stack ? 2 : 1);
        EMIT_ARG(label_assign, break_label);
        EMIT(pop_top);
        if (end_on_stack) {
            EMIT(pop_top);
        }
        EMIT_ARG(label_assign, end_label);
    } else {
        // Without an else part, a break and the normal end meet here and share the same pops.
        EMIT_ARG(label_assign, break_label);
        EMIT(pop_top);
        if (end_on_stack) {
            EMIT(pop_top);
        }
    }
}

bool is_range_call(ov_parse_node_t pn_iter, ov_parse_node_t *pn_start, ov_parse_node_t *pn_end,
                   ov_parse_node_t *pn_step) {
    // Decides from the tree alone whether a loop can use the counting form, and fills in the
    // missing arguments. The three outputs mean something only when the result is true.
    if (!is_kind(pn_iter, RULE_atom_expr_normal)) {
        return false;
    }
    pns_t *pns_it = as_struct(pn_iter);
    // The call has to be the whole iterable: range(9)[2:] has a list of trailers instead of a
    // single one and takes the general loop.
    if (!OV_PARSE_NODE_IS_ID(pns_it->nodes[0]) || leaf_qstr(pns_it->nodes[0]) != OV_QSTR_range ||
        !is_kind(pns_it->nodes[1], RULE_trailer_paren)) {
        return false;
    }
    ov_parse_node_t pn_range_args = as_struct(pns_it->nodes[1])->nodes[0];
    ov_parse_node_t *args;
    size_t n_args = ov_parse_node_extract_list(&pn_range_args, RULE_arglist, &args);
    // A wrong number of arguments goes to the general loop, where the real call to range can raise
    // its usual error.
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
    // One argument is the end, with start 0 and step 1 as set above; two are start and end.
    if (n_args == 1) {
        *pn_end = args[0];
    } else {
        *pn_start = args[0];
        *pn_end = args[1];
        if (n_args == 3) {
            *pn_step = args[2];
            // The loop must know the direction while compiling, so a variable step is refused. A
            // zero step is refused too, and the call to range then deals with it at run time.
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
        // This form needs a plain name as its target. A target such as a, b or x[i] goes through
        // the iterator below.
        if (is_range_call(pns->nodes[1], &pn_start, &pn_end, &pn_step)) {
            compile_for_stmt_optimised_range(comp, pns->nodes[0], pn_start, pn_end, pn_step, pns->nodes[2],
                                             pns->nodes[3]);
            return;
        }
    }

    // Only the field in comp gets the mark. The local break_label stays the bare number, which is
    // the one assigned at the end.
    START_BREAK_CONTINUE_BLOCK
    comp->break_label |= FOR_LOOP_MARK;  // its iterator takes 4 stack slots

    size_t pop_label = comp_next_label(comp);
    compile_node(comp, pns->nodes[1]);  // the iterable
    // The true asks for the iterator to be kept in stack slots, the ones FOR_LOOP_MARK refers to.
    EMIT_ARG(get_iter, true);
    EMIT_ARG(label_assign, continue_label);
    // While there are items the next one is pushed for the store below; when they run out, control
    // goes to pop_label, where for_iter_end closes the loop.
    EMIT_ARG(for_iter, pop_label);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    compile_node(comp, pns->nodes[2]);
    EMIT_ARG(jump, continue_label);
    EMIT_ARG(label_assign, pop_label);
    EMIT(for_iter_end);

    END_BREAK_CONTINUE_BLOCK

    compile_node(comp, pns->nodes[3]);  // else
    // A break lands here, after for_iter_end and the else part, with the iterator already removed
    // by the unwinding jump.
    EMIT_ARG(label_assign, break_label);
}

void compile_try_except(compiler_t *comp, ov_parse_node_t pn_body, size_t n_except, ov_parse_node_t *pn_excepts,
                        ov_parse_node_t pn_else) {
    // l1 starts the handler, success_label leads to the else part, and l2, taken later, is the
    // common end for clauses that handled the exception.
    size_t l1 = comp_next_label(comp);
    size_t success_label = comp_next_label(comp);

    compile_increase_except_level(comp, l1, OV_EMIT_SETUP_BLOCK_EXCEPT);
    compile_node(comp, pn_body);
    // A body that ends without an exception closes the block and skips every clause.
    EMIT_ARG(pop_except_jump, success_label, false);

    EMIT_ARG(label_assign, l1);
    EMIT(start_except_handler);

    size_t l2 = comp_next_label(comp);
    for (size_t i = 0; i < n_except; i++) {
        assert(is_kind(pn_excepts[i], RULE_try_stmt_except));
        pns_t *pns_except = as_struct(pn_excepts[i]);

        qstr qstr_exception_local = 0;
        // The point where a clause that does not match passes the exception on to the next one. It
        // is taken for a bare except as well, though no test jumps to it there.
        size_t end_finally_label = comp_next_label(comp);

        if (OV_PARSE_NODE_IS_NULL(pns_except->nodes[0])) {
            // A bare except must be the last clause.
            if (i + 1 != n_except) {
                compile_syntax_error(comp, pn_excepts[i], OV_ERROR_TEXT("default 'except' must be last"));
                // The level was raised for the body and has to come down on this early return too,
                // or the enclosing code would go on with a wrong count.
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
            // The match uses up one exception object, so a copy is compared and the original
            // remains for the next clause or for storing.
            EMIT(dup_top);
            compile_node(comp, pns_exception_expr);
            EMIT_ARG(binary_op, OV_BINARY_OP_EXCEPTION_MATCH);
            EMIT_ARG(pop_jump_if, false, end_finally_label);
        }

        // 0 means the clause has no as name. In both cases the exception leaves the stack before
        // the clause body starts.
        if (qstr_exception_local == 0) {
            EMIT(pop_top);
        } else {
            compile_store_id(comp, qstr_exception_local);
        }

        // With `as e`, e is deleted after the clause, also when the clause raises.
        size_t l3 = 0;
        if (qstr_exception_local != 0) {
            l3 = comp_next_label(comp);
            // This second block lies inside the handler, so the clause body counts as one level
            // deeper. A break in it then also unwinds this block, and the name is removed.
            compile_increase_except_level(comp, l3, OV_EMIT_SETUP_BLOCK_FINALLY);
        }
        compile_node(comp, pns_except->nodes[1]);
        if (qstr_exception_local != 0) {
            // The None says that nothing was raised. It puts one value on the stack, just as an
            // exception arriving at l3 would, so both ways can share the code.
            EMIT_ARG(load_const_tok, OV_TOKEN_KW_NONE);
            EMIT_ARG(label_assign, l3);
            EMIT_ARG(adjust_stack_size, 1);
            // The name is bound to None before it is deleted, so the delete works even if the
            // clause body has already deleted it.
            EMIT_ARG(load_const_tok, OV_TOKEN_KW_NONE);
            compile_store_id(comp, qstr_exception_local);
            compile_delete_id(comp, qstr_exception_local);
            EMIT_ARG(adjust_stack_size, -1);
            compile_decrease_except_level(comp);
            EMIT(end_finally);
        }
        // A handled exception goes past the else part to l2. The other jump of this kind, after
        // the try body, goes to success_label and does run the else.
        EMIT_ARG(pop_except_jump, l2, true);
        EMIT_ARG(label_assign, end_finally_label);
        EMIT_ARG(adjust_stack_size, 1);  // the exception is still on the stack here
    }

    // If no clause matched, the exception is still on the stack and end_finally raises it again.
    compile_decrease_except_level(comp);
    EMIT(end_finally);
    EMIT(end_except_handler);

    // The else part is compiled after the block is closed, so the clauses above do not catch what
    // it raises.
    EMIT_ARG(label_assign, success_label);
    compile_node(comp, pn_else);
    EMIT_ARG(label_assign, l2);
}

void compile_try_finally(compiler_t *comp, ov_parse_node_t pn_body, size_t n_except, ov_parse_node_t *pn_except,
                         ov_parse_node_t pn_else, ov_parse_node_t pn_finally) {
    // When there are except clauses, the whole try-except-else is compiled inside this one block.
    // The finally part then also runs if a clause or the else part raises.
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
    // Leaving the protected code normally pushes None where an exception would be, so the finally
    // code starts with one value either way and end_finally can tell whether to raise again.
    EMIT_ARG(load_const_tok, OV_TOKEN_KW_NONE);
    EMIT_ARG(label_assign, l_finally_block);
    EMIT_ARG(adjust_stack_size, 1);
    compile_node(comp, pn_finally);
    // The extra slot was reserved for the finally code only and is given back before the block is
    // closed.
    EMIT_ARG(adjust_stack_size, -1);
    compile_decrease_except_level(comp);
    EMIT(end_finally);
}

void compile_try_stmt(compiler_t *comp, pns_t *pns) {
    assert(OV_PARSE_NODE_IS_STRUCT(pns->nodes[1]));
    pns_t *pns2 = as_struct(pns->nodes[1]);
    // The kind of the second child tells the forms apart: finally alone, clauses with an else or a
    // finally, or just clauses.
    if (OV_PARSE_NODE_STRUCT_KIND(pns2) == RULE_try_stmt_finally) {
        // try-finally
        compile_try_finally(comp, pns->nodes[0], 0, nullptr, OV_PARSE_NODE_NULL, pns2->nodes[0]);
    } else if (OV_PARSE_NODE_STRUCT_KIND(pns2) == RULE_try_stmt_except_and_more) {
        // try-except, possibly with else and finally
        ov_parse_node_t *pn_excepts;
        size_t n_except = ov_parse_node_extract_list(&pns2->nodes[0], RULE_try_stmt_except_list, &pn_excepts);
        // Slot 1 is the else part, which may be null, and slot 2 the finally part. Without the
        // latter no outer block is needed.
        if (OV_PARSE_NODE_IS_NULL(pns2->nodes[2])) {
            compile_try_except(comp, pns->nodes[0], n_except, pn_excepts, pns2->nodes[1]);
        } else {
            compile_try_finally(comp, pns->nodes[0], n_except, pn_excepts, pns2->nodes[1],
                                as_struct(pns2->nodes[2])->nodes[0]);
        }
    } else {
        // a single except clause without else or finally
        ov_parse_node_t *pn_excepts;
        // One clause and a list of clauses both end up here, and the list helper makes the two
        // look alike.
        size_t n_except = ov_parse_node_extract_list(&pns->nodes[1], RULE_try_stmt_except_list, &pn_excepts);
        compile_try_except(comp, pns->nodes[0], n_except, pn_excepts, OV_PARSE_NODE_NULL);
    }
}

void compile_with_stmt_helper(compiler_t *comp, size_t n, ov_parse_node_t *nodes, ov_parse_node_t body) {
    // One level per item: a long item list of plain names never reaches compile_node's check.
    OV_STACK_CHECK();
    // All items are open by now, so the body goes inside the innermost one.
    if (n == 0) {
        compile_node(comp, body);
        return;
    }
    size_t l_end = comp_next_label(comp);
    if (is_kind(nodes[0], RULE_with_item)) {
        pns_t *pns = as_struct(nodes[0]);
        compile_node(comp, pns->nodes[0]);
        // The context expression was compiled before the block is opened, so an error in it is
        // outside. The target of as is assigned after that, so an error in the assignment is
        // covered.
        compile_increase_except_level(comp, l_end, OV_EMIT_SETUP_BLOCK_WITH);
        c_assign(comp, pns->nodes[1], ASSIGN_STORE);
    } else {
        compile_node(comp, nodes[0]);
        compile_increase_except_level(comp, l_end, OV_EMIT_SETUP_BLOCK_WITH);
        // Without as, the value from entering the context is not wanted.
        EMIT(pop_top);
    }
    // The next item is compiled inside this one, so with a, b opens a and then b, and closes b
    // before a.
    compile_with_stmt_helper(comp, n - 1, nodes + 1, body);
    EMIT_ARG(with_cleanup, l_end);
    compile_decrease_except_level(comp);
    EMIT(end_finally);
}

// with (or async with) over each item of the list, nested one inside the other.
void compile_with_items(compiler_t *comp, pns_t *pns, with_helper_t helper) {
    ov_parse_node_t *nodes;
    size_t n = ov_parse_node_extract_list(&pns->nodes[0], RULE_with_stmt_list, &nodes);
    assert(n > 0);
    // The helper gets the complete list and works through it by recursion; nodes[1] is the body
    // they share.
    helper(comp, n, nodes, pns->nodes[1]);
}

void compile_with_stmt(compiler_t *comp, pns_t *pns) { compile_with_items(comp, pns, compile_with_stmt_helper); }

// await obj.method(): LOAD_METHOD; CALL_METHOD 0; GET_ITER; LOAD_CONST_NONE; YIELD_FROM.
void compile_await_object_method(compiler_t *comp, qstr method) {
    // The object on top of the stack is used up, and the result of the await takes its place.
    // Callers that still need the object have to duplicate it first.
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
    // The iterable is replaced by its async iterator, which then stays on the stack until the last
    // line of this function.
    EMIT_ARG(load_method, OV_QSTR___aiter__, false);
    EMIT_ARG(call_method, 0, 0, 0);

    START_BREAK_CONTINUE_BLOCK

    EMIT_ARG(label_assign, continue_label);

    // The block covers fetching and storing the next item. The loop's except level was recorded
    // just before, so it does not count this block.
    compile_increase_except_level(comp, try_exception_label, OV_EMIT_SETUP_BLOCK_EXCEPT);
    // __anext__ uses up its object, so a copy of the iterator is called and the original is kept
    // for the next round.
    EMIT(dup_top);
    compile_await_object_method(comp, OV_QSTR___anext__);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    EMIT_ARG(pop_except_jump, try_else_label, false);

    EMIT_ARG(label_assign, try_exception_label);
    EMIT(start_except_handler);
    // The handler looks for StopAsyncIteration alone. The copy is for the match; if it fails, the
    // original is still there to be raised again.
    EMIT(dup_top);
    EMIT_ARG(load_global, OV_QSTR_StopAsyncIteration, ID_INFO_KIND_GLOBAL_EXPLICIT);
    EMIT_ARG(binary_op, OV_BINARY_OP_EXCEPTION_MATCH);
    EMIT_ARG(pop_jump_if, false, try_finally_label);
    // The end of the iteration: the exception is dropped, and control leaves for the else part.
    EMIT(pop_top);
    EMIT_ARG(pop_except_jump, while_else_label, true);

    EMIT_ARG(label_assign, try_finally_label);
    EMIT_ARG(adjust_stack_size, 1);
    // The block is closed before the body is compiled. A StopAsyncIteration raised by the body is
    // therefore not taken for the end of the loop, and a break in the body has no block of this
    // loop to unwind.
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
    // The else part and a break both arrive with the iterator on the stack, so one pop serves the
    // two. This is why break_label gets no FOR_LOOP_MARK here.
    EMIT(pop_top);  // the async iterator
}

void compile_async_with_stmt_helper(compiler_t *comp, size_t n, ov_parse_node_t *nodes, ov_parse_node_t body) {
    OV_STACK_CHECK();
    if (n == 0) {
        compile_node(comp, body);
        return;
    }
    // The block can end in three ways, each needing its own stack handling before __aexit__ is
    // awaited: normally, with an exception, or by a return or jump that passes through. All three
    // meet at l_end.
    size_t l_finally_block = comp_next_label(comp);
    size_t l_aexit_no_exc = comp_next_label(comp);
    size_t l_ret_unwind_jump = comp_next_label(comp);
    size_t l_end = comp_next_label(comp);

    if (is_kind(nodes[0], RULE_with_item)) {
        pns_t *pns = as_struct(nodes[0]);
        compile_node(comp, pns->nodes[0]);
        // One copy of the manager is used for __aenter__; the other stays on the stack below the
        // body, for __aexit__.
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
    // The same three slots as in compile_try_finally are reserved while the body is compiled, and
    // taken back directly after it.
    EMIT_ARG(adjust_stack_size, 3);
    compile_async_with_stmt_helper(comp, n - 1, nodes + 1, body);
    EMIT_ARG(adjust_stack_size, -3);

    // Finally: with the exception (or None) on the stack.
    EMIT_ARG(async_with_setup_finally, l_aexit_no_exc, l_finally_block, l_ret_unwind_jump);

    // An exception: __aexit__(type, value, None).
    EMIT(dup_top);
    // With manager m and exception e the stack is m, e, e. rot_three makes it e, m, e and rot_two
    // e, e, m, which puts the manager on top for the method load.
    EMIT(rot_three);
    EMIT(rot_two);
    EMIT_ARG(load_method, OV_QSTR___aexit__, false);
    // The method and its object take two slots above e, e. Two rotations lift the upper e over
    // both, leaving the lower e as the copy to raise again if needed.
    EMIT(rot_three);
    EMIT(rot_three);
    EMIT(dup_top);
    // Replaces the duplicate by its class; the swap after it puts the class below the value, in
    // the order __aexit__ takes them. None stands in the place of the traceback.
    EMIT_ARG(attr, OV_QSTR___class__, OV_EMIT_ACCESS_LOAD);
    EMIT(rot_two);
    EMIT_ARG(load_const_tok, OV_TOKEN_KW_NONE);
    EMIT_ARG(call_method, 3, 0, 0);
    EMIT_ARG(get_iter, false);
    EMIT_ARG(load_const_tok, OV_TOKEN_KW_NONE);
    EMIT_ARG(yield, 1);
    // A false result from __aexit__ means the exception goes on: the saved copy is left on the
    // stack for end_finally.
    EMIT_ARG(pop_jump_if, false, l_end);
    // A true result swallows the exception, so the saved copy is replaced by None and end_finally
    // has nothing to raise.
    EMIT(pop_top);
    EMIT_ARG(load_const_tok, OV_TOKEN_KW_NONE);
    EMIT_ARG(jump, l_end);
    // No code runs on from the jump above. The tracked depth goes from one value to three, which
    // is what the next label is entered with: the manager and two values above it.
    EMIT_ARG(adjust_stack_size, 2);

    // A return or unwinding jump through the with.
    EMIT_ARG(label_assign, l_ret_unwind_jump);
    // Two rotations bring the manager from third place to the top, above the two values that
    // describe the pending return or jump.
    EMIT(rot_three);
    EMIT(rot_three);
    EMIT_ARG(label_assign, l_aexit_no_exc);
    // A normal end joins here with the manager on top. No exception is pending on either path, so
    // __aexit__ gets None three times.
    EMIT_ARG(load_method, OV_QSTR___aexit__, false);
    EMIT_ARG(load_const_tok, OV_TOKEN_KW_NONE);
    EMIT(dup_top);
    EMIT(dup_top);
    EMIT_ARG(call_method, 3, 0, 0);
    EMIT_ARG(get_iter, false);
    EMIT_ARG(load_const_tok, OV_TOKEN_KW_NONE);
    EMIT_ARG(yield, 1);
    // The result of __aexit__ counts only when there is an exception to swallow, so here it is
    // thrown away.
    EMIT(pop_top);
    // The unwinding path still has two values at this point, but the exception path reaches l_end
    // with one. The tracked depth is set to match the latter.
    EMIT_ARG(adjust_stack_size, -1);

    EMIT_ARG(label_assign, l_end);
    compile_decrease_except_level(comp);
    EMIT(end_finally);
}

void compile_async_with_stmt(compiler_t *comp, pns_t *pns) {
    compile_with_items(comp, pns, compile_async_with_stmt_helper);
}

void compile_async_stmt(compiler_t *comp, pns_t *pns) {
    // nodes[0] is the statement after async, a def, for or with, compiled by its own handler. The
    // async form of for and with needs the checks below first.
    assert(OV_PARSE_NODE_IS_STRUCT(pns->nodes[0]));
    pns_t *pns0 = as_struct(pns->nodes[0]);
    if (OV_PARSE_NODE_STRUCT_KIND(pns0) == RULE_funcdef) {
        compile_funcdef(comp, pns0);
        // Slot 4 of the function's node is read as its scope, after compile_funcdef has returned.
        // The flags set on it are what the check below looks at when an async for or with in that
        // function is compiled.
        scope_t *fscope = (scope_t *)pns0->nodes[4];
        fscope->scope_flags |= SCOPE_FLAG_GENERATOR | SCOPE_FLAG_ASYNC;
        return;
    }
    // The awaits in these statements are emitted as yields, so the surrounding function must be a
    // generator. An async def has that flag from the branch above.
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
    // Loading a constant has no effect, so such a statement can be dropped. A name is not counted,
    // because looking it up can raise a NameError.
    return (OV_PARSE_NODE_IS_LEAF(pn) && !OV_PARSE_NODE_IS_ID(pn)) || is_kind(pn, RULE_const_object);
}

void compile_expr_stmt(compiler_t *comp, pns_t *pns) {
    ov_parse_node_t pn_rhs = pns->nodes[1];
    if (OV_PARSE_NODE_IS_NULL(pn_rhs)) {
        // Only expressions at the top level are printed. Inside a function or class body the value
        // is dropped as in a normal program.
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
            // Only a plain name can be declared, and only in the scope pass. Other targets, as in
            // x.y: int, compile to nothing.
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
        // For a[i] += v the stack goes a, i, a[i], then v is added on top, the operator leaves a,
        // i, sum, and the last call stores it. The old value is read before v is evaluated.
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
        // For a = b = c = v the list holds b, c, v, so rhs is 2: the index of the value and also
        // the number of further targets.
        size_t rhs = OV_PARSE_NODE_STRUCT_NUM_NODES(pns1) - 1;
        compile_node(comp, pns1->nodes[rhs]);
        // Every target except the last needs its own copy, because a store uses one up. The loop
        // leaves out the copy for the last target, so the stack ends as it began.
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
    // Exactly two items on each side and no star among them allow a swap on the stack. Other
    // lengths, or a star, go through the tuple form at the end.
    if (is_kind(pn_value, RULE_testlist_star_expr) && is_kind(pn_lhs, RULE_testlist_star_expr) &&
        num_nodes(pn_value) == 2 && num_nodes(pn_lhs) == 2) {
        pns_t *l = as_struct(pn_lhs);
        pns_t *r = as_struct(pn_value);
        if (!is_kind(l->nodes[0], RULE_star_expr) && !is_kind(l->nodes[1], RULE_star_expr) &&
            !is_kind(r->nodes[0], RULE_star_expr) && !is_kind(r->nodes[1], RULE_star_expr)) {
            // a, b = c, d: no tuple is built.
            compile_node(comp, r->nodes[0]);
            compile_node(comp, r->nodes[1]);
            // After c and d the stack has d on top. The swap puts c there, so a is stored before
            // b, and both values were evaluated before either store, which makes a, b = b, a work.
            EMIT(rot_two);
            c_assign(comp, l->nodes[0], ASSIGN_STORE);
            c_assign(comp, l->nodes[1], ASSIGN_STORE);
            return;
        }
    }
    // The general form: the value is complete on the stack before the target's own object and
    // index are evaluated.
    compile_node(comp, pn_value);
    c_assign(comp, pn_lhs, ASSIGN_STORE);
}

}  // namespace ov_compile_impl
