// Argument parsing and validation for native functions.
//
// Fixed-arity functions check counts with the signature word (ov_arg_check_num_sig); functions
// with keyword arguments describe them in a constant ov_arg_t table and parse with
// ov_arg_parse_all (constructors: ov_arg_parse_all_kw_array):
//
//   enum { ARG_baudrate, ARG_timeout };
//   static const ov_arg_t allowed_args[] = {
//       { OV_QSTR_baudrate, OV_ARG_INT | OV_ARG_REQUIRED, {.u_int = 0} },
//       { OV_QSTR_timeout, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_obj = ov_const_none} },
//   };
//   ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
//   ov_arg_parse_all(n_args - 1, pos_args + 1, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
#pragma once

#include "py/obj.h"

#define OV_ARG_BOOL (0x001)
#define OV_ARG_INT (0x002)
#define OV_ARG_OBJ (0x003)
#define OV_ARG_KIND_MASK (0x0FF)
#define OV_ARG_REQUIRED (0x100)
#define OV_ARG_KW_ONLY (0x200)

typedef union _ov_arg_val_t {
    bool u_bool;
    ov_int_t u_int;
    ov_obj_t u_obj;
    ov_obj_t u_rom_obj;
} ov_arg_val_t;
static_assert(sizeof(ov_arg_val_t) == 4, "argument value is one word");

typedef struct _ov_arg_t {
    uint16_t qst;
    uint16_t flags;
    ov_arg_val_t defval;
} ov_arg_t;
static_assert(sizeof(ov_arg_t) == 8, "argument table entry");

void ov_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig);
static inline void ov_arg_check_num(size_t n_args, size_t n_kw, size_t n_args_min, size_t n_args_max, bool takes_kw) {
    ov_arg_check_num_sig(n_args, n_kw, OV_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, takes_kw));
}
void ov_arg_parse_all(size_t n_pos, const ov_obj_t *pos, ov_map_t *kws, size_t n_allowed, const ov_arg_t *allowed,
                      ov_arg_val_t *out_vals);
void ov_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const ov_obj_t *args, size_t n_allowed,
                               const ov_arg_t *allowed, ov_arg_val_t *out_vals);
[[noreturn]] void ov_arg_error_terse_mismatch(void);
[[noreturn]] void ov_arg_error_unimpl_kw(void);
[[noreturn]] void ov_arg_error_invalid(qstr arg_name);

ov_int_t ov_arg_validate_int_min(ov_int_t i, ov_int_t min, qstr arg_name);
ov_int_t ov_arg_validate_int_max(ov_int_t i, ov_int_t max, qstr arg_name);
ov_int_t ov_arg_validate_int_range(ov_int_t i, ov_int_t min, ov_int_t max, qstr arg_name);
ov_float_t ov_arg_validate_float_range(ov_float_t f, ov_int_t min, ov_int_t max, qstr arg_name);
ov_float_t ov_arg_validate_type_float(ov_obj_t obj, qstr arg_name);
ov_float_t ov_arg_validate_obj_float_non_negative(ov_obj_t float_in, ov_float_t default_for_null, qstr arg_name);
size_t ov_arg_validate_length_range(size_t length, size_t min, size_t max, qstr arg_name);
size_t ov_arg_validate_length_min(size_t length, size_t min, qstr arg_name);
size_t ov_arg_validate_length_max(size_t length, size_t max, qstr arg_name);
size_t ov_arg_validate_length(size_t length, size_t required_length, qstr arg_name);
ov_int_t ov_arg_validate_index_range(ov_int_t index, ov_int_t min, ov_int_t max, qstr arg_name);
ov_obj_t ov_arg_validate_type(ov_obj_t obj, const ov_obj_type_t *type, qstr arg_name);
ov_obj_t ov_arg_validate_type_or_none(ov_obj_t obj, const ov_obj_type_t *type, qstr arg_name);
ov_int_t ov_arg_validate_type_int(ov_obj_t obj, qstr arg_name);
ov_obj_t ov_arg_validate_type_string(ov_obj_t obj, qstr arg_name);

// Python slice-style start/end over a sequence of length elements: start and length.
void ov_normalize_buffer_bounds(int32_t *start, int32_t end, size_t *length);
// True when os.stat(path) succeeds (storage).
