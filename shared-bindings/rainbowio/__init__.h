// The rainbowio module: a position on a 256-step colour wheel as a 24-bit RGB value.
#pragma once

#include <stdint.h>

#include "py/obj.h"

// 0xRRGGBB for wheel position pos (taken modulo 256, fractions kept).
int32_t colorwheel(ov_float_t pos);
