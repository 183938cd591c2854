// The math module: single-precision wrappers over the C library's float functions. Arguments go
// through the runtime's float conversion (int, bool or float), every computation stays in single
// precision, and results become float objects (a NaN result becomes the one NaN word).
#pragma GCC diagnostic warning "-Wdouble-promotion"
#include <float.h>
#include <math.h>

#include <bit>

#include "py/obj.h"
#include "py/runtime.h"

[[noreturn]] static void math_domain_error(void) { ov_raise_ValueError(OV_MSG("math domain error")); }

static ov_obj_t math_float(ov_float_t f) { return ov_obj_new_float(f); }

// One-argument functions with no domain check of their own.
#define MATH_FUN_1(py_name, c_fun)                                                                \
    static ov_obj_t math_##py_name(ov_obj_t x) { return math_float(c_fun(ov_obj_get_float(x))); } \
    static OV_DEFINE_CONST_FUN_OBJ_1(math_##py_name##_obj, math_##py_name)
#define MATH_FUN_2(py_name, c_fun)                                          \
    static ov_obj_t math_##py_name(ov_obj_t x, ov_obj_t y) {                \
        return math_float(c_fun(ov_obj_get_float(x), ov_obj_get_float(y))); \
    }                                                                       \
    static OV_DEFINE_CONST_FUN_OBJ_2(math_##py_name##_obj, math_##py_name)
// Rounding functions give an int (big when needed; infinities and NaN raise the conversion's error).
#define MATH_FUN_1_TO_INT(py_name, c_fun)                                                                        \
    static ov_obj_t math_##py_name(ov_obj_t x) { return ov_obj_new_int_from_float(c_fun(ov_obj_get_float(x))); } \
    static OV_DEFINE_CONST_FUN_OBJ_1(math_##py_name##_obj, math_##py_name)

MATH_FUN_2(pow, powf);
MATH_FUN_1(exp, expf);
MATH_FUN_1(cos, cosf);
MATH_FUN_1(sin, sinf);
MATH_FUN_1(tan, tanf);
MATH_FUN_1(acos, acosf);
MATH_FUN_1(asin, asinf);
MATH_FUN_1(atan, atanf);
MATH_FUN_2(atan2, atan2f);
MATH_FUN_1_TO_INT(ceil, ceilf);
MATH_FUN_1_TO_INT(floor, floorf);
MATH_FUN_1_TO_INT(trunc, truncf);
MATH_FUN_2(copysign, copysignf);
MATH_FUN_1(fabs, fabsf);
MATH_FUN_2(fmod, fmodf);

// -0.0 and NaN are not below zero, so sqrt(-0.0) is -0.0 and sqrt(nan) is nan.
static ov_obj_t math_sqrt(ov_obj_t x_in) {
    ov_float_t x = ov_obj_get_float(x_in);
    if (x < 0.0f) math_domain_error();
    return math_float(sqrtf(x));
}
static OV_DEFINE_CONST_FUN_OBJ_1(math_sqrt_obj, math_sqrt);

static ov_obj_t math_log(size_t n_args, const ov_obj_t *args) {
    ov_float_t x = ov_obj_get_float(args[0]);
    if (x <= 0.0f) math_domain_error();
    ov_float_t l = logf(x);
    if (n_args == 1) return math_float(l);
    ov_float_t base = ov_obj_get_float(args[1]);
    if (base <= 0.0f || base == 1.0f) math_domain_error();
    return math_float(l / logf(base));
}
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(math_log_obj, 1, 2, math_log);

static ov_obj_t math_frexp(ov_obj_t x) {
    int exponent = 0;
    ov_float_t mantissa = frexpf(ov_obj_get_float(x), &exponent);
    ov_obj_t items[2] = {math_float(mantissa), OV_OBJ_NEW_SMALL_INT(exponent)};
    return ov_obj_new_tuple(2, items);
}
static OV_DEFINE_CONST_FUN_OBJ_1(math_frexp_obj, math_frexp);

// The exponent is converted to float and truncated the way the chip's float-to-int instruction
// does it: NaN gives 0 and values beyond the int range saturate (a plain C cast would be
// undefined there). Any exponent past +-1000 already saturates scalbnf, so nothing is lost.
static int math_exponent_from_float(ov_float_t f) {
    if (isnan(f)) return 0;
    if (f >= 2147483648.0f) return INT32_MAX;
    if (f <= -2147483648.0f) return INT32_MIN;
    return int(f);
}

static ov_obj_t math_ldexp(ov_obj_t x, ov_obj_t exp) {
    int n = math_exponent_from_float(ov_obj_get_float(exp));
    return math_float(scalbnf(ov_obj_get_float(x), n));
}
static OV_DEFINE_CONST_FUN_OBJ_2(math_ldexp_obj, math_ldexp);

static ov_obj_t math_modf(ov_obj_t x) {
    ov_float_t int_part = 0.0f;
    ov_float_t frac = modff(ov_obj_get_float(x), &int_part);
    ov_obj_t items[2] = {math_float(frac), math_float(int_part)};
    return ov_obj_new_tuple(2, items);
}
static OV_DEFINE_CONST_FUN_OBJ_1(math_modf_obj, math_modf);

// NaN compares false with everything, so it is neither infinite nor finite here.
static ov_obj_t math_isfinite(ov_obj_t x_in) {
    ov_float_t a = fabsf(ov_obj_get_float(x_in));
    return ov_obj_new_bool(!isnan(a) && !(a > FLT_MAX));
}
static OV_DEFINE_CONST_FUN_OBJ_1(math_isfinite_obj, math_isfinite);

static ov_obj_t math_isinf(ov_obj_t x_in) { return ov_obj_new_bool(fabsf(ov_obj_get_float(x_in)) > FLT_MAX); }
static OV_DEFINE_CONST_FUN_OBJ_1(math_isinf_obj, math_isinf);

static ov_obj_t math_isnan(ov_obj_t x_in) {
    ov_float_t x = ov_obj_get_float(x_in);
    return ov_obj_new_bool(x != x);
}
static OV_DEFINE_CONST_FUN_OBJ_1(math_isnan_obj, math_isnan);

static ov_obj_t math_radians(ov_obj_t x) { return math_float(ov_obj_get_float(x) * 0.017453292f); }
static OV_DEFINE_CONST_FUN_OBJ_1(math_radians_obj, math_radians);

static ov_obj_t math_degrees(ov_obj_t x) { return math_float(ov_obj_get_float(x) * 57.295776f); }
static OV_DEFINE_CONST_FUN_OBJ_1(math_degrees_obj, math_degrees);

static constexpr ov_obj_t math_const(float f) { return ov_float_bits_to_word(std::bit_cast<uint32_t>(f)); }

static const ov_rom_map_elem_t math_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_math)},
    {OV_ROM_QSTR(OV_QSTR_e), math_const(2.71828182845904523536f)},
    {OV_ROM_QSTR(OV_QSTR_pi), math_const(3.14159265358979323846f)},
    {OV_ROM_QSTR(OV_QSTR_sqrt), OV_ROM_PTR(&math_sqrt_obj)},
    {OV_ROM_QSTR(OV_QSTR_pow), OV_ROM_PTR(&math_pow_obj)},
    {OV_ROM_QSTR(OV_QSTR_exp), OV_ROM_PTR(&math_exp_obj)},
    {OV_ROM_QSTR(OV_QSTR_log), OV_ROM_PTR(&math_log_obj)},
    {OV_ROM_QSTR(OV_QSTR_cos), OV_ROM_PTR(&math_cos_obj)},
    {OV_ROM_QSTR(OV_QSTR_sin), OV_ROM_PTR(&math_sin_obj)},
    {OV_ROM_QSTR(OV_QSTR_tan), OV_ROM_PTR(&math_tan_obj)},
    {OV_ROM_QSTR(OV_QSTR_acos), OV_ROM_PTR(&math_acos_obj)},
    {OV_ROM_QSTR(OV_QSTR_asin), OV_ROM_PTR(&math_asin_obj)},
    {OV_ROM_QSTR(OV_QSTR_atan), OV_ROM_PTR(&math_atan_obj)},
    {OV_ROM_QSTR(OV_QSTR_atan2), OV_ROM_PTR(&math_atan2_obj)},
    {OV_ROM_QSTR(OV_QSTR_ceil), OV_ROM_PTR(&math_ceil_obj)},
    {OV_ROM_QSTR(OV_QSTR_copysign), OV_ROM_PTR(&math_copysign_obj)},
    {OV_ROM_QSTR(OV_QSTR_fabs), OV_ROM_PTR(&math_fabs_obj)},
    {OV_ROM_QSTR(OV_QSTR_floor), OV_ROM_PTR(&math_floor_obj)},
    {OV_ROM_QSTR(OV_QSTR_fmod), OV_ROM_PTR(&math_fmod_obj)},
    {OV_ROM_QSTR(OV_QSTR_frexp), OV_ROM_PTR(&math_frexp_obj)},
    {OV_ROM_QSTR(OV_QSTR_ldexp), OV_ROM_PTR(&math_ldexp_obj)},
    {OV_ROM_QSTR(OV_QSTR_modf), OV_ROM_PTR(&math_modf_obj)},
    {OV_ROM_QSTR(OV_QSTR_isfinite), OV_ROM_PTR(&math_isfinite_obj)},
    {OV_ROM_QSTR(OV_QSTR_isinf), OV_ROM_PTR(&math_isinf_obj)},
    {OV_ROM_QSTR(OV_QSTR_isnan), OV_ROM_PTR(&math_isnan_obj)},
    {OV_ROM_QSTR(OV_QSTR_trunc), OV_ROM_PTR(&math_trunc_obj)},
    {OV_ROM_QSTR(OV_QSTR_radians), OV_ROM_PTR(&math_radians_obj)},
    {OV_ROM_QSTR(OV_QSTR_degrees), OV_ROM_PTR(&math_degrees_obj)},
};
static OV_DEFINE_CONST_DICT(math_module_globals, math_module_globals_table);

extern const ov_obj_module_t ov_module_math;
OV_DEFINE_CONST_MODULE(ov_module_math, math_module_globals);
OV_REGISTER_MODULE(OV_QSTR_math, ov_module_math);
