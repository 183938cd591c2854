// The .orv loader and the verifier it runs on every function before anything can execute.
#include "py/persistentcode.h"
#include "py/persistentcode_verify.h"

#include <string.h>

#include "py/bc.h"
#include "py/gc.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/unicode.h"

namespace {

// State for one load. The two counts bound the indices that verify_fun_data accepts, and the table
// pointers let the path pass look at the constants and names themselves. The object lives on the
// stack of ov_raw_code_load, so its callback must be popped before that returns.
struct loader_t {
    nlr_jump_callback_node_t callback;  // first: the callback gets the node back
    ov_reader_t *reader;
    uint32_t n_qstr;
    uint32_t n_obj;
    const ov_obj_t *obj_table;
    const qstr_short_t *qstr_table;
};

// Being noreturn lets a caller treat a failed check as the end of its path, as the default case of
// load_obj does when it returns no value.
[[noreturn]] void raise_incompatible() { ov_raise_msg(&ov_type_ValueError, OV_MSG("incompatible .orv file")); }

void close_reader(void *ctx) {
    loader_t *ld = (loader_t *)ctx;
    ld->reader->close(ld->reader->data);
}

// A file that ends early yields all bits set: stop there rather than read on.
byte read_byte(loader_t *ld) {
    // Kept in 32 bits so that the end mark stays distinct from a real 0xFF byte; narrowing first
    // would mix them up.
    uint32_t b = ld->reader->readbyte(ld->reader->data);
    if (b == OV_READER_EOF) {
        raise_incompatible();
    }
    return (byte)b;
}

void read_bytes(loader_t *ld, byte *buf, size_t len) {
    for (size_t i = 0; i < len; i++) {
        buf[i] = read_byte(ld);
    }
}

// A var-uint of at most 32 bits; longer ones are refused.
uint32_t read_uint(loader_t *ld) {
    uint32_t v = 0;
    for (unsigned n = 0;; n++) {
        byte b = read_byte(ld);
        // Tested before the shift: the top seven bits must be clear or the shift would lose them.
        // The count also refuses a sixth byte, so padding with leading zero groups cannot run on.
        // The bytes 0x81 0x00 give (1 << 7) | 0 = 128.
        if (n == 5 || (v >> 25) != 0) {
            raise_incompatible();
        }
        v = (v << 7) | (b & 0x7F);
        if ((b & 0x80) == 0) {
            return v;
        }
    }
}

// The low bit of the first number picks the form: odd is a number in the fixed pool, even is a
// length followed by that many bytes and a zero. So 7 means pool entry 3, and 6 means three bytes
// of text plus the terminator.
qstr load_qstr(loader_t *ld) {
    uint32_t v = read_uint(ld);
    if (v & 1) {
        // A number from the fixed first pool; 0 is "no name" and never a name in a table.
        uint32_t q = v >> 1;
        if (q == 0 || q >= OV_QSTR_FIRST_POOL_LEN) {
            raise_incompatible();
        }
        return q;
    }
    size_t len = v >> 1;
    if (len > QSTR_MAX_LEN) {
        raise_incompatible();
    }
    char *text = m_new(char, len + 1);
    read_bytes(ld, (byte *)text, len + 1);
    if (text[len] != '\0') {
        raise_incompatible();
    }
    qstr q = qstr_from_strn(text, len);
    m_del(char, text, len + 1);
    // Table entries are stored as qstr_short_t, so a number that would not survive that cast is
    // refused here.
    if (q > 0xFFFF) {
        ov_raise_msg(&ov_type_RuntimeError, OV_MSG("name too long"));
    }
    return q;
}

// Reads one constant, a kind byte and then its payload, and calls itself for tuple items. Both the
// stack check and the depth limit bound that recursion, since the file decides the nesting.
ov_obj_t load_obj(loader_t *ld, unsigned depth) {
    OV_STACK_CHECK();
    byte kind = read_byte(ld);
    switch (kind) {
        case OV_PERSISTENT_OBJ_NONE: return ov_const_none;
        case OV_PERSISTENT_OBJ_FALSE: return ov_const_false;
        case OV_PERSISTENT_OBJ_TRUE: return ov_const_true;
        case OV_PERSISTENT_OBJ_ELLIPSIS: return ov_const_ellipsis;
        case OV_PERSISTENT_OBJ_TUPLE: {
            // Table entries start at depth 0, so 32 tuples may nest; items of the innermost are
            // read at depth 32 and may be anything but another tuple.
            if (depth >= OV_PERSISTENT_MAX_DEPTH) {
                raise_incompatible();
            }
            uint32_t n = read_uint(ld);
            if (n == 0) {
                return ov_const_empty_tuple;
            }
            ov_obj_t t = ov_obj_new_tuple(n, nullptr);
            ov_obj_tuple_t *tup = (ov_obj_tuple_t *)OV_OBJ_TO_PTR(t);
            // Loading an item can allocate or raise, so every slot gets a valid object before the
            // first nested load.
            for (uint32_t i = 0; i < n; i++) {
                tup->items[i] = ov_const_none;
            }
            for (uint32_t i = 0; i < n; i++) {
                tup->items[i] = load_obj(ld, depth + 1);
            }
            return t;
        }
        case OV_PERSISTENT_OBJ_STR:
        case OV_PERSISTENT_OBJ_BYTES:
        case OV_PERSISTENT_OBJ_INT:
        case OV_PERSISTENT_OBJ_FLOAT:
        case OV_PERSISTENT_OBJ_COMPLEX: {
            uint32_t len = read_uint(ld);
            // Strings and bytes carry a terminator in the file, which is read and checked. The
            // text of a number does not, so its zero is only added in memory below.
            bool terminated = kind == OV_PERSISTENT_OBJ_STR || kind == OV_PERSISTENT_OBJ_BYTES;
            // The terminator is still consumed here, or the next read would start one byte early.
            if (kind == OV_PERSISTENT_OBJ_BYTES && len == 0) {
                if (read_byte(ld) != 0) {
                    raise_incompatible();
                }
                return ov_const_empty_bytes;
            }
            // Checked because a length of 0xFFFFFFFF plus one would wrap to zero where size_t has
            // 32 bits.
            size_t n = m_checked_add(len, 1);
            byte *buf = m_new(byte, n);
            read_bytes(ld, buf, terminated ? n : len);
            if (terminated && buf[len] != 0) {
                raise_incompatible();
            }
            buf[len] = 0;
            ov_obj_t o;
            if (kind == OV_PERSISTENT_OBJ_STR) {
                if (!ov_utf8_check(buf, len)) {
                    raise_incompatible();
                }
                o = ov_obj_new_str((const char *)buf, len);
            } else if (kind == OV_PERSISTENT_OBJ_BYTES) {
                o = ov_obj_new_bytes(buf, len);
            } else if (kind == OV_PERSISTENT_OBJ_INT) {
                // With no lexer passed, malformed digits raise ValueError, like the loader's other
                // refusals.
                o = ov_parse_num_integer((const char *)buf, len, 10, nullptr);
            } else {
                o = ov_parse_num_decimal((const char *)buf, len, kind == OV_PERSISTENT_OBJ_COMPLEX,
                                         kind == OV_PERSISTENT_OBJ_COMPLEX, nullptr);
            }
            m_del(byte, buf, n);
            return o;
        }
        default:
            // Kind 0 (a table of native functions) and anything above the tuple.
            raise_incompatible();
    }
}

// The last instruction must not fall through past the end of the code.
bool ends_without_fall_through(const byte *code, uint32_t code_len) {
    ov_bc_insn_t in;
    uint32_t off = 0, last = 0;
    while (off < code_len) {
        if (!ov_bc_decode_insn(code, code_len, off, &in)) {
            return false;
        }
        last = off;
        off += in.len;
    }
    // The caller has refused empty code, so there is at least one instruction and last is the
    // start of the final one, not a byte inside its operands.
    switch (code[last]) {
        case OV_BC_RETURN_VALUE:
        case OV_BC_JUMP:
        case OV_BC_RAISE_LAST:
        case OV_BC_RAISE_OBJ:
        case OV_BC_RAISE_FROM: return true;
        default: return false;
    }
}

// Highest local slot number the code names, plus one.
uint32_t locals_used(const byte *code, uint32_t code_len) {
    uint32_t n = 0;
    ov_bc_insn_t in;
    for (uint32_t off = 0; off < code_len && ov_bc_decode_insn(code, code_len, off, &in); off += in.len) {
        uint32_t local;
        switch (ov_bc_handler_of(in.op)) {
            case OV_BC_H_LOAD_FAST_MULTI:
            // The short forms keep the slot in the low four bits of the opcode; the others carry
            // it as an argument.
            case OV_BC_H_STORE_FAST_MULTI: local = in.op & 0x0F; break;
            case OV_BC_H_LOAD_FAST_N:
            case OV_BC_H_STORE_FAST_N:
            case OV_BC_H_DELETE_FAST:
            case OV_BC_H_LOAD_DEREF:
            case OV_BC_H_STORE_DEREF:
            case OV_BC_H_DELETE_DEREF: local = in.arg; break;
            default: continue;
        }
        n = local + 1 > n ? local + 1 : n;
    }
    return n;
}

// Everything the VM takes on trust from function data, checked once.
// Returns how many leading arguments the function reads as cells (a closure must pass cells there).
uint32_t verify_fun_data(loader_t *ld, const byte *fun_data, uint32_t len, uint32_t n_children,
                         const uint8_t *child_need_cells) {
    const byte *end = fun_data + len;
    ov_bc_prelude_t pr;
    // Code that starts at or past the end is refused, so code_len below is at least 1.
    if (!ov_bc_decode_prelude(fun_data, end, &pr) || pr.code >= end) {
        raise_incompatible();
    }
    const ov_bc_signature_t *sig = &pr.sig;
    uint32_t n_args = sig->n_pos_args + sig->n_kwonly_args;
    // A * or ** parameter takes one slot each after the named ones: two positional, one
    // keyword-only, *args and **kwargs need 5 slots of state.
    uint32_t n_arg_slots = n_args + ((sig->scope_flags & SCOPE_FLAG_VARARGS) ? 1 : 0) +
                           ((sig->scope_flags & SCOPE_FLAG_VARKEYWORDS) ? 1 : 0);
    if (pr.name_idx >= ld->n_qstr || sig->n_pos_args > 255 || sig->n_kwonly_args > 255 || n_arg_slots > sig->n_state ||
        sig->n_def_pos_args > sig->n_pos_args || pr.n_cell > sig->n_state) {
        raise_incompatible();
    }
    const byte *p = pr.arg_names;
    for (uint32_t i = 0; i < n_args; i++) {
        if (ov_decode_uint(&p) >= ld->n_qstr) {
            raise_incompatible();
        }
    }
    for (uint32_t i = 0; i < pr.n_cell; i++) {
        if (pr.cells[i] >= sig->n_state) {
            raise_incompatible();
        }
    }
    uint32_t code_len = (uint32_t)(end - pr.code);
    ov_bc_limits_t limits = {ld->n_qstr, ld->n_obj, n_children, sig->n_state};
    // One bit for each code byte, rounded up: 9 bytes of code take 2 bytes.
    size_t scratch_len = (code_len + 7) / 8;
    uint8_t *scratch = m_new(uint8_t, scratch_len);
    int32_t bad = ov_bc_verify(pr.code, code_len, &limits, scratch);
    m_del(uint8_t, scratch, scratch_len);
    // A negative result means the instruction check passed. It comes first because locals_used
    // stops silently at an instruction it cannot decode. The 16-bit limit matters to the path
    // pass, which keeps stack depths in uint16_t.
    if (bad >= 0 || !ends_without_fall_through(pr.code, code_len) || sig->n_state > 0xFFFF ||
        sig->n_exc_stack > 0xFFFF) {
        raise_incompatible();
    }
    // The value stack has the state less the locals the code, its arguments and cells can name.
    uint32_t n_locals = locals_used(pr.code, code_len);
    n_locals = n_arg_slots > n_locals ? n_arg_slots : n_locals;
    for (uint32_t i = 0; i < pr.n_cell; i++) {
        n_locals = pr.cells[i] + 1u > n_locals ? pr.cells[i] + 1u : n_locals;
    }
    // Keeps the subtraction below from wrapping. With a state of 10, three arguments and code that
    // names slot 4, n_locals is 5 and 5 words are left for the value stack.
    if (n_locals > sig->n_state) {
        raise_incompatible();
    }
    ov_flow_input_t fin = {pr.code,      code_len,         sig->n_state - n_locals,
                           n_locals,     sig->n_exc_stack, sig,
                           pr.arg_names, ld->qstr_table,   pr.cells,
                           pr.n_cell,    ld->obj_table,    ld->n_obj,
                           n_children,   child_need_cells};
    uint32_t need_cells;
    if (!ov_flow_verify(&fin, &need_cells)) {
        raise_incompatible();
    }
    return need_cells;
}

// *need_cells: how many leading arguments the function reads as cells.
ov_raw_code_t *load_raw_code(loader_t *ld, unsigned depth, uint8_t *need_cells) {
    OV_STACK_CHECK();
    if (depth >= OV_PERSISTENT_MAX_DEPTH) {
        raise_incompatible();
    }
    // Bits 0 and 1 must be clear, bit 2 says that children follow, and the rest is the byte
    // length. For example, 84 means 10 bytes of function data with children.
    uint32_t w = read_uint(ld);
    if ((w & 3) != 0) {
        raise_incompatible();
    }
    uint32_t len = w >> 3;
    if (len == 0) {
        raise_incompatible();  // not even a signature
    }
    byte *fun_data = m_new(byte, len);
    read_bytes(ld, fun_data, len);
    uint32_t n_children = 0;
    ov_raw_code_t **children = nullptr;
    uint8_t *child_need = nullptr;
    // Children are loaded before the parent is verified, because checking its closure instructions
    // needs to know how many cells each child expects.
    if (w & 4) {
        n_children = read_uint(ld);
        children = m_new0(ov_raw_code_t *, n_children);
        child_need = m_new(uint8_t, n_children);
        for (uint32_t i = 0; i < n_children; i++) {
            children[i] = load_raw_code(ld, depth + 1, &child_need[i]);
        }
    }
    uint32_t need = verify_fun_data(ld, fun_data, len, n_children, child_need);
    if (child_need != nullptr) {
        m_del(uint8_t, child_need, n_children);
    }
    if (need > 255) {
        raise_incompatible();  // a closure passes at most 255 words
    }
    *need_cells = (uint8_t)need;
    // Scope flags come from the signature: bit i from bit 6 of byte i + 1.
    uint32_t flags = 0;
    // The top bit of a byte says that another follows, so a flag is taken only from a byte that
    // belongs to the signature. If byte 0 has its top bit set and byte 1 is 0x40, flag bit 0 is
    // set. This relies on verify_fun_data having decoded the prelude.
    for (unsigned i = 0; i < 5 && (fun_data[i] & 0x80); i++) {
        flags |= ((fun_data[i + 1] >> 6) & 1u) << i;
    }
    ov_raw_code_t *rc = ov_emit_glue_new_raw_code();
    ov_emit_glue_assign_bytecode(rc, fun_data, children, flags);
    return rc;
}

// Tells apart files that deserve their own message from those that are merely incompatible; each
// path that finds native code raises.
void check_header(const byte *h) {
    if (h[0] == OV_PERSISTENT_MAGIC_OTHER) {
        ov_raise_msg(&ov_type_ValueError, OV_MSG("Orvane .orv file; use Tarnwick orv-cross"));
    }
    if (h[0] != OV_PERSISTENT_MAGIC || h[1] != OV_PERSISTENT_VERSION) {
        raise_incompatible();
    }
    unsigned arch = (h[2] >> 2) & 0x2F;
    if (arch != 0) {
        if ((h[2] & 3) != 3 || h[3] > OV_PERSISTENT_SMALL_INT_BITS) {
            raise_incompatible();
        }
        ov_raise_msg(&ov_type_ValueError, OV_MSG("native code in .orv unsupported"));
    }
    // The mask 0x2F above leaves out bit 6 of this byte, so that bit is tested separately here.
    if (h[3] > OV_PERSISTENT_SMALL_INT_BITS || (h[2] & 0x40)) {
        raise_incompatible();
    }
}

}  // namespace

// Follows the file order: header, counts, names, constants, code. The tables must be complete
// before load_raw_code, since verification reads their contents.
void ov_raw_code_load(ov_reader_t *reader, ov_compiled_module_t *cm) {
    loader_t ld;
    ld.reader = reader;
    ld.n_qstr = 0;
    ld.n_obj = 0;
    ld.obj_table = nullptr;
    ld.qstr_table = nullptr;
    // From here on a raise closes the reader through the callback; the pop at the end runs the
    // same callback on success.
    nlr_push_jump_callback(&ld.callback, close_reader);

    byte header[4];
    read_bytes(&ld, header, sizeof(header));
    check_header(header);

    ld.n_qstr = read_uint(&ld);
    ld.n_obj = read_uint(&ld);
    // Every function must name itself by an index below n_qstr, so an empty table could never pass
    // verification.
    if (ld.n_qstr == 0 || ld.n_qstr > 0xFFFF) {
        raise_incompatible();
    }
    // Both tables share one block, and the padding aligns the objects after the names. With 2-byte
    // names and 4-byte objects, 3 names take 6 bytes, rounded up to 8.
    size_t qstr_bytes = OV_ALIGN_UP(ld.n_qstr * sizeof(qstr_short_t), sizeof(ov_obj_t));
    byte *tables = (byte *)m_malloc0(m_checked_add(qstr_bytes, m_checked_mul(ld.n_obj, sizeof(ov_obj_t))));
    // The zeroed block is hung on the context before it is filled, so it can be found from cm
    // while the loads below allocate.
    ov_module_constants_t *consts = &cm->context->constants;
    consts->qstr_table = (qstr_short_t *)tables;
    consts->obj_table = (ov_obj_t *)(tables + qstr_bytes);
    ld.obj_table = consts->obj_table;
    ld.qstr_table = consts->qstr_table;

    for (uint32_t i = 0; i < ld.n_qstr; i++) {
        consts->qstr_table[i] = (qstr_short_t)load_qstr(&ld);
    }
    for (uint32_t i = 0; i < ld.n_obj; i++) {
        consts->obj_table[i] = load_obj(&ld, 0);
    }
    uint8_t need_cells;
    cm->rc = load_raw_code(&ld, 0, &need_cells);
    if (need_cells != 0) {
        raise_incompatible();  // the module body is called with no arguments
    }
    nlr_pop_jump_callback(true);
}

// The reader can be a local because ov_raw_code_load closes it before it returns or raises.
void ov_raw_code_load_mem(const byte *buf, size_t len, ov_compiled_module_t *cm) {
    ov_reader_t reader;
    ov_reader_new_mem(&reader, buf, len, 0);
    ov_raw_code_load(&reader, cm);
}
