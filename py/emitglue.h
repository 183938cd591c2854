// Raw code: the compiled, not yet callable form of one function, and the module context that
// all functions of one module share.
//
// A raw code is reserved (kind OV_CODE_RESERVED) when its scope is made and assigned exactly once
// (OV_CODE_BYTECODE). It turns into a callable only through ov_make_function_from_proto_fun /
// ov_make_closure_from_proto_fun. Everything here lives on the collected heap and is reached from
// the function objects, the parent raw code or the module context.
#pragma once

#include "py/bc.h"
#include "py/obj.h"

typedef enum {
    OV_CODE_UNUSED = 0,
    OV_CODE_RESERVED = 1,
    OV_CODE_BYTECODE = 2,
    // Defined numbers for native code; never produced or accepted.
    OV_CODE_NATIVE_PY = 3,
    OV_CODE_NATIVE_VIPER = 4,
    OV_CODE_NATIVE_ASM = 5,
} ov_raw_code_kind_t;

// The per-module tables the bytecode indexes. One allocation: the qstr table (2 bytes per entry,
// rounded up to whole words), then the object table.
typedef struct _ov_module_constants_t {
    qstr_short_t *qstr_table;  // entry 0: the source file name
    ov_obj_t *obj_table;
} ov_module_constants_t;

typedef struct _ov_module_context_t {
    ov_obj_module_t module;  // module.globals: the dict the module's functions run in
    ov_module_constants_t constants;
} ov_module_context_t;

typedef struct _ov_raw_code_t {
    uint8_t proto_fun_indicator[2];  // both zero: tells a raw code from bare function data
    uint8_t kind;                    // ov_raw_code_kind_t
    uint8_t is_generator : 1;
    uint8_t is_async : 1;
    const byte *fun_data;
    struct _ov_raw_code_t **children;  // null when there are none
} ov_raw_code_t;
static_assert(sizeof(ov_raw_code_t) == 12, "raw code layout");

typedef struct _ov_compiled_module_t {
    ov_module_context_t *context;
    ov_raw_code_t *rc;  // the module body
} ov_compiled_module_t;

ov_raw_code_t *ov_emit_glue_new_raw_code(void);
void ov_emit_glue_assign_bytecode(ov_raw_code_t *rc, const byte *fun_data, ov_raw_code_t **children,
                                  uint32_t scope_flags);

// def_args: null, or two words {positional defaults tuple or null, keyword defaults dict or null}.
ov_obj_t ov_make_function_from_proto_fun(const void *proto_fun, const ov_module_context_t *context,
                                         const ov_obj_t *def_args);
// n: bits 7-0 the number of cells; bit 8: args starts with the two default-argument words.
ov_obj_t ov_make_closure_from_proto_fun(const void *proto_fun, const ov_module_context_t *context, ov_uint_t n,
                                        const ov_obj_t *args);
