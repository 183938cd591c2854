// The bytecode emitter. See py/emit.h for the pass structure.
#include <assert.h>
#include <math.h>
#include <string.h>

#include "py/emit.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/misc.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// ---- module-wide tables ----

size_t ov_emit_common_use_qstr(ov_emit_common_t *emit_common, qstr qst) {
    ov_map_elem_t *elem = ov_map_lookup(&emit_common->qstr_map, OV_OBJ_NEW_QSTR(qst), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    // A qstr seen for the first time comes back with a null value. The map's count already
    // includes the new entry, so its index is used - 1: the first qstr gets 0, the second 1. Later
    // uses find the stored index, which keeps the operands the same from pass to pass.
    if (elem->value == OV_OBJ_NULL) {
        elem->value = OV_OBJ_NEW_SMALL_INT((ov_int_t)(emit_common->qstr_map.used - 1));
    }
    return (size_t)OV_OBJ_SMALL_INT_VALUE(elem->value);
}

// Equal values of the same type, floats also of the same sign; tuples item by item. So 0.0 and
// -0.0 are two constants, and 1, 1.0 and True are three.
static bool strictly_equal(ov_obj_t a, ov_obj_t b) {
    // The same object word is equal at once, which also spares a tuple shared by both sides the
    // walk through its items.
    if (a == b) {
        return true;
    }
    const ov_obj_type_t *ta = ov_obj_get_type(a);
    // Types are compared before values because ov_obj_equal alone would merge 1 and 1.0, and a
    // constant would then change its type.
    if (ta != ov_obj_get_type(b)) {
        return false;
    }
    if (ta == &ov_type_tuple) {
        // Tuples can nest, and each level is one more C call, so the depth is checked before going
        // on.
        OV_STACK_CHECK();
        size_t na, nb;
        ov_obj_t *ia, *ib;
        ov_obj_tuple_get(a, &na, &ia);
        ov_obj_tuple_get(b, &nb, &ib);
        if (na != nb) {
            return false;
        }
        // Items go through strictly_equal again, not through a plain comparison, so (0.0,) and
        // (-0.0,) remain two constants.
        for (size_t i = 0; i < na; i++) {
            if (!strictly_equal(ia[i], ib[i])) {
                return false;
            }
        }
        return true;
    }
    if (!ov_obj_equal(a, b)) {
        return false;
    }
    if (ov_obj_is_float(a)) {
        // 0.0 and -0.0 compare equal as numbers, so the sign bit decides.
        return signbit(ov_obj_float_get(a)) == signbit(ov_obj_float_get(b));
    }
    return true;
}

// Returns the index of an equal constant, or appends the object and returns the old length as its
// index. The list has to outlive the passes: a repeated emit then finds the same constants at the
// same indices, and the size of the operands stays stable. The scan is linear in the number of
// constants.
size_t ov_emit_common_use_const_obj(ov_emit_common_t *emit_common, ov_obj_t obj) {
    size_t len;
    ov_obj_t *items;
    ov_obj_list_get(emit_common->const_obj_list, &len, &items);
    for (size_t i = 0; i < len; i++) {
        if (strictly_equal(items[i], obj)) {
            return i;
        }
    }
    ov_obj_list_append(emit_common->const_obj_list, obj);
    return len;
}

// ---- set-up ----

emit_t *emit_bc_new(ov_emit_common_t *emit_common) {
    // Zeroed memory, so label_offsets is null until emit_bc_set_max_num_labels runs, which has to
    // happen before the stack-size pass.
    emit_t *emit = m_new0(emit_t, 1);
    emit->emit_common = emit_common;
    return emit;
}

void emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels) {
    emit->max_num_labels = max_num_labels;
    // One slot more than asked for, so a maximum of zero labels still requests a non-empty block.
    // The contents stay unset here; ov_emit_bc_start_pass fills them when the stack-size pass
    // begins.
    emit->label_offsets = (size_t *)m_malloc_without_collect(m_checked_mul(max_num_labels + 1, sizeof(size_t)));
}

void emit_bc_free(emit_t *emit) {
    m_free(emit->label_offsets);
    m_free(emit);
}

// ---- byte sinks ----

static byte *code_info_bytes(emit_t *emit, size_t n) {
    // Before the emit passes there is no buffer to write to, so the position moves and the caller
    // gets the scratch bytes. Unlike bytecode_bytes, this ignores suppress: names, line steps and
    // the cell list are counted even when the bytecode around them is dead.
    if (emit->pass < OV_PASS_EMIT) {
        emit->code_info_offset += n;
        return emit->dummy_data;
    }
    byte *c = emit->code_base + emit->code_info_offset;
    emit->code_info_offset += n;
    return c;
}

// Copies n bytes of code info; counting passes only advance the position.
static void code_info_write(emit_t *emit, const byte *src, size_t n) {
    // Skips the copy as well, because a whole signature can be longer than the few scratch bytes
    // that code_info_bytes hands out.
    if (emit->pass < OV_PASS_EMIT) {
        emit->code_info_offset += n;
        return;
    }
    memcpy(code_info_bytes(emit, n), src, n);
}

// Adapter with the callback shape that ov_encode_uint expects; env is the emitter. bytecode_alloc
// does the same for the bytecode part.
static byte *code_info_alloc(void *env, size_t n) { return code_info_bytes((emit_t *)env, n); }

static byte *bytecode_bytes(emit_t *emit, size_t n) {
    // Dead code takes no room in any pass: the offset stays put and the caller's bytes land in the
    // scratch area. This test has to come before the pass test, or the counting passes would count
    // bytes that the emit passes leave out.
    if (emit->suppress) {
        return emit->dummy_data;
    }
    if (emit->pass < OV_PASS_EMIT) {
        emit->bytecode_offset += n;
        return emit->dummy_data;
    }
    // Bytecode lies directly behind the code info, so its start depends on code_info_size from the
    // previous pass. If this pass produces a different code-info size, the bytes land at the wrong
    // place, and ov_emit_bc_end_pass rejects the pass.
    byte *c = emit->code_base + emit->code_info_size + emit->bytecode_offset;
    emit->bytecode_offset += n;
    return c;
}

static byte *bytecode_alloc(void *env, size_t n) { return bytecode_bytes((emit_t *)env, n); }

static void write_code_info_uint(emit_t *emit, uint32_t v) { ov_encode_uint(emit, code_info_alloc, v); }

static void write_code_info_qstr(emit_t *emit, qstr qst) {
    write_code_info_uint(emit, (uint32_t)ov_emit_common_use_qstr(emit->emit_common, qst));
}

static void write_byte(emit_t *emit, int stack_adj, byte b) {
    // The depth is adjusted even while output is suppressed, so the count is still right when the
    // next label makes code reachable again.
    ov_emit_bc_adjust_stack_size(emit, stack_adj);
    bytecode_bytes(emit, 1)[0] = b;
}

static void write_byte_uint(emit_t *emit, int stack_adj, byte b, uint32_t v) {
    write_byte(emit, stack_adj, b);
    ov_encode_uint(emit, bytecode_alloc, v);
}

static void write_byte_qstr(emit_t *emit, int stack_adj, byte b, qstr qst) {
    write_byte_uint(emit, stack_adj, b, (uint32_t)ov_emit_common_use_qstr(emit->emit_common, qst));
}

static void write_byte_obj(emit_t *emit, int stack_adj, byte b, ov_obj_t obj) {
    write_byte_uint(emit, stack_adj, b, (uint32_t)ov_emit_common_use_const_obj(emit->emit_common, obj));
}

// Refers to a nested function by its position among this function's children. The number goes up
// in each pass, also for suppressed code, so a child has the same index in the code-size pass,
// which sizes the array, and in the emit passes, which fill it. This relies on ct_cur_child being
// back at 0 when a pass begins.
static void write_byte_child(emit_t *emit, int stack_adj, byte b, ov_raw_code_t *rc) {
    ov_emit_common_t *ec = emit->emit_common;
    write_byte_uint(emit, stack_adj, b, ec->ct_cur_child);
    if (emit->pass == OV_PASS_EMIT && ec->children != nullptr) {
        ec->children[ec->ct_cur_child] = rc;
    }
    ec->ct_cur_child++;
}

// A jump: 3 bytes until the code-size pass measured offsets, then the shortest encoding that
// reaches the label's offset from the previous pass.
static void write_byte_label(emit_t *emit, int stack_adj, byte b, size_t label, bool is_signed, const byte *trailing) {
    ov_emit_bc_adjust_stack_size(emit, stack_adj);
    // Leaves before any label is looked up; the stack adjustment above still counts.
    if (emit->suppress) {
        return;
    }
    // The trailing byte, used for the depth of an unwind jump, follows the operand and is part of
    // the instruction's size.
    size_t extra = trailing != nullptr ? 1 : 0;
    if (emit->pass < OV_PASS_CODE_SIZE) {
        bytecode_bytes(emit, 3 + extra);
        return;
    }
    // The distance is taken from the opcode's own position in this pass. A backward label was
    // already assigned in this pass, while a forward label still holds the previous pass's offset,
    // which can be too far away but not too near.
    int32_t op_addr = (int32_t)emit->bytecode_offset;
    int32_t target = (int32_t)emit->label_offsets[label];
    size_t len = ov_bc_jump_len(is_signed, op_addr, target);
    if (len == 0) {
        // Not encodable: keep the longest form's size and report it once the code has settled.
        if (emit->pass == OV_PASS_EMIT) {
            emit->overflow = true;
        }
        // A zero length is no error yet: the target may come nearer when code in between shrinks.
        // Keeping the 3-byte size gives the later passes a stable layout, and the flag is cleared
        // at each pass start, so it counts just for the pass that has settled.
        byte *c = bytecode_bytes(emit, 3 + extra);
        c[0] = b;
        c[1] = c[2] = 0;
        if (trailing != nullptr) {
            c[3] = *trailing;
        }
        return;
    }
    byte *c = bytecode_bytes(emit, 1 + len + extra);
    c[0] = b;
    // The operand is built in a local buffer and then copied behind the opcode with the length
    // computed above, so the size counted and the size written agree.
    byte operand[OV_BC_JUMP_MAX_LEN];
    ov_bc_put_jump(operand, is_signed, op_addr, target);
    memcpy(c + 1, operand, len);
    if (trailing != nullptr) {
        c[1 + len] = *trailing;
    }
}

// ---- passes ----

void ov_emit_bc_start_pass(emit_t *emit, int pass, scope_t *scope) {
    emit->pass = (uint8_t)pass;
    emit->stack_size = 0;
    emit->suppress = false;
    // An overflow seen in an earlier emit pass must not survive, since shorter code may have cured
    // it.
    emit->overflow = false;
    emit->scope = scope;
    emit->last_source_line_offset = 0;
    // Lines are counted from 1, so code on the first line needs no line step.
    emit->last_source_line = 1;
    emit->bytecode_offset = 0;
    emit->code_info_offset = 0;
    if (pass == OV_PASS_SCOPE) {
        return;
    }
    if (pass == OV_PASS_STACK_SIZE) {
        // The unset value is the largest size_t. A label not yet placed therefore passes the test
        // in ov_emit_bc_label_assign that offsets do not grow.
        for (size_t i = 0; i < emit->max_num_labels; i++) {
            emit->label_offsets[i] = OV_EMIT_LABEL_UNSET;
        }
    }

    // Signature.
    ov_bc_signature_t sig;
    // stack_size is the peak recorded by ov_emit_bc_adjust_stack_size, so it is final once the
    // stack-size pass has ended; the signature counted in that pass may still be based on a
    // smaller value. With 3 locals and a peak of 5 the state has 8 slots, and an empty function
    // still gets 1.
    uint32_t n_state = scope->num_locals + scope->stack_size;
    sig.n_state = n_state == 0 ? 1 : n_state;
    sig.n_exc_stack = scope->exc_stack_size;
    sig.scope_flags = scope->scope_flags & OV_BC_SIG_FLAGS_MASK;
    sig.n_pos_args = scope->num_pos_args;
    sig.n_kwonly_args = scope->num_kwonly_args;
    sig.n_def_pos_args = scope->num_def_pos_args;
    byte buf[OV_BC_SIGNATURE_MAX_LEN > OV_BC_SIZE_INFO_MAX_LEN ? OV_BC_SIGNATURE_MAX_LEN : OV_BC_SIZE_INFO_MAX_LEN];
    code_info_write(emit, buf, ov_bc_put_signature(buf, &sig));
    // The two sizes are not known before the stack-size pass has measured them, so that pass
    // leaves this field out. Later passes write the values of the pass before, and the emit loop
    // runs on until they match what was measured.
    if (pass >= OV_PASS_CODE_SIZE) {
        code_info_write(emit, buf, ov_bc_put_size_info(buf, (uint32_t)emit->n_info, (uint32_t)emit->n_cell));
    }
    // Taken behind the size info, so n_info covers the names and line steps but not the signature
    // or the size info itself.
    emit->names_offset = emit->code_info_offset;

    // Simple name, then one name per argument slot.
    write_code_info_qstr(emit, scope->simple_name);
    for (size_t i = 0; i < (size_t)scope->num_pos_args + scope->num_kwonly_args; i++) {
        // A slot for which no parameter identifier has this local number keeps this placeholder,
        // so the list has exactly one name per argument and can be indexed by slot.
        qstr qst = OV_QSTR__x2A_;
        for (size_t j = 0; j < scope->id_info_len; j++) {
            id_info_t *id = &scope->id_info[j];
            if ((id->flags & ID_FLAG_IS_PARAM) && id->local_num == i) {
                qst = id->qst;
                break;
            }
        }
        write_code_info_qstr(emit, qst);
    }
}

bool ov_emit_bc_end_pass(emit_t *emit) {
    if (emit->pass == OV_PASS_SCOPE) {
        return true;
    }
    // The pushes and pops of a whole function must cancel out; anything left over means that some
    // stack adjustment is wrong.
    assert(emit->stack_size == 0);
    // Measured before the cell list is added, because cells are counted separately in n_cell.
    size_t n_info = emit->code_info_offset - emit->names_offset;

    // The cell list: one byte per cell, its local number.
    size_t n_cell = 0;
    for (size_t i = 0; i < emit->scope->id_info_len; i++) {
        id_info_t *id = &emit->scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL) {
            // Each cell number is stored in a single byte, so 255 is the highest local that can be
            // a cell.
            if (id->local_num > 255) {
                ov_raise_msg(&ov_type_SyntaxError, OV_MSG("too many local variables"));
            }
            code_info_bytes(emit, 1)[0] = (byte)id->local_num;
            n_cell++;
        }
    }

    if (emit->pass == OV_PASS_STACK_SIZE) {
        emit->n_info = n_info;
        emit->n_cell = n_cell;
        return true;
    }
    if (emit->pass == OV_PASS_CODE_SIZE) {
        emit->n_info = n_info;
        emit->n_cell = n_cell;
        emit->code_info_size = emit->code_info_offset;
        emit->bytecode_size = emit->bytecode_offset;
        // The block is sized from this pass. Later passes may need less but not more, as jumps can
        // only get shorter; the assertion in the emit branch below checks it.
        emit->code_alloc = emit->code_info_size + emit->bytecode_size;
        emit->code_base = (byte *)m_malloc_without_collect(emit->code_alloc);
        ov_emit_common_t *ec = emit->emit_common;
        // The children were counted by write_byte_child in this pass. The zeroed array is filled
        // in the emit passes; without children the pointer is null, and write_byte_child tests for
        // that.
        if (ec->ct_cur_child != 0) {
            ec->children = m_new0(ov_raw_code_t *, ec->ct_cur_child);
        } else {
            ec->children = nullptr;
        }
        return true;
    }

    // An emit pass: again until nothing changes size.
    if (emit->code_info_offset != emit->code_info_size || emit->bytecode_offset != emit->bytecode_size ||
        n_info != emit->n_info || n_cell != emit->n_cell) {
        // The sizes just measured become the basis of the next pass, which writes the same block
        // again from its start. Returning false asks the caller for that pass.
        assert(emit->code_info_offset + emit->bytecode_offset <= emit->code_alloc);
        emit->code_info_size = emit->code_info_offset;
        emit->bytecode_size = emit->bytecode_offset;
        emit->n_info = n_info;
        emit->n_cell = n_cell;
        return false;
    }
    // Tested after the size check, so a jump that was too long in an unsettled layout raises
    // nothing.
    if (emit->overflow) {
        ov_raise_msg(&ov_type_RuntimeError, OV_MSG("bytecode overflow"));
    }
    size_t used = emit->code_info_size + emit->bytecode_size;
    // Moving is not allowed and the result is ignored: code_base stays valid whether or not the
    // block could be shortened.
    if (used < emit->code_alloc) {
        // Give back what the shrinking passes freed, in place.
        m_realloc_maybe(emit->code_base, used, false);
    }
    // The finished block and the child array now belong to the raw code. The pointers are cleared
    // so that the emitter cannot write to them while it handles the next function.
    ov_emit_glue_assign_bytecode(emit->scope->raw_code, emit->code_base, emit->emit_common->children,
                                 emit->scope->scope_flags);
    emit->code_base = nullptr;
    emit->emit_common->children = nullptr;
    return true;
}

// Tracks the current depth and raises the scope's stack_size to the highest one seen. Code that
// needs room for a short time can therefore add and subtract the same amount to reserve it.
void ov_emit_bc_adjust_stack_size(emit_t *emit, int delta) {
    if (emit->pass == OV_PASS_SCOPE) {
        return;
    }
    assert(emit->stack_size + delta >= 0);
    emit->stack_size += delta;
    if (emit->stack_size > (int)emit->scope->stack_size) {
        emit->scope->stack_size = (uint16_t)emit->stack_size;
    }
}

void ov_emit_bc_set_source_line(emit_t *emit, size_t source_line) {
    // Line steps only go forward: a line equal to or before the last one is ignored, and its code
    // counts towards the last recorded line.
    if (emit->pass == OV_PASS_SCOPE || source_line <= emit->last_source_line) {
        return;
    }
    uint32_t bytes_to_skip = (uint32_t)(emit->bytecode_offset - emit->last_source_line_offset);
    uint32_t lines_to_skip = (uint32_t)(source_line - emit->last_source_line);
    size_t n = ov_bc_put_line_step(nullptr, bytes_to_skip, lines_to_skip);
    byte *c = code_info_bytes(emit, n);
    // A null buffer above just measures the step. It is written in the emit passes alone, since in
    // counting passes c points to the small scratch area.
    if (emit->pass == OV_PASS_EMIT) {
        ov_bc_put_line_step(c, bytes_to_skip, lines_to_skip);
    }
    emit->last_source_line_offset = emit->bytecode_offset;
    emit->last_source_line = source_line;
}

void ov_emit_bc_label_assign(emit_t *emit, size_t l) {
    // A label can be reached by a jump, so the code after it is live again even if the code before
    // it ended in a return, raise or jump.
    emit->suppress = false;
    if (emit->pass == OV_PASS_SCOPE) {
        return;
    }
    assert(l < emit->max_num_labels);
    if (emit->pass > OV_PASS_STACK_SIZE) {
        // Labels only move towards the start as jumps shrink.
        assert(emit->label_offsets[l] >= emit->bytecode_offset);
    }
    emit->label_offsets[l] = emit->bytecode_offset;
}

// ---- constants and names ----

void ov_emit_bc_load_const_tok(emit_t *emit, int tok) {
    if (tok == OV_TOKEN_ELLIPSIS) {
        write_byte_obj(emit, 1, OV_BC_LOAD_CONST_OBJ, OV_OBJ_FROM_PTR(&ov_const_ellipsis_obj));
    } else {
        // Requires the constant opcodes to stand in the same order as the keyword tokens, both
        // counted from False.
        write_byte(emit, 1, (byte)(OV_BC_LOAD_CONST_FALSE + (tok - OV_TOKEN_KW_FALSE)));
    }
}

void ov_emit_bc_load_const_small_int(emit_t *emit, ov_int_t arg) {
    if (arg >= OV_BC_SMALL_INT_MULTI_MIN && arg <= OV_BC_SMALL_INT_MULTI_MAX) {
        // The value is part of the opcode; adding 16 makes room for negative ones, so -1 becomes
        // the base plus 15 and 5 the base plus 21.
        write_byte(emit, 1, (byte)(OV_BC_LOAD_CONST_SMALL_INT_MULTI + 16 + arg));
        return;
    }
    write_byte(emit, 1, OV_BC_LOAD_CONST_SMALL_INT);
    byte buf[OV_BC_INT_MAX_LEN];
    size_t n = ov_bc_put_int(buf, arg);
    memcpy(bytecode_bytes(emit, n), buf, n);
}

void ov_emit_bc_load_const_str(emit_t *emit, qstr qst) { write_byte_qstr(emit, 1, OV_BC_LOAD_CONST_STRING, qst); }

void ov_emit_bc_load_const_obj(emit_t *emit, ov_obj_t obj) { write_byte_obj(emit, 1, OV_BC_LOAD_CONST_OBJ, obj); }

void ov_emit_bc_load_null(emit_t *emit) { write_byte(emit, 1, OV_BC_LOAD_NULL); }

void ov_emit_bc_load_local(emit_t *emit, qstr qst, ov_uint_t local_num, int kind) {
    (void)qst;
    if (kind == ID_INFO_KIND_LOCAL && local_num < OV_BC_FAST_MULTI_COUNT) {
        // The first few locals have one-byte opcodes with the number folded in. Higher locals need
        // an operand, and any kind other than a plain local goes through the DEREF form whatever
        // its number.
        write_byte(emit, 1, (byte)(OV_BC_LOAD_FAST_MULTI + local_num));
    } else {
        write_byte_uint(emit, 1, kind == ID_INFO_KIND_LOCAL ? OV_BC_LOAD_FAST_N : OV_BC_LOAD_DEREF, local_num);
    }
}

void ov_emit_bc_load_global(emit_t *emit, qstr qst, int kind) {
    write_byte_qstr(emit, 1, kind == ID_INFO_KIND_GLOBAL_EXPLICIT ? OV_BC_LOAD_GLOBAL : OV_BC_LOAD_NAME, qst);
}

void ov_emit_bc_store_local(emit_t *emit, qstr qst, ov_uint_t local_num, int kind) {
    (void)qst;
    if (kind == ID_INFO_KIND_LOCAL && local_num < OV_BC_FAST_MULTI_COUNT) {
        write_byte(emit, -1, (byte)(OV_BC_STORE_FAST_MULTI + local_num));
    } else {
        write_byte_uint(emit, -1, kind == ID_INFO_KIND_LOCAL ? OV_BC_STORE_FAST_N : OV_BC_STORE_DEREF, local_num);
    }
}

void ov_emit_bc_store_global(emit_t *emit, qstr qst, int kind) {
    write_byte_qstr(emit, -1, kind == ID_INFO_KIND_GLOBAL_EXPLICIT ? OV_BC_STORE_GLOBAL : OV_BC_STORE_NAME, qst);
}

void ov_emit_bc_delete_local(emit_t *emit, qstr qst, ov_uint_t local_num, int kind) {
    (void)qst;
    write_byte_uint(emit, 0, kind == ID_INFO_KIND_LOCAL ? OV_BC_DELETE_FAST : OV_BC_DELETE_DEREF, local_num);
}

void ov_emit_bc_delete_global(emit_t *emit, qstr qst, int kind) {
    write_byte_qstr(emit, 0, kind == ID_INFO_KIND_GLOBAL_EXPLICIT ? OV_BC_DELETE_GLOBAL : OV_BC_DELETE_NAME, qst);
}

static void load_local_op(emit_t *emit, qstr qst, ov_uint_t local_num, int kind) {
    ov_emit_bc_load_local(emit, qst, local_num, kind);
}
static void store_local_op(emit_t *emit, qstr qst, ov_uint_t local_num, int kind) {
    ov_emit_bc_store_local(emit, qst, local_num, kind);
}
static void delete_local_op(emit_t *emit, qstr qst, ov_uint_t local_num, int kind) {
    ov_emit_bc_delete_local(emit, qst, local_num, kind);
}

// The entries are positional: the first serves names that have a local number, the second names
// that are looked up by qstr.
const ov_emit_method_table_id_ops_t ov_emit_bc_method_table_load_id_ops = {load_local_op, ov_emit_bc_load_global};
const ov_emit_method_table_id_ops_t ov_emit_bc_method_table_store_id_ops = {store_local_op, ov_emit_bc_store_global};
const ov_emit_method_table_id_ops_t ov_emit_bc_method_table_delete_id_ops = {delete_local_op, ov_emit_bc_delete_global};

void ov_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super) {
    // A plain method load replaces the object by two slots, which ov_emit_bc_call_method later
    // takes off. The super form consumes three values for the same two, hence -1.
    write_byte_qstr(emit, is_super ? -1 : 1, is_super ? OV_BC_LOAD_SUPER_METHOD : OV_BC_LOAD_METHOD, qst);
}

void ov_emit_bc_import(emit_t *emit, qstr qst, int kind) {
    if (kind == 0) {
        write_byte_qstr(emit, -1, OV_BC_IMPORT_NAME, qst);
    } else if (kind == 1) {
        write_byte_qstr(emit, 1, OV_BC_IMPORT_FROM, qst);
    } else {
        write_byte(emit, -1, OV_BC_IMPORT_STAR);
    }
}

void ov_emit_bc_load_build_class(emit_t *emit) { write_byte(emit, 1, OV_BC_LOAD_BUILD_CLASS); }

void ov_emit_bc_subscr(emit_t *emit, ov_emit_access_t kind) {
    if (kind == OV_EMIT_ACCESS_LOAD) {
        write_byte(emit, -1, OV_BC_LOAD_SUBSCR);
        return;
    }
    if (kind == OV_EMIT_ACCESS_DELETE) {
        // Deletion is a store of null. The stack goes from object, index to null, object, index,
        // the order a store expects, and the net effect is +1 - 3 = -2.
        ov_emit_bc_load_null(emit);
        ov_emit_bc_rot_three(emit);
    }
    write_byte(emit, -3, OV_BC_STORE_SUBSCR);
}

void ov_emit_bc_attr(emit_t *emit, qstr qst, ov_emit_access_t kind) {
    if (kind == OV_EMIT_ACCESS_LOAD) {
        write_byte_qstr(emit, 0, OV_BC_LOAD_ATTR, qst);
        return;
    }
    if (kind == OV_EMIT_ACCESS_DELETE) {
        // The same trick as for subscripts, with one operand less: null ends up below the object,
        // and the net effect is -1.
        ov_emit_bc_load_null(emit);
        ov_emit_bc_rot_two(emit);
    }
    write_byte_qstr(emit, -2, OV_BC_STORE_ATTR, qst);
}

// ---- stack ----

void ov_emit_bc_dup_top(emit_t *emit) { write_byte(emit, 1, OV_BC_DUP_TOP); }
void ov_emit_bc_dup_top_two(emit_t *emit) { write_byte(emit, 2, OV_BC_DUP_TOP_TWO); }
void ov_emit_bc_pop_top(emit_t *emit) { write_byte(emit, -1, OV_BC_POP_TOP); }
void ov_emit_bc_rot_two(emit_t *emit) { write_byte(emit, 0, OV_BC_ROT_TWO); }
void ov_emit_bc_rot_three(emit_t *emit) { write_byte(emit, 0, OV_BC_ROT_THREE); }

// ---- control flow ----

void ov_emit_bc_jump(emit_t *emit, size_t label) {
    write_byte_label(emit, 0, OV_BC_JUMP, label, true, nullptr);
    // Nothing can fall through an unconditional jump, so output stops until the next label.
    emit->suppress = true;
}

void ov_emit_bc_pop_jump_if(emit_t *emit, bool cond, size_t label) {
    write_byte_label(emit, -1, cond ? OV_BC_POP_JUMP_IF_TRUE : OV_BC_POP_JUMP_IF_FALSE, label, true, nullptr);
}

void ov_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, size_t label) {
    // The -1 describes the path that falls through. When the jump is taken the value stays on the
    // stack, so the code before the label has to leave one value too.
    write_byte_label(emit, -1, cond ? OV_BC_JUMP_IF_TRUE_OR_POP : OV_BC_JUMP_IF_FALSE_OR_POP, label, false, nullptr);
}

void ov_emit_bc_unwind_jump(emit_t *emit, size_t label, size_t except_depth) {
    // Bit 15 of the label marks a jump out of a for loop and has to be removed before the label is
    // used as an index.
    bool for_loop = (label & 0x8000) != 0;
    label &= 0x7FFF;
    if (except_depth == 0) {
        if (for_loop) {
            // The for loop's 4-slot iterator goes too; not counted, the code after is dead.
            for (int i = 0; i < 4; i++) {
                // Written without write_byte so that the counted depth stays as it was: code after
                // the next label still runs with the iterator on the stack.
                bytecode_bytes(emit, 1)[0] = OV_BC_POP_TOP;
            }
        }
        ov_emit_bc_jump(emit, label);
        return;
    }
    if (except_depth > 0x7F) {
        ov_raise_msg(&ov_type_SyntaxError, OV_MSG("too many nested blocks"));
    }
    // The low seven bits hold the number of blocks to leave and the top bit the for-loop mark, so
    // two blocks inside a for loop give 0x82. This is why the depth may not exceed 0x7F.
    byte depth = (byte)(except_depth | (for_loop ? 0x80 : 0));
    write_byte_label(emit, 0, OV_BC_UNWIND_JUMP, label, true, &depth);
    emit->suppress = true;
}

void ov_emit_bc_setup_block(emit_t *emit, size_t label, ov_emit_setup_t kind) {
    // Indexed by ov_emit_setup_t, so the order must match that enum.
    static const byte ops[] = {OV_BC_SETUP_WITH, OV_BC_SETUP_EXCEPT, OV_BC_SETUP_FINALLY};
    write_byte_label(emit, kind == OV_EMIT_SETUP_BLOCK_WITH ? 2 : 0, ops[kind], label, false, nullptr);
}

void ov_emit_bc_with_cleanup(emit_t *emit, size_t label) {
    // None is pushed on the path without an exception, before the label; the handler's path enters
    // at the label with its own value in that slot.
    ov_emit_bc_load_const_tok(emit, OV_TOKEN_KW_NONE);
    ov_emit_bc_label_assign(emit, label);
    // The handler's peak: WITH_CLEANUP works on up to two more values than it leaves.
    ov_emit_bc_adjust_stack_size(emit, 2);
    write_byte(emit, 0, OV_BC_WITH_CLEANUP);
    // Takes back the 2 reserved above and the 2 from the SETUP_WITH block. With END_FINALLY the
    // adjustments add up to +2 +1 +2 -4 -1 = 0.
    ov_emit_bc_adjust_stack_size(emit, -4);
}

// The finally part of async with: the no-exception path (None under the exception slot) jumps to
// a; the handler at f goes on only for a real exception, anything else (an unwind) jumps to r.
void ov_emit_bc_async_with_setup_finally(emit_t *emit, size_t a, size_t f, size_t r) {
    ov_emit_bc_load_const_tok(emit, OV_TOKEN_KW_NONE);
    ov_emit_bc_rot_two(emit);
    ov_emit_bc_jump(emit, a);
    ov_emit_bc_label_assign(emit, f);
    // The match consumes its operand, so a copy is tested and the value itself stays for the code
    // at either target.
    ov_emit_bc_dup_top(emit);
    ov_emit_bc_load_global(emit, OV_QSTR_BaseException, ID_INFO_KIND_GLOBAL_EXPLICIT);
    ov_emit_bc_binary_op(emit, OV_BINARY_OP_EXCEPTION_MATCH);
    ov_emit_bc_pop_jump_if(emit, false, r);
}

void ov_emit_bc_end_finally(emit_t *emit) { write_byte(emit, -1, OV_BC_END_FINALLY); }

void ov_emit_bc_get_iter(emit_t *emit, bool use_stack) {
    if (use_stack) {
        // The iterator lives directly on the stack in 4 slots, one of which replaces the iterable.
        // ov_emit_bc_for_iter adds one for each item, and ov_emit_bc_for_iter_end removes the 4
        // slots from the count without emitting a byte.
        write_byte(emit, 3, OV_BC_GET_ITER_STACK);
    } else {
        write_byte(emit, 0, OV_BC_GET_ITER);
    }
}

void ov_emit_bc_for_iter(emit_t *emit, size_t label) {
    write_byte_label(emit, 1, OV_BC_FOR_ITER, label, false, nullptr);
}

void ov_emit_bc_for_iter_end(emit_t *emit) { ov_emit_bc_adjust_stack_size(emit, -4); }

void ov_emit_bc_pop_except_jump(emit_t *emit, size_t label, bool within_exc_handler) {
    (void)within_exc_handler;
    write_byte_label(emit, 0, OV_BC_POP_EXCEPT_JUMP, label, false, nullptr);
    emit->suppress = true;
}

// ---- operators and builders ----

void ov_emit_bc_unary_op(emit_t *emit, int op) { write_byte(emit, 0, (byte)(OV_BC_UNARY_OP_MULTI + op)); }

void ov_emit_bc_binary_op(emit_t *emit, int op) {
    bool invert = false;
    // "not in" and "is not" have no opcode of their own here: they become the positive test
    // followed by a NOT, which leaves the stack depth unchanged.
    if (op == OV_BINARY_OP_NOT_IN) {
        invert = true;
        op = OV_BINARY_OP_IN;
    } else if (op == OV_BINARY_OP_IS_NOT) {
        invert = true;
        op = OV_BINARY_OP_IS;
    }
    write_byte(emit, -1, (byte)(OV_BC_BINARY_OP_MULTI + op));
    if (invert) {
        ov_emit_bc_unary_op(emit, OV_UNARY_OP_NOT);
    }
}

void ov_emit_bc_build(emit_t *emit, size_t n_args, ov_emit_build_kind_t kind) {
    static const byte ops[] = {OV_BC_BUILD_TUPLE, OV_BC_BUILD_LIST, OV_BC_BUILD_MAP, OV_BC_BUILD_SET,
                               OV_BC_BUILD_SLICE};
    // A map starts with no entries and n_args is just an operand, so it adds one slot;
    // ov_emit_bc_store_map then removes each key and value. The other kinds consume their items: a
    // tuple of 3 changes the depth by -2.
    int stack_adj = kind == OV_EMIT_BUILD_MAP ? 1 : 1 - (int)n_args;
    write_byte_uint(emit, stack_adj, ops[kind], (uint32_t)n_args);
}

void ov_emit_bc_store_map(emit_t *emit) { write_byte(emit, -2, OV_BC_STORE_MAP); }

void ov_emit_bc_store_comp(emit_t *emit, scope_kind_t kind, size_t collection_stack_index) {
    int t;
    int n;
    if (kind == SCOPE_LIST_COMP) {
        n = 0;
        t = 0;
    } else if (kind == SCOPE_DICT_COMP) {
        n = 1;
        t = 1;
    } else {
        n = 0;
        t = 2;
    }
    // The dict form consumes key and value, so its collection sits one slot deeper.
    write_byte_uint(emit, -1 - n, OV_BC_STORE_COMP, (uint32_t)(((collection_stack_index + n) << 2) | t));
}

void ov_emit_bc_unpack_sequence(emit_t *emit, size_t n_args) {
    write_byte_uint(emit, -1 + (int)n_args, OV_BC_UNPACK_SEQUENCE, (uint32_t)n_args);
}

void ov_emit_bc_unpack_ex(emit_t *emit, size_t n_left, size_t n_right) {
    // One value is replaced by the left items, one list for the middle and the right items. With 1
    // left and 2 right the depth rises by 3 and the operand is 1 + 2 * 256 = 513. The two counts
    // stay apart as long as the left one fits in 8 bits.
    write_byte_uint(emit, -1 + (int)(n_left + n_right + 1), OV_BC_UNPACK_EX, (uint32_t)(n_left | (n_right << 8)));
}

void ov_emit_bc_make_function(emit_t *emit, scope_t *scope, size_t n_pos_defaults, size_t n_kw_defaults) {
    if (n_pos_defaults == 0 && n_kw_defaults == 0) {
        write_byte_child(emit, 1, OV_BC_MAKE_FUNCTION, scope->raw_code);
    } else {
        // Defaults occupy two slots, positional and keyword, even if just one kind is present;
        // both are replaced by the function, hence -1.
        write_byte_child(emit, -1, OV_BC_MAKE_FUNCTION_DEFARGS, scope->raw_code);
    }
}

void ov_emit_bc_make_closure(emit_t *emit, scope_t *scope, size_t n_closed_over, size_t n_pos_defaults,
                             size_t n_kw_defaults) {
    // The count is stored in a single byte behind the child index.
    if (n_closed_over > 255) {
        ov_raise_msg(&ov_type_SyntaxError, OV_MSG("too many closed-over variables"));
    }
    if (n_pos_defaults == 0 && n_kw_defaults == 0) {
        int stack_adj = -(int)n_closed_over + 1;
        write_byte_child(emit, stack_adj, OV_BC_MAKE_CLOSURE, scope->raw_code);
        bytecode_bytes(emit, 1)[0] = (byte)n_closed_over;
    } else {
        // The two default slots and the closed-over cells are replaced by one closure: 3 cells
        // give -2 - 3 + 1 = -4.
        int stack_adj = -2 - (int)n_closed_over + 1;
        write_byte_child(emit, stack_adj, OV_BC_MAKE_CLOSURE_DEFARGS, scope->raw_code);
        bytecode_bytes(emit, 1)[0] = (byte)n_closed_over;
    }
}

static void emit_call(emit_t *emit, int stack_adj, byte op, size_t n_positional, size_t n_keyword) {
    // Positional count in the low 8 bits, keyword count above them: 2 and 1 give 258.
    write_byte_uint(emit, stack_adj, op, (uint32_t)(n_positional | (n_keyword << 8)));
}

void ov_emit_bc_call_function(emit_t *emit, size_t n_positional, size_t n_keyword, size_t star_flags) {
    // Each keyword takes two slots, name and value. The result replaces the function, so 2
    // positional and 1 keyword argument change the depth by -4. With star arguments one further
    // slot is consumed.
    int base = -(int)(n_positional + 2 * n_keyword);
    if (star_flags) {
        emit_call(emit, base - 1, OV_BC_CALL_FUNCTION_VAR_KW, n_positional, n_keyword);
    } else {
        emit_call(emit, base, OV_BC_CALL_FUNCTION, n_positional, n_keyword);
    }
}

void ov_emit_bc_call_method(emit_t *emit, size_t n_positional, size_t n_keyword, size_t star_flags) {
    // One more than for a function, because a loaded method takes up two slots.
    int base = -1 - (int)(n_positional + 2 * n_keyword);
    if (star_flags) {
        emit_call(emit, base - 1, OV_BC_CALL_METHOD_VAR_KW, n_positional, n_keyword);
    } else {
        emit_call(emit, base, OV_BC_CALL_METHOD, n_positional, n_keyword);
    }
}

void ov_emit_bc_return_value(emit_t *emit) {
    write_byte(emit, -1, OV_BC_RETURN_VALUE);
    emit->suppress = true;
}

void ov_emit_bc_raise_varargs(emit_t *emit, size_t n_args) {
    assert(n_args <= 2);
    static const byte ops[] = {OV_BC_RAISE_LAST, OV_BC_RAISE_OBJ, OV_BC_RAISE_FROM};
    // The argument count picks the opcode and is also the number of values consumed.
    write_byte(emit, -(int)n_args, ops[n_args]);
    emit->suppress = true;
}

void ov_emit_bc_yield(emit_t *emit, int kind) {
    // A plain yield swaps the value given out for the one sent in, so the depth stays; the "from"
    // form ends one lower. kind doubles as that amount.
    write_byte(emit, -kind, kind == 0 ? OV_BC_YIELD_VALUE : OV_BC_YIELD_FROM);
    // Set even when the yield is in dead code. The signature is written at the start of a pass, so
    // the flag shows up there from the next pass on.
    emit->scope->scope_flags |= SCOPE_FLAG_GENERATOR;
}

// Emits nothing; it counts what the handler finds or may need on the stack.
// ov_emit_bc_end_except_handler takes back 3 of the 4, which leaves the one that END_FINALLY
// removes.
void ov_emit_bc_start_except_handler(emit_t *emit) { ov_emit_bc_adjust_stack_size(emit, 4); }

void ov_emit_bc_end_except_handler(emit_t *emit) { ov_emit_bc_adjust_stack_size(emit, -3); }
