// Test fixture for the object model: a fresh heap, Python stack, interned strings and exception
// state for each test, on the main thread's real stack bounds.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>

#include <string>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/qstr.h"
#include "py/runtime.h"

// The largest block the port heap may give the collected heap (tests set it).
extern size_t test_max_new_split;

// Runs f under a handler; returns the exception raised, or null.
template <class F>
ov_obj_t catch_exc(F f) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
        return OV_OBJ_NULL;
    }
    return OV_OBJ_FROM_PTR(nlr.ret_val);
}

// The text of an object printed with the given kind.
std::string print_to_string(ov_obj_t o, ov_print_kind_t kind);
// The text of the print engine on a format.
std::string printf_to_string(const char *fmt, ...);
// Type name and message of an exception, "TypeError: ...".
std::string exc_text(ov_obj_t exc);
// The exception printed with its traceback.
std::string exc_traceback_text(ov_obj_t exc, int limit = 0);

void py_core_start(size_t heap_bytes);
void py_core_stop();

class PyCore : public ::testing::Test {
protected:
    virtual size_t heap_bytes() const { return 64 * 1024; }
    void SetUp() override { py_core_start(heap_bytes()); }
    void TearDown() override { py_core_stop(); }
};
