// The board module: the DK's pin names (aliases share one Pin object) and the buses as
// functions returning singletons built on first use.
#pragma once

#include "py/obj.h"

extern const ov_obj_dict_t board_module_globals;

// The bus singletons over i2c1, spi4 and uart0: static records, built once and kept for ever.
ov_obj_t common_hal_board_create_i2c(void);
ov_obj_t common_hal_board_create_spi(void);
ov_obj_t common_hal_board_create_uart(void);
