// The getpass module: a line read from the console without echo.
#pragma once

#include "py/obj.h"

// Writes prompt (a str, printed as it is; null: "Password: ") to stream, or to the console when
// stream is null, then reads console bytes up to a carriage return. Ctrl-C raises
// KeyboardInterrupt, Ctrl-D on an empty line EOFError; backspace and delete remove the last
// character (a whole UTF-8 sequence).
ov_obj_t shared_module_getpass_getpass(ov_obj_t prompt, ov_obj_t stream);
