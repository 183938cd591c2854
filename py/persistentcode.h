// Precompiled .orv files: the loader that turns one into a module's tables and raw-code tree.
//
// The file holds the header, the interned-string and constant tables, and the raw codes depth
// first, their function data byte for byte as the compiler lays it out in memory. Nothing runs
// before every function has passed the verifier: a file that fails is refused with ValueError.
#pragma once

#include "py/emitglue.h"
#include "py/reader.h"

#define OV_PERSISTENT_MAGIC ('T')
#define OV_PERSISTENT_MAGIC_OTHER ('O')
#define OV_PERSISTENT_VERSION (6)
#define OV_PERSISTENT_SMALL_INT_BITS (31)

enum {
    OV_PERSISTENT_OBJ_FUN_TABLE = 0,
    OV_PERSISTENT_OBJ_NONE = 1,
    OV_PERSISTENT_OBJ_FALSE = 2,
    OV_PERSISTENT_OBJ_TRUE = 3,
    OV_PERSISTENT_OBJ_ELLIPSIS = 4,
    OV_PERSISTENT_OBJ_STR = 5,
    OV_PERSISTENT_OBJ_BYTES = 6,
    OV_PERSISTENT_OBJ_INT = 7,
    OV_PERSISTENT_OBJ_FLOAT = 8,
    OV_PERSISTENT_OBJ_COMPLEX = 9,
    OV_PERSISTENT_OBJ_TUPLE = 10,
};

// Deepest nesting of raw codes and of constant tuples a file may have.
#define OV_PERSISTENT_MAX_DEPTH (32)

// cm->context is prepared by the caller (its module and globals); on return its constants hold
// the tables and cm->rc the module body. The reader is closed in every case.
void ov_raw_code_load(ov_reader_t *reader, ov_compiled_module_t *cm);
void ov_raw_code_load_mem(const byte *buf, size_t len, ov_compiled_module_t *cm);
void ov_raw_code_load_file(const char *filename, ov_compiled_module_t *cm);
