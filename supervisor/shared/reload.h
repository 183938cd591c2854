// Reload and autoreload: a reload stops the running program (the interpreter's reload exception
// made pending) and runs it again; autoreload does that after file changes, once the changes have
// settled for 750 ms.
#pragma once

#include <stdint.h>

#include "py/enum.h"

// supervisor.RunReason: its one member list (X(p, member, C value name, value)).
#define SUPERVISOR_RUN_REASON_MEMBERS(X, p)                  \
    X(p, STARTUP, RUN_REASON_STARTUP, 0)                     \
    X(p, AUTO_RELOAD, RUN_REASON_AUTO_RELOAD, 1)             \
    X(p, SUPERVISOR_RELOAD, RUN_REASON_SUPERVISOR_RELOAD, 2) \
    X(p, REPL_RELOAD, RUN_REASON_REPL_RELOAD, 3)
typedef enum { SUPERVISOR_RUN_REASON_MEMBERS(OV_ENUM_C_VALUE, _) } supervisor_run_reason_t;

// Reasons that hold autoreload off (bits of the suspend mask).
enum {
    AUTORELOAD_SUSPEND_REPL = 0x1,
    AUTORELOAD_SUSPEND_BLE = 0x2,
    AUTORELOAD_SUSPEND_USB = 0x4,
    AUTORELOAD_SUSPEND_WEB = 0x8,
};

// How long the changes must settle before the program runs again.
#define AUTORELOAD_SETTLE_MS 750

supervisor_run_reason_t get_run_reason(void);
void set_run_reason(supervisor_run_reason_t reason);

void reload_initiate(supervisor_run_reason_t run_reason);
void autoreload_enable(void);
void autoreload_disable(void);
bool autoreload_is_enabled(void);
void autoreload_suspend(uint32_t mask);
void autoreload_resume(uint32_t mask);
uint32_t autoreload_suspend_mask(void);
void autoreload_trigger(void);
bool autoreload_ready(void);
bool autoreload_pending(void);
void autoreload_reset(void);
