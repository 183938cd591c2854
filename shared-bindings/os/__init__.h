// The os module: current directory, path operations on the mounted volumes, settings values,
// random bytes and the system's identity. Paths are made absolute against the current directory
// before they are looked up in the mount table (rename passes them unchanged).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"

extern const ov_obj_module_t ov_module_os;

ov_obj_t common_hal_os_uname(void);
void common_hal_os_chdir(const char *path);
ov_obj_t common_hal_os_getcwd(void);
ov_obj_t common_hal_os_getenv(const char *key, ov_obj_t default_val);
ov_obj_t common_hal_os_listdir(const char *path);
void common_hal_os_mkdir(const char *path);
void common_hal_os_remove(const char *path);
void common_hal_os_rename(const char *old_path, const char *new_path);
void common_hal_os_rmdir(const char *path);
ov_obj_t common_hal_os_stat(const char *path);
ov_obj_t common_hal_os_statvfs(const char *path);
void common_hal_os_utime(const char *path, ov_obj_t times);
void common_hal_os_sync(void);
// Fills buffer from the cryptographic random source; false when the source fails.
bool common_hal_os_urandom(uint8_t *buffer, ov_uint_t length);

// A new absolute path on the collected heap: path joined to the current directory unless it starts
// with "/", and normalised when it holds a ".." component.
const char *common_hal_os_path_abspath(const char *path);
