// displayio.Palette: a table of RGB888 colours indexed by bitmap value, each entry caching its
// conversion for one output format (keyed by the format and its grey fields, since a tri-colour
// refresh draws the same scene twice with grayscale switched).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "py/obj.h"
#include "shared-module/displayio/colorspace.h"

typedef struct {
    uint32_t rgb888;
    const _displayio_colorspace_t *cached_colorspace;
    uint32_t cached_color;
    uint8_t cached_colorspace_grayscale_bit;
    bool cached_colorspace_grayscale;
    bool transparent;
} _displayio_color_t;

typedef struct {
    ov_obj_base_t base;
    _displayio_color_t *colors;
    uint32_t color_count;
    bool needs_refresh;
    bool dither;
} displayio_palette_t;

// The shader: clears output->opaque for an index past the end or a transparent entry.
void displayio_palette_get_color(displayio_palette_t *self, const _displayio_colorspace_t *colorspace,
                                 const displayio_input_pixel_t *input_pixel, displayio_output_pixel_t *output_color);
bool displayio_palette_needs_refresh(displayio_palette_t *self);
void displayio_palette_finish_refresh(displayio_palette_t *self);
