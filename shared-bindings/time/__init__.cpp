// The time module: monotonic, monotonic_ns, sleep, struct_time, localtime, mktime and time.
#pragma GCC diagnostic warning "-Wdouble-promotion"
#include "shared-bindings/time/__init__.h"

#include <math.h>

#include "py/argcheck.h"
#include "py/objnamedtuple.h"
#include "py/runtime.h"
#include "shared/timeutils/timeutils.h"

// 2000-01-01 00:00:00, the earliest moment the calendar conversion accepts.
static constexpr ov_int_t TIME_EPOCH_2000 = 946684800;

// Being noreturn lets time_time end without a return value and lets time_localtime read args[0]
// right after its check.
[[noreturn]] static void time_no_rtc(void) { ov_raise_RuntimeError(OV_MSG("RTC is not supported on this board")); }

// ---- struct_time: a constant named-tuple type with its own constructor ----

static ov_obj_t struct_time_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args);

// Tuple behaviour comes from the tuple type's own slots; the iterator is the tuple's, which is how
// the runtime recognises tuple-compatible objects.
static ov_obj_t struct_time_unary_op(ov_unary_op_t op, ov_obj_t self) {
    // The slot is fetched from the tuple type, but self is passed unchanged. This works because a
    // named tuple stores its items as a tuple does.
    return OV_OBJ_TYPE_GET_SLOT(&ov_type_tuple, unary_op)(op, self);
}
static ov_obj_t struct_time_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    return OV_OBJ_TYPE_GET_SLOT(&ov_type_tuple, binary_op)(op, lhs, rhs);
}
static ov_obj_t struct_time_subscr(ov_obj_t self, ov_obj_t index, ov_obj_t value) {
    return OV_OBJ_TYPE_GET_SLOT(&ov_type_tuple, subscr)(self, index, value);
}

// The layout of ov_obj_namedtuple_type_t with its nine field names inline.
static const struct {
    // The members up to fields must sit where ov_obj_namedtuple_type_t has them, since the record
    // is used through pointers to the runtime's type structs.
    ov_obj_base_t base;
    uint16_t flags;
    uint16_t name;
    // Entries are one-based positions in slots, with 0 for an operation the type lacks. Make_new
    // is 1 and so uses slots[0], parent is 8 and uses slots[7], and call is 0. Adding or moving a
    // slot means renumbering these entries.
    uint8_t slot_index[12];
    ov_type_slot_t slots[8];
    size_t n_fields;
    // The order gives each name its tuple index, so tm_year is item 0 and tm_isdst item 8. The
    // code that builds and reads the tuples relies on this order.
    qstr fields[9];
} struct_time_type_record = {
    {&ov_type_type},
    OV_TF_EQ_ANY_TYPE,
    OV_QSTR_struct_time,
    // make_new, print, call, unary_op, binary_op, attr, subscr, iter, buffer, protocol, parent, locals
    {1, 2, 0, 3, 4, 5, 6, 7, 0, 0, 8, 0},
    {
        {.make_new = struct_time_make_new},
        {.print = ov_namedtuple_print},
        {.unary_op = struct_time_unary_op},
        {.binary_op = struct_time_binary_op},
        {.attr = ov_namedtuple_attr},
        {.subscr = struct_time_subscr},
        {.iter = ov_obj_tuple_getiter},
        {.parent = &ov_type_tuple},
    },
    9,
    {OV_QSTR_tm_year, OV_QSTR_tm_mon, OV_QSTR_tm_mday, OV_QSTR_tm_hour, OV_QSTR_tm_min, OV_QSTR_tm_sec, OV_QSTR_tm_wday,
     OV_QSTR_tm_yday, OV_QSTR_tm_isdst},
};
// Stops the build if the runtime's struct changes its layout, since the pointer cast below would
// otherwise read the wrong fields without a diagnostic.
static_assert(offsetof(decltype(struct_time_type_record), slots) == offsetof(ov_obj_namedtuple_type_t, slots) &&
                  offsetof(decltype(struct_time_type_record), n_fields) ==
                      offsetof(ov_obj_namedtuple_type_t, n_fields) &&
                  offsetof(decltype(struct_time_type_record), fields) == offsetof(ov_obj_namedtuple_type_t, fields),
              "struct_time is a named-tuple type record");
#define STRUCT_TIME_TYPE ((const ov_obj_type_t *)&struct_time_type_record)

// Callers must supply nine items. One checks the length first and the other passes a fixed array.
static ov_obj_t struct_time_from_items(size_t n, const ov_obj_t *items) {
    return ov_namedtuple_make_new(STRUCT_TIME_TYPE, n, 0, items);
}

// Takes a single sequence, where the ordinary named-tuple constructor takes one argument per
// field; that is why the type has its own make_new. The type tests are exact, so subclasses of
// tuple and list are refused, and so is a struct_time.
static ov_obj_t struct_time_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_arg_check_num(n_args, n_kw, 1, 1, false);
    if (!ov_obj_is_exact_type(args[0], &ov_type_tuple) && !ov_obj_is_exact_type(args[0], &ov_type_list)) {
        ov_raise_TypeError_varg(OV_MSG("object '%s' isn't a tuple or list"), ov_obj_get_type_str(args[0]));
    }
    size_t len;
    ov_obj_t *items;
    ov_obj_get_array(args[0], &len, &items);
    ov_arg_validate_length(len, 9, OV_QSTR_value);
    return struct_time_from_items(len, items);
}

// Fills the items in field order. The last one, tm_isdst, is -1, the customary value for unknown
// daylight saving.
static ov_obj_t struct_time_from_tm(const timeutils_struct_time_t *tm) {
    ov_obj_t items[9] = {
        OV_OBJ_NEW_SMALL_INT(tm->tm_year), OV_OBJ_NEW_SMALL_INT(tm->tm_mon),  OV_OBJ_NEW_SMALL_INT(tm->tm_mday),
        OV_OBJ_NEW_SMALL_INT(tm->tm_hour), OV_OBJ_NEW_SMALL_INT(tm->tm_min),  OV_OBJ_NEW_SMALL_INT(tm->tm_sec),
        OV_OBJ_NEW_SMALL_INT(tm->tm_wday), OV_OBJ_NEW_SMALL_INT(tm->tm_yday), OV_OBJ_NEW_SMALL_INT(-1),
    };
    return struct_time_from_items(9, items);
}

// ---- clocks and sleeping ----

static ov_obj_t time_monotonic(void) {
    // A reading of 1500 ms becomes 1.5. Large readings are rounded to what the float can hold;
    // monotonic_ns returns an integer and avoids that.
    ov_float_t ms = ov_float_t(common_hal_time_monotonic_ms());
    return ov_obj_new_float(ms / 1000.0f);
}
static OV_DEFINE_CONST_FUN_OBJ_0(time_monotonic_obj, time_monotonic);

static ov_obj_t time_monotonic_ns(void) { return ov_obj_new_int_from_ull(common_hal_time_monotonic_ns()); }
static OV_DEFINE_CONST_FUN_OBJ_0(time_monotonic_ns_obj, time_monotonic_ns);

// Float to int as the chip's conversion instruction does it: NaN gives 0, the rest saturates.
static ov_int_t time_float_to_int_saturating(ov_float_t f) {
    // This test must come first: comparisons with NaN are false, so it would pass both limits and
    // reach the cast, which is undefined for NaN.
    if (isnan(f)) return 0;
    // The limit is 2^31, the first value too large for the result. INT32_MAX itself has no exact
    // single-precision form, so it cannot serve as the bound.
    if (f >= 2147483648.0f) return INT32_MAX;
    if (f <= -2147483648.0f) return INT32_MIN;
    return ov_int_t(f);
}

static ov_obj_t time_sleep(ov_obj_t seconds_in) {
    // Adding 0.5 before the cut to an integer rounds to the nearest millisecond for positive
    // times: 0.0018 s gives 2.3 and sleeps 2 ms. NaN sleeps 0 ms, and very long times are capped
    // at 2,147,483,647 ms, about 24.8 days.
    ov_float_t ms = ov_obj_get_float(seconds_in) * 1000.0f + 0.5f;
    ov_int_t whole_ms = time_float_to_int_saturating(ms);
    // Must run before the unsigned cast. A request of -0.5 s gives -499, which the cast would turn
    // into a delay of over 49 days.
    ov_arg_validate_int_min(whole_ms, 0, OV_QSTR_seconds);
    common_hal_time_delay_ms(uint32_t(whole_ms));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(time_sleep_obj, time_sleep);

static ov_obj_t time_time(void) { time_no_rtc(); }
static OV_DEFINE_CONST_FUN_OBJ_0(time_time_obj, time_time);

// ---- calendar ----

static ov_obj_t time_localtime(size_t n_args, const ov_obj_t *args) {
    // The count is tested first, so args[0] is not read when no argument was given. Both cases ask
    // for the current time, which needs a clock, and do not return.
    if (n_args == 0 || args[0] == ov_const_none) time_no_rtc();
    ov_obj_t secs_in = args[0];
    // A float is turned into an integer object first, which drops its fraction, so both kinds of
    // argument share the range check below.
    if (ov_obj_is_float(secs_in)) {
        secs_in = ov_obj_new_int_from_float(ov_obj_float_get(secs_in));
    }
    ov_int_t secs = ov_obj_get_int(secs_in);
    // 946684800 is accepted and 946684799 raises. Negative values are caught here too, before the
    // cast to uint32_t could make them large dates.
    if (secs < TIME_EPOCH_2000) {
        ov_raise_msg(&ov_type_OverflowError, OV_MSG("timestamp out of range for platform time_t"));
    }
    timeutils_struct_time_t tm;
    timeutils_seconds_since_1970_to_struct_time(uint32_t(secs), &tm);
    return struct_time_from_tm(&tm);
}
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(time_localtime_obj, 0, 1, time_localtime);

static ov_obj_t time_mktime(ov_obj_t t) {
    // Accepts an exact tuple or a struct_time. A list is refused here although the struct_time
    // constructor takes one.
    if (!ov_obj_is_exact_type(t, &ov_type_tuple) && !ov_obj_is_exact_type(t, STRUCT_TIME_TYPE)) {
        ov_raise_TypeError_varg(OV_MSG("%q must be of type %q, not %q"), OV_QSTR_value, OV_QSTR_struct_time,
                                ov_obj_get_type_qstr(t));
    }
    size_t len;
    ov_obj_t *items;
    ov_obj_get_array(t, &len, &items);
    // A struct_time has nine items by construction, but a plain tuple can have any length.
    if (len != 9) {
        ov_raise_TypeError_varg(OV_MSG("function takes %d positional arguments but %d were given"), 9, int(len));
    }
    // Only the date and time of day are used. The weekday, day of the year and daylight-saving
    // items are not even converted, so they need not agree with the date.
    ov_int_t field[6];
    for (size_t i = 0; i < 6; i++) {
        field[i] = ov_obj_get_int(items[i]);
    }
    if (field[0] < 2000) {
        ov_raise_msg_varg(&ov_type_OverflowError, OV_MSG("%q out of range"), OV_QSTR_tm_year);
    }
    // The result is converted as unsigned, so times from 2^31 seconds on, in January 2038, stay
    // positive.
    return ov_obj_new_int_from_uint(timeutils_mktime_1970(field[0], field[1], field[2], field[3], field[4], field[5]));
}
static OV_DEFINE_CONST_FUN_OBJ_1(time_mktime_obj, time_mktime);

// The struct_time entry points at the hand-laid record itself, so calling time.struct_time runs
// struct_time_make_new.
static const ov_rom_map_elem_t time_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_time)},
    {OV_ROM_QSTR(OV_QSTR_monotonic), OV_ROM_PTR(&time_monotonic_obj)},
    {OV_ROM_QSTR(OV_QSTR_sleep), OV_ROM_PTR(&time_sleep_obj)},
    {OV_ROM_QSTR(OV_QSTR_struct_time), OV_ROM_PTR(&struct_time_type_record)},
    {OV_ROM_QSTR(OV_QSTR_localtime), OV_ROM_PTR(&time_localtime_obj)},
    {OV_ROM_QSTR(OV_QSTR_mktime), OV_ROM_PTR(&time_mktime_obj)},
    {OV_ROM_QSTR(OV_QSTR_time), OV_ROM_PTR(&time_time_obj)},
    {OV_ROM_QSTR(OV_QSTR_monotonic_ns), OV_ROM_PTR(&time_monotonic_ns_obj)},
};
static OV_DEFINE_CONST_DICT(time_module_globals, time_module_globals_table);

extern const ov_obj_module_t ov_module_time;
OV_DEFINE_CONST_MODULE(ov_module_time, time_module_globals);
OV_REGISTER_MODULE(OV_QSTR_time, ov_module_time);
