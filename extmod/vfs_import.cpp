// The import existence test: volume types with a protocol record answer natively, other volumes
// through their stat().
#include <string.h>

#include "extmod/vfs.h"
#include "py/nlr.h"
#include "py/runtime.h"

// Tells the importer whether a path is missing, a file or a directory. The lookup splits it into a
// mount and a remaining path, which go to the type's native test or to a Python stat() call; an
// exception there counts as missing.
ov_import_stat_t ov_vfs_import_stat(const char *path) {
    const char *path_out;
    ov_vfs_mount_t *vfs = ov_vfs_lookup_path(path, &path_out);
    if (vfs == OV_VFS_NONE || vfs == OV_VFS_ROOT) {
        return OV_IMPORT_STAT_NO_EXIST;
    }
    const ov_vfs_proto_t *proto =
        (const ov_vfs_proto_t *)OV_OBJ_TYPE_GET_SLOT_OR_NULL(ov_obj_get_type(vfs->obj), protocol);
    if (proto != nullptr && proto->name == OV_VFS_PROTO_NAME) {
        return proto->import_stat(OV_OBJ_TO_PTR(vfs->obj), path_out);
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
        // Bit 0x4000 of the first item marks a directory: 0x41ED has it, 0x81A4 does not.
        ov_import_stat_t result =
            (len > 0 && (ov_obj_get_int(items[0]) & 0x4000)) ? OV_IMPORT_STAT_DIR : OV_IMPORT_STAT_FILE;
        nlr_pop();
        return result;
    }
    return OV_IMPORT_STAT_NO_EXIST;
}
