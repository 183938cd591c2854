// The executable form of Python code: one definition shared by the emitter, the VM, the .orv
// loader and the disassembler.
//
// Guarantees:
// - Every opcode is written once, in OV_BC_OPCODE_TABLE: its byte range, operand format and the
//   change of the value-stack depth as the compiler counts it. The enum, the VM's dispatch table,
//   the stack accounting, the disassembler and the verifier are all expanded from that table, so
//   they cannot disagree.
// - Function data is: signature, size info, source info (name, argument names, line table), cell
//   list, bytecode. Each piece has exactly one encoder and one decoder here.
// - Operands: var-uint (big-endian 7-bit groups, bit 7 = more), signed var-int (same groups, bit 6
//   of the first byte is the sign), jumps (1 or 2 bytes, see ov_bc_put_jump).
// - Nothing here allocates or raises: the functions work on caller buffers, so the .orv verifier
//   can run them over untrusted bytes (decoders never read past the `end` they are given).
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint8_t byte;

// ---- operand formats ----
enum ov_bc_fmt_t : uint8_t {
    OV_BC_FMT_NONE,        // no operand
    OV_BC_FMT_QSTR,        // var-uint index into the module's qstr table
    OV_BC_FMT_UINT,        // var-uint (local number, count, packed counts)
    OV_BC_FMT_SMALL_INT,   // signed var-int
    OV_BC_FMT_CONST,       // var-uint index into the module's object table
    OV_BC_FMT_CHILD,       // var-uint index into the function's children
    OV_BC_FMT_CHILD_BYTE,  // child index, then one raw byte (closed-over cell count)
    OV_BC_FMT_JUMP_S,      // signed jump offset
    OV_BC_FMT_JUMP_U,      // unsigned (forward) jump offset
    OV_BC_FMT_JUMP_S_BYTE  // signed jump offset, then one raw byte (UNWIND_JUMP)
};

// ---- the opcode table ----
// X(NAME, first, last, format, stack): opcodes first..last (a range for the MULTI forms) share one
// handler. `stack` is an expression in n (the operand) and b (the trailing raw byte) giving the
// net change of the value-stack depth. WITH_CLEANUP counts +2 then -4 (net -2): the emitter must
// reserve the +2 peak itself.
// clang-format off
#define OV_BC_OPCODE_TABLE(X) \
    X(LOAD_CONST_STRING, 0x10, 0x10, QSTR, 1) \
    X(LOAD_NAME, 0x11, 0x11, QSTR, 1) \
    X(LOAD_GLOBAL, 0x12, 0x12, QSTR, 1) \
    X(LOAD_ATTR, 0x13, 0x13, QSTR, 0) \
    X(LOAD_METHOD, 0x14, 0x14, QSTR, 1) \
    X(LOAD_SUPER_METHOD, 0x15, 0x15, QSTR, -1) \
    X(STORE_NAME, 0x16, 0x16, QSTR, -1) \
    X(STORE_GLOBAL, 0x17, 0x17, QSTR, -1) \
    X(STORE_ATTR, 0x18, 0x18, QSTR, -2) \
    X(DELETE_NAME, 0x19, 0x19, QSTR, 0) \
    X(DELETE_GLOBAL, 0x1A, 0x1A, QSTR, 0) \
    X(IMPORT_NAME, 0x1B, 0x1B, QSTR, -1) \
    X(IMPORT_FROM, 0x1C, 0x1C, QSTR, 1) \
    X(MAKE_CLOSURE, 0x20, 0x20, CHILD_BYTE, 1 - (int)b) \
    X(MAKE_CLOSURE_DEFARGS, 0x21, 0x21, CHILD_BYTE, -1 - (int)b) \
    X(LOAD_CONST_SMALL_INT, 0x22, 0x22, SMALL_INT, 1) \
    X(LOAD_CONST_OBJ, 0x23, 0x23, CONST, 1) \
    X(LOAD_FAST_N, 0x24, 0x24, UINT, 1) \
    X(LOAD_DEREF, 0x25, 0x25, UINT, 1) \
    X(STORE_FAST_N, 0x26, 0x26, UINT, -1) \
    X(STORE_DEREF, 0x27, 0x27, UINT, -1) \
    X(DELETE_FAST, 0x28, 0x28, UINT, 0) \
    X(DELETE_DEREF, 0x29, 0x29, UINT, 0) \
    X(BUILD_TUPLE, 0x2A, 0x2A, UINT, 1 - (int)n) \
    X(BUILD_LIST, 0x2B, 0x2B, UINT, 1 - (int)n) \
    X(BUILD_MAP, 0x2C, 0x2C, UINT, 1) \
    X(BUILD_SET, 0x2D, 0x2D, UINT, 1 - (int)n) \
    X(BUILD_SLICE, 0x2E, 0x2E, UINT, 1 - (int)n) \
    X(STORE_COMP, 0x2F, 0x2F, UINT, ((n & 3) == 1 ? -2 : -1)) \
    X(UNPACK_SEQUENCE, 0x30, 0x30, UINT, (int)n - 1) \
    X(UNPACK_EX, 0x31, 0x31, UINT, (int)(n & 0xFF) + (int)((n >> 8) & 0xFF)) \
    X(MAKE_FUNCTION, 0x32, 0x32, CHILD, 1) \
    X(MAKE_FUNCTION_DEFARGS, 0x33, 0x33, CHILD, -1) \
    X(CALL_FUNCTION, 0x34, 0x34, UINT, -(int)((n & 0xFF) + 2 * ((n >> 8) & 0xFF))) \
    X(CALL_FUNCTION_VAR_KW, 0x35, 0x35, UINT, -1 - (int)((n & 0xFF) + 2 * ((n >> 8) & 0xFF))) \
    X(CALL_METHOD, 0x36, 0x36, UINT, -1 - (int)((n & 0xFF) + 2 * ((n >> 8) & 0xFF))) \
    X(CALL_METHOD_VAR_KW, 0x37, 0x37, UINT, -2 - (int)((n & 0xFF) + 2 * ((n >> 8) & 0xFF))) \
    X(UNWIND_JUMP, 0x40, 0x40, JUMP_S_BYTE, 0) \
    X(JUMP, 0x42, 0x42, JUMP_S, 0) \
    X(POP_JUMP_IF_TRUE, 0x43, 0x43, JUMP_S, -1) \
    X(POP_JUMP_IF_FALSE, 0x44, 0x44, JUMP_S, -1) \
    X(JUMP_IF_TRUE_OR_POP, 0x45, 0x45, JUMP_U, -1) \
    X(JUMP_IF_FALSE_OR_POP, 0x46, 0x46, JUMP_U, -1) \
    X(SETUP_WITH, 0x47, 0x47, JUMP_U, 2) \
    X(SETUP_EXCEPT, 0x48, 0x48, JUMP_U, 0) \
    X(SETUP_FINALLY, 0x49, 0x49, JUMP_U, 0) \
    X(POP_EXCEPT_JUMP, 0x4A, 0x4A, JUMP_U, 0) \
    X(FOR_ITER, 0x4B, 0x4B, JUMP_U, 1) \
    X(LOAD_CONST_FALSE, 0x50, 0x50, NONE, 1) \
    X(LOAD_CONST_NONE, 0x51, 0x51, NONE, 1) \
    X(LOAD_CONST_TRUE, 0x52, 0x52, NONE, 1) \
    X(LOAD_NULL, 0x53, 0x53, NONE, 1) \
    X(LOAD_BUILD_CLASS, 0x54, 0x54, NONE, 1) \
    X(LOAD_SUBSCR, 0x55, 0x55, NONE, -1) \
    X(STORE_SUBSCR, 0x56, 0x56, NONE, -3) \
    X(DUP_TOP, 0x57, 0x57, NONE, 1) \
    X(DUP_TOP_TWO, 0x58, 0x58, NONE, 2) \
    X(POP_TOP, 0x59, 0x59, NONE, -1) \
    X(ROT_TWO, 0x5A, 0x5A, NONE, 0) \
    X(ROT_THREE, 0x5B, 0x5B, NONE, 0) \
    X(WITH_CLEANUP, 0x5C, 0x5C, NONE, -2) \
    X(END_FINALLY, 0x5D, 0x5D, NONE, -1) \
    X(GET_ITER, 0x5E, 0x5E, NONE, 0) \
    X(GET_ITER_STACK, 0x5F, 0x5F, NONE, 3) \
    X(STORE_MAP, 0x62, 0x62, NONE, -2) \
    X(RETURN_VALUE, 0x63, 0x63, NONE, -1) \
    X(RAISE_LAST, 0x64, 0x64, NONE, 0) \
    X(RAISE_OBJ, 0x65, 0x65, NONE, -1) \
    X(RAISE_FROM, 0x66, 0x66, NONE, -2) \
    X(YIELD_VALUE, 0x67, 0x67, NONE, 0) \
    X(YIELD_FROM, 0x68, 0x68, NONE, -1) \
    X(IMPORT_STAR, 0x69, 0x69, NONE, -1) \
    X(LOAD_CONST_SMALL_INT_MULTI, 0x70, 0xAF, NONE, 1) \
    X(LOAD_FAST_MULTI, 0xB0, 0xBF, NONE, 1) \
    X(STORE_FAST_MULTI, 0xC0, 0xCF, NONE, -1) \
    X(UNARY_OP_MULTI, 0xD0, 0xD3, NONE, 0) \
    X(BINARY_OP_MULTI, 0xD7, 0xF9, NONE, -1)
// clang-format on

enum ov_bc_opcode_t : uint8_t {
#define OV_BC_X_ENUM(name, first, last, fmt, stack) OV_BC_##name = first,
    OV_BC_OPCODE_TABLE(OV_BC_X_ENUM)
#undef OV_BC_X_ENUM
};

// The value each MULTI range encodes at its first opcode.
#define OV_BC_SMALL_INT_MULTI_MIN (-16)
#define OV_BC_SMALL_INT_MULTI_MAX (47)
#define OV_BC_FAST_MULTI_COUNT (16)
#define OV_BC_UNARY_OP_MULTI_COUNT (4)
#define OV_BC_BINARY_OP_MULTI_COUNT (35)

// Handler numbers: 0 is "not an opcode", then one per table row, in table order.
enum ov_bc_handler_t : uint8_t {
    OV_BC_H_INVALID,
#define OV_BC_X_HANDLER(name, first, last, fmt, stack) OV_BC_H_##name,
    OV_BC_OPCODE_TABLE(OV_BC_X_HANDLER)
#undef OV_BC_X_HANDLER
        OV_BC_H_COUNT
};

constexpr ov_bc_handler_t ov_bc_handler_of(unsigned op) {
#define OV_BC_X_HOF(name, first, last, fmt, stack) \
    if (op >= (first) && op <= (last)) {           \
        return OV_BC_H_##name;                     \
    }
    OV_BC_OPCODE_TABLE(OV_BC_X_HOF)
#undef OV_BC_X_HOF
    return OV_BC_H_INVALID;
}

constexpr bool ov_bc_is_opcode(unsigned op) { return ov_bc_handler_of(op) != OV_BC_H_INVALID; }

constexpr ov_bc_fmt_t ov_bc_format_of(unsigned op) {
    switch (ov_bc_handler_of(op)) {
#define OV_BC_X_FMT(name, first, last, fmt, stack) \
    case OV_BC_H_##name: return OV_BC_FMT_##fmt;
        OV_BC_OPCODE_TABLE(OV_BC_X_FMT)
#undef OV_BC_X_FMT
        default: return OV_BC_FMT_NONE;
    }
}

// Net change of the value-stack depth of opcode op with operand n and trailing byte b.
constexpr int ov_bc_stack_effect(unsigned op, uint32_t n, uint32_t b) {
    switch (ov_bc_handler_of(op)) {
#define OV_BC_X_STACK(name, first, last, fmt, stack) \
    case OV_BC_H_##name: return (stack);
        OV_BC_OPCODE_TABLE(OV_BC_X_STACK)
#undef OV_BC_X_STACK
        default: return 0;
    }
}

// The opcode's name ("LOAD_FAST_MULTI" for every member of that range); "?" when invalid.
const char *ov_bc_opcode_name(unsigned op);

// ---- scope flags (the F field of the signature) ----
#define SCOPE_FLAG_GENERATOR (0x01)
#define SCOPE_FLAG_VARKEYWORDS (0x02)
#define SCOPE_FLAG_VARARGS (0x04)
#define SCOPE_FLAG_DEFKWARGS (0x08)
#define SCOPE_FLAG_ASYNC (0x10)
#define OV_BC_SIG_FLAGS_MASK (0x1F)

// ---- var-uint ----
// ov_encode_uint asks `allocator` for exactly the bytes it needs and writes nothing when it gets
// null back (the emitter's sizing pass).
typedef byte *(*ov_bc_byte_allocator_t)(void *env, size_t n);
void ov_encode_uint(void *env, ov_bc_byte_allocator_t allocator, uint32_t value);
uint32_t ov_decode_uint(const byte **ptr);
uint32_t ov_decode_uint_value(const byte *ptr);
const byte *ov_decode_uint_skip(const byte *ptr);

// Buffer forms: the number of bytes the value takes, and writing them at dest (returns the count).
size_t ov_bc_uint_len(uint32_t value);
size_t ov_bc_put_uint(byte *dest, uint32_t value);

// ---- signed var-int (LOAD_CONST_SMALL_INT) ----
// Up to 5 bytes for a 32-bit value.
#define OV_BC_INT_MAX_LEN (5)
size_t ov_bc_put_int(byte *dest, int32_t value);
static inline int32_t ov_bc_decode_int(const byte **ptr) {
    const byte *p = *ptr;
    uint32_t v = (*p & 0x40) ? UINT32_MAX : 0;  // bit 6 of the first group is the sign
    byte b;
    do {
        b = *p++;
        v = (v << 7) | (b & 0x7F);
    } while (b & 0x80);
    *ptr = p;
    return (int32_t)v;
}

// ---- jumps ----
// A jump operand counts from the address just after the offset operand. The one-byte form holds
// 0..0x7F; the two-byte form 0x80 | low 7 bits, then the next 8 bits. Signed offsets are stored
// biased by 0x40 (one byte) or 0x4000 (two bytes).
#define OV_BC_JUMP_MAX_LEN (2)
// Writes the offset operand of a jump whose opcode sits at `op_addr` and that lands on `target`
// (both as byte offsets in the code). Picks the one-byte form when the offset fits counting the
// opcode plus one operand byte, else recomputes it for two bytes. Returns the operand length
// (1 or 2), or 0 when the offset cannot be encoded (backwards unsigned, or beyond 15 bits).
size_t ov_bc_put_jump(byte *dest, bool is_signed, int32_t op_addr, int32_t target);
// Operand length put_jump would use; 0 if unencodable.
size_t ov_bc_jump_len(bool is_signed, int32_t op_addr, int32_t target);

static inline uint32_t ov_bc_decode_jump_raw(const byte **ptr) {
    const byte *p = *ptr;
    uint32_t v = *p++;
    if (v & 0x80) {
        v = (v & 0x7F) | ((uint32_t)*p++ << 7);
        *ptr = p;
        return v | 0x10000;  // marks the two-byte form for the signed bias
    }
    *ptr = p;
    return v;
}
static inline int32_t ov_bc_decode_jump_s(const byte **ptr) {
    uint32_t v = ov_bc_decode_jump_raw(ptr);
    return (v & 0x10000) ? (int32_t)(v & 0x7FFF) - 0x4000 : (int32_t)v - 0x40;
}
static inline uint32_t ov_bc_decode_jump_u(const byte **ptr) { return ov_bc_decode_jump_raw(ptr) & 0x7FFF; }

// ---- prelude ----
typedef struct _ov_bc_signature_t {
    uint32_t n_state;  // locals + deepest value stack, at least 1
    uint32_t n_exc_stack;
    uint32_t scope_flags;  // SCOPE_FLAG_*, masked with 0x1F
    uint32_t n_pos_args;
    uint32_t n_kwonly_args;
    uint32_t n_def_pos_args;
} ov_bc_signature_t;

// Longest encodings for 32-bit fields: signature 1 + 32 bytes; size info one byte per bit of
// n_cell (32), at least 6 for n_info.
#define OV_BC_SIGNATURE_MAX_LEN (33)
#define OV_BC_SIZE_INFO_MAX_LEN (32)

size_t ov_bc_put_signature(byte *dest, const ov_bc_signature_t *sig);
// Decodes a signature at *ptr (at most up to end) and advances *ptr; false when it runs past end.
bool ov_bc_decode_signature(const byte **ptr, const byte *end, ov_bc_signature_t *sig);

// Trusted function data (made by the compiler, or checked by the loader): the same decoding with
// no bounds, inline for the call path. Bits past 32 of a field are dropped.
static inline void ov_bc_decode_signature_fast(const byte **ptr, ov_bc_signature_t *sig) {
    const byte *p = *ptr;
    uint32_t z = *p++;
    uint32_t s = (z >> 3) & 0xF, e = (z >> 2) & 1, a = z & 3, f = 0, k = 0, d = 0;
    for (unsigned n = 0; (z & 0x80) && n < 32; n++) {
        z = *p++;
        f |= ((z >> 6) & 1) << n;
        k |= ((z >> 3) & 1) << n;
        d |= (z & 1) << n;
        s |= 4 + 2 * n < 32 ? ((z >> 4) & 3) << (4 + 2 * n) : 0;
        a |= 2 + n < 32 ? ((z >> 2) & 1) << (2 + n) : 0;
        e |= 1 + n < 32 ? ((z >> 1) & 1) << (1 + n) : 0;
    }
    sig->n_state = s + 1;
    sig->n_exc_stack = e;
    sig->scope_flags = f;
    sig->n_pos_args = a;
    sig->n_kwonly_args = k;
    sig->n_def_pos_args = d;
    *ptr = p;
}
static inline void ov_bc_decode_size_info_fast(const byte **ptr, uint32_t *n_info, uint32_t *n_cell) {
    const byte *p = *ptr;
    uint32_t z = *p++;
    uint32_t info = (z >> 1) & 0x3F, cell = z & 1;
    for (unsigned n = 1; (z & 0x80) && n < 32; n++) {
        z = *p++;
        info |= 6 * n < 32 ? ((z >> 1) & 0x3F) << (6 * n) : 0;
        cell |= (z & 1) << n;
    }
    *n_info = info;
    *n_cell = cell;
    *ptr = p;
}

size_t ov_bc_put_size_info(byte *dest, uint32_t n_info, uint32_t n_cell);
bool ov_bc_decode_size_info(const byte **ptr, const byte *end, uint32_t *n_info, uint32_t *n_cell);

// Everything the prelude tells, decoded once.
typedef struct _ov_bc_prelude_t {
    ov_bc_signature_t sig;
    uint32_t n_info;
    uint32_t n_cell;
    uint32_t name_idx;      // qstr-table index of the simple name
    const byte *arg_names;  // n_pos_args + n_kwonly_args var-uints (qstr-table indices)
    const byte *line_info;  // line table, up to line_info_end
    const byte *line_info_end;
    const byte *cells;  // n_cell local numbers
    const byte *code;   // the bytecode proper
} ov_bc_prelude_t;

// Decodes the prelude of function data [fun_data, end). Returns false when any piece lies outside
// the data (for the .orv verifier; compiled code always decodes). end may be null for trusted data.
bool ov_bc_decode_prelude(const byte *fun_data, const byte *end, ov_bc_prelude_t *prelude);

// The VM's fast path: signature fields needed to size a code state, without touching the rest.
static inline void ov_bc_decode_state_size(const byte *fun_data, uint32_t *n_state, uint32_t *n_exc_stack) {
    uint32_t z = *fun_data++;
    uint32_t s = (z >> 3) & 0xF;
    uint32_t e = (z >> 2) & 1;
    for (unsigned n = 0; z & 0x80; n++) {
        z = *fun_data++;
        s |= ((z >> 4) & 3) << (4 + 2 * n);
        e |= ((z >> 1) & 1) << (1 + n);
    }
    *n_state = s + 1;
    *n_exc_stack = e;
}

// ---- line table ----
// Writes the entries for one step of `bytes` bytecode bytes and `lines` source lines and returns
// their byte count; dest may be null to count only.
size_t ov_bc_put_line_step(byte *dest, uint32_t bytes, uint32_t lines);
// Source line of the instruction at byte offset `offset` of the bytecode proper.
uint32_t ov_bc_get_line(const byte *line_info, const byte *line_info_end, uint32_t offset);

// ---- instruction decoding (disassembler, verifier) ----
typedef struct _ov_bc_insn_t {
    uint8_t op;
    ov_bc_fmt_t fmt;
    uint8_t len;       // whole instruction, bytes
    uint8_t byte_arg;  // trailing raw byte (CHILD_BYTE, JUMP_S_BYTE)
    uint32_t arg;      // uint/qstr/const/child operand, or the small int (as int32_t)
    int32_t target;    // jumps: destination as a byte offset from the start of the code
} ov_bc_insn_t;

// Decodes the instruction at code + offset (code_len bytes in all). False when the byte is not an
// opcode or the instruction runs past the end.
bool ov_bc_decode_insn(const byte *code, uint32_t code_len, uint32_t offset, ov_bc_insn_t *insn);

// Limits an instruction stream must respect to be run.
typedef struct _ov_bc_limits_t {
    uint32_t n_qstr;      // entries of the qstr table
    uint32_t n_obj;       // entries of the object table
    uint32_t n_children;  // entries of the children array
    uint32_t n_locals;    // local slots (n_state upper bound for local numbers)
} ov_bc_limits_t;

// Checks every instruction of code[0..code_len): valid opcodes, operands inside the tables, local
// numbers inside the state, jump targets on instruction boundaries inside the code. Returns the
// offset of the first bad instruction, or -1 when all are sound. boundaries: null, or scratch of
// (code_len + 7) / 8 bytes that makes the check linear instead of quadratic in the code size.
int32_t ov_bc_verify(const byte *code, uint32_t code_len, const ov_bc_limits_t *limits, uint8_t *boundaries = nullptr);

// Writes one instruction as text ("  12 LOAD_FAST_N 17", "   4 JUMP -> 20") into buf (always
// NUL-terminated); qstr names come from `qstr_name` when given. Returns the instruction length, or
// 0 for an undecodable byte (then "?? 0xNN" is written).
typedef const char *(*ov_bc_qstr_name_fun_t)(void *env, uint32_t qstr_idx);
size_t ov_bc_disasm_insn(const byte *code, uint32_t code_len, uint32_t offset, char *buf, size_t buf_len,
                         ov_bc_qstr_name_fun_t qstr_name, void *env);
