/*
 * Renders a displayio group tree into a byte vector and writes that vector to disk. offscreen_init
 * sizes the frame from the core's colorspace, offscreen_set_root attaches a group, and
 * offscreen_refresh walks the dirty areas, passing each clipped one through draw_area and
 * draw_piece. Pixels move one at a time through read_pixel and write_pixel, which agree on the
 * layout, so a piece buffer and the whole frame differ only in width. offscreen_init has to come
 * first, as the other functions rely on the core, sizes and frame it fills.
 */
#include "offscreen.h"

#include <png.h>
#include <stdio.h>

// Below 8 bits the total is rounded up to a whole byte, not each row: 10 pixels at 1 bit take (10
// + 7) / 8 = 2 bytes.
static size_t frame_bytes(const _displayio_colorspace_t *cs, uint32_t pixels) {
    return cs->depth >= 8 ? size_t(pixels) * (cs->depth / 8) : (size_t(pixels) * cs->depth + 7) / 8;
}

void offscreen_init(Offscreen *d, uint16_t native_width, uint16_t native_height, int rotation, int depth,
                    bool grayscale, bool pixels_in_byte_share_row, bool reverse_pixels_in_byte,
                    bool reverse_bytes_in_word) {
    d->native_width = native_width;
    d->native_height = native_height;
    // The core is constructed with the rotated size while the frame keeps the native one: a 128x64
    // panel at 90 degrees is constructed as 64x128.
    bool transposed = rotation % 180 != 0;
    uint16_t width = transposed ? native_height : native_width;
    uint16_t height = transposed ? native_width : native_height;
    displayio_display_core_construct(&d->core, width, height, uint16_t(rotation), uint16_t(depth), grayscale,
                                     pixels_in_byte_share_row, 1, reverse_pixels_in_byte, reverse_bytes_in_word);
    // Follows the construct call because frame_bytes reads the depth from the core's colorspace.
    d->frame.assign(frame_bytes(&d->core.colorspace, uint32_t(native_width) * native_height), 0);
}

bool offscreen_set_root(Offscreen *d, displayio_group_t *root) {
    return displayio_display_core_set_root_group(&d->core, root);
}

// Reads pixel i of a buffer laid out as an area w pixels wide.
static uint32_t read_pixel(const _displayio_colorspace_t *cs, const uint8_t *buf, uint16_t w, uint32_t i) {
    switch (cs->depth) {
        case 32: return ((const uint32_t *)buf)[i];
        // Low byte first, matching write_pixel: the bytes 0x33, 0x22, 0x11 read as 0x112233.
        case 24: return buf[3 * i] | buf[3 * i + 1] << 8 | buf[3 * i + 2] << 16;
        case 16: return ((const uint16_t *)buf)[i];
        case 8: return buf[i];
        default: {
            uint32_t byte;
            uint8_t shift;
            displayio_pixel_packed_position(cs, w, i, &byte, &shift);
            return (buf[byte] >> shift) & ((1u << cs->depth) - 1);
        }
    }
}

static void write_pixel(const _displayio_colorspace_t *cs, uint8_t *buf, uint16_t w, uint32_t i, uint32_t v) {
    switch (cs->depth) {
        case 32: ((uint32_t *)buf)[i] = v; return;
        case 24:
            buf[3 * i] = uint8_t(v);
            buf[3 * i + 1] = uint8_t(v >> 8);
            buf[3 * i + 2] = uint8_t(v >> 16);
            return;
        case 16: ((uint16_t *)buf)[i] = uint16_t(v); return;
        case 8: buf[i] = uint8_t(v); return;
        default: {
            uint32_t byte;
            uint8_t shift;
            displayio_pixel_packed_position(cs, w, i, &byte, &shift);
            // The byte also holds neighbouring pixels, so only this pixel's bits may change: depth
            // 2 with shift 4 gives the mask 0x30.
            uint8_t mask = uint8_t(((1u << cs->depth) - 1) << shift);
            buf[byte] = uint8_t((buf[byte] & ~mask) | ((v << shift) & mask));
            return;
        }
    }
}

uint32_t offscreen_pixel(const Offscreen *d, int x, int y) {
    return read_pixel(&d->core.colorspace, d->frame.data(), d->native_width, uint32_t(y) * d->native_width + x);
}

// Fills one piece of a clipped area and copies it into the frame.
static void draw_piece(Offscreen *d, const displayio_area_t *piece) {
    uint32_t size = displayio_area_size(piece);
    // Room for one bit per pixel in whole words: 64 pixels take (64 + 31) / 32 = 2. Both vectors
    // start zeroed for each piece, so nothing carries over from the piece before.
    std::vector<uint32_t> mask((size + 31) / 32, 0);
    std::vector<uint32_t> buffer((frame_bytes(&d->core.colorspace, size) + 3) / 4 + 1, 0);
    displayio_display_core_fill_area(&d->core, const_cast<displayio_area_t *>(piece), mask.data(), buffer.data());
    uint16_t w = displayio_area_width(piece);
    for (int y = piece->y1; y < piece->y2; y++) {
        for (int x = piece->x1; x < piece->x2; x++) {
            if (x >= d->native_width || y >= d->native_height) {
                continue;  // byte rounding may reach past the panel edge
            }
            // i counts within the piece, while the write index counts across the native panel,
            // hence the different widths passed to the two calls.
            uint32_t i = uint32_t(y - piece->y1) * w + uint32_t(x - piece->x1);
            uint32_t v = read_pixel(&d->core.colorspace, (const uint8_t *)buffer.data(), w, i);
            write_pixel(&d->core.colorspace, d->frame.data(), d->native_width, uint32_t(y) * d->native_width + x, v);
            d->pixels_written++;
        }
    }
}

// Splits a clipped area into pieces of whole rows that fit the buffer (whole byte rows when
// pixels of a byte share a column).
static void draw_area(Offscreen *d, const displayio_area_t *clipped) {
    const _displayio_colorspace_t *cs = &d->core.colorspace;
    int row_unit = cs->depth < 8 && !cs->pixels_in_byte_share_row ? 8 / cs->depth : 1;
    int w = displayio_area_width(clipped);
    // With 64 piece pixels and a row unit of 8, width 5 gives 12 rows, rounded down to 8. Width 20
    // gives 3, rounded to 0 and raised to 8; that exceeds piece_pixels, but draw_piece sizes its
    // buffer from the piece itself. A zero width is replaced by 1 to avoid dividing by zero.
    int rows = int(d->piece_pixels) / (w != 0 ? w : 1);
    rows = rows / row_unit * row_unit;
    if (rows < row_unit) {
        rows = row_unit;
    }
    for (int y = clipped->y1; y < clipped->y2; y += rows) {
        displayio_area_t piece = *clipped;
        piece.y1 = int16_t(y);
        // The last strip ends at the area's edge and may be shorter than rows.
        piece.y2 = int16_t(y + rows < clipped->y2 ? y + rows : clipped->y2);
        draw_piece(d, &piece);
    }
}

bool offscreen_refresh(Offscreen *d, bool full) {
    if (!displayio_display_core_start_refresh(&d->core)) {
        return false;
    }
    // Reset only once the refresh has started, so a refused call keeps the figures of the previous
    // one.
    d->pixels_written = 0;
    d->last_areas.clear();
    const displayio_area_t *areas;
    if (full || d->core.full_refresh || d->core.current_group == nullptr) {
        areas = &d->core.area;
    } else {
        areas = displayio_group_get_refresh_areas(d->core.current_group, nullptr);
    }
    for (const displayio_area_t *a = areas; a != nullptr; a = a->next) {
        displayio_area_t clipped;
        if (!displayio_display_core_clip_area(&d->core, a, &clipped)) {
            continue;
        }
        d->last_areas.push_back(clipped);
        draw_area(d, &clipped);
    }
    // Pairs with the successful start above, even when every area was clipped away.
    displayio_display_core_finish_refresh(&d->core);
    return true;
}

bool offscreen_write_raw(const Offscreen *d, const std::string &path) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    bool ok = fwrite(d->frame.data(), 1, d->frame.size(), f) == d->frame.size();
    // fclose stands first so that the file is closed after a short write too; its own result
    // counts because buffered bytes may fail only when flushed.
    return fclose(f) == 0 && ok;
}

bool offscreen_write_png(const Offscreen *d, const std::string &path) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back to this point, where setjmp then returns nonzero.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    int depth = d->core.colorspace.depth;
    // Depths of 16 and more become RGB with 8 bits a channel; lower ones stay grey at their own
    // depth.
    bool rgb = depth >= 16;
    png_set_IHDR(png, info, d->native_width, d->native_height, rgb ? 8 : depth,
                 rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(size_t(d->native_width) * 3 + 1);
    for (int y = 0; y < d->native_height; y++) {
        // Grey pixels are ORed into the row, so the bits of the row above must be gone first.
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < d->native_width; x++) {
            uint32_t p = offscreen_pixel(d, x, y);
            if (depth == 16) {
                // Undoes the byte swap before the fields are taken apart: 0x00F8 becomes 0xF800,
                // full red.
                if (d->core.colorspace.reverse_bytes_in_word) {
                    p = ((p & 0xFF) << 8) | (p >> 8);
                }
                row[3 * x] = uint8_t((p >> 11) << 3);
                row[3 * x + 1] = uint8_t(((p >> 5) & 0x3F) << 2);
                row[3 * x + 2] = uint8_t((p & 0x1F) << 3);
            } else if (rgb) {
                row[3 * x] = uint8_t(p >> 16);
                row[3 * x + 1] = uint8_t(p >> 8);
                row[3 * x + 2] = uint8_t(p);
            } else {
                // PNG packs sub-byte grey levels from the high bits of each byte.
                int per_byte = 8 / depth;
                // At depth 2, x = 5 lands in byte 1 with a shift of 2 * (4 - 1 - 1) = 4.
                row[x / per_byte] |= uint8_t(p << (depth * (per_byte - 1 - x % per_byte)));
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return fclose(f) == 0;
}
