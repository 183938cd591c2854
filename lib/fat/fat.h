// FAT filesystem engine: FAT12, FAT16, FAT32 and exFAT on 512-byte-sector block devices.
//
// Guarantees:
// - No logical-drive table: every call takes the volume record (FATFS) or an object opened on it.
//   The volume's `drv` is passed unchanged to the disk layer (fat_disk.h), the only way out of here.
// - One sector window per volume: every sector read or changed outside whole-sector file transfers
//   passes through `win`; a sector held in the window is never read again while it is held.
// - Not reentrant: the long-name buffers are static and shared by all volumes, so only one thread
//   calls the engine.
// - Every operation that changes the volume ends by writing the window, FSINFO and a disk sync,
//   so a successful change is on the disk when it returns.
// - Cluster chains read from disk are never trusted: walks are bounded by the cluster count, and a
//   cluster that maps to no sector is an internal error, never sector 0.
// - No heap, no exceptions: the engine needs no memory beyond its records and static buffers.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef unsigned int UINT;
typedef uint16_t WCHAR;
typedef char TCHAR;
typedef uint64_t FSIZE_t;  // file sizes and positions
typedef uint32_t LBA_t;    // sector numbers

// Result codes.
typedef enum : BYTE {
    FR_OK = 0,
    FR_DISK_ERR,
    FR_INT_ERR,
    FR_NOT_READY,
    FR_NO_FILE,
    FR_NO_PATH,
    FR_INVALID_NAME,
    FR_DENIED,
    FR_EXIST,
    FR_INVALID_OBJECT,
    FR_WRITE_PROTECTED,
    FR_INVALID_DRIVE,
    FR_NOT_ENABLED,
    FR_NO_FILESYSTEM,
    FR_MKFS_ABORTED,
    FR_TIMEOUT,
    FR_LOCKED,
    FR_NOT_ENOUGH_CORE,
    FR_TOO_MANY_OPEN_FILES,
    FR_INVALID_PARAMETER,
} FRESULT;

// Filesystem types (FATFS.fs_type).
enum : BYTE { FS_FAT12 = 1, FS_FAT16 = 2, FS_FAT32 = 3, FS_EXFAT = 4 };

// Open mode bits (f_open).
enum : BYTE {
    FA_READ = 0x01,
    FA_WRITE = 0x02,
    FA_CREATE_NEW = 0x04,
    FA_CREATE_ALWAYS = 0x08,
    FA_OPEN_ALWAYS = 0x10,
    FA_OPEN_APPEND = 0x20,
};

// Attribute bits.
enum : BYTE { AM_RDO = 0x01, AM_HID = 0x02, AM_SYS = 0x04, AM_VOL = 0x08, AM_DIR = 0x10, AM_ARC = 0x20 };

// Format options (f_mkfs).
enum : BYTE { FM_FAT = 0x01, FM_FAT32 = 0x02, FM_EXFAT = 0x04, FM_ANY = 0x07, FM_SFD = 0x08 };

// f_lseek offset that builds the fast-seek map instead of moving.
#define CREATE_LINKMAP ((FSIZE_t)0 - 1)

typedef struct FATFS {
    void *drv;         // the owning volume object, passed to every disk call
    BYTE part;         // 0 = find the volume; 1..4 = that MBR entry only
    BYTE fs_type;      // 0 = not mounted, else FS_FAT12..FS_EXFAT
    BYTE n_fats;       // number of FATs
    BYTE wflag;        // the window holds unwritten changes
    BYTE fsi_flag;     // bit 0: free count or hint changed; bit 7: no usable FSINFO
    WORD id;           // mount number
    WORD n_rootdir;    // FAT12/16 root directory entries
    WORD csize;        // sectors per cluster
    WCHAR *lfnbuf;     // shared long-name buffer
    BYTE *dirbuf;      // shared exFAT entry-set buffer
    DWORD last_clst;   // allocation hint; all ones = none
    DWORD free_clst;   // free clusters; all ones = not counted
    DWORD cdir;        // current directory's start cluster; 0 = root
    DWORD cdc_scl;     // exFAT: parent of the current directory (start cluster,
    DWORD cdc_size;    //   size with chain status in the low byte,
    DWORD cdc_ofs;     //   entry offset)
    DWORD n_fatent;    // clusters + 2
    DWORD fsize;       // sectors per FAT
    LBA_t volbase;     // first sector of the volume
    LBA_t fatbase;     // first sector of the FAT
    LBA_t dirbase;     // FAT12/16: first root sector; FAT32/exFAT: root start cluster
    LBA_t database;    // first sector of cluster 2
    LBA_t bitbase;     // exFAT: first sector of the allocation bitmap
    LBA_t upcase;      // exFAT: first sector of the volume's up-case table (0 = not usable)
    DWORD upcase_len;  // exFAT: its length in bytes
    LBA_t winsect;     // sector in the window; all ones = none
    alignas(8) BYTE win[512];
} FATFS;

// Header of every open object.
typedef struct {
    FATFS *fs;
    WORD id;  // the volume's id at open
    BYTE attr;
    BYTE stat;     // exFAT chain status: 0 FAT chain, 2 contiguous, 3 contiguous then FAT; bit 2 grown
    DWORD sclust;  // start cluster, 0 = none
    FSIZE_t objsize;
    DWORD n_cont;  // exFAT: clusters of the contiguous first part
    DWORD n_frag;  // exFAT: clusters at the growing end not yet linked in the FAT
    DWORD c_scl;   // exFAT: containing directory's start cluster,
    DWORD c_size;  //   its size with chain status in the low byte,
    DWORD c_ofs;   //   and the offset of this object's entry set in it
} FFOBJID;

typedef struct {
    FFOBJID obj;
    BYTE flag;  // mode bits plus FA_MODIFIED
    BYTE err;   // abort code
    FSIZE_t fptr;
    DWORD clust;     // cluster of fptr
    LBA_t sect;      // sector of fptr (0 = none)
    LBA_t dir_sect;  // FAT: sector of the directory entry
    BYTE *dir_ptr;   // FAT: the entry in the window
    DWORD *cltbl;    // fast-seek map or null
} FIL;

typedef struct {
    FFOBJID obj;
    DWORD dptr;  // byte offset of the current entry
    DWORD clust;
    LBA_t sect;        // 0 = end of table
    BYTE *dir;         // the entry in the window
    BYTE fn[12];       // short name being looked up + name status
    DWORD blk_ofs;     // first entry of the current block; all ones = none
    DWORD watch_clst;  // path resolution sets watch_hit when it passes this start cluster
    BYTE watch_hit;    //   (FAT_NO_WATCH: none); rename's move-into-itself check uses it
} FF_DIR;

#define FAT_NO_WATCH 0xFFFFFFFF

typedef struct {
    FSIZE_t fsize;
    WORD fdate;
    WORD ftime;
    BYTE fattrib;
    TCHAR altname[13];
    TCHAR fname[256];
} FILINFO;

FRESULT f_mount(FATFS *fs);
FRESULT f_open(FATFS *fs, FIL *fp, const TCHAR *path, BYTE mode);
FRESULT f_close(FIL *fp);
FRESULT f_read(FIL *fp, void *buff, UINT btr, UINT *br);
FRESULT f_write(FIL *fp, const void *buff, UINT btw, UINT *bw);
FRESULT f_lseek(FIL *fp, FSIZE_t ofs);
FRESULT f_truncate(FIL *fp);
FRESULT f_sync(FIL *fp);
FRESULT f_opendir(FATFS *fs, FF_DIR *dp, const TCHAR *path);
FRESULT f_closedir(FF_DIR *dp);
FRESULT f_readdir(FF_DIR *dp, FILINFO *fno);
FRESULT f_stat(FATFS *fs, const TCHAR *path, FILINFO *fno);
FRESULT f_unlink(FATFS *fs, const TCHAR *path);
// Moves a file over an existing file without a moment where neither name holds data (FAT; FR_EXIST
// for exFAT or when either is a directory).
FRESULT f_replace(FATFS *fs, const TCHAR *path_old, const TCHAR *path_new);
FRESULT f_mkdir(FATFS *fs, const TCHAR *path);
FRESULT f_rename(FATFS *fs, const TCHAR *path_old, const TCHAR *path_new);
FRESULT f_utime(FATFS *fs, const TCHAR *path, const FILINFO *fno);
FRESULT f_chdir(FATFS *fs, const TCHAR *path);
FRESULT f_getcwd(FATFS *fs, TCHAR *buff, UINT len);
FRESULT f_getfree(FATFS *fs, DWORD *nclst);
FRESULT f_getlabel(FATFS *fs, TCHAR *label, DWORD *vsn);
FRESULT f_setlabel(FATFS *fs, const TCHAR *label);
FRESULT f_mkfs(FATFS *fs, BYTE opt, DWORD au, void *work, UINT len);

#define f_tell(fp) ((fp)->fptr)
#define f_size(fp) ((fp)->obj.objsize)
#define f_eof(fp) ((fp)->fptr == (fp)->obj.objsize)
#define f_error(fp) ((fp)->err)

// Time stamps for new and changed entries: the override when nonzero, else 2016-09-01 16:43:34.
DWORD fat_get_fattime(void);
void fat_override_fattime(DWORD time);

// Volume serial for f_mkfs: 4 random bytes, else the first 4 bytes of the processor's unique id.
// The port fills these slots; with neither the serial is 0.
extern bool (*fat_random_source)(BYTE *buf, UINT len);
extern void (*fat_uid_source)(BYTE *buf, UINT len);
DWORD fat_make_volid(void);

// The longest label f_getlabel writes: 11 characters of up to 3 UTF-8 bytes and the terminator.
#define FAT_LABEL_BUF 34
