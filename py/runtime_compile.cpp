// The one road from source text to running code, until the compiler provides it: this file goes
// away with the compiler's ov_parse_compile_execute (a second definition fails to link, so the
// placeholder can never hide the real one).
#include "py/runtime_api.h"

ov_obj_t ov_parse_compile_execute(struct _ov_lexer_t *lex, ov_parse_input_kind_t input_kind, ov_obj_dict_t *globals,
                                  ov_obj_dict_t *locals) {
    ov_raise_NotImplementedError(OV_MSG("compiler not available"));
}
