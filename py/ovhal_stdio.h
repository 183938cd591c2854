// The standard stream objects sys.stdin, sys.stdout and sys.stderr (TextIOWrapper over the console).
#pragma once

#include "py/obj.h"

typedef struct _sys_stdio_obj_t {
    ov_obj_base_t base;
    int fd;
} sys_stdio_obj_t;

extern const ov_obj_type_t ov_stdio_obj_type;
extern const sys_stdio_obj_t ov_sys_stdin_obj;
extern const sys_stdio_obj_t ov_sys_stdout_obj;
extern const sys_stdio_obj_t ov_sys_stderr_obj;
