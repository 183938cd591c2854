// Running assembled listings on a real interpreter: heap, Python stack and interpreter state set
// up per test, raw codes and a module context made from a tw_asm::Module, and helpers to call,
// catch and print.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asm.h"
#include "py/emitglue.h"
#include "py/objfun.h"
#include "py/runtime.h"
#include "py/runtime_api.h"

namespace vmtest {

// What a protected call ended with.
struct Outcome {
    bool raised = false;
    ov_obj_t value = OV_OBJ_NULL;  // the result, or the exception
};

// A fresh interpreter for each test. pystack_bytes shrinks the Python stack for exhaustion tests.
class VmTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    void set_pystack(size_t bytes);

    // Assembles and loads a listing; returns the module function (not run). consts is the
    // object table; the module's globals are globals().
    ov_obj_t load(const std::string &listing, const std::vector<ov_obj_t> &consts = {});
    // Loads and runs the module body.
    Outcome run(const std::string &listing, const std::vector<ov_obj_t> &consts = {});
    Outcome call(ov_obj_t fun, const std::vector<ov_obj_t> &args,
                 const std::vector<std::pair<std::string, ov_obj_t>> &kwargs = {});

    ov_obj_dict_t *globals() { return globals_; }
    void set_global(const char *name, ov_obj_t value);
    void set_global(const char *name, const ov_obj_type_t *type) { set_global(name, OV_OBJ_FROM_PTR(type)); }
    ov_obj_t get_global(const char *name);

    ov_obj_dict_t *globals_ = nullptr;
};

qstr q(const char *name);
ov_obj_t str(const char *text);
std::string repr(ov_obj_t o);
// "TypeError: message" for an exception.
std::string exc_text(ov_obj_t exc);
// Type name of an exception (or of any object).
std::string type_name(ov_obj_t o);
// Traceback of an exception as (line, block name) pairs, innermost first.
std::vector<std::pair<size_t, std::string>> traceback(ov_obj_t exc);
ov_obj_t small(ov_int_t v);

}  // namespace vmtest
