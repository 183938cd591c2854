// BMP header parsing and per-pixel reads from the open file.
#include "shared-bindings/displayio/OnDiskBitmap.h"

#include <string.h>

#include "py/errno_numbers.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/ColorConverter.h"
#include "shared-bindings/displayio/Palette.h"

// Parses a BMP header once, then serves single pixels by seeking in the open file, so the image is
// not held in memory. Construction reads size, depth and channel masks, makes a palette (up to 8
// bits per pixel) or an RGB888 colour converter as the shader, and fills the object only after the
// checks that can raise. The pixel getter relies on those checks: it derives a file offset from
// the stored stride and row order and returns a palette index for shallow images or a colour for
// deeper ones. Multi-byte values are little-endian throughout.
static uint16_t u16_at(const uint8_t *b, uint32_t offset) { return uint16_t(b[offset] | b[offset + 1] << 8); }
// Each byte is widened before its shift: a plain uint8_t promotes to signed int, where a top byte
// of 0x80 or more shifted by 24 would not fit.
static uint32_t u32_at(const uint8_t *b, uint32_t offset) {
    return uint32_t(b[offset]) | uint32_t(b[offset + 1]) << 8 | uint32_t(b[offset + 2]) << 16 |
           uint32_t(b[offset + 3]) << 24;
}

// Reads up to n bytes at offset; OSError EIO on a failing seek or read. Returns the count read.
static uint32_t read_at(fat_file_obj_t *file, uint32_t offset, uint8_t *buf, uint32_t n) {
    UINT got = 0;
    if (f_lseek(&file->fp, offset) != FR_OK || f_read(&file->fp, buf, n, &got) != FR_OK) {
        ov_raise_OSError(TW_EIO);
    }
    // Reaching the end of the file is not an error here, it just gives a smaller count, so the
    // callers compare the count with what they need.
    return got;
}

[[noreturn]] static void invalid_file() { ov_raise_ValueError_varg(OV_MSG("Invalid %q"), (qstr)OV_QSTR_file); }

void common_hal_displayio_ondiskbitmap_construct(displayio_ondiskbitmap_t *self, fat_file_obj_t *file) {
    // File header (14 bytes) and the largest information header accepted (124 bytes), plus the
    // three masks that follow a 40-byte header.
    uint8_t header[14 + 124];
    // 26 bytes are the file header plus the 12-byte core header, the smallest file start accepted;
    // the size field at offset 14 then tells how much more to read.
    if (read_at(file, 0, header, 26) < 26 || header[0] != 'B' || header[1] != 'M') {
        invalid_file();
    }
    uint32_t header_size = u32_at(header, 14);
    bool core = header_size == 12;
    // This check also bounds the next read: with at most 124 bytes of information header,
    // everything fits in the 138-byte buffer.
    if (!core && header_size != 40 && header_size != 108 && header_size != 124) {
        ov_raise_ValueError_varg(OV_MSG("Only Windows format, uncompressed BMP supported: given header size is %d"),
                                 int(header_size));
    }
    // 64-bit so that negating a height of -2147483648 below cannot overflow; the range check then
    // rejects it.
    int64_t width, height;
    uint32_t bits, compression = 0;
    if (core) {
        // The 12-byte core header: 16-bit width and height, planes, bits per pixel; no compression.
        width = u16_at(header, 18);
        height = u16_at(header, 20);
        bits = u16_at(header, 24);
    } else {
        // 12 bytes of the information header are already in the buffer, so the read resumes at 26.
        // For a 40-byte header it takes 28 bytes and ends at offset 54.
        if (read_at(file, 26, header + 26, header_size - 12) < header_size - 12) {
            invalid_file();
        }
        compression = u32_at(header, 30);
        if (compression != 0 && compression != 3) {
            ov_raise_ValueError(OV_MSG("RLE-compressed BMP not supported"));
        }
        // Both fields are signed: a negative width fails the range check below, while a negative
        // height marks rows stored from the top.
        width = int32_t(u32_at(header, 18));
        height = int32_t(u32_at(header, 22));
        bits = u16_at(header, 28);
    }
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        invalid_file();
    }
    bool top_down = height < 0;
    if (top_down) {
        height = -height;
    }
    // Coordinates are 16-bit signed wherever the image is drawn.
    if (width < 1 || width > 32767 || height < 1 || height > 32767) {
        invalid_file();
    }
    uint32_t r_mask = 0, g_mask = 0, b_mask = 0;
    if (bits == 16) {
        // The 108 and 124-byte headers contain the masks at offset 54, already read. A 40-byte
        // header with compression 3 has them right behind it, at the same offset, so they need a
        // read of their own.
        if (header_size > 55 || compression == 3) {
            if (header_size == 40 && read_at(file, 54, header + 54, 12) < 12) {
                invalid_file();
            }
            r_mask = u32_at(header, 54);
            g_mask = u32_at(header, 58);
            b_mask = u32_at(header, 62);
        } else {
            // Without masks, 16-bit pixels are 5-5-5 with the top bit unused.
            r_mask = 0x7C00;
            g_mask = 0x03E0;
            b_mask = 0x001F;
        }
    }
    ov_obj_t shader;
    if (bits <= 8) {
        uint32_t limit = 1u << bits;
        // A count of 0 stands for the full table of 2^bits colours; the core header has no such
        // field and takes the same path.
        uint32_t count = core ? 0 : u32_at(header, 46);
        if (count == 0) {
            count = limit;
        }
        // Keeps the table read within its buffer: at most 256 entries of 4 bytes, 1024 in all.
        if (count > limit) {
            invalid_file();
        }
        displayio_palette_t *palette = ov_obj_malloc(displayio_palette_t, &displayio_palette_type);
        // A declared count of one yields a fixed black and white pair, and the file's own table is
        // not read.
        if (count == 1) {
            common_hal_displayio_palette_construct(palette, 2, false);
            common_hal_displayio_palette_set_color(palette, 0, 0x000000);
            common_hal_displayio_palette_set_color(palette, 1, 0xFFFFFF);
        } else {
            // Core headers keep 3-byte entries (blue, green, red), the others 4 bytes.
            uint32_t entry = core ? 3 : 4;
            uint8_t table[256 * 4];
            if (read_at(file, 14 + header_size, table, count * entry) < count * entry) {
                ov_raise_ValueError(OV_MSG("Unable to read color palette data"));
            }
            common_hal_displayio_palette_construct(palette, uint16_t(count), false);
            for (uint32_t i = 0; i < count; i++) {
                const uint8_t *e = table + i * entry;
                // The fourth byte is reserved (zero in valid files) and is not part of the colour.
                uint32_t color = uint32_t(e[2]) << 16 | uint32_t(e[1]) << 8 | e[0];
                common_hal_displayio_palette_set_color(palette, i, color);
            }
        }
        shader = OV_OBJ_FROM_PTR(palette);
    } else {
        // get_pixel delivers deeper images as red, green and blue in 24 bits, so the converter's
        // input format has to be RGB888.
        displayio_colorconverter_t *converter =
            ov_obj_malloc(displayio_colorconverter_t, &displayio_colorconverter_type);
        common_hal_displayio_colorconverter_construct(converter, false, DISPLAYIO_COLORSPACE_RGB888);
        shader = OV_OBJ_FROM_PTR(converter);
    }
    // Rows are padded to a multiple of 4 bytes. A 4-bit image 10 pixels wide gives (40 + 31) / 32
    // * 4 = 8 bytes, a 24-bit one 5 pixels wide gives (15 + 3) / 4 * 4 = 16.
    uint32_t stride = bits <= 8 ? (uint32_t(width) * bits + 31) / 32 * 4 : (uint32_t(width) * (bits / 8) + 3) / 4 * 4;

    self->width = uint16_t(width);
    self->height = uint16_t(height);
    self->data_offset = u32_at(header, 10);
    self->stride = stride;
    self->r_bitmask = r_mask;
    self->g_bitmask = g_mask;
    self->b_bitmask = b_mask;
    self->file = file;
    self->pixel_shader = shader;
    self->bitfield_compressed = compression == 3;
    self->top_down = top_down;
    self->bits_per_pixel = uint8_t(bits);
}

uint32_t common_hal_displayio_ondiskbitmap_get_pixel(displayio_ondiskbitmap_t *self, int16_t x, int16_t y) {
    if (x < 0 || y < 0 || x >= self->width || y >= self->height || self->file == nullptr) {
        return 0;
    }
    uint32_t bits = self->bits_per_pixel;
    // In a bottom-up file the last row comes first: with height 100, y = 0 is file row 99.
    uint32_t row = self->top_down ? uint32_t(y) : uint32_t(self->height - y - 1);
    uint32_t bytes = bits > 8 ? bits / 8 : 1;
    uint32_t pixels_per_byte = bits < 8 ? 8 / bits : 1;
    // 64-bit: a 32-bit data offset plus up to 32767 rows of 128 KiB passes 4 GiB.
    uint64_t location = uint64_t(self->data_offset) + uint64_t(self->stride) * row +
                        (bits < 8 ? uint32_t(x) / pixels_per_byte : uint32_t(x) * bytes);
    uint8_t b[4] = {0, 0, 0, 0};
    UINT got = 0;
    // The busy test comes first so that the file is not touched while the FAT engine is in use;
    // such a pixel reads as 0.
    if (fat_vfs_engine_busy() || f_lseek(&self->file->fp, location) != FR_OK ||
        f_read(&self->file->fp, b, bytes, &got) != FR_OK || got != bytes) {
        return 0;
    }
    if (bytes == 1) {
        // The leftmost pixel sits in the highest bits. With 4 bits, x = 2 gives shift 4 and x = 3
        // gives shift 0; with 8 bits the shift is 0 and the mask 0xFF.
        uint32_t shift = 8 - bits * (uint32_t(x) % pixels_per_byte + 1);
        return (b[0] >> shift) & ((1u << bits) - 1);
    }
    if (bytes == 2) {
        uint32_t p = uint32_t(b[0]) | uint32_t(b[1]) << 8;
        uint32_t red, green;
        // Green is brought to a 6-bit scale in both branches, so one shift serves both. In 5-6-5
        // it has 6 bits already; in 5-5-5 the shift by 4 leaves its 5 bits above an empty low bit,
        // so 0x03E0 becomes 0x3E and ends as 0x00F800.
        if (self->g_bitmask == 0x07E0) {
            red = (p >> 11) & (self->r_bitmask >> 11);
            green = (p >> 5) & 0x3F;
        } else {
            red = (p >> 10) & (self->r_bitmask >> 10);
            green = (p >> 4) & (self->g_bitmask >> 4);
        }
        uint32_t blue = p & self->b_bitmask;
        // Masks other than 5 or 6 bits wide could push a channel past 24 bits.
        return (uint32_t(uint8_t(red)) << 19 | uint32_t(uint8_t(green)) << 10 | uint32_t(uint8_t(blue)) << 3) &
               0xFFFFFF;
    }
    uint32_t value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    // With compression 3 the fourth byte of a 32-bit pixel is dropped, leaving the 24 colour bits.
    if (self->bitfield_compressed) {
        value &= 0xFFFFFF;
    }
    return value;
}

uint16_t common_hal_displayio_ondiskbitmap_get_width(displayio_ondiskbitmap_t *self) { return self->width; }
uint16_t common_hal_displayio_ondiskbitmap_get_height(displayio_ondiskbitmap_t *self) { return self->height; }
ov_obj_t common_hal_displayio_ondiskbitmap_get_pixel_shader(displayio_ondiskbitmap_t *self) {
    return self->pixel_shader;
}
