// Format: chooses the type and cluster size, lays the volume out and writes its structures.
#include "lib/fat/fat_impl.h"

// Sectors per cluster for the automatic choice, doubling at each entry the volume size reaches.
static constexpr WORD cst_fat[] = {1, 4, 16, 64, 256, 512, 0};  // units of 4096 sectors
static constexpr WORD cst_fat32[] = {1, 2, 4, 8, 16, 32, 0};    // units of 131072 sectors

// Starts at 1 and doubles for each entry reached, so with six entries before the closing 0 both
// tables top out at 64 sectors. A FAT volume of 65536 sectors is 16 units: it reaches 1, 4 and 16,
// giving 8 sectors per cluster.
static UINT auto_csize(const WORD *tbl, DWORD units) {
    UINT pau = 1;
    for (UINT i = 0; tbl[i] && units >= tbl[i]; i++) {
        pau <<= 1;
    }
    return pau;
}

// Shared by the steps of one format run. They build their sectors in the same buf, so nothing kept
// there survives a call to wr_zero.
typedef struct {
    FATFS *fs;
    BYTE *buf;
    UINT szb_buf;  // work buffer in bytes (whole sectors)
    UINT sz_buf;   // work buffer in sectors
} mkfs_ctx_t;

static FRESULT wr(mkfs_ctx_t *c, const BYTE *p, LBA_t sect, UINT n) {
    return disk_write(c->fs->drv, p, sect, n) == RES_OK ? FR_OK : FR_DISK_ERR;
}

// Writes n zero sectors from sect on.
static FRESULT wr_zero(mkfs_ctx_t *c, LBA_t sect, DWORD n) {
    memset(c->buf, 0, c->szb_buf);
    while (n) {
        UINT k = n < c->sz_buf ? (UINT)n : c->sz_buf;
        if (wr(c, c->buf, sect, k) != FR_OK) {
            return FR_DISK_ERR;
        }
        sect += k;
        n -= k;
    }
    return FR_OK;
}

// Fills the CHS end of a partition entry; 16065 is 255 heads times 63 sectors. Cylinder bits 8 and
// 9 share a byte with the sector number: cylinder 300 gives 75 | 63 = 127 and a low byte of 44,
// which reads back as 256 + 44.
static void put_chs_end(BYTE *pte, DWORD end) {
    DWORD cyl = end / 16065;
    pte[5] = 254;
    pte[6] = (BYTE)((cyl >> 2) | 63);
    pte[7] = (BYTE)cyl;
}

// Builds sector 0 from zeros, which drops former partition entries. The start bytes, head 1 and
// sector 1 of cylinder 0, match a volume at sector 63 with 63 sectors per track, which is where
// f_mkfs puts it when it calls this.
static FRESULT write_mbr(mkfs_ctx_t *c, BYTE sys, LBA_t b_vol, DWORD sz_vol) {
    BYTE *buf = c->buf;
    memset(buf, 0, SS);
    BYTE *pte = buf + 446;
    pte[0] = 0;
    pte[1] = 1;
    pte[2] = 1;
    pte[3] = 0;
    pte[4] = sys;
    put_chs_end(pte, b_vol + sz_vol);
    st_dword(pte + 8, b_vol);
    st_dword(pte + 12, sz_vol);
    buf[510] = 0x55;
    buf[511] = 0xAA;
    return wr(c, buf, 0, 1);
}

// Checksum step for the up-case table and the boot region: rotates right by one bit, then adds the
// byte. A sum of 1 and the byte 2 give 0x80000002.
static DWORD ror32_add(DWORD sum, BYTE b) { return ((sum & 1) ? 0x80000000 : 0) + (sum >> 1) + b; }

// exFAT up-case table from the engine's own upper-casing, compressed: mapped units as themselves,
// runs of identity of 128 or more as 0xFFFF and the run length.
static UINT build_upcase(BYTE *tbl, UINT room, DWORD *sum) {
    UINT n = 0;
    DWORD s = 0;
    auto put = [&](WORD w) {
        // Length and checksum advance even when the unit does not fit, so a call with room 0
        // measures the table without touching tbl.
        if (n + 2 <= room) {
            st_word(tbl + n, w);
        }
        s = ror32_add(ror32_add(s, (BYTE)w), (BYTE)(w >> 8));
        n += 2;
    };
    DWORD u = 0;
    while (u < 0x10000) {
        DWORD up = ff_wtoupper(u);
        if (up != u) {
            put((WORD)up);
            u++;
            continue;
        }
        DWORD run = 0;
        while (u + run < 0x10000 && ff_wtoupper(u + run) == u + run) {
            run++;
        }
        // If a to z alone change, units 0 to 0x60 form a run of 97 and stay literal, 26 mapped
        // units follow, and the run from 0x7B is packed as 0xFFFF, 0xFF85: 125 units, or 250
        // bytes.
        if (run < 128) {
            for (DWORD k = 0; k < run; k++) {
                put((WORD)(u + k));
            }
        } else {
            put(0xFFFF);
            put((WORD)run);
        }
        u += run;
    }
    *sum = s;
    return n;
}

// Sizes the areas first, then writes bitmap, FAT, up-case table, root and finally the boot region,
// so an error on the way ends before the new boot sector is written. The data area opens with
// bitmap, up-case table and root in that order. clen holds their lengths in clusters, and the
// bitmap, the FAT, the root entries and the boot sector must agree on them.
static FRESULT mkfs_exfat(mkfs_ctx_t *c, LBA_t b_vol, DWORD sz_vol, DWORD sz_au, DWORD sz_blk, DWORD vsn) {
    BYTE *buf = c->buf;
    if (sz_vol < 0x1000) {
        return FR_MKFS_ABORTED;
    }
    if (sz_au == 0) {
        sz_au = sz_vol >= 0x4000000 ? 256 : sz_vol >= 0x80000 ? 64 : 8;
    }
    // The two boot regions take 12 sectors each, so 24 of these 32 are used.
    LBA_t b_fat = b_vol + 32;
    // Sized from the whole volume before its overhead is known, so it can come out slightly large
    // but not short. The 64-bit product keeps big volumes from overflowing. With 524288 sectors
    // and 64 per cluster there are 8194 entries, or 65 sectors.
    DWORD sz_fat = (DWORD)((((QWORD)sz_vol / sz_au + 2) * 4 + SS - 1) / SS);
    // Rounds up to the erase block; the mask needs a power of two, which f_mkfs ensures.
    LBA_t b_data = (b_fat + sz_fat + sz_blk - 1) & ~(sz_blk - 1);
    if (b_data - b_vol >= sz_vol / 2) {
        return FR_MKFS_ABORTED;
    }
    DWORD n_clst = (sz_vol - (b_data - b_vol)) / sz_au;
    if (n_clst < 16 || n_clst > 0x7FFFFFFD) {
        return FR_MKFS_ABORTED;
    }
    DWORD szb_bit = (n_clst + 7) / 8;
    DWORD bcs = sz_au * SS;
    DWORD clen[3];
    clen[0] = (szb_bit + bcs - 1) / bcs;
    DWORD sum_case;
    // A measuring pass: the length is needed to place the root before the table itself is written.
    DWORD szb_case = build_upcase(buf, 0, &sum_case);
    clen[1] = (szb_case + bcs - 1) / bcs;
    clen[2] = 1;

    // Allocation bitmap: the clusters of the bitmap, up-case table and root are used.
    DWORD nbit = clen[0] + clen[1] + clen[2];
    LBA_t sect = b_data;
    DWORD nsect = (szb_bit + SS - 1) / SS;
    DWORD j = 0;
    while (nsect) {
        memset(buf, 0, c->szb_buf);
        UINT k = nsect < c->sz_buf ? (UINT)nsect : c->sz_buf;
        // j runs on across buffers while i restarts, so a bitmap longer than the buffer is filled
        // in order. With three clusters in use the first byte is 7.
        for (UINT i = 0; i < k * SS * 8 && j < nbit; i++, j++) {
            buf[i / 8] |= (BYTE)(1 << (i % 8));
        }
        if (wr(c, buf, sect, k) != FR_OK) {
            return FR_DISK_ERR;
        }
        sect += k;
        nsect -= k;
    }
    // FAT: two reserved entries, then one chain per area.
    sect = b_fat;
    nsect = sz_fat;
    DWORD clu = 0;
    UINT area = 0;
    DWORD left = 0;
    bool first = true;
    while (nsect) {
        memset(buf, 0, c->szb_buf);
        UINT k = nsect < c->sz_buf ? (UINT)nsect : c->sz_buf;
        UINT i = 0;
        if (first) {
            st_dword(buf + 0, 0xFFFFFFF8);
            st_dword(buf + 4, 0xFFFFFFFF);
            i = 8;
            clu = 2;
            left = clen[0];
            first = false;
        }
        // clu is the cluster whose entry is being written and left counts the clusters still to
        // link in its area; the last one gets the end mark. Lengths 2, 1, 1 give 3, end, end, end
        // for clusters 2 to 5. Entries after these stay zero, meaning free. Both values carry over
        // to the next buffer.
        for (; i < k * SS && area < 3; i += 4) {
            st_dword(buf + i, left > 1 ? clu + 1 : 0xFFFFFFFF);
            clu++;
            if (--left == 0 && ++area < 3) {
                left = clen[area];
            }
        }
        if (wr(c, buf, sect, k) != FR_OK) {
            return FR_DISK_ERR;
        }
        sect += k;
        nsect -= k;
    }
    // Up-case table (a few hundred bytes: only a..z map to other units).
    LBA_t b_case = b_data + sz_au * clen[0];
    memset(buf, 0, c->szb_buf);
    // The table goes out in one write, so it has to fit in the work buffer; the zeros set above
    // pad its last sector.
    if (szb_case > c->szb_buf) {
        return FR_NOT_ENOUGH_CORE;
    }
    build_upcase(buf, c->szb_buf, &sum_case);
    if (wr(c, buf, b_case, (szb_case + SS - 1) / SS) != FR_OK) {
        return FR_DISK_ERR;
    }
    // Root directory: label, bitmap and up-case entries.
    LBA_t b_root = b_data + sz_au * (clen[0] + clen[1]);
    // Must come before the entries are built, since wr_zero overwrites buf.
    if (wr_zero(c, b_root, sz_au) != FR_OK) {
        return FR_DISK_ERR;
    }
    memset(buf, 0, SS);
    buf[0] = ET_VLABEL;
    buf[32] = ET_BITMAP;
    // Clusters are numbered from 2, so the bitmap starts at 2 and the up-case table at 2 +
    // clen[0].
    st_dword(buf + 32 + 20, 2);
    st_qword(buf + 32 + 24, szb_bit);
    buf[64] = ET_UPCASE;
    st_dword(buf + 64 + 4, sum_case);
    st_dword(buf + 64 + 20, 2 + clen[0]);
    st_qword(buf + 64 + 24, szb_case);
    if (wr(c, buf, b_root, 1) != FR_OK) {
        return FR_DISK_ERR;
    }
    // Boot region, twice.
    for (UINT copy = 0; copy < 2; copy++) {
        LBA_t sb = b_vol + copy * 12;
        DWORD sum = 0;
        for (UINT s = 0; s < 11; s++) {
            memset(buf, 0, SS);
            if (s == 0) {
                memcpy(buf,
                       "\xEB\x76\x90"
                       "EXFAT   ",
                       11);
                st_qword(buf + 64, b_vol);
                st_qword(buf + 72, sz_vol);
                st_dword(buf + 80, b_fat - b_vol);
                st_dword(buf + 84, sz_fat);
                st_dword(buf + 88, b_data - b_vol);
                st_dword(buf + 92, n_clst);
                st_dword(buf + 96, 2 + clen[0] + clen[1]);
                st_dword(buf + 100, vsn);
                st_word(buf + 104, 0x0100);
                buf[108] = 9;
                // Counts shifts to get a base-2 logarithm, the form this field takes: 64 sectors
                // per cluster gives 6. The byte before it is the same for the sector size, 2 to
                // the 9th being 512.
                for (buf[109] = 0; sz_au >> (buf[109] + 1); buf[109]++) {}
                buf[110] = 1;
                buf[111] = 0x80;
                st_word(buf + 120, 0xFEEB);
                buf[510] = 0x55;
                buf[511] = 0xAA;
            } else if (s <= 8) {
                buf[510] = 0x55;
                buf[511] = 0xAA;
            }
            for (UINT i = 0; i < SS; i++) {
                // These bytes hold the volume flags and the percentage in use, which change while
                // the volume is used, so exFAT leaves them out of the checksum.
                if (s == 0 && (i == 106 || i == 107 || i == 112)) {
                    continue;
                }
                sum = ror32_add(sum, buf[i]);
            }
            if (wr(c, buf, sb + s, 1) != FR_OK) {
                return FR_DISK_ERR;
            }
        }
        // Sector 11 of the region is filled with the checksum of the 11 sectors before it,
        // repeated 128 times.
        for (UINT i = 0; i < SS; i += 4) {
            st_dword(buf + i, sum);
        }
        if (wr(c, buf, sb + 11, 1) != FR_OK) {
            return FR_DISK_ERR;
        }
    }
    return FR_OK;
}

// b_fat and b_data count from the start of the device, not of the volume. fmt is the requested
// type going into layout_fat and the type settled on coming out.
typedef struct {
    BYTE fmt;
    DWORD pau;  // sectors per cluster
    DWORD n_clst;
    DWORD sz_rsv;
    DWORD sz_fat;
    DWORD sz_dir;  // root directory sectors
    LBA_t b_fat;
    LBA_t b_data;
} fat_layout_t;

// Lays out FAT12/16/32, retrying with other cluster sizes or types as needed.
static FRESULT layout_fat(fat_layout_t *L, BYTE fsopt, LBA_t b_vol, DWORD sz_vol, DWORD sz_au, DWORD sz_blk,
                          WORD n_root) {
    BYTE fmt = L->fmt;
    for (;;) {
        // An sz_au of 0 leaves the choice to the tables. A retry with another cluster size sets
        // sz_au, which shuts off further size changes, and a switch to FAT32 is not undone, so the
        // loop ends.
        DWORD pau = sz_au;
        if (pau == 0) {
            pau = fmt == FS_FAT32 ? auto_csize(cst_fat32, sz_vol / 0x20000) : auto_csize(cst_fat, sz_vol / 0x1000);
        }
        DWORD n_clst, sz_rsv, sz_fat, sz_dir;
        if (fmt == FS_FAT32) {
            // An estimate that ignores the overhead, which makes the FAT large enough; the real
            // count is taken further down.
            n_clst = sz_vol / pau;
            sz_fat = (n_clst * 4 + 8 + SS - 1) / SS;
            sz_rsv = 32;
            sz_dir = 0;
            if (n_clst <= 0xFFF5 || n_clst > 0x0FFFFFF5) {
                return FR_MKFS_ABORTED;
            }
        } else {
            n_clst = sz_vol / pau;
            DWORD nbytes;
            if (n_clst > 0xFF5) {
                fmt = FS_FAT16;
                nbytes = n_clst * 2 + 4;
            } else {
                fmt = FS_FAT12;
                // Entries of 12 bits, rounded up, plus 3 bytes for the two reserved ones. For 2880
                // clusters of one sector that is 4323 bytes, or 9 sectors.
                nbytes = (n_clst * 3 + 1) / 2 + 3;
            }
            sz_fat = (nbytes + SS - 1) / SS;
            sz_rsv = 1;
            sz_dir = (DWORD)n_root * 32 / SS;
        }
        LBA_t b_fat = b_vol + sz_rsv;
        LBA_t b_data = b_fat + sz_fat + sz_dir;
        // The sectors needed to bring the data area to an erase-block boundary: with blocks of 8,
        // a b_data of 42 moves by 6 to 48. FAT32 adds them to the reserved area; the other types
        // lengthen the FAT, which keeps the fixed root right before b_data.
        DWORD n = ((b_data + sz_blk - 1) & ~(sz_blk - 1)) - b_data;
        if (fmt == FS_FAT32) {
            sz_rsv += n;
            b_fat += n;
        } else {
            sz_fat += n;
        }
        b_data += n;
        // Demands room for 16 clusters, which also keeps the subtraction below from wrapping.
        if ((QWORD)sz_vol < (QWORD)sz_rsv + sz_fat + sz_dir + 16 * pau) {
            return FR_MKFS_ABORTED;
        }
        n_clst = (sz_vol - sz_rsv - sz_fat - sz_dir) / pau;
        if (fmt == FS_FAT32) {
            if (n_clst <= 0xFFF5) {
                // Smaller clusters raise the count. For FAT32 on 1048576 sectors with no
                // alignment, 16 per cluster leaves 65501 clusters, too few; 8 leaves 130939.
                if (sz_au == 0 && pau > 1) {
                    sz_au = pau >> 1;
                    continue;
                }
                return FR_MKFS_ABORTED;
            }
        }
        if (fmt == FS_FAT16) {
            // 65525 clusters and more are FAT32 by the cluster-count rule.
            if (n_clst >= 0xFFF5) {
                // The order sets the preference: doubling to at most 64 sectors comes first, then
                // FAT32 if allowed, and 128 sectors is the last resort.
                if (sz_au == 0 && pau * 2 <= 64) {
                    sz_au = pau * 2;
                    continue;
                }
                if (fsopt & FM_FAT32) {
                    fmt = FS_FAT32;
                    continue;
                }
                if (sz_au == 0 && pau * 2 <= 128) {
                    sz_au = pau * 2;
                    continue;
                }
                return FR_MKFS_ABORTED;
            }
            // The estimate was above 4085 but the real count is not. Doubling the cluster about
            // halves the count, so the next pass settles on FAT12.
            if (n_clst <= 0xFF5) {
                if (sz_au == 0 && pau * 2 <= 128) {
                    sz_au = pau * 2;
                    continue;
                }
                return FR_MKFS_ABORTED;
            }
        }
        if (fmt == FS_FAT12 && n_clst > 0xFF5) {
            return FR_MKFS_ABORTED;
        }
        L->fmt = fmt;
        L->pau = pau;
        L->n_clst = n_clst;
        L->sz_rsv = sz_rsv;
        L->sz_fat = sz_fat;
        L->sz_dir = sz_dir;
        L->b_fat = b_fat;
        L->b_data = b_data;
        return FR_OK;
    }
}

// Writes the boot sector, on FAT32 also its backup and two FSInfo sectors, then the FAT and an
// empty root. The steps reuse buf, so the backup has to go out before the buffer is cleared for
// FSInfo.
static FRESULT mkfs_fat(mkfs_ctx_t *c, const fat_layout_t *L, LBA_t b_vol, DWORD sz_vol, WORD n_root, DWORD vsn) {
    BYTE *buf = c->buf;
    memset(buf, 0, SS);
    memcpy(buf,
           "\xEB\xFE\x90"
           "MSDOS5.0",
           11);
    st_word(buf + 11, SS);
    // Fits a byte: f_mkfs refuses more than 128 sectors for the FAT types, and the automatic
    // choice stays within that.
    buf[13] = (BYTE)L->pau;
    st_word(buf + 14, (WORD)L->sz_rsv);
    buf[16] = 1;
    st_word(buf + 17, L->fmt == FS_FAT32 ? 0 : n_root);
    // The total goes in the 16-bit field below 65536 sectors and in the 32-bit one otherwise,
    // while the other field stays 0.
    if (sz_vol < 0x10000) {
        st_word(buf + 19, (WORD)sz_vol);
    } else {
        st_dword(buf + 32, sz_vol);
    }
    buf[21] = 0xF8;
    st_word(buf + 24, 63);
    st_word(buf + 26, 255);
    st_dword(buf + 28, b_vol);
    if (L->fmt == FS_FAT32) {
        st_dword(buf + 36, L->sz_fat);
        st_dword(buf + 44, 2);
        // Names sector 1 for FSInfo and, on the next line, sector 6 for the backup boot sector;
        // the writes further down must use the same places.
        st_word(buf + 48, 1);
        st_word(buf + 50, 6);
        buf[64] = 0x80;
        buf[66] = 0x29;
        st_dword(buf + 67, vsn);
        memcpy(buf + 71, "NO NAME    FAT32   ", 19);
    } else {
        st_word(buf + 22, (WORD)L->sz_fat);
        buf[36] = 0x80;
        buf[38] = 0x29;
        st_dword(buf + 39, vsn);
        memcpy(buf + 43, "NO NAME    FAT     ", 19);
    }
    buf[510] = 0x55;
    buf[511] = 0xAA;
    if (wr(c, buf, b_vol, 1) != FR_OK) {
        return FR_DISK_ERR;
    }
    if (L->fmt == FS_FAT32) {
        if (wr(c, buf, b_vol + 6, 1) != FR_OK) {
            return FR_DISK_ERR;
        }
        memset(buf, 0, SS);
        st_dword(buf + 0, 0x41615252);
        st_dword(buf + 484, 0x61417272);
        // The root occupies one cluster, number 2, so it is taken off the free count and given as
        // the last one allocated.
        st_dword(buf + 488, L->n_clst - 1);
        st_dword(buf + 492, 2);
        buf[510] = 0x55;
        buf[511] = 0xAA;
        if (wr(c, buf, b_vol + 7, 1) != FR_OK || wr(c, buf, b_vol + 1, 1) != FR_OK) {
            return FR_DISK_ERR;
        }
    }
    // The FAT: zero but its first entries.
    memset(buf, 0, c->szb_buf);
    if (L->fmt == FS_FAT32) {
        st_dword(buf + 0, 0xFFFFFFF8);
        st_dword(buf + 4, 0xFFFFFFFF);
        // Cluster 2, the root, is a chain of one.
        st_dword(buf + 8, 0x0FFFFFFF);
    } else if (L->fmt == FS_FAT16) {
        // One store sets two 16-bit entries, 0xFFF8 and 0xFFFF; the FAT12 case packs 0xFF8 and
        // 0xFFF into three bytes.
        st_dword(buf + 0, 0xFFFFFFF8);
    } else {
        st_dword(buf + 0, 0x00FFFFF8);
    }
    LBA_t sect = L->b_fat;
    DWORD nsect = L->sz_fat;
    while (nsect) {
        UINT k = nsect < c->sz_buf ? (UINT)nsect : c->sz_buf;
        if (wr(c, buf, sect, k) != FR_OK) {
            return FR_DISK_ERR;
        }
        // The first entries lie in the first sector, so clearing that one leaves the whole buffer
        // zero for the rest of the FAT.
        memset(buf, 0, SS);
        sect += k;
        nsect -= k;
    }
    // The root: one cluster on FAT32, the fixed area otherwise.
    DWORD nroot = L->fmt == FS_FAT32 ? L->pau : L->sz_dir;
    return wr_zero(c, L->b_data - (L->fmt == FS_FAT32 ? 0 : L->sz_dir), nroot);
}

FRESULT f_mkfs(FATFS *fs, BYTE opt, DWORD au, void *work, UINT len) {
    DWORD vsn = fat_make_volid();
    if (!fs) {
        return FR_INVALID_OBJECT;
    }
    // Drops the mounted state, since the layout it describes is about to be replaced.
    fs->fs_type = 0;
    DSTATUS stat;
    if (disk_ioctl(fs->drv, IOCTL_INIT, &stat) != RES_OK || (stat & STA_NOINIT)) {
        return FR_NOT_READY;
    }
    if (stat & STA_PROTECT) {
        return FR_WRITE_PROTECTED;
    }
    DWORD sz_blk;
    // The alignment masks need a power of two; a failed or unusable answer falls back to 1,
    // meaning no alignment.
    if (disk_ioctl(fs->drv, GET_BLOCK_SIZE, &sz_blk) != RES_OK || sz_blk == 0 || sz_blk > 32768 ||
        (sz_blk & (sz_blk - 1))) {
        sz_blk = 1;
    }
    DWORD sz_au = 0;
    if (au != 0) {
        if (au < SS || au > 0x1000000 || (au & (au - 1))) {
            return FR_INVALID_PARAMETER;
        }
        sz_au = au / SS;
    }
    if (!work || len < SS) {
        return FR_NOT_ENOUGH_CORE;
    }
    // Rounds the buffer down to whole sectors: 1300 bytes give 2 sectors, or 1024 bytes.
    mkfs_ctx_t c = {fs, (BYTE *)work, len / SS * SS, len / SS};
    // Where the volume lies.
    LBA_t b_vol;
    DWORD sz_vol;
    BYTE part = fs->part;
    // A part of 1 to 4 formats inside an existing partition entry. Other values take the device
    // itself, from sector 0 with FM_SFD, or from 63 with a new partition table.
    if (part >= 1 && part <= 4) {
        if (disk_read(fs->drv, c.buf, 0, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
        const BYTE *pte = c.buf + 446 + (part - 1) * 16;
        if (ld_word(c.buf + 510) != 0xAA55 || pte[4] == 0) {
            return FR_MKFS_ABORTED;
        }
        b_vol = ld_dword(pte + 8);
        sz_vol = ld_dword(pte + 12);
    } else {
        if (disk_ioctl(fs->drv, GET_SECTOR_COUNT, &sz_vol) != RES_OK) {
            return FR_DISK_ERR;
        }
        b_vol = (opt & FM_SFD) ? 0 : 63;
        if (sz_vol < b_vol) {
            return FR_MKFS_ABORTED;
        }
        sz_vol -= b_vol;
    }
    if (sz_vol < 22) {
        return FR_MKFS_ABORTED;
    }
    // Type.
    BYTE fsopt = opt & FM_ANY;
    BYTE fmt;
    // Being allowed is not enough for exFAT: it must be the sole choice, or the volume must reach
    // 32 GiB, or the cluster must exceed the 128 sectors the FAT types accept here.
    if ((fsopt & FM_EXFAT) && (fsopt == FM_EXFAT || sz_vol >= 0x4000000 || sz_au > 128)) {
        fmt = FS_EXFAT;
    } else {
        if (sz_au > 128) {
            return FR_INVALID_PARAMETER;
        }
        if (fsopt & FM_FAT32) {
            // With both FAT and FAT32 allowed the layout starts as FAT16, and layout_fat moves on
            // to FAT12 or FAT32 by cluster count.
            fmt = (fsopt == FM_FAT32 || !(fsopt & FM_FAT)) ? FS_FAT32 : FS_FAT16;
        } else if (fsopt & FM_FAT) {
            fmt = FS_FAT16;
        } else {
            return FR_INVALID_PARAMETER;
        }
    }
    FRESULT res;
    BYTE sys;
    if (fmt == FS_EXFAT) {
        res = mkfs_exfat(&c, b_vol, sz_vol, sz_au, sz_blk, vsn);
        sys = 0x07;
    } else {
        // 128 entries take 8 sectors and 512 take 32, so a tiny volume keeps more room for data.
        WORD n_root = sz_vol <= 256 ? 128 : 512;
        fat_layout_t L = {};
        L.fmt = fmt;
        res = layout_fat(&L, fsopt, b_vol, sz_vol, sz_au, sz_blk, n_root);
        if (res == FR_OK) {
            res = mkfs_fat(&c, &L, b_vol, sz_vol, n_root, vsn);
        }
        sys = L.fmt == FS_FAT32 ? 0x0C : sz_vol >= 0x10000 ? 0x06 : L.fmt == FS_FAT16 ? 0x04 : 0x01;
    }
    if (res != FR_OK) {
        return res;
    }
    // Partition information.
    if (part >= 1 && part <= 4) {
        // The format has overwritten the work buffer, so the table is read again; one type byte
        // changes and the other entries are written back as they were.
        if (disk_read(fs->drv, c.buf, 0, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
        c.buf[446 + (part - 1) * 16 + 4] = sys;
        if (wr(&c, c.buf, 0, 1) != FR_OK) {
            return FR_DISK_ERR;
        }
    } else if (!(opt & FM_SFD)) {
        if (write_mbr(&c, sys, b_vol, sz_vol) != FR_OK) {
            return FR_DISK_ERR;
        }
    }
    return disk_ioctl(fs->drv, CTRL_SYNC, 0) == RES_OK ? FR_OK : FR_DISK_ERR;
}
