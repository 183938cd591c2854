// Internals shared by the units of the FAT engine.
#pragma once

#include <string.h>

#include "lib/fat/fat_disk.h"
#include "lib/fat/fat.h"

#define SS 512u                 // sector size
#define MAX_DIR 0x200000u       // FAT directory table limit in bytes
#define MAX_DIR_EX 0x10000000u  // exFAT directory table limit in bytes
#define MAX_LFN 255u
#define FA_MODIFIED 0x40
#define AM_LFN 0x0F
#define AM_MASK 0x3F

// Name status bits (FF_DIR.fn[NSFLAG]).
#define NSFLAG 11
#define NS_LOSS 0x01
#define NS_LFN 0x02
#define NS_LAST 0x04
#define NS_BODY 0x08
#define NS_EXT 0x10
#define NS_DOT 0x20
#define NS_NOLFN 0x40
#define NS_NONAME 0x80

// Directory entry fields.
#define DIR_Name 0
#define DIR_Attr 11
#define DIR_NTres 12
#define DIR_CrtTime 14
#define DIR_LstAccDate 18
#define DIR_FstClusHI 20
#define DIR_ModTime 22
#define DIR_FstClusLO 26
#define DIR_FileSize 28
#define LDIR_Ord 0
#define LDIR_Attr 11
#define LDIR_Type 12
#define LDIR_Chksum 13
#define LDIR_FstClusLO 26

// exFAT entry types and set fields.
#define ET_BITMAP 0x81
#define ET_UPCASE 0x82
#define ET_VLABEL 0x83
#define ET_FILEDIR 0x85
#define ET_STREAM 0xC0
#define ET_FILENAME 0xC1
#define XDIR_NumSec 1
#define XDIR_SetSum 2
#define XDIR_Attr 4
#define XDIR_CrtTime 8
#define XDIR_ModTime 12
#define XDIR_AccTime 16
#define XDIR_ModTime10 21
#define XDIR_GenFlags 33
#define XDIR_NumName 35
#define XDIR_NameHash 36
#define XDIR_ValidFileSize 40
#define XDIR_FstClus 52
#define XDIR_FileSize 56
#define XDIR_ENTRIES 19  // largest entry set: file, stream, 17 name entries
#define XDIR_BUF (XDIR_ENTRIES * 32)

static inline WORD ld_word(const BYTE *p) { return (WORD)(p[0] | (p[1] << 8)); }
static inline DWORD ld_dword(const BYTE *p) {
    return (DWORD)p[0] | ((DWORD)p[1] << 8) | ((DWORD)p[2] << 16) | ((DWORD)p[3] << 24);
}
static inline QWORD ld_qword(const BYTE *p) { return ld_dword(p) | ((QWORD)ld_dword(p + 4) << 32); }
static inline void st_word(BYTE *p, WORD v) {
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
}
static inline void st_dword(BYTE *p, DWORD v) {
    st_word(p, (WORD)v);
    st_word(p + 2, (WORD)(v >> 16));
}
static inline void st_qword(BYTE *p, QWORD v) {
    st_dword(p, (DWORD)v);
    st_dword(p + 4, (DWORD)(v >> 32));
}

// Unicode and code page 437 (fat_unicode.cpp).
DWORD fat_tchar2uni(const TCHAR **str);
UINT fat_put_utf(DWORD chr, TCHAR *buf, UINT szb);
WCHAR ff_uni2oem(DWORD uni);
WCHAR ff_oem2uni(WCHAR oem);
DWORD ff_wtoupper(DWORD uni);

// Window, FAT entries and chains (fat_chain.cpp).
FRESULT fat_sync_window(FATFS *fs);
FRESULT fat_move_window(FATFS *fs, LBA_t sect);
FRESULT fat_sync_fs(FATFS *fs);
LBA_t fat_clst2sect(const FATFS *fs, DWORD clst);
DWORD fat_get_fat(FFOBJID *obj, DWORD clst);
FRESULT fat_put_fat(FATFS *fs, DWORD clst, DWORD val);
DWORD fat_create_chain(FFOBJID *obj, DWORD clst);
FRESULT fat_remove_chain(FFOBJID *obj, DWORD clst, DWORD pclst);
FRESULT fat_fill_first_frag(FFOBJID *obj);
FRESULT fat_dir_clear(FATFS *fs, DWORD clst);
FRESULT fat_change_bitmap(FATFS *fs, DWORD clst, DWORD ncl, int bv);

// Directory entries, names and paths (fat_dir.cpp).
DWORD fat_ld_clust(const FATFS *fs, const BYTE *dir);
void fat_st_clust(const FATFS *fs, BYTE *dir, DWORD cl);
FRESULT fat_dir_sdi(FF_DIR *dp, DWORD ofs);
FRESULT fat_dir_next(FF_DIR *dp, int stretch);
FRESULT fat_dir_alloc(FF_DIR *dp, UINT n_ent);
FRESULT fat_dir_read(FF_DIR *dp, int vol);
FRESULT fat_dir_find(FF_DIR *dp);
FRESULT fat_dir_register(FF_DIR *dp);
FRESULT fat_dir_remove(FF_DIR *dp);
FRESULT fat_follow_path(FF_DIR *dp, const TCHAR *path);
void fat_get_fileinfo(FF_DIR *dp, FILINFO *fno);
BYTE fat_dir_attr(FF_DIR *dp);
WORD fat_xdir_sum(const BYTE *dirb);
FRESULT fat_load_xdir(FF_DIR *dp);
FRESULT fat_load_obj_xdir(FF_DIR *dp, const FFOBJID *obj);
FRESULT fat_store_xdir(FF_DIR *dp);
void fat_init_alloc_info(FATFS *fs, FFOBJID *obj);
BYTE fat_sum_sfn(const BYTE *dir);
WCHAR fat_ex_upcase(FATFS *fs, WCHAR wc);
FRESULT fat_reload_lfn(FF_DIR *dp);

// The prologue of the path operations: mounts the volume when needed (mode 1: for writing),
// clears the cursor (no watch) and resolves path into it.
FRESULT fat_find_path(FATFS *fs, FF_DIR *dj, const TCHAR *path, BYTE mode);
// The same for a change of one named entry: a path naming no entry, "." or ".." is refused.
FRESULT fat_find_entry(FATFS *fs, FF_DIR *dj, const TCHAR *path);

// Volume (fat_volume.cpp).
FRESULT fat_find_volume(FATFS *fs, BYTE mode);
FRESULT fat_validate(FFOBJID *obj, FATFS **rfs);
