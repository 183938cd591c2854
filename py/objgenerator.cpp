// Generators and coroutines: a bytecode activation kept in a heap object and resumed step by step.
//
// States: not started (sp below state), suspended after a yield, running (pend_exc null) and
// finished (ip null). A generator that returned or raised stays finished.
#include "py/objfun.h"
#include "py/ovprint.h"
#include "py/runtime.h"
#include "py/runtime_api.h"

// Calling a generator or async function: make the object, bind the arguments, run nothing.
ov_obj_t ov_obj_gen_wrap_call(ov_obj_t self_in, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_obj_fun_bc_t *fun = (ov_obj_fun_bc_t *)OV_OBJ_TO_PTR(self_in);
    uint32_t n_state, n_exc_stack;
    // Only the two sizes are needed here, to work out the allocation; ov_setup_code_state decodes
    // the prelude again for the binding.
    ov_bc_decode_state_size(fun->bytecode, &n_state, &n_exc_stack);
    // The count is kept in a 16-bit field, so 65536 would be stored as 0 and the locals would be
    // addressed from the wrong end of the state.
    if (OV_UNLIKELY(n_state > 0xFFFF)) {
        ov_raise_msg(&ov_type_RuntimeError, OV_MSG("internal error"));
    }
    // Both wrapper types share this call slot; the type of the function object alone decides which
    // kind of instance is made.
    const ov_obj_type_t *type = fun->base.type == &ov_type_gen_wrap ? &ov_type_gen_instance : &ov_type_coro_instance;
    // The code state with its locals and value stack sits at the end of the heap object, not on
    // the Python stack as in ov_obj_fun_bc_call, because it must outlive this call.
    size_t size = offsetof(ov_obj_gen_instance_t, code_state) + ov_code_state_size(n_state, n_exc_stack);
    ov_obj_gen_instance_t *o = (ov_obj_gen_instance_t *)ov_obj_malloc_helper(size, type);
    o->pend_exc = ov_const_none;
    // ov_setup_code_state reads fun_bc and n_state, so both must be set before it runs.
    o->code_state.fun_bc = fun;
    o->code_state.n_state = (uint16_t)n_state;
    // Binding errors are raised here, at the call, not at the first resume. Binding also leaves sp
    // one word below state, which is the mark of a generator not yet started.
    ov_setup_code_state(&o->code_state, n_args, n_kw, args);
    return OV_OBJ_FROM_PTR(o);
}

ov_vm_return_kind_t ov_obj_gen_resume(ov_obj_t self_in, ov_obj_t send_value, ov_obj_t throw_value, ov_obj_t *ret_val) {
    ov_fun_stack_check();
    ov_obj_gen_instance_t *self = (ov_obj_gen_instance_t *)OV_OBJ_TO_PTR(self_in);
    ov_code_state_t *cs = &self->code_state;
    // Resuming a finished generator runs no bytecode and reports a normal return of None; this is
    // how close() on one simply returns.
    if (cs->ip == nullptr) {
        *ret_val = ov_const_none;
        return OV_VM_RETURN_NORMAL;
    }
    // A null here means the body is still inside ov_execute_bytecode further up the C stack, for
    // example when a generator calls next() on itself; its single code state cannot be entered
    // twice.
    if (self->pend_exc == OV_OBJ_NULL) {
        ov_raise_ValueError(OV_MSG("generator already executing"));
    }
    // An exception left by pend_throw takes the place of whatever the caller wanted thrown,
    // including nothing.
    if (self->pend_exc != ov_const_none) {
        throw_value = self->pend_exc;
    }
    if (cs->sp >= cs->state) {
        // Started: the value of the suspended yield expression.
        *cs->sp = send_value != OV_OBJ_NULL ? send_value : ov_const_none;
    } else if (send_value != OV_OBJ_NULL && send_value != ov_const_none) {
        ov_raise_TypeError(OV_MSG("can't send non-None value to a just-started generator"));
    }
    // Marks the generator as running. This comes after the checks that raise, so a refused send
    // leaves it idle and still usable.
    self->pend_exc = OV_OBJ_NULL;
    cs->old_globals = ov_globals_get();
    ov_globals_set(cs->fun_bc->context->module.globals);
    ov_vm_return_kind_t kind = ov_execute_bytecode(cs, throw_value);
    // An exception in the body comes back as a return kind, so the caller's globals are restored
    // on that path too.
    ov_globals_set(cs->old_globals);
    // Idle again with nothing pending; without this the next resume would be refused as already
    // executing.
    self->pend_exc = ov_const_none;
    switch (kind) {
        case OV_VM_RETURN_NORMAL:
            cs->ip = nullptr;
            *ret_val = *cs->sp;
            break;
        case OV_VM_RETURN_YIELD:
            *ret_val = *cs->sp;
            *cs->sp = ov_const_none;  // the frame keeps no reference to the yielded value
            break;
        case OV_VM_RETURN_EXCEPTION:
        default:
            cs->ip = nullptr;
            *ret_val = cs->state[0];
            // A StopIteration escaping the body would look to the consumer like an ordinary end of
            // iteration, so it is replaced by a RuntimeError.
            if (ov_obj_exception_match(*ret_val, OV_OBJ_FROM_PTR(&ov_type_StopIteration))) {
                *ret_val = ov_obj_new_exception_msg(&ov_type_RuntimeError, OV_MSG("generator raised StopIteration"));
            }
            break;
    }
    return kind;
}

// Resumes and turns the outcome into a value, an exception or (for iteration) the end.
static ov_obj_t gen_resume_and_raise(ov_obj_t self_in, ov_obj_t send_value, ov_obj_t throw_value, bool for_iteration) {
    ov_obj_t ret;
    switch (ov_obj_gen_resume(self_in, send_value, throw_value, &ret)) {
        case OV_VM_RETURN_YIELD: return ret;
        case OV_VM_RETURN_NORMAL: {
            // A null value stands for a return of None, so a bare end and an explicit None look
            // the same to the consumer.
            ov_obj_t value = ret == ov_const_none ? OV_OBJ_NULL : ret;
            // Iteration ends without raising: the return value is put aside and a sentinel is
            // returned. send() and throw() raise a real StopIteration instead.
            if (for_iteration) {
                ov_stop_iteration_arg_set(value);
                return OV_OBJ_STOP_ITERATION;
            }
            ov_raise_StopIteration(value);
        }
        case OV_VM_RETURN_EXCEPTION:
        default: ov_raise_obj(ret);
    }
}

// Sends None, the one value a generator that has not started accepts, so the same call serves the
// first step and later ones.
static ov_obj_t gen_instance_iternext(ov_obj_t self_in) {
    return gen_resume_and_raise(self_in, ov_const_none, OV_OBJ_NULL, true);
}

static ov_obj_t gen_instance_send(ov_obj_t self_in, ov_obj_t send_value) {
    return gen_resume_and_raise(self_in, send_value, OV_OBJ_NULL, false);
}
static OV_DEFINE_CONST_FUN_OBJ_2(gen_instance_send_obj, gen_instance_send);

static ov_obj_t gen_instance_throw(size_t n_args, const ov_obj_t *args) {
    // throw(exc) or throw(type, value): a given value that is not None replaces the type.
    ov_obj_t exc = args[1];
    if (n_args == 3 && args[2] != ov_const_none) {
        exc = args[2];
    }
    return gen_resume_and_raise(args[0], OV_OBJ_NULL, exc, false);
}
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(gen_instance_throw_obj, 2, 4, gen_instance_throw);

// Throws GeneratorExit at the suspended point. A body that returns, or lets GeneratorExit out,
// counts as closed; another exception goes on to the caller, and a further yield is an error.
static ov_obj_t gen_instance_close(ov_obj_t self_in) {
    ov_obj_t gen_exit = OV_OBJ_FROM_PTR(&OV_STATE_VM(ov_generator_exit_obj));
    // The exception object is shared by the whole VM, so traceback entries from an earlier close
    // must be dropped before it is thrown again.
    ov_obj_exception_clear_traceback(gen_exit);
    ov_obj_t ret;
    switch (ov_obj_gen_resume(self_in, OV_OBJ_NULL, gen_exit, &ret)) {
        case OV_VM_RETURN_YIELD: ov_raise_RuntimeError(OV_MSG("generator ignored GeneratorExit"));
        case OV_VM_RETURN_EXCEPTION:
            if (ov_obj_exception_match(ret, OV_OBJ_FROM_PTR(&ov_type_GeneratorExit))) {
                return ov_const_none;
            }
            ov_raise_obj(ret);
        default: return ov_const_none;
    }
}
static OV_DEFINE_CONST_FUN_OBJ_1(gen_instance_close_obj, gen_instance_close);

// Stores an exception for the next resume to throw and returns the one it replaces, or None.
// Nothing runs here, and passing None cancels a pending exception.
static ov_obj_t gen_instance_pend_throw(ov_obj_t self_in, ov_obj_t exc_in) {
    ov_obj_gen_instance_t *self = (ov_obj_gen_instance_t *)OV_OBJ_TO_PTR(self_in);
    if (self->pend_exc == OV_OBJ_NULL) {
        ov_raise_ValueError(OV_MSG("generator already executing"));
    }
    ov_obj_t prev = self->pend_exc;
    self->pend_exc = exc_in;
    return prev;
}
static OV_DEFINE_CONST_FUN_OBJ_2(gen_instance_pend_throw_obj, gen_instance_pend_throw);

static void gen_instance_print(const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind) {
    ov_obj_gen_instance_t *self = (ov_obj_gen_instance_t *)OV_OBJ_TO_PTR(self_in);
    qstr name = ov_obj_fun_get_name(OV_OBJ_FROM_PTR(self->code_state.fun_bc));
    if (self->base.type == &ov_type_coro_instance) {
        ov_printf(print, "<coroutine object '%q' at %p>", name, OV_OBJ_TO_PTR(self_in));
    } else {
        ov_printf(print, "<generator object '%q' at %p>", name, OV_OBJ_TO_PTR(self_in));
    }
}

static const ov_rom_map_elem_t gen_instance_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_close), OV_ROM_PTR(&gen_instance_close_obj)},
    {OV_ROM_QSTR(OV_QSTR_send), OV_ROM_PTR(&gen_instance_send_obj)},
    {OV_ROM_QSTR(OV_QSTR_throw), OV_ROM_PTR(&gen_instance_throw_obj)},
    {OV_ROM_QSTR(OV_QSTR_pend_throw), OV_ROM_PTR(&gen_instance_pend_throw_obj)},
};
static OV_DEFINE_CONST_DICT(gen_instance_locals_dict, gen_instance_locals_dict_table);

OV_DEFINE_CONST_OBJ_TYPE(ov_type_gen_instance, OV_QSTR_generator, OV_TF_ITER_NEXT, print, gen_instance_print, iternext,
                         gen_instance_iternext, locals_dict, &gen_instance_locals_dict);

// A coroutine is awaited through itself.
static const ov_rom_map_elem_t coro_instance_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_close), OV_ROM_PTR(&gen_instance_close_obj)},
    {OV_ROM_QSTR(OV_QSTR_send), OV_ROM_PTR(&gen_instance_send_obj)},
    {OV_ROM_QSTR(OV_QSTR_throw), OV_ROM_PTR(&gen_instance_throw_obj)},
    {OV_ROM_QSTR(OV_QSTR_pend_throw), OV_ROM_PTR(&gen_instance_pend_throw_obj)},
    {OV_ROM_QSTR(OV_QSTR___await__), OV_ROM_PTR(&ov_identity_obj)},
};
static OV_DEFINE_CONST_DICT(coro_instance_locals_dict, coro_instance_locals_dict_table);

OV_DEFINE_CONST_OBJ_TYPE(ov_type_coro_instance, OV_QSTR_coroutine, OV_TF_ITER_NEXT, print, gen_instance_print, iternext,
                         gen_instance_iternext, locals_dict, &coro_instance_locals_dict);
