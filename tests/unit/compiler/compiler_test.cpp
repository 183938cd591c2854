// The compiler seen from outside: the bytecode it emits for small functions, every compile-time
// error with its line, and mutated programs that must compile or fail cleanly, never crash.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <fstream>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "py/bc.h"
#include "py/emitglue.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/ovstate.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/runtime_api.h"
#include "tests/support/host_start.h"

extern "C++" const ov_obj_base_t ov_sys_stdout_obj = {nullptr};
void ov_stream_write_adaptor(void *, const char *, size_t) {}
void ov_hal_stdout_tx_strn_cooked(const char *, size_t) {}
// The console's input side as well: this program is the whole console (no input, nothing to poll).
int ov_hal_stdin_rx_chr(void) { return 4; }
uintptr_t ov_hal_stdio_poll(uintptr_t) { return 0; }

namespace {

#if TW_GC_STRESS
constexpr size_t kHeapBytes = 128 * 1024;
#else
constexpr size_t kHeapBytes = 1024 * 1024;
#endif
alignas(16) uint8_t heap[kHeapBytes];
alignas(8) uint8_t pystack[16 * 1024];

class Compiler : public ::testing::Test {
protected:
    void SetUp() override {
        tw_host_interp_start(heap, sizeof heap, pystack, sizeof pystack, 0);
        ov_obj_dict_t *g = (ov_obj_dict_t *)OV_OBJ_TO_PTR(ov_obj_new_dict(4));
        ov_globals_set(g);
        ov_locals_set(g);
    }
    void TearDown() override {
        ov_deinit();
        gc_deinit();
        qstr_reset();
    }

    void expect_jump(const std::string &src, uint8_t op, int distance, int one_byte_max);

    // Compiles without running; returns the module function or the exception.
    bool compile(const std::string &src, ov_obj_t *out) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            ov_lexer_t *lex = ov_lexer_new_from_str_len(qstr_from_str("t.py"), src.data(), src.size(), 0);
            *out = ov_parse_compile_execute(lex, OV_PARSE_FILE_INPUT, nullptr, nullptr);
            nlr_pop();
            return true;
        }
        *out = OV_OBJ_FROM_PTR(nlr.ret_val);
        return false;
    }

    // Runs a module function in a fresh namespace, capped in time (a watchdog delivers Ctrl-C) and in
    // memory (the fixed heap); any exception is fine, a crash or hang is not.
    void run_capped(ov_obj_t fun) {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> lock(m);
            if (!cv.wait_for(lock, std::chrono::milliseconds(30), [&] { return done; })) {
                ov_sched_keyboard_interrupt();
            }
        });
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            ov_obj_dict_t *g = (ov_obj_dict_t *)OV_OBJ_TO_PTR(ov_obj_new_dict(4));
            ov_globals_set(g);
            ov_locals_set(g);
            ov_call_function_0(fun);
            nlr_pop();
        }
        {
            std::lock_guard<std::mutex> lock(m);
            done = true;
        }
        cv.notify_one();
        watchdog.join();
        OV_STATE_THREAD(ov_pending_exception) = OV_OBJ_NULL;  // an interrupt that came too late
    }

    // The bytecode of the module's first child function, one instruction per entry.
    std::vector<std::string> disasm_first_function(const std::string &src) {
        ov_obj_t fun;
        EXPECT_TRUE(compile(src, &fun));
        ov_obj_fun_bc_t *module = (ov_obj_fun_bc_t *)OV_OBJ_TO_PTR(fun);
        const ov_raw_code_t *rc = module->child_table[0];
        ov_bc_prelude_t prelude;
        EXPECT_TRUE(ov_bc_decode_prelude(rc->fun_data, nullptr, &prelude));
        // The code ends where the function data ends: the block's size bounds it.
        size_t total = gc_nbytes(rc->fun_data);
        uint32_t len = (uint32_t)(rc->fun_data + total - prelude.code);
        std::vector<std::string> out;
        for (uint32_t off = 0; off < len;) {
            char buf[96];
            size_t n = ov_bc_disasm_insn(prelude.code, len, off, buf, sizeof buf, nullptr, nullptr);
            if (n == 0) break;
            out.push_back(buf);
            off += (uint32_t)n;
        }
        // Trailing rounding bytes of the block are not code.
        while (!out.empty() && out.back().find("??") != std::string::npos) out.pop_back();
        return out;
    }
};

// An exception as the REPL prints its last line ("Type: message").
std::string exc_text(ov_obj_t exc) {
    vstr_t vstr;
    ov_print_t print;
    vstr_init_print(&vstr, 32, &print);
    ov_obj_print_helper(&print, exc, PRINT_EXC);
    return std::string(vstr.buf, vstr.len);
}

std::string joined(const std::vector<std::string> &v) {
    std::string s;
    for (const std::string &line : v) s += line + "\n";
    return s;
}

TEST_F(Compiler, CodeAfterReturnEmitsNothing) {
    auto code = disasm_first_function("def f():\n    return 1\n    g()\n    h()\n");
    ASSERT_EQ(code.size(), 2u) << joined(code);
    EXPECT_NE(code[0].find("LOAD_CONST_SMALL_INT_MULTI"), std::string::npos);
    EXPECT_NE(code[1].find("RETURN_VALUE"), std::string::npos);
}

// The first instruction of the module's first function with the given opcode.
ov_bc_insn_t find_insn(const ov_obj_t fun, uint8_t op, uint32_t *code_len) {
    const ov_raw_code_t *rc = ((ov_obj_fun_bc_t *)OV_OBJ_TO_PTR(fun))->child_table[0];
    ov_bc_prelude_t prelude;
    ov_bc_decode_prelude(rc->fun_data, nullptr, &prelude);
    *code_len = (uint32_t)(rc->fun_data + gc_nbytes(rc->fun_data) - prelude.code);
    ov_bc_insn_t insn = {};
    for (uint32_t off = 0; off < *code_len && ov_bc_decode_insn(prelude.code, *code_len, off, &insn); off += insn.len) {
        if (insn.op == op) {
            insn.arg = off;  // where it stands
            return insn;
        }
    }
    insn.op = 0;
    return insn;
}

// The first op jump of src's function f spans distance bytes and takes a one-byte operand (two
// bytes in all) up to one_byte_max, three bytes beyond.
void Compiler::expect_jump(const std::string &src, uint8_t op, int distance, int one_byte_max) {
    ov_obj_t fun;
    ASSERT_TRUE(compile(src, &fun));
    uint32_t len;
    ov_bc_insn_t jump = find_insn(fun, op, &len);
    ASSERT_EQ(jump.op, op);
    int32_t after = (int32_t)(jump.arg + jump.len);
    EXPECT_EQ(jump.target - after, distance);
    EXPECT_EQ(jump.len, distance <= one_byte_max ? 2 : 3) << "distance " << distance;
}

// A conditional jump over a body of b bytes. The one-byte operand holds offsets up to 63; the
// emitter measures a forward jump against the previous pass, where the jump itself was one byte
// longer, so the settled code keeps one byte up to a distance of 62 and uses two from 63 on.
// Bodies are built from 5-byte calls and 2-byte stores to hit every distance around the edge.
TEST_F(Compiler, JumpSizeThresholds) {
    for (int distance : {60, 61, 62, 63, 64, 65, 66, 128}) {
        int calls = distance / 5, stores = 0;
        while ((distance - calls * 5) % 2 != 0) calls--;
        stores = (distance - calls * 5) / 2;
        std::string src = "def f(x):\n    if x:\n";
        for (int i = 0; i < calls; i++) src += "        g()\n";
        for (int i = 0; i < stores; i++) src += "        y = 1\n";
        src += "    return 0\n";
        expect_jump(src, OV_BC_POP_JUMP_IF_FALSE, distance, 62);
    }
}

// An unsigned (forward-only) jump: `x or y` skips y. Its one-byte operand holds 0..127, with the
// same one-byte margin as above. y is a sum of 2-byte (`+ a`) and 3-byte (`+ -a`) terms.
TEST_F(Compiler, UnsignedJumpSizeThresholds) {
    for (int distance : {124, 125, 126, 127, 128, 129}) {
        std::string src = "def f(x, a):\n    return x or (a";
        int rest = distance - 1;  // the first a
        int threes = rest % 2, twos = (rest - 3 * threes) / 2;
        for (int i = 0; i < twos; i++) src += " + a";
        for (int i = 0; i < threes; i++) src += " + -a";
        src += ")\n";
        expect_jump(src, OV_BC_JUMP_IF_TRUE_OR_POP, distance, 126);
    }
}

// A signed jump holds -0x4000..0x3FFF in its two-byte form: an if over a body of about 15,000
// bytes compiles, one of about 17,500 is RuntimeError "bytecode overflow" (never a truncated offset).
TEST_F(Compiler, JumpBeyondItsRangeIsBytecodeOverflow) {
    for (int calls : {3000, 3500}) {
        std::string src = "def f(x):\n    if x:\n";
        for (int i = 0; i < calls; i++) src += "        g()\n";
        ov_obj_t out;
        bool ok = compile(src, &out);
#if TW_GC_STRESS
        if (!ok &&
            ov_obj_is_subclass_fast(OV_OBJ_FROM_PTR(ov_obj_get_type(out)), OV_OBJ_FROM_PTR(&ov_type_MemoryError))) {
            continue;  // the stress build's small heap
        }
#endif
        if (calls == 3000) {
            ASSERT_TRUE(ok) << exc_text(out);
            uint32_t len;
            ov_bc_insn_t jump = find_insn(out, OV_BC_POP_JUMP_IF_FALSE, &len);
            ASSERT_EQ(jump.op, OV_BC_POP_JUMP_IF_FALSE);
            EXPECT_GT(jump.target - (int32_t)(jump.arg + jump.len), 14000);
            continue;
        }
        ASSERT_FALSE(ok) << calls;
        EXPECT_EQ(exc_text(out), "RuntimeError: bytecode overflow");
    }
}

TEST_F(Compiler, EqualConstantsShareOneEntry) {
    std::string long_str(300, 'z');
    ov_obj_t fun;
    ASSERT_TRUE(compile("def f():\n    a = '" + long_str + "'\n    b = '" + long_str +
                            "'\n    c = 0.0\n    d = -0.0\n    e = 1.5\n    f = 1.5\n",
                        &fun));
    const ov_raw_code_t *rc = ((ov_obj_fun_bc_t *)OV_OBJ_TO_PTR(fun))->child_table[0];
    ov_bc_prelude_t prelude;
    ASSERT_TRUE(ov_bc_decode_prelude(rc->fun_data, nullptr, &prelude));
    uint32_t len = (uint32_t)(rc->fun_data + gc_nbytes(rc->fun_data) - prelude.code);
    std::vector<uint32_t> loads;
    ov_bc_insn_t insn;
    for (uint32_t off = 0; off < len && ov_bc_decode_insn(prelude.code, len, off, &insn); off += insn.len) {
        if (insn.op == OV_BC_LOAD_CONST_OBJ) loads.push_back(insn.arg);
        if (insn.op == OV_BC_RETURN_VALUE) break;
    }
    ASSERT_EQ(loads.size(), 6u);
    EXPECT_EQ(loads[0], loads[1]);  // equal long strings share one constant
    EXPECT_NE(loads[2], loads[3]);  // 0.0 and -0.0 are two
    EXPECT_EQ(loads[4], loads[5]);
}

// Constant tuples compare item by item and type by type: 1, 1.0 and True are three constants,
// 0.0 and -0.0 two; equal tuples share one.
TEST_F(Compiler, ConstantTuplesCompareStrictly) {
    ov_obj_t fun;
    ASSERT_TRUE(
        compile("def f():\n    a = (1, 'x')\n    b = (1.0, 'x')\n    c = (True, 'x')\n    d = (1, 'x')\n"
                "    e = (0.0,)\n    g = (-0.0,)\n    h = ((1,), 2)\n    i = ((1.0,), 2)\n",
                &fun));
    const ov_raw_code_t *rc = ((ov_obj_fun_bc_t *)OV_OBJ_TO_PTR(fun))->child_table[0];
    ov_bc_prelude_t prelude;
    ASSERT_TRUE(ov_bc_decode_prelude(rc->fun_data, nullptr, &prelude));
    uint32_t len = (uint32_t)(rc->fun_data + gc_nbytes(rc->fun_data) - prelude.code);
    std::vector<uint32_t> loads;
    ov_bc_insn_t insn;
    for (uint32_t off = 0; off < len && ov_bc_decode_insn(prelude.code, len, off, &insn); off += insn.len) {
        if (insn.op == OV_BC_LOAD_CONST_OBJ) loads.push_back(insn.arg);
        if (insn.op == OV_BC_RETURN_VALUE) break;
    }
    ASSERT_EQ(loads.size(), 8u);
    EXPECT_EQ(loads[0], loads[3]);
    for (size_t i : {1u, 2u, 4u, 5u, 6u, 7u}) {
        for (size_t j = 0; j < i; j++) {
            if (j != 3) {
                EXPECT_NE(loads[i], loads[j]) << i << " " << j;
            }
        }
    }
}

// Every compile-time error, with the line it names.
TEST_F(Compiler, ErrorMessagesAndLines) {
    struct Case {
        const char *src;
        const char *message;
        size_t line;
    } cases[] = {
        {"x = 1\ndef f(a=1, b):\n    pass\n", "non-default argument follows default argument", 2},
        {"@orvane.native\ndef f():\n    pass\n", "invalid orvane decorator", 1},
        {"x = 1\nyield 2\n", "'yield' outside function", 2},
        {"return 5\n", "'return' outside function", 1},
        {"\nbreak\n", "'break'/'continue' outside loop", 2},
        {"def f():\n    from m import *\n", "import * not at module level", 2},
        {"a, *b, *c = s\n", "multiple *x in assignment", 1},
        {"f() = 1\n", "can't assign to expression", 1},
        {"1 = x\n", "can't assign to expression", 1},
        {"del f()\n", "can't delete expression", 1},
        {"del [a]\n", "can't delete expression", 1},
        {"try:\n    pass\nexcept:\n    pass\nexcept ValueError:\n    pass\n", "default 'except' must be last", 3},
        {"x = *a\n", "*x must be assignment target", 1},
        {"f(**d, x)\n", "positional arg after **", 1},
        {"f(a=1, 2)\n", "positional arg after keyword arg", 1},
        {"f(a=1, *b)\n", "positional arg after keyword arg", 1},
        {"f(**d, *a)\n", "* arg after **", 1},
        {"f(1=2)\n", "LHS of keyword arg must be an id", 1},
        {"x = {1: 2, 3}\n", "expecting key:value for dict", 1},
        {"x = {1, 2: 3}\n", "expecting just a value for set", 1},
        {"await x\n", "'await' outside function", 1},
        {"def f():\n    async for x in y:\n        pass\n", "async for/with outside async function", 2},
        {"async def f():\n    yield from x\n", "'yield from' inside async function", 2},
        {"def f():\n    super()\n", "super() can't find self", 2},
        {"def f():\n    global x\n    x = 1\n    def g():\n        nonlocal y\n", "no binding for nonlocal found", 5},
    };
    // Counts beyond the format's one-byte fields are refused with the line, never truncated.
    std::string many_args = "x = 1\nf(", many_targets = "\n\n";
    for (int i = 0; i < 300; i++) many_args += "a, ";
    many_args += "b)\n";
    for (int i = 0; i < 300; i++) many_targets += "t" + std::to_string(i) + ", ";
    many_targets += "*rest = s\n";
    // Keyword pairs count like positional arguments; a cell numbered above 255 has no byte in the
    // cell list (the error names the definition's line).
    std::string many_keywords = "f(", many_cells = "\ndef outer():\n";
    for (int i = 0; i < 300; i++) many_keywords += "k" + std::to_string(i) + "=1, ";
    many_keywords += ")\n";
    for (int i = 0; i < 300; i++) many_cells += "    v" + std::to_string(i) + " = 0\n";
    many_cells += "    def inner():\n        return v0";
    for (int i = 1; i < 300; i++) many_cells += " + v" + std::to_string(i);
    many_cells += "\n";
    // 200 cells from the outer function and 56 of the middle one: a lambda closing over all 256 has
    // more than a byte can count (the middle function's own cells still number at most 255).
    std::string many_closed = "def g():\n";
    for (int i = 0; i < 200; i++) many_closed += "    a" + std::to_string(i) + " = 0\n";
    many_closed += "    def p():\n";
    for (int i = 0; i < 56; i++) many_closed += "        b" + std::to_string(i) + " = 0\n";
    many_closed += "        return (lambda: a0";
    for (int i = 1; i < 200; i++) many_closed += " + a" + std::to_string(i);
    for (int i = 0; i < 56; i++) many_closed += " + b" + std::to_string(i);
    many_closed += ")()\n";
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.push_back({many_closed.c_str(), "too many closed-over variables", 259});
    all.push_back({many_args.c_str(), "too many args", 2});
    all.push_back({many_targets.c_str(), "too many values to unpack", 3});
    all.push_back({many_keywords.c_str(), "too many args", 1});
    all.push_back({many_cells.c_str(), "too many local variables", 2});
    for (const Case &c : all) {
        ov_obj_t exc;
        ASSERT_FALSE(compile(c.src, &exc)) << c.src;
        ASSERT_TRUE(
            ov_obj_is_subclass_fast(OV_OBJ_FROM_PTR(ov_obj_get_type(exc)), OV_OBJ_FROM_PTR(&ov_type_SyntaxError)))
            << c.src;
        vstr_t vstr;
        ov_print_t print;
        vstr_init_print(&vstr, 32, &print);
        ov_obj_print_helper(&print, exc, PRINT_STR);
        EXPECT_EQ(std::string(vstr.buf, vstr.len), c.message) << c.src;
        size_t n;
        size_t *tb;
        ov_obj_exception_get_traceback(exc, &n, &tb);
        ASSERT_GE(n, 3u) << c.src;
        EXPECT_EQ(tb[1], c.line) << c.src;
    }
    // The traceback entry names the file and the scope being compiled when the error was found.
    struct Block {
        const char *src, *block;
    } blocks[] = {
        {"x = *a\n", "<module>"},
        {"def outer():\n    def inner():\n        super()\n", "inner"},
        {"class C:\n    def m(self):\n        x = lambda: (yield from y)\n        break\n", "m"},
        {"y = [(yield) for q in r]\n", "<listcomp>"},
    };
    for (const Block &b : blocks) {
        ov_obj_t exc;
        ASSERT_FALSE(compile(b.src, &exc)) << b.src;
        size_t n;
        size_t *tb;
        ov_obj_exception_get_traceback(exc, &n, &tb);
        ASSERT_GE(n, 3u) << b.src;
        EXPECT_STREQ(qstr_str((qstr)tb[0]), "t.py") << b.src;
        EXPECT_STREQ(qstr_str((qstr)tb[2]), b.block) << b.src;
    }
}

// Compiling on a small stack: an unchecked walk overflows it, a checked one raises.
struct SmallStackCompile {
    const std::string *src;
    std::string message;
};

void *compile_on_small_stack(void *p) {
    SmallStackCompile *job = static_cast<SmallStackCompile *>(p);
    char *top;
    size_t size;
    tw_host_stack_bounds(&top, &size);
    ov_stack_set_top(top);
    ov_stack_set_limit(64 * 1024);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ov_lexer_t *lex = ov_lexer_new_from_str_len(qstr_from_str("t.py"), job->src->data(), job->src->size(), 0);
        ov_parse_compile_execute(lex, OV_PARSE_FILE_INPUT, nullptr, nullptr);
        nlr_pop();
        job->message = "compiled";
    } else {
        vstr_t vstr;
        ov_print_t print;
        vstr_init_print(&vstr, 32, &print);
        ov_obj_print_helper(&print, OV_OBJ_FROM_PTR(nlr.ret_val), PRINT_EXC);
        job->message.assign(vstr.buf, vstr.len);
    }
    return nullptr;
}

// Compiles src on a fresh thread whose stack is 256 KiB with the check limit at 64 KiB; returns
// "compiled" or the exception as printed.
std::string small_stack_compile(const std::string &src) {
    SmallStackCompile job{&src, ""};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    EXPECT_EQ(pthread_create(&thread, &attr, compile_on_small_stack, &job), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    // Back to this thread's stack.
    char *top;
    size_t size;
    tw_host_stack_bounds(&top, &size);
    ov_stack_set_top(top);
    ov_stack_set_limit(size > (1 << 20) ? (1 << 20) : size - 64 * 1024);
    return job.message;
}

// Deep nesting ends in an exception (RuntimeError or MemoryError), never in a crash.
TEST_F(Compiler, DeepNestingRaises) {
    for (const std::string &src : {std::string(20000, '[') + std::string(20000, ']') + "\n",
                                   "x = " + std::string(5000 * 4, ' ').replace(0, 0, "") + "1\n",
                                   [] {
                                       std::string s = "x = ";
                                       for (int i = 0; i < 20000; i++) s += "not ";
                                       return s + "y\n";
                                   }(),
                                   [] {
                                       std::string s = "x = ";
                                       for (int i = 0; i < 20000; i++) s += "-(";
                                       s += "y";
                                       for (int i = 0; i < 20000; i++) s += ")";
                                       return s + "\n";
                                   }()}) {
        ov_obj_t out;
        compile(src, &out);  // either outcome is fine; reaching here is the test
        // On a small stack the same source raises (or compiles) and never overflows the stack.
        std::string r = small_stack_compile(src);
        EXPECT_TRUE(r == "compiled" || r.find("RuntimeError: maximum recursion depth exceeded") != std::string::npos ||
                    r.find("MemoryError") != std::string::npos)
            << src.substr(0, 30) << ": " << r;
    }
    SUCCEED();
}

// Statements whose nesting the compiler walks item by item (with items, comprehension clauses,
// targets, conditions) check the C stack too: on a small stack they raise, never overflow it.
TEST_F(Compiler, LongItemChainsCheckTheStack) {
    auto repeat = [](const std::string &s, int n) {
        std::string r;
        for (int i = 0; i < n; i++) r += s;
        return r;
    };
    // Flat lists are long; nested ones as deep as the heap allows.
    const int n = 8000, d = 2500;
    const std::string sources[] = {
        "with " + repeat("c, ", n) + "c:\n    pass\n",
        "async def f():\n    async with " + repeat("c, ", n) + "c:\n        pass\n",
        "x = [1 " + repeat("for a in r ", n) + "]\n",
        repeat("(", d) + "a" + repeat(",)", d) + " = s\n",
        "del " + repeat("(", d) + "a" + repeat(",)", d) + "\n",
        "if " + repeat("(x and ", d) + "x" + repeat(")", d) + ":\n    pass\n",
    };
    for (const std::string &src : sources) {
        std::string r = small_stack_compile(src);
#if TW_GC_STRESS
        // The stress build's small heap may run out first.
        if (r.find("MemoryError") != std::string::npos) continue;
#endif
        EXPECT_NE(r.find("RuntimeError: maximum recursion depth exceeded"), std::string::npos)
            << src.substr(0, 40) << ": " << r;
    }
}

// Mutated programs of the language suite compile or raise, and those that compile run (capped in
// time and memory) to a result or an exception; none crashes or hangs.
TEST_F(Compiler, MutatedSourcesFailCleanly) {
    std::vector<std::string> corpus;
    for (const char *name : {"assign.py", "control.py", "funcs.py", "classes.py", "generators.py", "ops.py"}) {
        std::ifstream f(std::string(TW_PY_SUITE_DIR) + "/" + name);
        std::stringstream ss;
        ss << f.rdbuf();
        corpus.push_back(ss.str());
    }
    std::mt19937 rng(42);
    const char alphabet[] = "()[]{}:,.=+-*/%<>!@ \n\tabcxyz0123'\"\\#";
#if TW_GC_STRESS || TW_SANITIZE
    const int rounds = 150;
#else
    const int rounds = 1500;
#endif
    int compiled = 0;
    for (int i = 0; i < rounds; i++) {
        std::string src = corpus[rng() % corpus.size()];
        int edits = 1 + rng() % 4;
        for (int e = 0; e < edits && !src.empty(); e++) {
            size_t pos = rng() % src.size();
            switch (rng() % 3) {
                case 0: src[pos] = alphabet[rng() % (sizeof alphabet - 1)]; break;
                case 1: src.erase(pos, 1 + rng() % 8); break;
                default: src.insert(pos, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
            }
        }
        ov_obj_t out;
        if (!compile(src, &out)) {
            continue;
        }
        compiled++;
        run_capped(out);
    }
    EXPECT_GT(compiled, 0);
}

}  // namespace
