// displayio.ColorConverter and displayio.Colorspace: the Python types and the C operations.
#pragma once

#include "shared-module/displayio/ColorConverter.h"

// The first type is used to unwrap self in the methods, the second to check the input_colorspace
// argument.
extern const ov_obj_type_t displayio_colorconverter_type;
extern const ov_obj_type_t displayio_colorspace_type;

// Fills in an object the caller has already allocated. input_colorspace tells how the colours
// later given to convert are encoded.
void common_hal_displayio_colorconverter_construct(displayio_colorconverter_t *self, bool dither,
                                                   displayio_colorspace_t input_colorspace);
// out gets the converted pixel, 0 for the transparent colour.
void common_hal_displayio_colorconverter_convert(displayio_colorconverter_t *self,
                                                 const _displayio_colorspace_t *colorspace, uint32_t input_color,
                                                 uint32_t *output_color);
void common_hal_displayio_colorconverter_set_dither(displayio_colorconverter_t *self, bool dither);
bool common_hal_displayio_colorconverter_get_dither(displayio_colorconverter_t *self);
// The colour is compared as an input colour, so give it in the converter's input colorspace, not
// in the display's format.
void common_hal_displayio_colorconverter_make_transparent(displayio_colorconverter_t *self, uint32_t transparent_color);
void common_hal_displayio_colorconverter_make_opaque(displayio_colorconverter_t *self, uint32_t transparent_color);
