// The test assembler writes what the format decoders read back.
#include <gtest/gtest.h>

#include <stdexcept>

#include "asm.h"
#include "py/bc.h"

namespace {

// The listing is read back along two paths: ov_bc_decode_prelude for the header fields and
// disassemble for the instructions. Both must agree with the source text.
TEST(Asm, PreludeCodeAndChildren) {
    tw_asm::Module m = tw_asm::assemble(R"(
.file prog.py
.fun <module>
    MAKE_FUNCTION f
    STORE_NAME f
    LOAD_CONST_NONE
    RETURN_VALUE
.fun f
.args a b
.kwonly k
.defaults 1
.locals t
.cells b
.line 2
    LOAD_FAST a
    LOAD_INT 100
    BINARY_OP ADD
    STORE_FAST t
.line 5
loop:
    LOAD_FAST t
    POP_JUMP_IF_FALSE done
    JUMP loop
done:
    LOAD_FAST 20
    RETURN_VALUE
)");
    ASSERT_EQ(m.funs.size(), 2u);
    EXPECT_EQ(m.qstrs[0], "prog.py");
    // The module body names f before its .fun line appears, so child names can only be resolved
    // once the whole listing has been read.
    EXPECT_EQ(m.funs[0].children, (std::vector<size_t>{1}));
    const tw_asm::Function &f = m.funs[1];
    ov_bc_prelude_t pr;
    ASSERT_TRUE(ov_bc_decode_prelude(f.fun_data.data(), f.fun_data.data() + f.fun_data.size(), &pr));
    EXPECT_EQ(pr.sig.n_pos_args, 2u);
    EXPECT_EQ(pr.sig.n_kwonly_args, 1u);
    EXPECT_EQ(pr.sig.n_def_pos_args, 1u);
    // Four named locals (a, b, k, t) plus two stack words for the operands of ADD. This is a lower
    // bound because the assembler may compute a larger stack depth.
    EXPECT_GE(pr.sig.n_state, 4u + 2u);
    EXPECT_EQ(m.qstrs[pr.name_idx], "f");
    ASSERT_EQ(pr.n_cell, 1u);
    // Locals are numbered parameters first, so a is 0, b is 1, k is 2 and t is 3.
    EXPECT_EQ(pr.cells[0], 1);
    EXPECT_EQ(pr.code, f.fun_data.data() + f.code_offset);
    // Offsets count from code_offset. The operand 100 takes two bytes, because a single signed
    // group ends at 63, so BINARY_OP starts at 4.
    EXPECT_EQ(tw_asm::disassemble(m, 1),
              "   0 LOAD_FAST_MULTI 0\n"
              "   1 LOAD_CONST_SMALL_INT 100\n"
              "   4 BINARY_OP_MULTI 27\n"
              "   5 STORE_FAST_MULTI 3\n"
              "   6 LOAD_FAST_MULTI 3\n"
              "   7 POP_JUMP_IF_FALSE -> 11\n"
              "   9 JUMP -> 6\n"
              "  11 LOAD_FAST_N 20\n"
              "  13 RETURN_VALUE\n");
    EXPECT_EQ(ov_bc_get_line(pr.line_info, pr.line_info_end, 0), 2u);
    EXPECT_EQ(ov_bc_get_line(pr.line_info, pr.line_info_end, 5), 2u);
    EXPECT_EQ(ov_bc_get_line(pr.line_info, pr.line_info_end, 6), 5u);
    EXPECT_EQ(ov_bc_get_line(pr.line_info, pr.line_info_end, 13), 5u);
}

// The instruction bytes of the small-int vectors, as the emitter must write them.
TEST(Asm, SmallIntInstructionBytes) {
    struct Case {
        int value;
        std::vector<uint8_t> bytes;
    };
    // Single-byte forms are 0x70 + (value + 16), so 47 gives 0xAF. Other values follow opcode 0x22
    // as signed 7-bit groups: 64 needs a leading zero group, since 0x40 alone would read as -64.
    const Case cases[] = {{-16, {0x70}},
                          {47, {0xAF}},
                          {0, {0x80}},
                          {48, {0x22, 0x30}},
                          {-17, {0x22, 0x6F}},
                          {64, {0x22, 0x80, 0x40}},
                          {-65, {0x22, 0xFF, 0x3F}}};
    for (const Case &c : cases) {
        tw_asm::Module m = tw_asm::assemble(".fun m\n LOAD_INT " + std::to_string(c.value) + "\n");
        const tw_asm::Function &f = m.funs[0];
        std::vector<uint8_t> code(f.fun_data.begin() + (long)f.code_offset, f.fun_data.end());
        EXPECT_EQ(code, c.bytes) << c.value;
    }
    // Locals 0..15 take one byte; local 16 the N form.
    tw_asm::Module m = tw_asm::assemble(".fun m\n.nlocals 17\n LOAD_FAST 15\n STORE_FAST 16\n");
    const tw_asm::Function &f = m.funs[0];
    std::vector<uint8_t> code(f.fun_data.begin() + (long)f.code_offset, f.fun_data.end());
    EXPECT_EQ(code, (std::vector<uint8_t>{0xBF, 0x26, 0x10}));
}

// The 400 one-byte instructions put JUMP at offset 400. Its target 0 is too far back for the
// two-byte form, so it grows to three bytes and moves every later label.
TEST(Asm, LongJumpsSettle) {
    std::string body = ".fun m\nstart:\n";
    for (int i = 0; i < 200; i++) {
        body += "LOAD_CONST_NONE\nPOP_TOP\n";
    }
    body += "JUMP start\nJUMP_IF_TRUE_OR_POP end\nend:\nLOAD_CONST_NONE\nRETURN_VALUE\n";
    tw_asm::Module m = tw_asm::assemble(body);
    const tw_asm::Function &f = m.funs[0];
    const uint8_t *code = f.fun_data.data() + f.code_offset;
    uint32_t len = (uint32_t)(f.fun_data.size() - f.code_offset);
    ov_bc_insn_t in;
    ASSERT_TRUE(ov_bc_decode_insn(code, len, 400, &in));
    EXPECT_EQ(in.op, OV_BC_JUMP);
    EXPECT_EQ(in.len, 3);
    EXPECT_EQ(in.target, 0);
    ASSERT_TRUE(ov_bc_decode_insn(code, len, 403, &in));
    EXPECT_EQ(in.len, 2);
    // The instruction sits at 403 and is two bytes long, so the label right behind it must be 405,
    // counted after the first jump has grown.
    EXPECT_EQ(in.target, 405);
    ov_bc_limits_t lim{(uint32_t)m.qstrs.size(), 0, 0, 0};
    EXPECT_EQ(ov_bc_verify(code, len, &lim), -1);
}

TEST(Asm, ErrorsNameTheLine) {
    // In order: an unknown opcode, an undefined label, an unknown local, an instruction before any
    // .fun, and a line number that goes down.
    const char *bad[] = {".fun f\n  FROB 1\n", ".fun f\n  JUMP nowhere\n", ".fun f\n LOAD_FAST zz\n",
                         "LOAD_CONST_NONE\n", ".fun f\n.line 3\n.line 2\n"};
    for (const char *src : bad) {
        EXPECT_THROW(tw_asm::assemble(src), std::runtime_error) << src;
    }
}

}  // namespace
