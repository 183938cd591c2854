// The runner's result codes and error paths, continuation decisions, and the cooked console output,
// on a fresh interpreter whose console channel is a string.
#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "py/gc.h"
#include "py/misc.h"
#include "py/ovstate.h"
#include "py/parse.h"
#include "py/qstr.h"
#include "py/repl.h"
#include "py/stream.h"
#include "py/runtime.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/shared/serial.h"
#include "tests/support/host_start.h"

static std::string console_out;
static std::string console_in;

void port_serial_early_init(void) {}
void port_serial_wait(void) {}
void port_serial_init(void) {}
bool port_serial_connected(void) { return true; }
uint32_t port_serial_bytes_available(void) { return console_in.empty() ? 1 : console_in.size(); }
char port_serial_read(void) {
    if (console_in.empty()) return '\x04';
    char c = console_in[0];
    console_in.erase(0, 1);
    return c;
}
void port_serial_write_substring(const char *text, uint32_t length) { console_out.append(text, length); }

namespace {

alignas(16) uint8_t heap[256 * 1024];
alignas(8) uint8_t pystack[8 * 1024];

class Console : public ::testing::Test {
protected:
    void SetUp() override {
        char *stack_top;
        size_t stack_size;
        tw_host_stack_bounds(&stack_top, &stack_size);
        tw_host_interp_start(heap, sizeof heap, pystack, sizeof pystack, stack_size / 2);
        console_out.clear();
        console_in.clear();
    }
    void TearDown() override {
        ov_deinit();
        gc_deinit();
    }
    int run(const char *src, uint32_t flags = 0) {
        vstr_t vstr;
        vstr_init(&vstr, 16);
        vstr_add_str(&vstr, src);
        return parse_compile_execute(&vstr, OV_PARSE_FILE_INPUT, PYEXEC_RUN_FROM_VSTR | flags, nullptr);
    }
};

TEST_F(Console, ResultCodes) {
    struct Case {
        const char *src;
        int code;
        const char *out;
    } cases[] = {
        {"print(1)", 0, "1\r\n"},
        {"raise SystemExit", 0x100, ""},
        {"raise SystemExit(3)", 0x103, ""},
        // Only the low byte is the value: 0x800 must not read as a reload, -1 not as an exception.
        {"raise SystemExit(0x800)", 0x100, ""},
        {"raise SystemExit(-1)", 0x1FF, ""},
        {"raise SystemExit('bye')", 0x101, "bye\r\n"},
        {"raise KeyboardInterrupt", 0x82,
         "Traceback (most recent call last):\r\n  File \"<stdin>\", line 1, in <module>\r\nKeyboardInterrupt: \r\n"},
        {"1/0", 0x200,
         "Traceback (most recent call last):\r\n  File \"<stdin>\", line 1, in <module>\r\nZeroDivisionError: division "
         "by zero\r\n"},
        {"x = (", 0x200, nullptr},
    };
    for (const Case &c : cases) {
        console_out.clear();
        EXPECT_EQ(run(c.src), c.code) << c.src;
        if (c.out != nullptr) {
            EXPECT_EQ(console_out, c.out) << c.src;
        }
    }
}

TEST_F(Console, PrintEofMarkers) {
    EXPECT_EQ(run("print(2)", PYEXEC_RUN_PRINT_EOF), 0);
    EXPECT_EQ(console_out, "2\r\n\x04\x04");
    console_out.clear();
    EXPECT_EQ(run("print(2)\nraise ValueError", PYEXEC_RUN_PRINT_EOF), 0x200);
    EXPECT_EQ(console_out.substr(0, 4), "2\r\n\x04");
    EXPECT_EQ(console_out.back(), '\x04');
}

// An exception whose text raises while the traceback prints stays inside the runner.
TEST_F(Console, ExceptionWhosePrintingRaises) {
    int code = run("class E(Exception):\n    def __str__(self):\n        raise ValueError('no text')\nraise E()");
    EXPECT_EQ(code, 0x200);
    EXPECT_NE(console_out.find("Traceback"), std::string::npos);
    EXPECT_EQ(run("print('still running')"), 0);
}

// dir() hides names whose getter fails, but lets KeyboardInterrupt through.
TEST_F(Console, DirLetsKeyboardInterruptThrough) {
    EXPECT_EQ(run("class A:\n    @property\n    def bad(self):\n        raise ValueError\n"
                  "print('bad' in dir(A()))"),
              0);
    EXPECT_EQ(console_out, "False\r\n");
    console_out.clear();
    EXPECT_EQ(run("class B:\n    @property\n    def stop(self):\n        raise KeyboardInterrupt\n"
                  "try:\n    dir(B())\n    print('swallowed')\nexcept KeyboardInterrupt:\n    print('stopped')"),
              0);
    EXPECT_EQ(console_out, "stopped\r\n");
}

TEST_F(Console, CookedOutput) {
    ov_hal_stdout_tx_strn_cooked("a\nb\r\nc\n", 7);
    EXPECT_EQ(console_out, "a\r\nb\r\nc\r\n");
}

TEST_F(Console, InputAndEof) {
    console_in = "typed\r";
    EXPECT_EQ(run("print(repr(input('> ')))"), 0);
    EXPECT_EQ(console_out, "> typed\r\n'typed'\r\n");
    console_out.clear();
    console_in = "\x04";
    EXPECT_EQ(run("try:\n    input()\nexcept EOFError:\n    print('eof')"), 0);
    EXPECT_EQ(console_out, "eof\r\n");
}

// A character left half typed is dropped by the next edit, escape sequence or new character, and
// a continuation byte without its lead is dropped: the line never holds half a character.
TEST_F(Console, PartialUtf8DroppedByEdits) {
    const struct {
        const char *typed, *line;
    } cases[] = {
        {"a\xc3\x1b[3~\xa9"
         "b\r",
         "'ab'"},                                    // lead, Delete, continuation
        {"ab\x1b[D\x1b[D\xc3\x1b[3~\xa9\r", "'b'"},  // the same at the line's start
        {"a\xc3\x7f"
         "b\r",
         "'b'"},                             // lead, backspace
        {"x\xe2\x82\x1b[D\xacy\r", "'yx'"},  // two of three bytes, left arrow
        {"\xc3\xc3\xa9\r", "'\xc3\xa9'"},    // a new lead replaces the pending one
        {"\xa9\xbf"
         "ok\r",
         "'ok'"},                                 // continuation bytes alone
        {"\xe2\x82\xac\x1b[D\x1b[3~z\r", "'z'"},  // a whole character deleted
        {"\xc3\t\r", "''"},                       // lead, tab
    };
    for (const auto &c : cases) {
        console_out.clear();
        console_in = c.typed;
        EXPECT_EQ(run("print(repr(input()))"), 0) << c.typed;
        std::string want = std::string(c.line) + "\r\n";
        EXPECT_TRUE(console_out.size() >= want.size() &&
                    console_out.compare(console_out.size() - want.size(), want.size(), want) == 0)
            << c.typed << " gave " << console_out;
    }
}

// print(file=...) writes through a stream's protocol, and refuses what has none.
TEST_F(Console, PrintToAStream) {
    EXPECT_EQ(run("import io, sys\ns = io.StringIO()\nprint('a', 1, sep='-', end='!', file=s, flush=True)\n"
                  "print(repr(s.getvalue()), file=sys.stdout)\n"
                  "try:\n    print('x', file=None)\nexcept OSError as e:\n    print(e)\n"),
              0);
    EXPECT_EQ(console_out, "'a-1!'\r\nstream operation not supported\r\n");
}

// A byte stream over a fixed buffer: reads give what is left, writes append.
std::string stream_data;
size_t stream_pos;
ov_uint_t mem_read(ov_obj_t, void *buf, ov_uint_t size, int *) {
    size_t n = std::min<size_t>(size, stream_data.size() - stream_pos);
    memcpy(buf, stream_data.data() + stream_pos, n);
    stream_pos += n;
    return n;
}
ov_uint_t mem_write(ov_obj_t, const void *buf, ov_uint_t size, int *) {
    stream_data.append((const char *)buf, size);
    return size;
}
ov_uint_t mem_ioctl(ov_obj_t, ov_uint_t, ov_uint_t, int *errcode) {
    *errcode = 22;
    return OV_STREAM_ERROR;
}
const ov_stream_p_t mem_stream_p = {0, mem_read, mem_write, mem_ioctl, 0, 0, 0, 0};
OV_DEFINE_CONST_OBJ_TYPE(mem_stream_type, OV_QSTR_object, OV_TF_NONE, protocol, &mem_stream_p);
const ov_obj_base_t mem_stream = {&mem_stream_type};

ov_obj_t call(const ov_obj_fun_builtin_var_t &fun, std::initializer_list<ov_obj_t> args) {
    return ov_call_function_n_kw(OV_OBJ_FROM_PTR(&fun), args.size(), 0, args.begin());
}

// Offsets and lengths are clamped into the buffer; a negative read size reads everything.
TEST_F(Console, StreamOffsetsAndLengthsAreClamped) {
    ov_obj_t s = OV_OBJ_FROM_PTR(&mem_stream);
    ov_obj_t six = ov_obj_new_bytes((const uint8_t *)"abcdef", 6);
    struct Case {
        std::initializer_list<ov_obj_t> extra;
        int count;
        const char *written;
    } cases[] = {
        {{}, 6, "abcdef"},
        {{OV_OBJ_NEW_SMALL_INT(3)}, 3, "abc"},
        {{OV_OBJ_NEW_SMALL_INT(-1)}, 0, ""},
        {{OV_OBJ_NEW_SMALL_INT(2), OV_OBJ_NEW_SMALL_INT(3)}, 3, "cde"},
        {{OV_OBJ_NEW_SMALL_INT(9), OV_OBJ_NEW_SMALL_INT(3)}, 0, ""},
        {{OV_OBJ_NEW_SMALL_INT(-4), OV_OBJ_NEW_SMALL_INT(2)}, 2, "ab"},
        {{OV_OBJ_NEW_SMALL_INT(1), OV_OBJ_NEW_SMALL_INT(-1)}, 0, ""},
    };
    for (const Case &c : cases) {
        stream_data.clear();
        std::vector<ov_obj_t> args = {s, six};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ov_obj_t n = ov_call_function_n_kw(OV_OBJ_FROM_PTR(&ov_stream_write_obj), args.size(), 0, args.data());
        EXPECT_EQ(OV_OBJ_SMALL_INT_VALUE(n), c.count);
        EXPECT_EQ(stream_data, c.written);
    }
    stream_data = "xyz";
    stream_pos = 0;
    ov_obj_t all = call(ov_stream_read_obj, {s, OV_OBJ_NEW_SMALL_INT(-5)});
    size_t len;
    const char *data = ov_obj_str_get_data(all, &len);
    EXPECT_EQ(std::string(data, len), "xyz");
}

// The standard streams over the console: Enter reads as LF, output LF goes out as CR LF, and each
// stream refuses the other direction with EPERM.
TEST_F(Console, StandardStreams) {
    console_in = "ab\rcd\r";
    EXPECT_EQ(
        run("import sys\n"
            "print(repr(sys.stdin.read(3)), repr(sys.stdin.readline()))\n"
            "n = sys.stdout.write('x\\ny\\r\\n')\n"
            "sys.stderr.write('e\\n')\n"
            "print(n, sys.stdout, sys.stdin)\n"
            "for f, op in ((sys.stdin, lambda: sys.stdin.write('x')), (sys.stdout, lambda: sys.stdout.read(1))):\n"
            "    try:\n"
            "        op()\n"
            "    except OSError as e:\n"
            "        print(e.errno)\n"),
        0);
    EXPECT_EQ(console_out,
              "'ab\\n' 'cd\\n'\r\nx\r\ny\r\ne\r\n5 <io.TextIOWrapper 1> <io.TextIOWrapper 0>\r\n1\r\n1\r\n");
}

// help("modules"): the built-in modules sorted down four columns, each column starting at a
// multiple of 18, then the line about the file system.
TEST_F(Console, HelpModulesListsColumnsDownward) {
    EXPECT_EQ(run("help('modules')"), 0);
    const std::string tail = "Plus any modules on the filesystem\r\n";
    ASSERT_GE(console_out.size(), tail.size());
    EXPECT_EQ(console_out.substr(console_out.size() - tail.size()), tail);
    std::string listing = console_out.substr(0, console_out.size() - tail.size());
    std::vector<std::vector<std::string>> rows;
    size_t start = 0;
    for (size_t end; (end = listing.find("\r\n", start)) != std::string::npos; start = end + 2) {
        std::string line = listing.substr(start, end - start);
        std::vector<std::string> names;
        for (size_t col = 0; col < line.size(); col += 18) {
            ASSERT_NE(line[col], ' ') << line;
            size_t stop = line.find(' ', col);
            names.push_back(line.substr(col, stop == std::string::npos ? std::string::npos : stop - col));
            if (stop == std::string::npos) break;
            size_t next = line.find_first_not_of(' ', stop);
            ASSERT_EQ(next % 18, 0u) << line;
            col = next - 18;
        }
        rows.push_back(names);
    }
    EXPECT_EQ(start, listing.size());
    // Column-major order: read down the first column, then the next.
    std::vector<std::string> all;
    for (size_t c = 0; c < 4; c++) {
        for (const auto &row : rows) {
            if (c < row.size()) all.push_back(row[c]);
        }
    }
    EXPECT_EQ(rows.size(), (all.size() + 3) / 4);
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    for (const char *name : {"array", "builtins", "collections", "errno", "gc", "io", "sys"}) {
        EXPECT_NE(std::find(all.begin(), all.end(), name), all.end()) << name;
    }
    EXPECT_EQ(std::find(all.begin(), all.end(), "usys"), all.end());  // an alias, listed once
}

TEST(Continuation, Table) {
    struct Case {
        const char *src;
        bool more;
    } cases[] = {
        {"", false},
        {"1 + 2", false},
        {"x = (1,", true},
        {"x = (1, 2)", false},
        {"d = {'a': [1,", true},
        {"s = '('", false},
        {"s = \"[\"", false},
        {"s = '''abc", true},
        {"s = '''abc'''", false},
        {"s = \"\"\"x\n", true},
        {"s = 'it\\'s ('", false},
        {"s = 'open", false},  // a single-quoted string left open is the compiler's to report
        {"x = 1 + \\", true},
        {"def f():", true},
        {"def f():\n    return 1\n", false},
        {"for i in range(3):", true},
        {"if x:\n    pass", true},
        {"while True:\n    pass\n", false},
        {"class K:", true},
        {"try:", true},
        {"with open(f) as g:", true},
        {"@decorator", true},
        {"async def f():", true},
        {"format(x)", false},  // starts with "for" but not the word
        {"iffy = 1", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ov_repl_continue_with_input(c.src), c.more) << c.src;
    }
}

}  // namespace
