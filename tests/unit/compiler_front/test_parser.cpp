// Parser: tree shapes after the build-time simplifications, and the error reports.

#include <gtest/gtest.h>

#include "fe_support.h"

namespace {

struct tree_case {
    const char *src;
    const char *tree;
};

std::string file_tree(const char *src) { return fe_dump_tree(src, OV_PARSE_FILE_INPUT); }

const tree_case tree_cases[] = {
    // folding of arithmetic, logic and tuples
    {"x = 1 + 2 * 3", "(expr_stmt x 7)"},
    {"x = -5 ** 2", "(expr_stmt x -25)"},
    {"x = 1 << 40", "(expr_stmt x (const 1099511627776))"},
    {"x = 7 // -2 - 7 % -3 + (-7 >> 1) + ~5 ^ 6 & 3 | 8", "(expr_stmt x -2)"},
    {"x = 2 ** -1", "(expr_stmt x (const 0.5))"},
    {"x = 1 / 0", "(expr_stmt x (term 1 OP_SLASH 0))"},
    {"x = 1 @ 2", "(expr_stmt x (term 1 OP_AT 2))"},
    {"x = ~1.5", "(expr_stmt x (factor_2 OP_TILDE (const 1.5)))"},
    {"x = 1j * 1", "(expr_stmt x (term (const 1j) OP_STAR 1))"},
    {"x = (1, 2, 'a')", "(expr_stmt x (const (1, 2, 'a')))"},
    {"x = 1, 2", "(expr_stmt x (const (1, 2)))"},
    {"x = (1, y)", "(expr_stmt x (atom_paren (testlist_comp 1 y)))"},
    {"x = ((1, 2), ())", "(expr_stmt x (const ((1, 2), ())))"},
    {"x = [1, 2]", "(expr_stmt x (atom_bracket (testlist_comp 1 2)))"},
    {"y = False or x or True or z", "(expr_stmt y (or_test x KW_TRUE))"},
    {"y = 0 and f()", "(expr_stmt y 0)"},
    {"y = 1 and x", "(expr_stmt y x)"},
    {"y = x and 0 and z", "(expr_stmt y (and_test x 0))"},
    {"y = not 0", "(expr_stmt y KW_TRUE)"},
    {"y = not ()", "(expr_stmt y KW_TRUE)"},
    {"y = not x", "(expr_stmt y (not_test_2 x))"},
    // parentheses and tuple forms
    {"y = (x)", "(expr_stmt y x)"},
    {"y = ()", "(expr_stmt y (atom_paren null))"},
    {"y = (x,)", "(expr_stmt y (atom_paren (testlist_comp x)))"},
    {"y = (a, b, c)", "(expr_stmt y (atom_paren (testlist_comp a b c)))"},
    {"y = [a, b, c,]", "(expr_stmt y (atom_bracket (testlist_comp a b c)))"},
    {"y = (a for a in b)", "(expr_stmt y (atom_paren (testlist_comp a (comp_for a b null null))))"},
    {"y = x[1, 2]", "(expr_stmt y (atom_expr_normal x (trailer_bracket (const (1, 2)))))"},
    // const() and docstrings
    {"_X = const(5)\ny = _X", "(file_input_2 (pass_stmt) (expr_stmt y 5))"},
    {"X = const(1 << 4)\ny = X", "(file_input_2 (expr_stmt X 16) (expr_stmt y 16))"},
    {"X = const(1)\nX = const(2)",
     "(file_input_2 (expr_stmt X 1) (expr_stmt 1 (atom_expr_normal const (trailer_paren 2))))"},
    {"S = const('s')\ny = S", "(file_input_2 (expr_stmt S 's') (expr_stmt y (const 's')))"},
    {"\"\"\"doc\"\"\"\nx = 1", "(file_input_2 (pass_stmt) (expr_stmt x 1))"},
    {"def f():\n    'doc'\n    return 1\n",
     "(funcdef f null null (suite_block_stmts (pass_stmt) (return_stmt 1)) null)"},
    {"1\nNone\n...\nb'x'\nx", "(file_input_2 (pass_stmt) (pass_stmt) (pass_stmt) (pass_stmt) (expr_stmt x null))"},
    // long strings are objects, short ones interned
    {"s = 'abcdefghij'", "(expr_stmt s 'abcdefghij')"},
    {"s = 'abcdefghijk'", "(expr_stmt s (const 'abcdefghijk'))"},
    {"s = b'ab'", "(expr_stmt s (const b'ab'))"},
    // statement shapes the compiler relies on
    {"a = b = 1", "(expr_stmt a (expr_stmt_assign_list b 1))"},
    {"a += 1", "(expr_stmt a (expr_stmt_augassign DEL_PLUS_EQUAL 1))"},
    {"a: int = 1", "(expr_stmt a (annassign int 1))"},
    {"x < y <= z", "(expr_stmt (comparison x OP_LESS y OP_LESS_EQUAL z) null)"},
    {"x not in y", "(expr_stmt (comparison x (comp_op_not_in) y) null)"},
    {"x is not y", "(expr_stmt (comparison x (comp_op_is (comp_op_is_not)) y) null)"},
    {"def f(a, *b, c=1, **d) -> int: pass",
     "(funcdef f (typedargslist a (typedargslist_star (tfpdef b null)) (typedargslist_name c null 1) "
     "(typedargslist_dbl_star d null)) int (pass_stmt) null)"},
    {"lambda: 0", "(expr_stmt (lambdef null 0 null) null)"},
    {"@d\nclass C(B): pass", "(decorated (decorator d null) (classdef C B (pass_stmt) null))"},
    {"from . import (a as b, c)",
     "(import_from DEL_PERIOD (import_as_names (import_as_name a b) (import_as_name c null)))"},
    {"import a.b as c", "(import_name (dotted_as_name (dotted_name a b) c))"},
    {"f(x := 1, *a, k=2, **w)",
     "(expr_stmt (atom_expr_normal f (trailer_paren (arglist (argument x (argument_3 1)) (arglist_star a) "
     "(argument k 2) (arglist_dbl_star w)))) null)"},
    {"x = f'{a}'",
     "(expr_stmt x (atom_expr_normal '{}' (atom_expr_trailers (trailer_period format) "
     "(trailer_paren (arglist a)))))"},
};

TEST(Parser, TreeShapes) {
    for (const tree_case &c : tree_cases) {
        EXPECT_EQ(file_tree(c.src), c.tree) << "source: " << c.src;
    }
}

TEST(Parser, InputKinds) {
    // A lone string statement stays in the REPL (it prints its repr).
    EXPECT_EQ(fe_dump_tree("'doc'\n", OV_PARSE_SINGLE_INPUT), "(expr_stmt 'doc' null)");
    EXPECT_EQ(fe_dump_tree("\n", OV_PARSE_SINGLE_INPUT), "NEWLINE");
    EXPECT_EQ(fe_dump_tree("1 + x", OV_PARSE_EVAL_INPUT), "(eval_input (arith_expr 1 OP_PLUS x) (eval_input_2))");
    EXPECT_EQ(fe_dump_tree("1 + 2", OV_PARSE_EVAL_INPUT), "(eval_input 3 (eval_input_2))");
    EXPECT_EQ(fe_dump_tree("", OV_PARSE_FILE_INPUT), "(file_input null)");
}

struct error_case {
    const char *src;
    ov_parse_input_kind_t kind;
    const char *error;
};

const error_case error_cases[] = {
    {"", OV_PARSE_EVAL_INPUT, "SyntaxError: invalid syntax [line 1]"},
    {"  x = 1\n", OV_PARSE_FILE_INPUT, "IndentationError: unexpected indent [line 1]"},
    {"x = 1\n    y = 2\n", OV_PARSE_FILE_INPUT, "IndentationError: unexpected indent [line 2]"},
    {"if x:\n    y\n  z\n", OV_PARSE_FILE_INPUT,
     "IndentationError: unindent doesn't match any outer indent level [line 3]"},
    {"x = = 1", OV_PARSE_FILE_INPUT, "SyntaxError: invalid syntax [line 1]"},
    {"x = 1\ny = (\n", OV_PARSE_FILE_INPUT, "SyntaxError: invalid syntax [line 3]"},
    {"a\nb c\n", OV_PARSE_FILE_INPUT, "SyntaxError: invalid syntax [line 2]"},
    {"x = 'a' b'b'", OV_PARSE_FILE_INPUT, "SyntaxError: invalid syntax [line 1]"},
    {"x = 'abc\n", OV_PARSE_FILE_INPUT, "SyntaxError: invalid syntax [line 1]"},
    {"x = $", OV_PARSE_FILE_INPUT, "SyntaxError: invalid syntax [line 1]"},
    {"x = 1\ny = '\xc3('\n", OV_PARSE_FILE_INPUT, "SyntaxError: invalid syntax [line 2]"},
    {"x = 1\n\xe9 = 2\n", OV_PARSE_FILE_INPUT, "SyntaxError: invalid syntax [line 2]"},
    {"\n\nY = const(z)\n", OV_PARSE_FILE_INPUT, "SyntaxError: not a constant [line 3]"},
    {"Y = const()\n", OV_PARSE_FILE_INPUT, "SyntaxError: not a constant [line 1]"},
    {"x = 0x\n", OV_PARSE_FILE_INPUT, "SyntaxError: invalid syntax for integer with base 16 [line 1]"},
    {"x = '\\N{DASH}'", OV_PARSE_FILE_INPUT, "NotImplementedError: unicode name escapes"},
    {"def f(:\n", OV_PARSE_FILE_INPUT, "SyntaxError: invalid syntax [line 1]"},
    {"1 2", OV_PARSE_EVAL_INPUT, "SyntaxError: invalid syntax [line 1]"},
    {"x = 1\n", OV_PARSE_EVAL_INPUT, "SyntaxError: invalid syntax [line 1]"},
};

TEST(Parser, Errors) {
    for (const error_case &c : error_cases) {
        EXPECT_EQ(fe_dump_tree(c.src, c.kind), c.error) << "source: " << c.src;
    }
}

// Nesting as deep as the heap allows: the parser never recurses, so it either builds the tree
// or raises MemoryError; it never overflows the C stack.
TEST(Parser, DeepNesting) {
    for (size_t depth : {100u, 2000u, 20000u}) {
        std::string src = "x = " + std::string(depth, '(') + "1" + std::string(depth, ')');
        std::string r = file_tree(src.c_str());
        EXPECT_TRUE(r == "(expr_stmt x 1)" || r.rfind("MemoryError", 0) == 0) << depth << ": " << r.substr(0, 80);
        std::string neg = "x = " + std::string(depth, '-') + "1";
        r = file_tree(neg.c_str());
        EXPECT_TRUE(r == (depth % 2 ? "(expr_stmt x -1)" : "(expr_stmt x 1)") || r.rfind("MemoryError", 0) == 0)
            << depth << ": " << r.substr(0, 80);
        std::string lst = "x = " + std::string(depth, '[') + std::string(depth, ']');
        r = file_tree(lst.c_str());
        EXPECT_TRUE(r.rfind("(expr_stmt", 0) == 0 || r.rfind("MemoryError", 0) == 0) << depth;
    }
    std::string blocks;
    for (size_t i = 0; i < 300; i++) {
        blocks += std::string(i, ' ') + "if x:\n";
    }
    blocks += std::string(300, ' ') + "pass\n";
    EXPECT_EQ(file_tree(blocks.c_str()).rfind("(if_stmt x", 0), 0u);
}

}  // namespace

// ---- allocation failures on purpose ----
// The link wraps m_malloc_maybe: calls fail_from .. fail_from + fail_count - 1 fail; the block
// of call record_at (the parser stack that was made) is recorded.

#include <vector>

#include "py/gc.h"

static int maybe_calls = 0;
static int fail_from = -1;
static int fail_count = 0;
static int record_at = -1;
static std::vector<std::pair<void *, size_t>> maybe_ptrs;

void *real_m_malloc_maybe(size_t n) asm("__real__Z14m_malloc_maybej");
void *wrap_m_malloc_maybe(size_t n) asm("__wrap__Z14m_malloc_maybej");
void *wrap_m_malloc_maybe(size_t n) {
    int k = maybe_calls++;
    if (fail_from >= 0 && k >= fail_from && k < fail_from + fail_count) {
        return nullptr;
    }
    void *p = real_m_malloc_maybe(n);
    if (p != nullptr && k == record_at) {
        maybe_ptrs.push_back({p, gc_nbytes(p)});
    }
    return p;
}

namespace {

struct init_fail_ctx {
    ov_lexer_t *lex;
};

void parse_with_failures(void *p) {
    ov_parse_tree_t tree = ov_parse(((init_fail_ctx *)p)->lex, OV_PARSE_FILE_INPUT);
    ov_parse_tree_clear(&tree);
}

TEST(Parser, UnableToInitParserFreesEverything) {
    fe_runtime_init();
    static const char src[] = "x = 1\n";
    // Every size of the rule stack fails (64 down to 2: 6 tries), or the rule stack is made and
    // every size of the result stack fails (32 down to 2: 5 tries).
    struct {
        int from, count, made;
    } cases[] = {{0, 6, 6}, {1, 5, 0}};
    for (auto fc : cases) {
        int from = fc.from;
        init_fail_ctx c{ov_lexer_new_from_str_len(qstr_from_str("<t>"), src, sizeof(src) - 1, 0)};
        void *lex_blocks[] = {c.lex, c.lex->indent_level, c.lex->vstr.buf, c.lex->reader.data};
        maybe_calls = 0;
        maybe_ptrs.clear();
        fail_from = from;
        fail_count = fc.count;
        record_at = fc.made;
        std::string err = fe_protect(parse_with_failures, &c);
        fail_from = -1;
        record_at = -1;
        EXPECT_EQ(err, "MemoryError: Unable to init parser") << from;
        EXPECT_GE(maybe_calls, 7) << "every size is tried";
        for (void *b : lex_blocks) {
            EXPECT_EQ(gc_nbytes(b), 0u) << "lexer memory left behind";
        }
        for (auto &b : maybe_ptrs) {
            // Freed before the exception is made, which may reuse the start of the space.
            EXPECT_LT(gc_nbytes(b.first), b.second) << "parser stack left behind";
        }
        EXPECT_EQ(maybe_ptrs.size(), 1u) << "the stack that was made";
    }
    // With room for two entries each the parser still works (the stacks grow as it goes).
    EXPECT_EQ(
        fe_dump_tree("x = (1 + 2) * [3, 4][0]\n", OV_PARSE_FILE_INPUT),
        "(expr_stmt x (term 3 OP_STAR (atom_expr_normal (atom_bracket (testlist_comp 3 4)) (trailer_bracket 0))))");
}

}  // namespace

// ---- module constants ----
// Until the errno module is part of the build, a stand-in with two numbers plays it (the real
// module, when linked, takes precedence and has the same numbers).

static ov_obj_dict_t test_errno_globals;
__attribute__((weak)) extern const ov_obj_module_t ov_module_errno = {{&ov_type_module}, &test_errno_globals};

namespace {

TEST(Parser, ErrnoNamesFold) {
    fe_runtime_init();
    if (ov_module_errno.globals == &test_errno_globals && test_errno_globals.map.alloc == 0) {
        // A fixed table outside the heap, like a module's constant globals.
        static ov_rom_map_elem_t table[2];
        table[0] = {OV_OBJ_NEW_QSTR(qstr_from_str("ENOENT")), OV_OBJ_NEW_SMALL_INT(2)};
        table[1] = {OV_OBJ_NEW_QSTR(qstr_from_str("__name__")), OV_OBJ_NEW_QSTR(qstr_from_str("errno"))};
        ov_map_init_fixed_table(&test_errno_globals.map, 2, table);
    }
    EXPECT_EQ(file_tree("x = errno.ENOENT"), "(expr_stmt x 2)");
    // Also when a local shadows the name: the fold looks only at the text.
    EXPECT_EQ(file_tree("def f(errno):\n    return errno.ENOENT + 1\n"), "(funcdef f errno null (return_stmt 3) null)");
    EXPECT_EQ(file_tree("x = errno.NOPE"), "(expr_stmt x (atom_expr_normal errno (trailer_period NOPE)))");
    EXPECT_EQ(file_tree("x = errno.__name__"), "(expr_stmt x (atom_expr_normal errno (trailer_period __name__)))");
    EXPECT_EQ(file_tree("x = os.ENOENT"), "(expr_stmt x (atom_expr_normal os (trailer_period ENOENT)))");
}

// A syntax error, a number error and an escape error all free the lexer on the way out.
TEST(Parser, ErrorsFreeTheLexer) {
    fe_runtime_init();
    for (const char *src : {"x = = 1\n", "x = 0x\n", "x = '\\N{X}'\n", "if x:\n  a\n b\n"}) {
        // The lexer reads the first token at once: make it past the bad spot only in the parser.
        std::string text = std::string("\n") + src;
        init_fail_ctx c{ov_lexer_new_from_str_len(qstr_from_str("<t>"), text.data(), text.size(), 0)};
        void *lex_blocks[] = {c.lex, c.lex->indent_level, c.lex->vstr.buf, c.lex->reader.data};
        std::string err = fe_protect(parse_with_failures, &c);
        EXPECT_FALSE(err.empty()) << src;
        for (void *b : lex_blocks) {
            EXPECT_EQ(gc_nbytes(b), 0u) << "lexer memory left behind for " << src;
        }
    }
}

}  // namespace

namespace {

struct keep_ctx {
    std::string before, after;
};

void parse_collect_dump(void *p) {
    keep_ctx *c = (keep_ctx *)p;
    static const char src[] = "a = 1 << 40\nb = 'a string longer than ten bytes'\nc = b'bytes'\nd = (1 << 50, 'x')\n";
    ov_parse_tree_t tree =
        ov_parse(ov_lexer_new_from_str_len(qstr_from_str("<t>"), src, sizeof(src) - 1, 0), OV_PARSE_FILE_INPUT);
    c->before = fe_tree_to_string(tree.root);
    // Only the tree's chunks refer to the constants now; churn the heap and collect.
    for (int i = 0; i < 200; i++) {
        ov_obj_new_tuple(8, nullptr);
    }
    gc_collect();
    for (int i = 0; i < 200; i++) {
        ov_obj_new_tuple(8, nullptr);
    }
    c->after = fe_tree_to_string(tree.root);
    ov_parse_tree_clear(&tree);
}

TEST(Parser, ConstantsLiveInScannedChunks) {
    fe_runtime_init();
    keep_ctx c;
    EXPECT_EQ(fe_protect(parse_collect_dump, &c), "");
    EXPECT_EQ(
        c.before,
        "(file_input_2 (expr_stmt a (const 1099511627776)) (expr_stmt b (const 'a string longer than ten bytes')) "
        "(expr_stmt c (const b'bytes')) (expr_stmt d (const (1125899906842624, 'x'))))");
    EXPECT_EQ(c.after, c.before);
}

}  // namespace
