// The settings reader: keys of "/settings.toml" on the internal drive, read straight through the
// FAT engine, so it works before and between program runs. No state is kept between queries.
#pragma once

#include <stddef.h>

#include "py/misc.h"
#include "py/obj.h"

typedef enum {
    SETTINGS_OK = 0,
    SETTINGS_ERR_OPEN = 1,
    SETTINGS_ERR_UNICODE = 2,
    SETTINGS_ERR_LENGTH = 3,
    SETTINGS_ERR_NOT_FOUND = 4,
    SETTINGS_ERR_BAD_VALUE = 5,
} settings_err_t;

settings_err_t settings_get_str(const char *key, char *buffer, size_t size);
settings_err_t settings_get_int(const char *key, ov_int_t *value);
settings_err_t settings_get_obj(const char *key, ov_obj_t *value);
settings_err_t settings_get_raw_vstr(const char *key, vstr_t *vstr);
settings_err_t settings_get_vstr(const char *key, vstr_t *vstr, bool *quoted);
settings_err_t settings_get_buf_terminated(const char *key, char *buffer, size_t size, bool *quoted);
