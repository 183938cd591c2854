// Byte reader over a file for the lexer: files on FAT volumes are read straight through the
// engine, 25 bytes at a time, so compiling an imported module needs no Python file object.
#include <string.h>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/errno_numbers.h"
#include "py/misc.h"
#include "py/reader.h"
#include "py/runtime.h"

namespace {

constexpr uint8_t READER_BUF_SIZE = 25;

struct reader_fat_t {
    FIL fp;
    uint8_t bufpos;
    uint8_t buflen;
    uint8_t bufsize;
    bool failed;
    uint8_t buf[READER_BUF_SIZE];
};

uint32_t reader_fat_readbyte(void *data) {
    reader_fat_t *r = (reader_fat_t *)data;
    if (r->bufpos >= r->buflen) {
        if (r->failed || r->buflen < r->bufsize) {
            return OV_READER_EOF;
        }
        UINT n = 0;
        if (fat_vfs_engine_busy() || f_read(&r->fp, r->buf, r->bufsize, &n) != FR_OK || n == 0) {
            r->failed = true;  // a read error ends the input; every later call ends it too
            r->buflen = 0;
            return OV_READER_EOF;
        }
        r->buflen = (uint8_t)n;
        r->bufpos = 0;
    }
    return r->buf[r->bufpos++];
}

void reader_fat_close(void *data) {
    reader_fat_t *r = (reader_fat_t *)data;
    f_close(&r->fp);
    m_free(r);
}

}  // namespace

void ov_reader_new_file(ov_reader_t *reader, const char *filename) {
    const char *path;
    ov_vfs_mount_t *vfs = ov_vfs_lookup_path(filename, &path);
    if (vfs == OV_VFS_NONE) {
        ov_raise_OSError(TW_ENODEV);
    }
    if (vfs == OV_VFS_ROOT) {
        ov_raise_OSError(TW_EISDIR);
    }
    if (!ov_obj_is_type(vfs->obj, &ov_fat_vfs_type)) {
        ov_raise_OSError(TW_ENODEV);
    }
    fs_user_mount_t *fat = (fs_user_mount_t *)OV_OBJ_TO_PTR(vfs->obj);
    fat_vfs_check_engine_free();
    reader_fat_t *r = (reader_fat_t *)m_malloc(sizeof(reader_fat_t));
    memset(r, 0, sizeof *r);
    FRESULT res = f_open(&fat->fatfs, &r->fp, path, FA_READ);
    if (res != FR_OK) {
        m_free(r);
        ov_raise_OSError_fresult(res);
    }
    r->bufsize = READER_BUF_SIZE;
    UINT n = 0;
    res = f_read(&r->fp, r->buf, r->bufsize, &n);
    if (res != FR_OK) {
        f_close(&r->fp);
        m_free(r);
        ov_raise_OSError_fresult(res);
    }
    r->buflen = (uint8_t)n;
    reader->data = r;
    reader->readbyte = reader_fat_readbyte;
    reader->close = reader_fat_close;
}
