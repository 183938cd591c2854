// Scopes: classification, numbering and the declaration errors.

#include <gtest/gtest.h>

#include "fe_support.h"

namespace {

// The dump line of the scope whose name is given.
std::string scope_line(const std::string &dump, const std::string &name) {
    size_t pos = 0;
    while (pos < dump.size()) {
        size_t eol = dump.find('\n', pos);
        std::string line = dump.substr(pos, eol - pos);
        if (line.compare(0, name.size() + 1, name + " ") == 0) {
            return line.substr(line.find('|') + 2);
        }
        pos = eol + 1;
    }
    return "no scope " + name + " in: " + dump;
}

TEST(Scope, StarParameterGoesAfterKeywordOnly) {
    std::string d = fe_dump_scopes("def f(a, *args, b, **kw):\n    pass\n");
    EXPECT_EQ(scope_line(d, "f"), "a:L:0:p1 b:L:1:p1 args:L:2:p3 kw:L:3:p5");
    EXPECT_NE(d.find("f 1 7 pos=1 kwonly=1 locals=4"), std::string::npos) << d;
    // The swap takes the plain parameter latest in source order: *a lands after b and c.
    d = fe_dump_scopes("def f(*a, b, c):\n    pass\n");
    EXPECT_EQ(scope_line(d, "f"), "c:L:0:p1 b:L:1:p1 a:L:2:p3");
    d = fe_dump_scopes("def f(x, *a, b, c, **k):\n    pass\n");
    EXPECT_EQ(scope_line(d, "f"), "x:L:0:p1 c:L:1:p1 b:L:2:p1 a:L:3:p3 k:L:4:p5");
    d = fe_dump_scopes("def f(*a):\n    pass\n");
    EXPECT_EQ(scope_line(d, "f"), "a:L:0:p3");
}

TEST(Scope, CellsAndFreeVariables) {
    std::string d = fe_dump_scopes(
        "def f(p):\n"
        "    x = 1\n"
        "    y = 2\n"
        "    def g(q):\n"
        "        return y + x + p + q\n"
        "    return g\n");
    // Cells that are not parameters follow the locals; a cell parameter keeps its slot.
    EXPECT_EQ(scope_line(d, "f"), "p:C:0:p1 x:C:2 y:C:3 g:L:1");
    // Free variables come first, in the parent's order, then the parameters.
    EXPECT_EQ(scope_line(d, "g"), "q:L:3:p1 y:F:2 x:F:1 p:F:0");
    EXPECT_NE(d.find("g 4 7 pos=4 kwonly=0 locals=4"), std::string::npos) << d;
}

TEST(Scope, GlobalsAndModuleNames) {
    std::string d = fe_dump_scopes(
        "x = 1\n"
        "def f():\n"
        "    return x\n"
        "def g():\n"
        "    global z\n"
        "    z = 2\n"
        "z = 3\n");
    EXPECT_EQ(scope_line(d, "<module>"), "x:A:0 f:A:0 g:A:0 z:E:0");
    EXPECT_EQ(scope_line(d, "f"), "x:E:0");
    EXPECT_EQ(scope_line(d, "g"), "z:E:0");
    // An annotation without a value makes a local of a function, nothing in the module.
    d = fe_dump_scopes("y: int\ndef h():\n    y: int\n    global z\n    z: int\n");
    EXPECT_EQ(scope_line(d, "<module>"), "h:A:0");
    EXPECT_EQ(scope_line(d, "h"), "y:L:0 z:E:0");
}

TEST(Scope, ComprehensionsAndNamedExpressions) {
    std::string d = fe_dump_scopes("def f(r):\n    return [y := i for i in r], y\n");
    EXPECT_EQ(scope_line(d, "f"), "r:L:0:p1 y:C:1");
    EXPECT_EQ(scope_line(d, "<listcomp>"), ":L:1 i:L:2 y:F:0");
    // At module level the target is a global of the comprehension.
    d = fe_dump_scopes("[y := y + i for i in r]\n");
    EXPECT_EQ(scope_line(d, "<listcomp>"), ":L:0 i:L:1 y:E:0");
    // Nested comprehensions bind in the nearest enclosing function.
    d = fe_dump_scopes("def f(r):\n    [[y := i for i in r] for j in r]\n    return y\n");
    EXPECT_EQ(scope_line(d, "f"), "r:C:0:p1 y:C:1");
    EXPECT_EQ(scope_line(d, "<listcomp>"), ":L:2 j:L:3 r:F:0 y:F:1");
}

TEST(Scope, ClassCellForSuper) {
    std::string d = fe_dump_scopes("class C:\n    def m(self):\n        return super().m()\n");
    EXPECT_EQ(scope_line(d, "C"), "__class__:C:0 m:A:0");
    EXPECT_EQ(scope_line(d, "m"), "self:L:1:p1 __class__:F:0 super:E:1");
    d = fe_dump_scopes("class C:\n    x = 1\n");
    EXPECT_EQ(scope_line(d, "C"), "__class__:L:0 x:A:0");
}

TEST(Scope, DeclarationErrors) {
    struct {
        const char *src;
        const char *error;
    } cases[] = {
        {"def f(a, a):\n    pass\n", "SyntaxError: argument name reused [line 1]"},
        {"def f(*a, *b):\n    pass\n", "SyntaxError: invalid syntax [line 1]"},
        {"def f(**a, b):\n    pass\n", "SyntaxError: invalid syntax [line 1]"},
        {"def f():\n    print(x)\n    global x\n", "SyntaxError: identifier redefined as global [line 3]"},
        {"def f():\n    x = 1\n    nonlocal x\n", "SyntaxError: identifier redefined as nonlocal [line 3]"},
        {"def f():\n    def g():\n        nonlocal y\n", "SyntaxError: no binding for nonlocal found [line 3]"},
        {"x = 1\ndef f():\n    nonlocal x\n", "SyntaxError: no binding for nonlocal found [line 3]"},
        {"nonlocal x\n", "SyntaxError: can't declare nonlocal in outer code [line 1]"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(fe_dump_scopes(c.src), c.error) << c.src;
    }
    // A nonlocal of a name bound further out passes through the scopes between.
    std::string d = fe_dump_scopes(
        "def f():\n    v = 1\n    def g():\n        def h():\n            nonlocal v\n            v = 2\n");
    EXPECT_EQ(scope_line(d, "f"), "v:C:1 g:L:0");
    EXPECT_EQ(scope_line(d, "g"), "h:L:1 v:F:0");
    EXPECT_EQ(scope_line(d, "h"), "v:F:0");
}

TEST(Scope, DeepNestingRaisesInsteadOfCrashing) {
    std::string src;
    for (int i = 0; i < 200; i++) {
        src += std::string(i * 2, ' ') + "def f" + std::to_string(i) + "():\n";
    }
    src += std::string(400, ' ') + "return x\n";
    std::string d = fe_dump_scopes(src);
    EXPECT_NE(d.find("f199"), std::string::npos) << d.substr(0, 200);
}

}  // namespace
