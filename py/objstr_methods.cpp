// Methods of str, bytes and bytearray (and the list methods of array), in one ordered table
// whose consecutive windows are the four types' method dictionaries.
//
// Every method reads its receiver with ov_obj_str_get_data_no_check, so one body serves all
// three string-like types. A str result is always well-formed UTF-8 by construction, so it is
// not checked again: str arguments are well-formed, a match of a well-formed needle starts and
// ends on character boundaries, white space and line ends are ASCII, the strip family and
// replace with an empty old step over whole characters, and case changes keep bytes of 128 and
// above.
#include <string.h>

#include "py/argcheck.h"
#include "py/objarray.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/unicode.h"
#include "py/unicode_str.h"

// The element methods of array and bytearray live with the array types (py/objarray.cpp).
extern const ov_obj_fun_builtin_fixed_t ov_obj_array_append_obj;
extern const ov_obj_fun_builtin_fixed_t ov_obj_array_extend_obj;
OV_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(ov_obj_str_format_obj);

namespace {

bool is_str_type(const ov_obj_type_t *t) { return t == &ov_type_str; }

// Expects the value already unwrapped by str_self: a subclass instance would give its own class
// here, which matches none of the types the methods compare against.
const ov_obj_type_t *receiver_type(ov_obj_t self) {
    return ov_obj_is_qstr(self) ? &ov_type_str : ov_obj_get_type(self);
}

// The receiver of a method: found on an instance of a Python subclass, the method works on the
// instance's native str, bytes or bytearray.
ov_obj_t str_self(ov_obj_t self_in) { return ov_obj_str_self(self_in); }

// Tests exact types, so callers unwrap subclass instances with ov_obj_str_self first. bytes and
// bytearray count as one family and can be mixed as receiver and argument.
bool is_bytes_family(ov_obj_t o) {
    return ov_obj_is_exact_type(o, &ov_type_bytes) || ov_obj_is_exact_type(o, &ov_type_bytearray);
}

// Picks the wanted type from the argument alone: a str argument gets here when the receiver is
// bytes or bytearray. For b"a".find("a") the message reads "can't convert 'str' object to bytes
// implicitly".
[[noreturn]] void raise_wrong_family(ov_obj_t arg) {
    qstr want = ov_obj_is_str(arg) ? OV_QSTR_bytes : OV_QSTR_str;
    ov_raise_TypeError_varg(OV_MSG("can't convert '%q' object to %q implicitly"), ov_obj_get_type_qstr(arg), want);
}

// The text of an argument that must have the receiver's family.
const uint8_t *family_data(const ov_obj_type_t *self_type, ov_obj_t arg, size_t *len) {
    // Unwrapping comes first because the checks below test the native object. The returned pointer
    // leads into that object's own data and is not a copy.
    arg = ov_obj_str_self(arg);
    bool ok = is_str_type(self_type) ? ov_obj_is_str(arg) : is_bytes_family(arg);
    if (!ok) {
        raise_wrong_family(arg);
    }
    return ov_obj_str_get_data_no_check(arg, len);
}

ov_obj_t empty_of(const ov_obj_type_t *type) {
    return is_str_type(type) ? OV_OBJ_NEW_QSTR(OV_QSTR_) : ov_const_empty_bytes;
}

// New object of the receiver's type holding well-formed text (see above).
ov_obj_t new_of_type(const ov_obj_type_t *type, const uint8_t *data, size_t len) {
    // No UTF-8 check happens on this path, so a caller cutting a str must pass a range that starts
    // and ends on character boundaries.
    return ov_obj_new_str_of_type_utf8(type, data, len);
}

// A result of known length written in place. Short str text is built on the stack, since it may
// turn out to be interned; longer str text and bytes go straight into the new object's data, a
// bytearray into its items.
struct result_t {
    // The fields obj and array tell result_end where the text was written; at most one of them is
    // set, and with neither set the text is in small.
    const ov_obj_type_t *type;
    // Set for bytes and for str text longer than QSTR_MAX_LEN, otherwise null.
    ov_obj_str_t *obj;
    ov_obj_t array;
    // Read back by result_end for text in small; the two heap forms carry their own length.
    size_t len;
    // result_begin may hand out a pointer into this array, so the result_t has to stay in place,
    // uncopied, until result_end has run.
    uint8_t small[QSTR_MAX_LEN + 1];
};

// Returns the place where the caller must write exactly len bytes before calling result_end. The
// length cannot be changed afterwards, which is why the methods below work it out in full first.
uint8_t *result_begin(result_t *r, const ov_obj_type_t *type, size_t len) {
    r->type = type;
    r->obj = nullptr;
    r->array = OV_OBJ_NULL;
    r->len = len;
    // The bytearray is already a complete object at this point. Its items are reached through the
    // common accessor, and the const is cast away because the caller is about to fill them.
    if (type == &ov_type_bytearray) {
        r->array = ov_obj_new_bytearray_of_zeros(len);
        size_t n;
        return (uint8_t *)ov_obj_str_get_data_no_check(r->array, &n);
    }
    // Building short text in small means no heap object is spent when result_end finds the same
    // text already interned.
    if (type == &ov_type_str && len <= QSTR_MAX_LEN) {
        return r->small;
    }
    uint8_t *data;
    r->obj = ov_obj_str_alloc_raw(type, len, &data);
    return data;
}

// Must run after the last byte is written, since both str paths look at the finished text: one to
// hash it, the other to look it up among the interned strings.
ov_obj_t result_end(result_t *r) {
    if (r->array != OV_OBJ_NULL) {
        return r->array;
    }
    if (r->obj != nullptr) {
        return ov_obj_str_alloc_finish(r->obj);
    }
    // The lookup does not check UTF-8, so whatever was written to small must be well-formed. A
    // length of 0 is fine and gives the empty str.
    return ov_obj_new_str_utf8((const char *)r->small, r->len);
}

// With by_char set, p must be at the first byte of a character; stepping from the middle of one
// would break the boundary rule that new_of_type relies on.
const uint8_t *step_char(bool by_char, const uint8_t *p) { return by_char ? ov_utf8_next_char(p) : p + 1; }

// Returns null when nothing matches. An empty needle matches at once, so loops that advance by the
// needle length have to deal with length 0 beforehand.
const uint8_t *find_subbytes(const uint8_t *hay, size_t hlen, const uint8_t *needle, size_t nlen, int direction) {
    return ov_bytes_find(hay, hlen, needle, nlen, direction);
}

// The window [*start, *end) given by the optional start and end arguments at args[i], args[i + 1].
void window(const ov_obj_type_t *type, const uint8_t *data, size_t len, size_t n_args, const ov_obj_t *args, size_t i,
            const uint8_t **start, const uint8_t **end) {
    *start = data;
    *end = data + len;
    // An absent argument and None both keep the default edge. The two edges are converted
    // independently, so end can come out below start; callers compare them before subtracting, as
    // the difference is later used as an unsigned length.
    if (n_args > i && args[i] != ov_const_none) {
        *start = ov_str_index_to_ptr(type, data, len, args[i], true);
    }
    if (n_args > i + 1 && args[i + 1] != ov_const_none) {
        *end = ov_str_index_to_ptr(type, data, len, args[i + 1], true);
    }
}

// Shared body of find, rfind, index and rindex: direction selects the first or last match,
// is_index selects between raising ValueError and returning -1 when there is none.
ov_obj_t str_finder(size_t n_args, const ov_obj_t *args, int direction, bool is_index) {
    ov_obj_t self_in = str_self(args[0]);
    const ov_obj_type_t *type = receiver_type(self_in);
    size_t len, nlen;
    const uint8_t *data = ov_obj_str_get_data_no_check(self_in, &len);
    const uint8_t *needle = family_data(type, args[1], &nlen);
    const uint8_t *start, *end;
    window(type, data, len, n_args, args, 2, &start, &end);
    // A reversed window counts as no match, even for an empty needle, and skips the search, whose
    // length would otherwise wrap to a huge value.
    const uint8_t *p = end < start ? nullptr : find_subbytes(start, (size_t)(end - start), needle, nlen, direction);
    if (p == nullptr) {
        if (is_index) {
            ov_raise_ValueError(OV_MSG("substring not found"));
        }
        return OV_OBJ_NEW_SMALL_INT(-1);
    }
    // The position counts from the start of the whole text, not of the window: "hello".find("l",
    // 3) gives 3. For a str the byte offset becomes a character index: in "éa" the "a" is at byte
    // 2 but index 1.
    size_t pos = is_str_type(type) ? ov_utf8_ptr_to_index(data, p) : (size_t)(p - data);
    return ov_obj_new_int_from_uint((ov_uint_t)pos);
}

ov_obj_t str_find(size_t n_args, const ov_obj_t *args) { return str_finder(n_args, args, 1, false); }
ov_obj_t str_rfind(size_t n_args, const ov_obj_t *args) { return str_finder(n_args, args, -1, false); }
ov_obj_t str_index(size_t n_args, const ov_obj_t *args) { return str_finder(n_args, args, 1, true); }
ov_obj_t str_rindex(size_t n_args, const ov_obj_t *args) { return str_finder(n_args, args, -1, true); }

ov_obj_t str_count(size_t n_args, const ov_obj_t *args) {
    ov_obj_t self_in = str_self(args[0]);
    const ov_obj_type_t *type = receiver_type(self_in);
    bool by_char = is_str_type(type);
    size_t len, nlen;
    const uint8_t *data = ov_obj_str_get_data_no_check(self_in, &len);
    const uint8_t *needle = family_data(type, args[1], &nlen);
    const uint8_t *start, *end;
    window(type, data, len, n_args, args, 2, &start, &end);
    if (end < start) {
        return OV_OBJ_NEW_SMALL_INT(0);
    }
    size_t wlen = (size_t)(end - start);
    // An empty needle matches before the first unit and after each one: "abc".count("") is 4. It
    // is answered here because the loop below moves on by nlen and would never end with 0.
    if (nlen == 0) {
        return ov_obj_new_int_from_uint((ov_uint_t)((by_char ? ov_utf8_charlen(start, wlen) : wlen) + 1));
    }
    // A match of a str needle starts on a character, so searching byte by byte for the next one
    // finds what stepping by characters would.
    size_t n = 0;
    // Continuing after the whole match keeps matches from overlapping: "aaaa".count("aa") matches
    // at 0 and 2 and gives 2.
    for (const uint8_t *p = start; (p = find_subbytes(p, (size_t)(end - p), needle, nlen, 1)) != nullptr;) {
        n++;
        p += nlen;
    }
    return ov_obj_new_int_from_uint((ov_uint_t)n);
}

// The range is half open; from equal to to appends an empty piece.
void append_piece(ov_obj_t list, const ov_obj_type_t *type, const uint8_t *from, const uint8_t *to) {
    ov_obj_list_append(list, new_of_type(type, from, (size_t)(to - from)));
}

// Without a separator the text is cut at runs of white space and yields no empty pieces; with one,
// each match is a cut, so adjacent separators give empty pieces. A negative maxsplit means no
// limit.
ov_obj_t str_split(size_t n_args, const ov_obj_t *args) {
    ov_obj_t self_in = str_self(args[0]);
    const ov_obj_type_t *type = receiver_type(self_in);
    size_t len;
    const uint8_t *s = ov_obj_str_get_data_no_check(self_in, &len);
    const uint8_t *top = s + len;
    ov_int_t maxsplit = n_args > 2 ? ov_obj_get_int(args[2]) : -1;
    // None is handled as a missing separator, so that maxsplit can be given without one.
    if (n_args < 2 || args[1] == ov_const_none) {
        ov_obj_t res = ov_obj_new_list(0, nullptr);
        // Leading white space is dropped even when maxsplit is 0, and a text of nothing but white
        // space gives an empty list.
        while (s < top && unichar_isspace(*s)) {
            s++;
        }
        while (s < top && maxsplit != 0) {
            const uint8_t *piece = s;
            while (s < top && !unichar_isspace(*s)) {
                s++;
            }
            append_piece(res, type, piece, s);
            // Skipping the whole run here means the next piece starts on a non-space, so the loop
            // cannot produce an empty piece.
            while (s < top && unichar_isspace(*s)) {
                s++;
            }
            // A negative limit is left alone, so it never reaches the 0 that stops the loop.
            if (maxsplit > 0) {
                maxsplit--;
            }
        }
        // Reached with text left over when the limit ran out. The rest goes in uncut, trailing
        // white space included: "a b c ".split(None, 1) gives "a" and "b c ".
        if (s < top) {
            append_piece(res, type, s, top);
        }
        return res;
    }
    size_t seplen;
    const uint8_t *sep = family_data(type, args[1], &seplen);
    if (seplen == 0) {
        ov_raise_ValueError(OV_MSG("empty separator"));
    }
    // The cuts are counted first, so that the list is made at its final size; the first few
    // are remembered, so that a short split searches only once.
    size_t max = maxsplit < 0 ? SIZE_MAX : (size_t)maxsplit;
    // Keeps the first 16 match positions from the counting pass; later cuts are searched for again
    // while the pieces are made.
    const uint8_t *hits[16];
    size_t cuts = 0;
    // The limit is tested before searching, so maxsplit 0 makes no search and leaves one piece.
    // Searching on after each match gives the cuts from left to right without overlap.
    for (const uint8_t *p = s; cuts < max && (p = find_subbytes(p, (size_t)(top - p), sep, seplen, 1)) != nullptr;
         p += seplen) {
        if (cuts < OV_ARRAY_SIZE(hits)) {
            hits[cuts] = p;
        }
        cuts++;
    }
    // n cuts make n + 1 pieces, so even an empty text gives a list with one empty piece. The slots
    // are filled in place by the loop below.
    ov_obj_t res = ov_obj_new_list(cuts + 1, nullptr);
    size_t n;
    ov_obj_t *items;
    ov_obj_list_get(res, &n, &items);
    for (size_t i = 0; i <= cuts; i++) {
        // From the 17th cut on the match is searched for from s, which stands just after the
        // previous separator, the same place where the counting pass resumed, so both passes
        // agree. The last piece runs to the end of the text.
        const uint8_t *hit = i == cuts                 ? top
                             : i < OV_ARRAY_SIZE(hits) ? hits[i]
                                                       : find_subbytes(s, (size_t)(top - s), sep, seplen, 1);
        items[i] = new_of_type(type, s, (size_t)(hit - s));
        s = hit + seplen;
    }
    return res;
}

// Does its own work when there is a limit of 0 or more, cutting from the right; without a limit
// the call goes to str_split.
ov_obj_t str_rsplit(size_t n_args, const ov_obj_t *args) {
    if (n_args < 3) {
        return str_split(n_args, args);
    }
    ov_int_t maxsplit = ov_obj_get_int(args[2]);
    if (maxsplit < 0) {
        return str_split(n_args, args);
    }
    // Checked after the hand-over above, so white space splitting is refused only together with a
    // limit of 0 or more.
    if (args[1] == ov_const_none) {
        ov_raise_NotImplementedError(OV_MSG("rsplit(None,n)"));
    }
    ov_obj_t self_in = str_self(args[0]);
    const ov_obj_type_t *type = receiver_type(self_in);
    size_t len, seplen;
    const uint8_t *data = ov_obj_str_get_data_no_check(self_in, &len);
    const uint8_t *sep = family_data(type, args[1], &seplen);
    if (seplen == 0) {
        ov_raise_ValueError(OV_MSG("empty separator"));
    }
    // No more cuts than bytes: a huge maxsplit must not size the list.
    size_t slots = ((size_t)maxsplit < len ? (size_t)maxsplit : len) + 1;
    // The list is filled from its last slot backwards, because the pieces are found from right to
    // left but must be listed in text order.
    ov_obj_t res = ov_obj_new_list(slots, nullptr);
    size_t idx = slots - 1;
    const uint8_t *last = data + len;
    // Slot 0 is kept for the head, so at most slots - 1 cuts are made. For "a,b,c".rsplit(",", 1)
    // there are 2 slots: "c" goes to slot 1 and the head "a,b" to slot 0.
    while (idx > 0) {
        const uint8_t *hit = find_subbytes(data, (size_t)(last - data), sep, seplen, -1);
        if (hit == nullptr) {
            break;
        }
        ov_obj_t piece = new_of_type(type, hit + seplen, (size_t)(last - hit - seplen));
        size_t n;
        ov_obj_t *items;
        ov_obj_list_get(res, &n, &items);
        items[idx--] = piece;
        // The next search ends where this separator begins, so matches cannot overlap.
        last = hit;
    }
    ov_obj_t head = new_of_type(type, data, (size_t)(last - data));
    size_t n;
    ov_obj_t *items;
    ov_obj_list_get(res, &n, &items);
    items[idx] = head;
    // Fewer cuts than slots leave the front unused. "a,b".rsplit(",", 5) has 4 slots and fills 3
    // with "b" and 2 with "a"; the two move down to 0 and 1 and the length becomes 2. The ranges
    // may overlap, hence memmove.
    if (idx != 0) {
        memmove(items, items + idx, (slots - idx) * sizeof(ov_obj_t));
        ov_obj_list_set_len(res, slots - idx);
    }
    return res;
}

// Ends lines at "\n", "\r" and "\r\n". An empty text gives an empty list, and a line end at the
// very end of the text does not add an empty line after it.
ov_obj_t str_splitlines(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    enum { ARG_keepends };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_keepends, OV_ARG_BOOL, {.u_bool = false}},
    };
    ov_arg_val_t vals[OV_ARRAY_SIZE(allowed_args)];
    // The receiver is left out of the parsing, so keepends may be given by position or by keyword.
    ov_arg_parse_all(n_args - 1, args + 1, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, vals);
    ov_obj_t self_in = str_self(args[0]);
    const ov_obj_type_t *type = receiver_type(self_in);
    size_t len;
    const uint8_t *s = ov_obj_str_get_data_no_check(self_in, &len);
    const uint8_t *top = s + len;
    ov_obj_t res = ov_obj_new_list(0, nullptr);
    while (s < top) {
        const uint8_t *start = s;
        while (s < top && *s != '\n' && *s != '\r') {
            s++;
        }
        const uint8_t *line_end = s;
        if (s < top) {
            // "\r\n" is taken as one line end; the bound is tested before s[1] is read. In
            // "a\r\nb" the first line ends at 1 and the next starts at 3, giving "a", or "a\r\n"
            // with keepends.
            s += (*s == '\r' && s + 1 < top && s[1] == '\n') ? 2 : 1;
        }
        append_piece(res, type, start, vals[ARG_keepends].u_bool ? s : line_end);
    }
    return res;
}

// Measures and checks the items in one pass and copies them in a second, so a wrong item raises
// before the result is allocated.
ov_obj_t str_join(ov_obj_t self_in, ov_obj_t arg) {
    self_in = str_self(self_in);
    const ov_obj_type_t *type = receiver_type(self_in);
    bool want_str = is_str_type(type);
    size_t sep_len;
    const uint8_t *sep = ov_obj_str_get_data_no_check(self_in, &sep_len);
    // The items are walked twice but an iterator yields them once, so anything other than an exact
    // list or tuple is first collected into a list.
    if (!ov_obj_is_exact_type(arg, &ov_type_list) && !ov_obj_is_exact_type(arg, &ov_type_tuple)) {
        ov_obj_t list = ov_obj_new_list(0, nullptr);
        ov_obj_iter_buf_t iter_buf;
        ov_obj_t iter = ov_getiter(arg, &iter_buf);
        for (ov_obj_t item; (item = ov_iternext(iter)) != OV_OBJ_STOP_ITERATION;) {
            ov_obj_list_append(list, item);
        }
        arg = list;
    }
    size_t n;
    ov_obj_t *items;
    ov_obj_get_array(arg, &n, &items);
    size_t total = 0;
    for (size_t i = 0; i < n; i++) {
        // Instances of Python subclasses are accepted as items; their native text is unwrapped
        // again in the copying pass.
        ov_obj_t item = ov_obj_str_self(items[i]);
        bool ok = want_str ? ov_obj_is_str(item) : is_bytes_family(item);
        if (!ok) {
            ov_raise_TypeError(OV_MSG("join expects a list of str/bytes objects consistent with self object"));
        }
        size_t l;
        ov_obj_str_get_data_no_check(item, &l);
        // The sum is checked for overflow, since a wrapped total would make the buffer smaller
        // than what is copied into it.
        total = m_checked_add(total, l);
        // A separator is counted before every item but the first, matching the copy loop below:
        // three items take two separators, and no items give an empty result.
        if (i > 0) {
            total = m_checked_add(total, sep_len);
        }
    }
    result_t r;
    uint8_t *p = result_begin(&r, type, total);
    for (size_t i = 0; i < n; i++) {
        if (i > 0) {
            memcpy(p, sep, sep_len);
            p += sep_len;
        }
        size_t l;
        const uint8_t *d = ov_obj_str_get_data_no_check(ov_obj_str_self(items[i]), &l);
        memcpy(p, d, l);
        p += l;
    }
    return result_end(&r);
}

// Whether the character (or byte) [c, c + clen) is one of set's characters (bytes).
bool in_set(bool by_char, const uint8_t *c, size_t clen, const uint8_t *set, size_t set_len) {
    const uint8_t *top = set + set_len;
    for (const uint8_t *p = set; p < top;) {
        const uint8_t *next = step_char(by_char, p);
        if ((size_t)(next - p) == clen && memcmp(p, c, clen) == 0) {
            return true;
        }
        p = next;
    }
    return false;
}

// Bits, so strip passes both at once.
enum { STRIP_LEFT = 1, STRIP_RIGHT = 2 };

ov_obj_t str_uni_strip(int which, size_t n_args, const ov_obj_t *args) {
    ov_obj_t self_in = str_self(args[0]);
    const ov_obj_type_t *type = receiver_type(self_in);
    bool by_char = is_str_type(type);
    static const uint8_t whitespace[] = " \t\n\r\v\f";
    const uint8_t *chars = whitespace;
    size_t chars_len = sizeof(whitespace) - 1;
    // A missing argument or None strips the ASCII white space above; an empty set of characters
    // matches nothing and strips nothing.
    if (n_args > 1 && args[1] != ov_const_none) {
        chars = family_data(type, args[1], &chars_len);
    }
    size_t len;
    const uint8_t *data = ov_obj_str_get_data_no_check(self_in, &len);
    const uint8_t *start = data, *end = data + len;
    if (which & STRIP_LEFT) {
        while (start < end) {
            const uint8_t *next = step_char(by_char, start);
            if (!in_set(by_char, start, (size_t)(next - start), chars, chars_len)) {
                break;
            }
            start = next;
        }
    }
    // Runs after the left side and stops at the new start, so the two ends can meet but never
    // cross.
    if (which & STRIP_RIGHT) {
        while (end > start) {
            const uint8_t *prev = end - 1;
            // For a str, steps back over continuation bytes to the first byte of the last
            // character, so that in_set sees all of it.
            while (by_char && prev > start && utf8_is_continuation_byte(*prev)) {
                prev--;
            }
            if (!in_set(by_char, prev, (size_t)(end - prev), chars, chars_len)) {
                break;
            }
            end = prev;
        }
    }
    // Comes before the unchanged test below, so a receiver that was empty to begin with also
    // leaves here.
    if (start == end) {
        return empty_of(type);
    }
    // Nothing was stripped, so no copy is made. For a subclass instance this is the native object
    // inside it.
    if (start == data && end == data + len) {
        return self_in;
    }
    return new_of_type(type, start, (size_t)(end - start));
}

ov_obj_t str_strip(size_t n_args, const ov_obj_t *args) {
    return str_uni_strip(STRIP_LEFT | STRIP_RIGHT, n_args, args);
}
ov_obj_t str_lstrip(size_t n_args, const ov_obj_t *args) { return str_uni_strip(STRIP_LEFT, n_args, args); }
ov_obj_t str_rstrip(size_t n_args, const ov_obj_t *args) { return str_uni_strip(STRIP_RIGHT, n_args, args); }

ov_obj_t str_replace(size_t n_args, const ov_obj_t *args) {
    ov_obj_t self_in = str_self(args[0]);
    // A negative or missing count means no limit. With 0 the receiver is returned before the types
    // of the other arguments are looked at.
    ov_int_t limit = n_args > 3 ? ov_obj_get_int(args[3]) : -1;
    if (limit == 0) {
        return self_in;
    }
    const ov_obj_type_t *type = receiver_type(self_in);
    bool by_char = is_str_type(type);
    size_t len, old_len, new_len;
    const uint8_t *data = ov_obj_str_get_data_no_check(self_in, &len);
    const uint8_t *old = family_data(type, args[1], &old_len);
    const uint8_t *repl = family_data(type, args[2], &new_len);
    // A pattern longer than the text cannot occur in it. An empty pattern never takes this exit.
    if (len < old_len) {
        return self_in;
    }
    const uint8_t *top = data + len;
    size_t max = limit < 0 ? SIZE_MAX : (size_t)limit;
    // Pass 1 counts the replacements; pass 2 fills a result of exactly the length they give.
    size_t n = 0;
    // "ab" has three places for an empty pattern: "ab".replace("", "-") gives "-a-b-", and with a
    // limit of 2, "-a-b".
    if (old_len == 0) {
        // Before the first character and after every character.
        size_t slots = (by_char ? ov_utf8_charlen(data, len) : len) + 1;
        n = slots < max ? slots : max;
    } else {
        for (const uint8_t *p = data; n < max && (p = find_subbytes(p, (size_t)(top - p), old, old_len, 1)) != nullptr;
             p += old_len) {
            n++;
        }
    }
    if (n == 0) {
        return self_in;
    }
    // The matches do not overlap, so n * old_len is at most len and the subtraction cannot wrap;
    // growth is checked for overflow. "aXbX" with "X" replaced by "YY" has n = 2 and takes 4 - 2 +
    // 4 = 6 bytes.
    size_t out_len = m_checked_add(len - n * old_len, m_checked_mul(n, new_len));
    result_t r;
    uint8_t *out = result_begin(&r, type, out_len);
    const uint8_t *p = data;
    // Repeats the walk of pass 1 from the same positions, so the search finds each of the n
    // matches again and the bytes written add up to out_len.
    for (size_t i = 0; i < n; i++) {
        const uint8_t *hit;
        // With an empty pattern, p stays at hit after each insertion, so every round but the first
        // moves one character on and copies it before inserting again.
        if (old_len == 0) {
            hit = i == 0 ? p : step_char(by_char, p);
        } else {
            hit = find_subbytes(p, (size_t)(top - p), old, old_len, 1);
        }
        memcpy(out, p, (size_t)(hit - p));
        out += hit - p;
        memcpy(out, repl, new_len);
        out += new_len;
        p = hit + old_len;
    }
    // Copies what follows the last replacement, including later matches that the limit left alone.
    memcpy(out, p, (size_t)(top - p));
    return result_end(&r);
}

// Shared body of partition (first match) and rpartition (last match); the result is a tuple of
// three. For "a=b=c" the first gives "a", "=", "b=c" and the second "a=b", "=", "c".
ov_obj_t str_partitioner(ov_obj_t self_in, ov_obj_t arg, int direction) {
    self_in = str_self(self_in);
    const ov_obj_type_t *type = receiver_type(self_in);
    size_t len, sep_len;
    const uint8_t *data = ov_obj_str_get_data_no_check(self_in, &len);
    const uint8_t *sep = family_data(type, arg, &sep_len);
    if (sep_len == 0) {
        ov_raise_ValueError(OV_MSG("empty separator"));
    }
    ov_obj_t empty = empty_of(type);
    ov_obj_t result[3];
    const uint8_t *hit = find_subbytes(data, len, sep, sep_len, direction);
    // Without a match the whole text goes to the side where the search began: first for partition,
    // last for rpartition.
    if (hit == nullptr) {
        result[0] = direction > 0 ? self_in : empty;
        result[1] = empty;
        result[2] = direction > 0 ? empty : self_in;
    } else {
        result[0] = new_of_type(type, data, (size_t)(hit - data));
        // The separator object is reused when it has exactly the receiver's type; a subclass
        // instance, or a bytearray given to a bytes receiver, is copied into the receiver's type.
        result[1] = receiver_type(arg) == type ? arg : new_of_type(type, sep, sep_len);
        result[2] = new_of_type(type, hit + sep_len, (size_t)(data + len - hit - sep_len));
    }
    return ov_obj_new_tuple(3, result);
}

ov_obj_t str_partition(ov_obj_t self_in, ov_obj_t arg) { return str_partitioner(self_in, arg, 1); }
ov_obj_t str_rpartition(ov_obj_t self_in, ov_obj_t arg) { return str_partitioner(self_in, arg, -1); }

ov_obj_t str_center(ov_obj_t self_in, ov_obj_t width_in) {
    self_in = str_self(self_in);
    ov_int_t width = ov_obj_get_int(width_in);
    size_t len;
    const uint8_t *data = ov_obj_str_get_data_no_check(self_in, &len);
    // The sign is tested before the cast, which would turn a negative width into a huge one.
    if (width < 0 || len >= (size_t)width) {
        return self_in;  // also a negative width: nothing to pad
    }
    result_t r;
    uint8_t *out = result_begin(&r, receiver_type(self_in), (size_t)width);
    memset(out, ' ', (size_t)width);
    // An odd number of spaces puts the extra one on the right: "ab" centred in 5 has 3 to share, 1
    // before and 2 after.
    memcpy(out + ((size_t)width - len) / 2, data, len);
    return result_end(&r);
}

// ASCII case change byte by byte: from is 'a' (upper) or 'A' (lower); bytes of 128 and above stay.
ov_obj_t str_caseconv(ov_obj_t self_in, uint8_t from) {
    self_in = str_self(self_in);
    size_t len;
    const uint8_t *data = ov_obj_str_get_data_no_check(self_in, &len);
    result_t r;
    uint8_t *out = result_begin(&r, receiver_type(self_in), len);
    for (size_t i = 0; i < len; i++) {
        uint8_t c = data[i];
        // The subtraction wraps at 8 bits, so one comparison tests both ends of the letter range.
        // With from 'a', 'c' gives 2 and becomes 'C' by flipping bit 0x20, while 'A' gives 224 and
        // is kept.
        out[i] = (uint8_t)(c - from) < 26 ? (uint8_t)(c ^ 0x20) : c;
    }
    return result_end(&r);
}

ov_obj_t str_lower(ov_obj_t self_in) { return str_caseconv(self_in, 'A'); }
ov_obj_t str_upper(ov_obj_t self_in) { return str_caseconv(self_in, 'a'); }

// Shared body of isspace, isalpha and isdigit: every byte must have the attribute, and an empty
// text answers False.
ov_obj_t str_all_in_class(ov_obj_t self_in, uint8_t attr) {
    self_in = str_self(self_in);
    size_t len;
    const uint8_t *data = ov_obj_str_get_data_no_check(self_in, &len);
    if (len == 0) {
        return ov_const_false;
    }
    for (size_t i = 0; i < len; i++) {
        if (!unichar_has_attr(data[i], attr)) {
            return ov_const_false;
        }
    }
    return ov_const_true;
}

// Every ASCII letter has the case, and there is at least one.
ov_obj_t str_letters_have_case(ov_obj_t self_in, bool upper) {
    self_in = str_self(self_in);
    size_t len;
    const uint8_t *data = ov_obj_str_get_data_no_check(self_in, &len);
    uint8_t want = upper ? UNICHAR_ATTR_UPPER : UNICHAR_ATTR_LOWER;
    bool seen = false;
    for (size_t i = 0; i < len; i++) {
        // Bytes that are not letters are passed over: "a1b" is lower case, while "123" has no
        // letter, leaves seen false and gives False.
        if (unichar_isalpha(data[i])) {
            if (!unichar_has_attr(data[i], want)) {
                return ov_const_false;
            }
            seen = true;
        }
    }
    return ov_obj_new_bool(seen);
}

ov_obj_t str_isspace(ov_obj_t self_in) { return str_all_in_class(self_in, UNICHAR_ATTR_SPACE); }
ov_obj_t str_isalpha(ov_obj_t self_in) { return str_all_in_class(self_in, UNICHAR_ATTR_ALPHA); }
ov_obj_t str_isdigit(ov_obj_t self_in) { return str_all_in_class(self_in, UNICHAR_ATTR_DIGIT); }
ov_obj_t str_isupper(ov_obj_t self_in) { return str_letters_have_case(self_in, true); }
ov_obj_t str_islower(ov_obj_t self_in) { return str_letters_have_case(self_in, false); }

// Shared body of startswith and endswith. The test looks at the window given by the optional start
// and end, and a tuple argument asks whether one or more of its items match.
ov_obj_t str_starts_ends(size_t n_args, const ov_obj_t *args, bool at_end) {
    ov_obj_t self_in = str_self(args[0]);
    const ov_obj_type_t *type = receiver_type(self_in);
    size_t len;
    const uint8_t *data = ov_obj_str_get_data_no_check(self_in, &len);
    const uint8_t *start, *end;
    window(type, data, len, n_args, args, 2, &start, &end);
    // A reversed window is treated as an empty one, keeping the unsigned length from wrapping.
    size_t wlen = end > start ? (size_t)(end - start) : 0;
    size_t n = 1;
    // A single argument is viewed as an array of one, so it shares the loop with a tuple. An empty
    // tuple runs no rounds and gives False.
    const ov_obj_t *candidates = &args[1];
    if (ov_obj_is_exact_type(args[1], &ov_type_tuple)) {
        ov_obj_t *items;
        ov_obj_tuple_get(args[1], &n, &items);
        candidates = items;
    }
    for (size_t i = 0; i < n; i++) {
        size_t clen;
        const uint8_t *c = (const uint8_t *)ov_obj_str_get_data(candidates[i], &clen);
        // The length is tested first, so the comparison cannot start before the window. For
        // "report.txt" and ".txt" the lengths are 10 and 4, and the comparison starts at 6.
        if (clen <= wlen && memcmp(at_end ? start + wlen - clen : start, c, clen) == 0) {
            return ov_const_true;
        }
    }
    return ov_const_false;
}

ov_obj_t str_startswith(size_t n_args, const ov_obj_t *args) { return str_starts_ends(n_args, args, false); }
ov_obj_t str_endswith(size_t n_args, const ov_obj_t *args) { return str_starts_ends(n_args, args, true); }

// The argument limits here and below count the receiver: 2 to 4 means receiver, needle and
// optional start and end. The bodies read args[1] without testing n_args, so the lower limit must
// stay in step with them.
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_find_obj, 2, 4, str_find);
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rfind_obj, 2, 4, str_rfind);
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_index_obj, 2, 4, str_index);
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rindex_obj, 2, 4, str_rindex);
OV_DEFINE_CONST_FUN_OBJ_2(str_join_obj, str_join);
// The lower limit of 1 is why str_split tests n_args before it reads args[1].
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_split_obj, 1, 3, str_split);
OV_DEFINE_CONST_FUN_OBJ_KW(str_splitlines_obj, 1, str_splitlines);
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rsplit_obj, 1, 3, str_rsplit);
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_startswith_obj, 2, 4, str_startswith);
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_endswith_obj, 2, 4, str_endswith);
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_strip_obj, 1, 2, str_strip);
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_lstrip_obj, 1, 2, str_lstrip);
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rstrip_obj, 1, 2, str_rstrip);
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_replace_obj, 3, 4, str_replace);
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_count_obj, 2, 4, str_count);
OV_DEFINE_CONST_FUN_OBJ_2(str_partition_obj, str_partition);
OV_DEFINE_CONST_FUN_OBJ_2(str_rpartition_obj, str_rpartition);
OV_DEFINE_CONST_FUN_OBJ_2(str_center_obj, str_center);
OV_DEFINE_CONST_FUN_OBJ_1(str_lower_obj, str_lower);
OV_DEFINE_CONST_FUN_OBJ_1(str_upper_obj, str_upper);
OV_DEFINE_CONST_FUN_OBJ_1(str_isspace_obj, str_isspace);
OV_DEFINE_CONST_FUN_OBJ_1(str_isalpha_obj, str_isalpha);
OV_DEFINE_CONST_FUN_OBJ_1(str_isdigit_obj, str_isdigit);
OV_DEFINE_CONST_FUN_OBJ_1(str_isupper_obj, str_isupper);
OV_DEFINE_CONST_FUN_OBJ_1(str_islower_obj, str_islower);

// One table; the types' dictionaries are windows of it, so its order is fixed.
const ov_rom_map_elem_t array_bytearray_str_bytes_locals_table[] = {
    {OV_ROM_QSTR(OV_QSTR_append), OV_ROM_PTR(&ov_obj_array_append_obj)},
    {OV_ROM_QSTR(OV_QSTR_extend), OV_ROM_PTR(&ov_obj_array_extend_obj)},
    {OV_ROM_QSTR(OV_QSTR_hex), OV_ROM_PTR(&ov_obj_bytes_hex_as_str_obj)},
    {OV_ROM_QSTR(OV_QSTR_fromhex), OV_ROM_PTR(&ov_obj_bytes_fromhex_obj)},
    {OV_ROM_QSTR(OV_QSTR_decode), OV_ROM_PTR(&ov_obj_bytes_decode_obj)},
    {OV_ROM_QSTR(OV_QSTR_find), OV_ROM_PTR(&str_find_obj)},
    {OV_ROM_QSTR(OV_QSTR_rfind), OV_ROM_PTR(&str_rfind_obj)},
    {OV_ROM_QSTR(OV_QSTR_index), OV_ROM_PTR(&str_index_obj)},
    {OV_ROM_QSTR(OV_QSTR_rindex), OV_ROM_PTR(&str_rindex_obj)},
    {OV_ROM_QSTR(OV_QSTR_join), OV_ROM_PTR(&str_join_obj)},
    {OV_ROM_QSTR(OV_QSTR_split), OV_ROM_PTR(&str_split_obj)},
    {OV_ROM_QSTR(OV_QSTR_splitlines), OV_ROM_PTR(&str_splitlines_obj)},
    {OV_ROM_QSTR(OV_QSTR_rsplit), OV_ROM_PTR(&str_rsplit_obj)},
    {OV_ROM_QSTR(OV_QSTR_startswith), OV_ROM_PTR(&str_startswith_obj)},
    {OV_ROM_QSTR(OV_QSTR_endswith), OV_ROM_PTR(&str_endswith_obj)},
    {OV_ROM_QSTR(OV_QSTR_strip), OV_ROM_PTR(&str_strip_obj)},
    {OV_ROM_QSTR(OV_QSTR_lstrip), OV_ROM_PTR(&str_lstrip_obj)},
    {OV_ROM_QSTR(OV_QSTR_rstrip), OV_ROM_PTR(&str_rstrip_obj)},
    {OV_ROM_QSTR(OV_QSTR_format), OV_ROM_PTR(&ov_obj_str_format_obj)},
    {OV_ROM_QSTR(OV_QSTR_replace), OV_ROM_PTR(&str_replace_obj)},
    {OV_ROM_QSTR(OV_QSTR_count), OV_ROM_PTR(&str_count_obj)},
    {OV_ROM_QSTR(OV_QSTR_partition), OV_ROM_PTR(&str_partition_obj)},
    {OV_ROM_QSTR(OV_QSTR_rpartition), OV_ROM_PTR(&str_rpartition_obj)},
    {OV_ROM_QSTR(OV_QSTR_center), OV_ROM_PTR(&str_center_obj)},
    {OV_ROM_QSTR(OV_QSTR_lower), OV_ROM_PTR(&str_lower_obj)},
    {OV_ROM_QSTR(OV_QSTR_upper), OV_ROM_PTR(&str_upper_obj)},
    {OV_ROM_QSTR(OV_QSTR_isspace), OV_ROM_PTR(&str_isspace_obj)},
    {OV_ROM_QSTR(OV_QSTR_isalpha), OV_ROM_PTR(&str_isalpha_obj)},
    {OV_ROM_QSTR(OV_QSTR_isdigit), OV_ROM_PTR(&str_isdigit_obj)},
    {OV_ROM_QSTR(OV_QSTR_isupper), OV_ROM_PTR(&str_isupper_obj)},
    {OV_ROM_QSTR(OV_QSTR_islower), OV_ROM_PTR(&str_islower_obj)},
    {OV_ROM_QSTR(OV_QSTR_encode), OV_ROM_PTR(&ov_obj_str_encode_obj)},
};
// Adding or removing a method stops the build here, as the windows at the end must then be
// adjusted too. A change of order with the same count is not noticed.
static_assert(OV_ARRAY_SIZE(array_bytearray_str_bytes_locals_table) == 32, "method table");

}  // namespace

// In C++ a const object at namespace scope is local to its file unless declared extern first. The
// str and bytes dictionaries have such a declaration in py/objstr.h; these two get theirs here.
extern const ov_obj_dict_t ov_obj_array_locals_dict;
extern const ov_obj_dict_t ov_obj_bytearray_locals_dict;

// Builds a dictionary whose entries are the count table rows from index first on, without copying
// them. The cast drops const to fit the field type; the table itself is constant and must not be
// written through it.
#define OV_METHOD_WINDOW(first, count)                                                                 \
    {                                                                                                  \
        {&ov_type_dict}, {                                                                             \
            1, 1, 1, (count), (count), (ov_map_elem_t *)&array_bytearray_str_bytes_locals_table[first] \
        }                                                                                              \
    }

// append and extend, rows 0 and 1.
const ov_obj_dict_t ov_obj_array_locals_dict = OV_METHOD_WINDOW(0, 2);
// Rows 0 to 30, everything except encode, the last row.
const ov_obj_dict_t ov_obj_bytearray_locals_dict = OV_METHOD_WINDOW(0, 31);
// Rows 2 to 30: starts at hex, leaving out append and extend, and stops before encode.
const ov_obj_dict_t ov_obj_bytes_locals_dict = OV_METHOD_WINDOW(2, 29);
// Rows 5 to 31: starts at find, leaving out hex, fromhex and decode, and takes in encode. A new
// method shared by the string types has to go between find and islower, with the counts of all
// three windows raised by one.
const ov_obj_dict_t ov_obj_str_locals_dict = OV_METHOD_WINDOW(5, 27);
