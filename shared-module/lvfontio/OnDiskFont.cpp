// OnDiskFont: parsing the LVGL binary font file, sizing the glyph cache, loading and drawing
// glyphs into its slots.
#include "shared-bindings/lvfontio/OnDiskFont.h"

#include <string.h>

#include "py/gc.h"
#include "py/misc.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "supervisor/port.h"
#include "supervisor/shared/filesystem.h"

// ---- memory from the font's own heap ----

static void *font_alloc(lvfontio_ondiskfont_t *self, size_t size) {
    // Zero-byte requests become one byte, so a null result means just one thing to callers: the
    // memory ran out. A cmap chunk with no ranges relies on this, as parse_cmap would otherwise
    // take its empty array for a failure.
    if (size == 0) {
        size = 1;
    }
    void *p = self->use_gc_allocator ? m_malloc_maybe(size) : port_malloc(size, false);
    if (p != nullptr) {
        // Both heaps hand out cleared memory this way, so reference counts start at zero and the
        // cache bitmap starts blank without further work.
        memset(p, 0, size);
    }
    return p;
}

// Memory goes back to the heap it came from, chosen by the same flag as in font_alloc. The flag
// must therefore stay unchanged from the first allocation to the last release. Null is accepted,
// which lets free_all run over a half-built font.
static void font_free(lvfontio_ondiskfont_t *self, void *p) {
    if (p == nullptr) {
        return;
    }
    if (self->use_gc_allocator) {
        m_free(p);
    } else {
        port_free(p);
    }
}

// ---- reading the file ----

static uint32_t file_size(lvfontio_ondiskfont_t *self) {
    // Offsets here are 32 bits wide, so a larger file is treated as ending at 0xFFFFFFFF instead
    // of having its size wrap to a small number.
    FSIZE_t size = self->file.obj.objsize;
    return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(size);
}

// Exactly len bytes at offset, or false.
static bool read_at(lvfontio_ondiskfont_t *self, uint32_t offset, void *buf, uint32_t len) {
    if (f_lseek(&self->file, offset) != FR_OK) {
        return false;
    }
    // f_read reports FR_OK even when the file ends early and tells the difference only through the
    // count, so both are compared.
    UINT got = 0;
    return f_read(&self->file, buf, len, &got) == FR_OK && got == len;
}

// Little-endian values are put together byte by byte, which works for unaligned positions and on
// hosts of either byte order. The bytes 34 12 give 0x1234.
static uint32_t le16(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
static uint32_t le32(const uint8_t *p) { return le16(p) | le16(p + 2) << 16; }

// A most-significant-bit-first bit stream over a byte range of the file, read in small blocks.
typedef struct {
    lvfontio_ondiskfont_t *font;
    uint32_t next;  // file offset of the next block
    uint32_t end;   // end of the range
    uint8_t block[32];
    uint32_t block_len;
    uint32_t bit;  // next bit in the block
    bool failed;
} bit_reader_t;

// Nothing is read yet: with block_len and bit both zero, the first bits_read finds the block used
// up and fetches one. The range is offset up to, but not including, end.
static void bits_start(bit_reader_t *r, lvfontio_ondiskfont_t *font, uint32_t offset, uint32_t end) {
    r->font = font;
    r->next = offset;
    r->end = end;
    r->block_len = 0;
    r->bit = 0;
    r->failed = false;
}

// Collects count bits, first bit highest, refilling the block whenever it is used up; a value may
// straddle two blocks. Once the range is exhausted or a read fails, it sets failed and returns 0.
// Since 0 is also a valid value, callers have to look at failed. A count of 0 returns 0 and reads
// nothing.
static uint32_t bits_read(bit_reader_t *r, uint32_t count) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (r->bit >= r->block_len * 8) {
            uint32_t left = r->end > r->next ? r->end - r->next : 0;
            // The last block is cut to what remains of the range, so a record at the end of its
            // chunk never pulls in bytes of the next one.
            uint32_t len = left < sizeof(r->block) ? left : sizeof(r->block);
            if (len == 0 || !read_at(r->font, r->next, r->block, len)) {
                r->failed = true;
                return 0;
            }
            r->next += len;
            r->block_len = len;
            r->bit = 0;
        }
        // The upper part of bit picks the byte and the low three bits the position from the top.
        // For bit 10 that is block[1] shifted right by 5, its third bit from the left.
        value = (value << 1) | ((r->block[r->bit >> 3] >> (7 - (r->bit & 7))) & 1);
        r->bit++;
    }
    return value;
}

// Turns a two's complement field of the given width into a signed number. With 5 bits, 30 becomes
// (30 ^ 16) - 16 = -2, while 6 becomes 22 - 16 = 6. Widths of 0 and 32 or more return early,
// because the shift below would be undefined or has nothing to extend.
static int32_t sign_extend(uint32_t value, uint32_t bits) {
    if (bits == 0 || bits >= 32) {
        return int32_t(value);
    }
    uint32_t sign = 1u << (bits - 1);
    return int32_t((value ^ sign) - sign);
}

// One glyph's metrics as unpacked from its bit fields, in pixels. x and y may be negative: x
// shifts the glyph from the left edge of its slot, y places its bottom edge relative to the
// baseline.
typedef struct {
    uint32_t advance;
    int32_t x, y;
    uint32_t width, height;
} glyph_header_t;

static void read_glyph_header(bit_reader_t *r, const lvfontio_header_t *h, glyph_header_t *g) {
    // Files of fixed-width fonts carry no advance field: every glyph has the default advance.
    g->advance = h->glyph_advance_bits != 0 ? bits_read(r, h->glyph_advance_bits) : h->default_advance_width;
    // The fields are packed without padding, so they must be read in exactly this order: advance,
    // x, y, width, height. The signed pair shares one field width, the unsigned pair another.
    g->x = sign_extend(bits_read(r, h->glyph_bbox_xy_bits), h->glyph_bbox_xy_bits);
    g->y = sign_extend(bits_read(r, h->glyph_bbox_xy_bits), h->glyph_bbox_xy_bits);
    g->width = bits_read(r, h->glyph_bbox_wh_bits);
    g->height = bits_read(r, h->glyph_bbox_wh_bits);
}

// Bytes of a whole glyph record (header and pixels), in 64 bits so that no size wraps.
static uint64_t glyph_record_bytes(const lvfontio_header_t *h, const glyph_header_t *g) {
    // With 28 header bits, a 10 by 12 glyph at 2 bits per pixel takes 28 + 240 = 268 bits, rounded
    // up to 34 bytes. Pixels follow the header at once, with no alignment between them, so the
    // rounding happens only at the end of the record.
    uint64_t bits = h->glyph_header_bits + uint64_t(g->width) * g->height * h->bits_per_pixel;
    return (bits + 7) / 8;
}

// ---- the chunk walk ----

typedef struct {
    // What the walk has met so far. The lengths are kept because the check of the offsets table
    // has to wait until both head and loca have been seen, in whichever order they come.
    bool head, cmap, loca, glyf;
    uint32_t cmap_offset, cmap_length;
    uint32_t loca_length;
} chunks_t;

static bool parse_head(lvfontio_ondiskfont_t *self, uint32_t offset, uint32_t length) {
    uint8_t d[35];
    // The last field used is d[33], so 34 bytes must follow the 8-byte chunk header. A longer
    // chunk is fine; its tail is ignored.
    if (length < 8 + 34) {
        return false;
    }
    uint32_t n = length - 8 < sizeof(d) ? length - 8 : sizeof(d);
    memset(d, 0, sizeof(d));
    if (!read_at(self, offset + 8, d, n)) {
        return false;
    }
    lvfontio_header_t *h = &self->header;
    h->font_size = uint16_t(le16(d + 6));
    h->ascent = uint16_t(le16(d + 8));
    h->default_advance_width = uint16_t(le16(d + 22));
    h->index_to_loc_format = d[26];
    h->bits_per_pixel = d[29];
    h->glyph_bbox_xy_bits = d[30];
    h->glyph_bbox_wh_bits = d[31];
    h->glyph_advance_bits = d[32];
    uint8_t compression = d[33];
    // The cache holds 2^bpp bits per value: 1, 2, 4, 8, 16 or 32 are bitmap depths, 256 is not.
    // Bit fields wider than 16 bits cannot describe a glyph that fits a bitmap. Compressed glyph
    // bitmaps would be drawn as noise: such files are refused.
    if (h->bits_per_pixel > 5 || h->glyph_bbox_xy_bits > 16 || h->glyph_bbox_wh_bits > 16 ||
        h->glyph_advance_bits > 16 || h->font_size == 0 || h->font_size > 0x7FFF || h->index_to_loc_format > 1 ||
        compression != 0) {
        return false;
    }
    // The two bounding box widths count twice, for x and y and for width and height. With every
    // field at its limit of 16 bits the sum is 80, so the narrowing to 8 bits below loses nothing.
    uint32_t header_bits = h->glyph_advance_bits + 2u * (h->glyph_bbox_xy_bits + h->glyph_bbox_wh_bits);
    h->glyph_header_bits = uint8_t(header_bits);
    h->glyph_header_bytes = uint8_t((header_bits + 7) / 8);
    return true;
}

// Reads the range table into memory; the per-range entry tables stay in the file and are consulted
// by glyph_id. A second cmap chunk is refused, since its array would replace the first one and
// leave that unreleased. On failure the partly filled array stays attached to the font, and load
// frees it.
static lvfontio_result_t parse_cmap(lvfontio_ondiskfont_t *self, uint32_t offset, uint32_t length) {
    uint8_t count_bytes[4];
    if (length < 12 || self->cmap_ranges != nullptr || !read_at(self, offset + 8, count_bytes, 4)) {
        return LVFONTIO_INVALID;
    }
    // The count sits behind the 8-byte chunk header, and the 16-byte records start at byte 12. A
    // chunk of 44 bytes therefore has room for (44 - 12) / 16 = 2 ranges.
    uint32_t count = le32(count_bytes);
    // Every range takes 16 bytes of the chunk: the count is bounded before the array is sized.
    if (count > (length - 12) / 16 || count > 0xFFFF) {
        return LVFONTIO_INVALID;
    }
    self->cmap_ranges = (lvfontio_cmap_range_t *)font_alloc(self, count * sizeof(lvfontio_cmap_range_t));
    if (self->cmap_ranges == nullptr) {
        return LVFONTIO_NO_MEMORY;
    }
    self->cmap_range_count = uint16_t(count);
    for (uint32_t i = 0; i < count; i++) {
        uint8_t d[16];
        if (!read_at(self, offset + 12 + i * 16, d, 16)) {
            return LVFONTIO_INVALID;
        }
        lvfontio_cmap_range_t *r = &self->cmap_ranges[i];
        uint32_t data_offset = le32(d);
        r->range_start = le32(d + 4);
        r->range_end = r->range_start + le16(d + 8);
        r->glyph_offset = uint16_t(le16(d + 10));
        r->entries_count = uint16_t(le16(d + 12));
        r->format_type = d[14];
        // Start plus length can wrap past 32 bits, which would leave an end below its start; such
        // a range is refused.
        if (r->range_end < r->range_start) {
            return LVFONTIO_INVALID;
        }
        // The entry table of a range lies inside the chunk.
        uint32_t entry_bytes = r->format_type == 0 ? 1u : r->format_type == 3 ? 2u : 0u;
        // data_offset counts from the start of the chunk, so values below 8 would point into the
        // chunk header. It is compared with length before the subtraction, which could otherwise
        // wrap. Formats without an entry table skip this check, and glyph_id never reads
        // data_offset for them.
        if (entry_bytes != 0 && (data_offset < 8 || data_offset > length ||
                                 uint64_t(r->entries_count) * entry_bytes > length - data_offset)) {
            return LVFONTIO_INVALID;
        }
        // Stored as an absolute file position, so lookups need not know where the chunk began.
        r->data_offset = offset + data_offset;
    }
    return LVFONTIO_OK;
}

// Steps from chunk to chunk, passing over unknown tags, and fills in the font's header, ranges and
// table positions. Chunks may come in any order, so whatever depends on two of them is checked
// after the loop. Since offset never exceeds size, size - offset cannot wrap.
static lvfontio_result_t walk_chunks(lvfontio_ondiskfont_t *self, chunks_t *c) {
    uint32_t size = file_size(self);
    uint32_t offset = 0;
    while (size - offset >= 8) {
        uint8_t d[8];
        if (!read_at(self, offset, d, 8)) {
            break;
        }
        uint32_t length = le32(d);
        // A zero length ends the walk without an error, as does a failed read of a chunk header.
        // Whether enough was found is decided by the four flags after the loop.
        if (length == 0) {
            break;
        }
        // Each step moves forward by at least the chunk header and stays inside the file.
        if (length < 8 || length > size - offset) {
            return LVFONTIO_INVALID;
        }
        bool ok = true;
        if (memcmp(d + 4, "head", 4) == 0) {
            ok = parse_head(self, offset, length);
            c->head = ok;
        } else if (memcmp(d + 4, "cmap", 4) == 0) {
            lvfontio_result_t result = parse_cmap(self, offset, length);
            if (result != LVFONTIO_OK) {
                return result;
            }
            c->cmap = true;
        } else if (memcmp(d + 4, "loca", 4) == 0) {
            uint8_t n[4];
            // 12 bytes are the chunk header and the entry count. This minimum also keeps the
            // loca_length - 12 after the loop from wrapping.
            ok = length >= 12 && read_at(self, offset + 8, n, 4);
            self->loca_table_offset = offset;
            self->max_cid = ok ? le32(n) : 0;
            c->loca_length = length;
            c->loca = ok;
        } else if (memcmp(d + 4, "glyf", 4) == 0) {
            self->glyf_table_offset = offset;
            self->glyf_table_length = length;
            c->glyf = true;
        }
        if (!ok) {
            return LVFONTIO_INVALID;
        }
        offset += length;
    }
    // All four chunks are needed: head for the field widths, cmap to find a glyph id, loca to find
    // its record and glyf for the record itself.
    if (!(c->head && c->cmap && c->loca && c->glyf)) {
        return LVFONTIO_INVALID;
    }
    // The offsets table holds max_cid entries inside the loca chunk.
    uint32_t entry = self->header.index_to_loc_format == 1 ? 4 : 2;
    // With 100 glyphs and two-byte entries the chunk must be at least 212 bytes long. The product
    // is taken in 64 bits, as max_cid can be any 32-bit value from the file. Passing this test is
    // what lets glyph_record index the table by any id below max_cid.
    if (uint64_t(self->max_cid) * entry > c->loca_length - 12) {
        return LVFONTIO_INVALID;
    }
    return LVFONTIO_OK;
}

// ---- cache sizing ----

// Slots the whole font needs, from the advance widths of its glyph records (read one after the
// other from the start of the glyph chunk's data, never past the chunk); may set the default
// advance width when the head gives none.
static uint32_t count_slots(lvfontio_ondiskfont_t *self) {
    // Needs a completed walk_chunks, as it uses the field widths, max_cid and the glyph chunk's
    // position. It tallies up to two distinct advance widths, a and b, and reads only headers,
    // jumping over the pixels by the computed record size.
    lvfontio_header_t *h = &self->header;
    uint32_t width_a = h->default_advance_width, width_b = 0;
    uint32_t count_a = 0, count_b = 0;
    uint32_t end = self->glyf_table_offset + self->glyf_table_length;
    uint32_t at = self->glyf_table_offset + 8;
    uint32_t records = self->max_cid > 0 ? self->max_cid - 1 : 0;
    for (uint32_t i = 0; i < records && at < end; i++) {
        bit_reader_t r;
        bits_start(&r, self, at, end);
        glyph_header_t g;
        read_glyph_header(&r, h, &g);
        uint64_t bytes = glyph_record_bytes(h, &g);
        // A record of zero bytes would leave the position standing still, and one reaching past
        // the chunk is cut off. Either one ends the count, and what was tallied so far is used.
        if (r.failed || bytes == 0 || bytes > end - at) {
            break;
        }
        at += uint32_t(bytes);
        // Glyphs without an advance are left out of the tally.
        if (g.advance == 0) {
            continue;
        }
        if (width_a == 0 || g.advance == width_a) {
            width_a = g.advance;
            count_a++;
        } else if (count_a == 0) {
            width_a = g.advance;
            count_a++;
        } else if (width_b == 0 || g.advance == width_b) {
            width_b = g.advance;
            count_b++;
        } else {
            break;
        }
    }
    uint32_t slots;
    if (h->default_advance_width != 0) {
        slots = count_a + count_b;
    } else if (count_b != 0) {
        // With two widths and no default, the slot becomes half the wider advance, so a wide glyph
        // fills two. For 100 glyphs of advance 8 and 10 of advance 16, the slots are 8 pixels wide
        // and 2 * 10 + 100 = 120 are wanted.
        uint32_t wide = width_a > width_b ? width_a : width_b;
        uint32_t wide_count = width_a > width_b ? count_a : count_b;
        uint32_t narrow_count = width_a > width_b ? count_b : count_a;
        slots = 2 * wide_count + narrow_count;
        h->default_advance_width = uint16_t(wide / 2);
    } else {
        slots = count_a;
        h->default_advance_width = uint16_t(width_a);
    }
    // A font without a single usable advance still gets slots one pixel wide, so the width is
    // never zero when allocate_cache divides by it.
    if (h->default_advance_width == 0) {
        h->default_advance_width = 1;
    }
    return slots < 1 ? 1 : slots;
}

// Builds the slot arrays and the one bitmap that holds all slots side by side. It returns false at
// the first failure and leaves what it has already allocated on self, where load's call to
// free_all finds it. default_advance_width must be nonzero by now, which count_slots sees to.
static bool allocate_cache(lvfontio_ondiskfont_t *self, uint32_t slots) {
    lvfontio_header_t *h = &self->header;
    uint64_t width = uint64_t(slots) * h->default_advance_width;
    if (width > 0x7FFF) {
        // Bitmap widths are 16-bit: fewer slots rather than a wrapped width.
        slots = 0x7FFF / h->default_advance_width;
        if (slots == 0) {
            return false;
        }
        width = uint64_t(slots) * h->default_advance_width;
    }
    self->max_glyphs = uint16_t(slots);
    self->half_width_px = uint8_t(h->default_advance_width > 255 ? 255 : h->default_advance_width);
    self->codepoints = (uint32_t *)font_alloc(self, slots * sizeof(uint32_t));
    self->reference_counts = (uint16_t *)font_alloc(self, slots * sizeof(uint16_t));
    if (self->codepoints == nullptr || self->reference_counts == nullptr) {
        return false;
    }
    // Zero is a valid code point, so the cleared memory does not mean empty; each slot needs the
    // explicit marker.
    for (uint32_t i = 0; i < slots; i++) {
        self->codepoints[i] = LVFONTIO_EMPTY_SLOT;
    }
    displayio_bitmap_t *bitmap = (displayio_bitmap_t *)font_alloc(self, sizeof(displayio_bitmap_t));
    if (bitmap == nullptr) {
        return false;
    }
    // Attached to the font before the pixel storage exists, so that free_all releases the
    // structure if a later step fails.
    self->bitmap = bitmap;
    bitmap->base.type = &displayio_bitmap_type;
    // Laid out over a stand-in pointer first, so that the storage is sized by the bitmap's own rule.
    common_hal_displayio_bitmap_construct_from_buffer(bitmap, uint32_t(width), h->font_size, 1u << h->bits_per_pixel,
                                                      (uint32_t *)bitmap, false);
    bitmap->data = nullptr;
    bitmap->data_alloc = false;
    // stride counts 32-bit words per row, hence the factor of four. The 64-bit product is checked
    // before it is narrowed to size_t.
    uint64_t bytes = uint64_t(bitmap->stride) * bitmap->height * sizeof(uint32_t);
    if (bytes > 0x7FFFFFFF) {
        return false;
    }
    bitmap->data = (uint32_t *)font_alloc(self, size_t(bytes));
    if (bitmap->data == nullptr) {
        return false;
    }
    self->bitmap = bitmap;
    return true;
}

// Releases everything the font holds and closes the file. It works from any stage of loading and
// may be called again, since each pointer is cleared and the file is closed only while marked
// open. With max_glyphs at 0, later cache and release calls do nothing.
static void free_all(lvfontio_ondiskfont_t *self) {
    if (self->bitmap != nullptr) {
        // The pixels go first, because the pointer to them lives in the bitmap structure freed
        // next.
        font_free(self, self->bitmap->data);
        font_free(self, self->bitmap);
        self->bitmap = nullptr;
    }
    font_free(self, self->codepoints);
    font_free(self, self->reference_counts);
    font_free(self, self->cmap_ranges);
    font_free(self, (void *)self->file_path);
    self->codepoints = nullptr;
    self->reference_counts = nullptr;
    self->cmap_ranges = nullptr;
    self->file_path = nullptr;
    self->cmap_range_count = 0;
    self->max_glyphs = 0;
    if (self->file_is_open) {
        f_close(&self->file);
        self->file_is_open = false;
    }
}

lvfontio_result_t lvfontio_ondiskfont_load(lvfontio_ondiskfont_t *self, const char *path, uint16_t max_glyphs,
                                           bool use_gc_allocator) {
    // The heap choice comes first, since every allocation and release below depends on it. The
    // cleared pointers and flag that follow are what free_all tests when loading stops halfway.
    self->use_gc_allocator = use_gc_allocator;
    self->bitmap = nullptr;
    self->codepoints = nullptr;
    self->reference_counts = nullptr;
    self->cmap_ranges = nullptr;
    self->cmap_range_count = 0;
    self->file_is_open = false;
    self->max_cid = 0;
    self->header = lvfontio_header_t{};
    size_t path_len = strlen(path);
    char *copy = (char *)font_alloc(self, path_len + 1);
    if (copy == nullptr) {
        return LVFONTIO_NO_MEMORY;
    }
    memcpy(copy, path, path_len + 1);
    self->file_path = copy;
    // under receives the path as seen inside the volume, and that is the name f_open is given. The
    // tests run left to right, so the volume is looked at only once it is known to exist.
    const char *under = nullptr;
    fs_user_mount_t *vfs = filesystem_for_path(path, &under);
    if (vfs == nullptr || !filesystem_native_fatfs(vfs) || f_open(&vfs->fatfs, &self->file, under, FA_READ) != FR_OK) {
        free_all(self);
        return LVFONTIO_NOT_FOUND;
    }
    self->file_is_open = true;
    chunks_t chunks = {};
    lvfontio_result_t result = walk_chunks(self, &chunks);
    if (result == LVFONTIO_OK) {
        // This must follow a successful walk, and allocate_cache must follow this, because
        // count_slots may still set the slot width.
        uint32_t slots = count_slots(self);
        // max_glyphs is an upper limit, not a request: a font needing 95 slots gets 40 under a
        // limit of 40, but a limit of 500 still gives 95. A limit of zero is raised to one slot
        // below.
        if (max_glyphs < slots) {
            slots = max_glyphs;
        }
        if (slots == 0) {
            slots = 1;
        }
        if (!allocate_cache(self, slots)) {
            result = LVFONTIO_NO_MEMORY;
        }
    }
    if (result != LVFONTIO_OK) {
        free_all(self);
    }
    return result;
}

// ---- glyph lookup ----

// The glyph id of a code point, or -1.
static int32_t glyph_id(lvfontio_ondiskfont_t *self, uint32_t codepoint) {
    for (uint32_t i = 0; i < self->cmap_range_count; i++) {
        const lvfontio_cmap_range_t *r = &self->cmap_ranges[i];
        // The first range that contains the code point settles the answer. If its table has no
        // entry, the result is -1 and no later range is tried.
        if (codepoint < r->range_start || codepoint >= r->range_end) {
            continue;
        }
        uint32_t delta = codepoint - r->range_start;
        uint32_t id;
        // Format 2 has no table: ids run on from glyph_offset in step with the code points.
        if (r->format_type == 2) {
            id = r->glyph_offset + delta;
        } else if (r->format_type == 3) {
            // Format 3 lists the covered code points as 16-bit distances from range_start, and the
            // position in the list gives the id. With range_start 0x4E00 and entries 0, 5, 9, code
            // point 0x4E05 is found at position 1 and gets glyph_offset + 1. Each entry tried
            // costs one file read.
            int32_t found = -1;
            for (uint32_t e = 0; e < r->entries_count && found < 0; e++) {
                uint8_t v[2];
                if (!read_at(self, r->data_offset + e * 2, v, 2)) {
                    return -1;
                }
                if (le16(v) == delta) {
                    found = int32_t(e);
                }
            }
            if (found < 0) {
                return -1;
            }
            id = r->glyph_offset + uint32_t(found);
        } else if (r->format_type == 0) {
            // Format 0 stores one byte per code point, to be added to glyph_offset. The table may
            // be shorter than the range; code points beyond it have no glyph.
            uint8_t v;
            if (delta >= r->entries_count || !read_at(self, r->data_offset + delta, &v, 1)) {
                return -1;
            }
            id = r->glyph_offset + v;
        } else {
            return -1;
        }
        // Ids at or above max_cid have no entry in the offsets table, so they count as missing
        // before glyph_record computes a position from them.
        return id < self->max_cid ? int32_t(id) : -1;
    }
    return -1;
}

// The record of glyph id inside the glyph chunk: its file offset and header; false if malformed.
static bool glyph_record(lvfontio_ondiskfont_t *self, uint32_t id, uint32_t *at, glyph_header_t *g) {
    uint8_t e[4] = {0, 0, 0, 0};
    bool wide = self->header.index_to_loc_format == 1;
    // Entries start after the 8-byte chunk header and the 4-byte count. The position stays inside
    // the chunk only because glyph_id returns ids below max_cid.
    if (!read_at(self, self->loca_table_offset + 12 + id * (wide ? 4 : 2), e, wide ? 4 : 2)) {
        return false;
    }
    uint32_t offset = wide ? le32(e) : le16(e);
    uint32_t length = self->glyf_table_length;
    // Table offsets count from the start of the glyph chunk, so the first 8 bytes are its own
    // header and no record can begin there.
    if (offset < 8 || offset >= length) {
        return false;
    }
    *at = self->glyf_table_offset + offset;
    uint32_t end = self->glyf_table_offset + length;
    bit_reader_t r;
    bits_start(&r, self, *at, end);
    read_glyph_header(&r, &self->header, g);
    // The size test makes sure the pixels announced by width and height also lie inside the chunk,
    // so draw_glyph starts only on a record that fits.
    return !r.failed && glyph_record_bytes(&self->header, g) <= end - *at;
}

// Stricter than slot_reusable: the slot must hold no glyph at all. An unreferenced slot that still
// has its code point is a cached glyph worth keeping as long as there is an alternative.
static bool slot_free(const lvfontio_ondiskfont_t *self, uint32_t i) {
    return self->codepoints[i] == LVFONTIO_EMPTY_SLOT && self->reference_counts[i] == 0;
}

// A slot with no references that is not half of a wide glyph whose other half is still shown.
static bool slot_reusable(const lvfontio_ondiskfont_t *self, uint32_t i) {
    if (self->reference_counts[i] != 0) {
        return false;
    }
    uint32_t cp = self->codepoints[i];
    if (cp == LVFONTIO_EMPTY_SLOT) {
        return true;
    }
    // Equal code points in neighbouring slots mark the two halves of one wide glyph. Each half has
    // its own count, so one may be at zero while the other is still in use.
    if (i > 0 && self->codepoints[i - 1] == cp && self->reference_counts[i - 1] != 0) {
        return false;
    }
    if (i + 1 < self->max_glyphs && self->codepoints[i + 1] == cp && self->reference_counts[i + 1] != 0) {
        return false;
    }
    return true;
}

// Taking slot i over: the other half of a wide glyph that lived there is emptied too, so a
// later hit never finds half a glyph.
static void evict(lvfontio_ondiskfont_t *self, uint32_t i) {
    uint32_t cp = self->codepoints[i];
    if (cp == LVFONTIO_EMPTY_SLOT) {
        return;
    }
    if (i > 0 && self->codepoints[i - 1] == cp) {
        self->codepoints[i - 1] = LVFONTIO_EMPTY_SLOT;
    }
    if (i + 1 < self->max_glyphs && self->codepoints[i + 1] == cp) {
        self->codepoints[i + 1] = LVFONTIO_EMPTY_SLOT;
    }
    self->codepoints[i] = LVFONTIO_EMPTY_SLOT;
}

// Picks the first slot for a glyph, or -1 if none can be had. It changes nothing itself: the
// caller evicts the old contents. Two passes are made each time, empty slots first and then
// unreferenced ones, so cached glyphs are discarded only when no empty place is left.
static int32_t choose_slot(lvfontio_ondiskfont_t *self, uint32_t codepoint, bool full_width) {
    uint32_t slots = self->max_glyphs;
    if (full_width) {
        // The bound i + 1 < slots keeps a pair from running past the last slot; a wide glyph never
        // wraps round to slot 0.
        for (uint32_t i = 0; i + 1 < slots; i++) {
            if (slot_free(self, i) && slot_free(self, i + 1)) {
                return int32_t(i);
            }
        }
        // Slots that once held other glyphs and are no longer shown serve as well.
        for (uint32_t i = 0; i + 1 < slots; i++) {
            if (slot_reusable(self, i) && slot_reusable(self, i + 1)) {
                return int32_t(i);
            }
        }
        return -1;
    }
    // The search begins at the same slot as the lookup in cache_glyph, so a later hit tends to
    // come early. With 20 slots, code point 65 starts at 5 and tries 5 to 19, then 0 to 4.
    uint32_t start = codepoint % slots;
    for (uint32_t j = 0; j < slots; j++) {
        uint32_t i = (start + j) % slots;
        if (slot_free(self, i)) {
            return int32_t(i);
        }
    }
    for (uint32_t j = 0; j < slots; j++) {
        uint32_t i = (start + j) % slots;
        if (slot_reusable(self, i)) {
            return int32_t(i);
        }
    }
    return -1;
}

// Draws the record's pixels into slots first..first + count - 1 (cleared first); pixels that
// fall outside those slots are dropped, so a glyph never paints over its neighbours.
static void draw_glyph(lvfontio_ondiskfont_t *self, uint32_t at, const glyph_header_t *g, uint32_t first,
                       uint32_t count) {
    displayio_bitmap_t *bitmap = self->bitmap;
    const lvfontio_header_t *h = &self->header;
    // With slots 8 pixels wide, a wide glyph in slots 3 and 4 owns columns 24 up to, but not
    // including, 40.
    int32_t left = int32_t(first * h->default_advance_width);
    int32_t right = int32_t((first + count) * h->default_advance_width);
    for (int32_t y = 0; y < bitmap->height; y++) {
        for (int32_t x = left; x < right; x++) {
            displayio_bitmap_write_pixel(bitmap, int16_t(x), int16_t(y), 0);
        }
    }
    bit_reader_t r;
    bits_start(&r, self, at, self->glyf_table_offset + self->glyf_table_length);
    // The header is read again just to move the bit stream to the first pixel, which need not
    // start on a byte boundary. The values used for drawing are those in g.
    glyph_header_t skip;
    read_glyph_header(&r, h, &skip);
    // Row ascent is the baseline, and g->y is the bottom edge above it. With ascent 12, height 10
    // and y = -2 the top is 12 - (10 - 2) = 4, so the glyph covers rows 4 to 13.
    int32_t top = int32_t(h->ascent) - (int32_t(g->height) + g->y);
    for (uint32_t row = 0; row < g->height && !r.failed; row++) {
        int32_t y = top + int32_t(row);
        for (uint32_t col = 0; col < g->width; col++) {
            // Each pixel is read even if it is then dropped, because skipping the read would shift
            // all pixels after it.
            uint32_t value = bits_read(&r, h->bits_per_pixel);
            if (r.failed) {
                break;
            }
            int32_t x = left + g->x + int32_t(col);
            if (x >= left && x < right && y >= 0 && y < bitmap->height) {
                displayio_bitmap_write_pixel(bitmap, int16_t(x), int16_t(y), value);
            }
        }
    }
    // The area covers the full slots, not just the glyph's box, as the clearing above changed all
    // of them.
    displayio_area_t area = {int16_t(left), 0, int16_t(right), int16_t(bitmap->height), nullptr};
    displayio_bitmap_set_dirty_area(bitmap, &area);
}

int16_t common_hal_lvfontio_ondiskfont_cache_glyph(lvfontio_ondiskfont_t *self, uint32_t codepoint,
                                                   bool *is_full_width) {
    *is_full_width = false;
    uint32_t slots = self->max_glyphs;
    if (slots == 0 || self->codepoints == nullptr) {
        return -1;
    }
    // The whole cache is searched, since choose_slot may have put the glyph anywhere. A hit adds a
    // reference and needs no file access.
    for (uint32_t j = 0; j < slots; j++) {
        uint32_t i = (codepoint % slots + j) % slots;
        if (self->codepoints[i] != codepoint) {
            continue;
        }
        // The search can land on the right half of a wide glyph first; stepping back makes the
        // returned slot the left half in every case.
        if (i > 0 && self->codepoints[i - 1] == codepoint) {
            i--;
        }
        self->reference_counts[i]++;
        if (i + 1 < slots && self->codepoints[i + 1] == codepoint) {
            self->reference_counts[i + 1]++;
            *is_full_width = true;
        }
        return int16_t(i);
    }
    if (!self->file_is_open) {
        return -1;
    }
    int32_t id = glyph_id(self, codepoint);
    uint32_t at;
    glyph_header_t g;
    if (id < 0 || !glyph_record(self, uint32_t(id), &at, &g)) {
        return -1;
    }
    // With slots 8 pixels wide, an advance of 8 takes one slot and an advance of 9 or 16 takes
    // two.
    bool full_width = g.advance > self->half_width_px;
    int32_t slot = choose_slot(self, codepoint, full_width);
    if (slot < 0) {
        return -1;
    }
    uint32_t count = full_width ? 2 : 1;
    for (uint32_t k = 0; k < count; k++) {
        // Besides the chosen slots this can empty a neighbour: if slots 4 and 5 are taken while 5
        // and 6 held an old wide glyph, slot 6 is emptied too.
        evict(self, uint32_t(slot) + k);
    }
    for (uint32_t k = 0; k < count; k++) {
        self->codepoints[slot + k] = codepoint;
        // The caller owns this first reference. For a wide glyph each half starts at 1, and each
        // has to be released by its own call.
        self->reference_counts[slot + k] = 1;
    }
    draw_glyph(self, at, &g, uint32_t(slot), count);
    *is_full_width = full_width;
    return int16_t(slot);
}

void common_hal_lvfontio_ondiskfont_release_glyph(lvfontio_ondiskfont_t *self, uint32_t slot) {
    // Slots out of range are ignored, which covers a -1 from a failed caching passed on as
    // unsigned. A count already at zero stays there instead of wrapping to 65535.
    if (slot >= self->max_glyphs || self->reference_counts == nullptr || self->reference_counts[slot] == 0) {
        return;
    }
    // Only the count drops. The pixels and code point stay, so the glyph can be found again until
    // its slot is needed.
    self->reference_counts[slot]--;
}

bool common_hal_lvfontio_ondiskfont_construct(lvfontio_ondiskfont_t *self, const char *path, uint16_t max_glyphs,
                                              bool use_gc_allocator) {
    lvfontio_result_t result = lvfontio_ondiskfont_load(self, path, max_glyphs, use_gc_allocator);
    // Fonts on the port heap report failure through the return value alone; the raises below are
    // reached only for fonts on the collected heap.
    if (result == LVFONTIO_OK || !use_gc_allocator) {
        return result == LVFONTIO_OK;
    }
    if (result == LVFONTIO_NOT_FOUND) {
        ov_raise_ValueError(OV_MSG("File not found"));
    }
    if (result == LVFONTIO_INVALID) {
        ov_raise_ValueError_varg(OV_MSG("Invalid %q"), OV_QSTR_file);
    }
    ov_raise_msg(&ov_type_MemoryError, nullptr);
}

void common_hal_lvfontio_ondiskfont_deinit(lvfontio_ondiskfont_t *self) { free_all(self); }

// The open file stands for the whole object: it is open after a successful load and closed by
// free_all.
bool common_hal_lvfontio_ondiskfont_deinited(lvfontio_ondiskfont_t *self) { return !self->file_is_open; }

void common_hal_lvfontio_ondiskfont_get_dimensions(const lvfontio_ondiskfont_t *self, uint16_t *width,
                                                   uint16_t *height) {
    *width = self->header.default_advance_width;
    *height = self->header.font_size;
}

ov_obj_t common_hal_lvfontio_ondiskfont_get_bitmap(const lvfontio_ondiskfont_t *self) {
    // After deinit the bitmap pointer is null, and callers get None.
    return self->bitmap != nullptr ? OV_OBJ_FROM_PTR(self->bitmap) : ov_const_none;
}

ov_obj_t common_hal_lvfontio_ondiskfont_get_bounding_box(const lvfontio_ondiskfont_t *self) {
    ov_obj_t items[2] = {OV_OBJ_NEW_SMALL_INT(self->header.default_advance_width),
                         OV_OBJ_NEW_SMALL_INT(self->header.font_size)};
    return ov_obj_new_tuple(2, items);
}
