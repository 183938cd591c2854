// Sector window, FAT entries, the exFAT allocation bitmap and cluster chains.
#include "lib/fat/fat_impl.h"

// Manages cluster allocation and metadata through the single sector window of the volume. Moving
// the window writes a changed sector out first, so code that edits win must set wflag and must not
// use a pointer into win after another move. Chain creation and removal are built on the FAT entry
// accessors; on exFAT the bitmap decides what is free, and a chain may have no FAT links at all.
// Functions returning a cluster use 0 for a full volume, 1 for an internal error and all ones for
// a disk error.
FRESULT fat_sync_window(FATFS *fs) {
    if (!fs->wflag) {
        return FR_OK;
    }
    if (disk_write(fs->drv, fs->win, fs->winsect, 1) != RES_OK) {
        return FR_DISK_ERR;
    }
    fs->wflag = 0;
    // The subtraction is unsigned, so one comparison checks both ends. With fatbase 32 and fsize
    // 100, sector 40 gives 8 and is mirrored to 140, while sector 10 wraps to a huge value and is
    // not.
    if (fs->winsect - fs->fatbase < fs->fsize && fs->n_fats == 2) {
        disk_write(fs->drv, fs->win, fs->winsect + fs->fsize, 1);  // mirror FAT: best effort
    }
    return FR_OK;
}

FRESULT fat_move_window(FATFS *fs, LBA_t sect) {
    if (sect == fs->winsect) {
        return FR_OK;
    }
    FRESULT res = fat_sync_window(fs);
    if (res != FR_OK) {
        return res;
    }
    if (disk_read(fs->drv, fs->win, sect, 1) != RES_OK) {
        // A failed read may have left anything in win, so the window must not claim to hold a
        // sector.
        fs->winsect = 0xFFFFFFFF;
        return FR_DISK_ERR;
    }
    fs->winsect = sect;
    return FR_OK;
}

FRESULT fat_sync_fs(FATFS *fs) {
    FRESULT res = fat_sync_window(fs);
    if (res != FR_OK) {
        return res;
    }
    // Equality rather than a bit test: with bit 7 also set there is no usable FSINFO to update.
    if (fs->fs_type == FS_FAT32 && fs->fsi_flag == 1) {
        // The window was written out above, so its buffer can be reused; winsect is then set to
        // match the new contents.
        memset(fs->win, 0, SS);
        st_dword(fs->win + 0, 0x41615252);
        st_dword(fs->win + 484, 0x61417272);
        st_dword(fs->win + 488, fs->free_clst);
        st_dword(fs->win + 492, fs->last_clst);
        fs->win[510] = 0x55;
        fs->win[511] = 0xAA;
        fs->winsect = fs->volbase + 1;
        if (disk_write(fs->drv, fs->win, fs->winsect, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
        fs->fsi_flag = 0;
    }
    return disk_ioctl(fs->drv, CTRL_SYNC, 0) == RES_OK ? FR_OK : FR_DISK_ERR;
}

// 0 for a cluster that has no sector: every caller treats 0 as an internal error.
LBA_t fat_clst2sect(const FATFS *fs, DWORD clst) {
    if (clst < 2 || clst >= fs->n_fatent) {
        return 0;
    }
    // Clusters are numbered from 2. With database 1000 and 8 sectors per cluster, cluster 5 starts
    // at 1000 + 8 * 3 = 1024.
    return fs->database + (LBA_t)fs->csize * (clst - 2);
}

static DWORD read_fat_raw(FATFS *fs, DWORD clst) {
    switch (fs->fs_type) {
        case FS_FAT12: {
            // Entries take a byte and a half. Cluster 5 starts at byte 7 and, being odd, uses the
            // upper 12 bits of bytes 7 and 8. Cluster 341 starts at byte 511, so its second byte
            // lies in the next sector; hence the second window move.
            UINT bc = clst + clst / 2;
            if (fat_move_window(fs, fs->fatbase + bc / SS) != FR_OK) {
                return 0xFFFFFFFF;
            }
            UINT wc = fs->win[bc % SS];
            bc++;
            if (fat_move_window(fs, fs->fatbase + bc / SS) != FR_OK) {
                return 0xFFFFFFFF;
            }
            wc |= (UINT)fs->win[bc % SS] << 8;
            return (clst & 1) ? (wc >> 4) : (wc & 0xFFF);
        }
        case FS_FAT16:
            if (fat_move_window(fs, fs->fatbase + clst / (SS / 2)) != FR_OK) {
                return 0xFFFFFFFF;
            }
            return ld_word(fs->win + clst * 2 % SS);
        case FS_FAT32:
            if (fat_move_window(fs, fs->fatbase + clst / (SS / 4)) != FR_OK) {
                return 0xFFFFFFFF;
            }
            // Masking the reserved top bits also keeps a stored entry from looking like the
            // all-ones disk error; the exFAT mask below does the same.
            return ld_dword(fs->win + clst * 4 % SS) & 0x0FFFFFFF;
        default:  // exFAT
            if (fat_move_window(fs, fs->fatbase + clst / (SS / 4)) != FR_OK) {
                return 0xFFFFFFFF;
            }
            return ld_dword(fs->win + clst * 4 % SS) & 0x7FFFFFFF;
    }
}

DWORD fat_get_fat(FFOBJID *obj, DWORD clst) {
    FATFS *fs = obj->fs;
    if (clst < 2 || clst >= fs->n_fatent) {
        return 1;
    }
    if (fs->fs_type != FS_EXFAT) {
        return read_fat_raw(fs, clst);
    }
    // Without a size or a start there is nothing to compute a chain from, and objsize - 1 below
    // would wrap.
    if ((obj->objsize == 0 || obj->sclust == 0) && obj->stat != 0) {
        return 1;
    }
    // A chain without FAT links is known from its start and size alone.
    DWORD cofs = clst - obj->sclust;
    if (obj->stat == 2) {
        // Index of the last cluster. With 4096-byte clusters, 10000 bytes give 9999 / 4096 = 2:
        // offsets 0 and 1 lead to the next cluster, 2 is the end, and anything else is an error,
        // including a cluster before the start, whose offset wraps.
        DWORD clen = (DWORD)((obj->objsize - 1) / ((QWORD)SS * fs->csize));
        if (cofs < clen) {
            return clst + 1;
        }
        return cofs == clen ? 0x7FFFFFFF : 1;
    }
    if (obj->stat == 3 && cofs < obj->n_cont) {
        return clst + 1;
    }
    return read_fat_raw(fs, clst);
}

FRESULT fat_put_fat(FATFS *fs, DWORD clst, DWORD val) {
    if (clst < 2 || clst >= fs->n_fatent) {
        return FR_INT_ERR;
    }
    FRESULT res;
    switch (fs->fs_type) {
        case FS_FAT12: {
            UINT bc = clst + clst / 2;
            res = fat_move_window(fs, fs->fatbase + bc / SS);
            if (res != FR_OK) {
                return res;
            }
            // An entry shares one byte with its neighbour, whose half must survive. Value 0xABC is
            // stored as C in the high half and then 0xAB for an odd cluster, or as 0xBC and then A
            // in the low half for an even one.
            BYTE *p = fs->win + bc % SS;
            *p = (clst & 1) ? (BYTE)((*p & 0x0F) | ((val << 4) & 0xF0)) : (BYTE)val;
            // Needed before the second move, which may replace this sector and would otherwise
            // drop the first half of the entry.
            fs->wflag = 1;
            bc++;
            res = fat_move_window(fs, fs->fatbase + bc / SS);
            if (res != FR_OK) {
                return res;
            }
            p = fs->win + bc % SS;
            *p = (clst & 1) ? (BYTE)(val >> 4) : (BYTE)((*p & 0xF0) | ((val >> 8) & 0x0F));
            fs->wflag = 1;
            return FR_OK;
        }
        case FS_FAT16:
            res = fat_move_window(fs, fs->fatbase + clst / (SS / 2));
            if (res != FR_OK) {
                return res;
            }
            st_word(fs->win + clst * 2 % SS, (WORD)val);
            fs->wflag = 1;
            return FR_OK;
        case FS_FAT32:
        case FS_EXFAT: {
            res = fat_move_window(fs, fs->fatbase + clst / (SS / 4));
            if (res != FR_OK) {
                return res;
            }
            BYTE *p = fs->win + clst * 4 % SS;
            if (fs->fs_type == FS_FAT32) {
                // The top four bits are reserved and keep their value from the disk.
                val = (val & 0x0FFFFFFF) | (ld_dword(p) & 0xF0000000);
            }
            st_dword(p, val);
            fs->wflag = 1;
            return FR_OK;
        }
    }
    return FR_INT_ERR;
}

// exFAT: first clear bit from clst on, wrapping once; 0 = full, all ones = disk error.
static DWORD find_bitmap(FATFS *fs, DWORD clst) {
    DWORD nbits = fs->n_fatent - 2;
    DWORD val = clst - 2;
    // Also catches the start value 1 that fat_create_chain passes without a hint: 1 - 2 wraps, and
    // the scan begins at the first cluster.
    if (val >= nbits) {
        val = 0;
    }
    DWORD start = val;
    for (;;) {
        if (fat_move_window(fs, fs->bitbase + val / 8 / SS) != FR_OK) {
            return 0xFFFFFFFF;
        }
        UINT i = val / 8 % SS;
        // If the scan began at 13, jumping from 8 to 16 would pass over start, and the test that
        // ends the search on a full volume would be missed.
        BYTE bm = (BYTE)(1 << (val % 8));
        // Skip a full byte at once unless the scan started inside it.
        if (bm == 1 && fs->win[i] == 0xFF && val + 8 <= nbits && !(start > val && start < val + 8)) {
            val += 8;
        } else {
            if (!(fs->win[i] & bm)) {
                return val + 2;
            }
            val++;
        }
        if (val >= nbits) {
            val = 0;
        }
        if (val == start) {
            return 0;
        }
    }
}

FRESULT fat_change_bitmap(FATFS *fs, DWORD clst, DWORD ncl, int bv) {
    DWORD bit = clst - 2;
    if (clst < 2 || clst >= fs->n_fatent || ncl > fs->n_fatent - clst) {
        return FR_INT_ERR;
    }
    while (ncl--) {
        if (fat_move_window(fs, fs->bitbase + bit / 8 / SS) != FR_OK) {
            return FR_DISK_ERR;
        }
        BYTE *p = fs->win + bit / 8 % SS;
        BYTE bm = (BYTE)(1 << (bit % 8));
        // A bit that already has the wanted value means the bitmap and the chain disagree: a
        // cluster taken or freed twice.
        if (((*p & bm) != 0) == (bv != 0)) {
            return FR_INT_ERR;
        }
        *p ^= bm;
        fs->wflag = 1;
        bit++;
    }
    return FR_OK;
}

FRESULT fat_fill_first_frag(FFOBJID *obj) {
    if (obj->stat != 3) {
        return FR_OK;
    }
    // Writes the links that were implied so far: with start 10 and n_cont 4, 10 to 11 up to 13 to
    // 14. The status changes after the last one, so a failed run can be repeated.
    DWORD cl = obj->sclust;
    for (DWORD n = obj->n_cont; n; n--, cl++) {
        FRESULT res = fat_put_fat(obj->fs, cl, cl + 1);
        if (res != FR_OK) {
            return res;
        }
    }
    obj->stat = 0;
    return FR_OK;
}

static DWORD link_result(FRESULT res) { return res == FR_DISK_ERR ? 0xFFFFFFFF : 1; }

// exFAT: take the next free cluster from the bitmap and keep the object's chain status.
// Links are written at once for chains that live in the FAT.
static DWORD create_chain_ex(FFOBJID *obj, DWORD clst, DWORD scl) {
    FATFS *fs = obj->fs;
    DWORD ncl = find_bitmap(fs, scl);
    if (ncl == 0 || ncl == 0xFFFFFFFF) {
        return ncl;
    }
    FRESULT res = fat_change_bitmap(fs, ncl, 1, 1);
    if (res != FR_OK) {
        return link_result(res);
    }
    if (clst == 0) {
        obj->stat = 2;
        return ncl;
    }
    // While the new cluster directly follows the tail, nothing goes to the FAT. Once it does not,
    // the chain splits: for 10 to 14 followed by 30, n_cont is 4, and the link from 14 is the
    // first one stored in the FAT.
    if (obj->stat == 2 && ncl != scl + 1) {
        obj->n_cont = scl - obj->sclust;
        obj->stat = 3;
    }
    if (obj->stat != 2) {
        // The new tail gets its end mark before the old tail points to it, so the chain does not
        // lead into an unmarked entry.
        res = fat_put_fat(fs, ncl, 0xFFFFFFFF);
        if (res == FR_OK) {
            res = fat_put_fat(fs, clst, ncl);
        }
        if (res != FR_OK) {
            return link_result(res);
        }
    }
    return ncl;
}

static DWORD create_chain_fat(FFOBJID *obj, DWORD clst, DWORD scl) {
    FATFS *fs = obj->fs;
    DWORD ncl = 0;
    if (clst != 0) {
        // The cluster right after the tail is tried first, which keeps a growing file in one
        // piece; if it is taken, the search moves to the volume's hint.
        ncl = scl + 1;
        if (ncl >= fs->n_fatent) {
            ncl = 2;
        }
        DWORD cs = fat_get_fat(obj, ncl);
        if (cs == 1 || cs == 0xFFFFFFFF) {
            return cs;
        }
        if (cs != 0) {
            if (fs->last_clst >= 2 && fs->last_clst < fs->n_fatent) {
                scl = fs->last_clst;
            }
            ncl = 0;
        }
    }
    if (ncl == 0) {
        ncl = scl;
        for (;;) {
            ncl++;
            if (ncl >= fs->n_fatent) {
                ncl = 2;
                // With scl 1 the search can never come back to scl, so reaching the wrap already
                // means that every cluster was tried.
                if (ncl > scl) {
                    return 0;
                }
            }
            DWORD cs = fat_get_fat(obj, ncl);
            if (cs == 0) {
                break;
            }
            if (cs == 1 || cs == 0xFFFFFFFF) {
                return cs;
            }
            if (ncl == scl) {
                return 0;
            }
        }
    }
    FRESULT res = fat_put_fat(fs, ncl, 0xFFFFFFFF);
    if (res == FR_OK && clst != 0) {
        res = fat_put_fat(fs, clst, ncl);
    }
    return res == FR_OK ? ncl : link_result(res);
}

DWORD fat_create_chain(FFOBJID *obj, DWORD clst) {
    FATFS *fs = obj->fs;
    DWORD scl;
    if (clst == 0) {
        scl = fs->last_clst;
        if (scl == 0 || scl >= fs->n_fatent) {
            scl = 1;
        }
    } else {
        DWORD cs = fat_get_fat(obj, clst);
        // A 0 here means a cluster in use is marked free, which is reported as an internal error,
        // not as a full volume.
        if (cs < 2) {
            return 1;
        }
        if (cs == 0xFFFFFFFF) {
            return cs;
        }
        if (cs < fs->n_fatent) {
            return cs;  // already followed by a cluster
        }
        scl = clst;
    }
    if (fs->free_clst == 0) {
        return 0;
    }
    DWORD ncl = fs->fs_type == FS_EXFAT ? create_chain_ex(obj, clst, scl) : create_chain_fat(obj, clst, scl);
    if (ncl >= 2 && ncl != 0xFFFFFFFF) {
        fs->last_clst = ncl;
        // An uncounted free_clst is all ones and fails this test, so it stays uncounted.
        if (fs->free_clst <= fs->n_fatent - 2) {
            fs->free_clst--;
        }
        fs->fsi_flag |= 1;
    }
    return ncl;
}

// exFAT: is the chain from sclust to pclst one run? Bounded by the cluster count.
static bool chain_contiguous(FFOBJID *obj, DWORD pclst) {
    DWORD cl = obj->sclust;
    for (DWORD n = 0; cl != pclst; n++) {
        if (n >= obj->fs->n_fatent) {
            return false;
        }
        if (fat_get_fat(obj, cl) != cl + 1) {
            return false;
        }
        cl++;
    }
    return true;
}

FRESULT fat_remove_chain(FFOBJID *obj, DWORD clst, DWORD pclst) {
    FATFS *fs = obj->fs;
    if (clst < 2 || clst >= fs->n_fatent) {
        return FR_INT_ERR;
    }
    FRESULT res;
    bool ex = fs->fs_type == FS_EXFAT;
    // pclst becomes the new tail. A contiguous exFAT chain needs no end mark, as its end follows
    // from the size.
    if (pclst != 0 && (!ex || obj->stat != 2)) {
        res = fat_put_fat(fs, pclst, 0xFFFFFFFF);
        if (res != FR_OK) {
            return res;
        }
    }
    // scl to ecl is the run collected so far. For the exFAT chain 5, 6, 7, 20 the bitmap is
    // cleared for 5 to 7 when 20 turns up, and for 20 when the end mark does.
    DWORD scl = clst, ecl = clst;
    DWORD limit = fs->n_fatent - 2;  // a longer chain is a cycle
    for (DWORD count = 0;; count++) {
        if (count >= limit) {
            return FR_INT_ERR;
        }
        // The link must be read before the entry is zeroed below, or the rest of the chain would
        // be lost.
        DWORD nxt = fat_get_fat(obj, clst);
        if (nxt == 0) {
            break;
        }
        if (nxt == 1) {
            return FR_INT_ERR;
        }
        if (nxt == 0xFFFFFFFF) {
            return FR_DISK_ERR;
        }
        if (!ex) {
            res = fat_put_fat(fs, clst, 0);
            if (res != FR_OK) {
                return res;
            }
        }
        if (fs->free_clst < fs->n_fatent - 2) {
            fs->free_clst++;
            fs->fsi_flag |= 1;
        }
        if (ecl + 1 == nxt) {
            ecl = nxt;
        } else {
            if (ex) {
                res = fat_change_bitmap(fs, scl, ecl - scl + 1, 0);
                if (res != FR_OK) {
                    return res;
                }
            }
            scl = ecl = nxt;
        }
        clst = nxt;
        if (clst >= fs->n_fatent) {
            break;
        }
    }
    if (ex) {
        if (pclst == 0) {
            obj->stat = 0;
        } else if (obj->stat == 0) {
            // Cutting the tail may leave a single run, which then needs no FAT links.
            if (chain_contiguous(obj, pclst)) {
                obj->stat = 2;
            }
        } else if (obj->stat == 3 && pclst >= obj->sclust && pclst <= obj->sclust + obj->n_cont) {
            // The cut fell inside the contiguous first part or on its last cluster, so what
            // remains is one run.
            obj->stat = 2;
        }
    }
    return FR_OK;
}

FRESULT fat_dir_clear(FATFS *fs, DWORD clst) {
    if (fat_sync_window(fs) != FR_OK) {
        return FR_DISK_ERR;
    }
    LBA_t sect = fat_clst2sect(fs, clst);
    if (sect == 0) {
        return FR_INT_ERR;
    }
    // Pending changes were flushed above, so the window can become the zero buffer. It is written
    // to each sector of the cluster and stays valid as the first one.
    fs->winsect = sect;
    memset(fs->win, 0, SS);
    for (UINT n = 0; n < fs->csize; n++) {
        if (disk_write(fs->drv, fs->win, sect + n, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
    }
    return FR_OK;
}
