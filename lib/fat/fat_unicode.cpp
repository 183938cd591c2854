// UTF-8 at the interface, UTF-16 inside, code page 437 for short names.
#include "lib/fat/fat_impl.h"

// Code page 437, bytes 0x80..0xFF.
static constexpr WCHAR cp437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

WCHAR ff_uni2oem(DWORD uni) {
    if (uni < 0x80) {
        return (WCHAR)uni;
    }
    for (UINT i = 0; i < 128; i++) {
        if (cp437[i] == uni) {
            return (WCHAR)(0x80 + i);
        }
    }
    return 0;
}

WCHAR ff_oem2uni(WCHAR oem) {
    if (oem < 0x80) {
        return oem;
    }
    return oem < 0x100 ? cp437[oem - 0x80] : 0;
}

// Only a..z have a case here; the system carries no wider case tables.
DWORD ff_wtoupper(DWORD uni) { return (uni >= 'a' && uni <= 'z') ? uni - 0x20 : uni; }

// One UTF-8 sequence from *str; a code point above 0xFFFF comes back as a surrogate pair
// (high unit in the upper 16 bits). All ones on a malformed sequence.
DWORD fat_tchar2uni(const TCHAR **str) {
    const BYTE *p = (const BYTE *)*str;
    DWORD uc = *p++;
    if (uc & 0x80) {
        int nf;
        if ((uc & 0xE0) == 0xC0) {
            uc &= 0x1F;
            nf = 1;
        } else if ((uc & 0xF0) == 0xE0) {
            uc &= 0x0F;
            nf = 2;
        } else if ((uc & 0xF8) == 0xF0) {
            uc &= 0x07;
            nf = 3;
        } else {
            return 0xFFFFFFFF;
        }
        while (nf--) {
            BYTE b = *p++;
            if ((b & 0xC0) != 0x80) {
                return 0xFFFFFFFF;
            }
            uc = (uc << 6) | (b & 0x3F);
        }
        if (uc < 0x80 || (uc >= 0xD800 && uc <= 0xDFFF) || uc >= 0x110000) {
            return 0xFFFFFFFF;
        }
        if (uc >= 0x10000) {
            uc -= 0x10000;
            uc = ((0xD800 | (uc >> 10)) << 16) | (0xDC00 | (uc & 0x3FF));
        }
    }
    *str = (const TCHAR *)p;
    return uc;
}

// Encodes a UTF-16 unit or surrogate pair; 0 when it does not fit in szb bytes or is invalid.
UINT fat_put_utf(DWORD chr, TCHAR *buf, UINT szb) {
    if (chr < 0x80) {
        if (szb < 1) {
            return 0;
        }
        buf[0] = (TCHAR)chr;
        return 1;
    }
    if (chr < 0x800) {
        if (szb < 2) {
            return 0;
        }
        buf[0] = (TCHAR)(0xC0 | (chr >> 6));
        buf[1] = (TCHAR)(0x80 | (chr & 0x3F));
        return 2;
    }
    if (chr < 0x10000) {
        if (szb < 3 || (chr >= 0xD800 && chr <= 0xDFFF)) {
            return 0;
        }
        buf[0] = (TCHAR)(0xE0 | (chr >> 12));
        buf[1] = (TCHAR)(0x80 | ((chr >> 6) & 0x3F));
        buf[2] = (TCHAR)(0x80 | (chr & 0x3F));
        return 3;
    }
    DWORD hc = chr >> 16, lc = chr & 0xFFFF;
    if (szb < 4 || hc < 0xD800 || hc > 0xDBFF || lc < 0xDC00 || lc > 0xDFFF) {
        return 0;
    }
    DWORD cp = 0x10000 + ((hc & 0x3FF) << 10) + (lc & 0x3FF);
    buf[0] = (TCHAR)(0xF0 | (cp >> 18));
    buf[1] = (TCHAR)(0x80 | ((cp >> 12) & 0x3F));
    buf[2] = (TCHAR)(0x80 | ((cp >> 6) & 0x3F));
    buf[3] = (TCHAR)(0x80 | (cp & 0x3F));
    return 4;
}
