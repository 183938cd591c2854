// Grammar tables: the constant grammar that drives the table-driven parser.
//
// OV_GRAMMAR_RULES is the one source of the grammar: X(id, name, kind, arguments...), in two parts:
// the rules 0 .. const_object, whose nodes the compiler handles (each by compile_<name>, the
// dispatch is built from this part: py/compile.cpp), then the rules the parser only passes
// through or folds into their parents. From it
// constexpr code builds the three tables the parser walks (action bytes, the combined argument
// entries, the per-rule first-entry offsets) and the RULE_ enumerators the compiler dispatches
// on. Rule numbers, argument lists and node shapes are shared with the compiler and fixed.
//
// Action byte: bits 5-4 kind (1 or, 2 and, 3 list); bits 3-0 argument count (or, and) or list
// form (1 separated list, 2 one or more, 3 separated list with optional trailing separator);
// bit 6 (ident) and bit 7 (blank) modify and rules. Argument entry: bits 15-12 kind (1 token,
// 2 rule, 3 optional rule), bits 11-0 token kind or rule number.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/lexer.h"

// clang-format off
#define OV_GRAMMAR_RULES(X) OV_GRAMMAR_RULES_COMPILED(X) OV_GRAMMAR_RULES_INNER(X)

// clang-format off
#define OV_GRAMMAR_RULES_COMPILED(X) \
    X(0, file_input, AND_IDENT, opt(file_input_2)) \
    X(1, file_input_2, ONE_OR_MORE, rule(file_input_3)) \
    X(2, decorated, AND_IDENT, rule(decorators), rule(decorated_body)) \
    X(3, funcdef, AND_BLANK, tok(KW_DEF), tok(NAME), tok(DEL_PAREN_OPEN), opt(typedargslist), tok(DEL_PAREN_CLOSE), opt(funcdefrettype), tok(DEL_COLON), rule(suite)) \
    X(4, simple_stmt_2, LIST_WITH_END, rule(small_stmt), tok(DEL_SEMICOLON)) \
    X(5, expr_stmt, AND, rule(testlist_star_expr), opt(expr_stmt_2)) \
    X(6, testlist_star_expr, LIST_WITH_END, rule(testlist_star_expr_2), tok(DEL_COMMA)) \
    X(7, del_stmt, AND, tok(KW_DEL), rule(exprlist)) \
    X(8, pass_stmt, AND, tok(KW_PASS)) \
    X(9, break_stmt, AND, tok(KW_BREAK)) \
    X(10, continue_stmt, AND, tok(KW_CONTINUE)) \
    X(11, return_stmt, AND, tok(KW_RETURN), opt(testlist)) \
    X(12, yield_stmt, AND, rule(yield_expr)) \
    X(13, raise_stmt, AND, tok(KW_RAISE), opt(raise_stmt_arg)) \
    X(14, import_name, AND, tok(KW_IMPORT), rule(dotted_as_names)) \
    X(15, import_from, AND, tok(KW_FROM), rule(import_from_2), tok(KW_IMPORT), rule(import_from_3)) \
    X(16, global_stmt, AND, tok(KW_GLOBAL), rule(name_list)) \
    X(17, nonlocal_stmt, AND, tok(KW_NONLOCAL), rule(name_list)) \
    X(18, assert_stmt, AND, tok(KW_ASSERT), rule(test), opt(assert_stmt_extra)) \
    X(19, async_stmt, AND, tok(KW_ASYNC), rule(async_stmt_2)) \
    X(20, if_stmt, AND, tok(KW_IF), rule(namedexpr_test), tok(DEL_COLON), rule(suite), opt(if_stmt_elif_list), opt(else_stmt)) \
    X(21, while_stmt, AND, tok(KW_WHILE), rule(namedexpr_test), tok(DEL_COLON), rule(suite), opt(else_stmt)) \
    X(22, for_stmt, AND, tok(KW_FOR), rule(exprlist), tok(KW_IN), rule(testlist), tok(DEL_COLON), rule(suite), opt(else_stmt)) \
    X(23, try_stmt, AND, tok(KW_TRY), tok(DEL_COLON), rule(suite), rule(try_stmt_2)) \
    X(24, with_stmt, AND, tok(KW_WITH), rule(with_stmt_list), tok(DEL_COLON), rule(suite)) \
    X(25, suite_block_stmts, ONE_OR_MORE, rule(stmt)) \
    X(26, namedexpr_test, AND_IDENT, rule(test), opt(namedexpr_test_2)) \
    X(27, test_if_expr, AND_IDENT, rule(or_test), opt(test_if_else)) \
    X(28, lambdef, AND_BLANK, tok(KW_LAMBDA), opt(varargslist), tok(DEL_COLON), rule(test)) \
    X(29, lambdef_nocond, AND_BLANK, tok(KW_LAMBDA), opt(varargslist), tok(DEL_COLON), rule(test_nocond)) \
    X(30, or_test, LIST, rule(and_test), tok(KW_OR)) \
    X(31, and_test, LIST, rule(not_test), tok(KW_AND)) \
    X(32, not_test_2, AND, tok(KW_NOT), rule(not_test)) \
    X(33, comparison, LIST, rule(expr), rule(comp_op)) \
    X(34, star_expr, AND, tok(OP_STAR), rule(expr)) \
    X(35, expr, LIST, rule(xor_expr), tok(OP_PIPE)) \
    X(36, xor_expr, LIST, rule(and_expr), tok(OP_CARET)) \
    X(37, and_expr, LIST, rule(shift_expr), tok(OP_AMPERSAND)) \
    X(38, shift_expr, LIST, rule(arith_expr), rule(shift_op)) \
    X(39, arith_expr, LIST, rule(term), rule(arith_op)) \
    X(40, term, LIST, rule(factor), rule(term_op)) \
    X(41, factor_2, AND_IDENT, rule(factor_op), rule(factor)) \
    X(42, power, AND_IDENT, rule(atom_expr), opt(power_dbl_star)) \
    X(43, atom_expr_await, AND, tok(KW_AWAIT), rule(atom), opt(atom_expr_trailers)) \
    X(44, atom_expr_normal, AND_IDENT, rule(atom), opt(atom_expr_trailers)) \
    X(45, atom_paren, AND, tok(DEL_PAREN_OPEN), opt(atom_2b), tok(DEL_PAREN_CLOSE)) \
    X(46, atom_bracket, AND, tok(DEL_BRACKET_OPEN), opt(testlist_comp), tok(DEL_BRACKET_CLOSE)) \
    X(47, atom_brace, AND, tok(DEL_BRACE_OPEN), opt(dictorsetmaker), tok(DEL_BRACE_CLOSE)) \
    X(48, trailer_paren, AND, tok(DEL_PAREN_OPEN), opt(arglist), tok(DEL_PAREN_CLOSE)) \
    X(49, trailer_bracket, AND, tok(DEL_BRACKET_OPEN), rule(subscriptlist), tok(DEL_BRACKET_CLOSE)) \
    X(50, trailer_period, AND, tok(DEL_PERIOD), tok(NAME)) \
    X(51, subscriptlist, LIST_WITH_END, rule(subscript), tok(DEL_COMMA)) \
    X(52, subscript_2, AND_IDENT, rule(test), opt(subscript_3)) \
    X(53, subscript_3, AND, tok(DEL_COLON), opt(subscript_3b)) \
    X(54, testlist, LIST_WITH_END, rule(test), tok(DEL_COMMA)) \
    X(55, dictorsetmaker_item, AND_IDENT, rule(test), opt(generic_colon_test)) \
    X(56, classdef, AND_BLANK, tok(KW_CLASS), tok(NAME), opt(classdef_2), tok(DEL_COLON), rule(suite)) \
    X(57, yield_expr, AND, tok(KW_YIELD), opt(yield_arg)) \
    X(58, const_object, SPECIAL)
// clang-format on

// clang-format off
#define OV_GRAMMAR_RULES_INNER(X) \
    X(59, generic_colon_test, AND_IDENT, tok(DEL_COLON), rule(test)) \
    X(60, generic_equal_test, AND_IDENT, tok(DEL_EQUAL), rule(test)) \
    X(61, single_input, OR, tok(NEWLINE), rule(simple_stmt), rule(compound_stmt)) \
    X(62, file_input_3, OR, tok(NEWLINE), rule(stmt)) \
    X(63, eval_input, AND_IDENT, rule(testlist), opt(eval_input_2)) \
    X(64, eval_input_2, AND, tok(NEWLINE)) \
    X(65, decorator, AND, tok(OP_AT), rule(dotted_name), opt(trailer_paren), tok(NEWLINE)) \
    X(66, decorators, ONE_OR_MORE, rule(decorator)) \
    X(67, decorated_body, OR, rule(classdef), rule(funcdef), rule(async_funcdef)) \
    X(68, async_funcdef, AND, tok(KW_ASYNC), rule(funcdef)) \
    X(69, funcdefrettype, AND_IDENT, tok(DEL_MINUS_MORE), rule(test)) \
    X(70, typedargslist, LIST_WITH_END, rule(typedargslist_item), tok(DEL_COMMA)) \
    X(71, typedargslist_item, OR, rule(typedargslist_name), rule(typedargslist_star), rule(typedargslist_dbl_star)) \
    X(72, typedargslist_name, AND_IDENT, tok(NAME), opt(generic_colon_test), opt(generic_equal_test)) \
    X(73, typedargslist_star, AND, tok(OP_STAR), opt(tfpdef)) \
    X(74, typedargslist_dbl_star, AND, tok(OP_DBL_STAR), tok(NAME), opt(generic_colon_test)) \
    X(75, tfpdef, AND, tok(NAME), opt(generic_colon_test)) \
    X(76, varargslist, LIST_WITH_END, rule(varargslist_item), tok(DEL_COMMA)) \
    X(77, varargslist_item, OR, rule(varargslist_name), rule(varargslist_star), rule(varargslist_dbl_star)) \
    X(78, varargslist_name, AND_IDENT, tok(NAME), opt(generic_equal_test)) \
    X(79, varargslist_star, AND, tok(OP_STAR), opt(vfpdef)) \
    X(80, varargslist_dbl_star, AND, tok(OP_DBL_STAR), tok(NAME)) \
    X(81, vfpdef, AND_IDENT, tok(NAME)) \
    X(82, stmt, OR, rule(compound_stmt), rule(simple_stmt)) \
    X(83, simple_stmt, AND_IDENT, rule(simple_stmt_2), tok(NEWLINE)) \
    X(84, small_stmt, OR, rule(del_stmt), rule(pass_stmt), rule(flow_stmt), rule(import_stmt), rule(global_stmt), rule(nonlocal_stmt), rule(assert_stmt), rule(expr_stmt)) \
    X(85, expr_stmt_2, OR, rule(annassign), rule(expr_stmt_augassign), rule(expr_stmt_assign_list)) \
    X(86, expr_stmt_augassign, AND_IDENT, rule(augassign), rule(expr_stmt_6)) \
    X(87, expr_stmt_assign_list, ONE_OR_MORE, rule(expr_stmt_assign)) \
    X(88, expr_stmt_assign, AND_IDENT, tok(DEL_EQUAL), rule(expr_stmt_6)) \
    X(89, expr_stmt_6, OR, rule(yield_expr), rule(testlist_star_expr)) \
    X(90, testlist_star_expr_2, OR, rule(star_expr), rule(test)) \
    X(91, annassign, AND, tok(DEL_COLON), rule(test), opt(expr_stmt_assign)) \
    X(92, augassign, OR, tok(DEL_PLUS_EQUAL), tok(DEL_MINUS_EQUAL), tok(DEL_STAR_EQUAL), tok(DEL_AT_EQUAL), tok(DEL_SLASH_EQUAL), tok(DEL_PERCENT_EQUAL), tok(DEL_AMPERSAND_EQUAL), tok(DEL_PIPE_EQUAL), tok(DEL_CARET_EQUAL), tok(DEL_DBL_LESS_EQUAL), tok(DEL_DBL_MORE_EQUAL), tok(DEL_DBL_STAR_EQUAL), tok(DEL_DBL_SLASH_EQUAL)) \
    X(93, flow_stmt, OR, rule(break_stmt), rule(continue_stmt), rule(return_stmt), rule(raise_stmt), rule(yield_stmt)) \
    X(94, raise_stmt_arg, AND_IDENT, rule(test), opt(raise_stmt_from)) \
    X(95, raise_stmt_from, AND_IDENT, tok(KW_FROM), rule(test)) \
    X(96, import_stmt, OR, rule(import_name), rule(import_from)) \
    X(97, import_from_2, OR, rule(dotted_name), rule(import_from_2b)) \
    X(98, import_from_2b, AND_IDENT, rule(one_or_more_period_or_ellipsis), opt(dotted_name)) \
    X(99, import_from_3, OR, tok(OP_STAR), rule(import_as_names_paren), rule(import_as_names)) \
    X(100, import_as_names_paren, AND_IDENT, tok(DEL_PAREN_OPEN), rule(import_as_names), tok(DEL_PAREN_CLOSE)) \
    X(101, one_or_more_period_or_ellipsis, ONE_OR_MORE, rule(period_or_ellipsis)) \
    X(102, period_or_ellipsis, OR, tok(DEL_PERIOD), tok(ELLIPSIS)) \
    X(103, import_as_name, AND, tok(NAME), opt(as_name)) \
    X(104, dotted_as_name, AND_IDENT, rule(dotted_name), opt(as_name)) \
    X(105, as_name, AND_IDENT, tok(KW_AS), tok(NAME)) \
    X(106, import_as_names, LIST_WITH_END, rule(import_as_name), tok(DEL_COMMA)) \
    X(107, dotted_as_names, LIST, rule(dotted_as_name), tok(DEL_COMMA)) \
    X(108, dotted_name, LIST, tok(NAME), tok(DEL_PERIOD)) \
    X(109, name_list, LIST, tok(NAME), tok(DEL_COMMA)) \
    X(110, assert_stmt_extra, AND_IDENT, tok(DEL_COMMA), rule(test)) \
    X(111, compound_stmt, OR, rule(if_stmt), rule(while_stmt), rule(for_stmt), rule(try_stmt), rule(with_stmt), rule(funcdef), rule(classdef), rule(decorated), rule(async_stmt)) \
    X(112, async_stmt_2, OR, rule(funcdef), rule(with_stmt), rule(for_stmt)) \
    X(113, if_stmt_elif_list, ONE_OR_MORE, rule(if_stmt_elif)) \
    X(114, if_stmt_elif, AND, tok(KW_ELIF), rule(namedexpr_test), tok(DEL_COLON), rule(suite)) \
    X(115, try_stmt_2, OR, rule(try_stmt_except_and_more), rule(try_stmt_finally)) \
    X(116, try_stmt_except_and_more, AND_IDENT, rule(try_stmt_except_list), opt(else_stmt), opt(try_stmt_finally)) \
    X(117, try_stmt_except, AND, tok(KW_EXCEPT), opt(try_stmt_as_name), tok(DEL_COLON), rule(suite)) \
    X(118, try_stmt_as_name, AND_IDENT, rule(test), opt(as_name)) \
    X(119, try_stmt_except_list, ONE_OR_MORE, rule(try_stmt_except)) \
    X(120, try_stmt_finally, AND, tok(KW_FINALLY), tok(DEL_COLON), rule(suite)) \
    X(121, else_stmt, AND_IDENT, tok(KW_ELSE), tok(DEL_COLON), rule(suite)) \
    X(122, with_stmt_list, LIST, rule(with_item), tok(DEL_COMMA)) \
    X(123, with_item, AND_IDENT, rule(test), opt(with_item_as)) \
    X(124, with_item_as, AND_IDENT, tok(KW_AS), rule(expr)) \
    X(125, suite, OR, rule(suite_block), rule(simple_stmt)) \
    X(126, suite_block, AND_IDENT, tok(NEWLINE), tok(INDENT), rule(suite_block_stmts), tok(DEDENT)) \
    X(127, namedexpr_test_2, AND_IDENT, tok(OP_ASSIGN), rule(test)) \
    X(128, test, OR, rule(lambdef), rule(test_if_expr)) \
    X(129, test_if_else, AND, tok(KW_IF), rule(or_test), tok(KW_ELSE), rule(test)) \
    X(130, test_nocond, OR, rule(lambdef_nocond), rule(or_test)) \
    X(131, not_test, OR, rule(not_test_2), rule(comparison)) \
    X(132, comp_op, OR, tok(OP_LESS), tok(OP_MORE), tok(OP_DBL_EQUAL), tok(OP_LESS_EQUAL), tok(OP_MORE_EQUAL), tok(OP_NOT_EQUAL), tok(KW_IN), rule(comp_op_not_in), rule(comp_op_is)) \
    X(133, comp_op_not_in, AND, tok(KW_NOT), tok(KW_IN)) \
    X(134, comp_op_is, AND, tok(KW_IS), opt(comp_op_is_not)) \
    X(135, comp_op_is_not, AND, tok(KW_NOT)) \
    X(136, shift_op, OR, tok(OP_DBL_LESS), tok(OP_DBL_MORE)) \
    X(137, arith_op, OR, tok(OP_PLUS), tok(OP_MINUS)) \
    X(138, term_op, OR, tok(OP_STAR), tok(OP_AT), tok(OP_SLASH), tok(OP_PERCENT), tok(OP_DBL_SLASH)) \
    X(139, factor, OR, rule(factor_2), rule(power)) \
    X(140, factor_op, OR, tok(OP_PLUS), tok(OP_MINUS), tok(OP_TILDE)) \
    X(141, atom_expr, OR, rule(atom_expr_await), rule(atom_expr_normal)) \
    X(142, atom_expr_trailers, ONE_OR_MORE, rule(trailer)) \
    X(143, power_dbl_star, AND_IDENT, tok(OP_DBL_STAR), rule(factor)) \
    X(144, atom, OR, tok(NAME), tok(INTEGER), tok(FLOAT_OR_IMAG), tok(STRING), tok(BYTES), tok(ELLIPSIS), tok(KW_NONE), tok(KW_TRUE), tok(KW_FALSE), rule(atom_paren), rule(atom_bracket), rule(atom_brace)) \
    X(145, atom_2b, OR, rule(yield_expr), rule(testlist_comp)) \
    X(146, testlist_comp, AND_IDENT, rule(testlist_comp_2), opt(testlist_comp_3)) \
    X(147, testlist_comp_2, OR, rule(star_expr), rule(namedexpr_test)) \
    X(148, testlist_comp_3, OR, rule(comp_for), rule(testlist_comp_3b)) \
    X(149, testlist_comp_3b, AND_IDENT, tok(DEL_COMMA), opt(testlist_comp_3c)) \
    X(150, testlist_comp_3c, LIST_WITH_END, rule(testlist_comp_2), tok(DEL_COMMA)) \
    X(151, trailer, OR, rule(trailer_paren), rule(trailer_bracket), rule(trailer_period)) \
    X(152, subscript, OR, rule(subscript_3), rule(subscript_2)) \
    X(153, subscript_3b, OR, rule(subscript_3c), rule(subscript_3d)) \
    X(154, subscript_3c, AND, tok(DEL_COLON), opt(test)) \
    X(155, subscript_3d, AND_IDENT, rule(test), opt(sliceop)) \
    X(156, sliceop, AND, tok(DEL_COLON), opt(test)) \
    X(157, exprlist, LIST_WITH_END, rule(exprlist_2), tok(DEL_COMMA)) \
    X(158, exprlist_2, OR, rule(star_expr), rule(expr)) \
    X(159, dictorsetmaker, AND_IDENT, rule(dictorsetmaker_item), opt(dictorsetmaker_tail)) \
    X(160, dictorsetmaker_tail, OR, rule(comp_for), rule(dictorsetmaker_list)) \
    X(161, dictorsetmaker_list, AND, tok(DEL_COMMA), opt(dictorsetmaker_list2)) \
    X(162, dictorsetmaker_list2, LIST_WITH_END, rule(dictorsetmaker_item), tok(DEL_COMMA)) \
    X(163, classdef_2, AND_IDENT, tok(DEL_PAREN_OPEN), opt(arglist), tok(DEL_PAREN_CLOSE)) \
    X(164, arglist, LIST_WITH_END, rule(arglist_2), tok(DEL_COMMA)) \
    X(165, arglist_2, OR, rule(arglist_star), rule(arglist_dbl_star), rule(argument)) \
    X(166, arglist_star, AND, tok(OP_STAR), rule(test)) \
    X(167, arglist_dbl_star, AND, tok(OP_DBL_STAR), rule(test)) \
    X(168, argument, AND_IDENT, rule(test), opt(argument_2)) \
    X(169, argument_2, OR, rule(comp_for), rule(generic_equal_test), rule(argument_3)) \
    X(170, argument_3, AND, tok(OP_ASSIGN), rule(test)) \
    X(171, comp_iter, OR, rule(comp_for), rule(comp_if)) \
    X(172, comp_for, AND_BLANK, tok(KW_FOR), rule(exprlist), tok(KW_IN), rule(or_test), opt(comp_iter)) \
    X(173, comp_if, AND, tok(KW_IF), rule(test_nocond), opt(comp_iter)) \
    X(174, yield_arg, OR, rule(yield_arg_from), rule(testlist)) \
    X(175, yield_arg_from, AND, tok(KW_FROM), rule(test))

// clang-format on
// clang-format on

typedef enum _ov_grammar_rule_t {
// Only the name is used here; the id, the kind and the arguments fall into parameters that the
// expansion drops. The helpers tok, rule and opt therefore need not exist yet, which matters
// because rule and opt themselves need the RULE_ enumerators built here.
#define OV_RULE_ENUM(id, name, ...) RULE_##name,
    // Enumerators count up from 0 in list order, so a rule's number is its position: funcdef is
    // the fourth entry and becomes 3. The whole enum is complete before an argument list is
    // expanded, which lets a rule refer to one further down, as file_input_2 (1) does to
    // file_input_3 (62). RULE_NUMBER_OF comes last and so equals the number of rules.
    OV_GRAMMAR_RULES(OV_RULE_ENUM)
#undef OV_RULE_ENUM
        RULE_NUMBER_OF,
} ov_grammar_rule_t;

// The written ids must be the positions in the list.
#define OV_RULE_ID_CHECK(id, name, ...) static_assert(RULE_##name == (id), "rule " #name " out of place");
// The enum ignores the written ids, so this pass ties the two together. A rule inserted in the
// middle shifts the enumerators after it, and the build stops until their written ids are
// renumbered.
OV_GRAMMAR_RULES(OV_RULE_ID_CHECK)
#undef OV_RULE_ID_CHECK

#define RULE_ACT_ARG_MASK (0x0f)
#define RULE_ACT_KIND_MASK (0x30)
#define RULE_ACT_ALLOW_IDENT (0x40)
#define RULE_ACT_ADD_BLANK (0x80)
#define RULE_ACT_OR (0x10)
#define RULE_ACT_AND (0x20)
#define RULE_ACT_LIST (0x30)

#define RULE_ARG_KIND_MASK (0xf000)
#define RULE_ARG_ARG_MASK (0x0fff)
#define RULE_ARG_TOK (0x1000)
#define RULE_ARG_RULE (0x2000)
#define RULE_ARG_OPT_RULE (0x3000)

namespace ov_grammar_detail {

// The third column of the rule list names one of these. They are unscoped, so the list can use
// them bare inside this namespace; code outside it has to qualify them, as the action table does.
// The namespace keeps short names such as OR and LIST out of the files that include this header.
enum rule_kind_t { OR, AND, AND_IDENT, AND_BLANK, LIST, ONE_OR_MORE, LIST_WITH_END, SPECIAL };

// Counts the entries of a rule from the expanded argument list; the values themselves are ignored.
// An empty list is valid and gives 0, which const_object relies on.
template <typename... T>
constexpr unsigned count_args(T...) {
    return sizeof...(T);
}

// Packs one rule into its action byte. The or and and kinds carry the argument count in the low
// four bits, while the list kinds carry their form there, so for a list the byte does not tell how
// many entries the rule has. The count is combined with a plain OR and no masking; args_fit_kind
// is what keeps it within four bits.
constexpr uint8_t act_byte(rule_kind_t kind, unsigned n_args) {
    switch (kind) {
        // Example: augassign has 13 alternatives, the longest list in the grammar, and gives 0x10
        // | 13 = 0x1d.
        case OR: return (uint8_t)(RULE_ACT_OR | n_args);
        case AND: return (uint8_t)(RULE_ACT_AND | n_args);
        // Example: file_input has one argument and gives 0x20 | 0x40 | 1 = 0x61.
        case AND_IDENT: return (uint8_t)(RULE_ACT_AND | RULE_ACT_ALLOW_IDENT | n_args);
        // Example: funcdef has eight arguments and gives 0x20 | 0x80 | 8 = 0xa8.
        case AND_BLANK: return (uint8_t)(RULE_ACT_AND | RULE_ACT_ADD_BLANK | n_args);
        // The three list kinds ignore n_args and give the fixed bytes 0x31, 0x32 and 0x33. Their
        // entry counts follow from the form: two for a separated list, one for one-or-more.
        case LIST: return (uint8_t)(RULE_ACT_LIST | 1);
        case ONE_OR_MORE: return (uint8_t)(RULE_ACT_LIST | 2);
        case LIST_WITH_END: return (uint8_t)(RULE_ACT_LIST | 3);
        // Zero has no kind bits set, so it matches none of RULE_ACT_OR, RULE_ACT_AND and
        // RULE_ACT_LIST. A walk that dispatches on the kind has nothing to do for this rule.
        case SPECIAL: return 0;
    }
    // Reached only for a value that is not one of the enumerators; the result is the same as for
    // SPECIAL.
    return 0;
}

// Expected entry counts per kind: a list keeps (item, separator), one_or_more its item.
constexpr bool args_fit_kind(rule_kind_t kind, unsigned n_args) {
    // The list kinds need exact counts because act_byte drops n_args for them: a third entry in a
    // LIST rule would take up room in the combined table without showing in the action byte.
    switch (kind) {
        case LIST:
        case LIST_WITH_END: return n_args == 2;
        case ONE_OR_MORE: return n_args == 1;
        case SPECIAL: return n_args == 0;
        // Covers OR and the three AND kinds. The upper limit of 15 protects the kind bits: an AND
        // rule with 16 arguments would give 0x20 | 0x10 = 0x30, which reads as a list.
        default: return n_args >= 1 && n_args <= RULE_ACT_ARG_MASK;
    }
}

// Token kinds share the 12 low bits with rule numbers, so an OV_TOKEN_ value has to stay at or
// below 0xfff or it would run into the kind bits. These three helpers have everyday names and are
// undefined again after the combined table, so each expansion of the argument lists has to come
// before that point.
#define tok(t) (uint16_t)(RULE_ARG_TOK | OV_TOKEN_##t)
// Example: rule(suite) is 0x2000 | 125 = 0x207d. A misspelt rule name fails to compile, because no
// such RULE_ enumerator exists.
#define rule(r) (uint16_t)(RULE_ARG_RULE | RULE_##r)
// Differs from rule() only in the kind bits: opt(trailer_paren) is 0x3000 | 48 = 0x3030.
#define opt(r) (uint16_t)(RULE_ARG_OPT_RULE | RULE_##r)

// Entry counts in rule order, starting 1, 1, 2, 8. The offsets and the totals below are all sums
// over this array, so they follow the rule list by themselves when an argument is added or
// removed.
constexpr unsigned rule_n_args[] = {
#define OV_RULE_NARGS(id, name, kind, ...) count_args(__VA_ARGS__),
    OV_GRAMMAR_RULES(OV_RULE_NARGS)
#undef OV_RULE_NARGS
};

#define OV_RULE_KIND_CHECK(id, name, kind, ...) \
    static_assert(args_fit_kind(kind, count_args(__VA_ARGS__)), "rule " #name " argument count");
// One assertion per rule, so a wrong count is reported with the name of the rule. It has to hold
// before the action bytes can be relied on, since act_byte does not check its input.
OV_GRAMMAR_RULES(OV_RULE_KIND_CHECK)
#undef OV_RULE_KIND_CHECK

constexpr unsigned total_args() {
    // Sums the counts without looking at the combined table. Comparing this sum with the real size
    // of that table further down shows that counting and emitting agree.
    unsigned n = 0;
    for (unsigned a : rule_n_args) {
        n += a;
    }
    return n;
}

// Full index of a rule's first entry, not cut to 8 bits: the sum of the counts of all rules before
// it. For funcdef (3) that is 1 + 1 + 2 = 4. It adds up from rule 0 on each call and serves the
// compile-time check below; lookups go through the offset table instead.
constexpr unsigned first_arg(unsigned r) {
    unsigned n = 0;
    for (unsigned i = 0; i < r; i++) {
        n += rule_n_args[i];
    }
    return n;
}

// The array sits in a struct because a function cannot return a bare array, and make_offsets has
// to hand the finished table back as one constant.
struct offsets_t {
    uint8_t v[sizeof(rule_n_args) / sizeof(rule_n_args[0])];
};

// Low 8 bits of each rule's first entry; the parser adds 256 from rule 100 on.
constexpr offsets_t make_offsets() {
    offsets_t t{};
    unsigned n = 0;
    // sizeof gives the number of rules here only because the elements are single bytes. With a
    // wider element type this bound would run past the end of rule_n_args.
    for (unsigned r = 0; r < sizeof(t.v); r++) {
        // The offset is stored before the rule's own count is added, so it marks where the rule
        // starts. Rules 0 to 4 get 0, 1, 2, 4 and 12. A rule without entries gets the same offset
        // as its successor: const_object (58) and generic_colon_test (59) both start at 147.
        t.v[r] = (uint8_t)(n & 0xff);
        n += rule_n_args[r];
    }
    return t;
}

// Evaluated at compile time. As an inline variable it is one object shared by all files that
// include this header, which gives rule_arg_offset_table a single array to refer to.
inline constexpr offsets_t rule_arg_offsets = make_offsets();

}  // namespace ov_grammar_detail

// Tables walked by the parser (in read-only memory).
inline constexpr uint8_t rule_act_table[] = {
#define OV_RULE_ACT(id, name, kind, ...) \
    ov_grammar_detail::act_byte(ov_grammar_detail::kind, ov_grammar_detail::count_args(__VA_ARGS__)),
    OV_GRAMMAR_RULES(OV_RULE_ACT)
#undef OV_RULE_ACT
};

// All argument lists laid end to end in rule order, the same order in which the offsets were
// summed. There are no end markers, so a reader needs the action byte to know where a rule stops.
// __VA_OPT__ writes the separating comma only when a rule has arguments; const_object would
// otherwise leave a stray comma that does not compile.
inline constexpr uint16_t rule_arg_combined_table[] = {
#define OV_RULE_ARGS(id, name, kind, ...) __VA_ARGS__ __VA_OPT__(, )
    OV_GRAMMAR_RULES(OV_RULE_ARGS)
#undef OV_RULE_ARGS
};

#undef tok
#undef rule
#undef opt

// A reference to the array inside the struct, so users can index it directly and no second copy
// exists. The reference type includes the length, so it binds only if there is exactly one offset
// per rule.
inline constexpr const uint8_t (&rule_arg_offset_table)[RULE_NUMBER_OF] = ov_grammar_detail::rule_arg_offsets.v;

// Rule numbers are shared with the compiler, so a changed count should be a deliberate step. This
// number and the sizes below have to be updated together with the list.
static_assert(RULE_NUMBER_OF == 176, "176 grammar rules");
static_assert(sizeof(rule_act_table) == 176, "one action byte per rule");
static_assert(ov_grammar_detail::total_args() == 452, "452 argument entries");
// The same number as the assertion above but taken from the emitted array. If the two differed,
// the offsets would point at the wrong entries.
static_assert(sizeof(rule_arg_combined_table) / sizeof(uint16_t) == 452, "combined table size");
// Lookups depend on this boundary, because they decide by rule number alone whether to add 256. If
// a rule before 100 lost one entry, rule 100 would start at 255, and the lookup would turn that
// into 255 | 0x100 = 511, beyond the end of the table. Import_from_3 (99) starts at 253 and its
// three entries fill the table up to 255.
static_assert(ov_grammar_detail::first_arg(100) == 256, "rule 100 starts at entry 256");
static_assert(rule_arg_offset_table[100] == 0, "rule 100's offset byte wraps to 0");
// const_object has no arguments either, so its offset leads to the entries of the next rule. Code
// that walks the tables must not treat it as a rule to be parsed.
static_assert(rule_act_table[RULE_const_object] == 0, "the constant-object rule has no action");

// Index of a rule's first argument entry: the offset byte, plus 256 from rule 100 on.
static inline size_t ov_grammar_first_arg(size_t rule_id) {
    // The stored byte uses bits 0 to 7 only, so OR-ing in 0x100 is the same as adding 256. Rule 99
    // gives 253; the last rule, yield_arg_from (175), has 194 stored and gives 194 + 256 = 450,
    // leaving its two entries at the end of the 452. The argument must be below RULE_NUMBER_OF, as
    // the index is not checked.
    return rule_arg_offset_table[rule_id] | (rule_id >= 100 ? 0x100 : 0);
}

// First entry of the rule's argument list.
static inline const uint16_t *ov_grammar_rule_args(size_t rule_id) {
    // The pointer carries no length. For or and and rules the low four bits of the action byte
    // give the number of entries; a separated list has its item first and the separator second,
    // and a one-or-more list has the item alone. For const_object the pointer lands on the entries
    // of rule 59 and must not be read as its own.
    return &rule_arg_combined_table[ov_grammar_first_arg(rule_id)];
}
