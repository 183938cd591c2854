// Encoders and decoders of the bytecode format, and the disassembler and verifier built from the
// opcode table.
#include "py/bc.h"

#include <stdio.h>
#include <string.h>

// ---- opcode names ----

const char *ov_bc_opcode_name(unsigned op) {
    // The cases are generated from the opcode table, so a new row gets its name without a change
    // here. Opcodes that share a handler share one name, and the disassembler adds what tells them
    // apart.
    switch (ov_bc_handler_of(op)) {
#define OV_BC_X_NAME(name, first, last, fmt, stack) \
    case OV_BC_H_##name: return #name;
        OV_BC_OPCODE_TABLE(OV_BC_X_NAME)
#undef OV_BC_X_NAME
        default: return "?";
    }
}

// ---- var-uint ----

size_t ov_bc_uint_len(uint32_t value) {
    // Seven bits go in each byte, and zero still takes one byte.
    size_t n = 1;
    while (value >>= 7) {
        n++;
    }
    return n;
}

size_t ov_bc_put_uint(byte *dest, uint32_t value) {
    size_t n = ov_bc_uint_len(value);
    // The highest group comes first, so the bytes are filled from the last one back. Bit 7 marks
    // that another byte follows: 300 is 2 * 128 + 44 and is stored as 0x82 0x2C.
    for (size_t i = n; i-- > 0;) {
        dest[i] = (byte)((value & 0x7F) | (i + 1 < n ? 0x80 : 0));
        value >>= 7;
    }
    return n;
}

void ov_encode_uint(void *env, ov_bc_byte_allocator_t allocator, uint32_t value) {
    byte *c = allocator(env, ov_bc_uint_len(value));
    // An allocator may return null, and then nothing is written; it has still been told the
    // length.
    if (c != nullptr) {
        ov_bc_put_uint(c, value);
    }
}

// Reads with no end limit, so the caller must know that a byte with bit 7 clear follows. The
// pointer is left just past that byte: 0x82 0x2C gives (2 << 7) | 44 = 300.
uint32_t ov_decode_uint(const byte **ptr) {
    uint32_t v = 0;
    byte b;
    do {
        b = *(*ptr)++;
        v = (v << 7) | (b & 0x7F);
    } while (b & 0x80);
    return v;
}

uint32_t ov_decode_uint_value(const byte *ptr) { return ov_decode_uint(&ptr); }

const byte *ov_decode_uint_skip(const byte *ptr) {
    while (*ptr++ & 0x80) {}
    return ptr;
}

// Bounded form for untrusted data: false when the var-uint runs past end or exceeds 32 bits.
static bool decode_uint_checked(const byte **ptr, const byte *end, uint32_t *out) {
    // The work is done on a local copy, so on failure neither the caller's pointer nor the output
    // changes.
    uint32_t v = 0;
    const byte *p = *ptr;
    for (int i = 0; i < 5; i++) {
        if (p >= end) {
            return false;
        }
        byte b = *p++;
        v = (v << 7) | (b & 0x7F);
        if (!(b & 0x80)) {
            *ptr = p;
            *out = v;
            return true;
        }
    }
    return false;
}

// ---- signed var-int ----

size_t ov_bc_put_int(byte *dest, int32_t value) {
    // Groups come out lowest first but are stored highest first, so they are built backwards from
    // the end of a scratch buffer and then copied. 64 needs an extra leading group, because its
    // bit 6 would read as a minus sign: it becomes 0x80 0x40. -65 leaves 0x3F, which would read as
    // positive, and becomes 0xFF 0x3F.
    byte buf[OV_BC_INT_MAX_LEN + 1];
    byte *p = buf + sizeof(buf);
    // Arithmetic right shift of a signed value is implementation-defined before C++20 and exact
    // since; the loop stops once only sign bits remain.
    do {
        *--p = (byte)(value & 0x7F);
        value >>= 7;
    } while (value != 0 && value != -1);
    // The first stored group's bit 6 must carry the sign.
    if (value == 0 && (*p & 0x40)) {
        *--p = 0x00;
    } else if (value == -1 && !(*p & 0x40)) {
        *--p = 0x7F;
    }
    size_t n = (size_t)(buf + sizeof(buf) - p);
    for (size_t i = 0; i < n; i++) {
        dest[i] = p[i] | (i + 1 < n ? 0x80 : 0);
    }
    return n;
}

// ---- jumps ----

static uint32_t jump_stored(bool is_signed, int32_t off, bool two) {
    // Signed offsets are stored with a bias that makes them non-negative: 0x40 in the one-byte
    // form and 0x4000 in the two-byte form.
    return (uint32_t)(off + (is_signed ? (two ? 0x4000 : 0x40) : 0));
}

// Returns the number of offset bytes, or 0 when the target cannot be reached. Offsets count from
// the end of the offset bytes, so op_addr + 2 is the base for the short form.
size_t ov_bc_jump_len(bool is_signed, int32_t op_addr, int32_t target) {
    int32_t off = target - (op_addr + 2);
    if (is_signed ? (off >= -64 && off <= 63) : (off >= 0 && off <= 127)) {
        return 1;
    }
    // The longer form moves the base by one byte, so the offset is worked out again. A signed jump
    // from 10 to 100 has offset 88, too far for one byte, and is stored as 87 in two.
    off = target - (op_addr + 3);
    if (!is_signed && off < 0) {
        return 0;
    }
    // The sum is made in 64 bits so that adding the bias cannot overflow. The result must fit in
    // 15 bits, which gives signed jumps a range of -16384 to 16383.
    int64_t v = (int64_t)off + (is_signed ? 0x4000 : 0);
    return (v >= 0 && v <= 0x7FFF) ? 2 : 0;
}

size_t ov_bc_put_jump(byte *dest, bool is_signed, int32_t op_addr, int32_t target) {
    size_t len = ov_bc_jump_len(is_signed, op_addr, target);
    if (len == 1) {
        dest[0] = (byte)jump_stored(is_signed, target - (op_addr + 2), false);
    } else if (len == 2) {
        // Here the low seven bits come first, unlike in a var-uint, and the second byte uses all
        // its eight bits. Signed offset 87 becomes 0x4057 and is stored as 0xD7 0x80.
        uint32_t v = jump_stored(is_signed, target - (op_addr + 3), true);
        dest[0] = (byte)(0x80 | (v & 0x7F));
        dest[1] = (byte)(v >> 7);
    }
    return len;
}

// ---- signature ----
// A field moves on to its next bits only after a byte that carried some of them: F, K and D have
// no bits in the first byte, so they start shifting after the second.

size_t ov_bc_put_signature(byte *dest, const ov_bc_signature_t *sig) {
    // The state count is stored less one, so n_state must be at least 1; zero would wrap round.
    uint32_t s = sig->n_state - 1;
    uint32_t e = sig->n_exc_stack;
    uint32_t f = sig->scope_flags & OV_BC_SIG_FLAGS_MASK;
    uint32_t a = sig->n_pos_args;
    uint32_t k = sig->n_kwonly_args;
    uint32_t d = sig->n_def_pos_args;
    size_t n = 0;
    dest[n++] = (byte)(((s & 0xF) << 3) | ((e & 1) << 2) | (a & 3));
    s >>= 4;
    e >>= 1;
    a >>= 2;
    // Runs while any field has bits left, and marks the previous byte as continued only when
    // another one follows. With n_state 20 and the rest zero, s is 19: the first byte takes its
    // low four bits as 0x18, turns into 0x98, and 0x10 carries the last bit.
    while (s | e | f | a | k | d) {
        dest[n - 1] |= 0x80;
        dest[n++] =
            (byte)(((f & 1) << 6) | ((s & 3) << 4) | ((k & 1) << 3) | ((a & 1) << 2) | ((e & 1) << 1) | (d & 1));
        s >>= 2;
        e >>= 1;
        f >>= 1;
        a >>= 1;
        k >>= 1;
        d >>= 1;
    }
    return n;
}

// A null end turns the length checks off. The caller's pointer and sig are written only on
// success.
bool ov_bc_decode_signature(const byte **ptr, const byte *end, ov_bc_signature_t *sig) {
    const byte *p = *ptr;
    if (end != nullptr && p >= end) {
        return false;
    }
    uint32_t z = *p++;
    uint32_t s = (z >> 3) & 0xF, e = (z >> 2) & 1, a = z & 3, f = 0, k = 0, d = 0;
    for (unsigned n = 0; z & 0x80; n++) {
        if ((end != nullptr && p >= end) || n >= 32) {
            return false;
        }
        z = *p++;
        // Bits beyond 32 only come from corrupt data; they are dropped, never shifted into UB.
        if (n < 32) {
            f |= ((z >> 6) & 1) << n;
            k |= ((z >> 3) & 1) << n;
            d |= (z & 1) << n;
        }
        // The first byte gave four bits of s, and byte n of the continuation adds two more from
        // bit 4 + 2 * n. For 0x98 0x10 that is 3 | (1 << 4) = 19, so n_state is 20 again.
        if (4 + 2 * n < 32) {
            s |= ((z >> 4) & 3) << (4 + 2 * n);
        }
        if (2 + n < 32) {
            a |= ((z >> 2) & 1) << (2 + n);
        }
        if (1 + n < 32) {
            e |= ((z >> 1) & 1) << (1 + n);
        }
    }
    sig->n_state = s + 1;
    sig->n_exc_stack = e;
    sig->scope_flags = f;
    sig->n_pos_args = a;
    sig->n_kwonly_args = k;
    sig->n_def_pos_args = d;
    *ptr = p;
    return true;
}

// ---- size info ----

size_t ov_bc_put_size_info(byte *dest, uint32_t n_info, uint32_t n_cell) {
    size_t n = 0;
    for (;;) {
        // Each byte carries six bits of n_info and one of n_cell, lowest first. Sizes 70 and 1
        // give 0x8D 0x02. Since the test comes after the write, two zero sizes still produce one
        // byte.
        byte z = (byte)(((n_info & 0x3F) << 1) | (n_cell & 1));
        n_info >>= 6;
        n_cell >>= 1;
        bool more = (n_info | n_cell) != 0;
        dest[n++] = (byte)(z | (more ? 0x80 : 0));
        if (!more) {
            return n;
        }
    }
}

bool ov_bc_decode_size_info(const byte **ptr, const byte *end, uint32_t *n_info, uint32_t *n_cell) {
    const byte *p = *ptr;
    uint32_t info = 0, cell = 0;
    byte z;
    unsigned n = 0;
    do {
        if ((end != nullptr && p >= end) || n >= 32) {
            return false;
        }
        z = *p++;
        // n_info runs out of its 32 bits after six bytes, while n_cell gains one bit per byte and
        // may need more of them, so just this shift is guarded.
        if (6 * n < 32) {
            info |= (uint32_t)((z >> 1) & 0x3F) << (6 * n);
        }
        cell |= (uint32_t)(z & 1) << n;
        n++;
    } while (z & 0x80);
    *n_info = info;
    *n_cell = cell;
    *ptr = p;
    return true;
}

// ---- whole prelude ----

bool ov_bc_decode_prelude(const byte *fun_data, const byte *end, ov_bc_prelude_t *pr) {
    // The order in memory is signature, sizes, n_info bytes (name, argument names, line table),
    // n_cell bytes, then code. The prelude receives pointers into this data, not copies, so the
    // data must outlive it.
    const byte *p = fun_data;
    if (!ov_bc_decode_signature(&p, end, &pr->sig) || !ov_bc_decode_size_info(&p, end, &pr->n_info, &pr->n_cell)) {
        return false;
    }
    const byte *info = p;
    // The counts are checked against the bytes left before any pointer is formed from them.
    if (end != nullptr && (pr->n_info > (uint32_t)(end - p) || pr->n_cell > (uint32_t)(end - p) - pr->n_info)) {
        return false;
    }
    const byte *info_end = p + pr->n_info;
    // The limit is info_end even when end is null, so the name and argument indexes cannot run on
    // into the cells.
    if (!decode_uint_checked(&p, info_end, &pr->name_idx)) {
        return false;
    }
    pr->arg_names = p;
    uint32_t n_args = pr->sig.n_pos_args + pr->sig.n_kwonly_args;
    // The names have variable length, so they are stepped over one by one to find where the line
    // table starts.
    for (uint32_t i = 0; i < n_args; i++) {
        uint32_t dummy;
        if (!decode_uint_checked(&p, info_end, &dummy)) {
            return false;
        }
    }
    (void)info;
    pr->line_info = p;
    pr->line_info_end = info_end;
    pr->cells = info_end;
    pr->code = info_end + pr->n_cell;
    return true;
}

// ---- line table ----

size_t ov_bc_put_line_step(byte *dest, uint32_t bytes, uint32_t lines) {
    // With a null dest the loop just counts, so a caller can size the table with the same code
    // that writes it.
    size_t n = 0;
    while (bytes != 0 || lines != 0) {
        // The short form is one byte with up to 31 bytes and 3 lines; the long form is two bytes
        // with up to 15 bytes and 2047 lines. Up to 6 lines fit in two short entries, no longer
        // than one long entry, and 16 bytes or more do not fit the long form. A step of 40 bytes
        // and 2 lines becomes 0x1F 0x49.
        if (lines <= 6 || bytes >= 16) {
            uint32_t b = bytes < 31 ? bytes : 31;
            uint32_t l = lines < 3 ? lines : 3;
            if (bytes > 31) {
                l = 0;  // bytes are skipped before lines
            }
            if (dest != nullptr) {
                dest[n] = (byte)((l << 5) | b);
            }
            n++;
            bytes -= b;
            lines -= l;
        } else {
            // 5 bytes and 300 lines become 0x95 0x2C: the top three bits of the line count share
            // the first byte with the byte count. Lines above 2047 go into further entries that
            // cover no bytes.
            uint32_t l = lines < 2047 ? lines : 2047;
            if (dest != nullptr) {
                dest[n] = (byte)(0x80 | ((l >> 8) << 4) | bytes);
                dest[n + 1] = (byte)(l & 0xFF);
            }
            n += 2;
            bytes = 0;
            lines -= l;
        }
    }
    return n;
}

uint32_t ov_bc_get_line(const byte *p, const byte *end, uint32_t offset) {
    uint32_t line = 1;
    while (p < end) {
        uint32_t b, l;
        if (*p & 0x80) {
            // A long entry cut off by the end of the table ends the search with the line found so
            // far.
            if (p + 1 >= end) {
                break;
            }
            b = *p & 0x0F;
            l = ((uint32_t)(*p & 0x70) << 4) | p[1];
            p += 2;
        } else {
            b = *p & 0x1F;
            l = (*p >> 5) & 3;
            p += 1;
        }
        if (offset < b) {
            break;
        }
        offset -= b;
        line += l;
    }
    return line;
}

// ---- instructions ----

bool ov_bc_decode_insn(const byte *code, uint32_t code_len, uint32_t offset, ov_bc_insn_t *in) {
    if (offset >= code_len) {
        return false;
    }
    const byte *start = code + offset;
    const byte *end = code + code_len;
    const byte *p = start;
    in->op = *p++;
    if (!ov_bc_is_opcode(in->op)) {
        return false;
    }
    in->fmt = ov_bc_format_of(in->op);
    // The operands are preset so that fields unused by this format have fixed values; a target of
    // -1 means no jump.
    in->arg = 0;
    in->byte_arg = 0;
    in->target = -1;
    switch (in->fmt) {
        case OV_BC_FMT_NONE: break;
        case OV_BC_FMT_QSTR:
        case OV_BC_FMT_UINT:
        case OV_BC_FMT_CONST:
        case OV_BC_FMT_CHILD:
        case OV_BC_FMT_CHILD_BYTE:
            if (!decode_uint_checked(&p, end, &in->arg)) {
                return false;
            }
            break;
        case OV_BC_FMT_SMALL_INT: {
            // ov_bc_decode_int takes no end, so q first looks for the closing byte within both the
            // code and the length limit. p stays at the start of the number for the real decode.
            const byte *q = p;
            int i = 0;
            while (q < end && (*q & 0x80) && i < OV_BC_INT_MAX_LEN) {
                q++;
                i++;
            }
            if (q >= end || i >= OV_BC_INT_MAX_LEN) {
                return false;
            }
            in->arg = (uint32_t)ov_bc_decode_int(&p);
            break;
        }
        case OV_BC_FMT_JUMP_S:
        case OV_BC_FMT_JUMP_U:
        case OV_BC_FMT_JUMP_S_BYTE: {
            // Bit 7 of the first offset byte announces a second one. Both must lie within the code
            // before the decoders, which take no end, may read them.
            if (p >= end || ((*p & 0x80) && p + 1 >= end)) {
                return false;
            }
            int32_t off = in->fmt == OV_BC_FMT_JUMP_U ? (int32_t)ov_bc_decode_jump_u(&p) : ov_bc_decode_jump_s(&p);
            // p is now past the offset but before any extra byte operand, the same base that
            // ov_bc_jump_len uses. For a jump at 10 with one offset byte and offset 8, this is 12
            // + 8 = 20.
            in->target = (int32_t)(p - code) + off;
            break;
        }
    }
    if (in->fmt == OV_BC_FMT_CHILD_BYTE || in->fmt == OV_BC_FMT_JUMP_S_BYTE) {
        if (p >= end) {
            return false;
        }
        in->byte_arg = *p++;
    }
    in->len = (uint8_t)(p - start);
    return true;
}

// Operand limits of one instruction.
static bool insn_in_limits(const ov_bc_insn_t *in, const ov_bc_limits_t *lim) {
    unsigned h = ov_bc_handler_of(in->op);
    // Formats that index a table are settled here. A plain number may mean several things, so the
    // second switch looks at the handler to pick out the local slots.
    switch (in->fmt) {
        case OV_BC_FMT_QSTR: return in->arg < lim->n_qstr;
        case OV_BC_FMT_CONST: return in->arg < lim->n_obj;
        case OV_BC_FMT_CHILD:
        case OV_BC_FMT_CHILD_BYTE: return in->arg < lim->n_children;
        default: break;
    }
    switch (h) {
        case OV_BC_H_LOAD_FAST_N:
        case OV_BC_H_STORE_FAST_N:
        case OV_BC_H_LOAD_DEREF:
        case OV_BC_H_STORE_DEREF:
        case OV_BC_H_DELETE_FAST:
        case OV_BC_H_DELETE_DEREF: return in->arg < lim->n_locals;
        // The slot number is part of the opcode itself, so it is recovered by subtracting the
        // first opcode of the group.
        case OV_BC_H_LOAD_FAST_MULTI: return (uint32_t)(in->op - OV_BC_LOAD_FAST_MULTI) < lim->n_locals;
        case OV_BC_H_STORE_FAST_MULTI: return (uint32_t)(in->op - OV_BC_STORE_FAST_MULTI) < lim->n_locals;
        default: return true;
    }
}

// Returns -1 when the code passes, otherwise the offset of the first instruction that the current
// pass refuses. A given boundaries array needs one bit per code byte, that is (code_len + 7) / 8
// bytes.
int32_t ov_bc_verify(const byte *code, uint32_t code_len, const ov_bc_limits_t *lim, uint8_t *boundaries) {
    // First pass: decode and check operands (and mark where instructions start); second: every
    // jump target must start an instruction.
    if (boundaries != nullptr) {
        memset(boundaries, 0, (code_len + 7) / 8);
    }
    ov_bc_insn_t in;
    uint32_t off = 0;
    while (off < code_len) {
        if (!ov_bc_decode_insn(code, code_len, off, &in) || !insn_in_limits(&in, lim)) {
            return (int32_t)off;
        }
        if (boundaries != nullptr) {
            boundaries[off / 8] |= (uint8_t)(1u << (off % 8));
        }
        off += in.len;
    }
    off = 0;
    while (off < code_len) {
        // The result needs no test: the first pass decoded these same offsets successfully.
        ov_bc_decode_insn(code, code_len, off, &in);
        bool is_jump = in.fmt == OV_BC_FMT_JUMP_S || in.fmt == OV_BC_FMT_JUMP_U || in.fmt == OV_BC_FMT_JUMP_S_BYTE;
        if (is_jump) {
            bool ok = false;
            // A target equal to code_len is refused too, as no instruction starts there.
            if (in.target >= 0 && (uint32_t)in.target < code_len) {
                uint32_t t = (uint32_t)in.target;
                if (boundaries != nullptr) {
                    ok = (boundaries[t / 8] >> (t % 8)) & 1;
                } else {
                    // Without the bitmap the code is walked from the start for each jump, so the
                    // time grows with jumps times length. Landing exactly on t proves that an
                    // instruction starts there; stepping over it means the target is inside one.
                    uint32_t o = 0;
                    ov_bc_insn_t d;
                    while (o < t && ov_bc_decode_insn(code, code_len, o, &d)) {
                        o += d.len;
                    }
                    ok = o == t;
                }
            }
            if (!ok) {
                return (int32_t)off;
            }
        }
        off += in.len;
    }
    return -1;
}

// Returns the instruction's length so that a caller can step through the code, or 0 when nothing
// can be decoded and stepping must stop.
size_t ov_bc_disasm_insn(const byte *code, uint32_t code_len, uint32_t offset, char *buf, size_t buf_len,
                         ov_bc_qstr_name_fun_t qstr_name, void *env) {
    ov_bc_insn_t in;
    if (!ov_bc_decode_insn(code, code_len, offset, &in)) {
        snprintf(buf, buf_len, "%4u ?? 0x%02x", (unsigned)offset, offset < code_len ? code[offset] : 0);
        return 0;
    }
    const char *name = ov_bc_opcode_name(in.op);
    int n = snprintf(buf, buf_len, "%4u %s", (unsigned)offset, name);
    // snprintf returns the length it wanted, which may exceed the buffer, so it is clamped before
    // it is used as an offset. If the text was cut, no room is left for operands, but the length
    // is still returned so the caller can go on.
    size_t used = n < 0 ? 0 : ((size_t)n < buf_len ? (size_t)n : buf_len);
    char *rest = buf + used;
    size_t left = buf_len - used;
    if (left == 0) {
        return in.len;
    }
    // These groups keep their operand in the opcode, so it is printed from there and not from the
    // decoded fields.
    switch (ov_bc_handler_of(in.op)) {
        case OV_BC_H_LOAD_CONST_SMALL_INT_MULTI:
            snprintf(rest, left, " %d", (int)in.op - OV_BC_LOAD_CONST_SMALL_INT_MULTI + OV_BC_SMALL_INT_MULTI_MIN);
            return in.len;
        case OV_BC_H_LOAD_FAST_MULTI:
        case OV_BC_H_STORE_FAST_MULTI: snprintf(rest, left, " %u", (unsigned)(in.op & 0x0F)); return in.len;
        case OV_BC_H_UNARY_OP_MULTI:
            snprintf(rest, left, " %u", (unsigned)(in.op - OV_BC_UNARY_OP_MULTI));
            return in.len;
        case OV_BC_H_BINARY_OP_MULTI:
            snprintf(rest, left, " %u", (unsigned)(in.op - OV_BC_BINARY_OP_MULTI));
            return in.len;
        default: break;
    }
    switch (in.fmt) {
        case OV_BC_FMT_NONE: break;
        case OV_BC_FMT_QSTR: {
            // The name lookup is optional and may find nothing; the index is then printed, as in
            // q12.
            const char *q = qstr_name != nullptr ? qstr_name(env, in.arg) : nullptr;
            if (q != nullptr) {
                snprintf(rest, left, " %s", q);
            } else {
                snprintf(rest, left, " q%u", (unsigned)in.arg);
            }
            break;
        }
        case OV_BC_FMT_UINT: snprintf(rest, left, " %u", (unsigned)in.arg); break;
        case OV_BC_FMT_SMALL_INT: snprintf(rest, left, " %d", (int)(int32_t)in.arg); break;
        case OV_BC_FMT_CONST: snprintf(rest, left, " c%u", (unsigned)in.arg); break;
        case OV_BC_FMT_CHILD: snprintf(rest, left, " child%u", (unsigned)in.arg); break;
        case OV_BC_FMT_CHILD_BYTE: snprintf(rest, left, " child%u %u", (unsigned)in.arg, (unsigned)in.byte_arg); break;
        case OV_BC_FMT_JUMP_S:
        case OV_BC_FMT_JUMP_U: snprintf(rest, left, " -> %d", (int)in.target); break;
        case OV_BC_FMT_JUMP_S_BYTE: snprintf(rest, left, " -> %d 0x%02x", (int)in.target, (unsigned)in.byte_arg); break;
    }
    return in.len;
}
