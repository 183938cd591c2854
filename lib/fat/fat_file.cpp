// File operations. File data passes through the volume's window for partial sectors; whole
// sectors go straight between the caller's buffer and the disk.
#include "lib/fat/fat_impl.h"

// Opens, reads, writes, seeks, truncates and saves files by keeping the position, its cluster and,
// within a partial sector, its sector number in step. Transfers map the position to the disk anew
// at sector boundaries; between them they rely on the stored sector. Failures inside a transfer or
// a truncation are kept in the file object and returned by later transfers, seeks and truncations.
// Size and first cluster, when changed by a write, seek or truncation, reach the directory entry
// at the next sync or close, which FA_MODIFIED triggers.
#define ABORT(fp, res)           \
    do {                         \
        (fp)->err = (BYTE)(res); \
        return res;              \
    } while (0)

// 0xFFFFFFFF is the chain functions' mark for a failed disk access; other bad values, such as 1 or
// a number past the table, mean a broken chain.
static FRESULT chain_error(DWORD clst) { return clst == 0xFFFFFFFF ? FR_DISK_ERR : FR_INT_ERR; }

// Walks the fast-seek map made by build_linkmap: after the length item come pairs of run length
// and first cluster, ended by 0. With the pairs (3, 5) and (2, 20), cluster index 4 of the file
// skips the first run, leaving 1, and gives 20 + 1 = 21. A position beyond the mapped clusters
// gives 0.
static DWORD clmt_clust(const FIL *fp, FSIZE_t ofs) {
    const DWORD *tbl = fp->cltbl + 1;
    DWORD cl = (DWORD)(ofs / SS / fp->obj.fs->csize);
    for (;;) {
        DWORD ncl = *tbl++;
        if (ncl == 0) {
            return 0;
        }
        if (cl < ncl) {
            break;
        }
        cl -= ncl;
        tbl++;
    }
    return cl + *tbl;
}

// FAT: the new or truncated file's entry; frees the old chain.
static FRESULT create_always_fat(FATFS *fs, FF_DIR *dj) {
    FRESULT res = fat_move_window(fs, dj->sect);
    if (res != FR_OK) {
        return res;
    }
    BYTE *dir = dj->dir;
    DWORD cl = fat_ld_clust(fs, dir);
    st_dword(dir + DIR_CrtTime, fat_get_fattime());
    dir[DIR_Attr] = AM_ARC;
    fat_st_clust(fs, dir, 0);
    st_dword(dir + DIR_FileSize, 0);
    // The entry was changed in the window, and this flag is what gets it written out before the
    // window moves on.
    fs->wflag = 1;
    if (cl != 0) {
        // Freeing the chain moves the window over the FAT, so the entry's sector is noted here and
        // brought back afterwards.
        LBA_t sc = fs->winsect;
        res = fat_remove_chain(&dj->obj, cl, 0);
        if (res == FR_OK) {
            res = fat_move_window(fs, sc);
            fs->last_clst = cl - 1;
        }
    }
    return res;
}

// Blanks the entry set held in dirbuf but keeps its name: the two clears spare the type and count
// in bytes 0 and 1 and the name length and hash in bytes 35 to 37. The blank set is stored before
// the old chain is freed, so the stored entry does not point at freed clusters.
static FRESULT create_always_ex(FATFS *fs, FF_DIR *dj, FIL *fp) {
    BYTE *dirb = fs->dirbuf;
    fp->obj.fs = fs;
    fat_init_alloc_info(fs, &fp->obj);  // the old chain, to free
    memset(dirb + 2, 0, 30);
    memset(dirb + 38, 0, 26);
    dirb[XDIR_Attr] = AM_ARC;
    st_dword(dirb + XDIR_CrtTime, fat_get_fattime());
    dirb[XDIR_GenFlags] = 1;
    FRESULT res = fat_store_xdir(dj);
    if (res == FR_OK && fp->obj.sclust != 0) {
        res = fat_remove_chain(&fp->obj, fp->obj.sclust, 0);
        fs->last_clst = fp->obj.sclust - 1;
    }
    return res;
}

// Walks the chain to the cluster that holds the last byte. The loop runs while more than one
// cluster remains, so a size that is an exact multiple stops on the last cluster, from which the
// next write grows the chain. With 4096-byte clusters, size 8192 takes one step; size 5000 also
// takes one, leaving 904, and lands in sector 1 of the second cluster.
static FRESULT open_at_end(FIL *fp) {
    FATFS *fs = fp->obj.fs;
    fp->fptr = fp->obj.objsize;
    DWORD bcs = (DWORD)fs->csize * SS;
    DWORD clst = fp->obj.sclust;
    FSIZE_t ofs = fp->obj.objsize;
    for (; ofs > bcs; ofs -= bcs) {
        clst = fat_get_fat(&fp->obj, clst);
        if (clst <= 1 || clst == 0xFFFFFFFF || clst >= fs->n_fatent) {
            return chain_error(clst);
        }
    }
    fp->clust = clst;
    if (ofs % SS) {
        LBA_t sc = fat_clst2sect(fs, clst);
        if (sc == 0) {
            return FR_INT_ERR;
        }
        fp->sect = sc + (DWORD)(ofs / SS);
    }
    return FR_OK;
}

FRESULT f_open(FATFS *fs, FIL *fp, const TCHAR *path, BYTE mode) {
    if (!fp) {
        return FR_INVALID_OBJECT;
    }
    // Cleared first and set for good on success, so a failed open leaves the object closed, as
    // f_close does.
    fp->obj.fs = 0;
    // Strips the bits above 0x3F, among them FA_MODIFIED, which is the engine's own and must not
    // come from the caller.
    mode &= 0x3F;
    const BYTE creates = FA_CREATE_NEW | FA_CREATE_ALWAYS | FA_OPEN_ALWAYS;
    FF_DIR dj;
    FRESULT res = fat_find_path(fs, &dj, path, mode & (FA_WRITE | creates));
    if (res == FR_OK && (dj.fn[NSFLAG] & NS_NONAME)) {
        res = FR_INVALID_NAME;
    }
    // Read after fat_find_path, which mounts the volume when needed and so settles its type.
    bool ex = fs->fs_type == FS_EXFAT;
    if (mode & creates) {
        if (res != FR_OK) {
            if (res == FR_NO_FILE) {
                res = fat_dir_register(&dj);
            }
            // A newly registered entry goes through the same blanking as an overwritten file, also
            // under FA_CREATE_NEW or FA_OPEN_ALWAYS.
            mode |= FA_CREATE_ALWAYS;
        } else if (fat_dir_attr(&dj) & (AM_RDO | AM_DIR)) {
            res = FR_DENIED;
        } else if (mode & FA_CREATE_NEW) {
            res = FR_EXIST;
        }
        if (res == FR_OK && (mode & FA_CREATE_ALWAYS)) {
            res = ex ? create_always_ex(fs, &dj, fp) : create_always_fat(fs, &dj);
            // Makes the next f_sync or f_close save the entry with its modification time, even if
            // no data is written.
            mode |= FA_MODIFIED;
        }
    } else if (res == FR_OK) {
        BYTE attr = fat_dir_attr(&dj);
        if (attr & AM_DIR) {
            res = FR_NO_FILE;
        } else if ((mode & FA_WRITE) && (attr & AM_RDO)) {
            res = FR_DENIED;
        }
    }
    if (res == FR_OK) {
        if (ex) {
            fp->obj.c_scl = dj.obj.sclust;
            // Packs the directory's size and its stat byte into one word. The low byte of the size
            // is free for this because a directory takes up whole sectors.
            fp->obj.c_size = ((DWORD)dj.obj.objsize & 0xFFFFFF00) | dj.obj.stat;
            fp->obj.c_ofs = dj.blk_ofs;
            fat_init_alloc_info(fs, &fp->obj);
        } else {
            res = fat_move_window(fs, dj.sect);
            fp->dir_sect = dj.sect;
            // Points into the window buffer, so it is usable while dir_sect is loaded; f_sync
            // loads that sector again before it follows the pointer.
            fp->dir_ptr = dj.dir;
            fp->obj.sclust = fat_ld_clust(fs, dj.dir);
            fp->obj.objsize = ld_dword(dj.dir + DIR_FileSize);
            fp->obj.stat = 0;
        }
    }
    if (res == FR_OK) {
        fp->cltbl = 0;
        fp->obj.fs = fs;
        fp->obj.id = fs->id;
        fp->flag = mode;
        fp->err = 0;
        fp->sect = 0;
        fp->fptr = 0;
        fp->clust = 0;
        if ((mode & FA_OPEN_APPEND) && fp->obj.objsize > 0) {
            res = open_at_end(fp);
        }
    }
    if (res != FR_OK) {
        fp->obj.fs = 0;
    }
    return res;
}

// The cluster of the file position at a cluster boundary: the first one, the one the fast-seek map
// names, or the next in the chain (which a write grows). 0 when a write finds the volume full.
static DWORD cluster_at_position(FIL *fp, bool grow) {
    if (fp->fptr == 0) {
        DWORD clst = fp->obj.sclust;
        // An empty file has no first cluster: a read gets 0, a write starts a new chain.
        return clst == 0 && grow ? fat_create_chain(&fp->obj, 0) : clst;
    }
    if (fp->cltbl) {
        // A mapped file does not grow: a write past the map gets 0 here, which map_position
        // reports as a full volume, and the write ends short.
        return clmt_clust(fp, fp->fptr);
    }
    return grow ? fat_create_chain(&fp->obj, fp->clust) : fat_get_fat(&fp->obj, fp->clust);
}

// Maps the file position, at a sector boundary, onto the disk for a transfer of `bytes`: steps to
// the position's cluster at a cluster boundary, then gives its sector and how many of the
// transfer's whole sectors lie in the cluster from there (*run, 0 for a partial sector). *full:
// a write found no free cluster.
static FRESULT map_position(FIL *fp, FATFS *fs, UINT bytes, bool grow, LBA_t *sect, UINT *run, bool *full) {
    *full = false;
    // The mask works as a remainder because csize is a power of two. With 8 sectors per cluster,
    // position 6144 is sector 12 of the file and sector 4 of its cluster.
    UINT csect = (UINT)(fp->fptr / SS & (fs->csize - 1u));
    if (csect == 0) {
        DWORD clst = cluster_at_position(fp, grow);
        if (clst == 0 && grow) {
            *full = true;
            return FR_OK;
        }
        if (clst < 2 || clst == 0xFFFFFFFF || clst >= fs->n_fatent) {
            return chain_error(clst);
        }
        fp->clust = clst;
        if (grow && fp->obj.sclust == 0) {
            fp->obj.sclust = clst;  // the file's first cluster
        }
    }
    LBA_t first = fat_clst2sect(fs, fp->clust);
    if (first == 0) {
        return FR_INT_ERR;
    }
    *sect = first + csect;
    // The run is cut at the cluster's end, since the next cluster may lie elsewhere: from sector 6
    // of 8, a request for 5 sectors gives 2.
    UINT cc = bytes / SS;
    *run = csect + cc > fs->csize ? fs->csize - csect : cc;
    return FR_OK;
}

FRESULT f_read(FIL *fp, void *buff, UINT btr, UINT *br) {
    BYTE *rbuff = (BYTE *)buff;
    *br = 0;
    FATFS *fs;
    FRESULT res = fat_validate(&fp->obj, &fs);
    if (res != FR_OK || (res = (FRESULT)fp->err) != FR_OK) {
        return res;
    }
    if (!(fp->flag & FA_READ)) {
        return FR_DENIED;
    }
    // The subtraction wraps when the position lies past the end; the check after it turns that
    // into nothing to read.
    FSIZE_t remain = fp->obj.objsize - fp->fptr;
    if (fp->fptr > fp->obj.objsize) {
        remain = 0;
    }
    if (btr > remain) {
        btr = (UINT)remain;
    }
    for (UINT rcnt; btr; btr -= rcnt, *br += rcnt, rbuff += rcnt, fp->fptr += rcnt) {
        if (fp->fptr % SS == 0) {
            LBA_t sect;
            UINT cc;
            bool full;
            res = map_position(fp, fs, btr, false, &sect, &cc, &full);
            if (res != FR_OK) {
                ABORT(fp, res);
            }
            if (cc > 0) {
                if (disk_read(fs->drv, rbuff, sect, cc) != RES_OK) {
                    ABORT(fp, FR_DISK_ERR);
                }
                // A dirty window holds newer data than the disk, so it is laid over the copy just
                // read. The difference is unsigned: a window sector below sect wraps to a huge
                // value and fails the test.
                if (fs->wflag && fs->winsect - sect < cc) {
                    memcpy(rbuff + (fs->winsect - sect) * SS, fs->win, SS);
                }
                rcnt = SS * cc;
                continue;
            }
            // Remembered for later calls that start inside this sector and therefore skip the
            // mapping.
            fp->sect = sect;
        }
        rcnt = SS - (UINT)(fp->fptr % SS);
        if (rcnt > btr) {
            rcnt = btr;
        }
        if (fp->sect == 0 || fat_move_window(fs, fp->sect) != FR_OK) {
            ABORT(fp, fp->sect == 0 ? FR_INT_ERR : FR_DISK_ERR);
        }
        memcpy(rbuff, fs->win + fp->fptr % SS, rcnt);
    }
    return FR_OK;
}

FRESULT f_write(FIL *fp, const void *buff, UINT btw, UINT *bw) {
    const BYTE *wbuff = (const BYTE *)buff;
    *bw = 0;
    FATFS *fs;
    FRESULT res = fat_validate(&fp->obj, &fs);
    if (res != FR_OK || (res = (FRESULT)fp->err) != FR_OK) {
        return res;
    }
    if (!(fp->flag & FA_WRITE)) {
        return FR_DENIED;
    }
    if (fs->fs_type != FS_EXFAT) {
        // FAT file sizes are 32-bit, so a write is cut to end at 0xFFFFFFFF: from 0xFFFFFF00,
        // 0x200 bytes become 0xFF. The caller sees the shortfall in *bw.
        if (fp->fptr >= 0xFFFFFFFF) {
            btw = 0;
        } else if (fp->fptr + btw > 0xFFFFFFFF) {
            btw = (UINT)(0xFFFFFFFF - fp->fptr);
        }
    }
    // The continue below still runs these step expressions, so a direct transfer of whole sectors
    // advances the position and the size just as a partial one does.
    for (UINT wcnt; btw; btw -= wcnt, *bw += wcnt, wbuff += wcnt, fp->fptr += wcnt,
                         fp->obj.objsize = fp->fptr > fp->obj.objsize ? fp->fptr : fp->obj.objsize) {
        if (fp->fptr % SS == 0) {
            LBA_t sect;
            UINT cc;
            bool full;
            res = map_position(fp, fs, btw, true, &sect, &cc, &full);
            if (full) {
                break;  // volume full: a short write
            }
            if (res != FR_OK) {
                ABORT(fp, res);
            }
            if (cc > 0) {
                if (disk_write(fs->drv, wbuff, sect, cc) != RES_OK) {
                    ABORT(fp, FR_DISK_ERR);
                }
                // The window's copy of a sector just overwritten is stale. It is refreshed and
                // marked clean, or a later flush could put old data back over the new.
                if (fs->winsect - sect < cc) {
                    memcpy(fs->win, wbuff + (fs->winsect - sect) * SS, SS);
                    fs->wflag = 0;
                }
                wcnt = SS * cc;
                continue;
            }
            if (fp->fptr >= fp->obj.objsize && fs->winsect != sect) {
                // Past the end nothing is worth reading: take the sector over blank.
                if (fat_sync_window(fs) != FR_OK) {
                    ABORT(fp, FR_DISK_ERR);
                }
                // Claiming the sector number makes fat_move_window below find the sector already
                // loaded and skip the read; the former contents were flushed just before.
                fs->winsect = sect;
                memset(fs->win, 0, SS);
            }
            fp->sect = sect;
        }
        wcnt = SS - (UINT)(fp->fptr % SS);
        if (wcnt > btw) {
            wcnt = btw;
        }
        if (fp->sect == 0 || fat_move_window(fs, fp->sect) != FR_OK) {
            ABORT(fp, fp->sect == 0 ? FR_INT_ERR : FR_DISK_ERR);
        }
        memcpy(fs->win + fp->fptr % SS, wbuff, wcnt);
        fs->wflag = 1;
    }
    fp->flag |= FA_MODIFIED;
    return FR_OK;
}

// Fills the caller's table, whose first item gives its capacity, with one pair per run of adjacent
// clusters. The chain 5, 6, 7, 20, 21 gives 6, 3, 5, 2, 20, 0. When the table is too small the
// walk goes on without storing, so the first item still returns the length needed, along with
// FR_NOT_ENOUGH_CORE.
static FRESULT build_linkmap(FIL *fp) {
    FATFS *fs = fp->obj.fs;
    DWORD *tbl = fp->cltbl;
    // The starting count of 2 covers the length item and the closing 0.
    DWORD tlen = *tbl++, ulen = 2;
    DWORD cl = fp->obj.sclust, total = 0;
    if (cl != 0) {
        do {
            DWORD tcl = cl, ncl = 0, pcl;
            ulen += 2;
            do {
                pcl = cl;
                ncl++;
                if (++total > fs->n_fatent) {
                    ABORT(fp, FR_INT_ERR);  // a cycle
                }
                cl = fat_get_fat(&fp->obj, cl);
                if (cl <= 1 || cl == 0xFFFFFFFF) {
                    ABORT(fp, chain_error(cl));
                }
            } while (cl == pcl + 1);
            if (ulen <= tlen) {
                *tbl++ = ncl;
                *tbl++ = tcl;
            }
        } while (cl < fs->n_fatent);
    }
    *fp->cltbl = ulen;
    if (ulen > tlen) {
        return FR_NOT_ENOUGH_CORE;
    }
    *tbl = 0;
    return FR_OK;
}

// Finds the target through the map instead of following the chain. The position is held to the
// file size even for writing, so a mapped file cannot be extended by seeking.
static FRESULT seek_linkmap(FIL *fp, FSIZE_t ofs) {
    FATFS *fs = fp->obj.fs;
    if (ofs > fp->obj.objsize) {
        ofs = fp->obj.objsize;
    }
    fp->fptr = ofs;
    if (ofs > 0) {
        // Using ofs - 1 finds the cluster of the byte before the position, so on a boundary clust
        // stays the cluster just finished, as a transfer leaves it.
        fp->clust = clmt_clust(fp, ofs - 1);
        LBA_t dsc = fat_clst2sect(fs, fp->clust);
        if (dsc == 0) {
            ABORT(fp, FR_INT_ERR);
        }
        dsc += (DWORD)((ofs - 1) / SS & (fs->csize - 1u));
        if (fp->fptr % SS) {
            fp->sect = dsc;
        }
    }
    return FR_OK;
}

FRESULT f_lseek(FIL *fp, FSIZE_t ofs) {
    FATFS *fs;
    FRESULT res = fat_validate(&fp->obj, &fs);
    if (res != FR_OK || (res = (FRESULT)fp->err) != FR_OK) {
        return res;
    }
    if (fp->cltbl) {
        return ofs == CREATE_LINKMAP ? build_linkmap(fp) : seek_linkmap(fp, ofs);
    }
    bool ex = fs->fs_type == FS_EXFAT;
    if (!ex && ofs >= 0x100000000ULL) {
        ofs = 0xFFFFFFFF;
    }
    if (ofs > fp->obj.objsize && !(fp->flag & FA_WRITE)) {
        ofs = fp->obj.objsize;
    }
    FSIZE_t ifptr = fp->fptr;
    fp->fptr = 0;
    LBA_t nsect = 0;
    if (ofs > 0) {
        DWORD bcs = (DWORD)fs->csize * SS;
        DWORD clst;
        // A target in the current cluster or a later one goes on from clust instead of the start
        // of the chain. With 4096-byte clusters, a seek from 5000 to 10000 restarts at 4096 with
        // 5904 to go; one step leaves 1808, so the target is in sector 3 of the next cluster.
        if (ifptr > 0 && (ofs - 1) / bcs >= (ifptr - 1) / bcs) {
            fp->fptr = (ifptr - 1) & ~(FSIZE_t)(bcs - 1);
            ofs -= fp->fptr;
            clst = fp->clust;
        } else {
            clst = fp->obj.sclust;
            if (clst == 0) {
                if (!(fp->flag & FA_WRITE)) {
                    ABORT(fp, FR_INT_ERR);  // a size without clusters
                }
                // A result of 0 is a full volume: the block below is then skipped and the position
                // stays 0.
                clst = fat_create_chain(&fp->obj, 0);
                if (clst == 1 || clst == 0xFFFFFFFF) {
                    ABORT(fp, chain_error(clst));
                }
                fp->obj.sclust = clst;
            }
            fp->clust = clst;
        }
        if (clst != 0) {
            // Stops with 1 to bcs bytes left, so a target on a cluster boundary keeps the cluster
            // before it.
            while (ofs > bcs) {
                ofs -= bcs;
                fp->fptr += bcs;
                if (fp->flag & FA_WRITE) {
                    if (ex && fp->fptr > fp->obj.objsize) {
                        // A chain without FAT links needs the size to know its end.
                        fp->obj.objsize = fp->fptr;
                        fp->flag |= FA_MODIFIED;
                    }
                    // Follows the chain or extends it, so a seek past the end in write mode
                    // allocates the clusters on its way.
                    clst = fat_create_chain(&fp->obj, clst);
                    if (clst == 0) {
                        ofs = 0;  // volume full: stop at the end of the last cluster
                        clst = fp->clust;
                        break;
                    }
                } else {
                    clst = fat_get_fat(&fp->obj, clst);
                }
                if (clst <= 1 || clst == 0xFFFFFFFF || clst >= fs->n_fatent) {
                    ABORT(fp, chain_error(clst));
                }
                fp->clust = clst;
            }
            fp->fptr += ofs;
            if (ofs % SS) {
                nsect = fat_clst2sect(fs, clst);
                if (nsect == 0) {
                    ABORT(fp, FR_INT_ERR);
                }
                nsect += (DWORD)(ofs / SS);
            }
        }
    }
    if (fp->fptr > fp->obj.objsize) {
        fp->obj.objsize = fp->fptr;
        fp->flag |= FA_MODIFIED;
    }
    if (fp->fptr % SS && nsect != fp->sect) {
        fp->sect = nsect;
    }
    return FR_OK;
}

FRESULT f_truncate(FIL *fp) {
    FATFS *fs;
    FRESULT res = fat_validate(&fp->obj, &fs);
    if (res != FR_OK || (res = (FRESULT)fp->err) != FR_OK) {
        return res;
    }
    if (!(fp->flag & FA_WRITE)) {
        return FR_DENIED;
    }
    if (fp->fptr < fp->obj.objsize) {
        // At position 0 no cluster is kept, so the first cluster number has to be cleared too.
        if (fp->fptr == 0) {
            res = fp->obj.sclust ? fat_remove_chain(&fp->obj, fp->obj.sclust, 0) : FR_OK;
            fp->obj.sclust = 0;
        } else {
            // clust holds the last byte kept, even on a boundary, so the cut begins at the cluster
            // after it; passing clust along lets fat_remove_chain end the chain there. A value of
            // n_fatent or more is the end mark, with nothing to free.
            DWORD ncl = fat_get_fat(&fp->obj, fp->clust);
            res = FR_OK;
            if (ncl == 0xFFFFFFFF) {
                res = FR_DISK_ERR;
            } else if (ncl == 1) {
                res = FR_INT_ERR;
            } else if (ncl < fs->n_fatent) {
                res = fat_remove_chain(&fp->obj, ncl, fp->clust);
            }
        }
        fp->obj.objsize = fp->fptr;
        fp->flag |= FA_MODIFIED;
        if (res != FR_OK) {
            ABORT(fp, res);
        }
    }
    return res;
}

// Saves size, first cluster and time to the directory entry, then flushes the volume. A stored err
// does not stop it, so a file can still be synced and closed after a failed transfer.
FRESULT f_sync(FIL *fp) {
    FATFS *fs;
    FRESULT res = fat_validate(&fp->obj, &fs);
    if (res != FR_OK || !(fp->flag & FA_MODIFIED)) {
        return res;
    }
    DWORD tm = fat_get_fattime();
    if (fs->fs_type == FS_EXFAT) {
        res = fat_fill_first_frag(&fp->obj);
        FF_DIR dj;
        if (res == FR_OK) {
            res = fat_load_obj_xdir(&dj, &fp->obj);
        }
        if (res == FR_OK) {
            BYTE *dirb = fs->dirbuf;
            dirb[XDIR_Attr] |= AM_ARC;
            dirb[XDIR_GenFlags] = (BYTE)(fp->obj.stat | 1);
            st_dword(dirb + XDIR_FstClus, fp->obj.sclust);
            st_qword(dirb + XDIR_FileSize, fp->obj.objsize);
            // Both lengths are set alike, so the whole file counts as written data.
            st_qword(dirb + XDIR_ValidFileSize, fp->obj.objsize);
            st_dword(dirb + XDIR_ModTime, tm);
            dirb[XDIR_ModTime10] = 0;
            st_dword(dirb + XDIR_AccTime, 0);
            res = fat_store_xdir(&dj);
        }
    } else {
        res = fat_move_window(fs, fp->dir_sect);
        if (res == FR_OK) {
            BYTE *dir = fp->dir_ptr;
            dir[DIR_Attr] |= AM_ARC;
            fat_st_clust(fs, dir, fp->obj.sclust);
            st_dword(dir + DIR_FileSize, (DWORD)fp->obj.objsize);
            st_dword(dir + DIR_ModTime, tm);
            st_word(dir + DIR_LstAccDate, 0);
            fs->wflag = 1;
        }
    }
    if (res == FR_OK) {
        res = fat_sync_fs(fs);
    }
    // Cleared after the flush has succeeded, so a failed sync is tried again by the next call.
    if (res == FR_OK) {
        fp->flag &= (BYTE)~FA_MODIFIED;
    }
    return res;
}

// If the sync fails the object stays open and the close can be repeated; on success clearing fs
// ends its use.
FRESULT f_close(FIL *fp) {
    FRESULT res = f_sync(fp);
    if (res == FR_OK) {
        FATFS *fs;
        res = fat_validate(&fp->obj, &fs);
        if (res == FR_OK) {
            fp->obj.fs = 0;
        }
    }
    return res;
}
