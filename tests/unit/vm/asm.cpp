// The test assembler: two passes per function (sizes until jumps settle, then bytes).
#include "asm.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>

#include "py/bc.h"

namespace tw_asm {
namespace {

// Turns a text listing into a Module of bytecode functions, and such a function back into text.
// run() reads the listing line by line into one FunSrc per .fun, and instruction() makes each
// mnemonic an Insn whose jump target is still a label name. Once the whole listing is read,
// encode() fixes offsets and writes the bytes of each function, and run() then turns child names
// into function indices. Names are interned in m.qstrs, which all functions of the module share.
// Errors found by fail() end the run as a std::runtime_error that carries the listing line.
const char *const kBinaryOps[] = {"LESS",
                                  "MORE",
                                  "EQUAL",
                                  "LESS_EQUAL",
                                  "MORE_EQUAL",
                                  "NOT_EQUAL",
                                  "IN",
                                  "IS",
                                  "EXCEPTION_MATCH",
                                  "INPLACE_OR",
                                  "INPLACE_XOR",
                                  "INPLACE_AND",
                                  "INPLACE_LSHIFT",
                                  "INPLACE_RSHIFT",
                                  "INPLACE_ADD",
                                  "INPLACE_SUBTRACT",
                                  "INPLACE_MULTIPLY",
                                  "INPLACE_MAT_MULTIPLY",
                                  "INPLACE_FLOOR_DIVIDE",
                                  "INPLACE_TRUE_DIVIDE",
                                  "INPLACE_MODULO",
                                  "INPLACE_POWER",
                                  "OR",
                                  "XOR",
                                  "AND",
                                  "LSHIFT",
                                  "RSHIFT",
                                  "ADD",
                                  "SUBTRACT",
                                  "MULTIPLY",
                                  "MAT_MULTIPLY",
                                  "FLOOR_DIVIDE",
                                  "TRUE_DIVIDE",
                                  "MODULO",
                                  "POWER"};
// Position is the operator number in both tables: instruction() adds it to a base opcode, so
// NEGATIVE gives OV_BC_UNARY_OP_MULTI + 1 and ADD, at index 27, OV_BC_BINARY_OP_MULTI + 27.
// Reordering the entries changes the bytes.
const char *const kUnaryOps[] = {"POSITIVE", "NEGATIVE", "INVERT", "NOT"};

// One instruction between parsing and encoding. A jump keeps its label's name until the layout is
// known; encode() sets offset and raises jump_len where one byte is too short.
struct Insn {
    int line_no;   // listing line, for errors
    int src_line;  // source line for the line table
    uint8_t op;
    uint32_t arg = 0;
    uint32_t byte_arg = 0;
    std::string label;  // jump target
    size_t jump_len = 1;
    size_t offset = 0;
};

// A function as read from the listing; out is the part that ends up in the Module.
struct FunSrc {
    Function out;
    std::vector<std::string> pos, kwonly, locals;
    std::string star, starstar;
    uint32_t n_def = 0, n_locals_min = 0;
    // -1 means not given: encode() then works out a bound itself.
    int stack = -1, exc = -1;
    std::vector<std::string> cell_names;
    std::vector<Insn> insns;
    // An index equal to insns.size() belongs to a label after the last instruction and stands for
    // the end of the code.
    std::map<std::string, size_t> labels;  // label -> insn index
    // The position here is the operand that the bytecode carries; run() later maps it to a
    // function index.
    std::vector<std::string> child_names;
    int first_line = 0;
};

[[noreturn]] void fail(int line, const std::string &msg) {
    throw std::runtime_error("listing line " + std::to_string(line) + ": " + msg);
}

std::vector<std::string> split(const std::string &s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    std::string w;
    while (in >> w) {
        out.push_back(w);
    }
    return out;
}

// Base 0 takes 12, 0x0c and 014 alike. The whole word must be used up, so 12a is refused and
// callers can go on to treat it as a name. *v may be written even when the result is false.
bool parse_int(const std::string &s, long long *v) {
    if (s.empty()) {
        return false;
    }
    char *end = nullptr;
    *v = strtoll(s.c_str(), &end, 0);
    return *end == 0;
}

struct Assembler {
    Module m;
    std::vector<FunSrc> funs;

    // Interns a name: the first use appends it, and later uses get the same index in whichever
    // function they occur.
    uint32_t qstr(const std::string &name) {
        auto it = std::find(m.qstrs.begin(), m.qstrs.end(), name);
        if (it != m.qstrs.end()) {
            return (uint32_t)(it - m.qstrs.begin());
        }
        m.qstrs.push_back(name);
        return (uint32_t)(m.qstrs.size() - 1);
    }

    // Slot order of the frame: positional, keyword-only, the .star name, the .starstar name, then
    // other locals. With .args a b, .star r and .locals t, t is slot 3. Both local() and the size
    // count in encode() rest on this order.
    static std::vector<std::string> local_names(const FunSrc &f) {
        std::vector<std::string> all = f.pos;
        all.insert(all.end(), f.kwonly.begin(), f.kwonly.end());
        if (!f.star.empty()) {
            all.push_back(f.star);
        }
        if (!f.starstar.empty()) {
            all.push_back(f.starstar);
        }
        all.insert(all.end(), f.locals.begin(), f.locals.end());
        return all;
    }

    // A number is taken as the slot itself. A name is looked up among what has been declared so
    // far, so .args and its kin must come before the instructions that use them.
    static uint32_t local(const FunSrc &f, const std::string &w, int line) {
        long long v;
        if (parse_int(w, &v)) {
            return (uint32_t)v;
        }
        std::vector<std::string> all = local_names(f);
        auto it = std::find(all.begin(), all.end(), w);
        if (it == all.end()) {
            fail(line, "unknown local '" + w + "'");
        }
        return (uint32_t)(it - all.begin());
    }

    static uint32_t op_number(const std::string &w, const char *const *names, size_t n, int line) {
        long long v;
        if (parse_int(w, &v)) {
            return (uint32_t)v;
        }
        for (size_t i = 0; i < n; i++) {
            if (w == names[i]) {
                return (uint32_t)i;
            }
        }
        fail(line, "unknown operator '" + w + "'");
    }

    static int opcode_by_name(const std::string &w) {
        for (int op = 0; op < 256; op++) {
            if (ov_bc_is_opcode(op) && w == ov_bc_opcode_name(op)) {
                return op;
            }
        }
        return -1;
    }

    uint32_t child(FunSrc &f, const std::string &name) {
        auto it = std::find(f.child_names.begin(), f.child_names.end(), name);
        if (it != f.child_names.end()) {
            return (uint32_t)(it - f.child_names.begin());
        }
        f.child_names.push_back(name);
        return (uint32_t)(f.child_names.size() - 1);
    }

    static uint32_t num(const std::vector<std::string> &w, size_t i, int line) {
        long long v;
        if (i >= w.size() || !parse_int(w[i], &v)) {
            fail(line, "number expected");
        }
        return (uint32_t)v;
    }

    // Turns one split line into an Insn and appends it. The short forms come first because their
    // operand may be folded into the opcode number; other mnemonics are parsed by the operand
    // format of their opcode.
    void instruction(FunSrc &f, const std::vector<std::string> &w, int line, int src_line) {
        Insn in;
        in.line_no = line;
        in.src_line = src_line;
        in.op = 0;
        const std::string &name = w[0];
        auto need = [&](size_t n) {
            if (w.size() != n + 1) {
                fail(line, name + " takes " + std::to_string(n) + " operand(s)");
            }
        };
        if (name == "LOAD_FAST" || name == "STORE_FAST") {
            need(1);
            uint32_t n = local(f, w[1], line);
            bool load = name == "LOAD_FAST";
            // Slots 0 to 15 fit in the opcode itself: slot 3 is base + 3 with no operand. From 16
            // on the slot follows as an operand.
            if (n < 16) {
                in.op = (uint8_t)((load ? OV_BC_LOAD_FAST_MULTI : OV_BC_STORE_FAST_MULTI) + n);
            } else {
                in.op = load ? OV_BC_LOAD_FAST_N : OV_BC_STORE_FAST_N;
                in.arg = n;
            }
        } else if (name == "LOAD_INT") {
            need(1);
            long long v;
            if (!parse_int(w[1], &v)) {
                fail(line, "integer expected");
            }
            // A value in the short range becomes its distance from the minimum, so the minimum
            // itself maps to base + 0.
            if (v >= OV_BC_SMALL_INT_MULTI_MIN && v <= OV_BC_SMALL_INT_MULTI_MAX) {
                in.op = (uint8_t)(OV_BC_LOAD_CONST_SMALL_INT_MULTI + (v - OV_BC_SMALL_INT_MULTI_MIN));
            } else {
                in.op = OV_BC_LOAD_CONST_SMALL_INT;
                // Held as a 32-bit pattern; operand_len() and encode() cast it back to int32_t, so
                // -1 survives as 0xFFFFFFFF.
                in.arg = (uint32_t)(int32_t)v;
            }
        } else if (name == "UNARY_OP") {
            need(1);
            in.op = (uint8_t)(OV_BC_UNARY_OP_MULTI + op_number(w[1], kUnaryOps, 4, line));
        } else if (name == "BINARY_OP") {
            need(1);
            in.op = (uint8_t)(OV_BC_BINARY_OP_MULTI + op_number(w[1], kBinaryOps, 35, line));
        } else {
            int op = opcode_by_name(name);
            if (op < 0) {
                fail(line, "unknown opcode '" + name + "'");
            }
            in.op = (uint8_t)op;
            unsigned h = ov_bc_handler_of(op);
            switch (ov_bc_format_of(op)) {
                case OV_BC_FMT_NONE:
                    // These opcodes have the operand in their number, so the name alone would not
                    // say which one is meant.
                    if (h == OV_BC_H_LOAD_CONST_SMALL_INT_MULTI || h == OV_BC_H_LOAD_FAST_MULTI ||
                        h == OV_BC_H_STORE_FAST_MULTI || h == OV_BC_H_UNARY_OP_MULTI || h == OV_BC_H_BINARY_OP_MULTI) {
                        fail(line, "use the short form of " + name);
                    }
                    need(0);
                    break;
                case OV_BC_FMT_QSTR: {
                    need(1);
                    std::string q = w[1];
                    // Quotes are optional and dropped. The line was already split at blanks, so a
                    // quoted name can't hold a space.
                    if (q.size() >= 2 && (q[0] == '\'' || q[0] == '"') && q.back() == q[0]) {
                        q = q.substr(1, q.size() - 2);
                    }
                    in.arg = qstr(q);
                    break;
                }
                case OV_BC_FMT_SMALL_INT: {
                    need(1);
                    long long v;
                    if (!parse_int(w[1], &v)) {
                        fail(line, "integer expected");
                    }
                    in.arg = (uint32_t)(int32_t)v;
                    break;
                }
                case OV_BC_FMT_CONST:
                    need(1);
                    in.arg = num(w, 1, line);
                    break;
                case OV_BC_FMT_CHILD:
                    need(1);
                    in.arg = child(f, w[1]);
                    break;
                case OV_BC_FMT_CHILD_BYTE:
                    need(2);
                    in.arg = child(f, w[1]);
                    in.byte_arg = num(w, 2, line);
                    break;
                case OV_BC_FMT_JUMP_S:
                case OV_BC_FMT_JUMP_U:
                    need(1);
                    in.label = w[1];
                    break;
                case OV_BC_FMT_JUMP_S_BYTE:
                    need(2);
                    in.label = w[1];
                    in.byte_arg = num(w, 2, line);
                    break;
                case OV_BC_FMT_UINT:
                    if (h == OV_BC_H_CALL_FUNCTION || h == OV_BC_H_CALL_FUNCTION_VAR_KW || h == OV_BC_H_CALL_METHOD ||
                        h == OV_BC_H_CALL_METHOD_VAR_KW || h == OV_BC_H_UNPACK_EX) {
                        need(2);
                        // Two counts share one operand, the first in the low byte: operands 2 and
                        // 1 give 2 | 1 << 8 = 0x102.
                        in.arg = num(w, 1, line) | (num(w, 2, line) << 8);
                    } else if (h == OV_BC_H_STORE_COMP) {
                        need(2);
                        uint32_t t = w[1] == "list" ? 0 : w[1] == "dict" ? 1 : w[1] == "set" ? 2 : 3;
                        if (t == 3) {
                            fail(line, "STORE_COMP list|dict|set DEPTH");
                        }
                        // Kind in the low two bits, depth above them: dict 3 gives 3 << 2 | 1 =
                        // 13.
                        in.arg = (num(w, 2, line) << 2) | t;
                    } else if (h == OV_BC_H_LOAD_DEREF || h == OV_BC_H_STORE_DEREF || h == OV_BC_H_DELETE_FAST ||
                               h == OV_BC_H_DELETE_DEREF || h == OV_BC_H_LOAD_FAST_N || h == OV_BC_H_STORE_FAST_N) {
                        need(1);
                        in.arg = local(f, w[1], line);
                    } else {
                        need(1);
                        in.arg = num(w, 1, line);
                    }
                    break;
            }
        }
        f.insns.push_back(in);
    }

    // Must match the length that encode() emits for the same instruction, since offsets and jump
    // targets are summed from it. The small integer is written to a scratch buffer just for its
    // length.
    static size_t operand_len(const Insn &in) {
        switch (ov_bc_format_of(in.op)) {
            case OV_BC_FMT_NONE: return 0;
            case OV_BC_FMT_SMALL_INT: {
                uint8_t b[8];
                return ov_bc_put_int(b, (int32_t)in.arg);
            }
            case OV_BC_FMT_CHILD_BYTE: return ov_bc_uint_len(in.arg) + 1;
            case OV_BC_FMT_JUMP_S:
            case OV_BC_FMT_JUMP_U: return in.jump_len;
            case OV_BC_FMT_JUMP_S_BYTE: return in.jump_len + 1;
            default: return ov_bc_uint_len(in.arg);
        }
    }

    // Lays out the instructions, emits them, works out the frame sizes and joins it all into
    // fun_data. The code is built early but stored last, because info, whose line table needs the
    // final offsets, goes ahead of it.
    void encode(FunSrc &f) {
        // Layout: grow jump operands until every offset fits.
        for (bool changed = true; changed;) {
            // Each pass recomputes offsets with the current lengths. A longer operand shifts
            // whatever follows, which can push another jump over its limit, so only a pass without
            // a change leaves offsets and lengths in agreement. Lengths never shrink, so two jumps
            // can't keep flipping each other.
            size_t off = 0;
            for (Insn &in : f.insns) {
                in.offset = off;
                off += 1 + operand_len(in);
            }
            size_t end = off;
            changed = false;
            for (Insn &in : f.insns) {
                if (in.label.empty()) {
                    continue;
                }
                auto it = f.labels.find(in.label);
                if (it == f.labels.end()) {
                    fail(in.line_no, "unknown label '" + in.label + "'");
                }
                size_t target = it->second < f.insns.size() ? f.insns[it->second].offset : end;
                bool is_signed = ov_bc_format_of(in.op) != OV_BC_FMT_JUMP_U;
                size_t len = ov_bc_jump_len(is_signed, (int32_t)in.offset, (int32_t)target);
                if (len == 0) {
                    fail(in.line_no, "jump out of range");
                }
                if (len > in.jump_len) {
                    in.jump_len = len;
                    changed = true;
                }
            }
        }
        size_t code_end = f.insns.empty() ? 0 : f.insns.back().offset + 1 + operand_len(f.insns.back());
        std::vector<uint8_t> code;
        for (Insn &in : f.insns) {
            code.push_back(in.op);
            uint8_t b[8];
            switch (ov_bc_format_of(in.op)) {
                case OV_BC_FMT_NONE: break;
                case OV_BC_FMT_SMALL_INT: code.insert(code.end(), b, b + ov_bc_put_int(b, (int32_t)in.arg)); break;
                case OV_BC_FMT_JUMP_S:
                case OV_BC_FMT_JUMP_U:
                case OV_BC_FMT_JUMP_S_BYTE: {
                    // The layout loop has already failed on unknown labels, so this lookup finds
                    // an entry.
                    size_t li = f.labels[in.label];
                    size_t target = li < f.insns.size() ? f.insns[li].offset : code_end;
                    bool is_signed = ov_bc_format_of(in.op) != OV_BC_FMT_JUMP_U;
                    size_t n;
                    if (in.jump_len == 2 && ov_bc_jump_len(is_signed, (int32_t)in.offset, (int32_t)target) == 1) {
                        // Operand was grown in an earlier pass: keep two bytes.
                        int32_t off = (int32_t)target - (int32_t)(in.offset + 3);
                        // The distance counts from the byte after the two operand bytes, even when
                        // a further byte operand follows. Signed jumps are biased by 0x4000 so
                        // that backward ones stay positive: offset 10 to target 20 gives 20 - 13 =
                        // 7, v = 0x4007 and the bytes 0x87 0x80, low seven bits first.
                        uint32_t v = (uint32_t)(off + (is_signed ? 0x4000 : 0));
                        b[0] = (uint8_t)(0x80 | (v & 0x7F));
                        b[1] = (uint8_t)(v >> 7);
                        n = 2;
                    } else {
                        n = ov_bc_put_jump(b, is_signed, (int32_t)in.offset, (int32_t)target);
                    }
                    code.insert(code.end(), b, b + n);
                    if (ov_bc_format_of(in.op) == OV_BC_FMT_JUMP_S_BYTE) {
                        code.push_back((uint8_t)in.byte_arg);
                    }
                    break;
                }
                case OV_BC_FMT_CHILD_BYTE:
                    code.insert(code.end(), b, b + ov_bc_put_uint(b, in.arg));
                    code.push_back((uint8_t)in.byte_arg);
                    break;
                default: code.insert(code.end(), b, b + ov_bc_put_uint(b, in.arg)); break;
            }
        }

        // Sizes: locals, stack (a linear upper bound unless given), exception depth.
        std::vector<std::string> names = local_names(f);
        uint32_t n_locals = std::max<uint32_t>((uint32_t)names.size(), f.n_locals_min);
        int depth = 0, max_depth = 0, n_setup = 0;
        for (const Insn &in : f.insns) {
            depth += ov_bc_stack_effect(in.op, in.arg, in.byte_arg);
            if (in.op == OV_BC_WITH_CLEANUP) {
                // Counts four slots above the depth left by this instruction, which the net stack
                // effect alone would not show.
                max_depth = std::max(max_depth, depth + 4);
            }
            max_depth = std::max(max_depth, depth);
            if (in.op == OV_BC_SETUP_EXCEPT || in.op == OV_BC_SETUP_FINALLY || in.op == OV_BC_SETUP_WITH) {
                n_setup++;
            }
            // The walk ignores jumps, so after an unconditional one the depth can come out too
            // low; a negative value is set back to 0 to keep later peaks from being underrated by
            // it.
            if (depth < 0) {
                depth = 0;
            }
        }
        // Four spare slots go on top of the estimate: with 2 locals and a deepest point of 3,
        // stack is 7 and n_state 9. A .stack value is used as given.
        uint32_t stack = f.stack >= 0 ? (uint32_t)f.stack : (uint32_t)max_depth + 4;
        ov_bc_signature_t sig{};
        sig.n_state = std::max<uint32_t>(1, n_locals + stack);
        // Setups are counted in total, not by nesting, so two blocks one after the other reserve
        // two entries unless .exc says otherwise.
        sig.n_exc_stack = f.exc >= 0 ? (uint32_t)f.exc : (uint32_t)n_setup;
        sig.scope_flags = f.out.scope_flags;
        sig.n_pos_args = (uint32_t)f.pos.size();
        sig.n_kwonly_args = (uint32_t)f.kwonly.size();
        sig.n_def_pos_args = f.n_def;

        std::vector<uint8_t> info;
        uint8_t b[8];
        info.insert(info.end(), b, b + ov_bc_put_uint(b, qstr(f.out.name)));
        for (const std::string &p : f.pos) {
            info.insert(info.end(), b, b + ov_bc_put_uint(b, qstr(p)));
        }
        for (const std::string &p : f.kwonly) {
            info.insert(info.end(), b, b + ov_bc_put_uint(b, qstr(p)));
        }
        int line = 1;
        size_t last_off = 0;
        for (const Insn &in : f.insns) {
            if (in.src_line > line) {
                size_t n =
                    ov_bc_put_line_step(nullptr, (uint32_t)(in.offset - last_off), (uint32_t)(in.src_line - line));
                size_t at = info.size();
                info.resize(at + n);
                ov_bc_put_line_step(info.data() + at, (uint32_t)(in.offset - last_off), (uint32_t)(in.src_line - line));
                line = in.src_line;
                last_off = in.offset;
            }
        }
        std::vector<uint8_t> cells;
        for (const std::string &c : f.cell_names) {
            cells.push_back((uint8_t)local(f, c, 0));
        }

        std::vector<uint8_t> &fd = f.out.fun_data;
        uint8_t hdr[OV_BC_SIGNATURE_MAX_LEN + OV_BC_SIZE_INFO_MAX_LEN];
        // The order is signature, sizes of info and cells, info, cells, code. The sizes go in
        // ahead of the sections they measure, and code_offset marks where disassemble() starts.
        size_t n = ov_bc_put_signature(hdr, &sig);
        n += ov_bc_put_size_info(hdr + n, (uint32_t)info.size(), (uint32_t)cells.size());
        fd.assign(hdr, hdr + n);
        fd.insert(fd.end(), info.begin(), info.end());
        fd.insert(fd.end(), cells.begin(), cells.end());
        f.out.code_offset = fd.size();
        fd.insert(fd.end(), code.begin(), code.end());
    }

    void run(const std::string &listing) {
        // Entry 0 is kept for the file name, so it goes in before any other name is interned;
        // .file replaces it in place.
        m.qstrs.push_back("test.py");
        std::istringstream in(listing);
        std::string raw;
        int line_no = 0, src_line = 1;
        FunSrc *f = nullptr;
        while (std::getline(in, raw)) {
            line_no++;
            // Comments are cut before splitting, so # and ; can't appear in an operand, even a
            // quoted one.
            size_t c = raw.find_first_of("#;");
            if (c != std::string::npos) {
                raw.resize(c);
            }
            std::vector<std::string> w = split(raw);
            if (w.empty()) {
                continue;
            }
            const std::string &d = w[0];
            if (d == ".file") {
                m.qstrs[0] = w.at(1);
                continue;
            }
            if (d == ".fun") {
                if (w.size() != 2) {
                    fail(line_no, ".fun NAME");
                }
                funs.emplace_back();
                // Taken again after each emplace_back, which may move the earlier elements.
                f = &funs.back();
                f->out.name = w[1];
                src_line = 1;
                continue;
            }
            if (f == nullptr) {
                fail(line_no, "instruction outside .fun");
            }
            std::vector<std::string> rest(w.begin() + 1, w.end());
            if (d == ".end") {
                f = nullptr;
            } else if (d == ".args") {
                f->pos = rest;
            } else if (d == ".kwonly") {
                f->kwonly = rest;
            } else if (d == ".star") {
                f->star = w.at(1);
                f->out.scope_flags |= SCOPE_FLAG_VARARGS;
            } else if (d == ".starstar") {
                f->starstar = w.at(1);
                f->out.scope_flags |= SCOPE_FLAG_VARKEYWORDS;
            } else if (d == ".defaults") {
                f->n_def = num(w, 1, line_no);
            } else if (d == ".defkw") {
                f->out.scope_flags |= SCOPE_FLAG_DEFKWARGS;
            } else if (d == ".generator") {
                f->out.scope_flags |= SCOPE_FLAG_GENERATOR;
            } else if (d == ".async") {
                f->out.scope_flags |= SCOPE_FLAG_ASYNC | SCOPE_FLAG_GENERATOR;
            } else if (d == ".locals") {
                // Repeated .locals lines add up, while .args, .kwonly and .cells keep just the
                // last line.
                f->locals.insert(f->locals.end(), rest.begin(), rest.end());
            } else if (d == ".nlocals") {
                f->n_locals_min = num(w, 1, line_no);
            } else if (d == ".cells") {
                f->cell_names = rest;
            } else if (d == ".stack") {
                f->stack = (int)num(w, 1, line_no);
            } else if (d == ".exc") {
                f->exc = (int)num(w, 1, line_no);
            } else if (d == ".line") {
                int l = (int)num(w, 1, line_no);
                // encode() writes a line step only when the line rises, so a lower number would
                // have no place in the table.
                if (l < src_line) {
                    fail(line_no, "lines never move backwards");
                }
                src_line = l;
            } else if (d.back() == ':' && w.size() == 1) {
                std::string label = d.substr(0, d.size() - 1);
                // The label takes the index of the next instruction, as byte offsets are not known
                // yet; two labels in a row share it.
                if (!f->labels.emplace(label, f->insns.size()).second) {
                    fail(line_no, "label '" + label + "' defined twice");
                }
            } else {
                instruction(*f, w, line_no, src_line);
            }
        }
        if (funs.empty()) {
            fail(line_no, "no function");
        }
        for (FunSrc &fs : funs) {
            encode(fs);
        }
        // Runs once the whole listing is read, so a function may refer to one defined later.
        // Functions are copied to m.funs in order, which keeps an index into funs valid there; the
        // first function of a given name wins.
        for (FunSrc &fs : funs) {
            for (const std::string &c : fs.child_names) {
                auto it = std::find_if(funs.begin(), funs.end(), [&](const FunSrc &o) { return o.out.name == c; });
                if (it == funs.end()) {
                    fail(0, "unknown function '" + c + "'");
                }
                fs.out.children.push_back((size_t)(it - funs.begin()));
            }
            m.funs.push_back(fs.out);
        }
    }
};

}  // namespace

Module assemble(const std::string &listing) {
    Assembler a;
    a.run(listing);
    return a.m;
}

// Decodes from code_offset on, so the signature, names and line table are left out of the text. A
// fun_index past the end throws std::out_of_range through at().
std::string disassemble(const Module &m, size_t fun_index) {
    const Function &f = m.funs.at(fun_index);
    const uint8_t *code = f.fun_data.data() + f.code_offset;
    uint32_t len = (uint32_t)(f.fun_data.size() - f.code_offset);
    auto names = [](void *env, uint32_t i) -> const char * {
        const Module *mm = static_cast<const Module *>(env);
        return i < mm->qstrs.size() ? mm->qstrs[i].c_str() : nullptr;
    };
    std::string out;
    char buf[128];
    for (uint32_t off = 0; off < len;) {
        size_t n = ov_bc_disasm_insn(code, len, off, buf, sizeof(buf), names, const_cast<Module *>(&m));
        out += buf;
        out += '\n';
        // A zero length would leave off where it is and repeat forever; the text that came with it
        // has already been added.
        if (n == 0) {
            break;
        }
        off += (uint32_t)n;
    }
    return out;
}

}  // namespace tw_asm
