// The bytecode virtual machine.
//
// One call of ov_execute_bytecode runs one activation under its own handler record. Every
// exception raised while it runs, by an opcode or by anything the opcode calls, jumps back to the
// exception path at the bottom, which either resumes at a handler under a fresh record or returns
// OV_VM_RETURN_EXCEPTION. The exception path reads only the code state (ip of the current opcode,
// exc_sp_idx, and sp where FOR_ITER / YIELD_FROM saved it), never the C locals of the dispatch
// loop, whose values are indeterminate after the jump.
//
// Dispatch: a 256-entry table of handler addresses in read-only memory, built at compile time from
// the opcode table (py/bc.h). For debugging, -DCMAKE_CXX_FLAGS=-DTW_VM_SWITCH=1 selects a plain
// switch instead.
#include "py/vm.h"

#include "py/objfun.h"
#include "py/objint.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/runtime_api.h"
#include "py/services.h"
#include "py/speedcache.h"

// Operations of import and of the set type that no header declares yet.
void ov_import_all(ov_obj_t module);
void ov_obj_set_store(ov_obj_t self_in, ov_obj_t item);

// ---- small helpers for the loop ----

#define PUSH(v) (*++sp = (v))
#define POP() (*sp--)
#define TOP() (*sp)
#define SET_TOP(v) (*sp = (v))

// Most operands fit in one byte: that case takes no loop.
#define DECODE_UINT(n)                          \
    do {                                        \
        (n) = *ip++;                            \
        if (OV_UNLIKELY((n)&0x80)) {            \
            (n) &= 0x7F;                        \
            byte b_;                            \
            do {                                \
                b_ = *ip++;                     \
                (n) = ((n) << 7) | (b_ & 0x7F); \
            } while (b_ & 0x80);                \
        }                                       \
    } while (0)
#define DECODE_QSTR(q)                       \
    do {                                     \
        ov_uint_t i_;                        \
        DECODE_UINT(i_);                     \
        (q) = ctx->constants.qstr_table[i_]; \
    } while (0)
#define DECODE_SJUMP(off) ((off) = ov_bc_decode_jump_s(&ip))
#define DECODE_UJUMP(off) ((off) = (int32_t)ov_bc_decode_jump_u(&ip))

#define EXC_SP_SYNC() (code_state->exc_sp_idx = (uint16_t)(exc_sp - exc_stack + 1))

// Background callbacks, then a pending exception (Ctrl-C, reload) raised as if by the opcode whose
// address is still in code_state->ip.
#define CHECK_POINT()                                                               \
    do {                                                                            \
        background_callback_run_all_if_queued();                                    \
        if (OV_UNLIKELY(OV_STATE_THREAD(ov_pending_exception) != OV_OBJ_NULL)) {    \
            ov_handle_pending_internal(OV_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS); \
        }                                                                           \
    } while (0)

OV_NORETURN OV_NOINLINE static void raise_unbound_local(void) {
    ov_raise_msg(&ov_type_NameError, OV_MSG("local variable referenced before assignment"));
}

// The exception being handled: prev_exc of the nearest entry that has one, from the top down.
static ov_obj_t handled_exception(ov_exc_stack_t *exc_stack, ov_exc_stack_t *exc_sp) {
    for (; exc_sp >= exc_stack; exc_sp--) {
        if (exc_sp->prev_exc != OV_OBJ_NULL) {
            return exc_sp->prev_exc;
        }
    }
    return OV_OBJ_NULL;
}

// Links the exception being handled as exc's __context__ (never exc to itself).
static void set_context(ov_obj_t exc, ov_obj_t handled) {
    if (handled != OV_OBJ_NULL && handled != exc && ov_obj_is_exception_instance(exc)) {
        // As the __context__ store does: the object itself, so a subclass instance keeps its type.
        ov_obj_exception_get_native(exc)->context = (ov_obj_exception_t *)OV_OBJ_TO_PTR(handled);
    }
}

static inline bool is_true_fast(ov_obj_t o) {
    if (o == ov_const_true) {
        return true;
    }
    if (o == ov_const_false || o == ov_const_none) {
        return false;
    }
    if (ov_obj_is_small_int(o)) {
        return o != OV_OBJ_NEW_SMALL_INT(0);
    }
    return ov_obj_is_true(o);
}

// Binary operators answered here without a call: identity for any operands, equality of two
// interned strings (equal text is the same interned string), and the operators on two small ints
// whose result needs no new object. Returns null for every other case, errors included (division
// by zero, negative shift counts), which the generic operation raises.
static inline ov_obj_t binary_op_fast(unsigned op, ov_obj_t lhs, ov_obj_t rhs) {
    if (op == OV_BINARY_OP_IS) {
        return ov_obj_new_bool(lhs == rhs);
    }
    if (!(ov_obj_is_small_int(lhs) && ov_obj_is_small_int(rhs))) {
        if (ov_obj_is_qstr(lhs) && ov_obj_is_qstr(rhs)) {
            if (op == OV_BINARY_OP_EQUAL) {
                return ov_obj_new_bool(lhs == rhs);
            }
            if (op == OV_BINARY_OP_NOT_EQUAL) {
                return ov_obj_new_bool(lhs != rhs);
            }
        }
        return OV_OBJ_NULL;
    }
    ov_int_t a = OV_OBJ_SMALL_INT_VALUE(lhs), b = OV_OBJ_SMALL_INT_VALUE(rhs);
    if (op >= OV_BINARY_OP_INPLACE_OR && op <= OV_BINARY_OP_INPLACE_POWER) {
        op += OV_BINARY_OP_OR - OV_BINARY_OP_INPLACE_OR;
    }
    ov_int_t r;
    switch (op) {
        case OV_BINARY_OP_LESS: return ov_obj_new_bool(a < b);
        case OV_BINARY_OP_MORE: return ov_obj_new_bool(a > b);
        case OV_BINARY_OP_EQUAL: return ov_obj_new_bool(a == b);
        case OV_BINARY_OP_LESS_EQUAL: return ov_obj_new_bool(a <= b);
        case OV_BINARY_OP_MORE_EQUAL: return ov_obj_new_bool(a >= b);
        case OV_BINARY_OP_NOT_EQUAL: return ov_obj_new_bool(a != b);
        case OV_BINARY_OP_OR: return OV_OBJ_NEW_SMALL_INT(a | b);
        case OV_BINARY_OP_XOR: return OV_OBJ_NEW_SMALL_INT(a ^ b);
        case OV_BINARY_OP_AND: return OV_OBJ_NEW_SMALL_INT(a & b);
        case OV_BINARY_OP_ADD: r = a + b; break;  // both are 31-bit: no machine overflow
        case OV_BINARY_OP_SUBTRACT: r = a - b; break;
        case OV_BINARY_OP_MULTIPLY: {
            int64_t p = (int64_t)a * b;
            if (p < INT32_MIN || p > INT32_MAX) {
                return OV_OBJ_NULL;
            }
            r = (ov_int_t)p;
            break;
        }
        case OV_BINARY_OP_FLOOR_DIVIDE:
            if (b == 0) {
                return OV_OBJ_NULL;
            }
            r = ov_small_int_floor_divide(a, b);  // -2^30 // -1 leaves the range: checked below
            break;
        case OV_BINARY_OP_MODULO:
            if (b == 0) {
                return OV_OBJ_NULL;
            }
            r = ov_small_int_modulo(a, b);
            break;
        default: return OV_OBJ_NULL;
    }
    return OV_SMALL_INT_FITS(r) ? OV_OBJ_NEW_SMALL_INT(r) : OV_OBJ_NULL;
}

// The instance of a Python class, or null. Its attribute handler looks in the instance's own
// members first, so a member found there is the answer to a load (but for __class__ and __next__,
// which the generic load answers before asking the handler).
static inline ov_obj_instance_t *plain_instance(ov_obj_t o) {
    if (!ov_obj_is_obj(o) || o == OV_OBJ_NULL) {
        return nullptr;
    }
    const ov_obj_type_t *type = ((const ov_obj_base_t *)OV_OBJ_TO_PTR(o))->type;
    return ov_obj_is_class_type(type) ? (ov_obj_instance_t *)OV_OBJ_TO_PTR(o) : nullptr;
}

// Loads attribute q of o into dest (method and self, or value and null) when o is an instance of a
// Python class, through the instruction's member hint. False for other objects, for __class__ and
// __next__ (which the generic load answers before the instance's handler), and when nothing is
// found (the generic load then raises the error).
static inline bool instance_load(ov_obj_t o, qstr q, ov_obj_t *dest, const byte *site) {
    ov_obj_instance_t *self = plain_instance(o);
    if (self == nullptr || q == OV_QSTR___class__ || q == OV_QSTR___next__) {
        return false;
    }
    ov_map_elem_t *member = ov_member_lookup(&self->members, OV_OBJ_NEW_QSTR(q), ov_member_hint_for(site));
    if (member != nullptr) {
        dest[0] = member->value;
        dest[1] = OV_OBJ_NULL;
        return true;
    }
    dest[0] = OV_OBJ_NULL;
    dest[1] = OV_OBJ_NULL;
    ov_obj_instance_load_non_member(o, q, dest);
    return dest[0] != OV_OBJ_NULL;
}

// Two floats, or a float and a small int on the right: the arithmetic and comparisons that the
// float type answers without a call (floats live in the object word). Null for every other case,
// division by zero included (the generic path raises).
static inline ov_obj_t float_op_fast(unsigned op, ov_obj_t lhs, ov_obj_t rhs) {
    if (!ov_obj_is_float(lhs)) {
        return OV_OBJ_NULL;
    }
    ov_float_t a = ov_obj_float_get(lhs), b;
    if (ov_obj_is_float(rhs)) {
        b = ov_obj_float_get(rhs);
    } else if (ov_obj_is_small_int(rhs)) {
        if (op <= OV_BINARY_OP_MORE_EQUAL &&
            (OV_OBJ_SMALL_INT_VALUE(rhs) >= (1 << 24) || OV_OBJ_SMALL_INT_VALUE(rhs) <= -(1 << 24))) {
            return OV_OBJ_NULL;  // not exact as a float: the generic comparison decides
        }
        b = (ov_float_t)OV_OBJ_SMALL_INT_VALUE(rhs);
    } else {
        return OV_OBJ_NULL;
    }
    switch (op) {
        case OV_BINARY_OP_ADD:
        case OV_BINARY_OP_INPLACE_ADD: return ov_obj_new_float(a + b);
        case OV_BINARY_OP_SUBTRACT:
        case OV_BINARY_OP_INPLACE_SUBTRACT: return ov_obj_new_float(a - b);
        case OV_BINARY_OP_MULTIPLY:
        case OV_BINARY_OP_INPLACE_MULTIPLY: return ov_obj_new_float(a * b);
        case OV_BINARY_OP_TRUE_DIVIDE:
        case OV_BINARY_OP_INPLACE_TRUE_DIVIDE: return b == 0.0f ? OV_OBJ_NULL : ov_obj_new_float(a / b);
        case OV_BINARY_OP_LESS: return ov_obj_new_bool(a < b);
        case OV_BINARY_OP_MORE: return ov_obj_new_bool(a > b);
        case OV_BINARY_OP_EQUAL: return ov_obj_new_bool(a == b);
        case OV_BINARY_OP_LESS_EQUAL: return ov_obj_new_bool(a <= b);
        case OV_BINARY_OP_MORE_EQUAL: return ov_obj_new_bool(a >= b);
        default: return OV_OBJ_NULL;
    }
}

// The item slot of a list or tuple (exact types) at a small-int index, negative from the end; null
// when out of range or for anything else (the generic subscript answers or raises).
static inline ov_obj_t *seq_item_fast(ov_obj_t seq, ov_obj_t index) {
    if (!ov_obj_is_small_int(index) || !ov_obj_is_obj(seq) || seq == OV_OBJ_NULL) {
        return nullptr;
    }
    const ov_obj_type_t *type = ((const ov_obj_base_t *)OV_OBJ_TO_PTR(seq))->type;
    ov_obj_t *items;
    size_t len;
    if (type == &ov_type_list) {
        ov_obj_list_t *l = (ov_obj_list_t *)OV_OBJ_TO_PTR(seq);
        items = l->items;
        len = l->len;
    } else if (type == &ov_type_tuple) {
        ov_obj_tuple_t *t = (ov_obj_tuple_t *)OV_OBJ_TO_PTR(seq);
        items = t->items;
        len = t->len;
    } else {
        return nullptr;
    }
    ov_int_t i = OV_OBJ_SMALL_INT_VALUE(index);
    if (i < 0) {
        i += (ov_int_t)len;
    }
    return i >= 0 && (size_t)i < len ? &items[i] : nullptr;
}

// A slice object that lives on the C stack for the duration of one subscript (types with
// OV_TF_SUBSCR_STACK_SLICE never keep it): the slice object's layout, start, stop, step.
typedef struct _vm_stack_slice_t {
    ov_obj_base_t base;
    ov_obj_t start;
    ov_obj_t stop;
    ov_obj_t step;
} vm_stack_slice_t;

// LOAD_SUBSCR ([obj, start, stop] -> [item]) or STORE_SUBSCR ([value, obj, start, stop] -> [])
// with the slice built here; returns the new stack top.
OV_NOINLINE ov_obj_t *ov_build_slice_stack_allocated(byte op, ov_obj_t *sp, ov_obj_t step) {
    vm_stack_slice_t slice = {{&ov_type_slice}, sp[-1], sp[0], step};
    sp -= 2;
    if (op == OV_BC_LOAD_SUBSCR) {
        *sp = ov_obj_subscr(*sp, OV_OBJ_FROM_PTR(&slice), OV_OBJ_SENTINEL);
    } else {
        ov_obj_subscr(sp[0], OV_OBJ_FROM_PTR(&slice), sp[-1]);
        sp -= 2;
    }
    return sp;
}

// The object's type when o is a heap or static object (not a small int, interned string, float or
// null), else null.
static inline const ov_obj_type_t *obj_type_or_null(ov_obj_t o) {
    if (!ov_obj_is_obj(o) || o == OV_OBJ_NULL) {
        return nullptr;
    }
    return ((const ov_obj_base_t *)OV_OBJ_TO_PTR(o))->type;
}

// The call operation for the calls the VM makes: a bytecode function is entered directly, anything
// else goes through its type's call slot.
static inline ov_obj_t call_fun(ov_obj_t fun, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    const ov_obj_type_t *type = obj_type_or_null(fun);
    if (type == &ov_type_fun_bc) {
        return ov_obj_fun_bc_call(fun, n_args, n_kw, args);
    }
    if (type != nullptr && OV_OBJ_TYPE_HAS_SLOT(type, call)) {
        return OV_OBJ_TYPE_GET_SLOT(type, call)(fun, n_args, n_kw, args);
    }
    return ov_call_function_n_kw(fun, n_args, n_kw, args);
}

// The value-stack pointer of the dispatch loop. On i386 (the host build, six usable registers)
// the register allocator would otherwise give it a stack slot in this large function, adding a
// load and a store to most opcodes; there it is fixed in a register. Other targets have registers
// to spare.
#if defined(__i386__) && defined(__GNUC__) && !defined(__clang__)
#define VM_SP_DECL register ov_obj_t *sp asm("esi")
#else
#define VM_SP_DECL ov_obj_t *sp
#endif

// ---- dispatch table ----

#if TW_VM_SWITCH
struct vm_handler_map_t {
    uint8_t h[256];
    constexpr vm_handler_map_t() : h() {
        for (unsigned i = 0; i < 256; i++) {
            h[i] = ov_bc_handler_of(i);
        }
    }
};
static constexpr vm_handler_map_t vm_handler_map;
#define ENTRY(name) case OV_BC_H_##name:
#define DISPATCH()           \
    do {                     \
        code_state->ip = ip; \
        goto dispatch_loop;  \
    } while (0)
#else
#define ENTRY(name) entry_##name:
#define DISPATCH()                    \
    do {                              \
        code_state->ip = ip;          \
        goto *vm_dispatch_table[*ip]; \
    } while (0)
#define VM_LABEL(name, first, last, fmt, stack) &&entry_##name,
// clang-format off
#define VM_H16(M, x)                                                                              \
    M(0x##x##0) M(0x##x##1) M(0x##x##2) M(0x##x##3) M(0x##x##4) M(0x##x##5) M(0x##x##6) M(0x##x##7) \
    M(0x##x##8) M(0x##x##9) M(0x##x##A) M(0x##x##B) M(0x##x##C) M(0x##x##D) M(0x##x##E) M(0x##x##F)
#define VM_H256(M)                                                                                \
    VM_H16(M, 0) VM_H16(M, 1) VM_H16(M, 2) VM_H16(M, 3) VM_H16(M, 4) VM_H16(M, 5) VM_H16(M, 6)    \
    VM_H16(M, 7) VM_H16(M, 8) VM_H16(M, 9) VM_H16(M, A) VM_H16(M, B) VM_H16(M, C) VM_H16(M, D)    \
    VM_H16(M, E) VM_H16(M, F)
// clang-format on
#define VM_ENTRY_OF(i) vm_labels[ov_bc_handler_of(i)],
#endif

ov_vm_return_kind_t ov_execute_bytecode(ov_code_state_t *code_state, ov_obj_t inject_exc_in) {
#if !TW_VM_SWITCH
    static const void *const vm_labels[OV_BC_H_COUNT] = {&&entry_INVALID, OV_BC_OPCODE_TABLE(VM_LABEL)};
    static const void *const vm_dispatch_table[256] = {VM_H256(VM_ENTRY_OF)};
#endif
    // Read again after a jump back to the handler, so it must live in memory.
    volatile ov_obj_t inject_exc = inject_exc_in;

    for (;;) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            ov_obj_t *const fastn = &code_state->state[code_state->n_state - 1];
            ov_exc_stack_t *const exc_stack = ov_code_state_exc_stack(code_state);
            ov_exc_stack_t *exc_sp = exc_stack + code_state->exc_sp_idx - 1;
            const byte *ip = code_state->ip;
            VM_SP_DECL = code_state->sp;
            const ov_module_context_t *const ctx = code_state->fun_bc->context;
            ov_uint_t unwind_count = 0;

            if (inject_exc != OV_OBJ_NULL && *ip != OV_BC_YIELD_FROM) {
                ov_obj_t exc = inject_exc;
                inject_exc = OV_OBJ_NULL;
                ov_raise_obj(ov_make_raise_obj(exc));
            }

#if TW_VM_SWITCH
        dispatch_loop:
            switch (vm_handler_map.h[*ip]) {
#else
            DISPATCH();
            {
#endif
                ENTRY(LOAD_CONST_FALSE) {
                    ip++;
                    PUSH(ov_const_false);
                    DISPATCH();
                }
                ENTRY(LOAD_CONST_NONE) {
                    ip++;
                    PUSH(ov_const_none);
                    DISPATCH();
                }
                ENTRY(LOAD_CONST_TRUE) {
                    ip++;
                    PUSH(ov_const_true);
                    DISPATCH();
                }
                ENTRY(LOAD_NULL) {
                    ip++;
                    PUSH(OV_OBJ_NULL);
                    DISPATCH();
                }
                ENTRY(LOAD_CONST_SMALL_INT) {
                    ip++;
                    int32_t v = ov_bc_decode_int(&ip);
                    // Compiled code only holds small ints here; loaded code is not trusted to.
                    PUSH(OV_LIKELY(OV_SMALL_INT_FITS(v)) ? OV_OBJ_NEW_SMALL_INT(v) : ov_obj_new_int(v));
                    DISPATCH();
                }
                ENTRY(LOAD_CONST_SMALL_INT_MULTI) {
                    PUSH(OV_OBJ_NEW_SMALL_INT((ov_int_t)*ip - OV_BC_LOAD_CONST_SMALL_INT_MULTI +
                                              OV_BC_SMALL_INT_MULTI_MIN));
                    ip++;
                    DISPATCH();
                }
                ENTRY(LOAD_CONST_STRING) {
                    ip++;
                    qstr q;
                    DECODE_QSTR(q);
                    PUSH(OV_OBJ_NEW_QSTR(q));
                    DISPATCH();
                }
                ENTRY(LOAD_CONST_OBJ) {
                    ip++;
                    ov_uint_t n;
                    DECODE_UINT(n);
                    PUSH(ctx->constants.obj_table[n]);
                    DISPATCH();
                }
                ENTRY(LOAD_FAST_MULTI) {
                    ov_obj_t v = fastn[-(ptrdiff_t)(*ip - OV_BC_LOAD_FAST_MULTI)];
                    if (OV_UNLIKELY(v == OV_OBJ_NULL)) {
                        raise_unbound_local();
                    }
                    ip++;
                    PUSH(v);
                    DISPATCH();
                }
                ENTRY(LOAD_FAST_N) {
                    ip++;
                    ov_uint_t n;
                    DECODE_UINT(n);
                    ov_obj_t v = fastn[-(ptrdiff_t)n];
                    if (OV_UNLIKELY(v == OV_OBJ_NULL)) {
                        raise_unbound_local();
                    }
                    PUSH(v);
                    DISPATCH();
                }
                ENTRY(LOAD_DEREF) {
                    ip++;
                    ov_uint_t n;
                    DECODE_UINT(n);
                    ov_obj_t v = ov_obj_cell_get(fastn[-(ptrdiff_t)n]);
                    if (OV_UNLIKELY(v == OV_OBJ_NULL)) {
                        raise_unbound_local();
                    }
                    PUSH(v);
                    DISPATCH();
                }
                ENTRY(STORE_FAST_MULTI) {
                    fastn[-(ptrdiff_t)(*ip - OV_BC_STORE_FAST_MULTI)] = POP();
                    ip++;
                    DISPATCH();
                }
                ENTRY(STORE_FAST_N) {
                    ip++;
                    ov_uint_t n;
                    DECODE_UINT(n);
                    fastn[-(ptrdiff_t)n] = POP();
                    DISPATCH();
                }
                ENTRY(STORE_DEREF) {
                    ip++;
                    ov_uint_t n;
                    DECODE_UINT(n);
                    ov_obj_cell_set(fastn[-(ptrdiff_t)n], POP());
                    DISPATCH();
                }
                ENTRY(DELETE_FAST) {
                    ip++;
                    ov_uint_t n;
                    DECODE_UINT(n);
                    if (fastn[-(ptrdiff_t)n] == OV_OBJ_NULL) {
                        raise_unbound_local();
                    }
                    fastn[-(ptrdiff_t)n] = OV_OBJ_NULL;
                    DISPATCH();
                }
                ENTRY(DELETE_DEREF) {
                    ip++;
                    ov_uint_t n;
                    DECODE_UINT(n);
                    ov_obj_t cell = fastn[-(ptrdiff_t)n];
                    if (ov_obj_cell_get(cell) == OV_OBJ_NULL) {
                        raise_unbound_local();
                    }
                    ov_obj_cell_set(cell, OV_OBJ_NULL);
                    DISPATCH();
                }
                ENTRY(LOAD_NAME) {
                    ip++;
                    qstr q;
                    DECODE_QSTR(q);
                    PUSH(ov_load_name(q));
                    DISPATCH();
                }
                ENTRY(LOAD_GLOBAL) {
                    ip++;
                    qstr q;
                    DECODE_QSTR(q);
                    PUSH(ov_load_global(q));
                    DISPATCH();
                }
                ENTRY(STORE_NAME) {
                    ip++;
                    qstr q;
                    DECODE_QSTR(q);
                    ov_store_name(q, TOP());
                    sp--;
                    DISPATCH();
                }
                ENTRY(STORE_GLOBAL) {
                    ip++;
                    qstr q;
                    DECODE_QSTR(q);
                    ov_store_global(q, TOP());
                    sp--;
                    DISPATCH();
                }
                ENTRY(DELETE_NAME) {
                    ip++;
                    qstr q;
                    DECODE_QSTR(q);
                    ov_delete_name(q);
                    DISPATCH();
                }
                ENTRY(DELETE_GLOBAL) {
                    ip++;
                    qstr q;
                    DECODE_QSTR(q);
                    ov_delete_global(q);
                    DISPATCH();
                }
                ENTRY(LOAD_ATTR) {
                    ip++;
                    qstr q;
                    DECODE_QSTR(q);
                    ov_obj_t obj = TOP();
                    ov_obj_instance_t *self = plain_instance(obj);
                    if (self != nullptr && q != OV_QSTR___class__ && q != OV_QSTR___next__) {
                        // as instance_load, with a member answered at once
                        ov_map_elem_t *member =
                            ov_member_lookup(&self->members, OV_OBJ_NEW_QSTR(q), ov_member_hint_for(code_state->ip));
                        if (member != nullptr) {
                            SET_TOP(member->value);
                            DISPATCH();
                        }
                        ov_obj_t dest[2] = {OV_OBJ_NULL, OV_OBJ_NULL};
                        ov_obj_instance_load_non_member(obj, q, dest);
                        if (dest[0] != OV_OBJ_NULL) {
                            SET_TOP(dest[1] == OV_OBJ_NULL ? dest[0] : ov_obj_new_bound_meth(dest[0], dest[1]));
                            DISPATCH();
                        }
                    }
                    SET_TOP(ov_load_attr(obj, q));
                    DISPATCH();
                }
                ENTRY(LOAD_METHOD) {
                    ip++;
                    qstr q;
                    DECODE_QSTR(q);
                    ov_obj_t dest[2];
                    if (instance_load(TOP(), q, dest, code_state->ip)) {
                        sp[0] = dest[0];
                        sp[1] = dest[1];
                    } else {
                        ov_load_method(TOP(), q, sp);
                    }
                    sp++;
                    DISPATCH();
                }
                ENTRY(LOAD_SUPER_METHOD) {
                    ip++;
                    qstr q;
                    DECODE_QSTR(q);
                    sp--;
                    ov_load_super_method(q, sp - 1);
                    DISPATCH();
                }
                ENTRY(STORE_ATTR) {
                    ip++;
                    qstr q;
                    DECODE_QSTR(q);
                    ov_obj_instance_t *self = plain_instance(sp[0]);
                    if (self != nullptr && sp[-1] != OV_OBJ_NULL &&
                        !(self->base.type->flags & OV_TF_SPECIAL_ACCESSORS)) {
                        // no property or descriptor in the class: the store goes to the members
                        // (a null value is a deletion, left to the generic store)
                        ov_member_store(&self->members, OV_OBJ_NEW_QSTR(q), sp[-1], ov_member_hint_for(code_state->ip));
                    } else {
                        ov_store_attr(sp[0], q, sp[-1]);
                    }
                    sp -= 2;
                    DISPATCH();
                }
                ENTRY(LOAD_SUBSCR) {
                    ip++;
                    ov_obj_t index = POP();
                    ov_obj_t *item = seq_item_fast(TOP(), index);
                    SET_TOP(item != nullptr ? *item : ov_obj_subscr(TOP(), index, OV_OBJ_SENTINEL));
                    DISPATCH();
                }
                ENTRY(STORE_SUBSCR) {
                    ip++;
                    ov_obj_t *item =
                        ov_obj_is_exact_type(sp[-1], &ov_type_list) ? seq_item_fast(sp[-1], sp[0]) : nullptr;
                    if (item != nullptr && sp[-2] != OV_OBJ_NULL) {
                        *item = sp[-2];
                    } else {
                        ov_obj_subscr(sp[-1], sp[0], sp[-2]);
                    }
                    sp -= 3;
                    DISPATCH();
                }
                ENTRY(DUP_TOP) {
                    ip++;
                    ov_obj_t v = TOP();
                    PUSH(v);
                    DISPATCH();
                }
                ENTRY(DUP_TOP_TWO) {
                    ip++;
                    sp += 2;
                    sp[0] = sp[-2];
                    sp[-1] = sp[-3];
                    DISPATCH();
                }
                ENTRY(POP_TOP) {
                    ip++;
                    sp--;
                    DISPATCH();
                }
                ENTRY(ROT_TWO) {
                    ip++;
                    ov_obj_t t = sp[0];
                    sp[0] = sp[-1];
                    sp[-1] = t;
                    DISPATCH();
                }
                ENTRY(ROT_THREE) {
                    ip++;
                    // The three words lie above the stack's base and above the words the
                    // innermost handler record keeps. Only an exception leaving an async with whose
                    // module rebinds BaseException gets here otherwise (it takes the path meant for
                    // a return marker, one word short).
                    ov_obj_t *floor = code_state->state;
                    if (exc_sp >= exc_stack && OV_EXC_SP_PTR(exc_sp) > floor) {
                        floor = OV_EXC_SP_PTR(exc_sp);
                    }
                    if (OV_UNLIKELY(sp - 2 < floor)) {
                        ov_raise_msg(&ov_type_RuntimeError, OV_MSG("stack underflow"));
                    }
                    ov_obj_t t = sp[0];
                    sp[0] = sp[-1];
                    sp[-1] = sp[-2];
                    sp[-2] = t;
                    DISPATCH();
                }
                ENTRY(BUILD_TUPLE) {
                    ip++;
                    ov_uint_t n;
                    DECODE_UINT(n);
                    ov_obj_t *items = sp - n + 1;
                    ov_obj_t o = ov_obj_new_tuple(n, items);
                    sp = items;
                    *sp = o;
                    DISPATCH();
                }
                ENTRY(BUILD_LIST) {
                    ip++;
                    ov_uint_t n;
                    DECODE_UINT(n);
                    ov_obj_t *items = sp - n + 1;
                    ov_obj_t o = ov_obj_new_list(n, items);
                    sp = items;
                    *sp = o;
                    DISPATCH();
                }
                ENTRY(BUILD_SET) {
                    ip++;
                    ov_uint_t n;
                    DECODE_UINT(n);
                    ov_obj_t *items = sp - n + 1;
                    ov_obj_t o = ov_obj_new_set(n, items);
                    sp = items;
                    *sp = o;
                    DISPATCH();
                }
                ENTRY(BUILD_MAP) {
                    ip++;
                    ov_uint_t n;
                    DECODE_UINT(n);
                    PUSH(ov_obj_new_dict(n));
                    DISPATCH();
                }
                ENTRY(STORE_MAP) {
                    ip++;
                    // The map comes from BUILD_MAP or from calling whatever the name OrderedDict
                    // holds: only a real dict takes the direct store.
                    ov_obj_t map = sp[-2];
                    if (OV_LIKELY(ov_obj_is_dict_or_ordereddict(map))) {
                        ov_obj_dict_store(map, sp[0], sp[-1]);
                    } else {
                        ov_obj_subscr(map, sp[0], sp[-1]);
                    }
                    sp -= 2;
                    DISPATCH();
                }
                ENTRY(BUILD_SLICE) {
                    ip++;
                    ov_uint_t n;
                    DECODE_UINT(n);
                    ov_obj_t step = ov_const_none;
                    if (n == 3) {
                        step = POP();
                    }
                    if ((*ip == OV_BC_LOAD_SUBSCR || *ip == OV_BC_STORE_SUBSCR) &&
                        (ov_obj_get_type(sp[-2])->flags & OV_TF_SUBSCR_STACK_SLICE)) {
                        code_state->ip = ip;  // the subscript is the instruction that runs
                        sp = ov_build_slice_stack_allocated(*ip, sp, step);
                        ip++;
                        DISPATCH();
                    }
                    ov_obj_t stop = POP();
                    SET_TOP(ov_obj_new_slice(TOP(), stop, step));
                    DISPATCH();
                }
                ENTRY(STORE_COMP) {
                    ip++;
                    ov_uint_t n;
                    DECODE_UINT(n);
                    ov_obj_t coll = sp[-(ptrdiff_t)(n >> 2)];
                    switch (n & 3) {
                        case 0:
                            ov_obj_list_append(coll, sp[0]);
                            sp--;
                            break;
                        case 1:
                            ov_obj_dict_store(coll, sp[0], sp[-1]);
                            sp -= 2;
                            break;
                        default:
                            ov_obj_set_store(coll, sp[0]);
                            sp--;
                            break;
                    }
                    DISPATCH();
                }
                ENTRY(UNPACK_SEQUENCE) {
                    ip++;
                    ov_uint_t n;
                    DECODE_UINT(n);
                    ov_unpack_sequence(sp[0], n, sp);
                    sp += n - 1;
                    DISPATCH();
                }
                ENTRY(UNPACK_EX) {
                    ip++;
                    ov_uint_t n;
                    DECODE_UINT(n);
                    ov_unpack_ex(sp[0], n, sp);
                    sp += (n & 0xFF) + ((n >> 8) & 0xFF);
                    DISPATCH();
                }
                ENTRY(MAKE_FUNCTION) {
                    ip++;
                    ov_uint_t n;
                    DECODE_UINT(n);
                    PUSH(ov_make_function_from_proto_fun(code_state->fun_bc->child_table[n], ctx, nullptr));
                    DISPATCH();
                }
                ENTRY(MAKE_FUNCTION_DEFARGS) {
                    ip++;
                    ov_uint_t n;
                    DECODE_UINT(n);
                    sp--;
                    SET_TOP(ov_make_function_from_proto_fun(code_state->fun_bc->child_table[n], ctx, sp));
                    DISPATCH();
                }
                ENTRY(MAKE_CLOSURE) {
                    ip++;
                    ov_uint_t n;
                    DECODE_UINT(n);
                    ov_uint_t k = *ip++;
                    ov_obj_t *base = sp - k + 1;
                    ov_obj_t f = ov_make_closure_from_proto_fun(code_state->fun_bc->child_table[n], ctx, k, base);
                    sp = base;
                    *sp = f;
                    DISPATCH();
                }
                ENTRY(MAKE_CLOSURE_DEFARGS) {
                    ip++;
                    ov_uint_t n;
                    DECODE_UINT(n);
                    ov_uint_t k = *ip++;
                    ov_obj_t *base = sp - k - 1;
                    ov_obj_t f =
                        ov_make_closure_from_proto_fun(code_state->fun_bc->child_table[n], ctx, 0x100 | k, base);
                    sp = base;
                    *sp = f;
                    DISPATCH();
                }
                ENTRY(CALL_FUNCTION) {
                    ip++;
                    ov_uint_t n;
                    DECODE_UINT(n);
                    size_t n_pos = n & 0xFF, n_kw = (n >> 8) & 0xFF;
                    sp -= n_pos + 2 * n_kw;
                    ov_obj_t fun = *sp;
                    if (obj_type_or_null(fun) == &ov_type_bound_meth) {
                        // The function's own word becomes self, in front of the arguments: the
                        // method is called on the stack words without a copy.
                        const ov_obj_bound_meth_t *bound = (const ov_obj_bound_meth_t *)OV_OBJ_TO_PTR(fun);
                        fun = bound->meth;
                        *sp = bound->self;
                        SET_TOP(call_fun(fun, n_pos + 1, n_kw, sp));
                    } else {
                        SET_TOP(call_fun(fun, n_pos, n_kw, sp + 1));
                    }
                    DISPATCH();
                }
                ENTRY(CALL_FUNCTION_VAR_KW) {
                    ip++;
                    ov_uint_t n;
                    DECODE_UINT(n);
                    sp -= (n & 0xFF) + 2 * ((n >> 8) & 0xFF) + 1;
                    SET_TOP(ov_call_method_n_kw_var(false, n, sp));
                    DISPATCH();
                }
                ENTRY(CALL_METHOD) {
                    ip++;
                    ov_uint_t n;
                    DECODE_UINT(n);
                    size_t n_pos = n & 0xFF, n_kw = (n >> 8) & 0xFF;
                    sp -= n_pos + 2 * n_kw + 1;
                    if (sp[1] == OV_OBJ_NULL) {
                        SET_TOP(call_fun(sp[0], n_pos, n_kw, sp + 2));
                    } else {
                        SET_TOP(call_fun(sp[0], n_pos + 1, n_kw, sp + 1));
                    }
                    CHECK_POINT();
                    DISPATCH();
                }
                ENTRY(CALL_METHOD_VAR_KW) {
                    ip++;
                    ov_uint_t n;
                    DECODE_UINT(n);
                    sp -= (n & 0xFF) + 2 * ((n >> 8) & 0xFF) + 2;
                    SET_TOP(ov_call_method_n_kw_var(true, n, sp));
                    DISPATCH();
                }
                ENTRY(JUMP) {
                    ip++;
                    int32_t off;
                    DECODE_SJUMP(off);
                    ip += off;
                    CHECK_POINT();
                    DISPATCH();
                }
                ENTRY(POP_JUMP_IF_TRUE) {
                    ip++;
                    int32_t off;
                    DECODE_SJUMP(off);
                    if (is_true_fast(POP())) {
                        ip += off;
                    }
                    CHECK_POINT();
                    DISPATCH();
                }
                ENTRY(POP_JUMP_IF_FALSE) {
                    ip++;
                    int32_t off;
                    DECODE_SJUMP(off);
                    if (!is_true_fast(POP())) {
                        ip += off;
                    }
                    CHECK_POINT();
                    DISPATCH();
                }
                ENTRY(JUMP_IF_TRUE_OR_POP) {
                    ip++;
                    int32_t off;
                    DECODE_UJUMP(off);
                    if (is_true_fast(TOP())) {
                        ip += off;
                    } else {
                        sp--;
                    }
                    CHECK_POINT();
                    DISPATCH();
                }
                ENTRY(JUMP_IF_FALSE_OR_POP) {
                    ip++;
                    int32_t off;
                    DECODE_UJUMP(off);
                    if (!is_true_fast(TOP())) {
                        ip += off;
                    } else {
                        sp--;
                    }
                    CHECK_POINT();
                    DISPATCH();
                }
                ENTRY(SETUP_EXCEPT) {
                    ip++;
                    int32_t off;
                    DECODE_UJUMP(off);
                    exc_sp++;
                    exc_sp->handler = ip + off;
                    exc_sp->val_sp = (uintptr_t)sp;
                    exc_sp->prev_exc = OV_OBJ_NULL;
                    EXC_SP_SYNC();
                    DISPATCH();
                }
                ENTRY(SETUP_FINALLY) {
                    ip++;
                    int32_t off;
                    DECODE_UJUMP(off);
                    exc_sp++;
                    exc_sp->handler = ip + off;
                    exc_sp->val_sp = (uintptr_t)sp | OV_EXC_SP_FINALLY;
                    exc_sp->prev_exc = OV_OBJ_NULL;
                    EXC_SP_SYNC();
                    DISPATCH();
                }
                ENTRY(SETUP_WITH) {
                    ip++;
                    int32_t off;
                    DECODE_UJUMP(off);
                    // The compiler counts +2 words here: __enter__ is called from C-stack words
                    // so the stack never reaches past (__exit__, self, result).
                    ov_obj_t obj = TOP();
                    ov_load_method(obj, OV_QSTR___exit__, sp);
                    ov_obj_t enter[2];
                    ov_load_method(obj, OV_QSTR___enter__, enter);
                    ov_obj_t ret = ov_call_method_n_kw(0, 0, enter);
                    sp++;  // the self word of __exit__
                    exc_sp++;
                    exc_sp->handler = ip + off;
                    exc_sp->val_sp = (uintptr_t)sp | OV_EXC_SP_FINALLY;
                    exc_sp->prev_exc = OV_OBJ_NULL;
                    EXC_SP_SYNC();
                    PUSH(ret);
                    DISPATCH();
                }
                ENTRY(WITH_CLEANUP) {
                    ip++;
                    ov_obj_t marker = TOP();
                    if (marker == ov_const_none) {
                        // (__exit__, self, None) -> None
                        sp[1] = ov_const_none;
                        sp[2] = ov_const_none;
                        ov_call_method_n_kw(3, 0, sp - 2);
                        sp -= 2;
                        SET_TOP(ov_const_none);
                    } else if (ov_obj_is_small_int(marker)) {
                        // (__exit__, self, value, marker) -> (value, marker)
                        ov_obj_t value = sp[-1];
                        sp[-1] = ov_const_none;
                        sp[0] = ov_const_none;
                        sp[1] = ov_const_none;
                        ov_call_method_n_kw(3, 0, sp - 3);
                        sp -= 2;
                        sp[-1] = value;
                        sp[0] = marker;
                    } else {
                        // (__exit__, self, exc) -> None when swallowed, else exc
                        sp[0] = OV_OBJ_FROM_PTR(ov_obj_get_type(marker));
                        sp[1] = marker;
                        sp[2] = ov_const_none;
                        ov_obj_t ret = ov_call_method_n_kw(3, 0, sp - 2);
                        sp -= 2;
                        SET_TOP(ov_obj_is_true(ret) ? ov_const_none : marker);
                    }
                    DISPATCH();
                }
                ENTRY(END_FINALLY) {
                    ip++;
                    exc_sp--;
                    EXC_SP_SYNC();
                    ov_obj_t t = TOP();
                    if (t == ov_const_none) {
                        sp--;
                        DISPATCH();
                    }
                    if (ov_obj_is_small_int(t)) {
                        sp--;
                        ov_int_t u = OV_OBJ_SMALL_INT_VALUE(t);
                        if (u < 0) {
                            goto unwind_return;
                        }
                        unwind_count = (ov_uint_t)u;
                        goto unwind_jump;
                    }
                    ov_raise_obj(t);
                }
                ENTRY(UNWIND_JUMP) {
                    ip++;
                    int32_t off;
                    DECODE_SJUMP(off);
                    PUSH(OV_OBJ_FROM_PTR(ip + off));
                    unwind_count = *ip++;
                    goto unwind_jump;
                }
            // The unwinding jump (UNWIND_JUMP, resumed by END_FINALLY): the destination is on
            // top of the stack; unwind_count holds the levels left (bits 6-0) and the loop flag.
            unwind_jump : {
                while ((unwind_count & 0x7F) != 0) {
                    unwind_count--;
                    if (OV_EXC_SP_IS_FINALLY(exc_sp) && exc_sp->handler > code_state->ip) {
                        // A finally not yet running: run it, then END_FINALLY resumes here.
                        ov_obj_t dest = TOP();
                        sp = OV_EXC_SP_PTR(exc_sp);
                        PUSH(dest);
                        PUSH(OV_OBJ_NEW_SMALL_INT((ov_int_t)unwind_count));
                        ip = exc_sp->handler;
                        DISPATCH();
                    }
                    if (OV_EXC_SP_IS_FINALLY(exc_sp)) {
                        // Leaving a finally that is running: drop its marker.
                        ov_obj_t dest = TOP();
                        sp -= ov_obj_is_small_int(sp[-1]) ? 2 : 1;
                        SET_TOP(dest);
                    }
                    exc_sp--;
                    EXC_SP_SYNC();
                }
                ip = (const byte *)OV_OBJ_TO_PTR(POP());
                if (unwind_count & 0x80) {
                    sp -= OV_OBJ_ITER_BUF_NSLOTS;
                }
                CHECK_POINT();
                DISPATCH();
            }
                ENTRY(POP_EXCEPT_JUMP) {
                    ip++;
                    int32_t off;
                    DECODE_UJUMP(off);
                    exc_sp--;
                    EXC_SP_SYNC();
                    ip += off;
                    CHECK_POINT();
                    DISPATCH();
                }
                ENTRY(GET_ITER) {
                    ip++;
                    SET_TOP(ov_getiter(TOP(), nullptr));
                    DISPATCH();
                }
                ENTRY(GET_ITER_STACK) {
                    ip++;
                    ov_obj_t obj = TOP();
                    ov_obj_iter_buf_t *buf = (ov_obj_iter_buf_t *)sp;
                    ov_obj_t it = ov_getiter(obj, buf);
                    if (it != OV_OBJ_FROM_PTR(buf)) {
                        sp[0] = OV_OBJ_NULL;
                        sp[1] = it;
                    }
                    sp += OV_OBJ_ITER_BUF_NSLOTS - 1;
                    DISPATCH();
                }
                ENTRY(FOR_ITER) {
                    ip++;
                    int32_t off;
                    DECODE_UJUMP(off);
                    code_state->sp = sp;  // a StopIteration from __next__ ends the loop here
                    ov_obj_t *loop = sp - (OV_OBJ_ITER_BUF_NSLOTS - 1);
                    ov_obj_t it = loop[0] == OV_OBJ_NULL ? loop[1] : OV_OBJ_FROM_PTR(loop);
                    const ov_obj_type_t *it_type = obj_type_or_null(it);
                    ov_obj_t value;
                    if (it_type != nullptr && (it_type->flags & OV_TF_ITER_STREAM) == OV_TF_ITER_NEXT) {
                        // The iterator's own next slot, as the iteration operation would call it.
                        OV_STATE_THREAD(stop_iteration_arg) = OV_OBJ_NULL;
                        value = OV_OBJ_TYPE_GET_ITER_SLOT(it_type, iternext)(it);
                    } else {
                        value = ov_iternext_allow_raise(it);
                    }
                    if (value == OV_OBJ_STOP_ITERATION) {
                        sp = loop - 1;
                        ip += off;
                    } else {
                        PUSH(value);
                    }
                    DISPATCH();
                }
                ENTRY(RETURN_VALUE) {
                unwind_return:
                    while (exc_sp >= exc_stack) {
                        if (OV_EXC_SP_IS_FINALLY(exc_sp) && exc_sp->handler > code_state->ip) {
                            // A finally (or with) not yet running: run it with the value kept,
                            // then END_FINALLY or WITH_CLEANUP resumes the return.
                            ov_obj_t value = TOP();
                            sp = OV_EXC_SP_PTR(exc_sp);
                            PUSH(value);
                            PUSH(OV_OBJ_NEW_SMALL_INT(-1));
                            ip = exc_sp->handler;
                            DISPATCH();
                        }
                        if (OV_EXC_SP_IS_FINALLY(exc_sp)) {
                            // Returning from inside a running finally: drop its marker.
                            ov_obj_t value = TOP();
                            sp -= ov_obj_is_small_int(sp[-1]) ? 2 : 1;
                            SET_TOP(value);
                        }
                        exc_sp--;
                        EXC_SP_SYNC();
                    }
                    nlr_pop();
                    code_state->sp = sp;
                    background_callback_run_all_if_queued();
                    return OV_VM_RETURN_NORMAL;
                }
                ENTRY(RAISE_LAST) {
                    ov_obj_t exc = handled_exception(exc_stack, exc_sp);
                    if (exc == OV_OBJ_NULL) {
                        ov_raise_msg(&ov_type_RuntimeError, OV_MSG("no active exception to reraise"));
                    }
                    ov_raise_obj(exc);
                }
                ENTRY(RAISE_OBJ) {
                    ov_obj_t exc = ov_make_raise_obj(TOP());
                    set_context(exc, handled_exception(exc_stack, exc_sp));
                    ov_raise_obj(exc);
                }
                ENTRY(RAISE_FROM) {
                    ov_obj_t exc = ov_make_raise_obj(sp[-1]);
                    set_context(exc, handled_exception(exc_stack, exc_sp));
                    // On the native part: an instance of a user subclass would keep the cause in
                    // its own dictionary, where the traceback printer never looks.
                    ov_store_attr(
                        ov_obj_is_exception_instance(exc) ? OV_OBJ_FROM_PTR(ov_obj_exception_get_native(exc)) : exc,
                        OV_QSTR___cause__, sp[0]);
                    ov_raise_obj(exc);
                }
                ENTRY(YIELD_VALUE) {
                    nlr_pop();
                    code_state->ip = ip + 1;
                    code_state->sp = sp;
                    EXC_SP_SYNC();
                    return OV_VM_RETURN_YIELD;
                }
                ENTRY(YIELD_FROM) {
                    code_state->sp = sp;  // a StopIteration from the delegate lands here
                    ov_obj_t thrown = inject_exc;
                    inject_exc = OV_OBJ_NULL;
                    ov_obj_t ret;
                    ov_vm_return_kind_t kind = thrown != OV_OBJ_NULL ? ov_resume(sp[-1], OV_OBJ_NULL, thrown, &ret)
                                                                     : ov_resume(sp[-1], sp[0], OV_OBJ_NULL, &ret);
                    if (kind == OV_VM_RETURN_YIELD) {
                        // ip stays here: the next resume sends into the delegate again.
                        SET_TOP(ret);
                        nlr_pop();
                        code_state->sp = sp;
                        EXC_SP_SYNC();
                        return OV_VM_RETURN_YIELD;
                    }
                    if (kind == OV_VM_RETURN_NORMAL) {
                        sp--;
                        SET_TOP(ret);
                        if (thrown != OV_OBJ_NULL &&
                            ov_obj_exception_match(thrown, OV_OBJ_FROM_PTR(&ov_type_GeneratorExit))) {
                            ov_raise_obj(thrown);
                        }
                        ip++;
                        DISPATCH();
                    }
                    ov_raise_obj(ret);
                }
                ENTRY(IMPORT_NAME) {
                    ip++;
                    qstr q;
                    DECODE_QSTR(q);
                    ov_obj_t fromlist = POP();
                    SET_TOP(ov_import_name(q, fromlist, TOP()));
                    DISPATCH();
                }
                ENTRY(IMPORT_FROM) {
                    ip++;
                    qstr q;
                    DECODE_QSTR(q);
                    ov_obj_t v = ov_import_from(TOP(), q);
                    PUSH(v);
                    DISPATCH();
                }
                ENTRY(IMPORT_STAR) {
                    ip++;
                    ov_import_all(TOP());
                    sp--;
                    DISPATCH();
                }
                ENTRY(LOAD_BUILD_CLASS) {
                    ip++;
                    PUSH(ov_load_build_class());
                    DISPATCH();
                }
                ENTRY(UNARY_OP_MULTI) {
                    ov_unary_op_t op = (ov_unary_op_t)(*ip - OV_BC_UNARY_OP_MULTI);
                    SET_TOP(op == OV_UNARY_OP_NOT ? ov_obj_new_bool(!is_true_fast(TOP())) : ov_unary_op(op, TOP()));
                    ip++;
                    DISPATCH();
                }
                ENTRY(BINARY_OP_MULTI) {
                    unsigned op = *ip - OV_BC_BINARY_OP_MULTI;
                    ov_obj_t rhs = POP();
                    ov_obj_t lhs = TOP();
                    ov_obj_t res = binary_op_fast(op, lhs, rhs);
                    if (res == OV_OBJ_NULL) {
                        res = float_op_fast(op, lhs, rhs);
                    }
                    if (res == OV_OBJ_NULL) {
                        res = ov_binary_op((ov_binary_op_t)op, lhs, rhs);
                    }
                    ip++;
                    SET_TOP(res);
                    DISPATCH();
                }
#if TW_VM_SWITCH
                default:
#endif
                    ENTRY(INVALID) {
                        nlr_pop();
                        code_state->state[0] = ov_obj_new_exception_msg(&ov_type_NotImplementedError, OV_MSG("opcode"));
                        return OV_VM_RETURN_EXCEPTION;
                    }
            }
        }

        // ---- the exception path ----
        ov_obj_t exc = OV_OBJ_FROM_PTR(nlr.ret_val);
        const byte *ip = code_state->ip;
        ov_exc_stack_t *const exc_stack = ov_code_state_exc_stack(code_state);
        ov_exc_stack_t *exc_sp = exc_stack + code_state->exc_sp_idx - 1;
        bool is_stop = ov_obj_exception_match(exc, OV_OBJ_FROM_PTR(&ov_type_StopIteration));

        if (is_stop && *ip == OV_BC_FOR_ITER) {
            // __next__ raised StopIteration: the loop ends normally.
            ip++;
            int32_t off = (int32_t)ov_bc_decode_jump_u(&ip);
            code_state->ip = ip + off;
            code_state->sp -= OV_OBJ_ITER_BUF_NSLOTS;
            continue;
        }
        if (is_stop && *ip == OV_BC_YIELD_FROM) {
            // The delegate's __next__ / send raised StopIteration: its value is the result.
            ov_obj_t *sp = code_state->sp - 1;
            *sp = ov_obj_exception_get_value(exc);
            code_state->sp = sp;
            code_state->ip = ip + 1;
            continue;
        }
        ov_obj_fun_bc_t *fun = code_state->fun_bc;
        if (*ip != OV_BC_END_FINALLY && *ip != OV_BC_RAISE_LAST) {
            ov_obj_exception_add_traceback(exc, fun->context->constants.qstr_table[0], ov_code_state_line(fun, ip),
                                           ov_obj_fun_get_name(OV_OBJ_FROM_PTR(fun)));
        }
        // The exception being handled where this one arose becomes its context, also when it
        // arose inside an except block that is being left now.
        set_context(exc, handled_exception(exc_stack, exc_sp));
        while (exc_sp >= exc_stack && exc_sp->handler <= ip) {
            exc_sp--;
        }
        if (exc_sp >= exc_stack) {
            exc_sp->prev_exc = exc;
            ov_obj_t *sp = OV_EXC_SP_PTR(exc_sp);
            *++sp = exc;
            code_state->sp = sp;
            code_state->ip = exc_sp->handler;
            code_state->exc_sp_idx = (uint16_t)(exc_sp - exc_stack + 1);
            continue;
        }
        code_state->exc_sp_idx = 0;
        code_state->state[0] = exc;
        return OV_VM_RETURN_EXCEPTION;
    }
}
