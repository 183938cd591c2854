// The full collection: every root of the collected heap, in one list. A new kind of root is added
// here (or, for a subsystem's own state, as a collect hook: OV_REGISTER_COLLECT_HOOK in py/gc.h).
#include "py/gc.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"

#include "genhdr/collect_hooks.generated.h"

// Each entry is the address of a registered hook's pointer, null when its file is not linked.
static const ov_collect_hook_fun_t *const collect_hooks[] = {OV_REGISTERED_COLLECT_HOOKS nullptr};

void gc_collect(void) {
    gc_collect_start();
    // 1. the interpreter state's root range and the used part of the Python stack
    gc_collect_state_roots();
    // 2. the registers and the main thread's C stack
    gc_helper_collect_regs_and_stack();
    // 3. the data of queued background callbacks (queued from interrupts, other threads)
    background_callback_gc_collect();
    // 4. the port
    port_gc_collect();
    // 5. the subsystems' collect hooks
    for (const ov_collect_hook_fun_t *const *h = collect_hooks; *h != nullptr; h++) {
        if (**h != nullptr) (**h)();
    }
    gc_collect_end();
}
