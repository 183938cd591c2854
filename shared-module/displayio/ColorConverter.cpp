// Colour conversion: input colour spaces to RGB888, RGB888 to every output format, the
// ColorConverter shader and its one-entry cache.
#include "shared-bindings/displayio/ColorConverter.h"

#include "py/runtime.h"

// Turns a pixel value into the bits a display expects. The shader compares the raw value with the
// transparent colour, then tries its single cached result, and otherwise widens the value to
// RGB888 and hands it to displayio_convert_color, which adds optional noise and picks a packing
// from the colour space. The packing helpers are pure functions of an RGB888 colour; luma, chroma
// and hue choose the codes for panels with few colours. A colour with no packing in the output
// format is reported by clearing the opaque flag.
uint8_t displayio_colorconverter_compute_luma(uint32_t color_rgb888) {
    uint32_t r = (color_rgb888 >> 16) & 0xFF, g = (color_rgb888 >> 8) & 0xFF, b = color_rgb888 & 0xFF;
    return uint8_t((r * 19 + g * 182 + b * 54) / 255);
}

static uint8_t max3(uint8_t a, uint8_t b, uint8_t c) { return a > b ? (a > c ? a : c) : (b > c ? b : c); }
static uint8_t min3(uint8_t a, uint8_t b, uint8_t c) { return a < b ? (a < c ? a : c) : (b < c ? b : c); }

uint8_t displayio_colorconverter_compute_chroma(uint32_t color_rgb888) {
    // The spread between the strongest and weakest channel is 0 for greys and 255 for pure
    // colours. Callers use it to decide whether the hue means anything.
    uint8_t r = uint8_t(color_rgb888 >> 16), g = uint8_t(color_rgb888 >> 8), b = uint8_t(color_rgb888);
    return uint8_t(max3(r, g, b) - min3(r, g, b));
}

// Places the colour on a circle of 240 steps: red is 0, yellow 40, green 80, cyan 120, blue 160
// and magenta 200. The strongest channel picks the branch, and a tie goes to red first, then
// green.
uint8_t displayio_colorconverter_compute_hue(uint32_t color_rgb888) {
    int32_t r = (color_rgb888 >> 16) & 0xFF, g = (color_rgb888 >> 8) & 0xFF, b = color_rgb888 & 0xFF;
    int32_t max = max3(uint8_t(r), uint8_t(g), uint8_t(b));
    int32_t k = max - min3(uint8_t(r), uint8_t(g), uint8_t(b));
    // A grey would divide by zero below. It gets 0, the same as red, so callers have to test the
    // chroma as well.
    if (k == 0) {
        return 0;
    }
    int32_t hue;
    if (max == r) {
        // Reds that lean to blue come out negative and are wrapped: 0xFF0080 gives -128 * 40 / 255
        // = -20, which becomes 220.
        hue = ((g - b) * 40 / k) % 240;
        if (hue < 0) {
            hue += 240;
        }
    } else if (max == g) {
        // Adding 2 * k centres this branch on 80 and keeps it positive: 0x00FF80 gives (128 + 510)
        // * 40 / 255 = 100.
        hue = (b - r + 2 * k) * 40 / k;
    } else {
        hue = (r - g + 4 * k) * 40 / k;
    }
    return uint8_t(hue);
}

uint16_t displayio_colorconverter_compute_rgb565(uint32_t c) {
    uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    // Keeps the top 5, 6 and 5 bits: 0xFF8040 has fields 31, 32 and 8 and packs to 0xFC08.
    return uint16_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

uint8_t displayio_colorconverter_compute_rgb332(uint32_t c) {
    uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    // Keeps the top 3, 3 and 2 bits: 0xFF8040 has fields 7, 4 and 1 and packs to 0xF1.
    return uint8_t((r >> 5) << 5 | (g >> 5) << 2 | (b >> 6));
}

uint8_t displayio_colorconverter_compute_rgbd(uint32_t c) {
    uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    // A channel counts as on from 128 upwards: 0xFF8040 sets the red and green bits and gives 12.
    return uint8_t((r >> 7) << 3 | (g >> 7) << 2 | (b >> 7) << 1);
}

uint8_t displayio_colorconverter_compute_sixcolor(uint32_t c) {
    // Weak colours are split at luma 128 into code 0 or 1 without looking at the hue: 0xA0A0A0 has
    // luma 160 and gives 1.
    if (displayio_colorconverter_compute_chroma(c) <= 63) {
        return displayio_colorconverter_compute_luma(c) >> 7;
    }
    uint8_t hue = displayio_colorconverter_compute_hue(c);
    // Red lies at both ends of the hue circle, so the last return repeats the first code: 0xFF0080
    // has hue 220 and gets 3, just like hue 0.
    if (hue < 10) return 3;
    if (hue < 63) return 2;
    if (hue < 127) return 6;
    if (hue < 212) return 5;
    return 3;
}

uint8_t displayio_colorconverter_compute_sevencolor(uint32_t c) {
    if (displayio_colorconverter_compute_chroma(c) <= 63) {
        return displayio_colorconverter_compute_luma(c) >> 7;
    }
    uint8_t hue = displayio_colorconverter_compute_hue(c);
    // Hues from 10 to 30 have a code of their own here: 0xFF8000 has hue 20 and gives 6, where the
    // six-colour codes give 2.
    if (hue < 10) return 4;
    if (hue < 31) return 6;
    if (hue < 63) return 5;
    if (hue < 127) return 2;
    if (hue < 212) return 3;
    return 4;
}

bool displayio_colorconverter_hue_match(uint8_t panel_hue, uint8_t hue) {
    // Hue is circular, so a large difference can also mean neighbours: 5 and 235 differ by 230 but
    // lie only 10 steps apart.
    int16_t d = int16_t(int16_t(panel_hue) - int16_t(hue));
    return (d >= -10 && d <= 10) || d <= -220 || d >= 220;
}

uint32_t displayio_colorconverter_dither_noise_1(uint32_t n) {
    // The hash relies on unsigned arithmetic wrapping round, and 31 bits are kept so that the
    // scaled result stays within 0 to 255. It depends on n alone, so a given position gets the
    // same noise on each redraw.
    n ^= n >> 13;
    uint32_t v = (n * (n * n * 60493u + 19990303u) + 1376312589u) & 0x7FFFFFFFu;
    float f = float(v) * (1.0f / 2147483648.0f) * 255.0f;
    return uint32_t(f);
}

uint32_t displayio_colorconverter_dither_noise_2(uint32_t x, uint32_t y) {
    return displayio_colorconverter_dither_noise_1(x + y * 0xFFFFu);
}

// A 5-bit field widened to 8 bits with its top bits repeated below.
static uint32_t widen5(uint32_t v) { return (v << 3) | (v >> 2); }

uint32_t displayio_colorconverter_to_rgb888(uint8_t input_colorspace, uint32_t p) {
    switch (input_colorspace) {
        case DISPLAYIO_COLORSPACE_RGB565_SWAPPED:
        case DISPLAYIO_COLORSPACE_RGB555_SWAPPED:
        case DISPLAYIO_COLORSPACE_BGR565_SWAPPED:
        case DISPLAYIO_COLORSPACE_BGR555_SWAPPED:
            // Each swapped member of the enum sits exactly 2 above its plain one (3 and 1, 4 and
            // 2, 7 and 5, 8 and 6). The subtraction below depends on that numbering.
            p = ((p & 0xFF) << 8) | ((p >> 8) & 0xFF);
            input_colorspace = uint8_t(input_colorspace - 2);  // the unswapped twin
            break;
        default: break;
    }
    uint32_t r, g, b;
    switch (input_colorspace) {
        // The 565 fields are only shifted, so 0xFFFF becomes 0xF8FCF8, while the 555 formats are
        // widened and reach 0xFFFFFF. Packing back to RGB565 drops the empty low bits, so the
        // fields survive the round trip.
        case DISPLAYIO_COLORSPACE_RGB565:
            r = ((p >> 11) & 0x1F) << 3;
            g = ((p >> 5) & 0x3F) << 2;
            b = (p & 0x1F) << 3;
            break;
        case DISPLAYIO_COLORSPACE_BGR565:
            r = (p & 0x1F) << 3;
            g = ((p >> 5) & 0x3F) << 2;
            b = ((p >> 11) & 0x1F) << 3;
            break;
        case DISPLAYIO_COLORSPACE_RGB555:
            r = widen5((p >> 10) & 0x1F);
            g = widen5((p >> 5) & 0x1F);
            b = widen5(p & 0x1F);
            break;
        case DISPLAYIO_COLORSPACE_BGR555:
            r = widen5(p & 0x1F);
            g = widen5((p >> 5) & 0x1F);
            b = widen5((p >> 10) & 0x1F);
            break;
        case DISPLAYIO_COLORSPACE_L8: r = g = b = p & 0xFF; break;
        // RGB888 and unknown colour spaces pass through unchanged, including any bits above the
        // lower 24.
        default: return p;
    }
    return r << 16 | g << 8 | b;
}

static uint32_t add_saturated(uint32_t channel, uint32_t noise) {
    // Without the clamp, 255 + 7 would spill into the next channel when the colour is put together
    // again.
    uint32_t v = channel + noise;
    return v > 255 ? 255 : v;
}

void displayio_convert_color(const _displayio_colorspace_t *colorspace, bool dither,
                             const displayio_input_pixel_t *input_pixel, displayio_output_pixel_t *output_color) {
    uint32_t pixel = input_pixel->pixel;
    if (dither) {
        // Shifting x or y by 33 gives green and blue samples from other positions, so the three
        // channels do not simply move together.
        uint32_t rn = displayio_colorconverter_dither_noise_2(input_pixel->tile_x, input_pixel->tile_y);
        uint32_t gn = displayio_colorconverter_dither_noise_2(input_pixel->tile_x + 33, input_pixel->tile_y);
        uint32_t bn = displayio_colorconverter_dither_noise_2(input_pixel->tile_x, input_pixel->tile_y + 33);
        uint32_t r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
        // The noise covers just the bits that packing drops, 3 for red and blue and 2 for green.
        // Red 0x85 plus 5 is 0x8A and reaches the next 5-bit level; plus 2 it stays where it was.
        if (colorspace->depth == 16) {
            r = add_saturated(r, rn & 7);
            g = add_saturated(g, gn & 3);
            b = add_saturated(b, bn & 7);
        } else if (colorspace->depth < 8) {
            // Depth 1 gives a mask of 127 and depth 4 a mask of 15. Depths 8, 24 and 32 get no
            // noise.
            uint32_t mask = 0xFFu >> colorspace->depth;
            r = add_saturated(r, rn & mask);
            g = add_saturated(g, gn & mask);
            b = add_saturated(b, bn & mask);
        }
        pixel = r << 16 | g << 8 | b;
    }
    uint8_t depth = colorspace->depth;
    // This depth is settled first, so the grey and e-paper flags have no effect on it.
    if (depth == 16) {
        uint16_t packed = displayio_colorconverter_compute_rgb565(pixel);
        if (colorspace->reverse_bytes_in_word) {
            packed = uint16_t(packed << 8 | packed >> 8);
        }
        output_color->pixel = packed;
        return;
    }
    if (colorspace->tricolor || colorspace->fourcolor) {
        uint8_t luma = displayio_colorconverter_compute_luma(pixel);
        uint32_t out = luma >> (8 - depth);
        uint8_t chroma = displayio_colorconverter_compute_chroma(pixel);
        uint8_t hue = displayio_colorconverter_compute_hue(pixel);
        if (colorspace->tricolor) {
            // The chroma test keeps greys, whose hue is reported as 0, from matching a red panel
            // hue. With grayscale set, a match gives 0 and other pixels keep their luma bits; with
            // it clear, a match gives 1 and the rest 0.
            if (chroma > 16 && displayio_colorconverter_hue_match(colorspace->tricolor_hue, hue)) {
                out = colorspace->grayscale ? 0 : 1;
            } else if (!colorspace->grayscale) {
                out = 0;
            }
        } else {
            // At depth 2 a luma of 255 gives 3 and then 1, so greys use codes 0 and 1 and leave 2
            // and 3 to the colours. Where both hues match, fourcolor_hue wins because it is tested
            // first.
            out >>= 1;
            if (chroma > 16) {
                if (displayio_colorconverter_hue_match(colorspace->fourcolor_hue, hue)) {
                    out = 3;
                } else if (displayio_colorconverter_hue_match(colorspace->tricolor_hue, hue)) {
                    out = 2;
                }
            }
        }
        output_color->pixel = out;
        return;
    }
    if (colorspace->grayscale) {
        if (depth <= 8) {
            uint8_t luma = displayio_colorconverter_compute_luma(pixel);
            // grayscale_bit is the lowest luma bit taken: at depth 2 a luma of 200 gives 3 from
            // bit 6, but 12 & 3 = 0 from bit 4.
            output_color->pixel = (luma >> colorspace->grayscale_bit) & ((1u << depth) - 1);
        } else if (depth == 24 || depth == 32) {
            output_color->pixel = pixel;
        } else {
            output_color->opaque = false;
        }
        return;
    }
    switch (depth) {
        case 24:
        case 32: output_color->pixel = pixel; return;
        case 8: output_color->pixel = displayio_colorconverter_compute_rgb332(pixel); return;
        case 4:
            if (colorspace->sixcolor) {
                output_color->pixel = displayio_colorconverter_compute_sixcolor(pixel);
            } else if (colorspace->sevencolor) {
                output_color->pixel = displayio_colorconverter_compute_sevencolor(pixel);
            } else {
                output_color->pixel = displayio_colorconverter_compute_rgbd(pixel);
            }
            return;
        // Depths without a packing, such as 2 with none of the flags above, leave the pixel field
        // as it was.
        default: output_color->opaque = false; return;
    }
}

void common_hal_displayio_colorconverter_construct(displayio_colorconverter_t *self, bool dither,
                                                   displayio_colorspace_t input_colorspace) {
    self->dither = dither;
    self->input_colorspace = uint8_t(input_colorspace);
    self->output_colorspace = _displayio_colorspace_t{};
    self->output_colorspace.depth = 16;
    self->transparent_color = DISPLAYIO_NO_TRANSPARENT_COLOR;
    // The null address marks the cache as empty; the other two cache fields are not set until a
    // conversion fills them.
    self->cached_colorspace = nullptr;
}

void displayio_colorconverter_convert(displayio_colorconverter_t *self, const _displayio_colorspace_t *colorspace,
                                      const displayio_input_pixel_t *input_pixel,
                                      displayio_output_pixel_t *output_color) {
    uint32_t pixel = input_pixel->pixel;
    // This compares the raw value, so the transparent colour has to be given in the input colour
    // space.
    if (pixel == self->transparent_color) {
        output_color->opaque = false;
        return;
    }
    // Dithered results vary with position, so they neither use nor fill the cache. The colour
    // space is recognised by its address, not by its contents.
    if (!self->dither && self->cached_colorspace == colorspace && self->cached_input_pixel == pixel) {
        output_color->pixel = self->cached_output_color;
        return;
    }
    displayio_input_pixel_t rgb = *input_pixel;
    rgb.pixel = displayio_colorconverter_to_rgb888(self->input_colorspace, pixel);
    displayio_convert_color(colorspace, self->dither, &rgb, output_color);
    if (!self->dither) {
        self->cached_colorspace = colorspace;
        self->cached_input_pixel = pixel;
        self->cached_output_color = output_color->pixel;
    }
}

void common_hal_displayio_colorconverter_convert(displayio_colorconverter_t *self,
                                                 const _displayio_colorspace_t *colorspace, uint32_t input_color,
                                                 uint32_t *output_color) {
    // The position stays at 0, 0, so with dithering on each call applies the same noise.
    displayio_input_pixel_t in = {};
    in.pixel = input_color;
    displayio_output_pixel_t out = {0, true};
    displayio_colorconverter_convert(self, colorspace, &in, &out);
    *output_color = out.opaque ? out.pixel : 0;
}

void common_hal_displayio_colorconverter_set_dither(displayio_colorconverter_t *self, bool dither) {
    // The cached result can stay: it was computed without noise, and it is not consulted while
    // dithering is on.
    self->dither = dither;
}
bool common_hal_displayio_colorconverter_get_dither(displayio_colorconverter_t *self) { return self->dither; }

void common_hal_displayio_colorconverter_make_transparent(displayio_colorconverter_t *self,
                                                          uint32_t transparent_color) {
    // Giving the same colour a second time raises too; make_opaque has to clear the old one first.
    if (self->transparent_color != DISPLAYIO_NO_TRANSPARENT_COLOR) {
        ov_raise_RuntimeError(OV_MSG("Only one color can be transparent at a time"));
    }
    self->transparent_color = transparent_color;
}

void common_hal_displayio_colorconverter_make_opaque(displayio_colorconverter_t *self, uint32_t transparent_color) {
    (void)transparent_color;
    // The argument is not compared with the current colour, so any value clears it.
    self->transparent_color = DISPLAYIO_NO_TRANSPARENT_COLOR;
}

bool displayio_colorconverter_needs_refresh(displayio_colorconverter_t *self) { return false; }
void displayio_colorconverter_finish_refresh(displayio_colorconverter_t *self) {}
