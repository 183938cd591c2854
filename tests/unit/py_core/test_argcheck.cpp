// Argument counts, keyword parsing, validators, enums and buffer bounds.
#include <math.h>

#include <functional>
#include <vector>

#include "py/argcheck.h"
#include "py/enum.h"
#include "py_core_fixture.h"

namespace {

// Runs argument-checking helpers under catch_exc and compares the whole text of what they raise
// with a literal, so a reworded message fails here as surely as a moved bound. The first test
// drives a table of single calls. Keyword parsing goes through parse(), which builds the flat
// argument array, calls the parser and hands back the exception together with the filled slots.
// The last test runs lookup, printing and type checks on a two-member enum built from constant
// tables, then normalises slices against a buffer length.
struct Args : PyCore {};

ov_obj_t I(int v) { return OV_OBJ_NEW_SMALL_INT(v); }

// Every message at each bound and one past it.
TEST_F(Args, MessagesAtEachBoundAndOnePast) {
    // std::function lets lambdas with different captures share one table.
    struct Case {
        const char *what;
        std::function<void()> call;
        const char *want;  // nullptr: passes
    };
    // The validators put this name at the front of their messages, so the texts below start with
    // "value".
    qstr n = OV_QSTR_value;
    // Ordered comparisons with NaN are false, so a test for "below low or above high" would let it
    // through; the cases below want it refused like any value out of range.
    ov_obj_t nan = ov_obj_new_float(NAN);
    // Ranges include both ends: for 1 to 9, the values 1 and 9 pass while 0 and 10 raise. Index
    // checks differ from the other ranges in raising IndexError, and the type check is exact, so
    // True is refused where an int is wanted.
    std::vector<Case> cases = {
        {"sig exact ok", [] { ov_arg_check_num_sig(1, 0, 0x20002); }, nullptr},
        {"sig exact +1", [] { ov_arg_check_num_sig(2, 0, 0x20002); },
         "TypeError: function takes 1 positional arguments but 2 were given"},
        {"sig exact -1", [] { ov_arg_check_num_sig(0, 0, 0x20002); },
         "TypeError: function takes 1 positional arguments but 0 were given"},
        {"sig kw", [] { ov_arg_check_num_sig(1, 1, 0x20002); }, "TypeError: function doesn't take keyword arguments"},
        {"range min", [] { ov_arg_check_num(1, 0, 1, 3, false); }, nullptr},
        {"range min-1", [] { ov_arg_check_num(0, 0, 1, 3, false); },
         "TypeError: function missing 1 required positional arguments"},
        {"range max", [] { ov_arg_check_num(3, 0, 1, 3, false); }, nullptr},
        {"range max+1", [] { ov_arg_check_num(4, 0, 1, 3, false); },
         "TypeError: function expected at most 3 arguments, got 4"},
        {"kw allowed", [] { ov_arg_check_num(1, 2, 1, 3, true); }, nullptr},
        {"int_min at", [n] { ov_arg_validate_int_min(5, 5, n); }, nullptr},
        {"int_min past", [n] { ov_arg_validate_int_min(4, 5, n); }, "ValueError: value must be >= 5"},
        {"int_max past", [n] { ov_arg_validate_int_max(6, 5, n); }, "ValueError: value must be <= 5"},
        {"int_range lo", [n] { ov_arg_validate_int_range(1, 1, 9, n); }, nullptr},
        {"int_range hi", [n] { ov_arg_validate_int_range(9, 1, 9, n); }, nullptr},
        {"int_range lo-1", [n] { ov_arg_validate_int_range(0, 1, 9, n); }, "ValueError: value must be 1-9"},
        {"int_range hi+1", [n] { ov_arg_validate_int_range(10, 1, 9, n); }, "ValueError: value must be 1-9"},
        {"float_range hi", [n] { ov_arg_validate_float_range(2.0f, 0, 2, n); }, nullptr},
        {"float_range past", [n] { ov_arg_validate_float_range(2.01f, 0, 2, n); }, "ValueError: value must be 0-2"},
        {"float_range nan", [n, nan] { ov_arg_validate_float_range(ov_obj_float_get(nan), 0, 2, n); },
         "ValueError: value must be 0-2"},
        {"non_negative 0", [n] { ov_arg_validate_obj_float_non_negative(ov_obj_new_float(0.0f), 1, n); }, nullptr},
        {"non_negative -0.0", [n] { ov_arg_validate_obj_float_non_negative(ov_obj_new_float(-0.0f), 1, n); }, nullptr},
        {"non_negative below", [n] { ov_arg_validate_obj_float_non_negative(ov_obj_new_float(-0.001f), 1, n); },
         "ValueError: value must be >= 0"},
        {"non_negative nan", [n, nan] { ov_arg_validate_obj_float_non_negative(nan, 1, n); },
         "ValueError: value must be >= 0"},
        {"non_negative type", [n] { ov_arg_validate_obj_float_non_negative(ov_const_none, 1, n); },
         "TypeError: value must be of type float, not NoneType"},
        {"length_range lo", [n] { ov_arg_validate_length_range(2, 2, 4, n); }, nullptr},
        {"length_range lo-1", [n] { ov_arg_validate_length_range(1, 2, 4, n); },
         "ValueError: value length must be 2-4"},
        {"length_range hi+1", [n] { ov_arg_validate_length_range(5, 2, 4, n); },
         "ValueError: value length must be 2-4"},
        {"length_min past", [n] { ov_arg_validate_length_min(1, 2, n); }, "ValueError: value length must be >= 2"},
        {"length_max at", [n] { ov_arg_validate_length_max(4, 4, n); }, nullptr},
        {"length_max past", [n] { ov_arg_validate_length_max(5, 4, n); }, "ValueError: value length must be <= 4"},
        {"length exact", [n] { ov_arg_validate_length(3, 3, n); }, nullptr},
        {"length other", [n] { ov_arg_validate_length(4, 3, n); }, "ValueError: value length must be 3"},
        {"index hi", [n] { ov_arg_validate_index_range(7, 0, 7, n); }, nullptr},
        {"index hi+1", [n] { ov_arg_validate_index_range(8, 0, 7, n); }, "IndexError: value out of range"},
        {"index lo-1", [n] { ov_arg_validate_index_range(-1, 0, 7, n); }, "IndexError: value out of range"},
        {"type exact", [n] { ov_arg_validate_type(I(1), &ov_type_int, n); }, nullptr},
        {"type other", [n] { ov_arg_validate_type(ov_const_true, &ov_type_int, n); },
         "TypeError: value must be of type int, not bool"},
        {"type_int", [n] { ov_arg_validate_type_int(ov_const_none, n); },
         "TypeError: value must be of type int, not NoneType"},
        {"type_float", [n] { ov_arg_validate_type_float(ov_const_none, n); },
         "TypeError: value must be of type float, not NoneType"},
        {"invalid", [n] { ov_arg_error_invalid(n); }, "ValueError: Invalid value"},
        {"unimpl kw", [] { ov_arg_error_unimpl_kw(); },
         "NotImplementedError: keyword argument(s) not implemented - use normal args instead"},
    };
    for (auto &c : cases) {
        ov_obj_t exc = catch_exc(c.call);
        // A passing case is compared as an object, because catch_exc gives OV_OBJ_NULL when
        // nothing was raised and there is no text to compare.
        if (c.want == nullptr) {
            EXPECT_EQ(exc, OV_OBJ_NULL) << c.what << ": " << exc_text(exc);
        } else {
            EXPECT_EQ(exc_text(exc), c.want) << c.what;
        }
    }
    // A null object means the argument was left out, so the default comes back. This stands
    // outside the table because it checks a return value; 2.5 is exact in binary, so plain
    // equality holds.
    EXPECT_EQ(ov_arg_validate_obj_float_non_negative(OV_OBJ_NULL, 2.5f, n), 2.5f);
}

// These index vals and must keep the order of the entries in allowed. ARG_count is slot 2, the
// integer argument, and not the number of arguments.
enum { ARG_first, ARG_flag, ARG_count, ARG_only_kw };
// The third field is the value a slot takes when its argument is left out: false, 3 and None for
// the three optional entries.
const ov_arg_t allowed[] = {
    {0, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},  // by position only
    {OV_QSTR_reverse, OV_ARG_BOOL, {.u_bool = false}},
    {OV_QSTR_index, OV_ARG_INT, {.u_int = 3}},
    {OV_QSTR_key, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_obj = ov_const_none}},
};

// When exc is set the parse stopped early, so the error checks read only exc. The length of vals
// must follow that of allowed, since the parser is told 4 for both.
struct Parsed {
    ov_obj_t exc;
    ov_arg_val_t vals[4];
};

// Positional values come first, then each keyword as a name and value pair: one positional with
// index=9 and key=5 becomes [1, index, 9, key, 5].
Parsed parse(std::vector<ov_obj_t> pos, std::vector<std::pair<qstr, ov_obj_t>> kw) {
    Parsed p = {};
    std::vector<ov_obj_t> args(pos);
    for (auto &k : kw) {
        args.push_back(OV_OBJ_NEW_QSTR(k.first));
        args.push_back(k.second);
    }
    // kw.size() counts pairs, not array elements. The vectors live outside the lambda, so a
    // non-local return out of the parser skips none of their destructors.
    p.exc = catch_exc([&] { ov_arg_parse_all_kw_array(pos.size(), kw.size(), args.data(), 4, allowed, p.vals); });
    return p;
}

TEST_F(Args, KeywordParsing) {
    // Naming index and key while leaving out reverse makes a gap at slot 1, which must keep its
    // default.
    Parsed ok = parse({I(1)}, {{OV_QSTR_index, I(9)}, {OV_QSTR_key, I(5)}});
    ASSERT_EQ(ok.exc, OV_OBJ_NULL) << exc_text(ok.exc);
    EXPECT_EQ(ok.vals[ARG_first].u_obj, I(1));
    EXPECT_FALSE(ok.vals[ARG_flag].u_bool);  // default, as it is
    EXPECT_EQ(ok.vals[ARG_count].u_int, 9);
    EXPECT_EQ(ok.vals[ARG_only_kw].u_obj, I(5));
    Parsed defaults = parse({I(1)}, {});
    EXPECT_EQ(defaults.vals[ARG_count].u_int, 3);
    EXPECT_EQ(defaults.vals[ARG_only_kw].u_obj, ov_const_none);

    // bool kind takes the truth of the value
    EXPECT_FALSE(parse({I(1), I(0)}, {}).vals[ARG_flag].u_bool);
    // The value 2 shows that anything non-zero counts as true, not just 1.
    EXPECT_TRUE(parse({I(1), I(2)}, {}).vals[ARG_flag].u_bool);

    // The first entry has no name, hence the empty quotes.
    EXPECT_EQ(exc_text(parse({}, {}).exc), "TypeError: '' argument required");
    // Four values match the table's length, but the last entry is keyword only, so the fourth is
    // already one too many.
    EXPECT_EQ(exc_text(parse({I(1), I(0), I(2), I(3)}, {}).exc), "TypeError: extra positional arguments given");
    EXPECT_EQ(exc_text(parse({I(1), I(0), I(2), I(3), I(4)}, {}).exc), "TypeError: extra positional arguments given");
    EXPECT_EQ(exc_text(parse({I(1)}, {{OV_QSTR_append, I(0)}}).exc), "TypeError: unexpected keyword argument 'append'");
    // a keyword naming an argument already given by position
    EXPECT_EQ(exc_text(parse({I(1), I(0)}, {{OV_QSTR_reverse, I(0)}}).exc),
              "TypeError: unexpected keyword argument 'reverse'");
    EXPECT_EQ(exc_text(parse({I(1)}, {{OV_QSTR_index, ov_const_none}}).exc),
              "TypeError: can't convert NoneType to int");
}

static void test_enum_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) {
    ov_enum_obj_print_helper(OV_QSTR_builtins, print, o, kind);
}
// The members point to the type and the type's dictionary points to the members, so the type has
// to be declared before either is defined.
extern const ov_obj_type_t test_direction_type;
const tw_enum_obj_t test_direction_start_obj = {{&test_direction_type}, 0, OV_QSTR_start};
const tw_enum_obj_t test_direction_stop_obj = {{&test_direction_type}, 1, OV_QSTR_stop};
static const ov_rom_map_elem_t test_direction_table[] = {
    OV_ENUM_MEMBER_ENTRY(test_direction, start),
    OV_ENUM_MEMBER_ENTRY(test_direction, stop),
};
static OV_DEFINE_CONST_DICT(test_direction_locals, test_direction_table);
OV_DEFINE_CONST_OBJ_TYPE(test_direction_type, OV_QSTR_range, OV_TF_NONE, print, test_enum_print, locals_dict,
                         &test_direction_locals);

TEST_F(Args, EnumsAndBufferBounds) {
    EXPECT_EQ(ov_enum_find(&test_direction_type, 1), OV_OBJ_FROM_PTR(&test_direction_stop_obj));
    EXPECT_EQ(ov_enum_find(&test_direction_type, 7), ov_const_none);
    EXPECT_EQ(print_to_string(OV_OBJ_FROM_PTR(&test_direction_start_obj), PRINT_REPR), "builtins.range.start");
    EXPECT_EQ(ov_enum_value(&test_direction_type, OV_OBJ_FROM_PTR(&test_direction_stop_obj), OV_QSTR_value), 1);
    // The integer 1 equals a member's value but is still refused: only an object of the enum type
    // will do.
    EXPECT_EQ(exc_text(catch_exc([] { ov_enum_value(&test_direction_type, I(1), OV_QSTR_step); })),
              "TypeError: step must be of type range, not int");

    // Negative positions count from the end and both ends are clamped. With length 4, {2, -1} ends
    // at 3 and leaves 1 element, {-9, 4} starts at 0, and {2, 1} gives length 0 instead of a
    // negative one.
    struct {
        int32_t start, end;
        size_t len;
        int32_t want_start;
        size_t want_len;
    } cases[] = {
        {2, 1, 4, 2, 0}, {2, -1, 4, 2, 1}, {0, 100, 4, 0, 4}, {-1, 4, 4, 3, 1}, {-9, 4, 4, 0, 4},
    };
    for (auto &c : cases) {
        // The call writes its results over start and len, so it gets copies and the table stays
        // intact for the failure text.
        int32_t start = c.start;
        size_t len = c.len;
        ov_normalize_buffer_bounds(&start, c.end, &len);
        EXPECT_EQ(start, c.want_start) << c.start << "," << c.end;
        EXPECT_EQ(len, c.want_len) << c.start << "," << c.end;
    }
}

}  // namespace
