// Running a Python program inside a unit test and reading back what it printed.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/ovprint.h"
#include "py/runtime_api.h"

// Runs source in the given globals (fresh ones named __main__ when null). Returns what it printed
// on standard output, followed by "EXC: <repr of the exception>" when it raised.
inline std::string tw_test_run(const char *source, size_t length, ov_obj_t globals = OV_OBJ_NULL) {
    std::string exc;
    ov_print_t capture = {&exc, [](void *d, const char *s, size_t n) { static_cast<std::string *>(d)->append(s, n); }};
    fflush(stdout);
    testing::internal::CaptureStdout();
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ov_obj_t scope = globals;
        if (scope == OV_OBJ_NULL) {
            scope = ov_obj_new_dict(4);
            ov_obj_dict_store(scope, OV_OBJ_NEW_QSTR(OV_QSTR___name__), OV_OBJ_NEW_QSTR(OV_QSTR___main__));
        }
        ov_lexer_t *lex = ov_lexer_new_from_str_len(qstr_from_str("<test>"), source, length, 0);
        ov_obj_dict_t *g = (ov_obj_dict_t *)OV_OBJ_TO_PTR(scope);
        ov_parse_compile_execute(lex, OV_PARSE_FILE_INPUT, g, g);
        nlr_pop();
    } else {
        exc = "EXC: ";
        ov_obj_print_helper(&capture, OV_OBJ_FROM_PTR(nlr.ret_val), PRINT_REPR);
    }
    fflush(stdout);
    return testing::internal::GetCapturedStdout() + exc;
}
