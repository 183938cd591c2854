/*
 * Runs Python source in a host interpreter whose heap and pystack are static arrays, and looks up
 * the globals it leaves behind. scene_env_start must precede scene_run and the lookups, and
 * scene_env_stop shuts the interpreter down. Successive scene_run calls share dict_main, so later
 * source sees earlier names.
 */
#include "scene_env.h"

#include <string.h>

#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/runtime_api.h"
#include "shared-bindings/displayio/Group.h"
#include "tests/support/host_start.h"

namespace {
alignas(16) uint8_t heap[1024 * 1024];
alignas(8) uint8_t pystack[16 * 1024];
}  // namespace

void scene_env_start() { tw_host_interp_start(heap, sizeof heap, pystack, sizeof pystack, 0); }

void scene_env_stop() {
    ov_deinit();
    gc_deinit();
}

std::string scene_run(const char *source) {
    std::string out;
    ov_print_t print = {&out, [](void *d, const char *s, size_t n) { static_cast<std::string *>(d)->append(s, n); }};
    nlr_buf_t nlr;
    // nlr_push returns 0 at first and nonzero after a raise, when nlr.ret_val holds the exception
    // whose repr goes into out.
    if (nlr_push(&nlr) == 0) {
        ov_lexer_t *lex = ov_lexer_new_from_str_len(qstr_from_str("<scene>"), source, strlen(source), 0);
        ov_obj_dict_t *g = &OV_STATE_VM(dict_main);
        ov_parse_compile_execute(lex, OV_PARSE_FILE_INPUT, g, g);
        nlr_pop();
    } else {
        ov_obj_print_helper(&print, OV_OBJ_FROM_PTR(nlr.ret_val), PRINT_REPR);
    }
    return out;
}

ov_obj_t scene_global(const char *name) {
    ov_map_elem_t *e = ov_map_lookup(&OV_STATE_VM(dict_main).map, OV_OBJ_NEW_QSTR(qstr_from_str(name)), OV_MAP_LOOKUP);
    return e == nullptr ? OV_OBJ_NULL : e->value;
}

displayio_group_t *scene_group(const char *name) {
    ov_obj_t o = scene_global(name);
    return o == OV_OBJ_NULL ? nullptr : native_group(o);
}
