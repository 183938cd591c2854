// Console output of compressed message texts (the expansion itself is py/messages.cpp).
#include "supervisor/shared/messages.h"

#include "py/ovprint.h"

void serial_write_compressed(ov_rom_error_text_t compressed) { ov_printf(&ov_sys_stdout_print, "%S", compressed); }
