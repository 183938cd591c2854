// The filters: integer fixed point with 16 fractional bits, per-channel saturation.
#include "shared-bindings/bitmapfilter/__init__.h"

#include <math.h>
#include <string.h>

#include "py/misc.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "supervisor/port.h"

// One port-heap buffer for the convolution's ring of rows, kept between calls.
static uint16_t *scratchpad;
// In bytes, not elements; 0 whenever there is no buffer.
static size_t scratchpad_size;

void shared_module_bitmapfilter_release_scratch(void) {
    port_free(scratchpad);
    scratchpad = nullptr;
    scratchpad_size = 0;
}

// Returns a buffer of at least `bytes` bytes with leftover contents, growing it when needed and
// otherwise reusing it. Zero bytes frees the buffer and returns null, which morph takes as nothing
// to do.
static uint16_t *scratch(size_t bytes) {
    if (bytes == 0) {
        shared_module_bitmapfilter_release_scratch();
        return nullptr;
    }
    if (scratchpad == nullptr || scratchpad_size < bytes) {
        void *grown = scratchpad == nullptr ? port_malloc(bytes, false) : port_realloc(scratchpad, bytes, false);
        if (grown == nullptr) {
            // Releasing first means a failed growth leaves a null pointer and size 0 behind, not a
            // stale pair.
            shared_module_bitmapfilter_release_scratch();
            m_malloc_fail(bytes);
        }
        scratchpad = (uint16_t *)grown;
        scratchpad_size = bytes;
    }
    return scratchpad;
}

// The filters call this before touching pixels, so a wrong depth or a read-only bitmap raises with
// the image unchanged.
static void check_target(displayio_bitmap_t *bitmap) {
    if (bitmap->bits_per_value != 16) {
        ov_raise_ValueError(OV_MSG("unsupported bitmap depth"));
    }
    if (bitmap->read_only) {
        ov_raise_RuntimeError(OV_MSG("Read-only"));
    }
}

// The stride is applied before the cast, so it counts elements of `data`, not 16-bit pixels.
static inline uint16_t *row_of(displayio_bitmap_t *b, int y) { return (uint16_t *)(b->data + size_t(y) * b->stride); }
// Pixels are stored with their bytes swapped, so the filters swap after reading and again before
// writing: pure red 0xF800 is stored as 0x00F8.
static inline uint16_t swap16(uint32_t v) { return uint16_t(((v & 0xFF) << 8) | ((v >> 8) & 0xFF)); }
static inline int r5_of(uint16_t p) { return (p >> 11) & 0x1F; }
static inline int g6_of(uint16_t p) { return (p >> 5) & 0x3F; }
static inline int b5_of(uint16_t p) { return p & 0x1F; }
// Does no masking; a channel out of range would spill into its neighbour, so callers clamp first.
static inline uint16_t pack565(int r, int g, int b) { return uint16_t(r << 11 | g << 5 | b); }
static inline int clampi(int64_t v, int lo, int hi) { return int(v < lo ? lo : v > hi ? hi : v); }
// Channels are widened to 8 bits by repeating their top bits, so 31 and 63 both become 255. The
// weights add up to 128, which the shift by 7 divides out; the result stays within 0..255 and can
// index a 256-entry palette.
static inline int luminance(uint16_t p) {
    int r = r5_of(p), g = g6_of(p), b = b5_of(p);
    int r8 = (r << 3) | (r >> 2), g8 = (g << 2) | (g >> 4), b8 = (b << 3) | (b >> 2);
    return (38 * r8 + 75 * g8 + 15 * b8) >> 7;
}
// A nonzero mask pixel protects the image pixel; a null mask protects nothing.
static inline bool masked(displayio_bitmap_t *mask, int x, int y) {
    return mask != nullptr && common_hal_displayio_bitmap_get_pixel(mask, int16_t(x), int16_t(y)) != 0;
}
// Halves away from zero.
static inline int64_t round_half_away(double v) { return int64_t(v < 0 ? v - 0.5 : v + 0.5); }
// The same, held within +-2^31 (NaN gives 0), so products with other 32-bit values stay in 64 bits.
static inline int64_t round_bounded(double v) {
    constexpr double limit = 2147483648.0;
    return v != v ? 0 : v > limit ? int64_t(limit) : v < -limit ? -int64_t(limit) : round_half_away(v);
}
// With both factors held to 2^31, a product is at most 2^62, leaving room for the added offset in
// 64 bits.
static inline int64_t bound31(int64_t v) {
    constexpr int64_t limit = int64_t(1) << 31;
    return v > limit ? limit : v < -limit ? -limit : v;
}

// Convolves in place with a square kernel of (2k + 1)^2 weights, given row by row. Finished rows
// wait in a ring of k + 1 rows, because a source row is still needed until the output k rows below
// it is computed. With k = 1, row 0 is written back once row 1 is done, as row 2 reads from row 1
// on.
void shared_module_bitmapfilter_morph(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask, int k,
                                      const int32_t *kernel, ov_float_t mul, ov_float_t add, bool threshold,
                                      int32_t offset, bool invert) {
    // Beyond 2^31 every result saturates anyway; the bounds keep the sums' products in 64 bits.
    int64_t m = round_bounded(double(mul) * 65536);
    int64_t a = round_bounded(double(add) * 63 * 65536);
    check_target(bitmap);
    int w = bitmap->width, h = bitmap->height;
    // Rounds the row up to whole 32-bit words: 5 pixels take 3 words, or 6 ring elements. Width 0
    // gives a zero-byte request and so a null ring.
    size_t row_words = (size_t(w) + 1) / 2;
    uint16_t *ring = scratch(m_checked_mul(size_t(k) + 1, row_words * 4));
    if (ring == nullptr || h == 0) {
        return;
    }
    size_t row_elems = row_words * 2;
    for (int y = 0; y < h; y++) {
        uint16_t *out = ring + size_t(y % (k + 1)) * row_elems;
        for (int x = 0; x < w; x++) {
            uint16_t src = swap16(row_of(bitmap, y)[x]);
            // Protected pixels still go into the ring, since whole rows are copied back later.
            if (masked(mask, x, y)) {
                out[x] = swap16(src);
                continue;
            }
            int64_t sr = 0, sg = 0, sb = 0;
            const int32_t *kp = kernel;
            for (int ky = -k; ky <= k; ky++) {
                // Beyond the border the nearest edge row or column is repeated.
                int yy = clampi(y + ky, 0, h - 1);
                const uint16_t *row = row_of(bitmap, yy);
                // Away from the left and right borders the column needs no clamping, which spares
                // a test per sample.
                bool interior = x - k >= 0 && x + k < w;
                for (int kx = -k; kx <= k; kx++, kp++) {
                    int xx = interior ? x + kx : clampi(x + kx, 0, w - 1);
                    uint16_t p = swap16(row[xx]);
                    sr += int64_t(*kp) * r5_of(p);
                    sg += int64_t(*kp) * g6_of(p);
                    sb += int64_t(*kp) * b5_of(p);
                }
            }
            // The shift drops the 16 fractional bits. For nine weights of 1 and mul 1/9, m is
            // 7282; uniform red 31 sums to 279, and 279 * 7282 >> 16 gives 31 again.
            int r = clampi((m * bound31(sr) + a) >> 16, 0, 31);
            // Green takes twice the offset because it has 6 bits where red and blue have 5.
            int g = clampi((m * bound31(sg) + 2 * a) >> 16, 0, 63);
            int b = clampi((m * bound31(sb) + a) >> 16, 0, 31);
            uint16_t result = pack565(r, g, b);
            if (threshold) {
                // Compares the filtered luminance, less the offset, with the original pixel: 100 -
                // 10 < 95 gives white, or black with invert.
                bool below = luminance(result) - offset < luminance(src);
                result = below != invert ? 0xFFFF : 0x0000;
            }
            out[x] = swap16(result);
        }
        // Row y + 1 reads no further up than y + 1 - k, so row y - k can now be overwritten.
        if (y >= k) {
            memcpy(row_of(bitmap, y - k), ring + size_t((y - k) % (k + 1)) * row_elems, size_t(w) * 2);
        }
    }
    // The last k rows are still in the ring; when the bitmap has no more than k rows, that is the
    // whole image.
    for (int y = h - k > 0 ? h - k : 0; y < h; y++) {
        memcpy(row_of(bitmap, y), ring + size_t(y % (k + 1)) * row_elems, size_t(w) * 2);
    }
}

void shared_module_bitmapfilter_mix(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask,
                                    const ov_float_t weights[12]) {
    // Scales weights for normalised channels to the real ranges with 16 fractional bits. Green to
    // red is halved, so 63 * 32768 >> 16 is 31, and red or blue to green is doubled. Each fourth
    // entry scales a constant by its output channel's maximum.
    static const float factors[12] = {65536,  32768,         65536, 31 * 65535.0f, 131072, 65536,
                                      131072, 63 * 65535.0f, 65536, 32768,         65536,  31 * 65535.0f};
    int64_t c[12];
    for (int i = 0; i < 12; i++) {
        double v = double(weights[i]) * factors[i];
        // Beyond what any channel sum can use; also keeps inf and NaN out of the conversion.
        c[i] = v != v ? 0 : v > 1e15 ? int64_t(1e15) : v < -1e15 ? int64_t(-1e15) : int64_t(v);
    }
    check_target(bitmap);
    for (int y = 0; y < bitmap->height; y++) {
        uint16_t *row = row_of(bitmap, y);
        for (int x = 0; x < bitmap->width; x++) {
            if (masked(mask, x, y)) {
                continue;
            }
            uint16_t p = swap16(row[x]);
            int64_t r5 = r5_of(p), g6 = g6_of(p), b5 = b5_of(p);
            // Each output channel has its own four weights. All three source channels were read
            // beforehand, so writing the pixel in place is harmless to the later sums.
            int r = clampi((c[0] * r5 + c[1] * g6 + c[2] * b5 + c[3]) >> 16, 0, 31);
            int g = clampi((c[4] * r5 + c[5] * g6 + c[6] * b5 + c[7]) >> 16, 0, 63);
            int b = clampi((c[8] * r5 + c[9] * g6 + c[10] * b5 + c[11]) >> 16, 0, 31);
            row[x] = swap16(pack565(r, g, b));
        }
    }
}

static int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Mirrors the luminance of pixels brighter than the threshold and keeps their colour difference.
// Threshold 0.5 gives t = 128, so luminance 200 becomes 2 * 128 - 200 = 56.
void shared_module_bitmapfilter_solarize(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask, ov_float_t threshold) {
    double tf = double(threshold) * 256;
    // NaN becomes 0, and the limits of one million keep the conversion inside an int.
    int t = tf != tf ? 0 : int(round_half_away(tf < -1e6 ? -1e6 : tf > 1e6 ? 1e6 : tf));
    check_target(bitmap);
    for (int y = 0; y < bitmap->height; y++) {
        uint16_t *row = row_of(bitmap, y);
        for (int x = 0; x < bitmap->width; x++) {
            if (masked(mask, x, y)) {
                continue;
            }
            uint16_t p = swap16(row[x]);
            int lum = luminance(p);
            if (lum <= t) {
                continue;
            }
            int r5 = r5_of(p), g6 = g6_of(p), b5 = b5_of(p);
            int r8 = (r5 << 3) | (r5 >> 2), g8 = (g6 << 2) | (g6 >> 4), b8 = (b5 << 3) | (b5 >> 2);
            // A low threshold can mirror below zero: t = 64 with luminance 200 gives -72, held at
            // 0.
            int yy = clamp255(2 * t - lum);
            int u = (-21 * r8 - 43 * g8 + 64 * b8) >> 7;
            int v = (64 * r8 - 54 * g8 - 10 * b8) >> 7;
            int rr = clamp255(yy + ((91881 * v) >> 16));
            int gg = clamp255(yy - ((22554 * u + 46802 * v) >> 16));
            int bb = clamp255(yy + ((116130 * u) >> 16));
            row[x] = swap16(uint16_t((rr & 0xF8) << 8 | (gg & 0xFC) << 3 | bb >> 3));
        }
    }
}

void shared_module_bitmapfilter_lookup(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask,
                                       const bitmapfilter_lookup_table_t *table) {
    check_target(bitmap);
    for (int y = 0; y < bitmap->height; y++) {
        uint16_t *row = row_of(bitmap, y);
        for (int x = 0; x < bitmap->width; x++) {
            if (masked(mask, x, y)) {
                continue;
            }
            uint16_t p = swap16(row[x]);
            // Masking keeps an oversized entry inside its own field: 33 in the red table acts as
            // 1.
            row[x] = swap16(pack565(table->r[r5_of(p)] & 0x1F, table->g[g6_of(p)] & 0x3F, table->b[b5_of(p)] & 0x1F));
        }
    }
}

// Palette entries are in normal byte order, since they are swapped here on storing.
void shared_module_bitmapfilter_false_color(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask,
                                            const uint16_t palette565[256]) {
    check_target(bitmap);
    for (int y = 0; y < bitmap->height; y++) {
        uint16_t *row = row_of(bitmap, y);
        for (int x = 0; x < bitmap->width; x++) {
            if (masked(mask, x, y)) {
                continue;
            }
            row[x] = swap16(palette565[luminance(swap16(row[x]))]);
        }
    }
}

// The table is indexed by the first source's level times 64 plus the second's. Both sources are
// read at dest's coordinates, so they must cover its size. Each pixel is read before it is
// written, so dest may be one of the sources.
void shared_module_bitmapfilter_blend(displayio_bitmap_t *dest, displayio_bitmap_t *src1, displayio_bitmap_t *src2,
                                      displayio_bitmap_t *mask, const uint8_t table[4096]) {
    check_target(dest);
    if (src1->bits_per_value != 16 || src2->bits_per_value != 16) {
        ov_raise_ValueError(OV_MSG("unsupported bitmap depth"));
    }
    for (int y = 0; y < dest->height; y++) {
        uint16_t *out = row_of(dest, y);
        const uint16_t *in1 = row_of(src1, y), *in2 = row_of(src2, y);
        for (int x = 0; x < dest->width; x++) {
            uint16_t s1 = in1[x];
            if (masked(mask, x, y)) {
                out[x] = s1;
                continue;
            }
            uint16_t a = swap16(s1), b = swap16(in2[x]);
            // Widens 5-bit levels to the table's 0..63 by doubling and repeating the low bit: 31
            // becomes 63 and 16 becomes 32.
            int ar = r5_of(a) * 2 + (r5_of(a) & 1), br = r5_of(b) * 2 + (r5_of(b) & 1);
            int ab = b5_of(a) * 2 + (b5_of(a) & 1), bb = b5_of(b) * 2 + (b5_of(b) & 1);
            // A caller's table may hold any byte: entries are taken as 0..63.
            int tr = table[ar * 64 + br], tg = table[g6_of(a) * 64 + g6_of(b)], tb = table[ab * 64 + bb];
            int r = (tr > 63 ? 63 : tr) >> 1, g = tg > 63 ? 63 : tg, bl = (tb > 63 ? 63 : tb) >> 1;
            out[x] = swap16(pack565(r, g, bl));
        }
    }
}

// Calls the Python function 4096 times with levels scaled to 0..1, so that blending itself needs
// no Python calls. A result of 0.5 is 31.5 steps, stored as 32.
void shared_module_bitmapfilter_blend_precompute(ov_obj_t function, uint8_t table[4096]) {
    for (int i = 0; i < 64; i++) {
        for (int j = 0; j < 64; j++) {
            ov_float_t v = ov_obj_get_float(ov_call_function_2(function, ov_obj_new_float(ov_float_t(i) / 63),
                                                               ov_obj_new_float(ov_float_t(j) / 63)));
            uint8_t out;
            if (v != v || v < 0) {
                out = 0;  // NaN counts as below the range
            } else if (v > 1) {
                out = 63;
            } else {
                out = uint8_t(round_half_away(double(v) * 63));
            }
            table[i * 64 + j] = out;
        }
    }
}
