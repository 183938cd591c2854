// Exception objects and tracebacks.
#pragma once

#include <stdarg.h>

#include "py/obj.h"

typedef struct _ov_obj_traceback_t {
    ov_obj_base_t base;
    uint16_t alloc;  // words allocated in data
    uint16_t len;    // words in use: three per entry {file qstr, line, block qstr}
    size_t *data;
} ov_obj_traceback_t;
static_assert(sizeof(ov_obj_traceback_t) == 12 && offsetof(ov_obj_traceback_t, data) == 8, "traceback layout");

typedef struct _ov_obj_exception_t {
    ov_obj_base_t base;
    ov_obj_tuple_t *args;
    ov_obj_traceback_t *traceback;
    struct _ov_obj_exception_t *cause;
    struct _ov_obj_exception_t *context;
    bool suppress_context;
    bool marked;
} ov_obj_exception_t;
static_assert(sizeof(ov_obj_exception_t) == 24, "exception layout");
static_assert(offsetof(ov_obj_exception_t, args) == 4 && offsetof(ov_obj_exception_t, traceback) == 8 &&
                  offsetof(ov_obj_exception_t, cause) == 12 && offsetof(ov_obj_exception_t, context) == 16 &&
                  offsetof(ov_obj_exception_t, suppress_context) == 20,
              "exception layout");

// The traceback meaning "none yet".
extern const ov_obj_traceback_t ov_const_empty_traceback_obj;

// The shared make_new, print and attr slots of every exception type.
ov_obj_t ov_obj_exception_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args);
void ov_obj_exception_print(const ov_print_t *print, ov_obj_t o_in, ov_print_kind_t kind);
void ov_obj_exception_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest);

// Defines an exception type with the shared slots and the given base.
#define OV_DEFINE_EXCEPTION(exc_name, base_name)                                                                      \
    OV_DEFINE_CONST_OBJ_TYPE(ov_type_##exc_name, OV_QSTR_##exc_name, OV_TF_NONE, make_new, ov_obj_exception_make_new, \
                             print, ov_obj_exception_print, attr, ov_obj_exception_attr, parent, &ov_type_##base_name)

ov_obj_t ov_obj_new_exception(const ov_obj_type_t *exc_type);
ov_obj_t ov_obj_new_exception_arg1(const ov_obj_type_t *exc_type, ov_obj_t arg);
ov_obj_t ov_obj_new_exception_args(const ov_obj_type_t *exc_type, size_t n_args, const ov_obj_t *args);
ov_obj_t ov_obj_new_exception_msg(const ov_obj_type_t *exc_type, ov_rom_error_text_t msg);
ov_obj_t ov_obj_new_exception_msg_varg(const ov_obj_type_t *exc_type, ov_rom_error_text_t fmt, ...);
ov_obj_t ov_obj_new_exception_msg_vlist(const ov_obj_type_t *exc_type, ov_rom_error_text_t fmt, va_list args);

bool ov_obj_is_exception_type(ov_obj_t self_in);
bool ov_obj_is_exception_instance(ov_obj_t self_in);
bool ov_obj_is_native_exception_instance(ov_obj_t self_in);
ov_obj_exception_t *ov_obj_exception_get_native(ov_obj_t self_in);
ov_obj_t ov_obj_exception_get_value(ov_obj_t self_in);
bool ov_obj_exception_match(ov_obj_t exc, ov_obj_t exc_type);
void ov_obj_exception_get_traceback(ov_obj_t self_in, size_t *n, size_t **values);
void ov_obj_exception_add_traceback(ov_obj_t self_in, qstr file, size_t line, qstr block);
void ov_obj_exception_clear_traceback(ov_obj_t self_in);
void ov_obj_exception_initialize0(ov_obj_exception_t *o_exc, const ov_obj_type_t *type);
ov_obj_t ov_make_raise_obj(ov_obj_t o);

// Errno text for OSError printing: a description for the common errnos, else the errno's name,
// null when unknown (py/moderrno, or the fallback in objexcept).
const char *ov_common_errno_to_str(ov_obj_t errno_val, char *buf, size_t len);
