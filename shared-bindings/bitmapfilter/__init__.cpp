// The bitmapfilter module: morph, mix, solarize, false_color, lookup, blend, blend_precompute and
// the four weight records.
#include "shared-bindings/bitmapfilter/__init__.h"

#include <math.h>
#include <string.h>

#include "py/argcheck.h"
#include "py/misc.h"
#include "py/objnamedtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "shared-bindings/displayio/Palette.h"

// ---- the weight records: constant named-tuple types ----

static ov_obj_t record_unary_op(ov_unary_op_t op, ov_obj_t self) {
    // The handler is read from the tuple type at run time, so the constant record can hold the
    // address of this small function instead. The next two functions do the same.
    return OV_OBJ_TYPE_GET_SLOT(&ov_type_tuple, unary_op)(op, self);
}
static ov_obj_t record_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    // Comparing or adding records therefore follows the tuple rules, by position and without
    // regard to field names.
    return OV_OBJ_TYPE_GET_SLOT(&ov_type_tuple, binary_op)(op, lhs, rhs);
}
static ov_obj_t record_subscr(ov_obj_t self, ov_obj_t index, ov_obj_t value) {
    // Covers indexing such as weights[0]; the value argument tells the tuple handler which kind of
    // access is wanted.
    return OV_OBJ_TYPE_GET_SLOT(&ov_type_tuple, subscr)(self, index, value);
}

// The layout of ov_obj_namedtuple_type_t with N field names inline.
template <size_t N>
struct record_type_t {
    // The base comes first, as in each object of this runtime, so a pointer to the record can be
    // used as a pointer to a type object.
    ov_obj_base_t base;
    uint16_t flags;
    uint16_t name;
    // One byte for each kind of slot: 0 means the type lacks it, and any other number is a
    // position in slots, counted from 1.
    uint8_t slot_index[12];
    ov_type_slot_t slots[8];
    size_t n_fields;
    // The names are stored in the record itself, so the whole type can be a constant with nothing
    // to allocate at start.
    qstr fields[N];
};
// Checking one size is enough. N changes only the length of the last array, so the offsets are the
// same with 3, 6, 9 or 12 fields.
static_assert(offsetof(record_type_t<3>, slots) == offsetof(ov_obj_namedtuple_type_t, slots) &&
                  offsetof(record_type_t<3>, n_fields) == offsetof(ov_obj_namedtuple_type_t, n_fields) &&
                  offsetof(record_type_t<3>, fields) == offsetof(ov_obj_namedtuple_type_t, fields),
              "a weight record is a named-tuple type record");

// Expands to two initialisers, the index bytes and the slots array, which must be changed
// together. The leading 1 and 2 point to make_new and print, the 0 after them marks a missing
// slot, and 8 points to parent, the last entry.
#define RECORD_SLOTS                                                                                         \
    {1, 2, 0, 3, 4, 5, 6, 7, 0, 0, 8, 0}, {                                                                  \
        {.make_new = ov_namedtuple_make_new}, {.print = ov_namedtuple_print}, {.unary_op = record_unary_op}, \
            {.binary_op = record_binary_op}, {.attr = ov_namedtuple_attr}, {.subscr = record_subscr},        \
            {.iter = ov_obj_tuple_getiter}, {.parent = &ov_type_tuple},                                      \
    }

// The count has to agree in three places: the template argument, n_fields and the list of names.
static const record_type_t<3> channel_scale_type = {
    {&ov_type_type}, OV_TF_EQ_ANY_TYPE, OV_QSTR_ChannelScale, RECORD_SLOTS, 3, {OV_QSTR_r, OV_QSTR_g, OV_QSTR_b}};
// The three factors come first and the three offsets after them. bitmapfilter_mix places values by
// position, so a change of order here needs the same change in scale_offset_at.
static const record_type_t<6> channel_scale_offset_type = {
    {&ov_type_type},
    OV_TF_EQ_ANY_TYPE,
    OV_QSTR_ChannelScaleOffset,
    RECORD_SLOTS,
    6,
    {OV_QSTR_r, OV_QSTR_g, OV_QSTR_b, OV_QSTR_r_add, OV_QSTR_g_add, OV_QSTR_b_add}};
// The names run row by row, three weights for each output channel, and mix depends on that order
// when it computes the slots.
static const record_type_t<9> channel_mixer_type = {
    {&ov_type_type},
    OV_TF_EQ_ANY_TYPE,
    OV_QSTR_ChannelMixer,
    RECORD_SLOTS,
    9,
    {OV_QSTR_rr, OV_QSTR_rg, OV_QSTR_rb, OV_QSTR_gr, OV_QSTR_gg, OV_QSTR_gb, OV_QSTR_br, OV_QSTR_bg, OV_QSTR_bb}};
// Each row of three weights is followed by its offset. This is exactly the order of the flat
// matrix in mix, so the values need no rearranging there.
static const record_type_t<12> channel_mixer_offset_type = {
    {&ov_type_type},
    OV_TF_EQ_ANY_TYPE,
    OV_QSTR_ChannelMixerOffset,
    RECORD_SLOTS,
    12,
    {OV_QSTR_rr, OV_QSTR_rg, OV_QSTR_rb, OV_QSTR_r_add, OV_QSTR_gr, OV_QSTR_gg, OV_QSTR_gb, OV_QSTR_g_add, OV_QSTR_br,
     OV_QSTR_bg, OV_QSTR_bb, OV_QSTR_b_add}};

// The cast relies on the layout that the static_assert above checks. A type is identified by its
// address, so the result can be compared with what ov_obj_get_type returns.
#define AS_TYPE(record) ((const ov_obj_type_t *)&(record))

// ---- argument helpers ----

static displayio_bitmap_t *bitmap_arg(ov_obj_t o, qstr name) {
    // Raises if the object is not a Bitmap, and names the argument in the error. The pointer
    // refers to the caller's own object, so the filters change that bitmap in place.
    return (displayio_bitmap_t *)OV_OBJ_TO_PTR(ov_arg_validate_type(o, &displayio_bitmap_type, name));
}
static displayio_bitmap_t *mask_arg(ov_obj_t o) {
    // None becomes a null pointer, which is how the filter functions are told that there is no
    // mask.
    ov_obj_t m = ov_arg_validate_type_or_none(o, &displayio_bitmap_type, OV_QSTR_mask);
    return m == ov_const_none ? nullptr : (displayio_bitmap_t *)OV_OBJ_TO_PTR(m);
}

// ---- morph ----

static ov_obj_t bitmapfilter_morph(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_bitmap, ARG_weights, ARG_mul, ARG_add, ARG_threshold, ARG_offset, ARG_invert, ARG_mask };
    // mul defaults to None so that "not given" can be told apart from a number. add is taken as an
    // object so that it may be an integer or a float.
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_bitmap, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_weights, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_mul, OV_ARG_OBJ, {.u_obj = ov_const_none}},
        {OV_QSTR_add, OV_ARG_OBJ, {.u_obj = OV_OBJ_NEW_SMALL_INT(0)}},
        {OV_QSTR_threshold, OV_ARG_BOOL, {.u_bool = false}},
        {OV_QSTR_offset, OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_invert, OV_ARG_BOOL, {.u_bool = false}},
        {OV_QSTR_mask, OV_ARG_OBJ, {.u_obj = ov_const_none}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args, pos_args, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *bitmap = bitmap_arg(args[ARG_bitmap].u_obj, OV_QSTR_bitmap);
    displayio_bitmap_t *mask = mask_arg(args[ARG_mask].u_obj);
    ov_float_t add = ov_obj_get_float(args[ARG_add].u_obj);
    ov_obj_t weights = args[ARG_weights].u_obj;
    ov_obj_t len_obj = ov_obj_len_maybe(weights);
    // A null result means that the object has no length, which is reported here with the name of
    // its type.
    if (len_obj == OV_OBJ_NULL) {
        ov_raise_TypeError_varg(OV_MSG("object of type '%s' has no len()"), ov_obj_get_type_str(weights));
    }
    // A length that does not fit a small integer could not be used as a count below, so it is
    // refused.
    if (!ov_obj_is_small_int(len_obj)) {
        ov_raise_ValueError_varg(OV_MSG("%q must be of type %q, not %q"), (qstr)OV_QSTR_weights, (qstr)OV_QSTR_Sequence,
                                 ov_obj_get_type_qstr(weights));
    }
    ov_int_t n = OV_OBJ_SMALL_INT_VALUE(len_obj);
    // The guard keeps zero and negative lengths away from the square root. They give 0, which is
    // even, so the next test rejects them.
    int s = n > 0 ? int(sqrtf(ov_float_t(n))) : 0;
    // Both tests are needed. A length of 16 gives 4, which has no centre element; 15 gives 3, but
    // 3 * 3 is not 15. Lengths 9 and 25 pass with 3 and 5.
    if (s % 2 == 0 || ov_int_t(s) * s != n) {
        ov_raise_ValueError(
            OV_MSG("weights must be a sequence with an odd square number of elements (usually 9 or 25)"));
    }
    // The weights are read into an array of their own before the filter runs, so an item that
    // fails to convert leaves the bitmap unchanged.
    int32_t *kernel = m_new(int32_t, size_t(n));
    int64_t sum = 0;
    for (ov_int_t i = 0; i < n; i++) {
        // The sentinel asks for a read and not a store. Going through the subscript operation lets
        // any sequence work, not only lists and tuples.
        ov_int_t w = ov_obj_get_int(ov_obj_subscr(weights, OV_OBJ_NEW_SMALL_INT(i), OV_OBJ_SENTINEL));
        kernel[i] = int32_t(w);
        // The sum is 64 bits wide, so adding up many 32-bit weights cannot overflow it.
        sum += kernel[i];
    }
    ov_float_t mul;
    if (args[ARG_mul].u_obj == ov_const_none) {
        // By default the result is scaled by the sum of the weights, which keeps the overall
        // brightness: nine weights of 1 give 1/9. Kernels that add up to 0, such as eight times -1
        // around an 8, use 1 to avoid a division by zero.
        mul = sum == 0 ? 1.0f : 1.0f / ov_float_t(sum);
    } else {
        mul = ov_obj_get_float(args[ARG_mul].u_obj);
    }
    // s / 2 is the number of pixels on each side of the centre: 1 for a 3 by 3 kernel, 2 for a 5
    // by 5 one.
    shared_module_bitmapfilter_morph(bitmap, mask, s / 2, kernel, mul, add, args[ARG_threshold].u_bool,
                                     int32_t(args[ARG_offset].u_int), args[ARG_invert].u_bool);
    m_del(int32_t, kernel, size_t(n));
    // Returns the same object that was passed in, not a copy, so calls can be nested.
    return args[ARG_bitmap].u_obj;
}
// The minimum is 0 positional arguments because the parser checks the required ones itself. This
// way bitmap and weights can be given by keyword too.
static OV_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_morph_obj, 0, bitmapfilter_morph);

// ---- mix ----

static ov_obj_t bitmapfilter_mix(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_bitmap, ARG_weights, ARG_mask };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_bitmap, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_weights, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_mask, OV_ARG_OBJ, {.u_obj = ov_const_none}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args, pos_args, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *bitmap = bitmap_arg(args[ARG_bitmap].u_obj, OV_QSTR_bitmap);
    displayio_bitmap_t *mask = mask_arg(args[ARG_mask].u_obj);
    ov_obj_t weights = args[ARG_weights].u_obj;
    // The exact type decides how the fields are read. A plain tuple with the right number of
    // values is refused, because its length alone would not say what they mean.
    const ov_obj_type_t *type = ov_obj_get_type(weights);
    // Where each field of each record goes in the matrix (red row, green row, blue row).
    static const uint8_t scale_at[3] = {0, 5, 10};
    // The matrix has three rows of four, so a slot is row * 4 + column. The factors lie on the
    // diagonal at 0, 5 and 10, and the offsets end the rows at 3, 7 and 11; the fourth field,
    // r_add, goes to slot 3.
    static const uint8_t scale_offset_at[6] = {0, 5, 10, 3, 7, 11};
    const uint8_t *at = nullptr;
    size_t count = 0;
    if (type == AS_TYPE(channel_scale_type)) {
        at = scale_at;
        count = 3;
    } else if (type == AS_TYPE(channel_scale_offset_type)) {
        at = scale_offset_at;
        count = 6;
    } else if (type == AS_TYPE(channel_mixer_type)) {
        // No position table is set for the two mixer records. The null pointer sends the loop
        // below to its computed positions, chosen by count.
        count = 9;
    } else if (type == AS_TYPE(channel_mixer_offset_type)) {
        count = 12;
    } else {
        ov_raise_ValueError_varg(OV_MSG("weights must be an object of type %q, %q, %q, or %q, not %q "),
                                 (qstr)OV_QSTR_ChannelScale, (qstr)OV_QSTR_ChannelScaleOffset,
                                 (qstr)OV_QSTR_ChannelMixer, (qstr)OV_QSTR_ChannelMixerOffset,
                                 ov_obj_get_type_qstr(weights));
    }
    size_t len;
    ov_obj_t *items;
    ov_obj_tuple_get(weights, &len, &items);
    // Starts as zeros, so whatever a record does not name has no effect: a ChannelScale leaves the
    // offsets and the mixing between channels at 0.
    ov_float_t matrix[12] = {};
    // The second bound keeps the loop inside the tuple whatever its length is.
    for (size_t i = 0; i < count && i < len; i++) {
        size_t slot;
        if (at != nullptr) {
            slot = at[i];
        } else if (count == 9) {
            // For example, field 5 is gb: 5 / 3 is row 1 and 5 % 3 is column 2, which gives slot
            // 6.
            slot = (i / 3) * 4 + i % 3;  // 3x3 coefficients, offsets stay zero
        } else {
            slot = i;
        }
        // A value that is not a number raises here, before the bitmap has been touched.
        matrix[slot] = ov_obj_get_float(items[i]);
    }
    shared_module_bitmapfilter_mix(bitmap, mask, matrix);
    return args[ARG_bitmap].u_obj;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_mix_obj, 0, bitmapfilter_mix);

// ---- solarize ----

static ov_obj_t bitmapfilter_solarize(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_bitmap, ARG_threshold, ARG_mask };
    // The threshold row holds a null object, which marks an argument that was not passed; the
    // number to use is filled in after parsing.
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_bitmap, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_threshold, OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_mask, OV_ARG_OBJ, {.u_obj = ov_const_none}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args, pos_args, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *bitmap = bitmap_arg(args[ARG_bitmap].u_obj, OV_QSTR_bitmap);
    displayio_bitmap_t *mask = mask_arg(args[ARG_mask].u_obj);
    // Only leaving the argument out gives 0.5. An explicit None goes to the float conversion,
    // which raises.
    ov_float_t threshold =
        args[ARG_threshold].u_obj == OV_OBJ_NULL ? 0.5f : ov_obj_get_float(args[ARG_threshold].u_obj);
    shared_module_bitmapfilter_solarize(bitmap, mask, threshold);
    return args[ARG_bitmap].u_obj;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_solarize_obj, 0, bitmapfilter_solarize);

// ---- lookup ----

// round(limit * f(i / limit)) for i in 0..limit, clamped to 0..limit (NaN gives 0).
static void fill_lookup(ov_obj_t function, uint8_t *out, int limit) {
    // The end is included, so the function is called limit + 1 times and out must have that many
    // entries: 32 for limit 31, 64 for limit 63.
    for (int i = 0; i <= limit; i++) {
        // Dividing by limit makes the inputs run from exactly 0.0 to exactly 1.0, whichever
        // channel is being filled.
        ov_float_t v =
            ov_obj_get_float(ov_call_function_1(function, ov_obj_new_float(ov_float_t(i) / ov_float_t(limit))));
        double scaled = double(v) * limit;
        int r;
        // Written as a negation because a comparison with NaN is false; this sends NaN to 0
        // together with the negative results.
        if (!(scaled >= 0)) {
            r = 0;
        } else if (scaled >= limit) {
            // Large results, infinity included, are cut off before the conversion, since casting a
            // double that does not fit an int is undefined.
            r = limit;
        } else {
            // Adding a half before cutting off the fraction rounds to nearest: with limit 31 and a
            // result of 0.5, 15.5 becomes 16.
            r = int(scaled + 0.5);
        }
        out[i] = uint8_t(r > limit ? limit : r);
    }
}

static ov_obj_t bitmapfilter_lookup(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_bitmap, ARG_lookup, ARG_mask };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_bitmap, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_lookup, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_mask, OV_ARG_OBJ, {.u_obj = ov_const_none}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args, pos_args, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *bitmap = bitmap_arg(args[ARG_bitmap].u_obj, OV_QSTR_bitmap);
    displayio_bitmap_t *mask = mask_arg(args[ARG_mask].u_obj);
    ov_obj_t lookup = args[ARG_lookup].u_obj;
    ov_obj_t f_r = lookup, f_g = lookup, f_b = lookup;
    // Only a tuple is taken apart, as one function each for red, green and blue. Any other object
    // is used as the single function for the three channels.
    if (ov_obj_is_type(lookup, &ov_type_tuple)) {
        size_t len;
        ov_obj_t *items;
        ov_obj_tuple_get(lookup, &len, &items);
        // The length has to be checked before the three items are read.
        ov_arg_validate_length(len, 3, OV_QSTR_lookup);
        f_r = items[0];
        f_g = items[1];
        f_b = items[2];
    }
    // The table is filled completely before the filter starts, so a function that raises leaves
    // the bitmap unchanged.
    bitmapfilter_lookup_table_t table;
    fill_lookup(f_r, table.r, 31);
    // Green has 64 levels and the other two have 32, as in 16-bit RGB 5-6-5 colour, hence the
    // different limit.
    fill_lookup(f_g, table.g, 63);
    // Red and blue have the same range, so one function would give the same table twice. Copying
    // it means a single shared function is called 96 times instead of 128. This assumes that it
    // returns the same result for the same input.
    if (f_b == f_r) {
        memcpy(table.b, table.r, sizeof table.b);
    } else {
        fill_lookup(f_b, table.b, 31);
    }
    shared_module_bitmapfilter_lookup(bitmap, mask, &table);
    return args[ARG_bitmap].u_obj;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_lookup_obj, 0, bitmapfilter_lookup);

// ---- false_color ----

static ov_obj_t bitmapfilter_false_color(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_bitmap, ARG_palette, ARG_mask };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_bitmap, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_palette, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_mask, OV_ARG_OBJ, {.u_obj = ov_const_none}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args, pos_args, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *bitmap = bitmap_arg(args[ARG_bitmap].u_obj, OV_QSTR_bitmap);
    displayio_palette_t *palette = (displayio_palette_t *)OV_OBJ_TO_PTR(
        ov_arg_validate_type(args[ARG_palette].u_obj, &displayio_palette_type, OV_QSTR_palette));
    // The loop below reads entries 0 to 255, so a palette of any other length is refused first.
    ov_arg_validate_length(common_hal_displayio_palette_get_len(palette), 256, OV_QSTR_palette);
    displayio_bitmap_t *mask = mask_arg(args[ARG_mask].u_obj);
    uint16_t colors[256];
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = common_hal_displayio_palette_get_color(palette, i);
        // Packs a 24-bit RGB colour into 16 bits by keeping the top 5, 6 and 5 bits of the
        // channels. 0xFF8040 gives 0xF800, 0x0400 and 0x0008, together 0xFC08.
        colors[i] = uint16_t(((c >> 8) & 0xF800) | ((c >> 5) & 0x07E0) | ((c >> 3) & 0x1F));
    }
    shared_module_bitmapfilter_false_color(bitmap, mask, colors);
    return args[ARG_bitmap].u_obj;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_false_color_obj, 0, bitmapfilter_false_color);

// ---- blend ----

static ov_obj_t bitmapfilter_blend(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_dest, ARG_src1, ARG_src2, ARG_lookup, ARG_mask };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_dest, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_src1, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_src2, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_lookup, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_mask, OV_ARG_OBJ, {.u_obj = ov_const_none}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args, pos_args, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *dest = bitmap_arg(args[ARG_dest].u_obj, OV_QSTR_dest);
    displayio_bitmap_t *src1 = bitmap_arg(args[ARG_src1].u_obj, OV_QSTR_src1);
    displayio_bitmap_t *src2 = bitmap_arg(args[ARG_src2].u_obj, OV_QSTR_src2);
    displayio_bitmap_t *mask = mask_arg(args[ARG_mask].u_obj);
    // Both sources are compared with dest in width, height and depth, so a position that is valid
    // in dest is valid in them too. The check runs before the lookup, so a mismatch is reported
    // without calling the function.
    if (src1->width != dest->width || src1->height != dest->height || src1->bits_per_value != dest->bits_per_value ||
        src2->width != dest->width || src2->height != dest->height || src2->bits_per_value != dest->bits_per_value) {
        ov_raise_ValueError(OV_MSG("bitmap size and depth must match"));
    }
    ov_obj_t lookup = args[ARG_lookup].u_obj;
    // The table is copied: a buffer the caller may change (or a callback may resize) is read once.
    uint8_t *table = m_new(uint8_t, 4096);
    // Being callable is tested first, so an object that is also a buffer is called and not copied.
    if (ov_obj_is_callable(lookup)) {
        shared_module_bitmapfilter_blend_precompute(lookup, table);
    } else {
        ov_buffer_info_t bufinfo;
        // The length may be read only after the buffer call has succeeded, so the order of the two
        // conditions matters. A buffer of another length gives the same TypeError as an object
        // without a buffer.
        if (!ov_get_buffer(lookup, &bufinfo, OV_BUFFER_READ) || bufinfo.len != 4096) {
            ov_raise_TypeError_varg(OV_MSG("%q must be of type %q or %q, not %q"), (qstr)OV_QSTR_lookup,
                                    (qstr)OV_QSTR_callable, (qstr)OV_QSTR_ReadableBuffer, ov_obj_get_type_qstr(lookup));
        }
        memcpy(table, bufinfo.buf, 4096);
    }
    shared_module_bitmapfilter_blend(dest, src1, src2, mask, table);
    // The size given here has to match the one allocated.
    m_del(uint8_t, table, 4096);
    return args[ARG_dest].u_obj;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_blend_obj, 0, bitmapfilter_blend);

static ov_obj_t bitmapfilter_blend_precompute(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_lookup, ARG_table };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_lookup, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_table, OV_ARG_OBJ, {.u_obj = ov_const_none}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args, pos_args, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    ov_obj_t table = args[ARG_table].u_obj;
    ov_buffer_info_t bufinfo;
    // None asks for a new table. In that case bufinfo is not filled in, and the code for a new
    // table does not use it.
    bool fresh = table == ov_const_none;
    // An unusable table is refused before the function is called even once.
    if (!fresh && (!ov_get_buffer(table, &bufinfo, OV_BUFFER_WRITE) || bufinfo.len != 4096)) {
        ov_raise_TypeError_varg(OV_MSG("%q must be of type %q or %q, not %q"), (qstr)OV_QSTR_table,
                                (qstr)OV_QSTR_NoneType, (qstr)OV_QSTR_WritableBuffer, ov_obj_get_type_qstr(table));
    }
    uint8_t *values = m_new(uint8_t, 4096);
    // The results go into a separate block, not straight into the caller's table. If the function
    // raises halfway, that table keeps its old contents.
    shared_module_bitmapfilter_blend_precompute(args[ARG_lookup].u_obj, values);
    if (fresh) {
        // The caller gets a new bytearray here; otherwise the function returns the table object
        // that was passed in.
        table = ov_obj_new_bytearray(4096, values);
        m_del(uint8_t, values, 4096);
        return table;
    }
    // The function may have changed the table object: its buffer is fetched again.
    if (!ov_get_buffer(table, &bufinfo, OV_BUFFER_WRITE) || bufinfo.len != 4096) {
        ov_raise_TypeError_varg(OV_MSG("%q must be of type %q or %q, not %q"), (qstr)OV_QSTR_table,
                                (qstr)OV_QSTR_NoneType, (qstr)OV_QSTR_WritableBuffer, ov_obj_get_type_qstr(table));
    }
    // The pointer and length come from the second buffer call just above, made after the last call
    // into the function, so nothing can move the buffer in between.
    memcpy(bufinfo.buf, values, 4096);
    m_del(uint8_t, values, 4096);
    return table;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_blend_precompute_obj, 0, bitmapfilter_blend_precompute);

// The four record types are listed beside the functions, since programs create the weights for mix
// by calling them.
static const ov_rom_map_elem_t bitmapfilter_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_bitmapfilter)},
    {OV_ROM_QSTR(OV_QSTR_morph), OV_ROM_PTR(&bitmapfilter_morph_obj)},
    {OV_ROM_QSTR(OV_QSTR_mix), OV_ROM_PTR(&bitmapfilter_mix_obj)},
    {OV_ROM_QSTR(OV_QSTR_solarize), OV_ROM_PTR(&bitmapfilter_solarize_obj)},
    {OV_ROM_QSTR(OV_QSTR_false_color), OV_ROM_PTR(&bitmapfilter_false_color_obj)},
    {OV_ROM_QSTR(OV_QSTR_lookup), OV_ROM_PTR(&bitmapfilter_lookup_obj)},
    {OV_ROM_QSTR(OV_QSTR_ChannelScale), OV_ROM_PTR(&channel_scale_type)},
    {OV_ROM_QSTR(OV_QSTR_ChannelScaleOffset), OV_ROM_PTR(&channel_scale_offset_type)},
    {OV_ROM_QSTR(OV_QSTR_ChannelMixer), OV_ROM_PTR(&channel_mixer_type)},
    {OV_ROM_QSTR(OV_QSTR_ChannelMixerOffset), OV_ROM_PTR(&channel_mixer_offset_type)},
    {OV_ROM_QSTR(OV_QSTR_blend), OV_ROM_PTR(&bitmapfilter_blend_obj)},
    {OV_ROM_QSTR(OV_QSTR_blend_precompute), OV_ROM_PTR(&bitmapfilter_blend_precompute_obj)},
};
static OV_DEFINE_CONST_DICT(bitmapfilter_module_globals, bitmapfilter_module_globals_table);

// As with other const objects in C++, the module object would be local to this file without an
// extern declaration ahead of its definition.
extern const ov_obj_module_t ov_module_bitmapfilter;
OV_DEFINE_CONST_MODULE(ov_module_bitmapfilter, bitmapfilter_module_globals);
OV_REGISTER_MODULE(OV_QSTR_bitmapfilter, ov_module_bitmapfilter);
