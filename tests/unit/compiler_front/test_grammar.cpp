// Grammar tables: the counts and encodings the parser and the compiler rely on.

#include <gtest/gtest.h>

#include "py/grammar.h"

namespace {

size_t n_args(size_t r) {
    uint8_t act = rule_act_table[r];
    if ((act & RULE_ACT_KIND_MASK) == RULE_ACT_LIST) {
        return (act & RULE_ACT_ARG_MASK) == 2 ? 1 : 2;
    }
    return act & RULE_ACT_ARG_MASK;
}

TEST(Grammar, OffsetsFollowTheArgumentCounts) {
    size_t next = 0;
    for (size_t r = 0; r < RULE_NUMBER_OF; r++) {
        EXPECT_EQ(ov_grammar_first_arg(r), next) << "rule " << r;
        next += n_args(r);
    }
    EXPECT_EQ(next, 452u);
    EXPECT_EQ(rule_arg_offset_table[RULE_import_as_names_paren], 0);
    EXPECT_EQ(ov_grammar_first_arg(RULE_import_as_names_paren), 256u);
}

TEST(Grammar, EveryArgumentNamesAValidTokenOrRule) {
    for (size_t i = 0; i < 452; i++) {
        uint16_t a = rule_arg_combined_table[i];
        switch (a & RULE_ARG_KIND_MASK) {
            case RULE_ARG_TOK: EXPECT_LT(a & RULE_ARG_ARG_MASK, (unsigned)OV_TOKEN_NUMBER_OF); break;
            case RULE_ARG_RULE:
            case RULE_ARG_OPT_RULE:
                EXPECT_LT(a & RULE_ARG_ARG_MASK, (unsigned)RULE_NUMBER_OF);
                EXPECT_NE(a & RULE_ARG_ARG_MASK, (unsigned)RULE_const_object);
                break;
            default: ADD_FAILURE() << "entry " << i << " has kind " << (a >> 12);
        }
    }
}

TEST(Grammar, ActionBytes) {
    // A few encodings written out: kind bits, count or list form, ident and blank bits.
    EXPECT_EQ(rule_act_table[RULE_file_input], 0x61);     // and_ident, 1 argument
    EXPECT_EQ(rule_act_table[RULE_funcdef], 0xa8);        // and_blank, 8 arguments
    EXPECT_EQ(rule_act_table[RULE_file_input_2], 0x32);   // one_or_more
    EXPECT_EQ(rule_act_table[RULE_simple_stmt_2], 0x33);  // list_with_end
    EXPECT_EQ(rule_act_table[RULE_or_test], 0x31);        // list
    EXPECT_EQ(rule_act_table[RULE_atom], 0x1c);           // or, 12 alternatives
    EXPECT_EQ(rule_act_table[RULE_const_object], 0x00);
    EXPECT_EQ(rule_act_table[RULE_comp_for], 0xa5);  // and_blank, 5 arguments
    // decorated bodies: class, def and async def only
    const uint16_t *a = ov_grammar_rule_args(RULE_decorated_body);
    EXPECT_EQ(a[0], RULE_ARG_RULE | RULE_classdef);
    EXPECT_EQ(a[1], RULE_ARG_RULE | RULE_funcdef);
    EXPECT_EQ(a[2], RULE_ARG_RULE | RULE_async_funcdef);
    EXPECT_EQ(rule_act_table[RULE_decorated_body], 0x13);
    // comp_op: "not in" and "is [not]" through their own rules; the is-not part is optional
    const uint16_t *c = ov_grammar_rule_args(RULE_comp_op);
    EXPECT_EQ(c[7], RULE_ARG_RULE | RULE_comp_op_not_in);
    EXPECT_EQ(c[8], RULE_ARG_RULE | RULE_comp_op_is);
    EXPECT_EQ(ov_grammar_rule_args(RULE_comp_op_is)[1], RULE_ARG_OPT_RULE | RULE_comp_op_is_not);
}

TEST(Grammar, TheCompilerSeesOnlyRulesUpToConstObject) {
    // Rules 0..58 have compiler handlers; start rules and helpers come after.
    EXPECT_EQ(RULE_const_object, 58);
    EXPECT_EQ(RULE_single_input, 61);
    EXPECT_EQ(RULE_eval_input, 63);
    EXPECT_EQ(RULE_yield_arg_from, 175);
}

}  // namespace
