// Non-local return: our own register save and restore for i386 (the host build) and Thumb-2 (the
// chip). glibc's setjmp mangles the saved stack and frame pointers, which the collector must read
// as plain words.
#include "py/nlr.h"

#include "py/obj.h"
#include "py/ovstate.h"
#include "py/services.h"
#include "py/runtime.h"

#ifdef TW_SANITIZE
extern "C" void __asan_handle_no_return(void);
#endif

extern "C" [[noreturn]] void nlr_jump_regs(void *regs);

#if defined(__i386__)
// regs layout: [0] return address, [1] ebx, [2] esi, [3] edi, [4] ebp, [5..8] unused, [9] esp
// (the caller's stack pointer after the call returns).
asm(".text\n"
    ".globl nlr_push_regs\n"
    ".type nlr_push_regs, @function\n"
    "nlr_push_regs:\n"
    "    movl 4(%esp), %edx\n"
    "    movl (%esp), %eax\n"
    "    movl %eax, 0(%edx)\n"
    "    movl %ebx, 4(%edx)\n"
    "    movl %esi, 8(%edx)\n"
    "    movl %edi, 12(%edx)\n"
    "    movl %ebp, 16(%edx)\n"
    "    leal 4(%esp), %eax\n"
    "    movl %eax, 36(%edx)\n"
    "    xorl %eax, %eax\n"
    "    ret\n"
    ".size nlr_push_regs, .-nlr_push_regs\n"
    ".globl nlr_jump_regs\n"
    ".type nlr_jump_regs, @function\n"
    "nlr_jump_regs:\n"
    "    movl 4(%esp), %edx\n"
    "    movl 4(%edx), %ebx\n"
    "    movl 8(%edx), %esi\n"
    "    movl 12(%edx), %edi\n"
    "    movl 16(%edx), %ebp\n"
    "    movl 36(%edx), %esp\n"
    "    movl $1, %eax\n"
    "    jmp *0(%edx)\n"
    ".size nlr_jump_regs, .-nlr_jump_regs\n");
#elif defined(__thumb2__)
// regs layout: [0] return address (lr), [1..8] r4-r11, [9] sp; with a floating-point unit the
// callee-saved s16-s31 follow in the record's float_regs (the words right after regs).
asm(".text\n"
    ".syntax unified\n"
    ".thumb\n"
    ".globl nlr_push_regs\n"
    ".type nlr_push_regs, %function\n"
    ".thumb_func\n"
    "nlr_push_regs:\n"
    "    str lr, [r0, #0]\n"
    "    add r1, r0, #4\n"
    "    stm r1, {r4-r11}\n"
    "    mov r1, sp\n"
    "    str r1, [r0, #36]\n"
#if defined(__ARM_FP)
    "    add r1, r0, #40\n"
    "    vstm r1, {s16-s31}\n"
#endif
    "    movs r0, #0\n"
    "    bx lr\n"
    ".size nlr_push_regs, .-nlr_push_regs\n"
    ".globl nlr_jump_regs\n"
    ".type nlr_jump_regs, %function\n"
    ".thumb_func\n"
    "nlr_jump_regs:\n"
#if defined(__ARM_FP)
    "    add r1, r0, #40\n"
    "    vldm r1, {s16-s31}\n"
#endif
    "    add r1, r0, #4\n"
    "    ldm r1, {r4-r11}\n"
    "    ldr r1, [r0, #36]\n"
    "    mov sp, r1\n"
    "    ldr lr, [r0, #0]\n"
    "    movs r0, #1\n"
    "    bx lr\n"
    ".size nlr_jump_regs, .-nlr_jump_regs\n");
#else
#error "non-local return: no register save for this processor"
#endif

unsigned int nlr_push_tail(nlr_buf_t *nlr) {
    nlr->prev = OV_STATE_THREAD(nlr_top);
    nlr->ret_val = nullptr;
    nlr->pystack = OV_STATE_CTX(pystack_cur);
    OV_STATE_THREAD(nlr_top) = nlr;
    return 0;
}

void nlr_pop(void) { OV_STATE_THREAD(nlr_top) = OV_STATE_THREAD(nlr_top)->prev; }

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun) {
    node->prev = OV_STATE_THREAD(nlr_jump_callback_top);
    node->fun = fun;
    OV_STATE_THREAD(nlr_jump_callback_top) = node;
}

void nlr_pop_jump_callback(bool run_callback) {
    nlr_jump_callback_node_t *node = OV_STATE_THREAD(nlr_jump_callback_top);
    OV_STATE_THREAD(nlr_jump_callback_top) = node->prev;
    if (run_callback) {
        node->fun(node);
    }
}

// Runs, innermost first, the callbacks registered by frames deeper than nlr (the C stack grows
// downwards, so deeper nodes lie at lower addresses).
void nlr_call_jump_callbacks(nlr_buf_t *nlr) {
    nlr_jump_callback_node_t *node;
    while ((node = OV_STATE_THREAD(nlr_jump_callback_top)) != nullptr && (void *)node < (void *)nlr) {
        OV_STATE_THREAD(nlr_jump_callback_top) = node->prev;
        node->fun(node);
    }
}

void nlr_jump(void *val) {
    nlr_buf_t *top = OV_STATE_THREAD(nlr_top);
    if (top == nullptr) {
        nlr_jump_fail(val);
    }
    top->ret_val = val;
    nlr_call_jump_callbacks(top);
    OV_STATE_CTX(pystack_cur) = (uint8_t *)top->pystack;
    OV_STATE_THREAD(nlr_top) = top->prev;
#ifdef TW_SANITIZE
    __asan_handle_no_return();
#endif
    nlr_jump_regs(top->regs);
}

// No handler at all: the supervisor restarts into safe mode.
void nlr_jump_fail(void *val) {
    (void)val;
    ov_fatal_reset(OV_FATAL_NLR_JUMP_FAIL);
}

void ov_call_function_1_from_nlr_jump_callback(void *ctx) {
    nlr_jump_callback_node_call_function_1_t *node = (nlr_jump_callback_node_call_function_1_t *)ctx;
    ov_call_function_1(node->func, node->arg);
}

void ov_globals_locals_set_from_nlr_jump_callback(void *ctx) {
    nlr_jump_callback_node_globals_locals_t *node = (nlr_jump_callback_node_globals_locals_t *)ctx;
    OV_STATE_THREAD(dict_globals) = node->globals;
    OV_STATE_THREAD(dict_locals) = node->locals;
}
