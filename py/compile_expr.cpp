// The compiler: expressions, displays and comprehensions.
#include "py/compile_impl.h"

namespace ov_compile_impl {

// ---- expressions ----

void compile_test_if_expr(compiler_t *comp, pns_t *pns) {
    assert(is_kind(pns->nodes[1], RULE_test_if_else));
    pns_t *pns_test_if_else = as_struct(pns->nodes[1]);
    size_t l_fail = comp_next_label(comp);
    size_t l_end = comp_next_label(comp);
    // The condition is the middle part of the source text but runs first, so just one of the two
    // values is ever computed.
    c_if_cond(comp, pns_test_if_else->nodes[0], false, l_fail);
    compile_node(comp, pns->nodes[0]);
    EMIT_ARG(jump, l_end);
    EMIT_ARG(label_assign, l_fail);
    EMIT_ARG(adjust_stack_size, -1);  // the value of the other branch is not here
    compile_node(comp, pns_test_if_else->nodes[1]);
    EMIT_ARG(label_assign, l_end);
}

void compile_or_and_test(compiler_t *comp, pns_t *pns) {
    // For "or" a true operand ends the test, for "and" a false one. The jump keeps the operand as
    // the result; without the jump it is popped and the next operand is computed.
    bool cond = OV_PARSE_NODE_STRUCT_KIND(pns) == RULE_or_test;
    size_t l_end = comp_next_label(comp);
    size_t n = OV_PARSE_NODE_STRUCT_NUM_NODES(pns);
    for (size_t i = 0; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
        // The last operand needs no test, since its value is the result whatever it is. Both ways
        // of reaching the end label thus leave exactly one value.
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
        // The subtraction turns the token straight into the operator, so the comparison tokens and
        // the binary operators must keep the same relative order. A change to either enumeration
        // would silently select other operators.
        return (int)tok - 52;  // < > == <= >= !=
    }
    pns_t *pns = as_struct(pn_op);
    if (OV_PARSE_NODE_STRUCT_KIND(pns) == RULE_comp_op_not_in) {
        return OV_BINARY_OP_NOT_IN;
    }
    assert(OV_PARSE_NODE_STRUCT_KIND(pns) == RULE_comp_op_is);
    // The child is null for a plain "is" and present for "is not".
    return OV_PARSE_NODE_IS_NULL(pns->nodes[0]) ? OV_BINARY_OP_IS : OV_BINARY_OP_IS_NOT;
}

void compile_comparison(compiler_t *comp, pns_t *pns) {
    size_t num = OV_PARSE_NODE_STRUCT_NUM_NODES(pns);
    compile_node(comp, pns->nodes[0]);
    // Operands are at even indexes and operators at odd ones: a < b has 3 nodes and a < b < c has
    // 5, so more than 3 means a chain.
    bool multi = num > 3;
    size_t l_fail = 0;
    if (multi) {
        l_fail = comp_next_label(comp);
    }
    for (size_t i = 1; i + 1 < num; i += 2) {
        compile_node(comp, pns->nodes[i + 1]);
        if (i + 2 < num) {
            // The middle operand is used twice but computed once. For a < b < c the stack goes
            // from a, b to a, b, b and then to b, a, b; the comparison leaves b below its result.
            EMIT(dup_top);
            EMIT(rot_three);
        }
        EMIT_ARG(binary_op, comparison_op(pns->nodes[i]));
        if (i + 2 < num) {
            // A false result jumps with the spare operand still below it. A true result is popped,
            // and the spare operand becomes the left side of the next comparison.
            EMIT_ARG(jump_if_or_pop, false, l_fail);
        }
    }
    if (multi) {
        size_t l_end = comp_next_label(comp);
        // A chain that runs to its end has one value on the stack and must skip the clean-up,
        // which expects two.
        EMIT_ARG(jump, l_end);
        EMIT_ARG(label_assign, l_fail);
        // The depth counted so far is that of the finished chain, with one value. The jumps to
        // this label arrive with the spare operand as well, so one is added before the swap and
        // the pop remove it.
        EMIT_ARG(adjust_stack_size, 1);
        EMIT(rot_two);
        EMIT(pop_top);
        EMIT_ARG(label_assign, l_end);
    }
}

void compile_star_expr(compiler_t *comp, pns_t *pns) {
    // Star arguments of a call have a node kind of their own and are handled in
    // compile_trailer_paren_helper, so they do not end up here.
    compile_syntax_error(comp, (ov_parse_node_t)pns, OV_ERROR_TEXT("*x must be assignment target"));
}

void compile_binary_op(compiler_t *comp, pns_t *pns) {
    ov_binary_op_t op;
    // The rule itself tells the operator, so the children are operands alone. A kind not listed
    // here is compiled as AND.
    switch (OV_PARSE_NODE_STRUCT_KIND(pns)) {
        case RULE_expr: op = OV_BINARY_OP_OR; break;
        case RULE_xor_expr: op = OV_BINARY_OP_XOR; break;
        default: op = OV_BINARY_OP_AND; break;
    }
    size_t n = OV_PARSE_NODE_STRUCT_NUM_NODES(pns);
    compile_node(comp, pns->nodes[0]);
    // Applying the operator after each operand groups from the left: a | b | c is computed as (a |
    // b) | c, with at most two of these values on the stack at a time.
    for (size_t i = 1; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
        EMIT_ARG(binary_op, op);
    }
}

void compile_term(compiler_t *comp, pns_t *pns) {
    size_t n = OV_PARSE_NODE_STRUCT_NUM_NODES(pns);
    compile_node(comp, pns->nodes[0]);
    // Operands and operators alternate. For a / b * c the loop runs with i at 1 and 3, and the
    // quotient is ready before c is computed.
    for (size_t i = 1; i + 1 < n; i += 2) {
        compile_node(comp, pns->nodes[i + 1]);
        // As in comparison_op, the token becomes the operator by subtraction, so both enumerations
        // must stay in step.
        int op = (int)OV_PARSE_NODE_LEAF_ARG(pns->nodes[i]) - 36;
        EMIT_ARG(binary_op, op);
    }
}

void compile_factor_2(compiler_t *comp, pns_t *pns) {
    // The operator comes first in the node, but its operand must be on the stack before the
    // operation is emitted.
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

// The argument list of a call (callable, and for methods self, already pushed).
void compile_trailer_paren_helper(compiler_t *comp, ov_parse_node_t pn_arglist, bool is_method_call,
                                  size_t n_positional_extra) {
    ov_parse_node_t *args;
    size_t n_args = ov_parse_node_extract_list(&pn_arglist, RULE_arglist, &args);

    // Arguments pushed by the caller, such as the body and name of a class, count from the start,
    // so that the positions in the star mask match the real slots on the stack.
    size_t n_positional = n_positional_extra;
    size_t n_keyword = 0;
    size_t star_flags = 0;
    bool have_dbl_star = false;
    uint32_t star_args = 0;
    for (size_t i = 0; i < n_args; i++) {
        ov_parse_node_t pn = args[i];
        if (is_kind(pn, RULE_arglist_star)) {
            // A ** argument also raises n_keyword, so this test must come first to report the more
            // exact message. The other positional forms below keep the same order.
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
            // The position is also the bit number in the mask, so the highest usable bit is 29.
            // Values pushed by the caller take up positions too.
            if (position >= 30) {
                compile_syntax_error(comp, pn, OV_ERROR_TEXT("too many args"));
                return;
            }
            // One bit marks each positional slot that holds an iterable to unpack. In f(a, *b, c)
            // b is at position 1 and the mask is 2; in class C(*b) two slots are already taken and
            // the mask is 4.
            star_args |= 1u << position;
            star_flags |= OV_EMIT_STAR_FLAG_SINGLE;
            compile_node(comp, as_struct(pn)->nodes[0]);
            n_positional++;
        } else if (is_kind(pn, RULE_arglist_dbl_star)) {
            have_dbl_star = true;
            star_flags |= OV_EMIT_STAR_FLAG_SINGLE;
            // The mapping takes the place of a keyword pair, with a null where the name would be.
            // That lets it be counted with the ordinary name and value pairs.
            EMIT(load_null);
            compile_node(comp, as_struct(pn)->nodes[0]);
            n_keyword++;
        } else if (is_kind(pn, RULE_argument)) {
            pns_t *pns_arg = as_struct(pn);
            // A generator expression as an argument, as in f(x for x in y). The node has an
            // element and a comp_for, the two children compile_comprehension expects, and its
            // result counts as one positional value.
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
                // The helper leaves the assigned value on the stack as well as storing it, and
                // that copy is the argument.
                compile_namedexpr_helper(comp, pns_arg->nodes[0], as_struct(pns_arg->nodes[1])->nodes[0]);
                n_positional++;
            } else {
                // name=value
                if (!OV_PARSE_NODE_IS_ID(pns_arg->nodes[0])) {
                    compile_syntax_error(comp, pn, OV_ERROR_TEXT("LHS of keyword arg must be an id"));
                    return;
                }
                // The name goes below its value here, the reverse of the order used with
                // store_map. Keywords are still accepted after a ** argument, since both are
                // pushed as pairs.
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
    // The counts include the values pushed by the caller and the star arguments, each as one slot,
    // however many items they unpack to.
    if (n_positional > MAX_CALL_ARGS || n_keyword > MAX_CALL_ARGS) {
        compile_syntax_error(comp, pn_arglist, OV_ERROR_TEXT("too many args"));
        return;
    }
    // The mask goes on top of all the arguments whenever a flag is set, even if it is 0, as for
    // f(**d) where no positional slot is starred. The same flags go to the call below, which
    // relies on them to know that the mask is there.
    if (star_flags != 0) {
        EMIT_ARG(load_const_small_int, (ov_int_t)star_args);
    }
    // The method form goes with load_method, and self is not part of n_positional. Mixing the two
    // kinds of load and call would break the stack layout.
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
    // The object was pushed by the part of the expression before this trailer, so it lies below
    // the index, and the pair is replaced by the item.
    EMIT_ARG(subscr, OV_EMIT_ACCESS_LOAD);
}

void compile_trailer_period(compiler_t *comp, pns_t *pns) {
    EMIT_ARG(attr, leaf_qstr(pns->nodes[0]), OV_EMIT_ACCESS_LOAD);
}

// OrderedDict({k: v, ...}): the literal's order is kept by storing into the new object.
bool compile_ordereddict_literal(compiler_t *comp, ov_parse_node_t pn_atom, ov_parse_node_t pn_trailer) {
    // The match is on the spelling of the name; the object itself is still looked up when the code
    // runs. False is returned only before anything is emitted, so the caller can fall back to an
    // ordinary call.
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
        // A single item is treated as an array of one, so the loop at the end serves it and the
        // empty literal, where n is 0 and items is not read.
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
        // The object is created empty, and each pair is then stored into it in source order. For
        // {'a': 1, 'b': 2} this emits 1, 'a', store, 2, 'b', store, and no plain dict is ever
        // built.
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
                    // True although it failed: code has already been emitted for this literal, so
                    // the caller must not compile it a second time.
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
    // The number of trailers already used up by one of the special forms; the loop at the end goes
    // on from there.
    size_t i = 0;

    if (num_trail >= 1 && compile_ordereddict_literal(comp, pn_atom, trailers[0])) {
        i = 1;
    } else if (num_trail >= 1 && OV_PARSE_NODE_IS_ID(pn_atom) && leaf_qstr(pn_atom) == OV_QSTR_super &&
               comp->scope_cur->kind == SCOPE_FUNCTION && is_kind(trailers[0], RULE_trailer_paren) &&
               OV_PARSE_NODE_IS_NULL(as_struct(trailers[0])->nodes[0])) {
        // super() in a method: super(__class__, first parameter).
        compile_load_id(comp, OV_QSTR_super);
        // The class is loaded like any other variable of the scope, so name classification must be
        // able to find it.
        compile_load_id(comp, OV_QSTR___class__);
        qstr self = 0;
        for (size_t j = 0; j < comp->scope_cur->id_info_len; j++) {
            // The first entry marked as a parameter is taken as self, so parameters must be
            // entered in their declared order. A scope without any leaves 0, which is reported as
            // an error.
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
        // For super().m(args) the class and self are left on the stack for load_method, whose last
        // argument selects the super form. No separate call of super is emitted, and three
        // trailers are used up.
        if (num_trail >= 3 && is_kind(trailers[1], RULE_trailer_period) && is_kind(trailers[2], RULE_trailer_paren)) {
            EMIT_ARG(load_method, leaf_qstr(as_struct(trailers[1])->nodes[0]), true);
            compile_trailer_paren_helper(comp, as_struct(trailers[2])->nodes[0], true, 0);
            i = 3;
        } else {
            // In the other cases, such as super().x, super is really called with the two values,
            // and the remaining trailers work on its result.
            EMIT_ARG(call_function, 2, 0, 0);
            i = 1;
        }
    } else {
        compile_node(comp, pn_atom);
    }

    for (; i < num_trail; i++) {
        // An attribute directly followed by a call is compiled as a pair. In a.b.c(1)[2] the loop
        // loads b as an attribute, turns .c(1) into a method call and then compiles [2] as a
        // subscript; the extra step of i skips the parentheses already handled.
        if (i + 1 < num_trail && is_kind(trailers[i], RULE_trailer_period) &&
            is_kind(trailers[i + 1], RULE_trailer_paren)) {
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
    // A comprehension or class body inside a function has its own scope kind, so await is rejected
    // there too.
    if (comp->scope_cur->kind != SCOPE_FUNCTION && comp->scope_cur->kind != SCOPE_LAMBDA) {
        compile_syntax_error(comp, (ov_parse_node_t)pns, OV_ERROR_TEXT("'await' outside function"));
        return;
    }
    compile_atom_expr_normal(comp, pns);
    // The operand's __await__() supplies the iterator to delegate to, which is why there is no
    // get_iter here as in "yield from". The None is the first value sent into it, and the
    // delegation leaves its result on the stack.
    EMIT_ARG(load_method, OV_QSTR___await__, false);
    EMIT_ARG(call_method, 0, 0, 0);
    EMIT_ARG(load_const_tok, OV_TOKEN_KW_NONE);
    EMIT_ARG(yield, 1);
}

void compile_subscript(compiler_t *comp, pns_t *pns) {
    // Start, stop and step are pushed in this order. With a start, the rest of the slice is one
    // node further down, so pns moves there and both forms continue alike.
    if (OV_PARSE_NODE_STRUCT_KIND(pns) == RULE_subscript_2) {
        compile_node(comp, pns->nodes[0]);  // start
        assert(is_kind(pns->nodes[1], RULE_subscript_3));
        pns = as_struct(pns->nodes[1]);
    } else {
        EMIT_ARG(load_const_tok, OV_TOKEN_KW_NONE);  // no start
    }
    assert(OV_PARSE_NODE_STRUCT_KIND(pns) == RULE_subscript_3);
    ov_parse_node_t pn = pns->nodes[0];
    // A missing stop is pushed as None, but a missing step is expressed by building from two
    // values instead of three: [1:] gives 1, None and a count of 2, while [::2] gives None, None,
    // 2 and a count of 3.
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
        // A second colon with nothing after it adds no value, so [1:5:] builds the same slice as
        // [1:5].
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
    // One copy is consumed by the store below and the other remains as the value of the whole
    // expression.
    EMIT(dup_top);
    qstr target = leaf_qstr(pn_name);
    // The declaration belongs to the pass that classifies names and comes before the store, so
    // that the store already meets the declared name. A null result means the target was accepted.
    if (comp->pass == OV_PASS_SCOPE) {
        ov_rom_error_text_t err = scope_declare_namedexpr_target(comp->scope_cur, target);
        if (err != nullptr) {
            compile_syntax_error(comp, pn_name, err);
            return;
        }
    }
    compile_store_id(comp, target);
}

void compile_namedexpr(compiler_t *comp, pns_t *pns) { compile_namedexpr_helper(comp, pns->nodes[0], pns->nodes[1]); }

void compile_yield_expr(compiler_t *comp, pns_t *pns) {
    // Comprehensions have scope kinds of their own, so a yield inside one is rejected even when
    // the surrounding scope is a function.
    if (comp->scope_cur->kind != SCOPE_FUNCTION && comp->scope_cur->kind != SCOPE_LAMBDA) {
        compile_syntax_error(comp, (ov_parse_node_t)pns, OV_ERROR_TEXT("'yield' outside function"));
        return;
    }
    if (OV_PARSE_NODE_IS_NULL(pns->nodes[0])) {
        // A bare yield still has to hand over a value, so None is pushed for it.
        EMIT_ARG(load_const_tok, OV_TOKEN_KW_NONE);
        EMIT_ARG(yield, 0);
    } else if (is_kind(pns->nodes[0], RULE_yield_arg_from)) {
        if (comp->scope_cur->scope_flags & SCOPE_FLAG_ASYNC) {
            compile_syntax_error(comp, (ov_parse_node_t)pns, OV_ERROR_TEXT("'yield from' inside async function"));
            return;
        }
        pns = as_struct(pns->nodes[0]);
        compile_node(comp, pns->nodes[0]);
        // Delegation needs an iterator with the first value to send, None, above it. The argument
        // 1 selects this form, while 0 yields a single value.
        EMIT_ARG(get_iter, false);
        EMIT_ARG(load_const_tok, OV_TOKEN_KW_NONE);
        EMIT_ARG(yield, 1);
    } else {
        compile_node(comp, pns->nodes[0]);
        EMIT_ARG(yield, 0);
    }
}

// The slot holds the object itself rather than a parse node, so it must not be passed to
// compile_node.
void compile_const_object(compiler_t *comp, pns_t *pns) { EMIT_ARG(load_const_obj, (ov_obj_t)pns->nodes[0]); }

// ---- displays and comprehensions ----

void compile_comprehension(compiler_t *comp, pns_t *pns, scope_kind_t kind) {
    assert(OV_PARSE_NODE_STRUCT_NUM_NODES(pns) == 2);
    assert(is_kind(pns->nodes[1], RULE_comp_for));
    pns_t *pns_comp_for = as_struct(pns->nodes[1]);
    if (comp->pass == OV_PASS_SCOPE) {
        scope_t *s = scope_new_and_link_here(comp, kind, (ov_parse_node_t)pns, comp->scope_cur->emit_options);
        // The scope pointer is kept in the comp_for node, because the outer node has just two
        // children and no free slot.
        pns_comp_for->nodes[3] = (ov_parse_node_t)s;
    }
    scope_t *this_scope = (scope_t *)pns_comp_for->nodes[3];
    close_over_variables_etc(comp, this_scope, 0, 0);
    // The comprehension is a function of one argument. For [x + 1 for x in a] the function is
    // made, a is loaded and the call passes it in, so a is computed in the surrounding scope while
    // x belongs to the inner one.
    compile_node(comp, pns_comp_for->nodes[1]);  // the outermost iterable, in the enclosing scope
    if (kind == SCOPE_GEN_EXPR) {
        // The iterator is taken at once, so a value that cannot be iterated fails where the
        // generator expression is written and not at its first step. The other kinds pass the
        // iterable on unchanged.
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
        // Parentheses around a single expression only group it, so no tuple is built.
        compile_node(comp, pns->nodes[0]);  // (x) or (yield x)
        return;
    }
    pns = as_struct(pns->nodes[0]);
    size_t n = OV_PARSE_NODE_STRUCT_NUM_NODES(pns);
    // A two-item tuple has two children as well, so the kind of the second child must be tested:
    // (a, b) is a tuple, (a for b in c) is not.
    if (n == 2 && is_kind(pns->nodes[1], RULE_comp_for)) {
        compile_comprehension(comp, pns, SCOPE_GEN_EXPR);
        return;
    }
    for (size_t i = 0; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
    }
    // The count must match the values just pushed, as they are all taken off the stack and become
    // the items in order.
    EMIT_ARG(build, n, OV_EMIT_BUILD_TUPLE);
}

void compile_atom_bracket(compiler_t *comp, pns_t *pns) {
    if (OV_PARSE_NODE_IS_NULL(pns->nodes[0])) {
        EMIT_ARG(build, 0, OV_EMIT_BUILD_LIST);  // []
        return;
    }
    // As for parentheses, one node kind covers both several items and a comprehension, told apart
    // by the second child.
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
    // Unlike parentheses, brackets around a single expression do create an object, a list of one
    // item.
    EMIT_ARG(build, 1, OV_EMIT_BUILD_LIST);
}

void compile_atom_brace_helper(compiler_t *comp, pns_t *pns, bool create_map) {
    ov_parse_node_t pn = pns->nodes[0];
    if (OV_PARSE_NODE_IS_NULL(pn)) {
        // Without create_map the pairs are stored into a map that is already on the stack. The
        // flag affects dict displays alone: sets and comprehensions still push an object of their
        // own.
        if (create_map) {
            EMIT_ARG(build, 0, OV_EMIT_BUILD_MAP);  // {}
        }
        return;
    }
    if (is_kind(pn, RULE_dictorsetmaker_item)) {
        // {k: v}
        if (create_map) {
            // The map is built before its items exist, so the count does not take values off the
            // stack as it does for a tuple, list or set. Each pair is added by its own store_map.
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
        // The shape of the element decides: a key and value pair makes a dict comprehension, a
        // single value a set.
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
    // The first item fixes the kind of the display, and the others must agree with it: {1: 2, 3}
    // and {1, 2: 3} are both errors, each reported at the item that does not fit.
    bool is_dict = is_kind(pns_dsm->nodes[0], RULE_dictorsetmaker_item);
    // The list leaves out the first item, so {1: 2, 3: 4, 5: 6} has nrest 2 and n 3.
    size_t n = 1 + nrest;
    if (is_dict) {
        if (create_map) {
            EMIT_ARG(build, n, OV_EMIT_BUILD_MAP);
        }
        compile_node(comp, pns_dsm->nodes[0]);
        // Storing after each pair keeps the stack flat however long the display is, and a repeated
        // key is stored again in source order.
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
        // The elements of a set all wait on the stack until this point, so n must count the first
        // one too.
        EMIT_ARG(build, n, OV_EMIT_BUILD_SET);
    }
}

void compile_atom_brace(compiler_t *comp, pns_t *pns) { compile_atom_brace_helper(comp, pns, true); }

}  // namespace ov_compile_impl
