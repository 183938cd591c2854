// Directory tables: cursors, long and short names, exFAT entry sets, path resolution.
#include "lib/fat/fat_impl.h"

// Byte offsets of the 13 name units in a long-name entry.
static constexpr BYTE lfn_ofs[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// The high cluster word is read for FAT32 only. On FAT12/16 those two bytes are not part of the
// cluster number, so whatever they hold is ignored.
DWORD fat_ld_clust(const FATFS *fs, const BYTE *dir) {
    DWORD cl = ld_word(dir + DIR_FstClusLO);
    if (fs->fs_type == FS_FAT32) {
        cl |= (DWORD)ld_word(dir + DIR_FstClusHI) << 16;
    }
    return cl;
}

// Edits the entry bytes in place and leaves fs->wflag alone, so a caller passing a pointer into
// the sector window has to mark it dirty itself. On FAT12/16 the upper half of cl is dropped.
void fat_st_clust(const FATFS *fs, BYTE *dir, DWORD cl) {
    st_word(dir + DIR_FstClusLO, (WORD)cl);
    if (fs->fs_type == FS_FAT32) {
        st_word(dir + DIR_FstClusHI, (WORD)(cl >> 16));
    }
}

// Rotates the sum right by one bit, then adds the next name byte, modulo 256: a sum of 0x01
// followed by byte 0x41 gives 0x80 + 0 + 0x41 = 0xC1. Long-name entries carry this value, which
// ties them to the short entry behind them.
BYTE fat_sum_sfn(const BYTE *dir) {
    BYTE sum = 0;
    for (UINT n = 0; n < 11; n++) {
        sum = (BYTE)(((sum & 1) << 7) + (sum >> 1) + dir[n]);
    }
    return sum;
}

// Runs over the whole set in dirb, whose size comes from its own XDIR_NumSec byte, so that byte
// must be valid before the call: a value of 2 means 3 entries, or 96 bytes.
WORD fat_xdir_sum(const BYTE *dirb) {
    UINT sz = ((UINT)dirb[XDIR_NumSec] + 1) * 32;
    WORD sum = 0;
    for (UINT i = 0; i < sz; i++) {
        // The two bytes of the stored checksum are left out of the sum: this skips the first and
        // the loop's own increment skips the second. Without it, storing the result would change
        // the next result.
        if (i == XDIR_SetSum) {
            i++;
            continue;
        }
        sum = (WORD)(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + dirb[i]);
    }
    return sum;
}

// Upper case of a unit by the volume's up-case table (compressed: a unit 0xFFFF is followed by the
// length of a run of units that map to themselves). Units below 0x80 use the engine's own rule.
WCHAR fat_ex_upcase(FATFS *fs, WCHAR wc) {
    if (wc < 0x80 || fs->upcase == 0) {
        return (WCHAR)ff_wtoupper(wc);
    }
    // u is the unit that the current table position maps. If u is 0x80 and the table reads 0xFFFF,
    // 0x0060, 0x00C0, u jumps to 0xE0: 0x90 returns itself and 0xE0 returns 0xC0. A failed read
    // returns wc unchanged. The walk reloads the shared sector window, so a caller must reload its
    // own sector before using dp->dir again.
    DWORD u = 0;
    for (DWORD b = 0; b + 1 < fs->upcase_len; b += 2) {
        if (fat_move_window(fs, fs->upcase + b / SS) != FR_OK) {
            return wc;
        }
        WCHAR t = ld_word(fs->win + b % SS);
        if (t == 0xFFFF && b + 3 < fs->upcase_len) {
            b += 2;
            if (fat_move_window(fs, fs->upcase + b / SS) != FR_OK) {
                return wc;
            }
            u += ld_word(fs->win + b % SS);
            if (wc < u) {
                return wc;
            }
            continue;
        }
        if (u == wc) {
            return t;
        }
        if (++u > wc) {
            return wc;
        }
    }
    return wc;
}

// Hashes the upper-cased name, low byte then high byte of each unit, so names differing only in
// case get the same hash. create_xdir stores this value and dir_find_ex compares against it, so
// both must keep using this one routine.
static WORD xname_sum(FATFS *fs, const WCHAR *name) {
    WORD sum = 0;
    for (WCHAR chr; (chr = *name++) != 0;) {
        chr = fat_ex_upcase(fs, chr);
        sum = (WORD)(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + (chr & 0xFF));
        sum = (WORD)(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + (chr >> 8));
    }
    return sum;
}

static DWORD dir_limit(const FATFS *fs) { return fs->fs_type == FS_EXFAT ? MAX_DIR_EX : MAX_DIR; }

// Puts the cursor at byte offset ofs of the directory by walking its cluster chain from the start.
// It sets dp->dir to an address inside the window but doesn't load the sector: call
// fat_move_window with dp->sect before reading through dp->dir.
FRESULT fat_dir_sdi(FF_DIR *dp, DWORD ofs) {
    FATFS *fs = dp->obj.fs;
    if (ofs >= dir_limit(fs) || ofs % 32) {
        return FR_INT_ERR;
    }
    dp->dptr = ofs;
    DWORD clst = dp->obj.sclust;
    // A start cluster of 0 stands for the root. On FAT32 and exFAT the root is a cluster chain and
    // dirbase is its first cluster; on FAT12/16 clst stays 0 and dirbase is used below as a sector
    // number. The test relies on FS_EXFAT being ordered after FS_FAT32.
    if (clst == 0 && fs->fs_type >= FS_FAT32) {
        clst = fs->dirbase;
        if (fs->fs_type == FS_EXFAT) {
            dp->obj.stat = 0;  // the exFAT root always has a FAT chain
        }
    }
    if (clst == 0) {
        if (ofs / 32 >= fs->n_rootdir) {
            return FR_INT_ERR;
        }
        dp->sect = fs->dirbase;
    } else {
        DWORD csz = (DWORD)fs->csize * SS;
        // Each step uses up one cluster of the offset, so ofs ends as the offset inside the
        // cluster found. A chain that ends before ofs is reported as FR_INT_ERR, because the
        // caller asked for a position the directory doesn't have.
        while (ofs >= csz) {
            clst = fat_get_fat(&dp->obj, clst);
            if (clst == 0xFFFFFFFF) {
                return FR_DISK_ERR;
            }
            if (clst < 2 || clst >= fs->n_fatent) {
                return FR_INT_ERR;
            }
            ofs -= csz;
        }
        dp->sect = fat_clst2sect(fs, clst);
        if (dp->sect == 0) {
            return FR_INT_ERR;
        }
    }
    dp->clust = clst;
    dp->sect += ofs / SS;
    dp->dir = fs->win + ofs % SS;
    return FR_OK;
}

// Advances one 32-byte entry. Sector and cluster change only on a boundary, and dptr and dir are
// updated last, so a failed step leaves them at the old entry. At the end of the table sect
// becomes 0, which makes later calls return FR_NO_FILE. With stretch set, a chained directory
// grows by a cluster instead of ending.
FRESULT fat_dir_next(FF_DIR *dp, int stretch) {
    FATFS *fs = dp->obj.fs;
    DWORD ofs = dp->dptr + 32;
    if (ofs >= dir_limit(fs)) {
        dp->sect = 0;
    }
    if (dp->sect == 0) {
        return FR_NO_FILE;
    }
    if (ofs % SS == 0) {
        dp->sect++;
        if (dp->clust == 0) {  // fixed FAT12/16 root
            if (ofs / 32 >= fs->n_rootdir) {
                dp->sect = 0;
                return FR_NO_FILE;
            }
        } else if ((ofs / SS & (fs->csize - 1u)) == 0) {
            // Reached when the sector index is a multiple of csize, which the mask can test
            // because csize is a power of two. With 512-byte sectors and csize 8, offset 4096
            // gives 8 & 7 = 0, so the next cluster is looked up.
            DWORD clst = fat_get_fat(&dp->obj, dp->clust);
            if (clst <= 1) {
                return FR_INT_ERR;
            }
            if (clst == 0xFFFFFFFF) {
                return FR_DISK_ERR;
            }
            if (clst >= fs->n_fatent) {
                if (!stretch) {
                    dp->sect = 0;
                    return FR_NO_FILE;
                }
                clst = fat_create_chain(&dp->obj, dp->clust);
                if (clst == 0) {
                    return FR_DENIED;
                }
                if (clst == 1) {
                    return FR_INT_ERR;
                }
                if (clst == 0xFFFFFFFF) {
                    return FR_DISK_ERR;
                }
                // The scans take a zero first byte as the end of the table on FAT, and as a free
                // entry on exFAT. Old data left in the new cluster would be read as entries, so it
                // has to be cleared before the cursor enters it.
                FRESULT res = fat_dir_clear(fs, clst);
                if (res != FR_OK) {
                    return res;
                }
                if (fs->fs_type == FS_EXFAT) {
                    // Bit 4 of stat records that the directory grew. dir_register_ex tests it
                    // after allocation and has the new objsize written to the directory's own
                    // entry set.
                    dp->obj.stat |= 4;
                    dp->obj.objsize += (DWORD)fs->csize * SS;
                }
            }
            dp->clust = clst;
            dp->sect = fat_clst2sect(fs, clst);
            if (dp->sect == 0) {
                return FR_INT_ERR;
            }
        }
    }
    dp->dptr = ofs;
    dp->dir = fs->win + ofs % SS;
    return FR_OK;
}

// Finds n_ent consecutive free entries from the start of the table, growing the directory if
// needed. On success the cursor is on the last entry of the run, so callers step back n_ent - 1
// entries to reach the first. A table that can't grow further gives FR_DENIED.
FRESULT fat_dir_alloc(FF_DIR *dp, UINT n_ent) {
    FATFS *fs = dp->obj.fs;
    FRESULT res = fat_dir_sdi(dp, 0);
    UINT n = 0;
    while (res == FR_OK) {
        res = fat_move_window(fs, dp->sect);
        if (res != FR_OK) {
            break;
        }
        // On exFAT the top bit of the type byte means in use. On FAT, 0xE5 is a deleted entry and
        // 0 one past the end of the used part; both can be taken.
        bool free = fs->fs_type == FS_EXFAT ? !(dp->dir[0] & 0x80) : (dp->dir[0] == 0xE5 || dp->dir[0] == 0);
        if (free) {
            if (++n == n_ent) {
                break;
            }
        } else {
            // The entries of one name must be adjacent, so a used entry restarts the count.
            n = 0;
        }
        res = fat_dir_next(dp, 1);
    }
    return res == FR_NO_FILE ? FR_DENIED : res;
}

// --- exFAT entry sets ---

FRESULT fat_load_xdir(FF_DIR *dp) {
    // Copies the set at the cursor into fs->dirbuf and checks its structure while doing so. On
    // success the cursor is on the last entry of the set, so one fat_dir_next moves past it.
    // dirbuf is shared by the volume, and the next load or create overwrites it.
    FATFS *fs = dp->obj.fs;
    BYTE *dirb = fs->dirbuf;
    FRESULT res = fat_move_window(fs, dp->sect);
    if (res != FR_OK) {
        return res;
    }
    if (dp->dir[0] != ET_FILEDIR) {
        return FR_INT_ERR;
    }
    memcpy(dirb, dp->dir, 32);
    UINT sz = ((UINT)dirb[XDIR_NumSec] + 1) * 32;
    // A set needs at least a file, a stream and one name entry. The upper bound keeps the copies
    // below inside dirbuf, since the entry count comes from the disk.
    if (sz < 3 * 32 || sz > XDIR_BUF) {
        return FR_INT_ERR;
    }
    for (UINT i = 32; i < sz; i += 32) {
        res = fat_dir_next(dp, 0);
        if (res == FR_NO_FILE) {
            return FR_INT_ERR;
        }
        if (res == FR_OK) {
            res = fat_move_window(fs, dp->sect);
        }
        if (res != FR_OK) {
            return res;
        }
        BYTE want = i == 32 ? ET_STREAM : ET_FILENAME;
        if (dp->dir[0] != want) {
            return FR_INT_ERR;
        }
        memcpy(dirb + i, dp->dir, 32);
        // The name length in the stream entry must fit the entries present. For 16 units, (16 +
        // 44) / 15 = 4 entries or 128 bytes, so a set of 96 bytes is refused. Later code can then
        // index name units by the stored length.
        if (i == 32 && ((UINT)dirb[XDIR_NumName] + 44) / 15 * 32 > sz) {
            return FR_INT_ERR;
        }
    }
    return fat_xdir_sum(dirb) == ld_word(dirb + XDIR_SetSum) ? FR_OK : FR_INT_ERR;
}

// Opens the set of an object through its containing directory. c_size packs two values: the low
// byte is that directory's stat and the rest its size, so 0x8002 means size 0x8000 with stat 2.
// fat_follow_path does the packing.
FRESULT fat_load_obj_xdir(FF_DIR *dp, const FFOBJID *obj) {
    dp->obj.fs = obj->fs;
    dp->obj.sclust = obj->c_scl;
    dp->obj.stat = (BYTE)obj->c_size;
    dp->obj.objsize = obj->c_size & 0xFFFFFF00;
    dp->obj.n_frag = 0;
    dp->blk_ofs = obj->c_ofs;
    FRESULT res = fat_dir_sdi(dp, dp->blk_ofs);
    return res == FR_OK ? fat_load_xdir(dp) : res;
}

// Writes dirbuf back over the set starting at dp->blk_ofs, after recomputing its checksum, so
// callers may edit dirbuf freely beforehand. The sectors are only marked dirty in the window here.
// A directory that ends inside the set comes back as FR_INT_ERR.
FRESULT fat_store_xdir(FF_DIR *dp) {
    FATFS *fs = dp->obj.fs;
    const BYTE *dirb = fs->dirbuf;
    st_word(fs->dirbuf + XDIR_SetSum, fat_xdir_sum(dirb));
    UINT nent = (UINT)dirb[XDIR_NumSec] + 1;
    FRESULT res = fat_dir_sdi(dp, dp->blk_ofs);
    while (res == FR_OK) {
        res = fat_move_window(fs, dp->sect);
        if (res != FR_OK) {
            break;
        }
        memcpy(dp->dir, dirb, 32);
        fs->wflag = 1;
        if (--nent == 0) {
            break;
        }
        dirb += 32;
        res = fat_dir_next(dp, 0);
    }
    return (res == FR_OK || res == FR_DISK_ERR) ? res : FR_INT_ERR;
}

// Takes the allocation data from the set currently in dirbuf, so the right set must have been
// loaded just before. Bit 2 of stat means the clusters are contiguous and have no FAT chain.
void fat_init_alloc_info(FATFS *fs, FFOBJID *obj) {
    const BYTE *dirb = fs->dirbuf;
    obj->sclust = ld_dword(dirb + XDIR_FstClus);
    obj->objsize = ld_qword(dirb + XDIR_FileSize);
    obj->stat = dirb[XDIR_GenFlags] & 2;
    obj->n_frag = 0;
    obj->n_cont = 0;
}

// Builds a new set in dirb with zeroed fields and zero padding after the name. A 20-unit name
// takes two name entries: nent ends at 4 and XDIR_NumSec is 3. The checksum is left for
// fat_store_xdir, because callers still fill in other fields.
static void create_xdir(FATFS *fs, BYTE *dirb, const WCHAR *lfn) {
    memset(dirb, 0, XDIR_BUF);
    dirb[0] = ET_FILEDIR;
    dirb[32] = ET_STREAM;
    UINT nlen = 0, i = 64;
    BYTE nent = 2;
    for (;;) {
        dirb[i++] = ET_FILENAME;
        dirb[i++] = 0;
        for (UINT k = 0; k < 15 && lfn[nlen]; k++, nlen++) {
            st_word(dirb + i + k * 2, lfn[nlen]);
        }
        i += 30;
        nent++;
        if (!lfn[nlen]) {
            break;
        }
    }
    dirb[XDIR_NumName] = (BYTE)nlen;
    dirb[XDIR_NumSec] = (BYTE)(nent - 1);
    st_word(dirb + XDIR_NameHash, xname_sum(fs, lfn));
}

// --- reading and finding ---

// Collects one long-name entry's units into lfn; false on a broken entry.
static bool pick_lfn(WCHAR *lfn, const BYTE *dir) {
    if (ld_word(dir + LDIR_FstClusLO) != 0) {
        return false;
    }
    // The low six bits number the entry from 1, and 13 units fit in one, so entry 2 fills lfn from
    // index 13. Entries can therefore be collected in any order, and they are stored last part
    // first.
    UINT ord = dir[LDIR_Ord] & 0x3F;
    if (ord == 0 || ord > 20) {
        return false;
    }
    UINT i = (ord - 1) * 13;
    WCHAR wc = 1;
    for (UINT s = 0; s < 13; s++) {
        WCHAR uc = ld_word(dir + lfn_ofs[s]);
        // wc turns 0 at the name's terminator. From then on the remaining units of the entry must
        // be the 0xFFFF filler, otherwise the entry is treated as broken.
        if (wc) {
            if (i >= MAX_LFN) {
                return false;
            }
            lfn[i++] = wc = uc;
        } else if (uc != 0xFFFF) {
            return false;
        }
    }
    // A name whose length is a multiple of 13 fills its last entry and has no stored terminator,
    // so one is added here.
    if ((dir[LDIR_Ord] & 0x40) && wc) {
        if (i >= MAX_LFN) {
            return false;
        }
        lfn[i] = 0;
    }
    return true;
}

// Compares one stored entry with its slice of lfn, ignoring case. The last test handles a final
// entry with no terminator: a stored name of 13 units must not match a wanted one of 14, so lfn
// has to end there too.
static bool cmp_lfn(const WCHAR *lfn, const BYTE *dir) {
    if (ld_word(dir + LDIR_FstClusLO) != 0) {
        return false;
    }
    UINT ord = dir[LDIR_Ord] & 0x3F;
    if (ord == 0 || ord > 20) {
        return false;
    }
    UINT i = (ord - 1) * 13;
    WCHAR wc = 1;
    for (UINT s = 0; s < 13; s++) {
        WCHAR uc = ld_word(dir + lfn_ofs[s]);
        if (wc) {
            if (i >= MAX_LFN + 1 || ff_wtoupper(uc) != ff_wtoupper(lfn[i])) {
                return false;
            }
            i++;
            wc = uc;
        } else if (uc != 0xFFFF) {
            return false;
        }
    }
    return !((dir[LDIR_Ord] & 0x40) && wc && lfn[i]);
}

// The long-name attribute value includes the volume bit, so it has to be ruled out before that bit
// is tested.
static bool is_label(BYTE attr) { return attr != AM_LFN && (attr & AM_VOL); }

// Scans from the cursor to the next file or directory, or to the volume label if vol is 1, and
// stays there; the caller steps on with fat_dir_next before reading again. On exFAT the set is
// left in dirbuf. On FAT the long name is left in lfnbuf, valid only if blk_ofs isn't 0xFFFFFFFF.
// Any failure, including the end, sets sect to 0.
FRESULT fat_dir_read(FF_DIR *dp, int vol) {
    FATFS *fs = dp->obj.fs;
    FRESULT res = FR_NO_FILE;
    BYTE ord = 0xFF, sum = 0xFF;
    while (dp->sect) {
        res = fat_move_window(fs, dp->sect);
        if (res != FR_OK) {
            break;
        }
        BYTE c = dp->dir[0];
        if (c == 0) {
            res = FR_NO_FILE;
            break;
        }
        if (fs->fs_type == FS_EXFAT) {
            if (vol) {
                if (c == ET_VLABEL) {
                    break;
                }
            } else if (c == ET_FILEDIR) {
                dp->blk_ofs = dp->dptr;
                res = fat_load_xdir(dp);
                if (res == FR_OK) {
                    dp->obj.attr = fs->dirbuf[XDIR_Attr] & AM_MASK;
                }
                break;
            }
        } else {
            BYTE a = dp->dir[DIR_Attr] & AM_MASK;
            dp->obj.attr = a;
            if (c == 0xE5 || c == '.' || (int)is_label(a) != vol) {
                ord = 0xFF;
            } else if (a == AM_LFN) {
                // Long-name entries come in descending order, the first one flagged 0x40. For
                // 0x43, 0x02, 0x01 the expected number ord goes 3, 2, 1, 0. A gap, a different
                // checksum or a broken entry sets it to 0xFF, which can't count down to 0.
                if (c & 0x40) {
                    sum = dp->dir[LDIR_Chksum];
                    c &= 0xBF;
                    ord = c;
                    dp->blk_ofs = dp->dptr;
                }
                ord =
                    (c == ord && sum == dp->dir[LDIR_Chksum] && pick_lfn(fs->lfnbuf, dp->dir)) ? (BYTE)(ord - 1) : 0xFF;
            } else {
                // The collected long name belongs to this short entry only if the run was complete
                // and its checksum matches. Otherwise the file is reported by its short name
                // alone.
                if (ord != 0 || sum != fat_sum_sfn(dp->dir)) {
                    dp->blk_ofs = 0xFFFFFFFF;
                }
                break;
            }
        }
        res = fat_dir_next(dp, 0);
        if (res != FR_OK) {
            break;
        }
    }
    if (res != FR_OK) {
        dp->sect = 0;
    }
    return res;
}

static UINT lfn_len(const WCHAR *lfn) {
    UINT n = 0;
    while (lfn[n]) {
        n++;
    }
    return n;
}

// Compares length and hash before the name, as these need no table lookups. The wanted name is
// upper-cased once into up, since each conversion may walk the on-disk table. A match leaves the
// cursor on the set's last entry with the set in dirbuf; the window may hold another sector.
static FRESULT dir_find_ex(FF_DIR *dp) {
    FATFS *fs = dp->obj.fs;
    const WCHAR *lfn = fs->lfnbuf;
    UINT nlen = lfn_len(lfn);
    WCHAR up[MAX_LFN];
    for (UINT i = 0; i < nlen; i++) {
        up[i] = fat_ex_upcase(fs, lfn[i]);
    }
    WORD hash = xname_sum(fs, lfn);
    FRESULT res;
    while ((res = fat_dir_read(dp, 0)) == FR_OK) {
        const BYTE *dirb = fs->dirbuf;
        if (dirb[XDIR_NumName] == nlen && ld_word(dirb + XDIR_NameHash) == hash) {
            UINT i = 0;
            for (; i < nlen; i++) {
                // Name units start at byte 66, 15 to an entry, after two header bytes. Unit 16 is
                // at 66 + 32 + 2 = 100.
                WCHAR uc = ld_word(dirb + 64 + 2 + (i / 15) * 32 + (i % 15) * 2);
                if (fat_ex_upcase(fs, uc) != up[i]) {
                    break;
                }
            }
            if (i == nlen) {
                return FR_OK;
            }
            // The table lookups moved the window: return it to the cursor's entry.
            res = fat_move_window(fs, dp->sect);
            if (res != FR_OK) {
                break;
            }
        }
        res = fat_dir_next(dp, 0);
        if (res != FR_OK) {
            break;
        }
    }
    return res;
}

// Looks up the name that create_name left in lfnbuf and fn, from the start of the directory. On
// success the cursor is on the short entry, or on exFAT the last entry of the set, and blk_ofs
// marks where the name's entries begin.
FRESULT fat_dir_find(FF_DIR *dp) {
    FATFS *fs = dp->obj.fs;
    FRESULT res = fat_dir_sdi(dp, 0);
    if (res != FR_OK) {
        return res;
    }
    if (fs->fs_type == FS_EXFAT) {
        return dir_find_ex(dp);
    }
    BYTE ord = 0xFF, sum = 0xFF;
    dp->blk_ofs = 0xFFFFFFFF;
    do {
        res = fat_move_window(fs, dp->sect);
        if (res != FR_OK) {
            break;
        }
        BYTE c = dp->dir[0];
        if (c == 0) {
            res = FR_NO_FILE;
            break;
        }
        BYTE a = dp->dir[DIR_Attr] & AM_MASK;
        dp->obj.attr = a;
        if (c == 0xE5 || is_label(a)) {
            ord = 0xFF;
            dp->blk_ofs = 0xFFFFFFFF;
        } else if (a == AM_LFN) {
            // fat_dir_register sets NS_NOLFN while it tries numbered short names, so that just the
            // 11-byte names are compared.
            if (!(dp->fn[NSFLAG] & NS_NOLFN)) {
                if (c & 0x40) {
                    sum = dp->dir[LDIR_Chksum];
                    c &= 0xBF;
                    ord = c;
                    dp->blk_ofs = dp->dptr;
                }
                // ord becomes 0xFF if the long name differs, but blk_ofs keeps the start of the
                // run. If the short name then matches, removal and fat_reload_lfn still cover the
                // long-name entries in front of it.
                ord =
                    (c == ord && sum == dp->dir[LDIR_Chksum] && cmp_lfn(fs->lfnbuf, dp->dir)) ? (BYTE)(ord - 1) : 0xFF;
            }
        } else {
            if (ord == 0 && sum == fat_sum_sfn(dp->dir)) {
                break;
            }
            // With NS_LOSS set, fn is a shortened or altered form that several long names could
            // share, so equality there proves nothing.
            if (!(dp->fn[NSFLAG] & NS_LOSS) && !memcmp(dp->dir, dp->fn, 11)) {
                break;
            }
            ord = 0xFF;
            dp->blk_ofs = 0xFFFFFFFF;
        }
        res = fat_dir_next(dp, 0);
    } while (res == FR_OK);
    return res;
}

// A lookup compares names without case; this reads the stored long name of the entry found
// (the entries from blk_ofs to the cursor) back into lfnbuf, so it reports the name as stored.
FRESULT fat_reload_lfn(FF_DIR *dp) {
    FATFS *fs = dp->obj.fs;
    if (fs->fs_type == FS_EXFAT || dp->blk_ofs == 0xFFFFFFFF) {
        return FR_OK;
    }
    // The cursor is on the short entry, which ends the long-name run. Its offset is saved because
    // fat_dir_sdi moves the cursor back; the loop stops on that same entry.
    DWORD last = dp->dptr;
    FRESULT res = fat_dir_sdi(dp, dp->blk_ofs);
    while (res == FR_OK && dp->dptr < last) {
        res = fat_move_window(fs, dp->sect);
        if (res != FR_OK) {
            break;
        }
        if (!pick_lfn(fs->lfnbuf, dp->dir)) {
            return FR_INT_ERR;
        }
        res = fat_dir_next(dp, 0);
    }
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

// --- registering and removing ---

static void gen_numname(BYTE *dst, const BYTE *src, const WCHAR *lfn, UINT seq) {
    // Puts a hexadecimal suffix on the body and keeps the extension: "LONGNAME" with seq 1 becomes
    // "LONGNA~1", and "AB" becomes "AB~1". From seq 6 on, the number is a 16-bit CRC of the long
    // name seeded with seq, which spreads out names that share a beginning. src must stay
    // unchanged between tries.
    memcpy(dst, src, 11);
    if (seq > 5) {
        DWORD sreg = seq;
        for (; *lfn; lfn++) {
            WCHAR wc = *lfn;
            for (int i = 0; i < 16; i++) {
                sreg = (sreg << 1) + (wc & 1);
                wc >>= 1;
                if (sreg & 0x10000) {
                    sreg ^= 0x11021;
                }
            }
        }
        seq = (UINT)(sreg & 0xFFFF);
    }
    BYTE ns[8];
    UINT i = 7;
    do {
        BYTE c = (BYTE)((seq % 16) + '0');
        if (c > '9') {
            c += 7;
        }
        ns[i--] = c;
        seq /= 16;
    } while (seq);
    ns[i] = '~';
    UINT j = 0;
    // Finds where the suffix goes: right after a short body, or at i, where a longer body is cut
    // so that the suffix ends at the eighth character.
    while (j < i && dst[j] != ' ') {
        j++;
    }
    do {
        dst[j++] = (i < 8) ? ns[i++] : ' ';
    } while (j < 8);
}

// Fills one long-name entry from the slice of lfn that ord selects: the text, one 0 if there is
// room, then 0xFFFF filler. The 0x40 flag goes on the entry where the name ends, also when it ends
// exactly at the 13th unit.
static void put_lfn(const WCHAR *lfn, BYTE *dir, BYTE ord, BYTE sum) {
    dir[LDIR_Chksum] = sum;
    dir[LDIR_Attr] = AM_LFN;
    dir[LDIR_Type] = 0;
    st_word(dir + LDIR_FstClusLO, 0);
    UINT i = (ord - 1u) * 13;
    WCHAR wc = 0;
    for (UINT s = 0; s < 13; s++) {
        if (wc != 0xFFFF) {
            wc = lfn[i++];
        }
        st_word(dir + lfn_ofs[s], wc);
        if (wc == 0) {
            wc = 0xFFFF;
        }
    }
    if (wc == 0xFFFF || !lfn[i]) {
        ord |= 0x40;
    }
    dir[LDIR_Ord] = ord;
}

// exFAT: a directory that grew while entries were allocated records its new size in its own set.
static FRESULT record_grown_dir(FF_DIR *dp) {
    FATFS *fs = dp->obj.fs;
    // Clears the growth mark first so that the size is recorded once. Loading the directory's own
    // set overwrites dirbuf, so the new file's set can't be built until this is done.
    dp->obj.stat &= (BYTE)~4;
    FRESULT res = fat_fill_first_frag(&dp->obj);
    if (res != FR_OK || dp->obj.sclust == 0) {
        return res;  // the root has no entry set
    }
    FF_DIR dj;
    res = fat_load_obj_xdir(&dj, &dp->obj);
    if (res != FR_OK) {
        return res;
    }
    BYTE *dirb = fs->dirbuf;
    st_qword(dirb + XDIR_ValidFileSize, dp->obj.objsize);
    st_qword(dirb + XDIR_FileSize, dp->obj.objsize);
    dirb[XDIR_GenFlags] = (BYTE)(1 | (dp->obj.stat == 2 ? 2 : 0));
    return fat_store_xdir(&dj);
}

// Allocates space and builds the set in dirbuf, without writing it to the directory. The caller
// completes the fields and calls fat_store_xdir, which uses the blk_ofs set here. A 20-unit name
// needs (20 + 14) / 15 + 2 = 4 entries.
static FRESULT dir_register_ex(FF_DIR *dp) {
    FATFS *fs = dp->obj.fs;
    UINT nlen = lfn_len(fs->lfnbuf);
    UINT n_ent = (nlen + 14) / 15 + 2;
    FRESULT res = fat_dir_alloc(dp, n_ent);
    if (res != FR_OK) {
        return res;
    }
    dp->blk_ofs = dp->dptr - 32 * (n_ent - 1);
    if (dp->obj.stat & 4) {
        res = record_grown_dir(dp);
        if (res != FR_OK) {
            return res;
        }
    }
    create_xdir(fs, fs->dirbuf, fs->lfnbuf);
    return FR_OK;
}

// Adds an entry for the name in lfnbuf and fn, which the caller must already have found to be
// absent. On FAT it writes the long-name entries and a zeroed short entry and leaves the cursor on
// the latter, to be filled in. On exFAT it only prepares dirbuf.
FRESULT fat_dir_register(FF_DIR *dp) {
    FATFS *fs = dp->obj.fs;
    if (dp->fn[NSFLAG] & (NS_DOT | NS_NONAME)) {
        return FR_INVALID_NAME;
    }
    const WCHAR *lfn = fs->lfnbuf;
    UINT len = lfn_len(lfn);
    if (fs->fs_type == FS_EXFAT) {
        return dir_register_ex(dp);
    }
    FRESULT res = FR_OK;
    BYTE sn[12];
    memcpy(sn, dp->fn, 12);
    if (sn[NSFLAG] & NS_LOSS) {
        dp->fn[NSFLAG] = NS_NOLFN;
        UINT n;
        for (n = 1; n < 100; n++) {
            // Tries suffixes until a lookup reports FR_NO_FILE, meaning the short name is free.
            // Other errors end the loop and are returned. The saved flags go back into fn
            // afterwards, because fn holds NS_NOLFN during the search.
            gen_numname(dp->fn, sn, lfn, n);
            res = fat_dir_find(dp);
            if (res != FR_OK) {
                break;
            }
        }
        if (n == 100) {
            return FR_DENIED;
        }
        if (res != FR_NO_FILE) {
            return res;
        }
        dp->fn[NSFLAG] = sn[NSFLAG];
    }
    // A 20-unit name takes (20 + 12) / 13 = 2 long-name entries plus the short one. Names that fit
    // the short form, perhaps with the case flags, take a single entry.
    UINT n_ent = (sn[NSFLAG] & NS_LFN) ? (len + 12) / 13 + 1 : 1;
    res = fat_dir_alloc(dp, n_ent);
    if (res == FR_OK && --n_ent) {
        // Goes back to the first entry of the run and writes the parts in descending order, as the
        // readers expect. The checksum is taken from the final fn, after any numbering. When n_ent
        // reaches 0 the cursor is already on the slot of the short entry.
        res = fat_dir_sdi(dp, dp->dptr - n_ent * 32);
        if (res == FR_OK) {
            BYTE sum = fat_sum_sfn(dp->fn);
            do {
                res = fat_move_window(fs, dp->sect);
                if (res != FR_OK) {
                    break;
                }
                put_lfn(lfn, dp->dir, (BYTE)n_ent, sum);
                fs->wflag = 1;
                res = fat_dir_next(dp, 0);
            } while (res == FR_OK && --n_ent);
        }
    }
    if (res == FR_OK) {
        res = fat_move_window(fs, dp->sect);
        if (res == FR_OK) {
            memset(dp->dir, 0, 32);
            memcpy(dp->dir + DIR_Name, dp->fn, 11);
            dp->dir[DIR_NTres] = dp->fn[NSFLAG] & (NS_BODY | NS_EXT);
            fs->wflag = 1;
        }
    }
    return res;
}

// Marks the entries from blk_ofs to the cursor as free, so it needs the state left by a successful
// lookup; without a long name just the cursor's entry is marked. exFAT clears the in-use bit and
// FAT writes 0xE5. The file's clusters are not released here.
FRESULT fat_dir_remove(FF_DIR *dp) {
    FATFS *fs = dp->obj.fs;
    DWORD last = dp->dptr;
    FRESULT res = dp->blk_ofs == 0xFFFFFFFF ? FR_OK : fat_dir_sdi(dp, dp->blk_ofs);
    while (res == FR_OK) {
        res = fat_move_window(fs, dp->sect);
        if (res != FR_OK) {
            break;
        }
        if (fs->fs_type == FS_EXFAT) {
            dp->dir[0] &= 0x7F;
        } else {
            dp->dir[0] = 0xE5;
        }
        fs->wflag = 1;
        if (dp->dptr >= last) {
            break;
        }
        res = fat_dir_next(dp, 0);
    }
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

// --- names ---

static bool refused_char(DWORD wc) { return wc < 0x80 && strchr("\"*:<>?|\x7F", (int)wc) && wc; }

// Parses one path component into lfnbuf and the short name in fn.
static FRESULT create_name(FF_DIR *dp, const TCHAR **path) {
    FATFS *fs = dp->obj.fs;
    WCHAR *lfn = fs->lfnbuf;
    const TCHAR *p = *path;
    UINT di = 0;
    DWORD wc;
    for (;;) {
        const TCHAR *q = p;
        DWORD uc = fat_tchar2uni(&q);
        if (uc == 0xFFFFFFFF) {
            return FR_INVALID_NAME;
        }
        wc = uc & 0xFFFF;
        // A control character, including the terminating 0, is not consumed, so the caller can see
        // the path has ended. A separator is consumed. Characters above 0xFFFF arrive as a
        // surrogate pair in one value and can't be taken for either.
        if (uc < 0x10000 && (wc < ' ' || wc == '/' || wc == '\\')) {
            if (wc >= ' ') {
                p = q;
            }
            break;
        }
        p = q;
        if (refused_char(uc)) {
            return FR_INVALID_NAME;
        }
        if (uc >= 0x10000) {
            if (di >= MAX_LFN - 1) {
                return FR_INVALID_NAME;
            }
            lfn[di++] = (WCHAR)(uc >> 16);
        }
        if (di >= MAX_LFN) {
            return FR_INVALID_NAME;
        }
        lfn[di++] = (WCHAR)wc;
    }
    BYTE cf = 0;
    if (wc < ' ') {
        cf = NS_LAST;
    } else {
        // Repeated separators count as one, and a trailing one still leaves this component the
        // last: "dir/" parses like "dir".
        while (*p == '/' || *p == '\\') {
            p++;
        }
        if ((BYTE)*p < ' ') {
            cf = NS_LAST;
        }
    }
    *path = p;
    memset(dp->fn, ' ', 11);
    // Must come before the trimming of trailing dots below, which would reduce both dot names to
    // nothing.
    if ((di == 1 && lfn[0] == '.') || (di == 2 && lfn[0] == '.' && lfn[1] == '.')) {
        lfn[di] = 0;
        for (UINT i = 0; i < di; i++) {
            dp->fn[i] = '.';
        }
        dp->fn[NSFLAG] = cf | NS_DOT;
        return FR_OK;
    }
    // Trailing spaces and dots are not part of a name, so "a. " is looked up as "a". A component
    // made up of nothing else is refused.
    while (di > 0 && (lfn[di - 1] == ' ' || lfn[di - 1] == '.')) {
        di--;
    }
    lfn[di] = 0;
    if (di == 0) {
        return FR_INVALID_NAME;
    }
    UINT si = 0;
    while (lfn[si] == ' ') {
        si++;
    }
    if (si > 0 || lfn[si] == '.') {
        cf |= NS_LOSS | NS_LFN;
    }
    UINT dot = di;  // index just after the last dot, or di when there is none
    while (dot > 0 && lfn[dot - 1] != '.') {
        dot--;
    }
    bool has_ext = dot > 0;
    if (!has_ext) {
        // With no dot, this lies beyond any index that si reaches on a real character, so the
        // extension branch isn't entered by position.
        dot = di + 1;
    }
    UINT i = 0, lim = 8;
    bool upper[2] = {false, false}, lower[2] = {false, false};
    int part = 0;
    for (;;) {
        WCHAR c = lfn[si++];
        if (c == 0) {
            break;
        }
        if (c == ' ' || (c == '.' && si != dot)) {
            cf |= NS_LOSS | NS_LFN;
            continue;
        }
        // Switches from body to extension at the last dot or when the body is full. In
        // "readme.txt" dot is 7; reading the dot makes si 7, and filling goes on at fn[8] with a
        // limit of 11. A full extension, or a full body without one, ends the short name and marks
        // it lossy.
        if (i >= lim || si == dot) {
            if (lim == 11) {
                cf |= NS_LOSS | NS_LFN;
                break;
            }
            if (si != dot) {
                cf |= NS_LOSS | NS_LFN;  // body too long
            }
            if (!has_ext || si > dot) {
                break;
            }
            si = dot;
            i = 8;
            lim = 11;
            part = 1;
            continue;
        }
        if (c >= 0x80) {
            cf |= NS_LFN;
            c = ff_uni2oem(c);
            if (c == 0) {
                c = '_';
                cf |= NS_LOSS;
            }
        } else if (strchr("+,;=[]", c)) {
            c = '_';
            cf |= NS_LOSS | NS_LFN;
        } else if (c >= 'A' && c <= 'Z') {
            upper[part] = true;
        } else if (c >= 'a' && c <= 'z') {
            lower[part] = true;
            c -= 0x20;
        }
        dp->fn[i++] = (BYTE)c;
    }
    // A first byte of 0xE5 would make the entry look deleted, so 0x05 is stored instead.
    // fat_get_fileinfo turns it back.
    if (dp->fn[0] == 0xE5) {
        dp->fn[0] = 0x05;
    }
    // The case flags can describe a body or extension that is entirely one case. "README.txt"
    // needs just NS_EXT, while "ReadMe.txt" needs a long name.
    if ((upper[0] && lower[0]) || (upper[1] && lower[1])) {
        cf |= NS_LFN;
    }
    if (!(cf & NS_LFN)) {
        if (lower[0]) {
            cf |= NS_BODY;
        }
        if (lower[1]) {
            cf |= NS_EXT;
        }
    }
    dp->fn[NSFLAG] = cf;
    return FR_OK;
}

// Valid right after a successful lookup: exFAT reads the set in dirbuf, FAT reloads the cursor's
// sector. A read failure returns 0, which fat_follow_path treats as not a directory.
BYTE fat_dir_attr(FF_DIR *dp) {
    FATFS *fs = dp->obj.fs;
    if (fs->fs_type == FS_EXFAT) {
        return fs->dirbuf[XDIR_Attr] & AM_MASK;
    }
    if (fat_move_window(fs, dp->sect) != FR_OK) {
        return 0;
    }
    return dp->dir[DIR_Attr] & AM_MASK;
}

// Passing the watched directory is reported in the cursor (the move-into-itself check on exFAT,
// whose tables have no parent links).
static void watch(FF_DIR *dp, DWORD clst) {
    if (clst == dp->watch_clst) {
        dp->watch_hit = 1;
    }
}

// Zeroes the whole cursor and turns watching off, so a watched cluster set before this call is
// lost. fat_follow_path can be called directly with a cursor already prepared.
FRESULT fat_find_path(FATFS *fs, FF_DIR *dj, const TCHAR *path, BYTE mode) {
    FRESULT res = fat_find_volume(fs, mode);
    if (res != FR_OK) {
        return res;
    }
    memset(dj, 0, sizeof *dj);
    dj->obj.fs = fs;
    dj->watch_clst = FAT_NO_WATCH;
    return fat_follow_path(dj, path);
}

FRESULT fat_find_entry(FATFS *fs, FF_DIR *dj, const TCHAR *path) {
    FRESULT res = fat_find_path(fs, dj, path, 1);
    if (res == FR_OK && (dj->fn[NSFLAG] & (NS_DOT | NS_NONAME))) {
        res = FR_INVALID_NAME;
    }
    return res;
}

// Resolves path one component at a time. FR_OK leaves the cursor on the last entry. FR_NO_FILE
// means just the last component is missing and dp->obj is its parent directory, ready for
// fat_dir_register; a missing earlier one gives FR_NO_PATH. NS_NONAME in fn means the path named
// the starting directory itself.
FRESULT fat_follow_path(FF_DIR *dp, const TCHAR *path) {
    FATFS *fs = dp->obj.fs;
    dp->obj.n_frag = 0;
    if (*path == '/' || *path == '\\') {
        while (*path == '/' || *path == '\\') {
            path++;
        }
        dp->obj.sclust = 0;
        dp->obj.stat = 0;
        dp->obj.objsize = 0;
        dp->obj.c_scl = dp->obj.c_size = dp->obj.c_ofs = 0;
    } else {
        dp->obj.sclust = fs->cdir;
        dp->obj.stat = 0;
        dp->obj.objsize = 0;
        dp->obj.c_scl = dp->obj.c_size = dp->obj.c_ofs = 0;
        if (fs->fs_type == FS_EXFAT && fs->cdir) {
            // Reload the current directory's own set for its size and chain status.
            dp->obj.c_scl = fs->cdc_scl;
            dp->obj.c_size = fs->cdc_size;
            dp->obj.c_ofs = fs->cdc_ofs;
            watch(dp, fs->cdc_scl);
            FF_DIR dj;
            FRESULT res = fat_load_obj_xdir(&dj, &dp->obj);
            if (res != FR_OK) {
                return res;
            }
            fat_init_alloc_info(fs, &dp->obj);
        }
    }
    watch(dp, dp->obj.sclust);
    if ((BYTE)*path < ' ') {
        dp->fn[NSFLAG] = NS_NONAME;
        return fat_dir_sdi(dp, 0);
    }
    FRESULT res;
    for (;;) {
        res = create_name(dp, &path);
        if (res != FR_OK) {
            break;
        }
        res = fat_dir_find(dp);
        BYTE ns = dp->fn[NSFLAG];
        if (res != FR_OK) {
            if (res == FR_NO_FILE) {
                if (ns & NS_DOT) {
                    // A missing dot entry (the root has none) keeps the directory.
                    if (!(ns & NS_LAST)) {
                        continue;
                    }
                    dp->fn[NSFLAG] = NS_NONAME;
                    res = fat_dir_sdi(dp, 0);
                } else if (!(ns & NS_LAST)) {
                    res = FR_NO_PATH;
                }
            }
            break;
        }
        if (ns & NS_LAST) {
            break;
        }
        if (!(fat_dir_attr(dp) & AM_DIR)) {
            res = FR_NO_PATH;
            break;
        }
        if (fs->fs_type == FS_EXFAT) {
            // Saves the current directory as the container of the one being entered, and must run
            // before fat_init_alloc_info overwrites sclust, objsize and stat. The low byte of the
            // size is free to hold stat because directory sizes are whole clusters.
            dp->obj.c_scl = dp->obj.sclust;
            dp->obj.c_size = ((DWORD)dp->obj.objsize & 0xFFFFFF00) | dp->obj.stat;
            dp->obj.c_ofs = dp->blk_ofs;
            fat_init_alloc_info(fs, &dp->obj);
        } else {
            // fat_dir_attr has just loaded the entry's sector, so the window can be read directly.
            // A ".." entry that leads to the root holds cluster 0, which fat_dir_sdi maps to the
            // root.
            dp->obj.sclust = fat_ld_clust(fs, fs->win + dp->dptr % SS);
        }
        watch(dp, dp->obj.sclust);
    }
    return res;
}

// --- file information ---

// UTF-16 name to UTF-8; false when it does not fit or is not valid UTF-16.
static bool utf16_to_utf8(const WCHAR *src, UINT n, TCHAR *dst, UINT size) {
    UINT di = 0;
    for (UINT si = 0; si < n && src[si]; si++) {
        DWORD wc = src[si];
        // Packs a surrogate pair into one value, high half on top, the same form create_name
        // unpacks. The size passed to fat_put_utf keeps one byte back for the terminator.
        if (wc >= 0xD800 && wc <= 0xDBFF && si + 1 < n) {
            wc = (wc << 16) | src[++si];
        }
        UINT k = fat_put_utf(wc, dst + di, size - 1 - di);
        if (k == 0) {
            dst[0] = 0;
            return false;
        }
        di += k;
    }
    dst[di] = 0;
    return true;
}

static void get_xfileinfo(FATFS *fs, FILINFO *fno) {
    const BYTE *dirb = fs->dirbuf;
    WCHAR name[MAX_LFN];
    UINT nlen = dirb[XDIR_NumName];
    for (UINT i = 0; i < nlen; i++) {
        name[i] = ld_word(dirb + 64 + 2 + (i / 15) * 32 + (i % 15) * 2);
    }
    if (nlen == 0 || !utf16_to_utf8(name, nlen, fno->fname, sizeof fno->fname)) {
        strcpy(fno->fname, "?");
    }
    fno->altname[0] = 0;
    fno->fattrib = dirb[XDIR_Attr] & AM_MASK;
    fno->fsize = (fno->fattrib & AM_DIR) ? 0 : ld_qword(dirb + XDIR_FileSize);
    fno->ftime = ld_word(dirb + XDIR_ModTime);
    fno->fdate = ld_word(dirb + XDIR_ModTime + 2);
}

// Reports on the entry where the cursor stands, using lfnbuf or dirbuf as the last read or lookup
// left them. Past the end of a directory, where sect is 0, the name comes back empty and the other
// fields are untouched.
void fat_get_fileinfo(FF_DIR *dp, FILINFO *fno) {
    FATFS *fs = dp->obj.fs;
    fno->fname[0] = 0;
    fno->altname[0] = 0;
    if (dp->sect == 0) {
        return;
    }
    if (fs->fs_type == FS_EXFAT) {
        get_xfileinfo(fs, fno);
        return;
    }
    if (fat_move_window(fs, dp->sect) != FR_OK) {
        return;
    }
    const BYTE *dir = dp->dir;
    if (dp->blk_ofs != 0xFFFFFFFF) {
        utf16_to_utf8(fs->lfnbuf, MAX_LFN, fno->fname, sizeof fno->fname);
    }
    // The short name through code page 437: body, dot, extension.
    UINT di = 0;
    bool ok = true;
    for (UINT si = 0; si < 11 && ok; si++) {
        WCHAR c = dir[si];
        if (c == ' ') {
            continue;
        }
        if (c == 0x05) {
            c = 0xE5;
        }
        if (si == 8) {
            if (di >= sizeof fno->altname - 1) {
                ok = false;
                break;
            }
            fno->altname[di++] = '.';
        }
        WCHAR u = ff_oem2uni(c);
        UINT k = u ? fat_put_utf(u, fno->altname + di, sizeof fno->altname - 1 - di) : 0;
        if (k == 0) {
            ok = false;
        }
        di += k;
    }
    fno->altname[ok ? di : 0] = 0;
    // Also reached when a long name exists but couldn't be converted, since utf16_to_utf8 leaves
    // fname empty then. The short name takes its place, or "?" if that fails too.
    if (!fno->fname[0]) {
        if (!ok || di == 0) {
            strcpy(fno->fname, "?");
        } else {
            BYTE nt = dir[DIR_NTres];
            bool ext = false;
            UINT i = 0;
            for (; fno->altname[i]; i++) {
                TCHAR c = fno->altname[i];
                if (c == '.') {
                    ext = true;
                }
                if (c >= 'A' && c <= 'Z' && (nt & (ext ? NS_EXT : NS_BODY))) {
                    c += 0x20;
                }
                fno->fname[i] = c;
            }
            fno->fname[i] = 0;
            // Without case flags fname is identical to altname, so altname is cleared. With them
            // it keeps the upper-case form: "readme.txt" is listed with "README.TXT" as its
            // alternative.
            if (!(nt & (NS_BODY | NS_EXT))) {
                fno->altname[0] = 0;
            }
        }
    }
    fno->fattrib = dir[DIR_Attr] & AM_MASK;
    fno->fsize = ld_dword(dir + DIR_FileSize);
    fno->ftime = ld_word(dir + DIR_ModTime);
    fno->fdate = ld_word(dir + DIR_ModTime + 2);
}
