// Byte-exact vectors of the bytecode format and round trips of every codec.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "py/bc.h"

namespace {

// Encodes into a scratch buffer longer than the 5 bytes a 32-bit value can need, then trims to the
// returned length, so comparing vectors also checks the length.
std::vector<byte> put_uint(uint32_t v) {
    std::vector<byte> out(8);
    out.resize(ov_bc_put_uint(out.data(), v));
    return out;
}

// The signed counterpart of put_uint, trimmed the same way.
std::vector<byte> put_int(int32_t v) {
    std::vector<byte> out(8);
    out.resize(ov_bc_put_int(out.data(), v));
    return out;
}

using Bytes = std::vector<byte>;

// Unsigned values are stored in 7-bit groups, highest group first, with the top bit set on every
// byte but the last. So 0x80 becomes 0x81 0x00 and 0x4000 becomes 0x81 0x80 0x00.
TEST(Format, VarUintVectorsAndRoundTrip) {
    EXPECT_EQ(put_uint(0), (Bytes{0x00}));
    EXPECT_EQ(put_uint(0x7F), (Bytes{0x7F}));
    EXPECT_EQ(put_uint(0x80), (Bytes{0x81, 0x00}));
    EXPECT_EQ(put_uint(0x3FFF), (Bytes{0xFF, 0x7F}));
    EXPECT_EQ(put_uint(0x4000), (Bytes{0x81, 0x80, 0x00}));
    EXPECT_EQ(put_uint(UINT32_MAX).size(), 5u);
    // Most values sit on either side of a group limit, such as 127 and 128 or 16383 and 16384.
    for (uint32_t v : {0u, 1u, 127u, 128u, 300u, 16383u, 16384u, 1u << 21, 0xFFFFFFFFu}) {
        Bytes b = put_uint(v);
        const byte *p = b.data();
        // The decoder that moves the pointer, the one that only reads, the one that only skips and
        // the length function must all agree on the same bytes.
        EXPECT_EQ(ov_decode_uint(&p), v);
        EXPECT_EQ(p, b.data() + b.size());
        EXPECT_EQ(ov_decode_uint_value(b.data()), v);
        EXPECT_EQ(ov_decode_uint_skip(b.data()), b.data() + b.size());
        EXPECT_EQ(ov_bc_uint_len(v), b.size());
    }
}

// The allocator form writes exactly what the buffer form writes, and nothing when refused.
TEST(Format, EncodeUintThroughAllocator) {
    struct Env {
        std::vector<byte> buf;
        bool refuse;
        // Total bytes requested, counting refused requests too.
        size_t asked = 0;
    } env{{}, false};
    // Without captures the lambda converts to a plain function pointer; its state comes in through
    // the void pointer.
    auto alloc = [](void *e, size_t n) -> byte * {
        Env *en = static_cast<Env *>(e);
        en->asked += n;
        if (en->refuse) {
            return nullptr;
        }
        size_t at = en->buf.size();
        // Growing the vector may move its storage, so the address is taken after the resize and
        // holds only until the next request.
        en->buf.resize(at + n);
        return en->buf.data() + at;
    };
    ov_encode_uint(&env, alloc, 0x80);
    EXPECT_EQ(env.buf, (Bytes{0x81, 0x00}));
    env.refuse = true;
    ov_encode_uint(&env, alloc, 1000000);
    EXPECT_EQ(env.buf.size(), 2u);
    // 1000000 lies below 1 << 21 and needs three groups, so the total is 2 + 3 = 5 although only
    // two bytes were ever written.
    EXPECT_EQ(env.asked, 2u + ov_bc_uint_len(1000000));
}

// In signed values bit 6 of the first group is the sign. 63 therefore fits one byte, while 64
// needs a leading zero group to stay positive; -64 and -65 mirror this.
TEST(Format, SmallIntVectors) {
    EXPECT_EQ(put_int(64), (Bytes{0x80, 0x40}));
    EXPECT_EQ(put_int(-65), (Bytes{0xFF, 0x3F}));
    EXPECT_EQ(put_int(63), (Bytes{0x3F}));
    EXPECT_EQ(put_int(-64), (Bytes{0x40}));
    EXPECT_EQ(put_int(0), (Bytes{0x00}));
    EXPECT_EQ(put_int(-1), (Bytes{0x7F}));
    // The single-byte forms of the multi opcode.
    EXPECT_EQ(OV_BC_LOAD_CONST_SMALL_INT_MULTI + (-16 - OV_BC_SMALL_INT_MULTI_MIN), 0x70);
    // 0x70 + 63 is the last of the 64 small-int bytes; 0xB0 right after it already belongs to
    // LOAD_FAST_MULTI.
    EXPECT_EQ(OV_BC_LOAD_CONST_SMALL_INT_MULTI + (47 - OV_BC_SMALL_INT_MULTI_MIN), 0xAF);
    EXPECT_EQ(ov_bc_handler_of(0xAF), OV_BC_H_LOAD_CONST_SMALL_INT_MULTI);
    EXPECT_EQ(ov_bc_handler_of(0xB0), OV_BC_H_LOAD_FAST_MULTI);
    // Includes the ends of the 32-bit range, the two-group limits (8191 and -8192) with their
    // neighbours, and the first values outside the single-byte opcodes.
    const int32_t edges[] = {-(1 << 30), (1 << 30) - 1, INT32_MIN, INT32_MAX, 8191,     8192,
                             -8192,      -8193,         48,        -17,       12345678, -12345678};
    for (int32_t v : edges) {
        Bytes b = put_int(v);
        const byte *p = b.data();
        EXPECT_EQ(ov_bc_decode_int(&p), v) << v;
        EXPECT_EQ(p, b.data() + b.size());
        EXPECT_LE(b.size(), (size_t)OV_BC_INT_MAX_LEN);
    }
    // This range crosses the limits from one to two groups and from two to three, in both
    // directions.
    for (int32_t v = -70000; v <= 70000; v++) {
        Bytes b = put_int(v);
        const byte *p = b.data();
        ASSERT_EQ(ov_bc_decode_int(&p), v);
        // Minimal: one group fewer would not hold the value with its sign.
        if (b.size() > 1) {
            // The range of one group fewer: for two bytes the bound is 1 << 6 = 64, for three it
            // is 1 << 13 = 8192. One-byte values are left out because the shift count would fall
            // below zero.
            int32_t bound = 1 << (7 * b.size() - 8);
            ASSERT_TRUE(v >= bound || v < -bound) << v;
        }
    }
}

// One jump to encode. A len of 0 means the target cannot be reached and the encoder must refuse.
struct JumpCase {
    bool is_signed;
    int32_t off;  // offset from the end of a 2-byte instruction
    size_t len;
};

TEST(Format, JumpForms) {
    // One byte covers -64 to 63 signed and 0 to 127 unsigned. The two-byte operand makes the
    // instruction longer, so its distance is one less than off: -0x3FFF becomes -0x4000 and just
    // fits, while 0x4001 becomes 0x4000 and does not.
    const JumpCase cases[] = {
        {true, 63, 1},     {true, -64, 1},     {true, 64, 2},      {true, -65, 2},
        {true, 0, 1},      {false, 0, 1},      {false, 127, 1},    {false, 128, 2},
        {false, -1, 0},    {true, 0x3FFF, 2},  {true, -0x3FFF, 2}, {true, -0x4000, 0},
        {true, 0x4001, 0}, {true, -0x4002, 0}, {false, 0x7FFF, 2}, {false, 0x8001, 0},
    };
    const int32_t op = 100;
    for (const JumpCase &c : cases) {
        byte buf[2];
        int32_t target = op + 2 + c.off;
        size_t len = ov_bc_put_jump(buf, c.is_signed, op, target);
        ASSERT_EQ(len, c.len) << c.is_signed << " " << c.off;
        if (len == 0) {
            continue;
        }
        const byte *p = buf;
        int32_t got = c.is_signed ? ov_bc_decode_jump_s(&p) : (int32_t)ov_bc_decode_jump_u(&p);
        EXPECT_EQ(p, buf + len);
        // Distances count from the end of the finished instruction. For off 64 the target is 166,
        // the operand takes two bytes and the decoded distance is 63: 100 + 1 + 2 + 63 = 166.
        EXPECT_EQ(op + 1 + (int32_t)len + got, target) << c.off;
    }
    // Stored bytes: signed one-byte biased by 0x40, two-byte by 0x4000.
    byte b[2];
    ov_bc_put_jump(b, true, 0, 2 + 63);
    EXPECT_EQ(b[0], 0x7F);
    ov_bc_put_jump(b, true, 0, 2 - 64);
    EXPECT_EQ(b[0], 0x00);
    ov_bc_put_jump(b, true, 0, 3 + 64 - 1);  // 64 does not fit one byte; 63 from a 3-byte insn
    // The low seven bits come first here, unlike in the varints, and the top bit marks that a
    // second byte follows. 0x403F is stored as 0xBF 0x80.
    EXPECT_EQ(b[0], (byte)(0x80 | ((0x4000 + 63) & 0x7F)));
    EXPECT_EQ(b[1], (byte)((0x4000 + 63) >> 7));
}

TEST(Format, SignatureRoundTripsEveryFieldTo300) {
    byte buf[OV_BC_SIGNATURE_MAX_LEN];
    // Writes one signature and reads it back with the checked decoder, the fast one and the
    // state-size reader. An ASSERT inside the lambda leaves only the lambda, so the loop below
    // goes on with the next value.
    auto round = [&](const ov_bc_signature_t &s) {
        size_t n = ov_bc_put_signature(buf, &s);
        ASSERT_LE(n, sizeof(buf));
        const byte *p = buf;
        ov_bc_signature_t got{};
        ASSERT_TRUE(ov_bc_decode_signature(&p, buf + n, &got));
        ASSERT_EQ(p, buf + n);
        ASSERT_EQ(got.n_state, s.n_state);
        ASSERT_EQ(got.n_exc_stack, s.n_exc_stack);
        // Flags outside the mask are not stored, so the expected value is masked as well.
        ASSERT_EQ(got.scope_flags, s.scope_flags & OV_BC_SIG_FLAGS_MASK);
        ASSERT_EQ(got.n_pos_args, s.n_pos_args);
        ASSERT_EQ(got.n_kwonly_args, s.n_kwonly_args);
        ASSERT_EQ(got.n_def_pos_args, s.n_def_pos_args);
        const byte *q = buf;
        ov_bc_signature_t fast{};
        ov_bc_decode_signature_fast(&q, &fast);
        ASSERT_EQ(q, buf + n);
        // Compares all fields at once; both structs start from empty braces.
        ASSERT_EQ(memcmp(&fast, &got, sizeof(fast)), 0);
        uint32_t ns, ne;
        ov_bc_decode_state_size(buf, &ns, &ne);
        ASSERT_EQ(ns, s.n_state);
        ASSERT_EQ(ne, s.n_exc_stack);
    };
    // n_state gets v + 1 because it is stored less one and so cannot be 0. The last call gives the
    // fields differing values to expose bits that land in the wrong field: v = 100 yields 201, 33,
    // 28, 200, 50 and 15.
    for (uint32_t v = 0; v <= 300; v++) {
        // Each field alone, then all together.
        round({v + 1, 0, 0, 0, 0, 0});
        round({1, v, 0, 0, 0, 0});
        round({1, 0, v & 0x1F, 0, 0, 0});
        round({1, 0, 0, v, 0, 0});
        round({1, 0, 0, 0, v, 0});
        round({1, 0, 0, 0, 0, v});
        round({v + 1, v, v & 0x1F, v, v, v});
        round({301 - v, v / 3, (v * 7) & 0x1F, 300 - v, v / 2, v % 17});
    }
    // A function with no locals and no stack is one zero byte; bit 0 of F lands in byte 1.
    ov_bc_signature_t s0{1, 0, 0, 0, 0, 0};
    EXPECT_EQ(ov_bc_put_signature(buf, &s0), 1u);
    EXPECT_EQ(buf[0], 0);
    ov_bc_signature_t sg{1, 0, SCOPE_FLAG_GENERATOR, 0, 0, 0};
    ASSERT_EQ(ov_bc_put_signature(buf, &sg), 2u);
    EXPECT_EQ(buf[0], 0x80);
    EXPECT_EQ(buf[1], 0x40);
    // Truncated data is refused, not overread.
    ov_bc_signature_t big{300, 3, 7, 9, 4, 2};
    size_t n = ov_bc_put_signature(buf, &big);
    const byte *p = buf;
    ov_bc_signature_t got;
    // Without its last byte the encoding ends on a byte that announces another, and the checked
    // decoder must stop at the given end.
    EXPECT_FALSE(ov_bc_decode_signature(&p, buf + n - 1, &got));
}

// Packs two numbers, the info length and the cell count, into one run of bytes. The info values
// lie around 1 << 6 and 1 << 12.
TEST(Format, SizeInfoRoundTrip) {
    byte buf[OV_BC_SIZE_INFO_MAX_LEN];
    for (uint32_t info : {0u, 1u, 63u, 64u, 4095u, 4096u, 100000u}) {
        for (uint32_t cell : {0u, 1u, 2u, 3u, 255u}) {
            size_t n = ov_bc_put_size_info(buf, info, cell);
            // Only the final byte has its top bit clear, which is how a reader finds the end.
            ASSERT_TRUE(n == 1 || (buf[n - 2] & 0x80));
            ASSERT_FALSE(buf[n - 1] & 0x80);
            const byte *p = buf;
            uint32_t gi, gc;
            ASSERT_TRUE(ov_bc_decode_size_info(&p, buf + n, &gi, &gc));
            EXPECT_EQ(gi, info);
            EXPECT_EQ(gc, cell);
            EXPECT_EQ(p, buf + n);
            p = buf;
            ov_bc_decode_size_info_fast(&p, &gi, &gc);
            EXPECT_EQ(gi, info);
            EXPECT_EQ(gc, cell);
            EXPECT_EQ(p, buf + n);
        }
    }
}

// Offset -> line over a table built from steps, against the steps themselves.
TEST(Format, LineTable) {
    // One table step: b is added to the code offset and l to the source line.
    struct Step {
        uint32_t b, l;
    };
    // Pairs such as 31/32 bytes, 15/16 bytes and 2047/2048 lines lie on either side of the entry
    // limits, so both short and long entries and split steps occur.
    const Step steps[] = {{0, 0},  {5, 1},    {31, 3},   {32, 3},  {0, 7},   {15, 7},
                          {16, 7}, {3, 2047}, {2, 2048}, {200, 1}, {1, 100}, {40, 0}};
    std::vector<byte> table;
    std::vector<std::pair<uint32_t, uint32_t>> marks;  // (offset, line) at each step's end
    uint32_t off = 0, line = 1;
    for (const Step &s : steps) {
        // With a null buffer the encoder only measures, so the table can grow by exactly that
        // amount before the second call writes.
        size_t n = ov_bc_put_line_step(nullptr, s.b, s.l);
        size_t at = table.size();
        table.resize(at + n);
        EXPECT_EQ(ov_bc_put_line_step(table.data() + at, s.b, s.l), n);
        off += s.b;
        line += s.l;
        marks.push_back({off, line});
    }
    // Steps of zero bytes move the line of the same offset on: the last mark at an offset holds.
    for (size_t i = 0; i < marks.size(); i++) {
        if (i + 1 < marks.size() && marks[i + 1].first == marks[i].first) {
            continue;
        }
        auto [o, l] = marks[i];
        EXPECT_EQ(ov_bc_get_line(table.data(), table.data() + table.size(), o), l) << o;
        if (o > 0 && i > 0 && marks[i - 1].first < o) {
            EXPECT_EQ(ov_bc_get_line(table.data(), table.data() + table.size(), o - 1), marks[i - 1].second);
        }
    }
    // Short entry limits: one byte for 31 bytes/3 lines; a long entry for few bytes, many lines.
    byte e[4];
    EXPECT_EQ(ov_bc_put_line_step(e, 31, 3), 1u);
    EXPECT_EQ(e[0], 0x7F);
    EXPECT_EQ(ov_bc_put_line_step(e, 2, 300), 2u);
    // The long form keeps the line count's high bits above a 4-bit byte count: 300 is 0x12C,
    // giving 0x92 and then 0x2C.
    EXPECT_EQ(e[0], 0x80 | (1 << 4) | 2);
    EXPECT_EQ(e[1], 300 & 0xFF);
    // Bytes are skipped before lines.
    EXPECT_EQ(ov_bc_put_line_step(e, 40, 2), 2u);
    // The 40 bytes split into 31 with no line change and 9 with both lines. Moving the line in the
    // first entry would report it too early, from offset 31 on.
    EXPECT_EQ(e[0], 31);
    EXPECT_EQ(e[1], (2 << 5) | 9);
    EXPECT_EQ(ov_bc_get_line(e, e, 1000), 1u);
}

TEST(Format, OpcodeTableProperties) {
    // Every byte the format never writes is rejected; every listed one has a name.
    const std::vector<std::pair<int, int>> unused = {{0x00, 0x0F}, {0x1D, 0x1F}, {0x38, 0x3F},
                                                     {0x41, 0x41}, {0x4C, 0x4F}, {0x60, 0x61},
                                                     {0x6A, 0x6F}, {0xD4, 0xD6}, {0xFA, 0xFF}};
    int valid = 0;
    for (int op = 0; op < 256; op++) {
        bool is_unused = false;
        for (auto [a, b] : unused) {
            is_unused |= op >= a && op <= b;
        }
        EXPECT_EQ(ov_bc_is_opcode(op), !is_unused) << std::hex << op;
        valid += ov_bc_is_opcode(op);
        EXPECT_EQ(std::string(ov_bc_opcode_name(op)) == "?", is_unused);
    }
    // The sizes of the unused ranges add up to 49, so 207 opcodes remain; the sum also holds the
    // ranges to being disjoint.
    EXPECT_EQ(valid, 256 - (16 + 3 + 8 + 1 + 4 + 2 + 6 + 3 + 6));
    // Two positional arguments, one keyword pair (two words) and the callee go, and one result
    // comes: 1 - 5 = -4.
    EXPECT_EQ(ov_bc_stack_effect(OV_BC_CALL_FUNCTION, 2 | (1 << 8), 0), -4);
    EXPECT_EQ(ov_bc_stack_effect(OV_BC_CALL_METHOD_VAR_KW, 1, 0), -3);
    // Two cells, the defaults tuple and the keyword map are replaced by one closure.
    EXPECT_EQ(ov_bc_stack_effect(OV_BC_MAKE_CLOSURE_DEFARGS, 0, 2), -3);
    EXPECT_EQ(ov_bc_stack_effect(OV_BC_STORE_COMP, (3 << 2) | 1, 0), -2);
    // One sequence is replaced by 2 left items, the starred list and 3 right items: 6 - 1 = 5.
    EXPECT_EQ(ov_bc_stack_effect(OV_BC_UNPACK_EX, 2 | (3 << 8), 0), 5);
    EXPECT_EQ(ov_bc_format_of(OV_BC_UNWIND_JUMP), OV_BC_FMT_JUMP_S_BYTE);
    EXPECT_EQ(ov_bc_format_of(0xF9), OV_BC_FMT_NONE);
}

TEST(Format, PreludeDisassemblerAndVerifier) {
    // def f(a, *, k): cell a; code: LOAD_FAST 0; LOAD_DEREF 17; JUMP back; RETURN_VALUE.
    std::vector<byte> fd(64);
    ov_bc_signature_t sig{20, 1, SCOPE_FLAG_GENERATOR, 1, 1, 0};
    size_t n = ov_bc_put_signature(fd.data(), &sig);
    // Built apart from fd because the size info, which holds this block's length, has to be
    // written before it.
    byte info[16];
    size_t ni = 0;
    ni += ov_bc_put_uint(info + ni, 3);    // name
    ni += ov_bc_put_uint(info + ni, 4);    // a
    // 200 takes two bytes, so a reader of the argument names must step by varint and not by byte.
    ni += ov_bc_put_uint(info + ni, 200);  // k
    ni += ov_bc_put_line_step(info + ni, 2, 4);
    n += ov_bc_put_size_info(fd.data() + n, (uint32_t)ni, 1);
    std::copy(info, info + ni, fd.begin() + n);
    n += ni;
    fd[n++] = 0;  // cell: local 0
    size_t code_at = n;
    // The jump ends at offset 5 and goes back to 0, a distance of -5, stored with the 0x40 bias.
    const byte code[] = {OV_BC_LOAD_FAST_MULTI, OV_BC_LOAD_DEREF, 17, OV_BC_JUMP, 0x40 - 5, OV_BC_RETURN_VALUE};
    std::copy(code, code + sizeof(code), fd.begin() + n);
    n += sizeof(code);
    fd.resize(n);

    ov_bc_prelude_t pr;
    ASSERT_TRUE(ov_bc_decode_prelude(fd.data(), fd.data() + fd.size(), &pr));
    EXPECT_EQ(pr.sig.n_state, 20u);
    EXPECT_EQ(pr.name_idx, 3u);
    const byte *an = pr.arg_names;
    EXPECT_EQ(ov_decode_uint(&an), 4u);
    EXPECT_EQ(ov_decode_uint(&an), 200u);
    // After one positional and one keyword-only name the pointer must stand exactly at the line
    // table.
    EXPECT_EQ(an, pr.line_info);
    EXPECT_EQ(pr.n_cell, 1u);
    EXPECT_EQ(pr.cells[0], 0);
    EXPECT_EQ(pr.code, fd.data() + code_at);
    EXPECT_EQ(ov_bc_get_line(pr.line_info, pr.line_info_end, 3), 5u);
    // Ending one byte before the code cuts off the cell list, which the decoder must refuse.
    EXPECT_FALSE(ov_bc_decode_prelude(fd.data(), fd.data() + code_at - 1, &pr));

    char line[80];
    auto names = [](void *, uint32_t) -> const char * { return nullptr; };
    EXPECT_EQ(ov_bc_disasm_insn(code, sizeof(code), 1, line, sizeof(line), names, nullptr), 2u);
    EXPECT_STREQ(line, "   1 LOAD_DEREF 17");
    EXPECT_EQ(ov_bc_disasm_insn(code, sizeof(code), 3, line, sizeof(line), names, nullptr), 2u);
    EXPECT_STREQ(line, "   3 JUMP -> 0");
    EXPECT_EQ(ov_bc_disasm_insn(code, sizeof(code), 0, line, sizeof(line), nullptr, nullptr), 1u);
    EXPECT_STREQ(line, "   0 LOAD_FAST_MULTI 0");

    ov_bc_limits_t lim{5, 0, 0, 20};
    EXPECT_EQ(ov_bc_verify(code, sizeof(code), &lim), -1);
    lim.n_locals = 17;
    // Local 17 exists only when n_locals is at least 18. The verifier returns the offset of the
    // offending instruction, here 1, and -1 when it finds nothing wrong.
    EXPECT_EQ(ov_bc_verify(code, sizeof(code), &lim), 1);
    lim.n_locals = 20;
    byte bad[sizeof(code)];
    std::copy(code, code + sizeof(code), bad);
    bad[4] = 0x40 - 3;  // lands inside LOAD_DEREF's operand
    // The target is 5 - 3 = 2, but the result names the jump at 3 rather than the place it lands
    // on.
    EXPECT_EQ(ov_bc_verify(bad, sizeof(bad), &lim), 3);
    // Undoes the previous change so that the unused opcode at offset 5 is the only error left.
    bad[4] = 0x40 - 5;
    bad[5] = 0x00;
    EXPECT_EQ(ov_bc_verify(bad, sizeof(bad), &lim), 5);
    EXPECT_EQ(ov_bc_verify(code, sizeof(code) - 2, &lim), 3);  // truncated operand
    // The linear form with scratch bits gives the same answers.
    uint8_t bits[2];
    EXPECT_EQ(ov_bc_verify(code, sizeof(code), &lim, bits), -1);
    bad[5] = OV_BC_RETURN_VALUE;
    bad[4] = 0x40 - 3;
    EXPECT_EQ(ov_bc_verify(bad, sizeof(bad), &lim, bits), 3);
    bad[4] = 0x40 + 1;  // one past the end
    // The target 6 equals the code length, and no instruction starts there, so a jump to the very
    // end is refused too.
    EXPECT_EQ(ov_bc_verify(bad, sizeof(bad), &lim, bits), 3);
}

}  // namespace
