// The interpreter state: one record for the run, reached through OV_STATE_VM / OV_STATE_THREAD /
// OV_STATE_MEM.
//
// The root range (dict_locals .. ov_generator_exit_obj, OV_STATE_ROOT_WORDS words) is scanned by
// every collection. A static pointer into the collected heap belongs in it, or must be reported by
// a collect hook (supervisor/shared/gc_roots.h); otherwise the stress build will find it freed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"
#include "py/objexcept.h"
#include "py/gc.h"
#include "py/nlr.h"

#define OV_READLINE_HIST_SIZE (8)

// sys.path is the one mutable attribute of sys.
#define OV_SYS_MUTABLE_PATH (0)
#define OV_SYS_MUTABLE_NUM (1)

// The one global action of the warnings filter (warnings.simplefilter).
typedef enum {
    WARNINGS_DEFAULT = 0,
    WARNINGS_ERROR = 1,
    WARNINGS_IGNORE = 2,
    WARNINGS_ALWAYS = 3,
    WARNINGS_MODULE = 4,
    WARNINGS_ONCE = 5,
} warnings_action_t;

typedef struct _ov_state_ctx_t {
    // ---- the root range: scanned by every collection ----
    struct {
        // current scopes
        ov_obj_dict_t *dict_locals;
        ov_obj_dict_t *dict_globals;
        // exception-handler chain
        nlr_buf_t *nlr_top;
        nlr_jump_callback_node_t *nlr_jump_callback_top;
        // pending exception (Ctrl-C, reload), set from other contexts
        volatile ov_obj_t ov_pending_exception;
        // interned-string pool chain (newest pool)
        const qstr_pool_t *last_pool;
        // m_tracked_calloc list
        void *m_tracked_head;
        // preallocated exceptions
        ov_obj_exception_t ov_emergency_exception_obj;
        ov_obj_traceback_t ov_emergency_traceback_obj;
        ov_obj_exception_t ov_kbd_exception;
        ov_obj_exception_t ov_reload_exception;
        // loaded modules and the dictionary of __main__
        ov_obj_dict_t ov_loaded_modules_dict;
        ov_obj_dict_t dict_main;
        ov_obj_dict_t *ov_module_builtins_override_dict;
        // current directory (VFS)
        void *vfs_cur;
        // line-editor history
        const char *readline_hist[OV_READLINE_HIST_SIZE];
        // sys.argv and the list sys.path starts as
        ov_obj_list_t ov_sys_argv_obj;
        ov_obj_list_t ov_sys_path_obj;
        // the mutable attributes of sys (OV_SYS_MUTABLE_...): what a program stored, null once deleted
        ov_obj_t sys_mutable[OV_SYS_MUTABLE_NUM];
        // Wi-Fi monitor singleton
        ov_obj_t wifi_monitor_singleton;
        // os: absolute current directory on the collected heap, null until first needed
        char *cwd_path;
        // VFS mount table
        void *vfs_mount_table;
        // value of the StopIteration that ended the last iteration (yield from, generators)
        ov_obj_t stop_iteration_arg;
        // interned strings: current text chunk
        char *qstr_last_chunk;
        // used by generator close(), which attaches a traceback and context to it
        ov_obj_exception_t ov_generator_exit_obj;
    };
    // ---- not scanned ----
    // interned strings: room and use of the current text chunk
    size_t qstr_last_alloc;
    size_t qstr_last_used;
    // heap
    ov_state_mem_t mem;
    uint16_t gc_lock_depth;  // bit 0: collection under way; each lock adds 2
    // Python stack
    uint8_t *pystack_start;
    uint8_t *pystack_end;
    uint8_t *pystack_cur;
    // C stack
    char *stack_top;
    size_t stack_limit;
    // misc
    ov_int_t ov_optimise_value;
    bool vfs_mounted_by_program;
    // the warnings filter: WARNINGS_DEFAULT in every fresh interpreter
    uint8_t warnings_action;
} ov_state_ctx_t;
static_assert(offsetof(ov_state_ctx_t, dict_locals) == 0, "the root range starts the state");
static_assert(offsetof(ov_state_ctx_t, qstr_last_alloc) == 66 * 4, "the root range is 66 words");
static_assert(offsetof(ov_state_ctx_t, ov_emergency_exception_obj) == 7 * 4 &&
                  offsetof(ov_state_ctx_t, ov_loaded_modules_dict) == 28 * 4 &&
                  offsetof(ov_state_ctx_t, readline_hist) == 38 * 4,
              "root range layout");
#define OV_STATE_ROOT_START (&ov_state_ctx.dict_locals)
#define OV_STATE_ROOT_WORDS (66)

extern ov_state_ctx_t ov_state_ctx;

#define OV_STATE_VM(x) (ov_state_ctx.x)
#define OV_STATE_THREAD(x) (ov_state_ctx.x)
#define OV_STATE_MEM(x) (ov_state_ctx.mem.x)
#define OV_STATE_CTX(x) (ov_state_ctx.x)
#define OV_STATE_PORT(x) (ov_state_ctx.x)
