// Test environment for the value types: a heap, interned strings and the C stack registered in
// main() (so every test frame is scanned by the collector), plus helpers that call the C API and
// show results as the print engine prints them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "py/obj.h"

// The printed form of an object (repr by default).
std::string repr(ov_obj_t o, ov_print_kind_t kind = PRINT_REPR);
// JSON print with the given separators.
std::string json(ov_obj_t o, const char *item_sep = ", ", const char *key_sep = ": ");
// Runs fn; returns "" when it returns normally, else "Type: message" of the exception raised
// ("Type" alone when the exception has no message). fn must not own heap memory of the host
// (no std::string locals): the exception unwinds its frames without destructors.
std::string raises(const std::function<void()> &fn);
// The exception type name and message of a caught exception object.
std::string describe_exception(ov_obj_t exc);

ov_obj_t int_of(const char *text);        // parsed by the firmware's parser (base 10)
ov_obj_t str_of(const char *text);        // a str (interned when the text is)
ov_obj_t bytes_of(const std::string &b);  // a bytes object
ov_obj_t tuple_of(std::initializer_list<ov_obj_t> items);
ov_obj_t list_of(std::initializer_list<ov_obj_t> items);
ov_obj_t small(ov_int_t v);
// obj.name(*pos, **kw) through the runtime's method call.
// Arguments are initializer lists (no host heap memory): an exception raised by the call may unwind
// the caller's frame without running destructors.
typedef std::initializer_list<ov_obj_t> ov_args_t;
typedef std::initializer_list<std::pair<const char *, ov_obj_t>> ov_kwargs_t;
ov_obj_t call_method(ov_obj_t obj, const char *name, ov_args_t pos = {}, ov_kwargs_t kw = {});
// fun(*pos) for a built-in function object.
ov_obj_t call_fun(const void *fun, ov_args_t pos);
// type(*pos, **kw)
ov_obj_t call_type(const ov_obj_type_t *type, ov_args_t pos = {}, ov_kwargs_t kw = {});
ov_obj_t binop(ov_binary_op_t op, ov_obj_t a, ov_obj_t b);
// A native function object calling fn(arg) (key functions, predicates).
ov_obj_t native_fun1(ov_obj_t (*fn)(ov_obj_t));
// Keeps o alive for the rest of the program (for objects held only by test globals).
ov_obj_t keep_alive(ov_obj_t o);
// Runs a full collection (the stress build also collects before every allocation).
void collect_garbage();
