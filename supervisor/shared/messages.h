// Console output of compressed message texts. The texts and tables are generated at build time
// (tools/gen_messages.py); the expansion is py/messages.cpp (see py/misc.h for OV_MSG).
#pragma once

#include "py/misc.h"

// Prints the text on the console (ov_printf "%S" to sys.stdout).
void serial_write_compressed(ov_rom_error_text_t compressed);
