// Palette entries and the palette shader.
#include "shared-bindings/displayio/Palette.h"

#include <string.h>

#include "py/misc.h"
#include "shared-module/displayio/ColorConverter.h"

// Keeps a zero-filled table of colours and turns a bitmap value into an output colour, caching the
// last undithered conversion in each entry. Changing an entry's colour drops its cached
// conversion, and changes of colour or transparency raise a refresh flag that stays up until the
// refresh is finished. The accessors do not check the index, so callers must keep it below the
// colour count; the shader does check, because its index comes from pixel data.
void common_hal_displayio_palette_construct(displayio_palette_t *self, uint16_t color_count, bool dither) {
    self->color_count = color_count;
    size_t bytes = m_checked_mul(color_count, sizeof(_displayio_color_t));
    self->colors = (_displayio_color_t *)m_malloc(bytes);
    memset(self->colors, 0, bytes);
    self->needs_refresh = false;
    self->dither = dither;
}

void common_hal_displayio_palette_set_color(displayio_palette_t *self, uint32_t palette_index, uint32_t color) {
    _displayio_color_t *entry = &self->colors[palette_index];
    // Setting the same colour again keeps the cache and asks for no redraw. New entries are zero,
    // so setting black on one also ends here.
    if (entry->rgb888 == color) {
        return;
    }
    entry->rgb888 = color;
    entry->cached_colorspace = nullptr;
    self->needs_refresh = true;
}

uint32_t common_hal_displayio_palette_get_color(displayio_palette_t *self, uint32_t palette_index) {
    return self->colors[palette_index].rgb888;
}

uint32_t common_hal_displayio_palette_get_len(displayio_palette_t *self) { return self->color_count; }

void common_hal_displayio_palette_make_opaque(displayio_palette_t *self, uint32_t palette_index) {
    // The cached conversion stays valid, since only the visibility of the entry changes and not
    // its colour.
    self->colors[palette_index].transparent = false;
    self->needs_refresh = true;
}

void common_hal_displayio_palette_make_transparent(displayio_palette_t *self, uint32_t palette_index) {
    self->colors[palette_index].transparent = true;
    self->needs_refresh = true;
}

bool common_hal_displayio_palette_is_transparent(displayio_palette_t *self, uint32_t palette_index) {
    return self->colors[palette_index].transparent;
}

void common_hal_displayio_palette_set_dither(displayio_palette_t *self, bool dither) { self->dither = dither; }
bool common_hal_displayio_palette_get_dither(displayio_palette_t *self) { return self->dither; }

void displayio_palette_get_color(displayio_palette_t *self, const _displayio_colorspace_t *colorspace,
                                 const displayio_input_pixel_t *input_pixel, displayio_output_pixel_t *output_color) {
    uint32_t index = input_pixel->pixel;
    // Only the false case is written, so the caller must set opaque to true beforehand.
    if (index >= self->color_count || self->colors[index].transparent) {
        output_color->opaque = false;
        return;
    }
    _displayio_color_t *entry = &self->colors[index];
    // The cached colour counts only for the same colorspace object with unchanged grey fields. The
    // pointer alone is not enough, as those fields can change inside the same object.
    if (!self->dither && entry->cached_colorspace == colorspace &&
        entry->cached_colorspace_grayscale_bit == colorspace->grayscale_bit &&
        entry->cached_colorspace_grayscale == colorspace->grayscale) {
        output_color->pixel = entry->cached_color;
        return;
    }
    // A copy keeps the input's other fields, such as its position, for the conversion while the
    // index is replaced by the colour.
    displayio_input_pixel_t rgb = *input_pixel;
    rgb.pixel = entry->rgb888;
    displayio_convert_color(colorspace, self->dither, &rgb, output_color);
    // Dithered results are not stored, and the cache is bypassed while dithering is on. Entries
    // cached earlier can be used again after it is switched off, because set_color clears those
    // whose colour changed.
    if (!self->dither) {
        entry->cached_colorspace = colorspace;
        entry->cached_color = output_color->pixel;
        entry->cached_colorspace_grayscale_bit = colorspace->grayscale_bit;
        entry->cached_colorspace_grayscale = colorspace->grayscale;
    }
}

bool displayio_palette_needs_refresh(displayio_palette_t *self) { return self->needs_refresh; }
void displayio_palette_finish_refresh(displayio_palette_t *self) { self->needs_refresh = false; }
