// Warnings under the global filter.
#include "shared-bindings/warnings/__init__.h"

#include "py/ovprint.h"
#include "py/runtime.h"

// Handles a warning by the stored action: ignoring drops it, error raises the category called with
// the message, and anything else prints category name and message. The filter setter replaces that
// action for later warnings.
void shared_module_warnings_warn(ov_obj_t category, ov_obj_t message) {
    switch (OV_STATE_THREAD(warnings_action)) {
        case WARNINGS_IGNORE: return;
        case WARNINGS_ERROR: ov_raise_obj(ov_call_function_1(category, message));
        default: {
            // Here the category must be a type object, since its name field is read directly.
            const ov_obj_type_t *type = (const ov_obj_type_t *)OV_OBJ_TO_PTR(category);
            size_t len;
            const char *text = ov_obj_str_get_data(message, &len);
            ov_printf(&ov_plat_print, "%q: ", (qstr)type->name);
            ov_print_strn(&ov_plat_print, text, len, 0, ' ', 0);
            ov_print_str(&ov_plat_print, "\n");
            return;
        }
    }
}

void shared_module_warnings_simplefilter(warnings_action_t action) { OV_STATE_THREAD(warnings_action) = action; }
