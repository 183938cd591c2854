// Non-local return: setjmp-style handler records on the C stack.
//
// nlr_push(&buf) returns 0 on the way in and 1 when an exception jumps back to it (buf.ret_val
// holds the exception). nlr_jump runs the jump callbacks of frames deeper than the catching record
// (innermost first), restores the Python stack to its position at the nlr_push and resumes there.
// The register capture is our own (i386 and Thumb-2): glibc's setjmp mangles the saved registers,
// and the collector scans these words conservatively.
//
// No object with a non-trivial destructor may live in a frame that an exception can cross. As with
// setjmp, a local of the pushing function that changes after nlr_push and is read after the jump
// back must be volatile.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define NLR_REGS (10)  // return address, eight callee-saved registers (i386 uses four), stack pointer

typedef struct _nlr_buf_t nlr_buf_t;
struct _nlr_buf_t {
    nlr_buf_t *prev;
    void *ret_val;
    void *regs[NLR_REGS];
#if defined(__thumb2__) && defined(__ARM_FP)
    // s16-s31 are callee-saved under the hard-float calling convention: a jump must restore them
    // like r4-r11, or a float held there by a caller of the handling function would be lost.
    uint32_t float_regs[16];
#endif
    void *pystack;
};
#if defined(__thumb2__) && defined(__ARM_FP)
static_assert(offsetof(nlr_buf_t, float_regs) == 48 && sizeof(nlr_buf_t) == 116, "handler record layout");
#else
static_assert(offsetof(nlr_buf_t, regs) == 8 && sizeof(nlr_buf_t) == 52, "handler record layout");
#endif

typedef void (*nlr_jump_callback_fun_t)(void *ctx);

typedef struct _nlr_jump_callback_node_t nlr_jump_callback_node_t;
struct _nlr_jump_callback_node_t {
    nlr_jump_callback_node_t *prev;
    nlr_jump_callback_fun_t fun;
};

// A callback node that calls func(arg).
typedef struct _nlr_jump_callback_node_call_function_1_t {
    nlr_jump_callback_node_t callback;
    uint32_t func;  // ov_obj_t
    uint32_t arg;
} nlr_jump_callback_node_call_function_1_t;

// A callback node that restores the current globals and locals.
typedef struct _nlr_jump_callback_node_globals_locals_t {
    nlr_jump_callback_node_t callback;
    struct _ov_obj_dict_t *globals;
    struct _ov_obj_dict_t *locals;
} nlr_jump_callback_node_globals_locals_t;

// Saves the context into buf->regs; returns 0, or 1 when resumed by nlr_jump.
extern "C" unsigned int nlr_push_regs(void *regs) __attribute__((returns_twice));

unsigned int nlr_push_tail(nlr_buf_t *top);
void nlr_pop(void);
[[noreturn]] void nlr_jump(void *val);
// Called when no handler exists: enters safe mode (supervisor).
[[noreturn]] void nlr_jump_fail(void *val);

// nlr_push is a macro so that the register save happens in the caller's own frame.
#define nlr_push(buf) (nlr_push_regs((buf)->regs) ? 1 : (nlr_push_tail(buf), 0))

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun);
void nlr_pop_jump_callback(bool run_callback);
void nlr_call_jump_callbacks(nlr_buf_t *nlr);

// Re-raise the exception held by a record.
#define nlr_raise(val) (nlr_jump(OV_OBJ_TO_PTR(val)))
