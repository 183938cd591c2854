// Namespace operations: listing, look-up, removal, creation, renaming, time stamps, current directory.
#include "lib/fat/fat_impl.h"

// Enters the directory the cursor's entry names (its start cluster; on exFAT also its parent).
static void enter_dir(FATFS *fs, FF_DIR *dp) {
    if (fs->fs_type == FS_EXFAT) {
        // The parent's values must be saved first, because fat_init_alloc_info replaces the ones
        // in dp->obj with those of the directory being entered. c_size holds two things: the size
        // without its low byte, and stat in that byte. A size of 0x20000 with stat 2 is kept as
        // 0x20002.
        dp->obj.c_scl = dp->obj.sclust;
        dp->obj.c_size = ((DWORD)dp->obj.objsize & 0xFFFFFF00) | dp->obj.stat;
        dp->obj.c_ofs = dp->blk_ofs;
        fat_init_alloc_info(fs, &dp->obj);
    } else {
        dp->obj.sclust = fat_ld_clust(fs, fs->win + dp->dptr % SS);
    }
}

// The look-up leaves dp in the parent, at the entry found. enter_dir then aims dp at the
// directory's own clusters and fat_dir_sdi rewinds it there. A path with NS_NONAME set has no
// entry to enter, so dp is used as the look-up left it.
FRESULT f_opendir(FATFS *fs, FF_DIR *dp, const TCHAR *path) {
    if (!dp) {
        return FR_INVALID_OBJECT;
    }
    FRESULT res = fat_find_path(fs, dp, path, 0);
    if (res == FR_OK && !(dp->fn[NSFLAG] & NS_NONAME)) {
        if (fat_dir_attr(dp) & AM_DIR) {
            // On FAT, enter_dir reads the start cluster out of the sector window, so the entry's
            // sector must be in it.
            res = fat_move_window(fs, dp->sect);
            if (res == FR_OK) {
                enter_dir(fs, dp);
            }
        } else {
            res = FR_NO_PATH;
        }
    }
    if (res == FR_OK) {
        dp->obj.id = fs->id;
        res = fat_dir_sdi(dp, 0);
    }
    // The last name had to be a directory, so its absence is reported as a missing path.
    if (res == FR_NO_FILE) {
        res = FR_NO_PATH;
    }
    if (res != FR_OK) {
        // Clearing the volume pointer marks the object as not open, just as f_closedir does.
        dp->obj.fs = 0;
    }
    return res;
}

FRESULT f_closedir(FF_DIR *dp) {
    FATFS *fs;
    FRESULT res = fat_validate(&dp->obj, &fs);
    if (res == FR_OK) {
        dp->obj.fs = 0;
    }
    return res;
}

// A null fno rewinds the directory to its first entry instead of reading one.
FRESULT f_readdir(FF_DIR *dp, FILINFO *fno) {
    FATFS *fs;
    FRESULT res = fat_validate(&dp->obj, &fs);
    if (res != FR_OK) {
        return res;
    }
    if (!fno) {
        return fat_dir_sdi(dp, 0);
    }
    res = fat_dir_read(dp, 0);
    // The end of the table is not an error: the caller has to recognise it by what
    // fat_get_fileinfo puts in fno, since the result is FR_OK either way.
    if (res == FR_NO_FILE) {
        res = FR_OK;
    }
    if (res == FR_OK) {
        fat_get_fileinfo(dp, fno);
        // Steps on at once so that the next call starts at the following entry. Reaching the end
        // here is no failure, as fno already holds a good entry.
        res = fat_dir_next(dp, 0);
        if (res == FR_NO_FILE) {
            res = FR_OK;
        }
    }
    return res;
}

FRESULT f_stat(FATFS *fs, const TCHAR *path, FILINFO *fno) {
    FF_DIR dj;
    FRESULT res = fat_find_path(fs, &dj, path, 0);
    if (res == FR_OK) {
        // Such a path, the root for example, has no directory entry from which to fill fno.
        if (dj.fn[NSFLAG] & NS_NONAME) {
            res = FR_INVALID_NAME;
        } else if (fno) {
            res = fat_reload_lfn(&dj);
            if (res == FR_OK) {
                fat_get_fileinfo(&dj, fno);
            }
        }
    }
    return res;
}

// The checks all come before the first change: a read-only entry, the current directory and a
// directory with anything in it are refused with FR_DENIED while the volume is still untouched.
FRESULT f_unlink(FATFS *fs, const TCHAR *path) {
    FF_DIR dj;
    FRESULT res = fat_find_entry(fs, &dj, path);
    if (res != FR_OK) {
        return res;
    }
    // A separate object describes the data to be freed, because dj.obj describes the parent
    // directory and is still needed by fat_dir_remove.
    FFOBJID obj = {};
    obj.fs = fs;
    DWORD dclst;
    if (fs->fs_type == FS_EXFAT) {
        fat_init_alloc_info(fs, &obj);
        dclst = obj.sclust;
    } else {
        res = fat_move_window(fs, dj.sect);
        if (res != FR_OK) {
            return res;
        }
        dclst = fat_ld_clust(fs, dj.dir);
    }
    BYTE attr = fat_dir_attr(&dj);
    if (attr & AM_RDO) {
        return FR_DENIED;
    }
    if (attr & AM_DIR) {
        if (dclst == fs->cdir || dclst == 0) {
            return FR_DENIED;
        }
        // A second cursor is opened on the directory itself. One successful read is enough to
        // prove that it is not empty, while FR_NO_FILE is the wanted answer.
        FF_DIR sdj = {};
        sdj.obj.fs = fs;
        sdj.obj.sclust = dclst;
        sdj.obj.objsize = obj.objsize;
        sdj.obj.stat = obj.stat;
        res = fat_dir_sdi(&sdj, 0);
        if (res == FR_OK) {
            res = fat_dir_read(&sdj, 0);
            if (res == FR_OK) {
                res = FR_DENIED;  // not empty
            } else if (res == FR_NO_FILE) {
                res = FR_OK;
            }
        }
    }
    // The entry goes before its clusters. Stopping between the two steps leaves unreferenced
    // clusters, whereas the other order could leave an entry pointing at clusters that are free
    // for reuse.
    if (res == FR_OK) {
        res = fat_dir_remove(&dj);
    }
    // An empty file has start cluster 0 and owns no chain.
    if (res == FR_OK && dclst != 0) {
        res = fat_remove_chain(&obj, dclst, 0);
    }
    return res == FR_OK ? fat_sync_fs(fs) : res;
}

// The caller must have just cleared cluster dcl, with its first sector still in the window. dcl is
// the new directory itself and pcl its parent.
static void put_dot_entries(FATFS *fs, DWORD dcl, DWORD pcl, DWORD tm) {
    BYTE *dir = fs->win;  // the cleared first sector of the new cluster
    memset(dir + DIR_Name, ' ', 11);
    dir[DIR_Name] = '.';
    dir[DIR_Attr] = AM_DIR;
    st_dword(dir + DIR_ModTime, tm);
    fat_st_clust(fs, dir, dcl);
    // The second entry starts as a copy of the first, attributes and time included; then only its
    // second name byte and its cluster are changed.
    memcpy(dir + 32, dir, 32);
    dir[32 + 1] = '.';
    fat_st_clust(fs, dir + 32, pcl);
    fs->wflag = 1;
}

// FR_NO_FILE is the result wanted from the look-up: the parent exists and the name is unused. The
// cluster is allocated and filled before the name is registered, and the new entry is pointed at
// it last.
FRESULT f_mkdir(FATFS *fs, const TCHAR *path) {
    FF_DIR dj;
    FRESULT res = fat_find_path(fs, &dj, path, 1);
    if (res == FR_OK) {
        return FR_EXIST;
    }
    if (res == FR_NO_FILE && (dj.fn[NSFLAG] & NS_DOT)) {
        return FR_INVALID_NAME;
    }
    if (res != FR_NO_FILE) {
        return res;
    }
    FFOBJID sobj = {};
    sobj.fs = fs;
    DWORD dcl = fat_create_chain(&sobj, 0);
    // fat_create_chain returns its failures in place of a cluster number: 0, 1 and 0xFFFFFFFF.
    // None of them may go on to the steps below as a cluster.
    if (dcl == 0) {
        return FR_DENIED;
    }
    if (dcl == 1) {
        return FR_INT_ERR;
    }
    if (dcl == 0xFFFFFFFF) {
        return FR_DISK_ERR;
    }
    // A new directory is exactly one cluster long: 8 sectors of 512 bytes give 4096.
    DWORD bcs = (DWORD)fs->csize * SS;
    sobj.objsize = bcs;
    DWORD tm = fat_get_fattime();
    // Old data in the cluster would otherwise be read as directory entries.
    res = fat_dir_clear(fs, dcl);
    if (res == FR_OK) {
        if (fs->fs_type != FS_EXFAT) {
            put_dot_entries(fs, dcl, dj.obj.sclust, tm);
        }
        res = fat_dir_register(&dj);
    }
    // fat_dir_register has only made a named entry; the time, cluster and directory attribute are
    // added here. exFAT also records the size, and does so twice, as valid length and as allocated
    // length.
    if (res == FR_OK) {
        if (fs->fs_type == FS_EXFAT) {
            BYTE *dirb = fs->dirbuf;
            st_dword(dirb + XDIR_ModTime, tm);
            st_dword(dirb + XDIR_FstClus, dcl);
            st_qword(dirb + XDIR_ValidFileSize, bcs);
            st_qword(dirb + XDIR_FileSize, bcs);
            dirb[XDIR_GenFlags] = 3;
            dirb[XDIR_Attr] = AM_DIR;
            res = fat_store_xdir(&dj);
        } else {
            res = fat_move_window(fs, dj.sect);
            if (res == FR_OK) {
                BYTE *dir = dj.dir;
                st_dword(dir + DIR_ModTime, tm);
                fat_st_clust(fs, dir, dcl);
                dir[DIR_Attr] = AM_DIR;
                fs->wflag = 1;
            }
        }
    }
    if (res == FR_OK) {
        return fat_sync_fs(fs);
    }
    // Each failure after the allocation ends here, so the cluster is not lost. The first error is
    // returned, not the outcome of this clean-up.
    fat_remove_chain(&sobj, dcl, 0);
    return res;
}

// Would moving the directory that starts at dclst under the directory that starts at pcl put it
// inside itself? Walks up through the ".." entries from pcl to the root.
static FRESULT check_not_inside(FATFS *fs, DWORD dclst, DWORD pcl) {
    for (DWORD n = 0;; n++) {
        // Tested before the root test and before any step up, so the moved directory itself also
        // counts as a forbidden parent. Example: /a starts at cluster 5 and /a/b at 9. Moving /a
        // under /a/b starts with pcl 9, reads 5 from its ".." entry and stops here on the next
        // round.
        if (pcl == dclst) {
            return FR_INVALID_NAME;
        }
        // The root can appear as 0 or, on FAT32, as its real cluster number, so both end the walk.
        if (pcl == 0 || (fs->fs_type == FS_FAT32 && pcl == fs->dirbase)) {
            return FR_OK;
        }
        if (n >= fs->n_fatent) {
            return FR_INT_ERR;  // a cycle of ".." links
        }
        LBA_t sect = fat_clst2sect(fs, pcl);
        if (sect == 0) {
            return FR_INT_ERR;
        }
        FRESULT res = fat_move_window(fs, sect);
        if (res != FR_OK) {
            return res;
        }
        // The ".." entry is the second 32-byte entry of a subdirectory's first sector. If it is
        // not there, the cluster is not a usable directory and the number read from it would be
        // meaningless.
        const BYTE *dotdot = fs->win + 32;
        if (dotdot[0] != '.' || dotdot[1] != '.') {
            return FR_INT_ERR;
        }
        pcl = fat_ld_clust(fs, dotdot);
    }
}

// exFAT tables have no parent links, so a current directory deep inside the moved directory is
// found by searching the moved directory's tree for it: depth first, keeping per level only the
// directory's chain and the offset reached (16 bytes); a tree deeper than that is refused rather
// than risked.
static FRESULT ex_tree_holds(FATFS *fs, const BYTE *set, DWORD target) {
    enum { DEPTH = 64 };
    struct {
        DWORD sclust, size, ofs;
        BYTE stat;
    } up[DEPTH];
    FF_DIR dj = {};
    dj.obj.fs = fs;
    // The search starts from the caller's saved copy of the entry set, because fs->dirbuf is
    // overwritten by each set read below.
    dj.obj.sclust = ld_dword(set + XDIR_FstClus);
    dj.obj.objsize = ld_qword(set + XDIR_FileSize);
    dj.obj.stat = set[XDIR_GenFlags] & 2;
    FRESULT res = fat_dir_sdi(&dj, 0);
    int sp = 0;
    for (DWORD steps = 0; res == FR_OK; steps++) {
        if (steps > fs->n_fatent) {
            return FR_INT_ERR;
        }
        res = fat_dir_read(&dj, 0);
        if (res == FR_NO_FILE) {
            if (sp == 0) {
                return FR_OK;
            }
            // This directory is exhausted, so the cursor is rebuilt for its parent from the saved
            // chain and offset. A fresh FF_DIR keeps no state of the child.
            sp--;
            dj = FF_DIR{};
            dj.obj.fs = fs;
            dj.obj.sclust = up[sp].sclust;
            dj.obj.objsize = up[sp].size;
            dj.obj.stat = up[sp].stat;
            res = fat_dir_sdi(&dj, up[sp].ofs);
            if (res == FR_OK) {
                res = fat_dir_next(&dj, 0);  // past the subdirectory's set
            }
            if (res == FR_NO_FILE) {
                res = FR_OK;  // the table ended: the next read says so
            }
            continue;
        }
        if (res != FR_OK) {
            break;
        }
        if (fs->dirbuf[XDIR_Attr] & AM_DIR) {
            // The match is tested before the depth limit, so a target lying just below the deepest
            // level is still found.
            if (ld_dword(fs->dirbuf + XDIR_FstClus) == target) {
                return FR_INVALID_NAME;
            }
            if (sp >= DEPTH) {
                return FR_DENIED;
            }
            // The parent's place has to be saved before fat_init_alloc_info overwrites dj.obj with
            // the subdirectory's chain, taken from the set just read.
            up[sp].sclust = dj.obj.sclust;
            up[sp].size = (DWORD)dj.obj.objsize;
            up[sp].stat = dj.obj.stat;
            up[sp].ofs = dj.dptr;
            sp++;
            fat_init_alloc_info(fs, &dj.obj);
            res = fat_dir_sdi(&dj, 0);
            continue;
        }
        res = fat_dir_next(&dj, 0);
        if (res == FR_NO_FILE) {
            res = FR_OK;
        }
    }
    return res;
}

// A file moved over an existing file, in an order that a power cut between any two sector writes
// cannot lose both: the source's entry goes first (its data then belongs to no entry: unreferenced
// clusters), the destination's entry then takes the source's data in one sector write, and the
// old data is freed last. FAT only; FR_EXIST (left to unlink and rename) for exFAT and
// directories.
FRESULT f_replace(FATFS *fs, const TCHAR *path_old, const TCHAR *path_new) {
    FRESULT res = fat_find_volume(fs, 1);
    if (res != FR_OK) {
        return res;
    }
    if (fs->fs_type == FS_EXFAT) {
        return FR_EXIST;
    }
    FF_DIR djo;
    res = fat_find_entry(fs, &djo, path_old);
    if (res == FR_OK) {
        res = fat_move_window(fs, djo.sect);
    }
    if (res != FR_OK) {
        return res;
    }
    BYTE data[19];
    // Bytes 13 to 31 of the 32-byte entry. The name, the attributes and byte 12 lie before them,
    // so the destination keeps its own name and the attributes are carried separately.
    memcpy(data, djo.dir + 13, 19);  // times, cluster and size
    BYTE attr = djo.dir[DIR_Attr];
    FF_DIR djn;
    res = fat_find_entry(fs, &djn, path_new);
    if (res == FR_OK) {
        res = fat_move_window(fs, djn.sect);
    }
    if (res != FR_OK) {
        return res;
    }
    BYTE nattr = djn.dir[DIR_Attr];
    // The second test catches both paths naming one entry. Going on would remove that entry and
    // then free the very data it was meant to keep.
    if (((attr | nattr) & AM_DIR) || (djn.sect == djo.sect && djn.dptr == djo.dptr)) {
        return FR_EXIST;
    }
    if (nattr & AM_RDO) {
        return FR_DENIED;
    }
    // Must be read before the entry is overwritten, as it is then the only record of where the old
    // data starts.
    DWORD old_clst = fat_ld_clust(fs, djn.dir);
    res = fat_dir_remove(&djo);
    if (res == FR_OK) {
        // Removing the source can leave another sector in the window, and djn.dir is only
        // meaningful while the destination's sector is loaded.
        res = fat_move_window(fs, djn.sect);
    }
    if (res != FR_OK) {
        return res;
    }
    memcpy(djn.dir + 13, data, 19);
    djn.dir[DIR_Attr] = attr | AM_ARC;
    fs->wflag = 1;
    if (old_clst != 0) {
        FFOBJID obj = {};
        obj.fs = fs;
        res = fat_remove_chain(&obj, old_clst, 0);  // the window writes the entry back first
    }
    return res == FR_OK ? fat_sync_fs(fs) : res;
}

// The order is: save the old entry's contents, check the destination, register the new name, copy
// the contents under it, and remove the old entry last. The data clusters stay where they are.
FRESULT f_rename(FATFS *fs, const TCHAR *path_old, const TCHAR *path_new) {
    FF_DIR djo;
    FRESULT res = fat_find_entry(fs, &djo, path_old);
    if (res != FR_OK) {
        return res;
    }
    bool ex = fs->fs_type == FS_EXFAT;
    BYTE buf[64];
    BYTE attr;
    DWORD dclst;
    if (ex) {
        // A copy is needed because looking up and registering the new name reuse fs->dirbuf. The
        // 64 bytes are the set's first two 32-byte entries, which hold everything but the name.
        memcpy(buf, fs->dirbuf, 64);
        attr = buf[XDIR_Attr];
        dclst = ld_dword(buf + XDIR_FstClus);
    } else {
        res = fat_move_window(fs, djo.sect);
        if (res != FR_OK) {
            return res;
        }
        memcpy(buf, djo.dir + 13, 19);
        attr = djo.dir[DIR_Attr];
        dclst = fat_ld_clust(fs, djo.dir);
    }
    bool is_dir = attr & AM_DIR;
    FF_DIR djn = djo;
    // While following the new path, fat_follow_path reports in watch_hit whether it went through
    // this cluster. Files cannot contain anything, so they set no watch.
    djn.watch_clst = is_dir ? dclst : FAT_NO_WATCH;
    djn.watch_hit = 0;
    res = fat_follow_path(&djn, path_new);
    if (is_dir && (res == FR_OK || res == FR_NO_FILE) && !(djn.fn[NSFLAG] & NS_NONAME)) {
        // A directory must not move into its own subtree (whatever the spelling of the path).
        FRESULT in = FR_OK;
        if (ex) {
            // The second test covers a destination whose parent is the moved directory itself.
            if (djn.watch_hit || djn.obj.sclust == dclst) {
                in = FR_INVALID_NAME;
            } else if (*path_new != '/' && *path_new != '\\' && fs->cdir != 0) {
                in = ex_tree_holds(fs, buf, fs->cdir);
            }
        } else {
            // The destination's path passing through the moved directory decides by itself; the
            // walk up the ".." links only covers a path that starts inside it (a relative one).
            in = djn.watch_hit ? FR_INVALID_NAME : check_not_inside(fs, dclst, djn.obj.sclust);
        }
        if (in != FR_OK) {
            return in;
        }
    }
    if (res == FR_OK) {
        // Finding the very entry being renamed is allowed, so that a name can change only in its
        // letter case. It is treated as if the new name were free; any other entry found gives
        // FR_EXIST.
        bool same = djn.obj.sclust == djo.obj.sclust && djn.dptr == djo.dptr;
        res = same ? FR_NO_FILE : FR_EXIST;
        if (djn.fn[NSFLAG] & NS_NONAME) {
            res = FR_INVALID_NAME;
        }
    }
    if (res != FR_NO_FILE) {
        return res;
    }
    res = fat_dir_register(&djn);
    if (res != FR_OK) {
        return res;
    }
    if (ex) {
        BYTE *dirb = fs->dirbuf;
        // These three fields describe the new name, so they are set aside while the old contents
        // are copied over the set and are then put back. Keeping the old values would make the set
        // disagree with its name entries.
        BYTE nf = dirb[XDIR_NumSec], nn = dirb[XDIR_NumName];
        WORD nh = ld_word(dirb + XDIR_NameHash);
        memcpy(dirb, buf, 64);
        dirb[XDIR_NumSec] = nf;
        dirb[XDIR_NumName] = nn;
        st_word(dirb + XDIR_NameHash, nh);
        if (!(dirb[XDIR_Attr] & AM_DIR)) {
            dirb[XDIR_Attr] |= AM_ARC;
        }
        res = fat_store_xdir(&djn);
        if (res == FR_OK && is_dir && dclst == fs->cdir) {
            // The current directory moved: it is found again through its new entry set.
            fs->cdc_scl = djn.obj.sclust;
            fs->cdc_size = ((DWORD)djn.obj.objsize & 0xFFFFFF00) | (djn.obj.stat & 3);
            fs->cdc_ofs = djn.blk_ofs;
        }
    } else {
        res = fat_move_window(fs, djn.sect);
        if (res == FR_OK) {
            BYTE *dir = djn.dir;
            memcpy(dir + 13, buf, 19);
            dir[DIR_Attr] = is_dir ? attr : (BYTE)(attr | AM_ARC);
            fs->wflag = 1;
            // With a new parent, the moved directory's own ".." entry still names the old one and
            // must be changed. A rename within one directory leaves it right.
            if (is_dir && djo.obj.sclust != djn.obj.sclust) {
                LBA_t sect = fat_clst2sect(fs, fat_ld_clust(fs, dir));
                if (sect == 0) {
                    res = FR_INT_ERR;
                } else {
                    res = fat_move_window(fs, sect);
                    BYTE *dotdot = fs->win + 32;
                    if (res == FR_OK && dotdot[1] == '.') {
                        fat_st_clust(fs, dotdot, djn.obj.sclust);
                        fs->wflag = 1;
                    }
                }
            }
        }
    }
    if (res == FR_OK) {
        // Until this call the old name is still in place, so a failure in the steps above does not
        // lose the file.
        res = fat_dir_remove(&djo);
    }
    return res == FR_OK ? fat_sync_fs(fs) : res;
}

// Sets only the modification time. fno must not be null, and just its fdate and ftime are used.
FRESULT f_utime(FATFS *fs, const TCHAR *path, const FILINFO *fno) {
    FF_DIR dj;
    FRESULT res = fat_find_entry(fs, &dj, path);
    if (res != FR_OK) {
        return res;
    }
    if (fs->fs_type == FS_EXFAT) {
        // The date is the high half and the time the low half: date 0x5A21 and time 0x6000 give
        // 0x5A216000. The FAT branch writes the same four bytes as two words, time first.
        st_dword(fs->dirbuf + XDIR_ModTime, (DWORD)fno->fdate << 16 | fno->ftime);
        res = fat_store_xdir(&dj);
    } else {
        res = fat_move_window(fs, dj.sect);
        if (res == FR_OK) {
            st_word(dj.dir + DIR_ModTime, fno->ftime);
            st_word(dj.dir + DIR_ModTime + 2, fno->fdate);
            fs->wflag = 1;
        }
    }
    return res == FR_OK ? fat_sync_fs(fs) : res;
}

// The current directory is kept as its start cluster in cdir. The cdc fields hold where its own
// entry set lies in its parent, which exFAT needs because its directories have no ".." entry.
FRESULT f_chdir(FATFS *fs, const TCHAR *path) {
    FF_DIR dj;
    FRESULT res = fat_find_path(fs, &dj, path, 0);
    if (res == FR_OK) {
        if (dj.fn[NSFLAG] & NS_NONAME) {
            // The path ended on a directory without naming an entry, so the values are taken from
            // the object that the look-up left.
            fs->cdir = dj.obj.sclust;
            fs->cdc_scl = dj.obj.c_scl;
            fs->cdc_size = dj.obj.c_size;
            fs->cdc_ofs = dj.obj.c_ofs;
        } else if (fat_dir_attr(&dj) & AM_DIR) {
            if (fs->fs_type == FS_EXFAT) {
                fs->cdir = ld_dword(fs->dirbuf + XDIR_FstClus);
                fs->cdc_scl = dj.obj.sclust;
                fs->cdc_size = ((DWORD)dj.obj.objsize & 0xFFFFFF00) | dj.obj.stat;
                fs->cdc_ofs = dj.blk_ofs;
            } else {
                fs->cdir = fat_ld_clust(fs, dj.dir);
            }
        } else {
            res = FR_NO_PATH;
        }
    }
    return res == FR_NO_FILE ? FR_NO_PATH : res;
}

// The path is built from the end of buff backwards, since the climb meets the innermost name
// first. With len 10 and /ab/cd, "/cd" goes to 7..9 and "/ab" to 4..6; the 6 characters then move
// to the front and buff[6] gets the terminator. On exFAT the climb is skipped and the result is
// "/".
FRESULT f_getcwd(FATFS *fs, TCHAR *buff, UINT len) {
    if (len == 0) {
        return FR_NOT_ENOUGH_CORE;
    }
    buff[0] = 0;
    FRESULT res = fat_find_volume(fs, 0);
    if (res != FR_OK) {
        return res;
    }
    UINT i = len;
    if (fs->fs_type != FS_EXFAT) {
        FF_DIR dj = {};
        dj.obj.fs = fs;
        dj.obj.sclust = fs->cdir;
        FILINFO fno;
        for (DWORD n = 0; res == FR_OK && dj.obj.sclust != 0; n++) {
            if (n >= fs->n_fatent) {
                res = FR_INT_ERR;  // a cycle of ".." links
                break;
            }
            DWORD ccl = dj.obj.sclust;
            res = fat_dir_sdi(&dj, 32);  // the ".." entry
            if (res != FR_OK) {
                break;
            }
            res = fat_move_window(fs, dj.sect);
            if (res != FR_OK) {
                break;
            }
            dj.obj.sclust = fat_ld_clust(fs, dj.dir);
            // The loop ends at cluster 0, so the root's real cluster number is turned into that.
            if (fs->fs_type == FS_FAT32 && dj.obj.sclust == fs->dirbase) {
                dj.obj.sclust = 0;
            }
            res = fat_dir_sdi(&dj, 0);
            // A directory does not store its own name, so the parent is searched for the entry
            // whose start cluster is ccl.
            while (res == FR_OK) {
                res = fat_dir_read(&dj, 0);
                if (res != FR_OK || ccl == fat_ld_clust(fs, dj.dir)) {
                    break;
                }
                res = fat_dir_next(&dj, 0);
            }
            // The parent does not list the child that names it, so the volume's structure is
            // inconsistent.
            if (res == FR_NO_FILE) {
                res = FR_INT_ERR;
            }
            if (res != FR_OK) {
                break;
            }
            fat_get_fileinfo(&dj, &fno);
            UINT nl = (UINT)strlen(fno.fname);
            if (i < nl + 2) {  // room for "/", the name and the terminator
                res = FR_NOT_ENOUGH_CORE;
                break;
            }
            i -= nl;
            memcpy(buff + i, fno.fname, nl);
            buff[--i] = '/';
        }
    }
    if (res == FR_OK) {
        // No name was added, so the path is the root alone: one slash and its terminator need 2
        // characters.
        if (i == len) {
            if (len < 2) {
                return FR_NOT_ENOUGH_CORE;
            }
            buff[--i] = '/';
        }
        UINT n = len - i;
        // Source and destination can overlap, which memcpy does not allow.
        memmove(buff, buff + i, n);
        buff[n] = 0;
        // n < len always: the terminator's room was kept by the checks above.
    } else {
        buff[0] = 0;
    }
    return res;
}
