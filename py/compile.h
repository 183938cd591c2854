// The compiler: a parse tree becomes the function object of a module body.
//
// Every scope (module, class, function, lambda, comprehension) runs through the same passes:
// scope (names are classified), stack size, code size, then emit until the code stops shrinking
// (py/emit.h). Only the first syntax error is kept, with its line; the pass in which it was found
// runs to its end and the driver then raises it with a traceback entry naming the scope.
#pragma once

#include "py/obj.h"
#include "py/parse.h"

// Frees the parse tree. is_repl: expression statements print their value.
ov_obj_t ov_compile(ov_parse_tree_t *parse_tree, qstr source_file, bool is_repl);

// A code object: a compiled module body, not yet run (compile()).
typedef struct _ov_obj_code_t {
    ov_obj_base_t base;
    ov_obj_t module_fun;
} ov_obj_code_t;
extern const ov_obj_type_t ov_type_code;
