// Built-in functions, bytecode functions and the binding of call arguments into a code state.
#include "py/objfun.h"

#include "py/argcheck.h"
#include "py/ovprint.h"
#include "py/runtime.h"

// ---- built-in functions ----

static ov_obj_t fun_builtin_0_call(ov_obj_t self_in, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    const ov_obj_fun_builtin_fixed_t *self = (const ov_obj_fun_builtin_fixed_t *)OV_OBJ_TO_PTR(self_in);
    ov_arg_check_num_sig(n_args, n_kw, OV_OBJ_FUN_MAKE_SIG(0, 0, false));
    return self->fun._0();
}

static ov_obj_t fun_builtin_1_call(ov_obj_t self_in, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    const ov_obj_fun_builtin_fixed_t *self = (const ov_obj_fun_builtin_fixed_t *)OV_OBJ_TO_PTR(self_in);
    ov_arg_check_num_sig(n_args, n_kw, OV_OBJ_FUN_MAKE_SIG(1, 1, false));
    return self->fun._1(args[0]);
}

static ov_obj_t fun_builtin_2_call(ov_obj_t self_in, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    const ov_obj_fun_builtin_fixed_t *self = (const ov_obj_fun_builtin_fixed_t *)OV_OBJ_TO_PTR(self_in);
    ov_arg_check_num_sig(n_args, n_kw, OV_OBJ_FUN_MAKE_SIG(2, 2, false));
    return self->fun._2(args[0], args[1]);
}

static ov_obj_t fun_builtin_3_call(ov_obj_t self_in, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    const ov_obj_fun_builtin_fixed_t *self = (const ov_obj_fun_builtin_fixed_t *)OV_OBJ_TO_PTR(self_in);
    ov_arg_check_num_sig(n_args, n_kw, OV_OBJ_FUN_MAKE_SIG(3, 3, false));
    return self->fun._3(args[0], args[1], args[2]);
}

static ov_obj_t fun_builtin_var_call(ov_obj_t self_in, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    const ov_obj_fun_builtin_var_t *self = (const ov_obj_fun_builtin_var_t *)OV_OBJ_TO_PTR(self_in);
    ov_arg_check_num_sig(n_args, n_kw, self->sig);
    if (self->sig & 1) {
        // The keyword pairs follow the positional words: view them as a fixed map in place.
        ov_map_t kw_args;
        ov_map_init_fixed_table(&kw_args, n_kw, (const ov_rom_map_elem_t *)(args + n_args));
        return self->fun.kw(n_args, args, &kw_args);
    }
    return self->fun.var(n_args, args);
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_fun_builtin_0, OV_QSTR_function, OV_TF_BINDS_SELF | OV_TF_BUILTIN_FUN, call,
                         fun_builtin_0_call);
OV_DEFINE_CONST_OBJ_TYPE(ov_type_fun_builtin_1, OV_QSTR_function, OV_TF_BINDS_SELF | OV_TF_BUILTIN_FUN, call,
                         fun_builtin_1_call);
OV_DEFINE_CONST_OBJ_TYPE(ov_type_fun_builtin_2, OV_QSTR_function, OV_TF_BINDS_SELF | OV_TF_BUILTIN_FUN, call,
                         fun_builtin_2_call);
OV_DEFINE_CONST_OBJ_TYPE(ov_type_fun_builtin_3, OV_QSTR_function, OV_TF_BINDS_SELF | OV_TF_BUILTIN_FUN, call,
                         fun_builtin_3_call);
OV_DEFINE_CONST_OBJ_TYPE(ov_type_fun_builtin_var, OV_QSTR_function, OV_TF_BINDS_SELF | OV_TF_BUILTIN_FUN, call,
                         fun_builtin_var_call);

// ---- bytecode functions ----

// The parts of the prelude that argument binding and naming need.
typedef struct _fun_prelude_t {
    ov_bc_signature_t sig;
    const byte *info;   // source info: name, then argument names
    const byte *cells;  // n_cell local numbers
    uint32_t n_cell;
    const byte *code;
} fun_prelude_t;

static inline void fun_decode_prelude(const byte *p, fun_prelude_t *pr) {
    if (!((p[0] | p[1]) & 0x80)) {
        // One-byte signature and size info (up to 16 state words, 3 positional parameters, no
        // flags, keyword-only parameters or defaults, 63 info bytes): no loops.
        uint32_t z = p[0], zi = p[1];
        pr->sig.n_state = ((z >> 3) & 0xF) + 1;
        pr->sig.n_exc_stack = (z >> 2) & 1;
        pr->sig.scope_flags = 0;
        pr->sig.n_pos_args = z & 3;
        pr->sig.n_kwonly_args = 0;
        pr->sig.n_def_pos_args = 0;
        pr->n_cell = zi & 1;
        pr->info = p + 2;
        pr->cells = pr->info + ((zi >> 1) & 0x3F);
        pr->code = pr->cells + pr->n_cell;
        return;
    }
    ov_bc_decode_signature_fast(&p, &pr->sig);
    uint32_t n_info;
    ov_bc_decode_size_info_fast(&p, &n_info, &pr->n_cell);
    pr->info = p;
    pr->cells = p + n_info;
    pr->code = pr->cells + pr->n_cell;
}

ov_obj_t ov_obj_new_fun_bc(const ov_obj_t *def_args, const byte *bytecode, const ov_module_context_t *context,
                           ov_raw_code_t *const *child_table) {
    ov_bc_signature_t sig;
    const byte *p = bytecode;
    ov_bc_decode_signature_fast(&p, &sig);
    // Room for every positional default the signature declares, plus the keyword-default dict.
    // A defaults tuple shorter than declared leaves null words: binding then treats those
    // parameters as missing instead of reading past the tuple.
    size_t n_def = sig.n_def_pos_args;
    size_t n_extra = n_def + ((sig.scope_flags & SCOPE_FLAG_DEFKWARGS) ? 1 : 0);
    ov_obj_fun_bc_t *o = ov_obj_malloc_var(ov_obj_fun_bc_t, extra_args, ov_obj_t, n_extra, &ov_type_fun_bc);
    o->context = context;
    o->child_table = child_table;
    o->bytecode = bytecode;
    if (def_args != nullptr) {
        if (def_args[0] != OV_OBJ_NULL) {
            size_t len;
            ov_obj_t *items;
            ov_obj_tuple_get(def_args[0], &len, &items);
            for (size_t i = 0; i < len && i < n_def; i++) {
                o->extra_args[i] = items[i];
            }
        }
        if (def_args[1] != OV_OBJ_NULL && (sig.scope_flags & SCOPE_FLAG_DEFKWARGS)) {
            o->extra_args[n_def] = def_args[1];
        }
    }
    return OV_OBJ_FROM_PTR(o);
}

qstr ov_obj_fun_get_name(ov_obj_t fun) {
    const ov_obj_fun_bc_t *f = (const ov_obj_fun_bc_t *)OV_OBJ_TO_PTR(fun);
    fun_prelude_t pr;
    fun_decode_prelude(f->bytecode, &pr);
    return f->context->constants.qstr_table[ov_decode_uint_value(pr.info)];
}

size_t ov_code_state_line(const ov_obj_fun_bc_t *fun, const byte *ip) {
    ov_bc_prelude_t pr;
    ov_bc_decode_prelude(fun->bytecode, nullptr, &pr);
    return ov_bc_get_line(pr.line_info, pr.line_info_end, (uint32_t)(ip - pr.code));
}

// The common call: only positional arguments, the function without *args, **kwargs, keyword-only
// parameters, keyword defaults or cells, and as many arguments as parameters less the defaults
// used. Binds them into the fresh code state cs (fun_bc and n_state set) and returns true; false
// for every other call, which the general binding handles (also its errors).
static inline bool setup_code_state_positional(ov_code_state_t *cs, const fun_prelude_t *pr, size_t n_args, size_t n_kw,
                                               const ov_obj_t *args) {
    const size_t n_pos = pr->sig.n_pos_args;
    const size_t n_def = pr->sig.n_def_pos_args;
    const size_t n_state = cs->n_state;
    if (n_kw != 0 || pr->sig.scope_flags != 0 || pr->sig.n_kwonly_args != 0 || pr->n_cell != 0 || n_args > n_pos ||
        n_args + n_def < n_pos || n_def > n_pos || n_pos > n_state) {
        return false;
    }
    cs->sp = &cs->state[0] - 1;
    cs->exc_sp_idx = 0;
    // Local i is state[n_state - 1 - i]: the arguments fill the top words downwards.
    ov_obj_t *dst = &cs->state[n_state - 1];
    for (const ov_obj_t *src = args, *end = args + n_args; src != end;) {
        *dst-- = *src++;
    }
    if (n_args < n_pos) {
        const ov_obj_t *defaults = cs->fun_bc->extra_args - (n_pos - n_def);
        for (size_t i = n_args; i < n_pos; i++) {
            *dst-- = defaults[i];
        }
    }
    // The other locals start unbound; the value stack is cleared too, so the collector never sees
    // stale words there.
    for (ov_obj_t *p = &cs->state[0]; p <= dst; p++) {
        *p = OV_OBJ_NULL;
    }
    cs->ip = pr->code;
    return true;
}

// One argument-name index of the prelude (a one-byte index takes no loop).
static inline uint32_t decode_name_index(const byte **p) {
    uint32_t v = *(*p)++;
    if (OV_UNLIKELY(v & 0x80)) {
        v &= 0x7F;
        byte b;
        do {
            b = *(*p)++;
            v = (v << 7) | (b & 0x7F);
        } while (b & 0x80);
    }
    return v;
}

// The common call with keywords: positional and keyword arguments that all name positional
// parameters, the function as for setup_code_state_positional but for n_kw. Each keyword's
// parameter is found by comparing its interned name with the parameter names in order; the
// arguments go straight to their locals and the defaults fill the gaps. Returns false, having
// raised nothing and allocated nothing, for any other call or any error (a keyword that names
// no parameter or one already given, a missing argument): the general binding then starts
// afresh and reports it.
static inline bool setup_code_state_keywords(ov_code_state_t *cs, const fun_prelude_t *pr, size_t n_args, size_t n_kw,
                                             const ov_obj_t *args) {
    const size_t n_pos = pr->sig.n_pos_args;
    const size_t n_def = pr->sig.n_def_pos_args;
    const size_t n_state = cs->n_state;
    if (pr->sig.scope_flags != 0 || pr->sig.n_kwonly_args != 0 || pr->n_cell != 0 || n_args > n_pos || n_def > n_pos ||
        n_pos > n_state) {
        return false;
    }
    for (ov_obj_t *p = &cs->state[0], *end = p + n_state; p != end; p++) {
        *p = OV_OBJ_NULL;
    }
    ov_obj_t *fast = &cs->state[n_state - 1];  // local i is fast[-i]
    for (size_t i = 0; i < n_args; i++) {
        fast[-(ptrdiff_t)i] = args[i];
    }
    const qstr_short_t *qstr_table = cs->fun_bc->context->constants.qstr_table;
    const byte *arg_names = ov_decode_uint_skip(pr->info);
    const ov_obj_t *kws = args + n_args;
    for (size_t j = 0; j < n_kw; j++) {
        ov_obj_t key = kws[2 * j];
        if (!ov_obj_is_qstr(key)) {
            return false;
        }
        qstr q = OV_OBJ_QSTR_VALUE(key);
        const byte *names = arg_names;
        size_t i = 0;
        while (i < n_pos && qstr_table[decode_name_index(&names)] != q) {
            i++;
        }
        if (i == n_pos || fast[-(ptrdiff_t)i] != OV_OBJ_NULL) {
            return false;
        }
        fast[-(ptrdiff_t)i] = kws[2 * j + 1];
    }
    const ov_obj_t *defaults = cs->fun_bc->extra_args - (n_pos - n_def);
    for (size_t i = 0; i < n_pos; i++) {
        if (fast[-(ptrdiff_t)i] == OV_OBJ_NULL) {
            if (i < n_pos - n_def) {
                return false;
            }
            fast[-(ptrdiff_t)i] = defaults[i];
        }
    }
    cs->sp = &cs->state[0] - 1;
    cs->exc_sp_idx = 0;
    cs->ip = pr->code;
    return true;
}

// The loops here run over a few words: vectorised forms would only add set-up work.
__attribute__((optimize("no-tree-vectorize", "no-tree-loop-distribute-patterns"))) ov_obj_t ov_obj_fun_bc_call(
    ov_obj_t self_in, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_fun_stack_check();
    ov_obj_fun_bc_t *self = (ov_obj_fun_bc_t *)OV_OBJ_TO_PTR(self_in);
    fun_prelude_t pr;
    fun_decode_prelude(self->bytecode, &pr);
    const uint32_t n_state = pr.sig.n_state;
    if (OV_UNLIKELY(n_state > 0xFFFF)) {
        ov_raise_msg(&ov_type_RuntimeError, OV_MSG("internal error"));
    }
    // The Python-stack allocation of ov_pystack_alloc inline; it raises when there is no room.
    size_t cs_bytes = OV_ALIGN_UP(ov_code_state_size(n_state, pr.sig.n_exc_stack), 8);
    ov_code_state_t *cs;
    uint8_t *cur = OV_STATE_CTX(pystack_cur);
    if (OV_LIKELY(cs_bytes <= (size_t)(OV_STATE_CTX(pystack_end) - cur))) {
        cs = (ov_code_state_t *)cur;
        OV_STATE_CTX(pystack_cur) = cur + cs_bytes;
    } else {
        cs = (ov_code_state_t *)ov_pystack_alloc(cs_bytes);
    }
    cs->fun_bc = self;
    cs->n_state = (uint16_t)n_state;
    if (!setup_code_state_positional(cs, &pr, n_args, n_kw, args) &&
        (n_kw == 0 || !setup_code_state_keywords(cs, &pr, n_args, n_kw, args))) {
        ov_setup_code_state(cs, n_args, n_kw, args);
    }
    cs->old_globals = ov_globals_get();
    ov_globals_set(self->context->module.globals);
    ov_vm_return_kind_t kind = ov_execute_bytecode(cs, OV_OBJ_NULL);
    ov_globals_set(cs->old_globals);
    ov_obj_t result = kind == OV_VM_RETURN_NORMAL ? *cs->sp : cs->state[0];
    // ov_pystack_free inline
    if ((uint8_t *)cs >= OV_STATE_CTX(pystack_start) && (uint8_t *)cs <= OV_STATE_CTX(pystack_cur)) {
        OV_STATE_CTX(pystack_cur) = (uint8_t *)cs;
    }
    if (OV_LIKELY(kind == OV_VM_RETURN_NORMAL)) {
        return result;
    }
    ov_raise_obj(result);
}

static void fun_bc_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) {
    ov_printf(print, "<function %q at %p>", ov_obj_fun_get_name(o), OV_OBJ_TO_PTR(o));
}

static void fun_bc_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    if (dest[0] != OV_OBJ_NULL) {
        return;  // stores are refused
    }
    const ov_obj_fun_bc_t *f = (const ov_obj_fun_bc_t *)OV_OBJ_TO_PTR(self_in);
    if (attr == OV_QSTR___name__) {
        dest[0] = OV_OBJ_NEW_QSTR(ov_obj_fun_get_name(self_in));
    } else if (attr == OV_QSTR___globals__) {
        dest[0] = OV_OBJ_FROM_PTR(f->context->module.globals);
    }
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_fun_bc, OV_QSTR_function, OV_TF_BINDS_SELF, print, fun_bc_print, call,
                         ov_obj_fun_bc_call, attr, fun_bc_attr);

// Generator and async functions: calling one makes the generator or coroutine (objgenerator).
ov_obj_t ov_obj_gen_wrap_call(ov_obj_t self_in, size_t n_args, size_t n_kw, const ov_obj_t *args);
OV_DEFINE_CONST_OBJ_TYPE(ov_type_gen_wrap, OV_QSTR_generator, OV_TF_BINDS_SELF, call, ov_obj_gen_wrap_call, attr,
                         fun_bc_attr);
OV_DEFINE_CONST_OBJ_TYPE(ov_type_coro_wrap, OV_QSTR_coroutine, OV_TF_BINDS_SELF, call, ov_obj_gen_wrap_call, attr,
                         fun_bc_attr);

// ---- argument binding ----

OV_NORETURN OV_NOINLINE static void raise_arg_count(size_t expected, size_t given) {
    ov_raise_TypeError_varg(OV_MSG("function takes %d positional arguments but %d were given"), (int)expected,
                            (int)given);
}

// Interned name of a keyword key (keys are interned-string words; a str object is looked up).
static qstr kw_key_qstr(ov_obj_t key) {
    if (ov_obj_is_qstr(key)) {
        return OV_OBJ_QSTR_VALUE(key);
    }
    return ov_obj_str_get_qstr(key);
}

void ov_setup_code_state(ov_code_state_t *cs, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_obj_fun_bc_t *self = cs->fun_bc;
    fun_prelude_t pr;
    fun_decode_prelude(self->bytecode, &pr);
    const size_t n_state = cs->n_state;
    const size_t n_pos = pr.sig.n_pos_args;
    const size_t n_kwonly = pr.sig.n_kwonly_args;
    // Untrusted function data (.orv) cannot declare more defaults than parameters.
    const size_t n_def = pr.sig.n_def_pos_args <= n_pos ? pr.sig.n_def_pos_args : n_pos;
    const uint32_t flags = pr.sig.scope_flags;

    cs->sp = &cs->state[0] - 1;
    cs->exc_sp_idx = 0;
    memset(cs->state, 0, n_state * sizeof(ov_obj_t));
    // Local i is fast[-i].
    ov_obj_t *fast = &cs->state[n_state - 1];
    size_t star_local = n_pos + n_kwonly;
    size_t starstar_local = star_local + ((flags & SCOPE_FLAG_VARARGS) ? 1 : 0);
    const size_t n_args_given = n_args;

    if (n_args > n_pos) {
        if (!(flags & SCOPE_FLAG_VARARGS)) {
            raise_arg_count(n_pos, n_args);
        }
        fast[-(ptrdiff_t)star_local] = ov_obj_new_tuple(n_args - n_pos, args + n_pos);
        n_args = n_pos;
    } else if (flags & SCOPE_FLAG_VARARGS) {
        fast[-(ptrdiff_t)star_local] = ov_const_empty_tuple;
    }

    if (n_kw == 0 && !(flags & SCOPE_FLAG_DEFKWARGS)) {
        if (n_args + n_def < n_pos) {
            raise_arg_count(n_pos - n_def, n_args);
        }
        for (size_t i = n_args; i < n_pos; i++) {
            fast[-(ptrdiff_t)i] = self->extra_args[i - (n_pos - n_def)];
        }
    }

    for (size_t i = 0; i < n_args; i++) {
        fast[-(ptrdiff_t)i] = args[i];
    }

    if (n_kw != 0 || (flags & SCOPE_FLAG_DEFKWARGS)) {
        ov_obj_t dict = OV_OBJ_NULL;
        if (flags & SCOPE_FLAG_VARKEYWORDS) {
            dict = ov_obj_new_dict(n_kw);
            fast[-(ptrdiff_t)starstar_local] = dict;
        }
        const qstr_short_t *qstr_table = self->context->constants.qstr_table;
        const byte *arg_names = ov_decode_uint_skip(pr.info);
        const ov_obj_t *kws = args + n_args_given;
        for (size_t j = 0; j < n_kw; j++) {
            ov_obj_t key = kws[2 * j];
            ov_obj_t value = kws[2 * j + 1];
            qstr q = kw_key_qstr(key);
            const byte *names = arg_names;
            size_t i = 0;
            for (; i < n_pos + n_kwonly; i++) {
                if (qstr_table[ov_decode_uint(&names)] == q) {
                    break;
                }
            }
            if (i < n_pos + n_kwonly) {
                if (fast[-(ptrdiff_t)i] != OV_OBJ_NULL) {
                    ov_raise_TypeError_varg(OV_MSG("function got multiple values for argument '%q'"), q);
                }
                fast[-(ptrdiff_t)i] = value;
                continue;
            }
            if (dict == OV_OBJ_NULL) {
                ov_raise_TypeError_varg(OV_MSG("unexpected keyword argument '%q'"), q);
            }
            ov_map_elem_t *elem =
                ov_map_lookup(ov_obj_dict_get_map(dict), OV_OBJ_NEW_QSTR(q), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            if (elem->value != OV_OBJ_NULL) {
                ov_raise_TypeError_varg(OV_MSG("function got multiple values for argument '%q'"), q);
            }
            elem->value = value;
        }
        for (size_t i = n_pos - n_def; i < n_pos; i++) {
            if (fast[-(ptrdiff_t)i] == OV_OBJ_NULL) {
                fast[-(ptrdiff_t)i] = self->extra_args[i - (n_pos - n_def)];
            }
        }
        for (size_t i = n_pos - n_def; i-- > 0;) {
            if (fast[-(ptrdiff_t)i] == OV_OBJ_NULL) {
                ov_raise_TypeError_varg(OV_MSG("function missing required positional argument #%d"), (int)i);
            }
        }
        if (n_kwonly != 0) {
            ov_obj_t kw_defaults = (flags & SCOPE_FLAG_DEFKWARGS) ? self->extra_args[n_def] : OV_OBJ_NULL;
            const byte *names = arg_names;
            for (size_t i = 0; i < n_pos; i++) {
                names = ov_decode_uint_skip(names);
            }
            for (size_t i = n_pos; i < n_pos + n_kwonly; i++) {
                qstr q = qstr_table[ov_decode_uint(&names)];
                if (fast[-(ptrdiff_t)i] != OV_OBJ_NULL) {
                    continue;
                }
                ov_map_elem_t *elem = nullptr;
                if (kw_defaults != OV_OBJ_NULL) {
                    elem = ov_map_lookup(ov_obj_dict_get_map(kw_defaults), OV_OBJ_NEW_QSTR(q), OV_MAP_LOOKUP);
                }
                if (elem == nullptr) {
                    ov_raise_TypeError_varg(OV_MSG("function missing required keyword argument '%q'"), q);
                }
                fast[-(ptrdiff_t)i] = elem->value;
            }
        }
    } else {
        if (n_kwonly != 0) {
            ov_raise_TypeError(OV_MSG("function missing keyword-only argument"));
        }
        if (flags & SCOPE_FLAG_VARKEYWORDS) {
            fast[-(ptrdiff_t)starstar_local] = ov_obj_new_dict(0);
        }
    }

    for (uint32_t c = 0; c < pr.n_cell; c++) {
        size_t local = pr.cells[c];
        if (OV_UNLIKELY(local >= n_state)) {
            ov_raise_msg(&ov_type_RuntimeError, OV_MSG("internal error"));
        }
        fast[-(ptrdiff_t)local] = ov_obj_new_cell(fast[-(ptrdiff_t)local]);
    }
    cs->ip = pr.code;
}
