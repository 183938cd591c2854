/*
 * Runs small programs in an interpreter that lives in static buffers and turns the result, or the
 * exception that ended the program, into text. interp_start must come before the first interp_run
 * and interp_stop after the last. Each run has its own globals dictionary, but the heap is shared
 * between runs.
 */
#include "interp.h"
#include "tests/support/host_start.h"

#include <pthread.h>
#include <string.h>

#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/runtime_api.h"

namespace {
alignas(16) uint8_t heap[256 * 1024];
alignas(8) uint8_t pystack[8 * 1024];

std::string repr(ov_obj_t o) {
    std::string s;
    ov_print_t print = {&s, [](void *d, const char *str, size_t len) { ((std::string *)d)->append(str, len); }};
    ov_obj_print_helper(&print, o, PRINT_REPR);
    return s;
}
}  // namespace

void interp_start() { tw_host_interp_start(heap, sizeof heap, pystack, sizeof pystack, 256 * 1024); }

void interp_stop() {
    ov_deinit();
    gc_deinit();
}

std::string interp_run(const char *source) {
    nlr_buf_t nlr;
    std::string out;
    // nlr_push returns 0 when called; an exception raised below comes back here with a non-zero
    // value and takes the else branch.
    if (nlr_push(&nlr) == 0) {
        ov_obj_t globals = ov_obj_new_dict(4);
        ov_lexer_t *lex = ov_lexer_new_from_str_len(qstr_from_str("<test>"), source, strlen(source), 0);
        ov_obj_dict_t *g = (ov_obj_dict_t *)OV_OBJ_TO_PTR(globals);
        ov_parse_compile_execute(lex, OV_PARSE_FILE_INPUT, g, g);
        ov_map_elem_t *r = ov_map_lookup(&g->map, OV_OBJ_NEW_QSTR(qstr_from_str("r")), OV_MAP_LOOKUP);
        if (r != nullptr) out = repr(r->value);
        // Needed on the normal path only, because a raise has already unlinked the buffer.
        nlr_pop();
    } else {
        out = "EXC: " + repr(OV_OBJ_FROM_PTR(nlr.ret_val));
    }
    return out;
}
