// A writer of LVGL binary font files for tests: well-formed fonts from a glyph list, and the raw
// bytes so that tests and the fuzz can break them on purpose.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

struct LvGlyph {
    uint32_t codepoint;
    uint32_t advance;
    int32_t x, y;
    uint32_t width, height;
    std::vector<uint8_t> pixels;  // width * height values of bpp bits, row by row
};

struct LvRange {
    uint32_t start;
    uint16_t length;
    uint16_t glyph_offset;
    uint8_t format;                 // 0, 1, 2 or 3
    std::vector<uint16_t> entries;  // format 0: one byte each; format 3: code point deltas
};

struct LvFont {
    uint16_t font_size = 12;
    uint16_t ascent = 10;
    uint16_t default_advance = 0;
    uint8_t bpp = 1;
    uint8_t xy_bits = 5;
    uint8_t wh_bits = 5;
    uint8_t advance_bits = 6;
    uint8_t loc_format = 0;
    std::vector<LvGlyph> glyphs;  // glyph id k + 1 (id 0 is the empty glyph)
    std::vector<LvRange> ranges;  // empty: one format 2 range per run of consecutive code points
};

class BitWriter {
public:
    void put(uint32_t value, uint32_t bits) {
        for (uint32_t i = bits; i-- > 0;) {
            if (used_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1) bytes_.back() |= uint8_t(0x80 >> (used_ % 8));
            used_++;
        }
    }
    std::vector<uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
    uint32_t used_ = 0;
};

inline void lv_put16(std::vector<uint8_t> &v, size_t at, uint32_t x) {
    v[at] = uint8_t(x);
    v[at + 1] = uint8_t(x >> 8);
}
inline void lv_put32(std::vector<uint8_t> &v, size_t at, uint32_t x) {
    lv_put16(v, at, x & 0xFFFF);
    lv_put16(v, at + 2, x >> 16);
}

inline std::vector<uint8_t> lv_chunk(const char *tag, const std::vector<uint8_t> &data) {
    // Sized once: growing an 8-byte vector by insert trips a false -Warray-bounds in g++ 12.
    std::vector<uint8_t> c(8 + data.size());
    lv_put32(c, 0, uint32_t(c.size()));
    for (int i = 0; i < 4; i++) c[4 + i] = uint8_t(tag[i]);
    std::copy(data.begin(), data.end(), c.begin() + 8);
    return c;
}

inline std::vector<uint8_t> lv_glyph_record(const LvFont &f, const LvGlyph &g) {
    BitWriter w;
    if (f.advance_bits != 0) w.put(g.advance, f.advance_bits);
    w.put(uint32_t(g.x) & ((1u << f.xy_bits) - 1), f.xy_bits);
    w.put(uint32_t(g.y) & ((1u << f.xy_bits) - 1), f.xy_bits);
    w.put(g.width, f.wh_bits);
    w.put(g.height, f.wh_bits);
    for (size_t i = 0; i < size_t(g.width) * g.height; i++) w.put(i < g.pixels.size() ? g.pixels[i] : 0, f.bpp);
    return w.take();
}

inline std::vector<uint8_t> lv_font_bytes(const LvFont &f) {
    std::vector<uint8_t> head(36, 0);
    lv_put16(head, 6, f.font_size);
    lv_put16(head, 8, f.ascent);
    lv_put16(head, 22, f.default_advance);
    head[26] = f.loc_format;
    head[29] = f.bpp;
    head[30] = f.xy_bits;
    head[31] = f.wh_bits;
    head[32] = f.advance_bits;

    std::vector<LvRange> ranges = f.ranges;
    if (ranges.empty()) {
        for (size_t i = 0; i < f.glyphs.size();) {
            size_t j = i + 1;
            while (j < f.glyphs.size() && f.glyphs[j].codepoint == f.glyphs[j - 1].codepoint + 1) j++;
            ranges.push_back({f.glyphs[i].codepoint, uint16_t(j - i), uint16_t(i + 1), 2, {}});
            i = j;
        }
    }
    std::vector<uint8_t> cmap(4 + 16 * ranges.size(), 0);
    lv_put32(cmap, 0, uint32_t(ranges.size()));
    for (size_t i = 0; i < ranges.size(); i++) {
        const LvRange &r = ranges[i];
        size_t at = 4 + 16 * i;
        uint32_t data_offset = 0;
        if (!r.entries.empty()) {
            data_offset = uint32_t(8 + cmap.size());
            for (uint16_t e : r.entries) {
                if (r.format == 0) {
                    cmap.push_back(uint8_t(e));
                } else {
                    cmap.push_back(uint8_t(e));
                    cmap.push_back(uint8_t(e >> 8));
                }
            }
        }
        lv_put32(cmap, at, data_offset);
        lv_put32(cmap, at + 4, r.start);
        lv_put16(cmap, at + 8, r.length);
        lv_put16(cmap, at + 10, r.glyph_offset);
        lv_put16(cmap, at + 12, uint32_t(r.entries.size()));
        cmap[at + 14] = r.format;
    }

    std::vector<uint8_t> glyf;
    std::vector<uint32_t> offsets;
    // Glyph id 0 has no record: its offset is that of glyph 1, as the converter writes it.
    offsets.push_back(8);
    for (const LvGlyph &g : f.glyphs) {
        offsets.push_back(uint32_t(8 + glyf.size()));
        std::vector<uint8_t> rec = lv_glyph_record(f, g);
        glyf.insert(glyf.end(), rec.begin(), rec.end());
    }
    std::vector<uint8_t> loca(4, 0);
    lv_put32(loca, 0, uint32_t(offsets.size()));
    for (uint32_t o : offsets) {
        size_t at = loca.size();
        loca.resize(at + (f.loc_format == 1 ? 4 : 2));
        if (f.loc_format == 1) {
            lv_put32(loca, at, o);
        } else {
            lv_put16(loca, at, o);
        }
    }
    std::vector<uint8_t> out;
    for (auto c : {lv_chunk("head", head), lv_chunk("cmap", cmap), lv_chunk("loca", loca), lv_chunk("glyf", glyf)}) {
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

// Offsets of the four chunks in a file lv_font_bytes wrote (head, cmap, loca, glyf).
inline std::vector<size_t> lv_chunk_offsets(const std::vector<uint8_t> &bytes) {
    std::vector<size_t> at;
    size_t o = 0;
    while (o + 8 <= bytes.size() && at.size() < 4) {
        at.push_back(o);
        o += uint32_t(bytes[o]) | uint32_t(bytes[o + 1]) << 8 | uint32_t(bytes[o + 2]) << 16 |
             uint32_t(bytes[o + 3]) << 24;
    }
    return at;
}
