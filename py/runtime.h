// Raising exceptions and the pending exception.
//
// Every raise helper never returns: it makes an exception object and jumps to the innermost
// handler record (py/nlr.h). Messages are compressed texts written as OV_MSG("...").
//
//   ov_raise_ValueError(OV_MSG("bad value"));
//   ov_raise_TypeError_varg(OV_MSG("can't convert %s to int"), ov_obj_get_type_str(o));
//   ov_raise_OSError(TW_ENOENT);
//
// The pending exception (Ctrl-C, reload) is stored by other contexts and taken by the main
// thread at the VM's check points with interrupts disabled.
#pragma once

#include <stdarg.h>

#include "py/obj.h"
#include "py/objexcept.h"
#include "py/nlr.h"
#include "py/ovstate.h"
#include "py/services.h"

[[noreturn]] void ov_raise_obj(ov_obj_t exc);
[[noreturn]] void ov_raise_msg(const ov_obj_type_t *exc_type, ov_rom_error_text_t msg);
[[noreturn]] void ov_raise_msg_varg(const ov_obj_type_t *exc_type, ov_rom_error_text_t fmt, ...);
[[noreturn]] void ov_raise_msg_vlist(const ov_obj_type_t *exc_type, ov_rom_error_text_t fmt, va_list argptr);
[[noreturn]] void ov_raise_msg_str(const ov_obj_type_t *exc_type, const char *msg);
[[noreturn]] void ov_raise_type_arg(const ov_obj_type_t *exc_type, ov_obj_t arg);
[[noreturn]] void ov_raise_ValueError(ov_rom_error_text_t msg);
[[noreturn]] void ov_raise_TypeError(ov_rom_error_text_t msg);
[[noreturn]] void ov_raise_AttributeError(ov_rom_error_text_t msg);
[[noreturn]] void ov_raise_RuntimeError(ov_rom_error_text_t msg);
[[noreturn]] void ov_raise_IndexError(ov_rom_error_text_t msg);
[[noreturn]] void ov_raise_NotImplementedError(ov_rom_error_text_t msg);
[[noreturn]] void ov_raise_ConnectionError(ov_rom_error_text_t msg);
[[noreturn]] void ov_raise_OSError_msg(ov_rom_error_text_t msg);
[[noreturn]] void ov_raise_ValueError_varg(ov_rom_error_text_t fmt, ...);
[[noreturn]] void ov_raise_TypeError_varg(ov_rom_error_text_t fmt, ...);
[[noreturn]] void ov_raise_RuntimeError_varg(ov_rom_error_text_t fmt, ...);
[[noreturn]] void ov_raise_IndexError_varg(ov_rom_error_text_t fmt, ...);
[[noreturn]] void ov_raise_NotImplementedError_varg(ov_rom_error_text_t fmt, ...);
[[noreturn]] void ov_raise_OverflowError_varg(ov_rom_error_text_t fmt, ...);
[[noreturn]] void ov_raise_OSError(int errno_);
[[noreturn]] void ov_raise_OSError_errno_str(int errno_, ov_obj_t str);
[[noreturn]] void ov_raise_BrokenPipeError(void);
[[noreturn]] void ov_raise_ZeroDivisionError(void);
[[noreturn]] void ov_raise_StopIteration(ov_obj_t arg);
[[noreturn]] void ov_raise_TypeError_int_conversion(ov_obj_t arg);
[[noreturn]] void ov_raise_recursion_depth(void);
[[noreturn]] void ov_raise_deinited_error(void);

// Pending exception.
void ov_sched_keyboard_interrupt(void);
void ov_sched_reload(void);  // makes ov_reload_exception pending (reload requests)
void ov_sched_exception(ov_obj_t exc);
bool ov_hal_is_interrupted(void);  // an exception is pending
#define OV_HANDLE_PENDING_NONE (0)
#define OV_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS (1)
#define OV_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS (2)
void ov_handle_pending_internal(int behaviour);
// Runs the queued background callbacks (supervisor), then raises a pending exception.
void ov_handle_pending(bool raise_exc);

// ov_sched_keyboard_interrupt gives the interrupt semaphore (py/services.h: ov_interrupt_sem_take).

// Interpreter set-up for a run (runtime); the parts of this subsystem are initialised here.
void ov_init(void);
void ov_deinit(void);
// Resets the exception state for a run (called by ov_init): pending cleared, preallocated
// exceptions initialised.
void ov_exceptions_init(void);

// Jump callback that calls func(arg) / restores globals and locals.
void ov_call_function_1_from_nlr_jump_callback(void *ctx);
void ov_globals_locals_set_from_nlr_jump_callback(void *ctx);

static inline ov_obj_dict_t *ov_locals_get(void) { return OV_STATE_THREAD(dict_locals); }
static inline void ov_locals_set(ov_obj_dict_t *d) { OV_STATE_THREAD(dict_locals) = d; }
static inline ov_obj_dict_t *ov_globals_get(void) { return OV_STATE_THREAD(dict_globals); }
static inline void ov_globals_set(ov_obj_dict_t *d) { OV_STATE_THREAD(dict_globals) = d; }
