// Test harness for the text and number code: an interpreter environment, value constructors,
// printing, exception capture and direct method calls (no compiler needed).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "py/obj.h"

namespace text_test {

// Sets up the heap, interned strings and interpreter state once per test.
class Env : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

ov_obj_t S(const char *s);
ov_obj_t S(const char *s, size_t len);
ov_obj_t B(const char *s, size_t len);
ov_obj_t I(ov_int_t v);
ov_obj_t BIG(const char *digits);
ov_obj_t F(float f);
ov_obj_t N();
ov_obj_t BOOL(bool b);
ov_obj_t T(std::initializer_list<ov_obj_t> items);
ov_obj_t D(std::initializer_list<ov_obj_t> keys_values);

std::string repr(ov_obj_t o);
std::string str_of(ov_obj_t o);

// The repr of what fn returns, or "!Type: message" when it raises.
std::string outcome(const std::function<ov_obj_t()> &fn);
// Only the exception type of an outcome ("!Type"), or the whole outcome when nothing was raised.
std::string outcome_kind(const std::string &outcome);

// self.name(*args, **kw) through the method table of self's type. Nothing here owns host memory:
// an exception may jump out of it, and the objects must stay where the collector sees them (the
// C stack), so callers keep them in local arrays.
ov_obj_t call_method_n(ov_obj_t self, const char *name, const ov_obj_t *args, size_t n_args,
                       const char *const *kw_names = nullptr, const ov_obj_t *kw_vals = nullptr, size_t n_kw = 0);
static inline ov_obj_t call_method(ov_obj_t self, const char *name, std::initializer_list<ov_obj_t> args) {
    return call_method_n(self, name, args.begin(), args.size());
}

}  // namespace text_test
