// array.array, bytearray and memoryview.
//
// Element storage comes from the no-collect allocation. It is never freed or shrunk while the
// object lives: growth copies into a new block and leaves the old one to the collector, so a
// memoryview (or a native loop holding the old pointer) never touches freed memory.
#include "py/objarray.h"

#include <string.h>

#include "py/argcheck.h"
#include "py/binary.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/ovprint.h"
#include "py/runtime.h"
#include "py/sequence.h"

// memcpy/memmove that accept the null pointer of an empty block.
static void copy_bytes(void *dst, const void *src, size_t n) {
    if (n != 0) {
        memcpy(dst, src, n);
    }
}
// The regions may overlap, which memcpy does not allow. Extending and slice stores rely on this
// when source and target lie in one block.
static void move_bytes(void *dst, const void *src, size_t n) {
    if (n != 0) {
        memmove(dst, src, n);
    }
}

// A bare cast with no check: the caller must already know that the object is an exact array,
// bytearray or memoryview record.
static ov_obj_array_t *array_self(ov_obj_t o) { return (ov_obj_array_t *)OV_OBJ_TO_PTR(o); }

// Exact types only. An instance of a user subclass gives false, so native_array must look up its
// base, and array_store_slice does not take one as a value.
static bool is_array_family(ov_obj_t o) {
    return ov_obj_is_exact_type(o, &ov_type_array) || ov_obj_is_exact_type(o, &ov_type_bytearray) ||
           ov_obj_is_exact_type(o, &ov_type_memoryview);
}

// The record of an array-family object, also when it is an instance of a user subclass.
static ov_obj_array_t *native_array(ov_obj_t o) {
    if (is_array_family(o)) {
        return array_self(o);
    }
    const ov_obj_type_t *types[3] = {&ov_type_array, &ov_type_bytearray, &ov_type_memoryview};
    for (const ov_obj_type_t *t : types) {
        ov_obj_t native = ov_obj_cast_to_native_base(o, OV_OBJ_FROM_PTR(t));
        if (native != OV_OBJ_NULL) {
            return array_self(native);
        }
    }
    ov_obj_native_self_error(o, &ov_type_array);
}

// A writable view keeps a flag bit in typecode beside the element code. Passing the raw field to
// the ov_binary helpers would hand them the wrong code, so element access goes through here.
static char elem_code(const ov_obj_array_t *o) { return (char)(o->typecode & ~OV_OBJ_ARRAY_TYPECODE_FLAG_RW); }

static size_t elem_size(const ov_obj_array_t *o) { return ov_binary_get_size('@', elem_code(o), nullptr); }

// Storage of an empty array: never null, so every reader (memchr, memcpy, the str methods) may
// take the pointer with length 0. Nothing is ever written there: growth always allocates.
alignas(8) static uint8_t array_empty_items[8];

// Returns room for n elements of sz bytes, with the product checked for overflow: 3 elements of 4
// bytes give 12 bytes. The block is not filled, so the caller must write it before anything reads
// it.
static void *alloc_items(size_t n, size_t sz) {
    size_t bytes = ov_seq_checked_bytes(n, sz, 0);
    return bytes == 0 ? array_empty_items : m_malloc_without_collect(bytes);
}

[[noreturn]] static void raise_not_implemented(void) {
    ov_raise_obj(ov_obj_new_exception(&ov_type_NotImplementedError));
}

// Replaces the storage by a block of exactly total elements holding the first len ones.
// The old block is left to the collector (a view may still point into it).
static void realloc_items(ov_obj_array_t *o, size_t total) {
    size_t sz = elem_size(o);
    void *items = alloc_items(total, sz);
    // The smaller of the two lengths keeps the copy inside both blocks. The callers here only
    // grow, so in practice all len elements are kept.
    size_t keep = o->len < total ? o->len : total;
    copy_bytes(items, o->items, keep * sz);
    // Only the pointer changes. len still counts the old elements, and each caller must set free
    // to match the new block.
    o->items = items;
}

// In an array or bytearray, free counts the unused elements after len; in a memoryview the same
// field is the view's start offset in elements. This helper is for the first meaning only and must
// not be given a view.
static void add_free(ov_obj_array_t *o, size_t d) {
    // Capacity past what the 24-bit field can count is simply not reused.
    size_t f = (size_t)o->free + d;
    // The sum is made in size_t and capped before it is stored, because a bit field would silently
    // drop the high bits. With free at 2 below the maximum and d at 5, the maximum is stored.
    o->free = f > OV_OBJ_ARRAY_FREE_MAX ? OV_OBJ_ARRAY_FREE_MAX : f;
}

// Makes an array, or a bytearray for BYTEARRAY_TYPECODE, with len already n but the elements
// unset. Callers fill them at once, or reset len to 0 as array_construct does.
ov_obj_array_t *ov_array_new(char typecode, size_t n) {
    if (typecode == 'x') {
        ov_raise_ValueError(OV_MSG("bad typecode"));
    }
    size_t sz = ov_binary_get_size('@', typecode, nullptr);
    // The size is checked before the record is allocated, so an impossible count fails without
    // leaving a half-built object.
    ov_seq_checked_bytes(n, sz, 0);
    ov_obj_array_t *o =
        ov_obj_malloc(ov_obj_array_t, typecode == BYTEARRAY_TYPECODE ? &ov_type_bytearray : &ov_type_array);
    o->typecode = (uint8_t)typecode;
    o->free = 0;
    o->len = n;
    o->items = alloc_items(n, sz);
    return o;
}

// Copies the caller's bytes, so the new object is independent of them. items may be null when n is
// 0.
ov_obj_t ov_obj_new_bytearray(size_t n, const void *items) {
    ov_obj_array_t *o = ov_array_new(BYTEARRAY_TYPECODE, n);
    copy_bytes(o->items, items, n);
    return OV_OBJ_FROM_PTR(o);
}

ov_obj_t ov_obj_new_bytearray_of_zeros(size_t n) {
    ov_obj_array_t *o = ov_array_new(BYTEARRAY_TYPECODE, n);
    if (n != 0) {
        memset(o->items, 0, n);
    }
    return OV_OBJ_FROM_PTR(o);
}

// Takes the caller's memory without copying, so it must stay valid while the object uses it. With
// free at 0, the first append moves the contents to a new block, and later changes no longer reach
// the caller's memory.
ov_obj_t ov_obj_new_bytearray_by_ref(size_t n, void *items) {
    ov_obj_array_t *o = ov_obj_malloc(ov_obj_array_t, &ov_type_bytearray);
    o->typecode = BYTEARRAY_TYPECODE;
    o->free = 0;
    o->len = n;
    o->items = items;
    return OV_OBJ_FROM_PTR(o);
}

// typecode may carry the RW flag; without it the view is read-only. The offset starts at 0, and a
// caller that wants a later start sets free afterwards and leaves items at the start of the block.
ov_obj_t ov_obj_new_memoryview(uint8_t typecode, size_t nitems, void *items) {
    ov_obj_array_t *o = ov_obj_malloc(ov_obj_array_t, &ov_type_memoryview);
    o->typecode = typecode;
    o->free = 0;
    o->len = nitems;
    o->items = items;
    return OV_OBJ_FROM_PTR(o);
}

// ---- append / extend ----

static void array_append_one(ov_obj_array_t *o, ov_obj_t item) {
    size_t sz = elem_size(o);
    // No spare room: grow by 8 elements at once, so that the next seven appends need no
    // allocation. With len 5 the new block holds 13; the item goes to index 5, indexes 6 to 12 are
    // zeroed, and the call ends with len 6 and free 7.
    if (o->free == 0) {
        realloc_items(o, ov_seq_checked_bytes(o->len, 1, 8));
        o->free = 8;
        memset((uint8_t *)o->items + (o->len + 1) * sz, 0, 7 * sz);
    }
    // The store comes before the counters change, so if converting the item raises, the array
    // keeps its old length.
    ov_binary_set_val_array(elem_code(o), o->items, o->len, item);
    o->len++;
    o->free--;
}

static ov_obj_t array_append(ov_obj_t self_in, ov_obj_t arg) {
    ov_obj_array_t *o = native_array(self_in);
    // A view has no spare room of its own: array_append_one would take its start offset for free
    // elements and write past its end.
    if (o->base.type == &ov_type_memoryview) {
        ov_raise_TypeError(OV_MSG("unsupported operation"));
    }
    array_append_one(o, arg);
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_2(ov_obj_array_append_obj, array_append);

// Shared by extend and the += operator. A buffer is copied in one block as raw bytes, without
// converting between element codes; anything else is iterated.
static void array_extend_int(ov_obj_array_t *o, ov_obj_t arg) {
    ov_buffer_info_t src;
    if (ov_get_buffer(arg, &src, OV_BUFFER_READ)) {
        size_t sz = elem_size(o);
        // src.len is in bytes, while len and free count elements: 8 bytes into an array of 2-byte
        // elements give n = 4.
        size_t n = src.len / sz;
        // Growth here is exact, without the slack of array_append_one, so free becomes 0 and the
        // next append allocates again.
        if ((size_t)o->free < n) {
            realloc_items(o, ov_seq_checked_bytes(o->len, 1, n));
            o->free = 0;
            // Extending with itself (or a view of it): the source may have moved.
            ov_get_buffer(arg, &src, OV_BUFFER_READ);
        } else {
            o->free -= n;
        }
        // The source can overlap the free room. Take a view of elements 2 to 5 of an 8-byte
        // bytearray that is then cut to 4 bytes: extending by that view copies from offset 2 to
        // offset 4, four bytes each, so memcpy would be wrong.
        move_bytes((uint8_t *)o->items + o->len * sz, src.buf, n * sz);
        o->len += n;
        return;
    }
    // Each item is stored and counted on its own, so if the iterator or a conversion raises, the
    // items before it stay in the array.
    ov_obj_iter_buf_t iter_buf;
    ov_obj_t iter = ov_getiter(arg, &iter_buf);
    ov_obj_t item;
    while ((item = ov_iternext(iter)) != OV_OBJ_STOP_ITERATION) {
        array_append_one(o, item);
    }
}

static ov_obj_t array_extend(ov_obj_t self_in, ov_obj_t arg) {
    ov_obj_array_t *o = native_array(self_in);
    if (o->base.type == &ov_type_memoryview) {
        ov_raise_TypeError(OV_MSG("unsupported operation"));
    }
    array_extend_int(o, arg);
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_2(ov_obj_array_extend_obj, array_extend);

// ---- constructors ----

static ov_obj_t array_construct(char typecode, ov_obj_t initializer) {
    ov_buffer_info_t bufinfo;
    // A bytearray takes the raw bytes of any buffer. Other codes do so only for exact bytes and
    // bytearray; an array or memoryview initializer is iterated below instead, so its values are
    // converted to the new element type rather than its bytes reinterpreted.
    if (((typecode == BYTEARRAY_TYPECODE && ov_get_buffer(initializer, &bufinfo, OV_BUFFER_READ)) ||
         ov_obj_is_exact_type(initializer, &ov_type_bytes) || ov_obj_is_exact_type(initializer, &ov_type_bytearray)) &&
        ov_get_buffer(initializer, &bufinfo, OV_BUFFER_READ)) {
        size_t sz = ov_binary_get_size('@', typecode, nullptr);
        // Raw bytes must fill whole elements: 7 bytes for a 2-byte code are refused, 8 give 4
        // elements.
        if (bufinfo.len % sz != 0) {
            ov_raise_ValueError(OV_MSG("bytes length not a multiple of item size"));
        }
        size_t n = bufinfo.len / sz;
        ov_obj_array_t *o = ov_array_new(typecode, n);
        // The allocation may have collected; the initializer's block is held by the caller.
        copy_bytes(o->items, bufinfo.buf, bufinfo.len);
        return OV_OBJ_FROM_PTR(o);
    }
    // The length is only a hint for the first allocation. An initializer without one starts at 0
    // and grows through array_append_one.
    ov_obj_t len_in = ov_obj_len_maybe(initializer);
    size_t len = len_in == OV_OBJ_NULL ? 0 : (size_t)ov_obj_get_int(len_in);
    ov_obj_array_t *o = ov_array_new(typecode, len);
    // The block for len elements is kept but counted as free room, so the appends below fill it in
    // place. A list of 3 starts with len 0 and free 3 and ends with len 3 and free 0; if fewer
    // items arrive, the rest stays free.
    o->len = 0;
    o->free = len > OV_OBJ_ARRAY_FREE_MAX ? OV_OBJ_ARRAY_FREE_MAX : len;
    if (len > OV_OBJ_ARRAY_FREE_MAX) {
        // Spare room the 24-bit count cannot name is dropped: grow as needed instead.
        o->free = 0;
    }
    ov_obj_iter_buf_t iter_buf;
    ov_obj_t iter = ov_getiter(initializer, &iter_buf);
    ov_obj_t item;
    while ((item = ov_iternext(iter)) != OV_OBJ_STOP_ITERATION) {
        // More items than the length said: the surplus is appended, never written past the block.
        array_append_one(o, item);
    }
    return OV_OBJ_FROM_PTR(o);
}

static ov_obj_t array_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    ov_arg_check_num(n_args, n_kw, 1, 2, false);
    size_t l;
    const char *code = ov_obj_str_get_data(args[0], &l);
    // Only the first character of the string counts, and an empty string gives code 0.
    char typecode = l > 0 ? code[0] : 0;
    if (n_args == 1) {
        return OV_OBJ_FROM_PTR(ov_array_new(typecode, 0));
    }
    // Keeps array_construct from being entered with the code that selects the bytearray type and
    // its path for any buffer.
    if (typecode == 'x' || typecode == BYTEARRAY_TYPECODE || typecode == 0) {
        ov_raise_ValueError(OV_MSG("bad typecode"));
    }
    return array_construct(typecode, args[1]);
}

// The first argument decides: an int is a count of zero bytes, a str gives its stored bytes, and
// everything else goes to array_construct as a buffer or iterable.
static ov_obj_t bytearray_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    ov_arg_check_num(n_args, n_kw, 0, OV_OBJ_FUN_ARGS_MAX, false);
    if (n_args == 0) {
        return OV_OBJ_FROM_PTR(ov_array_new(BYTEARRAY_TYPECODE, 0));
    }
    if (ov_obj_is_int(args[0])) {
        if (n_args > 1) {
            ov_raise_TypeError(OV_MSG("wrong number of arguments"));
        }
        ov_int_t n = ov_obj_get_int(args[0]);
        // Must come before the cast to size_t, which would turn -1 into the largest possible
        // count.
        if (n < 0) {
            ov_raise_ValueError(OV_MSG("negative count"));
        }
        return ov_obj_new_bytearray_of_zeros((size_t)n);
    }
    if (ov_obj_is_str(args[0])) {
        // A second argument has to be present for a str, but its value is not looked at: the
        // string's own bytes are copied as they are.
        if (n_args == 1) {
            ov_raise_TypeError(OV_MSG("string argument without an encoding"));
        }
        size_t len;
        const char *data = ov_obj_str_get_data(args[0], &len);
        return ov_obj_new_bytearray(len, data);
    }
    return array_construct(BYTEARRAY_TYPECODE, args[0]);
}

static ov_obj_t memoryview_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    ov_arg_check_num(n_args, n_kw, 1, 1, false);
    ov_buffer_info_t bufinfo;
    ov_get_buffer_raise(args[0], &bufinfo, OV_BUFFER_READ);
    char code = (char)bufinfo.typecode;
    size_t sz = ov_binary_get_size('@', code, nullptr);
    ov_obj_array_t *o;
    // A view of a view copies the base pointer and the offset separately. bufinfo.buf already has
    // the offset added, so using it together with free would shift the start twice.
    if (ov_obj_is_exact_type(args[0], &ov_type_memoryview)) {
        ov_obj_array_t *src = array_self(args[0]);
        o = array_self(ov_obj_new_memoryview((uint8_t)code, src->len, src->items));
        o->free = src->free;
    } else {
        o = array_self(ov_obj_new_memoryview((uint8_t)code, bufinfo.len / sz, bufinfo.buf));
    }
    ov_buffer_info_t w;
    // Asks for a writable buffer only to learn whether one is granted; w itself is not used. A
    // view made from a read-only view therefore stays read-only.
    if (ov_get_buffer(args[0], &w, OV_BUFFER_WRITE)) {
        o->typecode |= OV_OBJ_ARRAY_TYPECODE_FLAG_RW;
    }
    return OV_OBJ_FROM_PTR(o);
}

static ov_obj_t memoryview_cast(ov_obj_t self_in, ov_obj_t typecode_in) {
    ov_obj_array_t *self = native_array(self_in);
    size_t l;
    const char *s = ov_obj_str_get_data(typecode_in, &l);
    char code = l > 0 ? s[0] : 0;
    if (code == 'x' || code == 0) {
        ov_raise_ValueError(OV_MSG("bad typecode"));
    }
    size_t new_sz = ov_binary_get_size('@', code, nullptr);
    size_t old_sz = elem_size(self);
    // Length and offset are both turned into bytes and then divided by the new element size. A
    // view of 8 one-byte elements at offset 4, cast to a 4-byte code, gets length 2 and offset 1.
    size_t bytes = self->len * old_sz;
    size_t offset_bytes = (size_t)self->free * old_sz;
    // An offset that is not a whole number of new elements would move the view's start.
    if (bytes % new_sz != 0 || offset_bytes % new_sz != 0) {
        ov_raise_TypeError(OV_MSG("memoryview: length is not a multiple of itemsize"));
    }
    // The new view shares the storage and carries over the RW flag, so a cast cannot make a
    // read-only view writable.
    ov_obj_array_t *o = array_self(ov_obj_new_memoryview(
        (uint8_t)(code | (self->typecode & OV_OBJ_ARRAY_TYPECODE_FLAG_RW)), bytes / new_sz, self->items));
    o->free = offset_bytes / new_sz;
    return OV_OBJ_FROM_PTR(o);
}
static OV_DEFINE_CONST_FUN_OBJ_2(memoryview_cast_obj, memoryview_cast);

// ---- slots ----

static void array_print(const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind) {
    (void)kind;
    ov_obj_array_t *o = native_array(self_in);
    // The raw typecode can be compared here because memoryview has no print slot, so no RW flag is
    // set. For the same reason printing starts at element 0 without an offset.
    if (o->typecode == BYTEARRAY_TYPECODE) {
        ov_print_str(print, "bytearray(b");
        ov_str_print_quoted(print, (const uint8_t *)o->items, o->len, true);
        ov_print_str(print, ")");
        return;
    }
    ov_printf(print, "array('%c'", elem_code(o));
    // An empty array prints its code alone, as array('h'); with elements it becomes array('h', [1,
    // 2]).
    if (o->len > 0) {
        ov_print_str(print, ", [");
        for (size_t i = 0; i < o->len; i++) {
            if (i > 0) {
                ov_print_str(print, ", ");
            }
            ov_obj_print_helper(print, ov_binary_get_val_array(elem_code(o), o->items, i), PRINT_REPR);
        }
        ov_print_str(print, "]");
    }
    ov_print_str(print, ")");
}

static ov_obj_t array_unary_op(ov_unary_op_t op, ov_obj_t self_in) {
    ov_obj_array_t *o = native_array(self_in);
    switch (op) {
        case OV_UNARY_OP_BOOL: return ov_obj_new_bool(o->len != 0);
        // Counts elements, not bytes; the buffer slot is the one that reports bytes.
        case OV_UNARY_OP_LEN: return OV_OBJ_NEW_SMALL_INT((ov_int_t)o->len);
        default: return OV_OBJ_NULL;
    }
}

// Returns 0 on success and 1 when write access is refused. The length is in bytes: a view of 3
// two-byte elements at offset 2 gives len 6 and a buf 4 bytes past items.
static ov_int_t array_get_buffer(ov_obj_t self_in, ov_buffer_info_t *bufinfo, ov_uint_t flags) {
    ov_obj_array_t *o = native_array(self_in);
    size_t sz = elem_size(o);
    bufinfo->buf = o->items;
    bufinfo->len = o->len * sz;
    bufinfo->typecode = elem_code(o);
    // free may be added to the pointer only for a view. In an array it counts spare room, and
    // adding it would move the start into the data.
    if (o->base.type == &ov_type_memoryview) {
        if ((flags & OV_BUFFER_WRITE) && !(o->typecode & OV_OBJ_ARRAY_TYPECODE_FLAG_RW)) {
            return 1;
        }
        bufinfo->buf = (uint8_t *)o->items + (size_t)o->free * sz;
    }
    return 0;
}

// Normalised code for comparisons: 1 is 'B'; upper case (unsigned) becomes lower case.
static char cmp_code(int code, bool *is_unsigned) {
    // is_unsigned is only ever set, never cleared, so the caller starts it at false and can pass
    // the same flag for both operands.
    if (code == BYTEARRAY_TYPECODE) {
        code = 'B';
    }
    if (code >= 'A' && code <= 'Z') {
        *is_unsigned = true;
        code += 'a' - 'A';
    }
    return (char)code;
}

static size_t repeat_count(ov_obj_t rhs) {
    ov_int_t n = ov_obj_get_int(rhs);
    if (n < 0) {
        ov_raise_ValueError(OV_MSG("negative count"));
    }
    return (size_t)n;
}

// OV_OBJ_NULL means that the operation is not supported for these operands. Results are plain
// arrays or bytearrays even when the left side is a subclass instance, but the in-place forms
// return lhs_in itself.
static ov_obj_t array_binary_op(ov_binary_op_t op, ov_obj_t lhs_in, ov_obj_t rhs_in) {
    ov_obj_array_t *lhs = native_array(lhs_in);
    bool is_view = lhs->base.type == &ov_type_memoryview;
    switch (op) {
        case OV_BINARY_OP_CONTAINS: {
            ov_buffer_info_t rhs;
            if (ov_get_buffer(rhs_in, &rhs, OV_BUFFER_READ)) {
                // Searching for a run of bytes is done only in a bytearray; an array or view
                // answers false for any buffer.
                if (lhs->base.type != &ov_type_bytearray) {
                    return ov_const_false;
                }
                ov_buffer_info_t self;
                array_get_buffer(lhs_in, &self, OV_BUFFER_READ);
                if (rhs.len == 0) {
                    return ov_const_true;
                }
                // Written as a sum because the lengths are unsigned: with 2 bytes searched for 5,
                // self.len - rhs.len would wrap to a huge number and memcmp would read past the
                // block.
                for (size_t i = 0; i + rhs.len <= self.len; i++) {
                    if (memcmp((const uint8_t *)self.buf + i, rhs.buf, rhs.len) == 0) {
                        return ov_const_true;
                    }
                }
                return ov_const_false;
            }
            if (ov_obj_is_int(rhs_in) || ov_obj_is_float(rhs_in) || ov_obj_is_bool(rhs_in)) {
                raise_not_implemented();
            }
            return ov_const_false;
        }
        case OV_BINARY_OP_ADD: {
            if (is_view) {
                return OV_OBJ_NULL;
            }
            ov_buffer_info_t rhs;
            ov_get_buffer_raise(rhs_in, &rhs, OV_BUFFER_READ);
            size_t sz = elem_size(lhs);
            // The right side is taken as raw bytes and counted in elements of the left side, whose
            // code the result keeps.
            size_t n_rhs = rhs.len / sz;
            ov_obj_array_t *res = ov_array_new(elem_code(lhs), ov_seq_checked_bytes(lhs->len, 1, n_rhs));
            copy_bytes(res->items, lhs->items, lhs->len * sz);
            copy_bytes((uint8_t *)res->items + lhs->len * sz, rhs.buf, n_rhs * sz);
            return OV_OBJ_FROM_PTR(res);
        }
        case OV_BINARY_OP_INPLACE_ADD:
            if (is_view) {
                return OV_OBJ_NULL;
            }
            array_extend_int(lhs, rhs_in);
            return lhs_in;
        case OV_BINARY_OP_MULTIPLY:
        case OV_BINARY_OP_INPLACE_MULTIPLY: {
            if (is_view || !ov_obj_is_int(rhs_in)) {
                return OV_OBJ_NULL;
            }
            size_t n = repeat_count(rhs_in);
            size_t sz = elem_size(lhs);
            // Counts elements, not bytes: 3 elements repeated 4 times give 12, and alloc_items
            // applies sz. A count of 0 skips the multiplication and ends with the shared empty
            // block.
            size_t new_len = n == 0 ? 0 : ov_seq_multiply_len(sz, lhs->len, n);
            void *items = alloc_items(new_len, sz);
            if (new_len != 0) {
                ov_seq_multiply(lhs->items, sz, lhs->len, n, items);
            }
            if (op == OV_BINARY_OP_INPLACE_MULTIPLY) {
                // The repeated data is built in a new block before the old one is let go, since
                // the old one is the source. Views made earlier keep showing the old block.
                lhs->items = items;
                lhs->len = new_len;
                lhs->free = 0;
                return lhs_in;
            }
            // Created empty so that no second block is allocated, then given the finished one.
            // free stays 0 because the block is exactly full.
            ov_obj_array_t *res = ov_array_new(elem_code(lhs), 0);
            res->items = items;
            res->len = new_len;
            return OV_OBJ_FROM_PTR(res);
        }
        case OV_BINARY_OP_EQUAL:
        case OV_BINARY_OP_NOT_EQUAL:
        case OV_BINARY_OP_LESS:
        case OV_BINARY_OP_LESS_EQUAL:
        case OV_BINARY_OP_MORE:
        case OV_BINARY_OP_MORE_EQUAL: {
            ov_buffer_info_t a, b;
            if (!ov_get_buffer(rhs_in, &b, OV_BUFFER_READ)) {
                return op == OV_BINARY_OP_NOT_EQUAL ? ov_const_true : ov_const_false;
            }
            array_get_buffer(lhs_in, &a, OV_BUFFER_READ);
            bool is_unsigned = false;
            char ca = cmp_code(a.typecode, &is_unsigned);
            char cb = cmp_code(b.typecode, &is_unsigned);
            bool ordering = op != OV_BINARY_OP_EQUAL && op != OV_BINARY_OP_NOT_EQUAL;
            // The comparison below works on raw bytes, which is not valid for every type. Floats
            // can be equal with different bytes, as 0.0 and -0.0 are, and a signed -1 is stored as
            // 0xFF, which would sort above 1.
            if (ca != cb || ca == 'f' || ca == 'd' || (ordering && !is_unsigned)) {
                raise_not_implemented();
            }
            if (op == OV_BINARY_OP_NOT_EQUAL) {
                return ov_obj_new_bool(!ov_seq_cmp_bytes(OV_BINARY_OP_EQUAL, (const uint8_t *)a.buf, a.len,
                                                         (const uint8_t *)b.buf, b.len));
            }
            return ov_obj_new_bool(ov_seq_cmp_bytes(op, (const uint8_t *)a.buf, a.len, (const uint8_t *)b.buf, b.len));
        }
        default: return OV_OBJ_NULL;
    }
}

// Slice store: value's elements replace [start, stop).
static void array_store_slice(ov_obj_t self_in, ov_obj_array_t *o, const ov_bound_slice_t *slice, ov_obj_t value) {
    size_t sz = elem_size(o);
    ov_buffer_info_t src;
    if (is_array_family(value)) {
        array_get_buffer(value, &src, OV_BUFFER_READ);
        // Only the element size has to match, not the code, as the bytes are copied unconverted.
        if (ov_binary_get_size('@', (char)src.typecode, nullptr) != sz) {
            ov_raise_ValueError(OV_MSG("lhs and rhs should be compatible"));
        }
    } else if (ov_obj_is_exact_type(value, &ov_type_bytes)) {
        if (sz != 1) {
            ov_raise_ValueError(OV_MSG("lhs and rhs should be compatible"));
        }
        ov_get_buffer(value, &src, OV_BUFFER_READ);
    } else {
        ov_raise_NotImplementedError(OV_MSG("array/bytes required on right side"));
    }
    size_t src_len = src.len / sz;
    size_t start = (size_t)slice->start;
    // Reversed bounds become an empty slice at start: 5 and 2 give stop 5, so the value is
    // inserted before element 5 and slice_len cannot wrap.
    size_t stop = (size_t)(slice->stop < slice->start ? slice->start : slice->stop);
    size_t slice_len = stop - start;
    if (o->base.type == &ov_type_memoryview) {
        if (!(o->typecode & OV_OBJ_ARRAY_TYPECODE_FLAG_RW)) {
            ov_raise_TypeError(OV_MSG("unsupported operation"));
        }
        // A view cannot grow or shrink the storage it looks at, so the replacement must have
        // exactly the slice's length.
        if (src_len != slice_len) {
            ov_raise_ValueError(OV_MSG("lhs and rhs should be compatible"));
        }
        // memmove: the value may be a view of the same storage.
        ov_buffer_info_t dst;
        // Fetched through the buffer slot so that the view's offset is already added; write
        // permission was checked above.
        array_get_buffer(self_in, &dst, OV_BUFFER_READ);
        move_bytes((uint8_t *)dst.buf + start * sz, src.buf, src_len * sz);
        return;
    }
    // The value may share storage with the target (b[1:2] = b, or a view of b): take a copy first.
    void *copy = alloc_items(src_len, sz);
    // The source pointer is fetched again after the allocation rather than reusing the one read
    // before it.
    if (is_array_family(value)) {
        array_get_buffer(value, &src, OV_BUFFER_READ);
    } else {
        ov_get_buffer(value, &src, OV_BUFFER_READ);
    }
    copy_bytes(copy, src.buf, src_len * sz);
    uint8_t *items;
    if (src_len > slice_len) {
        // Growing: with len 10, slice [2, 4) and 5 new elements, d is 3. The tail of 6 moves from
        // index 4 to 7, the new elements fill 2 to 6, and len becomes 13.
        size_t d = src_len - slice_len;
        if ((size_t)o->free < d) {
            realloc_items(o, ov_seq_checked_bytes(o->len, 1, d));
            o->free = 0;
        } else {
            o->free -= d;
        }
        items = (uint8_t *)o->items;
        // The tail must move before the new elements are written, because they run d elements past
        // stop and would overwrite it.
        move_bytes(items + (stop + d) * sz, items + stop * sz, (o->len - stop) * sz);
        copy_bytes(items + start * sz, copy, src_len * sz);
        o->len += d;
    } else {
        // Shrinking or equal length: with len 10, slice [2, 6) and 1 new element, d is 3. The new
        // element goes to index 2, the tail of 4 moves from index 6 to 3, len becomes 7 and free
        // gains 3. Writing first is fine here, as the new elements fit inside the slice being
        // replaced.
        size_t d = slice_len - src_len;
        items = (uint8_t *)o->items;
        copy_bytes(items + start * sz, copy, src_len * sz);
        move_bytes(items + (start + src_len) * sz, items + stop * sz, (o->len - stop) * sz);
        o->len -= d;
        add_free(o, d);
    }
}

static ov_obj_t array_subscr(ov_obj_t self_in, ov_obj_t index, ov_obj_t value) {
    if (value == OV_OBJ_NULL) {
        return OV_OBJ_NULL;  // deletion is unsupported
    }
    ov_obj_array_t *o = native_array(self_in);
    bool is_view = o->base.type == &ov_type_memoryview;
    if (ov_obj_is_type(index, &ov_type_slice)) {
        ov_bound_slice_t slice;
        if (!ov_seq_get_fast_slice_indexes(o->len, index, &slice)) {
            ov_raise_NotImplementedError(OV_MSG("only slices with step=1 (aka None) are supported"));
        }
        // The sentinel marks a load; any other value is stored into the slice.
        if (value != OV_OBJ_SENTINEL) {
            array_store_slice(self_in, o, &slice, value);
            return ov_const_none;
        }
        size_t start = (size_t)slice.start;
        size_t n = slice.stop > slice.start ? (size_t)(slice.stop - slice.start) : 0;
        if (is_view) {
            // Offsets add up, always relative to the start of the block: a view at offset 3 sliced
            // [2:5] gives offset 5 and length 3. The sum is checked before it is stored because
            // the field is narrower than size_t.
            size_t offset = (size_t)o->free + start;
            if (offset > OV_OBJ_ARRAY_FREE_MAX) {
                ov_raise_OverflowError_varg(OV_MSG("memoryview offset too large"));
            }
            // typecode is passed with its flag, so a slice of a writable view is writable too.
            ov_obj_array_t *v = array_self(ov_obj_new_memoryview((uint8_t)o->typecode, n, o->items));
            v->free = offset;
            return OV_OBJ_FROM_PTR(v);
        }
        size_t sz = elem_size(o);
        ov_obj_array_t *res = ov_array_new(elem_code(o), n);
        // Read the source after the allocation (a collection does not move blocks, but stay plain).
        copy_bytes(res->items, (uint8_t *)o->items + start * sz, n * sz);
        return OV_OBJ_FROM_PTR(res);
    }
    // The index is resolved against the view's own length first and shifted afterwards. With
    // length 4 and offset 10, index -1 becomes 3 and then element 13; shifting first would break
    // both the bounds check and negative indexes.
    size_t i = ov_get_index(o->base.type, o->len, index, false);
    if (is_view) {
        i += o->free;
    }
    if (value == OV_OBJ_SENTINEL) {
        return ov_binary_get_val_array(elem_code(o), o->items, i);
    }
    if (is_view && !(o->typecode & OV_OBJ_ARRAY_TYPECODE_FLAG_RW)) {
        return OV_OBJ_NULL;  // read-only view: unsupported
    }
    ov_binary_set_val_array(elem_code(o), o->items, i, value);
    return ov_const_none;
}

// ---- iteration ----

typedef struct _ov_obj_array_it_t {
    ov_obj_base_t base;
    // Holds the array itself, not its items pointer, so each step reads the current len and items.
    // Growth during a loop is therefore seen, and an old block is not read by mistake.
    ov_obj_array_t *array;
    size_t offset;
    size_t cur;
} ov_obj_array_it_t;
static_assert(sizeof(ov_obj_array_it_t) <= sizeof(ov_obj_iter_buf_t), "array iterator fits the caller's room");

static ov_obj_t array_it_iternext(ov_obj_t self_in) {
    ov_obj_array_it_t *self = (ov_obj_array_it_t *)OV_OBJ_TO_PTR(self_in);
    ov_obj_array_t *a = self->array;
    if (self->cur < a->len) {
        return ov_binary_get_val_array(elem_code(a), a->items, self->offset + self->cur++);
    }
    return OV_OBJ_STOP_ITERATION;
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_array_it, OV_QSTR_iterator, OV_TF_ITER_NEXT, iternext, array_it_iternext);

static ov_obj_t array_getiter(ov_obj_t self_in, ov_obj_iter_buf_t *iter_buf) {
    ov_obj_array_t *a = native_array(self_in);
    ov_obj_array_it_t *o =
        iter_buf != nullptr ? (ov_obj_array_it_t *)iter_buf : ov_obj_malloc(ov_obj_array_it_t, &ov_type_array_it);
    // Set on both paths, since a buffer supplied by the caller carries no type yet.
    o->base.type = &ov_type_array_it;
    o->array = a;
    // As in the buffer slot, free is a start position only for a view; for an array iteration
    // begins at 0.
    o->offset = a->base.type == &ov_type_memoryview ? (size_t)a->free : 0;
    o->cur = 0;
    return OV_OBJ_FROM_PTR(o);
}

// ---- types ----

extern const ov_obj_dict_t ov_obj_array_locals_dict;
extern const ov_obj_dict_t ov_obj_bytearray_locals_dict;

// The three types share their iter, unary, binary, subscript and buffer handlers, so a change to
// one of those must still tell views apart through base.type.
OV_DEFINE_CONST_OBJ_TYPE(ov_type_array, OV_QSTR_array, OV_TF_NONE, make_new, array_make_new, print, array_print, iter,
                         array_getiter, unary_op, array_unary_op, binary_op, array_binary_op, subscr, array_subscr,
                         buffer, array_get_buffer, locals_dict, &ov_obj_array_locals_dict);

OV_DEFINE_CONST_OBJ_TYPE(ov_type_bytearray, OV_QSTR_bytearray, OV_TF_EQ_ANY_TYPE | OV_TF_SUBSCR_STACK_SLICE, make_new,
                         bytearray_make_new, print, array_print, iter, array_getiter, unary_op, array_unary_op,
                         binary_op, array_binary_op, subscr, array_subscr, buffer, array_get_buffer, locals_dict,
                         &ov_obj_bytearray_locals_dict);

// No append or extend is listed, as a view cannot change its length.
static const ov_rom_map_elem_t memoryview_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_cast), OV_ROM_PTR(&memoryview_cast_obj)},
    {OV_ROM_QSTR(OV_QSTR_hex), OV_ROM_PTR(&ov_obj_bytes_hex_as_str_obj)},
};
static OV_DEFINE_CONST_DICT(memoryview_locals_dict, memoryview_locals_dict_table);

OV_DEFINE_CONST_OBJ_TYPE(ov_type_memoryview, OV_QSTR_memoryview, OV_TF_EQ_ANY_TYPE | OV_TF_SUBSCR_STACK_SLICE, make_new,
                         memoryview_make_new, iter, array_getiter, unary_op, array_unary_op, binary_op, array_binary_op,
                         subscr, array_subscr, buffer, array_get_buffer, locals_dict, &memoryview_locals_dict);
