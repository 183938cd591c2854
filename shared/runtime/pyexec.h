// The script runner and the two console modes: the friendly REPL for people and the raw REPL
// (no echo, end-of-output markers, raw-paste flow control) for host tools.
#pragma once

#include <stdint.h>

#include "py/obj.h"

#define PYEXEC_END_FORCED_EXIT (0x100)
#define PYEXEC_END_EXCEPTION (0x200)
#define PYEXEC_END_KEYBOARD_INTERRUPT (0x82)
#define PYEXEC_END_RELOAD (0x800)

#define PYEXEC_RUN_PRINT_EOF (0x01)
#define PYEXEC_RUN_ALLOW_KEYBOARD_INTERRUPT (0x02)
#define PYEXEC_RUN_IS_REPL (0x04)
#define PYEXEC_RUN_FROM_VSTR (0x10)
#define PYEXEC_RUN_FROM_FILENAME (0x20)
#define PYEXEC_RUN_FROM_READER (0x40)
#define PYEXEC_RUN_NO_INTERRUPT (0x80)

typedef enum {
    PYEXEC_MODE_FRIENDLY_REPL = 0,
    PYEXEC_MODE_RAW_REPL = 1,
} pyexec_mode_kind_t;

extern pyexec_mode_kind_t pyexec_mode_kind;

typedef struct _pyexec_result_t {
    int return_code;
    ov_obj_t exception;
    int exception_line;
    char exception_filename[33];
} pyexec_result_t;

// The console byte reader of raw-paste.
typedef struct _ov_reader_stdin_t {
    bool eof;
    uint16_t window_max;
    uint16_t window_remain;
} ov_reader_stdin_t;

// source: a vstr_t * (FROM_VSTR), an ov_reader_t * (FROM_READER) or a file name (FROM_FILENAME).
int parse_compile_execute(const void *source, int input_kind, uint32_t exec_flags, pyexec_result_t *result);
int pyexec_file(const char *filename, pyexec_result_t *result);
int pyexec_raw_repl(void);
int pyexec_friendly_repl(void);

uint32_t ov_reader_stdin_readbyte(void *data);
void ov_reader_stdin_close(void *data);

// The banner of the friendly REPL (without line breaks).
extern const char pyexec_banner[];
