// Printing an exception with a substituted traceback and chain.
#include "shared-bindings/traceback/__init__.h"

#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/runtime.h"

// Prints an exception by temporarily editing the object itself. The saved traceback, cause and
// context go back on both the normal and the raising path, and a raise from the printing is then
// passed on with nlr_jump. A null tb keeps the exception's own traceback and None prints an empty
// one; without chain, this exception's two links are hidden.
void shared_module_traceback_print_exception(const ov_print_t *print, ov_obj_t value, ov_obj_t tb, ov_int_t limit,
                                             bool chain) {
    ov_obj_exception_t *exc = ov_obj_exception_get_native(value);
    ov_obj_traceback_t *saved_tb = exc->traceback;
    ov_obj_exception_t *saved_cause = exc->cause;
    ov_obj_exception_t *saved_context = exc->context;
    if (tb != OV_OBJ_NULL) {
        exc->traceback = tb == ov_const_none ? (ov_obj_traceback_t *)&ov_const_empty_traceback_obj
                                             : (ov_obj_traceback_t *)OV_OBJ_TO_PTR(tb);
    }
    if (!chain) {
        exc->cause = nullptr;
        exc->context = nullptr;
    }
    nlr_buf_t nlr;
    bool raised = nlr_push(&nlr) != 0;
    if (!raised) {
        ov_obj_print_exception_with_limit(print, value, limit);
        nlr_pop();
    }
    exc->traceback = saved_tb;
    exc->cause = saved_cause;
    exc->context = saved_context;
    if (raised) {
        nlr_jump(nlr.ret_val);
    }
}
