// Argument parsing and validation.
#include "py/argcheck.h"

#include <math.h>

#include "py/runtime.h"

// The signature word holds the keyword flag in bit 0, the maximum in bits 1 to 16 and the minimum
// from bit 17 up. A minimum of 1, a maximum of 2 and keywords allowed give 131072 + 4 + 1 =
// 131077, which unpacks here to 1, 2 and true.
void ov_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig) {
    size_t n_args_min = sig >> 17;
    size_t n_args_max = (sig >> 1) & 0xFFFF;
    if (n_kw != 0 && !(sig & 1)) {
        ov_raise_TypeError(OV_MSG("function doesn't take keyword arguments"));
    }
    // A fixed count gets one message for both too few and too many; a range has a separate message
    // for each side.
    if (n_args_min == n_args_max) {
        if (n_args != n_args_min) {
            ov_raise_TypeError_varg(OV_MSG("function takes %d positional arguments but %d were given"), (int)n_args_min,
                                    (int)n_args);
        }
    } else if (n_args < n_args_min) {
        ov_raise_TypeError_varg(OV_MSG("function missing %d required positional arguments"),
                                (int)(n_args_min - n_args));
    } else if (n_args > n_args_max) {
        ov_raise_TypeError_varg(OV_MSG("function expected at most %d arguments, got %d"), (int)n_args_max, (int)n_args);
    }
}

// Table entry i is filled from position i while positions last, then by keyword, then from its
// default. Counting what was consumed on both sides lets the checks after the loop find leftovers
// without tracking names.
void ov_arg_parse_all(size_t n_pos, const ov_obj_t *pos, ov_map_t *kws, size_t n_allowed, const ov_arg_t *allowed,
                      ov_arg_val_t *out_vals) {
    size_t pos_found = 0;
    size_t kws_found = 0;
    for (size_t i = 0; i < n_allowed; i++) {
        ov_obj_t given;
        if (i < n_pos) {
            if (allowed[i].flags & OV_ARG_KW_ONLY) {
                ov_raise_TypeError(OV_MSG("extra positional arguments given"));
            }
            pos_found++;
            given = pos[i];
        } else {
            ov_map_elem_t *kw = nullptr;
            // An entry whose qst is 0 has no name to look up, so it can be given by position only.
            if (kws != nullptr && allowed[i].qst != 0) {
                kw = ov_map_lookup(kws, OV_OBJ_NEW_QSTR(allowed[i].qst), OV_MAP_LOOKUP);
            }
            if (kw == nullptr) {
                if (allowed[i].flags & OV_ARG_REQUIRED) {
                    ov_raise_TypeError_varg(OV_MSG("'%q' argument required"), (qstr)allowed[i].qst);
                }
                // The default is copied as it stands, without the conversion below, so defval must
                // already hold the member that the entry's kind reads.
                out_vals[i] = allowed[i].defval;
                continue;
            }
            kws_found++;
            given = kw->value;
        }
        // The mask strips OV_ARG_REQUIRED and OV_ARG_KW_ONLY, leaving the kind. Any kind other
        // than bool or int passes the object through unconverted.
        switch (allowed[i].flags & OV_ARG_KIND_MASK) {
            case OV_ARG_BOOL: out_vals[i].u_bool = ov_obj_is_true(given); break;
            case OV_ARG_INT: out_vals[i].u_int = ov_obj_get_int(given); break;
            default: out_vals[i].u_obj = given; break;
        }
    }
    // The loop ends at n_allowed, so positions beyond the table were never counted. Three
    // arguments for a table of two give pos_found 2 against n_pos 3.
    if (pos_found < n_pos) {
        ov_raise_TypeError(OV_MSG("extra positional arguments given"));
    }
    // Fewer keywords consumed than present means that one is unknown or repeats an argument
    // already given by position. With entry 0 named a, the call f(1, a=2) has n_pos 1, so the
    // search starts at entry 1, misses a and reports it as unexpected.
    if (kws != nullptr && kws_found < kws->used) {
        // name the first keyword that matches no allowed argument from n_pos on
        for (size_t j = 0; j < kws->alloc; j++) {
            if (!ov_map_slot_is_filled(kws, j)) {
                continue;
            }
            ov_obj_t key = kws->table[j].key;
            bool matched = false;
            for (size_t i = n_pos; i < n_allowed && !matched; i++) {
                matched = allowed[i].qst != 0 && key == OV_OBJ_NEW_QSTR(allowed[i].qst);
            }
            if (!matched) {
                // %q prints a qstr, so a key of another kind is replaced by OV_QSTR_ in the
                // message.
                ov_raise_TypeError_varg(OV_MSG("unexpected keyword argument '%q'"),
                                        ov_obj_is_qstr(key) ? OV_OBJ_QSTR_VALUE(key) : (qstr)OV_QSTR_);
            }
        }
        // Reached when every key matched an entry and yet the counts differ, as when one name
        // stands twice in the table.
        ov_raise_TypeError(OV_MSG("extra keyword arguments given"));
    }
}

void ov_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const ov_obj_t *args, size_t n_allowed,
                               const ov_arg_t *allowed, ov_arg_val_t *out_vals) {
    ov_map_t kw_args;
    // The keywords follow the positional arguments as key and value pairs, and the map views them
    // in place. The array must therefore hold n_pos + 2 * n_kw objects.
    ov_map_init_fixed_table(&kw_args, n_kw, (const ov_rom_map_elem_t *)(args + n_pos));
    ov_arg_parse_all(n_pos, args, &kw_args, n_allowed, allowed, out_vals);
}

void ov_arg_error_terse_mismatch(void) { ov_raise_TypeError(OV_MSG("argument num/types mismatch")); }

void ov_arg_error_unimpl_kw(void) {
    ov_raise_NotImplementedError(OV_MSG("keyword argument(s) not implemented - use normal args instead"));
}

void ov_arg_error_invalid(qstr arg_name) { ov_raise_ValueError_varg(OV_MSG("Invalid %q"), arg_name); }

// Like the other validators here, it hands the checked value back, so a caller can validate and
// assign in one expression. The bound itself is accepted.
ov_int_t ov_arg_validate_int_min(ov_int_t i, ov_int_t min, qstr arg_name) {
    if (i < min) {
        ov_raise_ValueError_varg(OV_MSG("%q must be >= %d"), arg_name, (int)min);
    }
    return i;
}

ov_int_t ov_arg_validate_int_max(ov_int_t i, ov_int_t max, qstr arg_name) {
    if (i > max) {
        ov_raise_ValueError_varg(OV_MSG("%q must be <= %d"), arg_name, (int)max);
    }
    return i;
}

ov_int_t ov_arg_validate_int_range(ov_int_t i, ov_int_t min, ov_int_t max, qstr arg_name) {
    if (i < min || i > max) {
        ov_raise_ValueError_varg(OV_MSG("%q must be %d-%d"), arg_name, (int)min, (int)max);
    }
    return i;
}

ov_float_t ov_arg_validate_float_range(ov_float_t f, ov_int_t min, ov_int_t max, qstr arg_name) {
    // written so that NaN fails too
    if (!(f >= (ov_float_t)min && f <= (ov_float_t)max)) {
        ov_raise_ValueError_varg(OV_MSG("%q must be %d-%d"), arg_name, (int)min, (int)max);
    }
    return f;
}

// Being noreturn matters to the callers: in ov_arg_validate_type_float the local f is read after
// the test, and it is set on the one path that gets there.
[[noreturn]] static void wrong_type(qstr arg_name, qstr want, ov_obj_t obj) {
    ov_raise_TypeError_varg(OV_MSG("%q must be of type %q, not %q"), arg_name, want, ov_obj_get_type_qstr(obj));
}

ov_float_t ov_arg_validate_type_float(ov_obj_t obj, qstr arg_name) {
    ov_float_t f;
    if (!ov_obj_get_float_maybe(obj, &f)) {
        wrong_type(arg_name, OV_QSTR_float, obj);
    }
    return f;
}

// A null object stands for an argument that was not given. The default is returned without the
// range check, so a caller may use a value outside the range to mark absence.
ov_float_t ov_arg_validate_obj_float_non_negative(ov_obj_t float_in, ov_float_t default_for_null, qstr arg_name) {
    if (float_in == OV_OBJ_NULL) {
        return default_for_null;
    }
    ov_float_t f = ov_arg_validate_type_float(float_in, arg_name);
    // NaN is not "at least 0" either (-0.0 is)
    if (!(f >= 0.0f)) {
        ov_raise_ValueError_varg(OV_MSG("%q must be >= %d"), arg_name, 0);
    }
    return f;
}

size_t ov_arg_validate_length_range(size_t length, size_t min, size_t max, qstr arg_name) {
    if (length < min || length > max) {
        ov_raise_ValueError_varg(OV_MSG("%q length must be %d-%d"), arg_name, (int)min, (int)max);
    }
    return length;
}

size_t ov_arg_validate_length_min(size_t length, size_t min, qstr arg_name) {
    if (length < min) {
        ov_raise_ValueError_varg(OV_MSG("%q length must be >= %d"), arg_name, (int)min);
    }
    return length;
}

size_t ov_arg_validate_length_max(size_t length, size_t max, qstr arg_name) {
    if (length > max) {
        ov_raise_ValueError_varg(OV_MSG("%q length must be <= %d"), arg_name, (int)max);
    }
    return length;
}

size_t ov_arg_validate_length(size_t length, size_t required_length, qstr arg_name) {
    if (length != required_length) {
        ov_raise_ValueError_varg(OV_MSG("%q length must be %d"), arg_name, (int)required_length);
    }
    return length;
}

// Both ends are accepted, so for a sequence of n items max must be n - 1. It raises IndexError,
// where the other range checks raise ValueError.
ov_int_t ov_arg_validate_index_range(ov_int_t index, ov_int_t min, ov_int_t max, qstr arg_name) {
    if (index < min || index > max) {
        ov_raise_msg_varg(&ov_type_IndexError, OV_MSG("%q out of range"), arg_name);
    }
    return index;
}

ov_obj_t ov_arg_validate_type(ov_obj_t obj, const ov_obj_type_t *type, qstr arg_name) {
    // The type must be exactly this one; an instance of a derived type is refused.
    if (ov_obj_get_type(obj) != type) {
        wrong_type(arg_name, type->name, obj);
    }
    return obj;
}

ov_obj_t ov_arg_validate_type_or_none(ov_obj_t obj, const ov_obj_type_t *type, qstr arg_name) {
    if (obj == ov_const_none) {
        return obj;
    }
    return ov_arg_validate_type(obj, type, arg_name);
}

ov_int_t ov_arg_validate_type_int(ov_obj_t obj, qstr arg_name) {
    ov_int_t i;
    if (!ov_obj_get_int_maybe(obj, &i)) {
        wrong_type(arg_name, OV_QSTR_int, obj);
    }
    return i;
}

ov_obj_t ov_arg_validate_type_string(ov_obj_t obj, qstr arg_name) {
    if (!ov_obj_is_str(obj)) {
        wrong_type(arg_name, OV_QSTR_str, obj);
    }
    return obj;
}

// Negative bounds count from the end, as in Python slices. With length 10, start -3 and end 20,
// end is cut to 10, start becomes 7 and the length 3. A start past the end is not moved: start 15
// stays 15 and the length becomes 0, so callers must go by the length before using start.
void ov_normalize_buffer_bounds(int32_t *start, int32_t end, size_t *length) {
    int32_t len = (int32_t)*length;
    if (end < 0) {
        end += len;
    } else if (end > len) {
        end = len;
    }
    if (*start < 0) {
        *start += len;
    }
    // a start still before the buffer would address memory before it: treat it as 0
    if (*start < 0) {
        *start = 0;
    }
    *length = end >= *start ? (size_t)(end - *start) : 0;
}

// Lets a native type work in a with statement by calling its own deinit method. It returns None,
// which is not true, so an exception from the with body carries on.
static ov_obj_t default___exit__(size_t n_args, const ov_obj_t *args) {
    (void)n_args;
    ov_obj_t dest[2];
    // The lookup fills both slots, the method and its self, which is the layout that the call
    // below expects.
    ov_load_method(args[0], OV_QSTR_deinit, dest);
    ov_call_method_n_kw(0, 0, dest);
    return ov_const_none;
}
// Exactly four arguments: the object itself and the three exception values that the with statement
// passes.
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ov_default___exit___obj, 4, 4, default___exit__);

void ov_raise_deinited_error(void) {
    ov_raise_ValueError(OV_MSG("Object has been deinitialized and can no longer be used. Create a new object."));
}
