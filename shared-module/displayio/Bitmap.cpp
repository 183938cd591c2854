// Bitmap storage, pixel access and dirty tracking.
#include "shared-bindings/displayio/Bitmap.h"

#include <string.h>

#include "py/misc.h"
#include "py/runtime.h"

// Keeps small unsigned pixel values packed in 32-bit words and remembers which rectangle changed
// since the last refresh. Construction derives the stride, shift and masks from the depth, and the
// pixel accessors rely on those stored values. set_pixel and fill widen the dirty rectangle before
// they store, a refresh links that rectangle into its list of areas, and finish_refresh empties it
// again. A rectangle whose x1 equals x2 counts as empty. Code that stores through the raw write
// function has to report the changed area itself.
static uint32_t values_per_byte(uint32_t bits_per_value) { return bits_per_value < 8 ? 8 / bits_per_value : 1; }

void common_hal_displayio_bitmap_construct(displayio_bitmap_t *self, uint32_t width, uint32_t height,
                                           uint32_t bits_per_value) {
    common_hal_displayio_bitmap_construct_from_buffer(self, width, height, bits_per_value, nullptr, false);
}

void common_hal_displayio_bitmap_construct_from_buffer(displayio_bitmap_t *self, uint32_t width, uint32_t height,
                                                       uint32_t bits_per_value, uint32_t *data, bool read_only) {
    // Depths up to 8 pack inside a byte, and 16 and 32 fill a whole element. The accessors have no
    // case for other depths, so they raise before any field is set.
    if (bits_per_value == 0 || (bits_per_value > 8 && bits_per_value != 16 && bits_per_value != 32)) {
        ov_raise_NotImplementedError(OV_MSG("Invalid bits per value"));
    }
    self->width = uint16_t(width);
    self->height = uint16_t(height);
    self->bits_per_value = uint8_t(bits_per_value);
    self->read_only = read_only;
    // Below 8 bits a row takes ceil(width / values per byte) bytes; for 1, 2 and 4 bits that is
    // (width * bits + 31) / 32 words, and for 3, 5, 6 and 7 bits (rounded-down packing) it is more.
    uint32_t row_bits = bits_per_value < 8
                            ? (width + values_per_byte(bits_per_value) - 1) / values_per_byte(bits_per_value) * 8
                            : width * bits_per_value;
    // Rounds up to whole words: 5 values of 3 bits take 3 bytes, so 24 bits and a stride of 1,
    // while 9 such values take 5 bytes, so 40 bits and a stride of 2.
    self->stride = uint16_t((row_bits + 31) / 32);
    uint32_t vpb = values_per_byte(bits_per_value);
    // Finds the shift that turns x into a byte index. One bit per value gives 8 values per byte,
    // shift 3 and mask 7; 5 to 7 bits give one value per byte, shift 0 and mask 0.
    self->x_shift = 0;
    while ((1u << (self->x_shift + 1)) <= vpb) {
        self->x_shift++;
    }
    self->x_mask = (size_t(1) << self->x_shift) - 1;
    // Shifting a 32-bit one by 32 places is undefined, so the full mask is written out for that
    // depth.
    self->bitmask = bits_per_value == 32 ? 0xFFFFFFFFu : (1u << bits_per_value) - 1;
    self->data_alloc = data == nullptr;
    if (data == nullptr) {
        size_t bytes = m_checked_mul(m_checked_mul(self->stride, self->height), sizeof(uint32_t));
        // An empty bitmap still gets a block: a null data pointer means deinitialised.
        data = (uint32_t *)m_malloc(bytes != 0 ? bytes : sizeof(uint32_t));
        memset(data, 0, bytes != 0 ? bytes : sizeof(uint32_t));
    }
    self->data = data;
    // The whole bitmap starts dirty so that the first refresh takes in all of it.
    self->dirty_area.x1 = 0;
    self->dirty_area.y1 = 0;
    self->dirty_area.x2 = int16_t(width);
    self->dirty_area.y2 = int16_t(height);
}

uint16_t common_hal_displayio_bitmap_get_width(displayio_bitmap_t *self) { return self->width; }
uint16_t common_hal_displayio_bitmap_get_height(displayio_bitmap_t *self) { return self->height; }
uint32_t common_hal_displayio_bitmap_get_bits_per_value(displayio_bitmap_t *self) { return self->bits_per_value; }

// Byte and bit shift of value x in a row below 8 bits.
static uint8_t *packed_byte(displayio_bitmap_t *self, int16_t x, int16_t y, uint8_t *shift) {
    uint8_t *row = (uint8_t *)(self->data + y * self->stride);
    // With 3 bits, x = 4 lands in byte 4 >> 1 = 2 with shift (2 - 1 - 0) * 3 = 3, and x = 5 shares
    // that byte with shift 0.
    uint32_t vpb = values_per_byte(self->bits_per_value);
    *shift = uint8_t((vpb - 1 - (x & self->x_mask)) * self->bits_per_value);
    return row + (x >> self->x_shift);
}

uint32_t common_hal_displayio_bitmap_get_pixel(displayio_bitmap_t *self, int16_t x, int16_t y) {
    // Negative coordinates must be caught here, before they reach the pointer arithmetic below.
    if (self->data == nullptr || x < 0 || y < 0 || x >= self->width || y >= self->height) {
        return 0;
    }
    uint32_t *row = self->data + y * self->stride;
    switch (self->bits_per_value) {
        case 32: return row[x];
        case 16: return ((uint16_t *)row)[x];
        case 8: return ((uint8_t *)row)[x];
        default: {
            uint8_t shift;
            uint8_t *b = packed_byte(self, x, y, &shift);
            return (*b >> shift) & self->bitmask;
        }
    }
}

void displayio_bitmap_write_pixel(displayio_bitmap_t *self, int16_t x, int16_t y, uint32_t value) {
    if (self->read_only) {
        ov_raise_RuntimeError(OV_MSG("Read-only"));
    }
    if (self->data == nullptr || x < 0 || y < 0 || x >= self->width || y >= self->height) {
        return;
    }
    uint32_t *row = self->data + y * self->stride;
    // A value wider than the depth loses its upper bits, by the cast at 8 and 16 bits and by the
    // bitmask below 8, where the neighbours in the same byte are kept.
    switch (self->bits_per_value) {
        case 32: row[x] = value; return;
        case 16: ((uint16_t *)row)[x] = uint16_t(value); return;
        case 8: ((uint8_t *)row)[x] = uint8_t(value); return;
        default: {
            uint8_t shift;
            uint8_t *b = packed_byte(self, x, y, &shift);
            *b = uint8_t((*b & ~(self->bitmask << shift)) | ((value & self->bitmask) << shift));
            return;
        }
    }
}

void displayio_bitmap_set_dirty_area(displayio_bitmap_t *self, const displayio_area_t *dirty_area) {
    if (self->read_only) {
        ov_raise_RuntimeError(OV_MSG("Read-only"));
    }
    displayio_area_t area;
    displayio_area_copy(dirty_area, &area);
    displayio_area_canon(&area);
    displayio_area_union(&area, &self->dirty_area, &area);
    displayio_area_t whole = {0, 0, int16_t(self->width), int16_t(self->height), nullptr};
    // If nothing of the united area lies inside the bitmap, equal x edges mark it empty, which is
    // what get_refresh_areas tests for.
    if (!displayio_area_compute_overlap(&whole, &area, &self->dirty_area)) {
        self->dirty_area.x1 = self->dirty_area.x2 = 0;
    }
}

void common_hal_displayio_bitmap_set_pixel(displayio_bitmap_t *self, int16_t x, int16_t y, uint32_t value) {
    // The far edges are exclusive: pixel (3, 2) is the area from 3 to 4 by 2 to 3.
    displayio_area_t a = {x, y, int16_t(x + 1), int16_t(y + 1), nullptr};
    displayio_bitmap_set_dirty_area(self, &a);
    displayio_bitmap_write_pixel(self, x, y, value);
}

void common_hal_displayio_bitmap_fill(displayio_bitmap_t *self, uint32_t value) {
    displayio_area_t a = {0, 0, int16_t(self->width), int16_t(self->height), nullptr};
    displayio_bitmap_set_dirty_area(self, &a);
    if (self->data == nullptr) {
        return;
    }
    value &= self->bitmask;
    uint32_t word;
    if (self->bits_per_value >= 8) {
        word = value;
        // Each pass doubles the filled part: 0xAB becomes 0xABAB, then 0xABABABAB. At 32 bits the
        // loop does not run, which avoids a shift by the full width.
        for (uint32_t bits = self->bits_per_value; bits < 32; bits *= 2) {
            word |= word << bits;
        }
    } else {
        // One byte laid out as the pixels are (rounded-down packing included), then four of them.
        uint32_t vpb = values_per_byte(self->bits_per_value);
        uint32_t byte = 0;
        for (uint32_t k = 0; k < vpb; k++) {
            // With 3 bits, value 5 gives 5 | 5 << 3 = 0x2D and then the word 0x2D2D2D2D. Every
            // place holds the same value, so their order in the byte does not matter.
            byte |= value << (k * self->bits_per_value);
        }
        word = byte * 0x01010101u;
    }
    // Whole words are written, including the padding at row ends, which pixel reads do not reach.
    for (uint32_t i = 0; i < uint32_t(self->stride) * self->height; i++) {
        self->data[i] = word;
    }
}

displayio_area_t *displayio_bitmap_get_refresh_areas(displayio_bitmap_t *self, displayio_area_t *tail) {
    if (self->dirty_area.x1 == self->dirty_area.x2 || self->read_only) {
        return tail;
    }
    // The bitmap's own rectangle becomes the new head of the list, so the list depends on it until
    // finish_refresh has run.
    self->dirty_area.next = tail;
    return &self->dirty_area;
}

void displayio_bitmap_finish_refresh(displayio_bitmap_t *self) {
    if (self->read_only) {
        return;
    }
    self->dirty_area.x1 = 0;
    self->dirty_area.x2 = 0;
}

int common_hal_displayio_bitmap_get_buffer(displayio_bitmap_t *self, ov_buffer_info_t *bufinfo, ov_uint_t flags) {
    if ((flags & OV_BUFFER_WRITE) && self->read_only) {
        return 1;
    }
    // The length includes row padding: a 5 by 2 bitmap at 8 bits has a stride of 2 and reports 16
    // bytes, not 10.
    bufinfo->len = size_t(self->stride) * self->height * sizeof(uint32_t);
    bufinfo->buf = self->data;
    bufinfo->typecode = self->bits_per_value <= 8 ? 'B' : self->bits_per_value == 16 ? 'H' : 'I';
    return 0;
}

// The storage is not freed here: memoryviews and TileGrids may still point at it, and the
// collector reclaims it once nothing does.
// A read-only bitmap is a constant object (in read-only memory) and stays as it is.
void common_hal_displayio_bitmap_deinit(displayio_bitmap_t *self) {
    if (self->read_only) {
        return;
    }
    self->data = nullptr;
    self->data_alloc = false;
}

bool common_hal_displayio_bitmap_deinited(displayio_bitmap_t *self) { return self->data == nullptr; }
