// Raise helpers and the pending exception (Ctrl-C, reload).
#include <string.h>

#include "py/errno_numbers.h"
#include "py/objexcept.h"
#include "py/ovprint.h"
#include "py/services.h"
#include "py/runtime.h"

// The helpers below build an exception object and end up here. nlr_raise jumps to the innermost
// nlr_push and does not come back, so nothing after a call to one of them runs.
void ov_raise_obj(ov_obj_t exc) { nlr_raise(exc); }

void ov_raise_msg(const ov_obj_type_t *exc_type, ov_rom_error_text_t msg) {
    ov_raise_obj(ov_obj_new_exception_msg(exc_type, msg));
}

// Takes a va_list because C cannot forward a "..." list from one variadic function to another;
// ov_raise_msg_varg and the RAISE_VARG functions all start their own list and hand it on here.
void ov_raise_msg_vlist(const ov_obj_type_t *exc_type, ov_rom_error_text_t fmt, va_list argptr) {
    ov_raise_obj(ov_obj_new_exception_msg_vlist(exc_type, fmt, argptr));
}

void ov_raise_msg_varg(const ov_obj_type_t *exc_type, ov_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    ov_raise_msg_vlist(exc_type, fmt, ap);
}

void ov_raise_msg_str(const ov_obj_type_t *exc_type, const char *msg) {
    // A null msg gives an exception without a message. The raise does not return, so the
    // formatting below sees a real string.
    if (msg == nullptr) {
        ov_raise_obj(ov_obj_new_exception(exc_type));
    }
    // The text goes in as an argument, not as the format, so a percent sign in msg is not taken
    // for a conversion.
    ov_raise_msg_varg(exc_type, OV_MSG("%s"), msg);
}

void ov_raise_type_arg(const ov_obj_type_t *exc_type, ov_obj_t arg) {
    ov_raise_obj(ov_obj_new_exception_arg1(exc_type, arg));
}

void ov_raise_ValueError(ov_rom_error_text_t msg) { ov_raise_msg(&ov_type_ValueError, msg); }
void ov_raise_TypeError(ov_rom_error_text_t msg) { ov_raise_msg(&ov_type_TypeError, msg); }
void ov_raise_AttributeError(ov_rom_error_text_t msg) { ov_raise_msg(&ov_type_AttributeError, msg); }
void ov_raise_RuntimeError(ov_rom_error_text_t msg) { ov_raise_msg(&ov_type_RuntimeError, msg); }
void ov_raise_IndexError(ov_rom_error_text_t msg) { ov_raise_msg(&ov_type_IndexError, msg); }
void ov_raise_NotImplementedError(ov_rom_error_text_t msg) { ov_raise_msg(&ov_type_NotImplementedError, msg); }
void ov_raise_ConnectionError(ov_rom_error_text_t msg) { ov_raise_msg(&ov_type_ConnectionError, msg); }
void ov_raise_OSError_msg(ov_rom_error_text_t msg) { ov_raise_msg(&ov_type_OSError, msg); }

// Generates one formatting raiser per exception type; each needs a body of its own for va_start.
#define RAISE_VARG(fn, type)                  \
    void fn(ov_rom_error_text_t fmt, ...) {   \
        va_list ap;                           \
        va_start(ap, fmt);                    \
        ov_raise_msg_vlist(&(type), fmt, ap); \
    }
RAISE_VARG(ov_raise_ValueError_varg, ov_type_ValueError)
RAISE_VARG(ov_raise_TypeError_varg, ov_type_TypeError)
RAISE_VARG(ov_raise_RuntimeError_varg, ov_type_RuntimeError)
RAISE_VARG(ov_raise_IndexError_varg, ov_type_IndexError)
RAISE_VARG(ov_raise_NotImplementedError_varg, ov_type_NotImplementedError)
RAISE_VARG(ov_raise_OverflowError_varg, ov_type_OverflowError)
#undef RAISE_VARG

void ov_raise_OSError(int errno_) { ov_raise_type_arg(&ov_type_OSError, OV_OBJ_NEW_SMALL_INT(errno_)); }

// The exception gets two arguments, the number first and the text second, where ov_raise_OSError
// gives the number alone.
void ov_raise_OSError_errno_str(int errno_, ov_obj_t str) {
    ov_obj_t args[2] = {OV_OBJ_NEW_SMALL_INT(errno_), str};
    ov_raise_obj(ov_obj_new_exception_args(&ov_type_OSError, 2, args));
}

void ov_raise_BrokenPipeError(void) { ov_raise_type_arg(&ov_type_BrokenPipeError, OV_OBJ_NEW_SMALL_INT(TW_EPIPE)); }

void ov_raise_ZeroDivisionError(void) { ov_raise_msg(&ov_type_ZeroDivisionError, OV_MSG("division by zero")); }

// OV_OBJ_NULL means no value at all and gives an exception without an argument; any other object,
// None included, becomes its argument.
void ov_raise_StopIteration(ov_obj_t arg) {
    if (arg == OV_OBJ_NULL) {
        ov_raise_obj(ov_obj_new_exception(&ov_type_StopIteration));
    }
    ov_raise_type_arg(&ov_type_StopIteration, arg);
}

void ov_raise_TypeError_int_conversion(ov_obj_t arg) {
    ov_raise_TypeError_varg(OV_MSG("can't convert %s to int"), ov_obj_get_type_str(arg));
}

void ov_raise_recursion_depth(void) { ov_raise_RuntimeError(OV_MSG("maximum recursion depth exceeded")); }

// ---- pending exception ----
void ov_sched_exception(ov_obj_t exc) { __atomic_store_n(&OV_STATE_VM(ov_pending_exception), exc, __ATOMIC_SEQ_CST); }

// Runs in interrupt context or on another thread: it stores two words and gives a semaphore.
void ov_sched_keyboard_interrupt(void) {
    // The exception object is preallocated and reused, so the traceback of an earlier raise is
    // dropped first. This must precede the store below: once pending, the object may be taken and
    // raised at any moment.
    OV_STATE_VM(ov_kbd_exception).traceback = (ov_obj_traceback_t *)&ov_const_empty_traceback_obj;
    ov_sched_exception(OV_OBJ_FROM_PTR(&OV_STATE_VM(ov_kbd_exception)));
    // Given last, so that code woken by the semaphore finds the exception already pending.
    ov_interrupt_sem_give();
}

// Same order as for the keyboard interrupt, but no semaphore is given. There is one pending slot,
// so the later of two scheduled exceptions replaces the earlier.
void ov_sched_reload(void) {
    OV_STATE_VM(ov_reload_exception).traceback = (ov_obj_traceback_t *)&ov_const_empty_traceback_obj;
    ov_sched_exception(OV_OBJ_FROM_PTR(&OV_STATE_VM(ov_reload_exception)));
}

// Only looks: the exception stays pending until ov_handle_pending_internal takes it. A pending
// reload counts as well as Ctrl-C.
bool ov_hal_is_interrupted(void) {
    return __atomic_load_n(&OV_STATE_VM(ov_pending_exception), __ATOMIC_SEQ_CST) != OV_OBJ_NULL;
}

// OV_HANDLE_PENDING_NONE leaves the slot alone. Any other behaviour empties it, and only
// OV_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS then raises what was there; otherwise it is dropped.
void ov_handle_pending_internal(int behaviour) {
    if (behaviour == OV_HANDLE_PENDING_NONE) {
        return;
    }
    // A plain load settles the usual case without turning interrupts off.
    if (__atomic_load_n(&OV_STATE_VM(ov_pending_exception), __ATOMIC_SEQ_CST) == OV_OBJ_NULL) {
        return;
    }
    // Taken and cleared with interrupts off, so a store from the serial callback cannot be lost.
    common_hal_mcu_disable_interrupts();
    ov_obj_t exc = __atomic_exchange_n(&OV_STATE_VM(ov_pending_exception), OV_OBJ_NULL, __ATOMIC_SEQ_CST);
    // Interrupts must be on again before nlr_raise, which would leave this function with them
    // still off.
    common_hal_mcu_enable_interrupts();
    // Tested again because the slot may have been emptied between the first load and the exchange.
    if (exc != OV_OBJ_NULL && behaviour == OV_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS) {
        nlr_raise(exc);
    }
}

// Callbacks run first, so an exception that one of them schedules is dealt with in this same call.
// With raise_exc false a pending exception is discarded, not kept for later.
void ov_handle_pending(bool raise_exc) {
    background_callback_run_all();
    ov_handle_pending_internal(raise_exc ? OV_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS
                                         : OV_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
}

// Must run before anything is scheduled, since the schedulers hand out pointers to these objects.
// The slot is emptied first so that it does not refer to an object being set up.
void ov_exceptions_init(void) {
    ov_sched_exception(OV_OBJ_NULL);
    ov_obj_exception_initialize0(&OV_STATE_VM(ov_kbd_exception), &ov_type_KeyboardInterrupt);
    ov_obj_exception_initialize0(&OV_STATE_VM(ov_reload_exception), &ov_type_ReloadException);
    ov_obj_exception_initialize0(&OV_STATE_VM(ov_generator_exit_obj), &ov_type_GeneratorExit);
}

// ---- calls that report instead of raising ----
ov_obj_t ov_call_function_1_protected(ov_obj_t fun, ov_obj_t arg) {
    nlr_buf_t nlr;
    // nlr_push returns 0 when the guard is set and control comes back here with a nonzero result
    // if the call raises.
    if (nlr_push(&nlr) == 0) {
        ov_obj_t ret = ov_call_function_1(fun, arg);
        // The guard lives in this stack frame, so it has to be unlinked before returning.
        nlr_pop();
        return ret;
    }
    // A raise has already unlinked the guard, so there is no nlr_pop on this path. The caller
    // learns of the failure only from the null result.
    ov_obj_print_exception(&ov_plat_print, OV_OBJ_FROM_PTR(nlr.ret_val));
    return OV_OBJ_NULL;
}
