// The import existence test: FAT volumes answer natively, other volumes through their stat().
#include <string.h>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/nlr.h"
#include "py/runtime.h"

ov_import_stat_t fat_vfs_import_stat(void *self, const char *path) {
    fs_user_mount_t *vfs = (fs_user_mount_t *)self;
    FILINFO fno;
    if (f_stat(&vfs->fatfs, path, &fno) != FR_OK) {
        return OV_IMPORT_STAT_NO_EXIST;
    }
    return (fno.fattrib & AM_DIR) ? OV_IMPORT_STAT_DIR : OV_IMPORT_STAT_FILE;
}

ov_import_stat_t ov_vfs_import_stat(const char *path) {
    const char *path_out;
    ov_vfs_mount_t *vfs = ov_vfs_lookup_path(path, &path_out);
    if (vfs == OV_VFS_NONE || vfs == OV_VFS_ROOT) {
        return OV_IMPORT_STAT_NO_EXIST;
    }
    if (ov_obj_is_type(vfs->obj, &ov_fat_vfs_type)) {
        return fat_vfs_import_stat(OV_OBJ_TO_PTR(vfs->obj), path_out);
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ov_obj_t dest[3];
        ov_load_method(vfs->obj, OV_QSTR_stat, dest);
        dest[2] = ov_obj_new_str(path_out, strlen(path_out));
        ov_obj_t st = ov_call_method_n_kw(1, 0, dest);
        size_t len;
        ov_obj_t *items;
        ov_obj_tuple_get(st, &len, &items);
        ov_import_stat_t result =
            (len > 0 && (ov_obj_get_int(items[0]) & 0x4000)) ? OV_IMPORT_STAT_DIR : OV_IMPORT_STAT_FILE;
        nlr_pop();
        return result;
    }
    return OV_IMPORT_STAT_NO_EXIST;
}
