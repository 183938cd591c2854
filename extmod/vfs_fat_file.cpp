// File objects of FAT volumes: FileIO (binary) and TextIOWrapper (text) over one open FIL, moving
// bytes through the stream protocol.
#include <string.h>

#include "extmod/vfs_fat.h"
#include "py/errno_numbers.h"
#include "py/misc.h"
#include "py/objtype.h"
#include "py/ovprint.h"
#include "py/runtime.h"
#include "py/stream.h"

// Binds an engine file record to a Python stream object. fat_vfs_open turns the mode string into
// engine flags, opens the FIL inside a new object and links that object into its volume's
// open_files list; reads, writes, seeks, flushes and closes then arrive through the protocol
// records. A null fp.obj.fs is the mark of a closed file, and close, the finaliser and the unmount
// path all depend on it. Reads and writes fail with EIO while the engine is busy, because the
// engine is not reentrant.
static int fresult_errno(FRESULT res) {
    return res < sizeof(fresult_to_errno_table) ? fresult_to_errno_table[res] : TW_EIO;
}

// ---- the volume's list of open files ----

static fat_file_obj_t *open_link(uintptr_t word) { return word == 0 ? nullptr : (fat_file_obj_t *)~word; }

// A link is the bitwise complement of the object's address, with 0 kept for the end of the list,
// so it must pass through open_link before use. The list thus holds no plain pointer to a file,
// and the finaliser has to cope with a file that is still listed.
static uintptr_t open_word(fat_file_obj_t *file) { return file == nullptr ? 0 : ~(uintptr_t)file; }

// Valid just while fp.obj.fs is set; on a closed file this would go through a null pointer.
static fs_user_mount_t *file_volume(fat_file_obj_t *file) { return (fs_user_mount_t *)file->fp.obj.fs->drv; }

static void open_list_add(fs_user_mount_t *vfs, fat_file_obj_t *file) {
    file->next_open = vfs->open_files;
    vfs->open_files = open_word(file);
}

static void open_list_remove(fs_user_mount_t *vfs, fat_file_obj_t *file) {
    // Walks the address of each link word, so the head and a middle entry are unlinked the same
    // way. With A, B, C listed, removing B overwrites A's next_open with B's. A file that is not
    // listed changes nothing.
    for (uintptr_t *link = &vfs->open_files; *link != 0; link = &open_link(*link)->next_open) {
        if (open_link(*link) == file) {
            *link = file->next_open;
            file->next_open = 0;
            return;
        }
    }
}

// Closes the file; it leaves the volume's list once the engine has let go of it.
static FRESULT file_close(fat_file_obj_t *file) {
    // Fetched before f_close, which may clear the fs pointer the volume is reached through.
    fs_user_mount_t *vfs = file_volume(file);
    FRESULT res = f_close(&file->fp);
    // If the close failed and fs is still set, the file stays listed, so fat_vfs_close_open_files
    // can still reach it.
    if (file->fp.obj.fs == nullptr) {
        open_list_remove(vfs, file);
    }
    return res;
}

void fat_vfs_close_open_files(fs_user_mount_t *vfs) {
    while (vfs->open_files != 0) {
        fat_file_obj_t *file = open_link(vfs->open_files);
        // The head is unlinked before its close, so the loop ends whatever f_close returns.
        vfs->open_files = file->next_open;
        file->next_open = 0;
        f_close(&file->fp);
        // Set even after a failed close, so that a later close() returns at once and the finaliser
        // leaves the volume alone.
        file->fp.obj.fs = nullptr;
    }
}

// ---- file objects ----

static void file_obj_print(const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind) {
    (void)kind;
    ov_printf(print, "<io.%q %p>", ov_obj_get_type(self_in)->name, OV_OBJ_TO_PTR(self_in));
}

static ov_uint_t file_obj_read(ov_obj_t self_in, void *buf, ov_uint_t size, int *errcode) {
    fat_file_obj_t *self = (fat_file_obj_t *)OV_OBJ_TO_PTR(self_in);
    if (fat_vfs_engine_busy()) {
        *errcode = TW_EIO;
        return OV_STREAM_ERROR;
    }
    UINT n = 0;
    FRESULT res = f_read(&self->fp, buf, size, &n);
    if (res != FR_OK) {
        *errcode = fresult_errno(res);
        return OV_STREAM_ERROR;
    }
    // A count below size is no error: it means the end of the file was reached, and 0 that nothing
    // was left.
    return n;
}

static ov_uint_t file_obj_write(ov_obj_t self_in, const void *buf, ov_uint_t size, int *errcode) {
    fat_file_obj_t *self = (fat_file_obj_t *)OV_OBJ_TO_PTR(self_in);
    if (fat_vfs_engine_busy()) {
        *errcode = TW_EIO;
        return OV_STREAM_ERROR;
    }
    UINT n = 0;
    FRESULT res = f_write(&self->fp, buf, size, &n);
    if (res != FR_OK) {
        *errcode = fresult_errno(res);
        return OV_STREAM_ERROR;
    }
    // The engine reports a full volume as FR_OK with a short count, so it needs a test of its own.
    if (n != size) {
        *errcode = TW_ENOSPC;  // the volume is full; what fitted stays in the file
        return OV_STREAM_ERROR;
    }
    return n;
}

static ov_uint_t file_obj_ioctl(ov_obj_t self_in, ov_uint_t request, ov_uint_t arg, int *errcode) {
    fat_file_obj_t *self = (fat_file_obj_t *)OV_OBJ_TO_PTR(self_in);
    // Tested ahead of the busy check, so closing a file twice succeeds even during an engine call.
    if (request == OV_STREAM_CLOSE && self->fp.obj.fs == nullptr) {
        return 0;
    }
    if (fat_vfs_engine_busy()) {
        *errcode = TW_EIO;
        return OV_STREAM_ERROR;
    }
    FRESULT res;
    switch (request) {
        case OV_STREAM_SEEK: {
            // The argument is the address of a record used both ways: it brings offset and whence,
            // and takes back the resulting position. Whence 1 with offset 0 therefore just reports
            // where the file is.
            ov_stream_seek_t *s = (ov_stream_seek_t *)(uintptr_t)arg;
            int64_t base;
            switch (s->whence) {
                case 0: base = 0; break;
                case 1: base = (int64_t)f_tell(&self->fp); break;
                case 2: base = (int64_t)f_size(&self->fp); break;
                default: base = -1; break;
            }
            if (base >= 0) {
                // Signed arithmetic: a target before the start is refused, never wrapped into a
                // huge position (which a write mode would grow the file to).
                int64_t target = base + (int64_t)s->offset;
                if (target < 0) {
                    *errcode = TW_EINVAL;
                    return OV_STREAM_ERROR;
                }
                f_lseek(&self->fp, (FSIZE_t)target);
            }
            // Read back from the engine, since f_lseek may stop short of the target, as it does at
            // the end of a file not open for writing.
            s->offset = (int32_t)(uint32_t)f_tell(&self->fp);
            return 0;
        }
        case OV_STREAM_FLUSH: res = f_sync(&self->fp); break;
        case OV_STREAM_CLOSE: res = file_close(self); break;
        default: *errcode = TW_EINVAL; return OV_STREAM_ERROR;
    }
    if (res != FR_OK) {
        *errcode = fresult_errno(res);
        return OV_STREAM_ERROR;
    }
    return 0;
}

// The finaliser: a file dropped without close() is closed; errors cannot be reported here.
static ov_obj_t file_obj___del__(ov_obj_t self_in) {
    fat_file_obj_t *self = (fat_file_obj_t *)OV_OBJ_TO_PTR(self_in);
    if (self->fp.obj.fs != nullptr) {
        // The object goes whether or not the close succeeds (a Python device may even raise in
        // it): it leaves the volume's list first.
        open_list_remove(file_volume(self), self);
        // The finaliser may run in the middle of an engine call, where a nested f_close would
        // disturb the shared window and buffers.
        if (!fat_vfs_engine_busy()) {
            f_close(&self->fp);
        }
    }
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(file_obj___del___obj, file_obj___del__);

static const ov_rom_map_elem_t vfs_fat_rawfile_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_read), OV_ROM_PTR(&ov_stream_read_obj)},
    {OV_ROM_QSTR(OV_QSTR_readinto), OV_ROM_PTR(&ov_stream_readinto_obj)},
    {OV_ROM_QSTR(OV_QSTR_readline), OV_ROM_PTR(&ov_stream_unbuffered_readline_obj)},
    {OV_ROM_QSTR(OV_QSTR_readlines), OV_ROM_PTR(&ov_stream_unbuffered_readlines_obj)},
    {OV_ROM_QSTR(OV_QSTR_write), OV_ROM_PTR(&ov_stream_write_obj)},
    {OV_ROM_QSTR(OV_QSTR_flush), OV_ROM_PTR(&ov_stream_flush_obj)},
    {OV_ROM_QSTR(OV_QSTR_close), OV_ROM_PTR(&ov_stream_close_obj)},
    {OV_ROM_QSTR(OV_QSTR_seek), OV_ROM_PTR(&ov_stream_seek_obj)},
    {OV_ROM_QSTR(OV_QSTR_tell), OV_ROM_PTR(&ov_stream_tell_obj)},
    {OV_ROM_QSTR(OV_QSTR___del__), OV_ROM_PTR(&file_obj___del___obj)},
    {OV_ROM_QSTR(OV_QSTR___enter__), OV_ROM_PTR(&ov_identity_obj)},
    {OV_ROM_QSTR(OV_QSTR___exit__), OV_ROM_PTR(&ov_stream___exit___obj)},
};
static OV_DEFINE_CONST_DICT(vfs_fat_rawfile_locals_dict, vfs_fat_rawfile_locals_dict_table);

static const ov_stream_p_t vfs_fat_fileio_stream_p = {
    0, file_obj_read, file_obj_write, file_obj_ioctl, 0, 0, 0, 0,
};

// Same handlers as the binary record; the 1 in the fifth field is what sets the text type apart.
static const ov_stream_p_t vfs_fat_textio_stream_p = {
    0, file_obj_read, file_obj_write, file_obj_ioctl, 1, 0, 0, 0,
};

OV_DEFINE_CONST_OBJ_TYPE(ov_type_vfs_fat_fileio, OV_QSTR_FileIO, OV_TF_ITER_STREAM, print, file_obj_print, protocol,
                         &vfs_fat_fileio_stream_p, locals_dict, &vfs_fat_rawfile_locals_dict);

OV_DEFINE_CONST_OBJ_TYPE(ov_type_vfs_fat_textio, OV_QSTR_TextIOWrapper, OV_TF_ITER_STREAM, print, file_obj_print,
                         protocol, &vfs_fat_textio_stream_p, locals_dict, &vfs_fat_rawfile_locals_dict);

// Read-only files get a fast-seek map, so that seeks need not walk the FAT.
static void build_fast_seek_map(FIL *fp) {
    // A first pass over a two-word table just learns the size: the engine stores the length it
    // needs in word 0. A table that is too small is an expected outcome here, so the result is
    // ignored and fp->err alone stops the build.
    DWORD probe[2] = {2, 0};
    fp->cltbl = probe;
    f_lseek(fp, CREATE_LINKMAP);
    fp->cltbl = nullptr;
    if (fp->err != 0) {
        return;
    }
    // If the engine stored 4, this gives (4 + 1) * 2 = 10 words, which covers the length asked
    // for.
    size_t words = ((size_t)probe[0] + 1) * 2;
    DWORD *map = (DWORD *)m_malloc_maybe(words * sizeof(DWORD));
    // The map is optional: with cltbl null the file works and seeks follow the FAT.
    if (map == nullptr) {
        return;
    }
    // Word 0 must hold the table's capacity before the second pass, which fills the rest.
    map[0] = (DWORD)words;
    fp->cltbl = map;
    if (f_lseek(fp, CREATE_LINKMAP) != FR_OK) {
        fp->cltbl = nullptr;
        m_free(map);
    }
}

static ov_obj_t fat_vfs_open(ov_obj_t self_in, ov_obj_t path_in, ov_obj_t mode_in) {
    fat_vfs_check_engine_free();
    fs_user_mount_t *vfs = (fs_user_mount_t *)OV_OBJ_TO_PTR(ov_obj_native_self(self_in, &ov_fat_vfs_type));
    const char *mode_s = ov_obj_str_get_str(mode_in);
    BYTE mode = 0;
    // Counters enforce one of r, w, x, a, at most one plus sign and at most one of b, t, in any
    // order. "rb+" counts 1, 1, 1 and passes; "rw" counts two kinds and is refused.
    int n_kind = 0, n_plus = 0, n_type = 0;
    bool bad = false;
    const ov_obj_type_t *type = &ov_type_vfs_fat_textio;
    for (const char *m = mode_s; *m != '\0'; m++) {
        switch (*m) {
            case 'r':
                mode |= FA_READ;
                n_kind++;
                break;
            case 'w':
                mode |= FA_WRITE | FA_CREATE_ALWAYS;
                n_kind++;
                break;
            case 'x':
                mode |= FA_WRITE | FA_CREATE_NEW;
                n_kind++;
                break;
            case 'a':
                mode |= FA_WRITE | FA_OPEN_ALWAYS;
                n_kind++;
                break;
            case '+':
                mode |= FA_READ | FA_WRITE;
                n_plus++;
                break;
            case 'b':
                type = &ov_type_vfs_fat_fileio;
                n_type++;
                break;
            case 't':
                type = &ov_type_vfs_fat_textio;
                n_type++;
                break;
            default: bad = true; break;
        }
    }
    if (bad || n_kind != 1 || n_plus > 1 || n_type > 1) {
        ov_raise_ValueError_varg(OV_MSG("Invalid %q"), OV_QSTR_mode);
    }
    // Refused before f_open, because mode w already empties an existing file there.
    if ((mode & FA_WRITE) && !fat_vfs_python_may_write(vfs)) {
        ov_raise_OSError(TW_EROFS);
    }
    const char *path = ov_obj_str_get_str(path_in);
    fat_file_obj_t *o = ov_obj_malloc_with_finaliser(fat_file_obj_t, type);
    FRESULT res = f_open(&vfs->fatfs, &o->fp, path, mode);
    if (res != FR_OK) {
        // Must be null before the object is given up, since the finaliser takes a non-null fs for
        // an open file.
        o->fp.obj.fs = nullptr;
        m_free(o);
        ov_raise_OSError_errno_str(fresult_errno(res), path_in);
    }
    // Equality admits plain reading alone: the map records the chain as it is now, and a file that
    // can grow would outdate it.
    if (mode == FA_READ) {
        build_fast_seek_map(&o->fp);
    }
    // Only mode a sets this flag, so this is where appending moves to the end.
    if (mode & FA_OPEN_ALWAYS) {
        f_lseek(&o->fp, f_size(&o->fp));
    }
    open_list_add(vfs, o);
    return OV_OBJ_FROM_PTR(o);
}
OV_DEFINE_CONST_FUN_OBJ_3(fat_vfs_open_obj, fat_vfs_open);
