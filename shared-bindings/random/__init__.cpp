// The random module: seed, getrandbits, randrange, randint, choice, random and uniform.
#include "shared-bindings/random/__init__.h"

#include "py/runtime.h"

// Raises ValueError without a message, for the bounds that getrandbits and randint refuse.
[[noreturn]] static void random_value_error(void) { ov_raise_obj(ov_obj_new_exception(&ov_type_ValueError)); }

// Any int, taken modulo 2^32 (a big int through two 16-bit pieces of its two's complement).
static uint32_t random_int_mod_2_32(ov_obj_t n) {
    if (!ov_obj_is_exact_type(n, &ov_type_int)) {
        // The cast keeps the low 32 bits, so -1 becomes 0xFFFFFFFF.
        return uint32_t(ov_obj_get_int(n));
    }
    ov_obj_t low_mask = OV_OBJ_NEW_SMALL_INT(0xFFFF);
    // Each masked piece is at most 0xFFFF, so ov_obj_get_int below cannot overflow however long n
    // is. For n = 0x123456789, lo is 0x6789; n >> 16 is 0x12345, masked to 0x2345; together they
    // give 0x23456789.
    ov_obj_t lo = ov_binary_op(OV_BINARY_OP_AND, n, low_mask);
    ov_obj_t hi =
        ov_binary_op(OV_BINARY_OP_AND, ov_binary_op(OV_BINARY_OP_RSHIFT, n, OV_OBJ_NEW_SMALL_INT(16)), low_mask);
    return uint32_t(ov_obj_get_int(hi)) << 16 | uint32_t(ov_obj_get_int(lo));
}

// Seeds that are equal modulo 2^32 start the same sequence: seed(-1) and seed(0xFFFFFFFF) are
// alike.
static ov_obj_t random_seed(ov_obj_t n) {
    shared_modules_random_seed(random_int_mod_2_32(n));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(random_seed_obj, random_seed);

static ov_obj_t random_getrandbits(ov_obj_t k_in) {
    ov_int_t k = ov_obj_get_int(k_in);
    // The range is tested before the cast to uint8_t below, which would otherwise turn 257 into 1.
    if (k < 0 || k > 32) random_value_error();
    // The generator function takes 1..32 bits, so zero bits is answered here and does not advance
    // the sequence.
    if (k == 0) return OV_OBJ_NEW_SMALL_INT(0);
    return ov_obj_new_int_from_uint(shared_modules_random_getrandbits(uint8_t(k)));
}
static OV_DEFINE_CONST_FUN_OBJ_1(random_getrandbits_obj, random_getrandbits);

// Each branch must leave a range with at least one value, because shared_modules_random_randrange
// relies on that. One argument means range(0, stop), two mean range(start, stop) with step 1.
static ov_obj_t random_randrange(size_t n_args, const ov_obj_t *args) {
    int64_t start = 0;
    int64_t stop;
    int64_t step = 1;
    if (n_args == 1) {
        stop = ov_obj_get_int(args[0]);
        if (stop <= 0) ov_raise_ValueError(OV_MSG("stop not reachable from start"));
    } else {
        start = ov_obj_get_int(args[0]);
        stop = ov_obj_get_int(args[1]);
        if (n_args == 2) {
            if (start >= stop) ov_raise_ValueError(OV_MSG("stop not reachable from start"));
        } else {
            step = ov_obj_get_int(args[2]);
            if (step == 0) ov_raise_ValueError_varg(OV_MSG("%q step cannot be zero"), OV_QSTR_randrange);
            // The sign of step decides which side stop must lie on. randrange(10, 0, -3) passes
            // and picks from 10, 7, 4 and 1, while randrange(0, 10, -1) raises.
            if ((step > 0 && start >= stop) || (step < 0 && start <= stop)) {
                ov_raise_ValueError(OV_MSG("invalid step"));
            }
        }
    }
    return ov_obj_new_int_from_ll(shared_modules_random_randrange(start, stop, step));
}
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(random_randrange_obj, 1, 3, random_randrange);

// b + 1 is taken in 64 bits, so randint(a, 2**31 - 1) reaches its top value.
static ov_obj_t random_randint(ov_obj_t a_in, ov_obj_t b_in) {
    int64_t a = ov_obj_get_int(a_in);
    int64_t b = ov_obj_get_int(b_in);
    // Equal bounds are allowed: randint(5, 5) becomes range(5, 6), whose one value is 5.
    if (b < a) random_value_error();
    return ov_obj_new_int_from_ll(shared_modules_random_randrange(a, b + 1, 1));
}
static OV_DEFINE_CONST_FUN_OBJ_2(random_randint_obj, random_randint);

static ov_obj_t random_choice(ov_obj_t seq) {
    ov_int_t len = ov_obj_get_int(ov_obj_len(seq));
    // An empty sequence has to stop here, since a range of zero values may not be passed on.
    if (len <= 0) ov_raise_IndexError(OV_MSG("empty sequence"));
    ov_obj_t index = ov_obj_new_int_from_ll(shared_modules_random_randrange(0, len, 1));
    // The sentinel as the value argument asks for a load, so this is seq[index] and works for
    // types that support both len and integer indexing.
    return ov_obj_subscr(seq, index, OV_OBJ_SENTINEL);
}
static OV_DEFINE_CONST_FUN_OBJ_1(random_choice_obj, random_choice);

static ov_obj_t random_random(void) { return ov_obj_new_float(shared_modules_random_random()); }
static OV_DEFINE_CONST_FUN_OBJ_0(random_random_obj, random_random);

// The bounds are converted to floats and passed on in the order given, with no test that a is the
// smaller.
static ov_obj_t random_uniform(ov_obj_t a, ov_obj_t b) {
    return ov_obj_new_float(shared_modules_random_uniform(ov_obj_get_float(a), ov_obj_get_float(b)));
}
static OV_DEFINE_CONST_FUN_OBJ_2(random_uniform_obj, random_uniform);

static const ov_rom_map_elem_t random_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_random)},
    {OV_ROM_QSTR(OV_QSTR_seed), OV_ROM_PTR(&random_seed_obj)},
    {OV_ROM_QSTR(OV_QSTR_getrandbits), OV_ROM_PTR(&random_getrandbits_obj)},
    {OV_ROM_QSTR(OV_QSTR_randrange), OV_ROM_PTR(&random_randrange_obj)},
    {OV_ROM_QSTR(OV_QSTR_randint), OV_ROM_PTR(&random_randint_obj)},
    {OV_ROM_QSTR(OV_QSTR_choice), OV_ROM_PTR(&random_choice_obj)},
    {OV_ROM_QSTR(OV_QSTR_random), OV_ROM_PTR(&random_random_obj)},
    {OV_ROM_QSTR(OV_QSTR_uniform), OV_ROM_PTR(&random_uniform_obj)},
};
static OV_DEFINE_CONST_DICT(random_module_globals, random_module_globals_table);

extern const ov_obj_module_t ov_module_random;
OV_DEFINE_CONST_MODULE(ov_module_random, random_module_globals);
OV_REGISTER_MODULE(OV_QSTR_random, ov_module_random);
