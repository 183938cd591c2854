// The friendly REPL's two decisions: whether a statement needs more lines, and Tab completion.
#pragma once

#include <stddef.h>

#include "py/obj.h"

bool ov_repl_continue_with_input(const char *input);
// 0: no match; -1: the candidates were printed; n > 0: *compl_str points to n characters to insert.
size_t ov_repl_autocomplete(const char *str, size_t len, const ov_print_t *print, const char **compl_str);
