// bitmapfilter: the look-up table record and the convolution scratch.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"

typedef struct {
    uint8_t r[32];
    uint8_t g[64];
    uint8_t b[32];
} bitmapfilter_lookup_table_t;

// Frees the convolution scratch (kept on the port heap between calls).
void shared_module_bitmapfilter_release_scratch(void);
