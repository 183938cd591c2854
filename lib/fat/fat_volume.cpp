// Mounting, free space, labels, time stamps and volume serials.
#include "lib/fat/fat_impl.h"

// Turns a raw drive into a usable FATFS and answers questions about the whole volume. Volume calls
// enter through fat_find_volume, which keeps a live mount or else finds the boot sector, classes
// it and hands it to the exFAT or FAT parser. Nearly all disk access goes through the single
// sector window in fs->win, so a pointer into it holds only until the next fat_move_window. The
// name and directory buffers are static and shared by every mounted volume, and Fsid gives each
// mount its own id.
static WCHAR LfnBuf[MAX_LFN + 1];
static BYTE DirBuf[XDIR_BUF];
static WORD Fsid;
static DWORD fattime_override;

// Both hooks may stay null. The random source reports failure by returning false, which makes
// fat_make_volid fall back to the uid source.
bool (*fat_random_source)(BYTE *buf, UINT len);
void (*fat_uid_source)(BYTE *buf, UINT len);

// An override of 0 counts as no override, so fat_override_fattime(0) brings the fixed value back.
DWORD fat_get_fattime(void) { return fattime_override ? fattime_override : 0x49218571; }

void fat_override_fattime(DWORD time) { fattime_override = time; }

DWORD fat_make_volid(void) {
    // The bytes start at zero so that the serial is defined, as 0, when neither hook is set.
    BYTE b[4] = {0, 0, 0, 0};
    if (!fat_random_source || !fat_random_source(b, 4)) {
        if (fat_uid_source) {
            fat_uid_source(b, 4);
        }
    }
    return ld_dword(b);
}

// Boot sector class: 0 FAT, 1 exFAT, 2 another boot sector, 3 no boot sector, 4 disk error.
static UINT check_fs(FATFS *fs, LBA_t sect) {
    // Drops whatever the window held: no dirty data is written back, and the impossible sector
    // number forces a real read even if the same sector was loaded before.
    fs->wflag = 0;
    fs->winsect = 0xFFFFFFFF;
    if (fat_move_window(fs, sect) != FR_OK) {
        return 4;
    }
    const BYTE *b = fs->win;
    if (ld_word(b + 510) != 0xAA55) {
        return 3;
    }
    // The literal is split because E is a hex digit: written in one piece, the \x90 escape would
    // swallow it. The 11 bytes are a 3-byte jump and the 8-byte name.
    if (!memcmp(b,
                "\xEB\x76\x90"
                "EXFAT   ",
                11)) {
        return 1;
    }
    // The type string sits at 54 on FAT12/16 and at 82 on FAT32. It only admits the sector here;
    // mount_fat picks the width from the cluster count.
    if ((b[0] == 0xE9 || b[0] == 0xEB || b[0] == 0xE8) && (!memcmp(b + 54, "FAT", 3) || !memcmp(b + 82, "FAT32", 5))) {
        return 0;
    }
    return 2;
}

// Finds the volume: sector 0, or an MBR entry. Sets *bsect.
static UINT find_boot(FATFS *fs, LBA_t *bsect) {
    *bsect = 0;
    UINT fmt = check_fs(fs, 0);
    // With part 0 a volume may start at sector 0 itself, and only class 2, a signed sector that is
    // no volume, is searched as a partition table. A part from 1 to 4 goes to the table whatever
    // sector 0 holds.
    if (fmt == 4 || (fs->part == 0 && fmt != 2)) {
        return fmt;
    }
    DWORD start[4];
    // All four starts are copied out first, since check_fs below overwrites the window holding the
    // table. A type byte of 0 marks an empty entry, kept as start 0.
    for (UINT i = 0; i < 4; i++) {
        const BYTE *pte = fs->win + 446 + i * 16;
        start[i] = pte[4] ? ld_dword(pte + 8) : 0;
    }
    if (fs->part > 4) {
        return 3;
    }
    UINT i = fs->part ? fs->part - 1u : 0;
    do {
        *bsect = start[i];
        // With part 0 the loop moves on past empty, foreign and unreadable entries until one is a
        // volume; a fixed part gets one try. On success the window still holds that volume's boot
        // sector, which the mount functions rely on.
        fmt = *bsect ? check_fs(fs, *bsect) : 3;
    } while (fs->part == 0 && fmt >= 2 && ++i < 4);
    return fmt;
}

// Notes where the volume's up-case table lies when it is one run of clusters. Names are hashed
// with the volume's own table, so sets we write match what the volume's other users compute.
static void find_upcase(FATFS *fs, const BYTE *e) {
    DWORD ucl = ld_dword(e + 20);
    QWORD len = ld_qword(e + 24);
    LBA_t sect = fat_clst2sect(fs, ucl);
    QWORD bcs = (QWORD)fs->csize * SS;
    // The sector test comes first, so a bad cluster number is rejected before the subtraction uses
    // it. The cluster count rounds up: 5836 bytes in 4096-byte clusters take 2.
    if (sect == 0 || len == 0 || len > 0x20000 || (len + bcs - 1) / bcs > fs->n_fatent - ucl) {
        return;
    }
    FFOBJID obj = {};
    obj.fs = fs;
    // mount_exfat is walking the root directory in this same window, so the sector is remembered
    // and reloaded on both ways out once the FAT has been read.
    LBA_t keep = fs->winsect;
    DWORD ncl = (DWORD)((len + bcs - 1) / bcs);
    for (DWORD k = 0; k + 1 < ncl; k++) {
        // Only links between the table's clusters are compared, so a one-cluster table needs no
        // FAT read. A broken run leaves upcase at 0 and does not fail the mount.
        if (fat_get_fat(&obj, ucl + k) != ucl + k + 1) {
            fat_move_window(fs, keep);
            return;
        }
    }
    fat_move_window(fs, keep);
    fs->upcase = sect;
    fs->upcase_len = (DWORD)len;
}

// Expects the boot sector in the window. All of its fields are read through b before the directory
// scan replaces the window's contents.
static FRESULT mount_exfat(FATFS *fs, LBA_t bsect) {
    const BYTE *b = fs->win;
    // exFAT requires these bytes to be zero; they cover the place where a FAT volume keeps its
    // parameters.
    for (UINT i = 11; i < 64; i++) {
        if (b[i]) {
            return FR_NO_FILESYSTEM;
        }
    }
    // Accepts revision 1.00, 512-byte sectors (shift 9) and one FAT. The cluster shift limit of 15
    // gives at most 32768 sectors, which still fits the WORD csize.
    if (ld_word(b + 104) != 0x0100 || b[108] != 9 || b[110] != 1 || b[109] > 15) {
        return FR_NO_FILESYSTEM;
    }
    QWORD nsect = ld_qword(b + 72);
    if (bsect + nsect >= 0x100000000ULL) {
        return FR_NO_FILESYSTEM;
    }
    fs->n_fats = 1;
    fs->csize = (WORD)(1u << b[109]);
    DWORD nclst = ld_dword(b + 92);
    if (nclst > 0x7FFFFFFD) {
        return FR_NO_FILESYSTEM;
    }
    fs->n_fatent = nclst + 2;
    fs->fsize = ld_dword(b + 84);
    fs->volbase = bsect;
    fs->fatbase = bsect + ld_dword(b + 80);
    fs->database = bsect + ld_dword(b + 88);
    // The cluster area must end inside the volume and the FAT must have an entry for each cluster.
    // At 128 entries a sector, 1000 clusters need 1002 entries and so 8 FAT sectors.
    if ((QWORD)ld_dword(b + 88) + (QWORD)nclst * fs->csize > nsect || ld_dword(b + 80) == 0 || ld_dword(b + 88) == 0 ||
        (QWORD)fs->fsize * (SS / 4) < fs->n_fatent) {
        return FR_NO_FILESYSTEM;
    }
    fs->dirbase = ld_dword(b + 96);
    fs->fs_type = FS_EXFAT;  // for fat_get_fat while checking the bitmap chain
    LBA_t so = fat_clst2sect(fs, fs->dirbase);
    if (so == 0) {
        return FR_NO_FILESYSTEM;
    }
    // The allocation bitmap and up-case table entries in the first cluster of the root.
    fs->upcase = 0;
    fs->upcase_len = 0;
    bool have_bitmap = false;
    for (UINT n = 0; n < fs->csize; n++) {
        if (fat_move_window(fs, so + n) != FR_OK) {
            return FR_DISK_ERR;
        }
        for (UINT i = 0; i < SS; i += 32) {
            const BYTE *e = fs->win + i;
            // Type 0 ends the directory. Only the root's first cluster is scanned, so a bitmap
            // entry beyond it is not found and the mount fails.
            if (e[0] == 0) {
                return have_bitmap ? FR_OK : FR_NO_FILESYSTEM;
            }
            if (e[0] == ET_UPCASE) {
                find_upcase(fs, e);
                continue;
            }
            if (e[0] != ET_BITMAP || have_bitmap) {
                continue;
            }
            DWORD bcl = ld_dword(e + 20);
            QWORD bsize = ld_qword(e + 24);
            // One bit per cluster is needed: 1000 clusters take at least 125 bytes.
            if (bcl < 2 || bcl >= fs->n_fatent || bsize * 8 < nclst) {
                return FR_NO_FILESYSTEM;
            }
            fs->bitbase = fs->database + fs->csize * (bcl - 2);
            // Its chain must be one run.
            QWORD bcs = (QWORD)fs->csize * SS;
            DWORD ncl = (DWORD)((bsize + bcs - 1) / bcs);
            FFOBJID obj = {};
            obj.fs = fs;
            for (DWORD k = 0; k < ncl; k++) {
                DWORD nxt = fat_get_fat(&obj, bcl + k);
                if (nxt == 0xFFFFFFFF) {
                    return FR_DISK_ERR;
                }
                // Every link but the last must name the next cluster, and the last must be an end
                // mark. A 3-cluster bitmap at 2 needs 2 to 3, 3 to 4, then a value of n_fatent or
                // more. f_getfree depends on this, as it finds bitmap sectors by plain addition.
                if (k + 1 < ncl ? nxt != bcl + k + 1 : nxt < fs->n_fatent) {
                    return FR_NO_FILESYSTEM;
                }
            }
            fs->last_clst = fs->free_clst = 0xFFFFFFFF;
            fs->fsi_flag = 0x80;
            have_bitmap = true;
            // Checking the chain loaded FAT sectors, so the root sector must come back before the
            // next entry is read from the window.
            if (fat_move_window(fs, so + n) != FR_OK) {
                return FR_DISK_ERR;
            }
        }
    }
    return have_bitmap ? FR_OK : FR_NO_FILESYSTEM;
}

// Expects the boot sector in the window, as mount_exfat does. A 1.44 MB floppy has 1 reserved
// sector, two FATs of 9 and 224 root entries: 1 + 18 + 14 = 33 system sectors, leaving 2847
// one-sector clusters, hence FAT12.
static FRESULT mount_fat(FATFS *fs, LBA_t bsect) {
    const BYTE *b = fs->win;
    if (ld_word(b + 11) != SS) {
        return FR_NO_FILESYSTEM;
    }
    DWORD fasize = ld_word(b + 22);
    // A zero 16-bit field means that the 32-bit one holds the value; the total sector count below
    // works the same way.
    if (fasize == 0) {
        fasize = ld_dword(b + 36);
    }
    fs->fsize = fasize;
    fs->n_fats = b[16];
    if (fs->n_fats != 1 && fs->n_fats != 2) {
        return FR_NO_FILESYSTEM;
    }
    QWORD fat_total = (QWORD)fasize * fs->n_fats;
    fs->csize = b[13];
    // The cluster size must be a power of two: 8 & 7 is 0 and passes, 6 & 5 is 4 and fails.
    if (fs->csize == 0 || (fs->csize & (fs->csize - 1))) {
        return FR_NO_FILESYSTEM;
    }
    fs->n_rootdir = ld_word(b + 17);
    if (fs->n_rootdir % (SS / 32)) {
        return FR_NO_FILESYSTEM;
    }
    DWORD tsect = ld_word(b + 19);
    if (tsect == 0) {
        tsect = ld_dword(b + 32);
    }
    WORD nrsv = ld_word(b + 14);
    if (nrsv == 0) {
        return FR_NO_FILESYSTEM;
    }
    QWORD sysect = nrsv + fat_total + fs->n_rootdir / (SS / 32);
    // Keeps the unsigned subtraction below from wrapping.
    if (tsect < sysect) {
        return FR_NO_FILESYSTEM;
    }
    DWORD nclst = (DWORD)((tsect - sysect) / fs->csize);
    if (nclst == 0 || nclst > 0x0FFFFFF5) {
        return FR_NO_FILESYSTEM;
    }
    // The cluster count alone decides the width: 4085 is still FAT12, 4086 is FAT16, and above
    // 65525 it is FAT32.
    BYTE fmt = nclst > 0xFFF5 ? FS_FAT32 : nclst > 0xFF5 ? FS_FAT16 : FS_FAT12;
    fs->n_fatent = nclst + 2;
    fs->volbase = bsect;
    fs->fatbase = bsect + nrsv;
    fs->database = bsect + (LBA_t)sysect;
    QWORD szbfat;
    if (fmt == FS_FAT32) {
        if (ld_word(b + 42) != 0 || fs->n_rootdir != 0) {
            return FR_NO_FILESYSTEM;
        }
        fs->dirbase = ld_dword(b + 44);
        szbfat = (QWORD)fs->n_fatent * 4;
    } else {
        if (fs->n_rootdir == 0) {
            return FR_NO_FILESYSTEM;
        }
        // Here dirbase is a sector number, because the root is a fixed area after the FATs; on
        // FAT32 and exFAT it is a cluster number.
        fs->dirbase = fs->fatbase + (LBA_t)fat_total;
        // FAT12 entries take one and a half bytes, rounded up: 2849 entries need 4273 + 1 = 4274
        // bytes, or 9 sectors.
        szbfat = fmt == FS_FAT16 ? (QWORD)fs->n_fatent * 2 : (QWORD)fs->n_fatent * 3 / 2 + (fs->n_fatent & 1);
    }
    if (fs->fsize < (szbfat + (SS - 1)) / SS) {
        return FR_NO_FILESYSTEM;
    }
    fs->last_clst = fs->free_clst = 0xFFFFFFFF;
    fs->fsi_flag = 0x80;
    // FSINFO counts only outside the FAT: with one reserved sector, sector 1 is the FAT's first.
    if (fmt == FS_FAT32 && ld_word(b + 48) == 1 && nrsv > 1 && fat_move_window(fs, bsect + 1) == FR_OK) {
        fs->fsi_flag = 0;
        const BYTE *f = fs->win;
        // Without all three signatures both hints stay at 0xFFFFFFFF, meaning unknown. The stored
        // free count is not checked here; f_getfree ignores one larger than the volume.
        if (ld_word(f + 510) == 0xAA55 && ld_dword(f) == 0x41615252 && ld_dword(f + 484) == 0x61417272) {
            fs->free_clst = ld_dword(f + 488);
            fs->last_clst = ld_dword(f + 492);
        }
    }
    fs->fs_type = fmt;
    return FR_OK;
}

FRESULT fat_find_volume(FATFS *fs, BYTE mode) {
    if (!fs) {
        return FR_INVALID_OBJECT;
    }
    DSTATUS stat;
    // A nonzero fs_type means mounted. It is trusted only while the drive still reports itself
    // initialised; otherwise the whole mount runs again. A nonzero mode asks for write access.
    if (fs->fs_type) {
        if (disk_ioctl(fs->drv, IOCTL_STATUS, &stat) == RES_OK && !(stat & STA_NOINIT)) {
            return (mode && (stat & STA_PROTECT)) ? FR_WRITE_PROTECTED : FR_OK;
        }
    }
    fs->fs_type = 0;
    if (disk_ioctl(fs->drv, IOCTL_INIT, &stat) != RES_OK || (stat & STA_NOINIT)) {
        return FR_NOT_READY;
    }
    if (mode && (stat & STA_PROTECT)) {
        return FR_WRITE_PROTECTED;
    }
    LBA_t bsect;
    UINT fmt = find_boot(fs, &bsect);
    if (fmt == 4) {
        return FR_DISK_ERR;
    }
    if (fmt >= 2) {
        return FR_NO_FILESYSTEM;
    }
    FRESULT res = fmt == 1 ? mount_exfat(fs, bsect) : mount_fat(fs, bsect);
    if (res != FR_OK) {
        // mount_exfat sets the type before its checks are over, so a failure must clear it or the
        // next call would take the half-filled volume as mounted.
        fs->fs_type = 0;
        return res;
    }
    // A new id on every mount makes fat_validate refuse files and directories opened under an
    // earlier one.
    fs->id = ++Fsid;
    fs->lfnbuf = LfnBuf;
    fs->dirbuf = DirBuf;
    fs->cdir = 0;
    fs->cdc_scl = fs->cdc_size = fs->cdc_ofs = 0;
    return FR_OK;
}

// Unlike fat_find_volume this never remounts: an object from a lost mount stays invalid. *rfs is
// null on every failure.
FRESULT fat_validate(FFOBJID *obj, FATFS **rfs) {
    FRESULT res = FR_INVALID_OBJECT;
    DSTATUS stat;
    if (obj && obj->fs && obj->fs->fs_type && obj->id == obj->fs->id) {
        if (disk_ioctl(obj->fs->drv, IOCTL_STATUS, &stat) == RES_OK && !(stat & STA_NOINIT)) {
            res = FR_OK;
        }
    }
    *rfs = res == FR_OK ? obj->fs : 0;
    return res;
}

FRESULT f_mount(FATFS *fs) {
    if (!fs) {
        return FR_INVALID_OBJECT;
    }
    // Clearing the type forces a full mount even if the volume is already in use, which
    // invalidates its open objects.
    fs->fs_type = 0;
    return fat_find_volume(fs, 0);
}

FRESULT f_getfree(FATFS *fs, DWORD *nclst) {
    FRESULT res = fat_find_volume(fs, 0);
    if (res != FR_OK) {
        return res;
    }
    // The unknown mark 0xFFFFFFFF is above any cluster count, so it fails this test and leads to
    // the full scan, whose result is then cached.
    if (fs->free_clst <= fs->n_fatent - 2) {
        *nclst = fs->free_clst;
        return FR_OK;
    }
    DWORD nfree = 0;
    if (fs->fs_type == FS_FAT12) {
        FFOBJID obj = {};
        obj.fs = fs;
        for (DWORD clst = 2; clst < fs->n_fatent; clst++) {
            // A 12-bit entry can straddle two sectors, so FAT12 goes through fat_get_fat while the
            // wider types read the window directly.
            DWORD stat = fat_get_fat(&obj, clst);
            if (stat == 0xFFFFFFFF) {
                return FR_DISK_ERR;
            }
            if (stat == 1) {
                return FR_INT_ERR;
            }
            nfree += stat == 0;
        }
    } else if (fs->fs_type == FS_EXFAT) {
        DWORD nbits = fs->n_fatent - 2;
        for (DWORD bit = 0; bit < nbits; bit++) {
            // Bit 0 stands for cluster 2. Bit 5000 is in byte 625, so sector 1 of the bitmap, byte
            // 113, bit 0.
            if (fat_move_window(fs, fs->bitbase + bit / 8 / SS) != FR_OK) {
                return FR_DISK_ERR;
            }
            nfree += !(fs->win[bit / 8 % SS] & (1 << (bit % 8)));
        }
    } else {
        UINT esz = fs->fs_type == FS_FAT16 ? 2 : 4;
        for (DWORD clst = 2; clst < fs->n_fatent; clst++) {
            if (fat_move_window(fs, fs->fatbase + clst / (SS / esz)) != FR_OK) {
                return FR_DISK_ERR;
            }
            const BYTE *p = fs->win + clst * esz % SS;
            // The top four bits of a FAT32 entry are reserved and must not make a free cluster
            // look used.
            nfree += esz == 2 ? ld_word(p) == 0 : (ld_dword(p) & 0x0FFFFFFF) == 0;
        }
    }
    *nclst = nfree;
    fs->free_clst = nfree;
    fs->fsi_flag |= 1;
    return FR_OK;
}

// Either output may be null. The label buffer needs 34 bytes: 11 characters of up to 3 bytes each
// and the terminator. A volume without a label gives an empty string and FR_OK.
FRESULT f_getlabel(FATFS *fs, TCHAR *label, DWORD *vsn) {
    FRESULT res = fat_find_volume(fs, 0);
    if (res != FR_OK) {
        return res;
    }
    if (label) {
        FF_DIR dj = {};
        dj.obj.fs = fs;
        dj.obj.sclust = 0;
        res = fat_dir_sdi(&dj, 0);
        if (res == FR_OK) {
            res = fat_dir_read(&dj, 1);
        }
        label[0] = 0;
        if (res == FR_OK) {
            UINT di = 0;
            if (fs->fs_type == FS_EXFAT) {
                UINT nc = dj.dir[1];
                if (nc > 11) {
                    return FR_INT_ERR;  // a label holds at most 11 units
                }
                WCHAR units[11];
                for (UINT i = 0; i < nc; i++) {
                    units[i] = ld_word(dj.dir + 2 + i * 2);
                }
                for (UINT i = 0; i < nc; i++) {
                    DWORD wc = units[i];
                    // A high surrogate takes the following unit with it. One left alone is refused
                    // by fat_put_utf, and the whole label then reads as empty.
                    if (wc >= 0xD800 && wc <= 0xDBFF && i + 1 < nc) {
                        wc = (wc << 16) | units[++i];
                    }
                    UINT k = fat_put_utf(wc, label + di, 4);
                    if (k == 0) {
                        di = 0;
                        break;
                    }
                    di += k;
                }
                label[di] = 0;
            } else {
                for (UINT i = 0; i < 11; i++) {
                    WCHAR wc = ff_oem2uni(dj.dir[i]);
                    UINT k = wc ? fat_put_utf(wc, label + di, 4) : 0;
                    if (k == 0) {
                        di = 0;
                        break;
                    }
                    di += k;
                }
                while (di && label[di - 1] == ' ') {
                    di--;
                }
                label[di] = 0;
            }
        }
        if (res == FR_NO_FILE) {
            res = FR_OK;
        }
    }
    if (res == FR_OK && vsn) {
        res = fat_move_window(fs, fs->volbase);
        if (res == FR_OK) {
            UINT ofs = fs->fs_type == FS_EXFAT ? 100 : fs->fs_type == FS_FAT32 ? 67 : 39;
            *vsn = ld_dword(fs->win + ofs);
        }
    }
    return res;
}

// FAT keeps a copy of the label in the boot sector (and its FAT32 backup), which checkers compare
// with the root's label entry: the copy follows every change, "NO NAME" standing for none. Boot
// sectors without the extended signature have no such field and are left alone.
static FRESULT store_boot_label(FATFS *fs, const BYTE *label11) {
    UINT ofs = fs->fs_type == FS_FAT32 ? 71 : 43;
    LBA_t sect = fs->volbase;
    for (int copy = 0; copy < 2; copy++) {
        FRESULT res = fat_move_window(fs, sect);
        if (res != FR_OK) {
            return res;
        }
        BYTE *bs = fs->win;
        // The extended signature 0x29 lies five bytes before the label, at 66 on FAT32 and at 38
        // on FAT12/16.
        if (ld_word(bs + 510) != 0xAA55 || bs[ofs - 5] != 0x29) {
            return FR_OK;
        }
        if (memcmp(bs + ofs, label11, 11) != 0) {
            memcpy(bs + ofs, label11, 11);
            fs->wflag = 1;
        }
        // The backup lives in the reserved area; a pointer elsewhere (a damaged or crafted boot
        // sector) is not followed, so no other sector is ever changed here.
        WORD backup = fs->fs_type == FS_FAT32 ? ld_word(bs + 50) : 0;
        if (copy == 1 || backup == 0 || backup >= fs->fatbase - fs->volbase) {
            return FR_OK;
        }
        sect = fs->volbase + backup;
    }
    return FR_OK;
}

// An empty label removes the present one. The name is checked and converted in full before the
// directory is touched, so a bad name changes nothing on the disk.
FRESULT f_setlabel(FATFS *fs, const TCHAR *label) {
    FRESULT res = fat_find_volume(fs, 1);
    if (res != FR_OK) {
        return res;
    }
    // Room for 11 UTF-16 units; FAT uses the first 11 bytes only.
    BYTE dirvn[22];
    UINT di = 0;
    bool ex = fs->fs_type == FS_EXFAT;
    if (ex) {
        while ((BYTE)*label >= ' ') {
            DWORD uc = fat_tchar2uni(&label);
            if (uc == 0xFFFFFFFF || (uc < 0x80 && strchr("/\\\"*:<>?|\x7F", (int)uc))) {
                return FR_INVALID_NAME;
            }
            if (uc >= 0x10000) {
                // A surrogate pair needs two places, so it must start at unit 9 or earlier.
                if (di >= 10) {
                    return FR_INVALID_NAME;
                }
                st_word(dirvn + di * 2, (WORD)(uc >> 16));
                di++;
            }
            if (di >= 11) {
                return FR_INVALID_NAME;
            }
            st_word(dirvn + di * 2, (WORD)uc);
            di++;
        }
    } else {
        while ((BYTE)*label >= ' ') {
            DWORD uc = fat_tchar2uni(&label);
            if (uc == 0xFFFFFFFF) {
                return FR_INVALID_NAME;
            }
            // Only a..z are raised, so U+00E9 keeps its case and is stored as byte 0x82.
            // Characters outside code page 437 become 0 and are refused.
            WCHAR wc = uc < 0x10000 ? (WCHAR)ff_uni2oem(ff_wtoupper(uc)) : 0;
            if (wc == 0 || (wc < 0x80 && strchr("+.,;=[]/\\\"*:<>?|\x7F", wc)) || di >= 11) {
                return FR_INVALID_NAME;
            }
            dirvn[di++] = (BYTE)wc;
        }
        // 0xE5 as first byte marks a deleted entry, so a label starting with U+03C3, which has
        // that code, cannot be stored.
        if (di && dirvn[0] == 0xE5) {
            return FR_INVALID_NAME;
        }
        // Trailing blanks are padding on disk, so a label of blanks alone ends with di at 0 and
        // counts as empty.
        while (di && dirvn[di - 1] == ' ') {
            di--;
        }
        for (UINT i = di; i < 11; i++) {
            dirvn[i] = ' ';
        }
    }
    FF_DIR dj = {};
    dj.obj.fs = fs;
    dj.obj.sclust = 0;
    res = fat_dir_sdi(&dj, 0);
    if (res == FR_OK) {
        res = fat_dir_read(&dj, 1);
    }
    if (res == FR_OK) {
        if (ex) {
            // On exFAT an empty label keeps its entry with a length of 0, whereas FAT marks the
            // entry deleted. Clearing all 22 bytes removes the tail of a longer old label.
            dj.dir[1] = (BYTE)di;
            memset(dj.dir + 2, 0, 22);
            memcpy(dj.dir + 2, dirvn, di * 2);
        } else if (di) {
            memcpy(dj.dir, dirvn, 11);
        } else {
            dj.dir[0] = 0xE5;
        }
        fs->wflag = 1;
    } else if (res == FR_NO_FILE) {
        res = FR_OK;
        if (di) {
            res = fat_dir_alloc(&dj, 1);
            if (res == FR_OK) {
                memset(dj.dir, 0, 32);
                if (ex) {
                    dj.dir[0] = ET_VLABEL;
                    dj.dir[1] = (BYTE)di;
                    memcpy(dj.dir + 2, dirvn, di * 2);
                } else {
                    memcpy(dj.dir, dirvn, 11);
                    dj.dir[DIR_Attr] = AM_VOL;
                    st_dword(dj.dir + DIR_ModTime, fat_get_fattime());
                }
                fs->wflag = 1;
            }
        }
    }
    if (res == FR_OK && !ex) {
        // Runs even when the root had no label entry and none was wanted, so a stale boot sector
        // copy is still brought into line.
        res = store_boot_label(fs, di ? dirvn : (const BYTE *)"NO NAME    ");
    }
    return res == FR_OK ? fat_sync_fs(fs) : res;
}
