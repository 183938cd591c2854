// Pulls the json, msgpack and struct modules into host programs that do not link every module
// (the built-in table refers to them weakly), so that their programs run there too.
#include "py/obj.h"

extern const ov_obj_module_t ov_module_json;
extern const ov_obj_module_t ov_module_msgpack;
extern const ov_obj_module_t ov_module_struct;

extern const void *const tw_data_modules[];
const void *const tw_data_modules[] = {&ov_module_json, &ov_module_msgpack, &ov_module_struct};
