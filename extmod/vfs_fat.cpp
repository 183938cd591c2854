// VfsFat: the Python-visible FAT volume.
#include "extmod/vfs_fat.h"

#include "py/errno_numbers.h"
#include "py/runtime.h"

const uint8_t fresult_to_errno_table[20] = {
    0,          // FR_OK
    TW_EIO,     // FR_DISK_ERR
    TW_EIO,     // FR_INT_ERR
    TW_EBUSY,   // FR_NOT_READY
    TW_ENOENT,  // FR_NO_FILE
    TW_ENOENT,  // FR_NO_PATH
    TW_EINVAL,  // FR_INVALID_NAME
    TW_EACCES,  // FR_DENIED
    TW_EEXIST,  // FR_EXIST
    TW_EINVAL,  // FR_INVALID_OBJECT
    TW_EROFS,   // FR_WRITE_PROTECTED
    TW_ENODEV,  // FR_INVALID_DRIVE
    TW_ENODEV,  // FR_NOT_ENABLED
    TW_ENODEV,  // FR_NO_FILESYSTEM
    TW_EIO,     // FR_MKFS_ABORTED
    TW_EIO,     // FR_TIMEOUT
    TW_EIO,     // FR_LOCKED
    TW_ENOMEM,  // FR_NOT_ENOUGH_CORE
    TW_EMFILE,  // FR_TOO_MANY_OPEN_FILES
    TW_EINVAL,  // FR_INVALID_PARAMETER
};

void ov_raise_OSError_fresult(FRESULT res) {
    ov_raise_OSError(res < sizeof(fresult_to_errno_table) ? fresult_to_errno_table[res] : TW_EIO);
}

OV_DEFINE_CONST_OBJ_TYPE(ov_fat_vfs_type, OV_QSTR_VfsFat, OV_TF_NONE);
