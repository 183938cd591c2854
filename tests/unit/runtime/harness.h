// Test harness for the runtime: a heap, a Python stack and a fresh interpreter state per test,
// plus helpers that turn results and raised exceptions into text.
//
// Python source cannot be compiled here, so "Python" functions are test functions: objects of a
// test type named `function` that binds self like a bytecode function and calls a C++ callback.
//
// A raise jumps over every frame between it and its handler without running destructors, so the
// helpers that may raise take initializer lists (stack arrays) and build on the stack, never in
// heap-owning containers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <initializer_list>
#include <utility>

#include "py/gc.h"
#include "py/objtype.h"
#include "py/runtime_api.h"

namespace rt {

// A callback of a test function: positional arguments then keyword pairs, as in a call slot.
typedef ov_obj_t (*TestFn)(size_t n_args, size_t n_kw, const ov_obj_t *args);

// A function object that binds self when found in a class (like a bytecode function).
ov_obj_t Fun(TestFn fn);

qstr Q(const char *name);
ov_obj_t Name(const char *name);  // interned-string word
ov_obj_t Str(const char *text);
ov_obj_t Int(int64_t v);  // small int or big int
typedef std::initializer_list<ov_obj_t> Objs;
typedef std::initializer_list<std::pair<const char *, ov_obj_t>> Pairs;
ov_obj_t Tuple(Objs items);
ov_obj_t List(Objs items);
ov_obj_t Dict(Pairs items);

// type(name, bases, body)
ov_obj_t Class(const char *name, Objs bases, Pairs body);
ov_obj_t Call(ov_obj_t fun, Objs args, Pairs kw = {});
// obj.name(*args)
ov_obj_t CallMethod(ov_obj_t obj, const char *name, Objs args = {});

std::string Repr(ov_obj_t o);
std::string StrOf(ov_obj_t o);

// Runs f under a handler: "" when nothing was raised, else "Type: message" as the exception
// prints. The result of f (if any) goes to *out.
template <typename F>
std::string Raises(F f, ov_obj_t *out = nullptr);
std::string ExceptionText(ov_obj_t exc);

class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// ---- implementation of the template ----
template <typename F>
std::string Raises(F f, ov_obj_t *out) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ov_obj_t r = f();
        nlr_pop();
        if (out != nullptr) {
            *out = r;
        }
        return "";
    }
    return ExceptionText(OV_OBJ_FROM_PTR(nlr.ret_val));
}

}  // namespace rt
