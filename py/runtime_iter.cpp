// Iteration: getting an iterator (in the caller's four-word buffer when it can be built there),
// the next item, and the __getitem__ fall-back iterator.
#include "py/runtime_api.h"

#include "py/objtype.h"
#include "py/objfun.h"
#include "py/ovstate.h"
#include "py/vm.h"

// The stream line iterator (py/stream.cpp).
extern ov_obj_t ov_stream_unbuffered_iter(ov_obj_t self);

// Side channel for the value a StopIteration carries: the iternext functions return just a
// sentinel, and the value waits here. Null means no value. It is cleared before a native iternext
// runs, so a value left by an earlier iterator can't be taken for this one's.
ov_obj_t ov_stop_iteration_arg_get(void) { return OV_STATE_THREAD(stop_iteration_arg); }

void ov_stop_iteration_arg_set(ov_obj_t value) { OV_STATE_THREAD(stop_iteration_arg) = value; }

// ---- the iterator over an object that only has __getitem__ ----
typedef struct _getitem_iter_t {
    ov_obj_base_t base;
    ov_obj_t method[2];  // __getitem__ in method form
    ov_obj_t index;      // small int
} getitem_iter_t;
static_assert(sizeof(getitem_iter_t) <= sizeof(ov_obj_iter_buf_t), "built in the caller's iteration buffer");

// Asks __getitem__ for index 0, 1, 2 and so on, without consulting a length. IndexError or
// StopIteration ends the iteration and other exceptions are raised again. The index moves on after
// a successful call, so a next call after the end asks for the same index again.
static ov_obj_t getitem_iter_next(ov_obj_t self_in) {
    getitem_iter_t *self = (getitem_iter_t *)OV_OBJ_TO_PTR(self_in);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ov_obj_t args[3] = {self->method[0], self->method[1], self->index};
        ov_obj_t value = ov_call_method_n_kw(1, 0, args);
        self->index = OV_OBJ_NEW_SMALL_INT(OV_OBJ_SMALL_INT_VALUE(self->index) + 1);
        // The handler lives in this frame and must be unlinked before the return, or a later raise
        // would jump into a dead frame.
        nlr_pop();
        return value;
    }
    ov_obj_t exc = OV_OBJ_FROM_PTR(nlr.ret_val);
    if (ov_obj_exception_match(exc, OV_OBJ_FROM_PTR(&ov_type_StopIteration)) ||
        ov_obj_exception_match(exc, OV_OBJ_FROM_PTR(&ov_type_IndexError))) {
        return OV_OBJ_STOP_ITERATION;
    }
    nlr_jump(nlr.ret_val);
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_getitem_iter, OV_QSTR_iterator, OV_TF_ITER_NEXT, iternext, getitem_iter_next);

// ---- getiter / iternext ----
ov_obj_t ov_getiter(ov_obj_t o, ov_obj_iter_buf_t *iter_buf) {
    const ov_obj_type_t *type = ov_obj_get_type(o);
    if (type->flags & OV_TF_ITER_NEXT) {
        return o;  // its own iterator (iterators and streams)
    }
    // The slot is tried before __getitem__. A getter that returns null isn't an error: the search
    // goes on to the fall-back below.
    if (OV_OBJ_TYPE_HAS_SLOT(type, iter)) {
        ov_getiter_fun_t getiter = (type->flags & OV_TF_ITER_CUSTOM)
                                       ? OV_OBJ_TYPE_GET_ITER_SLOT(type, iter_custom)->getiter
                                       : OV_OBJ_TYPE_GET_ITER_SLOT(type, iter);
        // Without a caller's buffer the iterator needs heap room, since it has to outlive this
        // call. The instance getter is left out and receives the null as it is.
        if (iter_buf == nullptr && getiter != ov_obj_instance_getiter) {
            iter_buf = m_new_obj(ov_obj_iter_buf_t);
        }
        ov_obj_t iter = getiter(o, iter_buf);
        if (iter != OV_OBJ_NULL) {
            return iter;
        }
    }
    ov_obj_t dest[2];
    ov_load_method_maybe(o, OV_QSTR___getitem__, dest);
    if (dest[0] != OV_OBJ_NULL) {
        // An iterator built in the caller's buffer is valid only as long as that buffer.
        getitem_iter_t *it =
            iter_buf != nullptr ? (getitem_iter_t *)iter_buf : (getitem_iter_t *)m_new_obj(ov_obj_iter_buf_t);
        it->base.type = &ov_type_getitem_iter;
        it->method[0] = dest[0];
        it->method[1] = dest[1];
        it->index = OV_OBJ_NEW_SMALL_INT(0);
        return OV_OBJ_FROM_PTR(it);
    }
    ov_raise_TypeError_varg(OV_MSG("'%q' object isn't iterable"), (qstr)type->name);
}

ov_iternext_fun_t ov_type_get_iternext(const ov_obj_type_t *type) {
    // The stream flag serves as mask and as value, being the other two bits together. Both bits
    // set selects the stream line iterator, one bit the matching slot, and neither gives null; the
    // callers here test the same mask first, so they don't call a null.
    switch (type->flags & OV_TF_ITER_STREAM) {
        case OV_TF_ITER_STREAM: return ov_stream_unbuffered_iter;
        case OV_TF_ITER_NEXT: return OV_OBJ_TYPE_GET_ITER_SLOT(type, iternext);
        case OV_TF_ITER_CUSTOM: return OV_OBJ_TYPE_GET_ITER_SLOT(type, iter_custom)->iternext;
        default: return nullptr;
    }
}

[[noreturn]] static void raise_not_iterator(ov_obj_t o) {
    ov_raise_TypeError_varg(OV_MSG("'%q' object isn't an iterator"), ov_obj_get_type_qstr(o));
}

// Sets up no handler, so the end of iteration can show in two ways: a native iterator returns the
// sentinel, while a Python __next__ lets its StopIteration escape. Callers must be ready for both;
// ov_iternext folds them into the sentinel.
ov_obj_t ov_iternext_allow_raise(ov_obj_t o) {
    const ov_obj_type_t *type = ov_obj_get_type(o);
    if (OV_LIKELY(type->flags & OV_TF_ITER_STREAM)) {
        OV_STATE_THREAD(stop_iteration_arg) = OV_OBJ_NULL;
        return ov_type_get_iternext(type)(o);
    }
    ov_obj_t dest[2];
    ov_load_method_maybe(o, OV_QSTR___next__, dest);
    if (dest[0] == OV_OBJ_NULL) {
        raise_not_iterator(o);
    }
    return ov_call_method_n_kw(0, 0, dest);
}

ov_obj_t ov_iternext(ov_obj_t o) {
    // The next item may come from an iterator that itself calls ov_iternext, so nesting consumes
    // native stack.
    OV_STACK_CHECK();
    const ov_obj_type_t *type = ov_obj_get_type(o);
    if (OV_LIKELY(type->flags & OV_TF_ITER_STREAM)) {
        OV_STATE_THREAD(stop_iteration_arg) = OV_OBJ_NULL;
        return ov_type_get_iternext(type)(o);
    }
    ov_obj_t dest[2];
    ov_load_method_maybe(o, OV_QSTR___next__, dest);
    if (dest[0] == OV_OBJ_NULL) {
        raise_not_iterator(o);
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ov_obj_t value = ov_call_method_n_kw(0, 0, dest);
        nlr_pop();
        return value;
    }
    ov_obj_t exc = OV_OBJ_FROM_PTR(nlr.ret_val);
    if (ov_obj_exception_match(exc, OV_OBJ_FROM_PTR(&ov_type_StopIteration))) {
        // The value is saved before the exception is dropped, so that a reader of the sentinel can
        // still fetch it.
        ov_obj_t value = ov_obj_exception_get_value(exc);
        OV_STATE_THREAD(stop_iteration_arg) = value;
        return OV_OBJ_STOP_ITERATION;
    }
    nlr_jump(nlr.ret_val);
}

// ---- resuming a delegate (yield from) ----
ov_vm_return_kind_t ov_resume(ov_obj_t self_in, ov_obj_t send_value, ov_obj_t throw_value, ov_obj_t *ret_val) {
    // A null send_value means that throw_value is to be thrown. Outside the generator branch, an
    // exception raised by a delegate's Python method isn't caught here: it leaves as a raise and
    // not as OV_VM_RETURN_EXCEPTION, so callers need a handler as well as a check of the result.
    const ov_obj_type_t *type = ov_obj_get_type(self_in);
    if (type == &ov_type_gen_instance || type == &ov_type_coro_instance) {
        return ov_obj_gen_resume(self_in, send_value, throw_value, ret_val);
    }
    ov_obj_t dest[3];
    if (send_value != OV_OBJ_NULL) {
        // Sending None equals asking for the next item, which lets plain iterators without send
        // act as delegates.
        if (send_value == ov_const_none) {
            if (type->flags & OV_TF_ITER_STREAM) {
                OV_STATE_THREAD(stop_iteration_arg) = OV_OBJ_NULL;
                ov_obj_t item = ov_type_get_iternext(type)(self_in);
                if (item != OV_OBJ_STOP_ITERATION) {
                    *ret_val = item;
                    return OV_VM_RETURN_YIELD;
                }
                // The delegate's end becomes the result of the yield from expression, with None
                // standing for no value.
                ov_obj_t value = OV_STATE_THREAD(stop_iteration_arg);
                *ret_val = value != OV_OBJ_NULL ? value : ov_const_none;
                return OV_VM_RETURN_NORMAL;
            }
            ov_load_method_maybe(self_in, OV_QSTR___next__, dest);
            if (dest[0] != OV_OBJ_NULL) {
                *ret_val = ov_call_method_n_kw(0, 0, dest);
                return OV_VM_RETURN_YIELD;
            }
        }
        ov_load_method(self_in, OV_QSTR_send, dest);
        dest[2] = send_value;
        *ret_val = ov_call_method_n_kw(1, 0, dest);
        return OV_VM_RETURN_YIELD;
    }
    // For GeneratorExit the delegate gets close rather than throw, and a close that returns counts
    // as a normal end.
    if (ov_obj_exception_match(throw_value, OV_OBJ_FROM_PTR(&ov_type_GeneratorExit))) {
        ov_load_method_maybe(self_in, OV_QSTR_close, dest);
        if (dest[0] != OV_OBJ_NULL) {
            *ret_val = ov_call_method_n_kw(0, 0, dest);
            return OV_VM_RETURN_NORMAL;
        }
    } else {
        ov_load_method_maybe(self_in, OV_QSTR_throw, dest);
        if (dest[0] != OV_OBJ_NULL) {
            dest[2] = throw_value;
            *ret_val = ov_call_method_n_kw(1, 0, dest);
            return OV_VM_RETURN_YIELD;
        }
    }
    // The delegate had no method to take the exception, so it goes back to the caller.
    // StopIteration is replaced by RuntimeError, because it would otherwise look like the ordinary
    // end of the generator.
    if (ov_obj_exception_match(throw_value, OV_OBJ_FROM_PTR(&ov_type_StopIteration))) {
        *ret_val = ov_obj_new_exception_msg(&ov_type_RuntimeError, OV_MSG("generator raised StopIteration"));
    } else {
        *ret_val = ov_make_raise_obj(throw_value);
    }
    return OV_VM_RETURN_EXCEPTION;
}
