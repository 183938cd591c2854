// Object words and type records.
//
// Every Python value is one 32-bit word, ov_obj_t, read by its low bits:
//   ...1                      small int: (v << 1) | 1, v in -2^30 .. 2^30-1
//   ...0110, top 9 bits 0     interned string: (qstr << 4) | 6
//   ...1110, top 9 bits 0     immediate: None 0x0E, False 0x1E, True 0x3E
//   ...10 otherwise           float: (bits & ~3) + 0x80800002 (mod 2^32); every NaN is 0x00400002
//   ...00                     pointer to an object whose first word is its type
// Two more words are never values: null (0: no object, end of iteration, absent result) and the
// sentinel (4: deleted map slot, subscript load request, attribute store/continue marker).
//
// A type is a constant ov_obj_type_t: flags, name, twelve one-byte slot indices and only the
// slots it uses. Define every type with OV_DEFINE_CONST_OBJ_TYPE (see below); it computes the
// indices at compile time and puts the record in read-only memory without a static constructor.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/misc.h"
#include "py/qstr.h"
#include "py/map.h"

// The word coding stores a pointer directly in 32 bits, and the record layouts below count on
// 4-byte pointers, so a 64-bit build is stopped here.
static_assert(sizeof(void *) == 4 && sizeof(uintptr_t) == 4, "object words are 32 bits: build with -m32");

// A plain integer, so the compiler does not tell an object word from a number. Mixing up a word
// and the value it encodes compiles without complaint.
typedef uint32_t ov_obj_t;
typedef int32_t ov_int_t;  // machine int
typedef uint32_t ov_uint_t;
typedef float ov_float_t;
static_assert(sizeof(ov_obj_t) == 4, "object word");

// ---- words ----
#define OV_OBJ_NULL ((ov_obj_t)0)
// Ends in 00 like a pointer, so ov_obj_is_obj accepts it. Code that may meet it must compare
// against it before reading a type.
#define OV_OBJ_SENTINEL ((ov_obj_t)4)
// The end of iteration is the null word, so an iterator cannot yield null as an item.
#define OV_OBJ_STOP_ITERATION OV_OBJ_NULL

// These two only reinterpret the bits. The pointer must be 4-aligned, or its low bits would be
// taken for another kind of word.
#define OV_OBJ_FROM_PTR(p) ((ov_obj_t)(uintptr_t)(p))
#define OV_OBJ_TO_PTR(o) ((void *)(uintptr_t)(o))

// One bit of the word is the tag, which leaves 31 bits for the signed value.
#define OV_SMALL_INT_MIN ((ov_int_t)(-0x40000000))
#define OV_SMALL_INT_MAX ((ov_int_t)0x3FFFFFFF)
// Evaluates v twice, so the argument must have no side effects. Use it before
// OV_OBJ_NEW_SMALL_INT, which does no check of its own.
#define OV_SMALL_INT_FITS(v) ((v) >= OV_SMALL_INT_MIN && (v) <= OV_SMALL_INT_MAX)

constexpr bool ov_obj_is_small_int(ov_obj_t o) { return (o & 1) != 0; }
// The signed shift brings the sign back: -1 is stored as 0xFFFFFFFF and shifts back to -1. Only
// meaningful for words with the low bit set.
constexpr ov_int_t OV_OBJ_SMALL_INT_VALUE(ov_obj_t o) { return ((ov_int_t)o) >> 1; }
// Shifts as unsigned, so the top bit drops out silently for a value outside the range: 0x40000000
// would read back as -0x40000000.
constexpr ov_obj_t OV_OBJ_NEW_SMALL_INT(ov_int_t v) { return ((ov_obj_t)v << 1) | 1u; }

// Tests the low four bits and the nine top bits together, because a float word may also end in
// 0110 but then has some top bit set.
constexpr bool ov_obj_is_qstr(ov_obj_t o) { return (o & 0xFF80000Fu) == 0x6u; }
constexpr qstr OV_OBJ_QSTR_VALUE(ov_obj_t o) { return o >> 4; }
// Bits 4 to 22 hold the number, so it must stay below 2^19. String 5 becomes 0x56; number 0x80000
// would set bit 23 and the word would read as a float.
constexpr ov_obj_t OV_OBJ_NEW_QSTR(qstr q) { return ((ov_obj_t)q << 4) | 0x6u; }

// Differs from the interned-string test only in bit 3, which is set for immediates.
constexpr bool ov_obj_is_immediate_obj(ov_obj_t o) { return (o & 0xFF80000Fu) == 0xEu; }
constexpr ov_uint_t OV_OBJ_IMMEDIATE_OBJ_VALUE(ov_obj_t o) { return o >> 4; }
constexpr ov_obj_t OV_OBJ_NEW_IMMEDIATE_OBJ(ov_uint_t v) { return (v << 4) | 0xEu; }

#define ov_const_none ((ov_obj_t)0x0E)
#define ov_const_false ((ov_obj_t)0x1E)
// Its immediate value is 3, not 2. ov_obj_get_type picks the type by bits 3 and 4, and 0x2E would
// land on the NoneType entry, whereas 0x3E lands on bool together with False.
#define ov_const_true ((ov_obj_t)0x3E)
// A tuple without items can be represented by this one constant object, so no allocation is
// needed.
#define ov_const_empty_tuple (OV_OBJ_FROM_PTR(&ov_const_empty_tuple_obj))
#define ov_const_empty_bytes (OV_OBJ_FROM_PTR(&ov_const_empty_bytes_obj))
// Gives one of two fixed words, which is why code can test for True by comparing words.
constexpr ov_obj_t ov_obj_new_bool(bool x) { return x ? ov_const_true : ov_const_false; }
#define OV_OBJ_NEW_BOOL(x) ov_obj_new_bool(x)

// Low bits 10 alone are not enough, since interned strings and immediates share them. The second
// test removes the words that end in 110 with nine zero top bits.
constexpr bool ov_obj_is_float(ov_obj_t o) { return (o & 3u) == 2u && (o & 0xFF800007u) != 6u; }
// Pointer words (including null and sentinel) end in 00.
constexpr bool ov_obj_is_obj(ov_obj_t o) { return (o & 3u) == 0; }

// Clears the two lowest mantissa bits to make room for the tag, then adds a constant that moves
// finite values out of the space with nine zero top bits. 1.0 is 0x3F800000 and becomes
// 0xC0000002; positive infinity wraps round to 0x00000002, which still ends in 010 and so stays a
// float.
constexpr ov_obj_t ov_float_bits_to_word(uint32_t bits) {
    // NaN (exponent all ones, mantissa non-zero) has one fixed word, so no float word can fall into
    // the interned-string and immediate space.
    return ((bits & 0x7F800000u) == 0x7F800000u && (bits & 0x007FFFFFu) != 0) ? (ov_obj_t)0x00400002u
                                                                              : (ov_obj_t)((bits & ~3u) + 0x80800002u);
}
// Undoes the addition and fills the two lost bits with a copy of bits 2 and 3, so a round trip can
// alter the last digits. The float 0x3DCCCCCD is stored as 0xBE4CCCCE and comes back as
// 0x3DCCCCCF. Zero and one come back exactly.
constexpr uint32_t ov_float_word_to_bits(ov_obj_t o) { return ((o + 0x7F800000u) & ~3u) | ((o >> 2) & 3u); }
// memcpy takes the float's bits without breaking the aliasing rules. No allocation happens, so
// making a float cannot fail.
static inline ov_obj_t ov_obj_new_float(ov_float_t f) {
    uint32_t bits;
    memcpy(&bits, &f, 4);
    return ov_float_bits_to_word(bits);
}
// The caller must know that o is a float word; any other word decodes to a meaningless number.
static inline ov_float_t ov_obj_float_get(ov_obj_t o) {
    uint32_t bits = ov_float_word_to_bits(o);
    ov_float_t f;
    memcpy(&f, &bits, 4);
    return f;
}

// ---- objects ----
struct _ov_obj_type_t;
typedef struct _ov_obj_type_t ov_obj_type_t;

// Must be the first member of every object struct, because ov_obj_get_type reads the type from the
// first word whatever the object is.
typedef struct _ov_obj_base_t {
    const ov_obj_type_t *type;
} ov_obj_base_t;
static_assert(sizeof(ov_obj_base_t) == 4 && alignof(ov_obj_base_t) == 4,
              "object base layout: every object, constant ones too, is 4-aligned so its word ends in 00");

// False for words without an object behind them: a small int does not match ov_type_int, nor an
// interned string ov_type_str. Subclasses do not match either. Null is handled, but the sentinel
// would be read through and must be excluded beforehand.
static inline bool ov_obj_is_exact_type(ov_obj_t o, const ov_obj_type_t *t) {
    return ov_obj_is_obj(o) && o != 0 && ((const ov_obj_base_t *)OV_OBJ_TO_PTR(o))->type == t;
}

// ---- print sinks (the engine is in py/ovprint.h) ----
typedef void (*ov_print_strn_t)(void *data, const char *str, size_t len);
// A sink is a function plus its context. Text comes with an explicit length, so a sink must not
// count on a closing NUL.
typedef struct _ov_print_t {
    void *data;
    ov_print_strn_t print_strn;
} ov_print_t;

// The values up to PRINT_RAW are alternatives, not bits. Only PRINT_EXC_SUBCLASS is combined with
// one of them.
typedef enum {
    PRINT_STR = 0,
    PRINT_REPR = 1,
    PRINT_EXC = 2,
    PRINT_JSON = 3,
    PRINT_RAW = 4,
    // A flag added on top of a kind, so mask it off before comparing: PRINT_EXC with the flag is
    // 0x82.
    PRINT_EXC_SUBCLASS = 0x80,
} ov_print_kind_t;

// ---- operators (dispatch in the runtime) ----
typedef enum {
    // The numbers index ov_unary_op_method_name, so a change of order here needs the same change
    // in that table.
    OV_UNARY_OP_POSITIVE = 0,
    OV_UNARY_OP_NEGATIVE,
    OV_UNARY_OP_INVERT,
    OV_UNARY_OP_NOT,
    // The slot answers with the True or False word, or with null to let ov_obj_is_true fall back
    // to the length.
    OV_UNARY_OP_BOOL,
    // The slot answers with a small int, or with null when the object has no length.
    OV_UNARY_OP_LEN,
    OV_UNARY_OP_HASH,
    OV_UNARY_OP_ABS,
    // The three MAYBE operators ask for a conversion, with null for none. An int answer is
    // converted further, while the float and complex answers must already have exactly that type.
    OV_UNARY_OP_INT_MAYBE,
    OV_UNARY_OP_FLOAT_MAYBE,
    OV_UNARY_OP_COMPLEX_MAYBE,
    OV_UNARY_OP_SIZEOF,
    // The number of operators above, 12, not an operator itself.
    OV_UNARY_OP_NUM_RUNTIME,
} ov_unary_op_t;

typedef enum {
    // Comparisons come first. As with the unary operators, the numbers index a table of method
    // names, so the order matters.
    OV_BINARY_OP_LESS = 0,
    OV_BINARY_OP_MORE,
    OV_BINARY_OP_EQUAL,
    OV_BINARY_OP_LESS_EQUAL,
    OV_BINARY_OP_MORE_EQUAL,
    OV_BINARY_OP_NOT_EQUAL,
    OV_BINARY_OP_IN,
    OV_BINARY_OP_IS,
    OV_BINARY_OP_EXCEPTION_MATCH,
    // The thirteen arithmetic operators appear three times in the same order, which makes the
    // distances fixed: in-place plus 13 gives the plain operator, and plain plus 15 gives the
    // reverse one. For addition these are 14, 27 and 42.
    OV_BINARY_OP_INPLACE_OR,  // 9
    OV_BINARY_OP_INPLACE_XOR,
    OV_BINARY_OP_INPLACE_AND,
    OV_BINARY_OP_INPLACE_LSHIFT,
    OV_BINARY_OP_INPLACE_RSHIFT,
    OV_BINARY_OP_INPLACE_ADD,
    OV_BINARY_OP_INPLACE_SUBTRACT,
    OV_BINARY_OP_INPLACE_MULTIPLY,
    OV_BINARY_OP_INPLACE_MAT_MULTIPLY,
    OV_BINARY_OP_INPLACE_FLOOR_DIVIDE,
    OV_BINARY_OP_INPLACE_TRUE_DIVIDE,
    OV_BINARY_OP_INPLACE_MODULO,
    OV_BINARY_OP_INPLACE_POWER,  // 21
    OV_BINARY_OP_OR,             // 22
    OV_BINARY_OP_XOR,
    OV_BINARY_OP_AND,
    OV_BINARY_OP_LSHIFT,
    OV_BINARY_OP_RSHIFT,
    OV_BINARY_OP_ADD,
    OV_BINARY_OP_SUBTRACT,
    OV_BINARY_OP_MULTIPLY,
    OV_BINARY_OP_MAT_MULTIPLY,
    OV_BINARY_OP_FLOOR_DIVIDE,
    OV_BINARY_OP_TRUE_DIVIDE,
    OV_BINARY_OP_MODULO,
    OV_BINARY_OP_POWER,       // 34
    // divmod and containment have no in-place or reverse form. They sit between the plain and
    // reverse groups, which is why that distance is 15 and not 13.
    OV_BINARY_OP_DIVMOD,      // 35
    OV_BINARY_OP_CONTAINS,    // 36
    OV_BINARY_OP_REVERSE_OR,  // 37
    OV_BINARY_OP_REVERSE_XOR,
    OV_BINARY_OP_REVERSE_AND,
    OV_BINARY_OP_REVERSE_LSHIFT,
    OV_BINARY_OP_REVERSE_RSHIFT,
    OV_BINARY_OP_REVERSE_ADD,
    OV_BINARY_OP_REVERSE_SUBTRACT,
    OV_BINARY_OP_REVERSE_MULTIPLY,
    OV_BINARY_OP_REVERSE_MAT_MULTIPLY,
    OV_BINARY_OP_REVERSE_FLOOR_DIVIDE,
    OV_BINARY_OP_REVERSE_TRUE_DIVIDE,
    OV_BINARY_OP_REVERSE_MODULO,
    OV_BINARY_OP_REVERSE_POWER,  // 49
    // The negated forms come after the reverse group, so they leave the numbering of the others
    // untouched.
    OV_BINARY_OP_NOT_IN,         // 50
    OV_BINARY_OP_IS_NOT,         // 51
} ov_binary_op_t;
// Fails the build if an operator is added or removed before either of these two, which would shift
// the numbers the groups depend on.
static_assert(OV_BINARY_OP_REVERSE_POWER == 49 && OV_BINARY_OP_IS_NOT == 51, "operator numbering");

// ---- buffer protocol and iteration room ----
typedef struct _ov_buffer_info_t {
    // Start of the memory, filled in by a type's buffer slot along with the length and typecode.
    // Read these fields only after ov_get_buffer has returned true.
    void *buf;
    size_t len;
    int typecode;
} ov_buffer_info_t;
// Read and write are separate bits, so OV_BUFFER_RW asks for both.
#define OV_BUFFER_READ (1)
#define OV_BUFFER_WRITE (2)
#define OV_BUFFER_RW (OV_BUFFER_READ | OV_BUFFER_WRITE)
// Handled by ov_get_buffer itself, which masks it off before calling the slot.
#define OV_BUFFER_RAISE_IF_UNSUPPORTED (4)

// Storage that a caller provides so that an iterator can be built without allocation. It starts
// with an object base, so its address can serve as an object word.
typedef struct _ov_obj_iter_buf_t {
    ov_obj_base_t base;
    ov_obj_t buf[3];
} ov_obj_iter_buf_t;
// Size in object words, rounded up: (16 + 3) / 4 gives 4.
#define OV_OBJ_ITER_BUF_NSLOTS ((sizeof(ov_obj_iter_buf_t) + sizeof(ov_obj_t) - 1) / sizeof(ov_obj_t))
static_assert(sizeof(ov_obj_iter_buf_t) == 16, "iteration room is four words");

// ---- slot function types ----
typedef ov_obj_t (*ov_fun_0_t)(void);
// The fixed shapes take each argument as a parameter, so the argument count must be right before
// the call.
typedef ov_obj_t (*ov_fun_1_t)(ov_obj_t);
typedef ov_obj_t (*ov_fun_2_t)(ov_obj_t, ov_obj_t);
typedef ov_obj_t (*ov_fun_3_t)(ov_obj_t, ov_obj_t, ov_obj_t);
// Takes a count and an array, for functions whose number of arguments varies.
typedef ov_obj_t (*ov_fun_var_t)(size_t n, const ov_obj_t *args);
// Like ov_fun_var_t, with the keyword arguments in a separate map.
typedef ov_obj_t (*ov_fun_kw_t)(size_t n, const ov_obj_t *args, ov_map_t *kw_args);

// Receives the type being created, so one function can build instances of several related types.
typedef ov_obj_t (*ov_make_new_fun_t)(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args);
typedef void (*ov_print_fun_t)(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind);
typedef ov_obj_t (*ov_call_fun_t)(ov_obj_t fun, size_t n_args, size_t n_kw, const ov_obj_t *args);
// Null means that the type does not support the operator, and the generic code then tries
// something else or raises.
typedef ov_obj_t (*ov_unary_op_fun_t)(ov_unary_op_t op, ov_obj_t o);
// Null means no answer. For equality the other operand's type may then be asked, with the operands
// swapped.
typedef ov_obj_t (*ov_binary_op_fun_t)(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs);
typedef void (*ov_attr_fun_t)(ov_obj_t self_in, qstr attr, ov_obj_t *dest);
// value selects the operation: the sentinel loads, null deletes, any other word is stored. Return
// null only when the operation is unsupported.
typedef ov_obj_t (*ov_subscr_fun_t)(ov_obj_t self_in, ov_obj_t index, ov_obj_t value);
// May build the iterator in iter_buf instead of allocating, so the result must not outlive that
// storage.
typedef ov_obj_t (*ov_getiter_fun_t)(ov_obj_t self_in, ov_obj_iter_buf_t *iter_buf);
typedef ov_obj_t (*ov_iternext_fun_t)(ov_obj_t self_in);
// Returns 0 on success, with bufinfo filled in; any other value counts as unsupported.
// ov_get_buffer passes only the read and write bits in flags.
typedef ov_int_t (*ov_buffer_fun_t)(ov_obj_t obj, ov_buffer_info_t *bufinfo, ov_uint_t flags);

// The iter slot is a single word, so a type that needs both functions points to a pair like this
// and sets OV_TF_ITER_CUSTOM.
typedef struct _ov_getiter_iternext_custom_t {
    ov_getiter_fun_t getiter;
    ov_iternext_fun_t iternext;
} ov_getiter_iternext_custom_t;

struct _ov_obj_dict_t;

// One slot word. The type record's index bytes say which member each element holds.
typedef union _ov_type_slot_t {
    ov_make_new_fun_t make_new;
    ov_print_fun_t print;
    ov_call_fun_t call;
    ov_unary_op_fun_t unary_op;
    ov_binary_op_fun_t binary_op;
    ov_attr_fun_t attr;
    ov_subscr_fun_t subscr;
    // The three iteration members share one index byte, so the type's flags must be checked before
    // choosing one of them.
    ov_getiter_fun_t iter;                            // flags without OV_TF_ITER_NEXT/CUSTOM
    ov_iternext_fun_t iternext;                       // OV_TF_ITER_NEXT
    const ov_getiter_iternext_custom_t *iter_custom;  // OV_TF_ITER_CUSTOM
    ov_buffer_fun_t buffer;
    // ov_proto_get compares that leading name before handing out the record.
    const void *protocol;  // first field: 16-bit protocol name
    const void *parent;    // a type, or a tuple of types
    struct _ov_obj_dict_t *locals_dict;
} ov_type_slot_t;
// Every member must be one word wide, or the index arithmetic of the type records would break.
static_assert(sizeof(ov_type_slot_t) == 4, "slot word");

// ---- type flags ----
#define OV_TF_NONE (0x0000)
#define OV_TF_SUBCLASSED (0x0001)
#define OV_TF_SPECIAL_ACCESSORS (0x0002)
// Turns off the shortcut that an object equals itself, for types with values such as NaN.
#define OV_TF_EQ_NOT_REFLEXIVE (0x0004)
// binary_op is asked about equality whatever the type of the right operand. Without the flag both
// types must be the same.
#define OV_TF_EQ_ANY_TYPE (0x0008)
// binary_op answers != itself. Without the flag, != is worked out by negating ==.
#define OV_TF_EQ_OWN_NE (0x0010)
#define OV_TF_BINDS_SELF (0x0020)
#define OV_TF_BUILTIN_FUN (0x0040)
// The iter slot holds an iternext function, so the object is its own iterator.
#define OV_TF_ITER_NEXT (0x0080)
#define OV_TF_ITER_CUSTOM (0x0100)
// Both iteration bits together form a mode of their own. A test for one bit alone would match it
// too, so compare against the whole mask.
#define OV_TF_ITER_STREAM (OV_TF_ITER_NEXT | OV_TF_ITER_CUSTOM)
// For such types a call slot does not prove that an instance can be called; ov_obj_is_callable
// also looks for __call__.
#define OV_TF_CLASS (0x0200)
#define OV_TF_SUBSCR_STACK_SLICE (0x0400)
// Without this flag, printing an object of the type as JSON raises a TypeError.
#define OV_TF_JSON (0x0800)

// A fixed head of 20 bytes followed by only the slots in use. A type with print, unary_op and
// binary_op in that order has the index bytes 1, 2 and 3, zero in the others, and takes 20 + 12 =
// 32 bytes.
struct _ov_obj_type_t {
    ov_obj_base_t base;  // always the type `type`
    uint16_t flags;
    // Interned-string number of the name in 16 bits, fewer than an object word allows, so type
    // names need numbers below 65536.
    uint16_t name;
    // Each index byte is 0 when the slot is absent, otherwise its position in slots counted from
    // 1.
    uint8_t slot_index_make_new;
    uint8_t slot_index_print;
    uint8_t slot_index_call;
    uint8_t slot_index_unary_op;
    uint8_t slot_index_binary_op;
    uint8_t slot_index_attr;
    uint8_t slot_index_subscr;
    uint8_t slot_index_iter;
    uint8_t slot_index_buffer;
    uint8_t slot_index_protocol;
    uint8_t slot_index_parent;
    uint8_t slot_index_locals_dict;
    // The length is not stored anywhere; only a non-zero index byte shows that an element exists.
    ov_type_slot_t slots[];
};
// These offsets pin the layout that ov_obj_full_type_t repeats, so a field added to one struct
// alone stops the build.
static_assert(offsetof(ov_obj_type_t, flags) == 4 && offsetof(ov_obj_type_t, name) == 6, "type record layout");
static_assert(offsetof(ov_obj_type_t, slot_index_make_new) == 8 &&
                  offsetof(ov_obj_type_t, slot_index_locals_dict) == 19,
              "type record layout");
static_assert(offsetof(ov_obj_type_t, slots) == 20 && sizeof(ov_obj_type_t) == 20, "type record layout");

// A heap type (class statement) with room for every slot.
typedef struct _ov_obj_full_type_t {
    // The fields up to the slots mirror ov_obj_type_t, which is what makes the cast between the
    // two work.
    ov_obj_base_t base;
    uint16_t flags;
    uint16_t name;
    // The same twelve bytes as the named index fields, in the same order, at offsets 8 to 19.
    uint8_t slot_index[12];
    ov_type_slot_t slots[12];
} ov_obj_full_type_t;
// The 20-byte head plus twelve slots of 4 bytes.
static_assert(sizeof(ov_obj_full_type_t) == 20 + 48, "full type layout");

// Slot access: two loads, the index byte then the slot word.
#define OV_OBJ_TYPE_HAS_SLOT(t, f) ((t)->slot_index_##f != 0)
// Only valid after OV_OBJ_TYPE_HAS_SLOT: index 0 would read the word just before the array, which
// holds index bytes and not a pointer.
#define OV_OBJ_TYPE_GET_SLOT(t, f) ((t)->slots[(t)->slot_index_##f - 1].f)
// Evaluates t more than once, so pass a plain variable or an expression without side effects.
#define OV_OBJ_TYPE_GET_SLOT_OR_NULL(t, f) (OV_OBJ_TYPE_HAS_SLOT(t, f) ? OV_OBJ_TYPE_GET_SLOT(t, f) : nullptr)
// The iter slot under its three readings.
#define OV_OBJ_TYPE_GET_ITER_SLOT(t, member) ((t)->slots[(t)->slot_index_iter - 1].member)
// For heap types (ov_obj_full_type_t cast to ov_obj_type_t): set slot f at position pos (0-based).
#define OV_OBJ_TYPE_SET_SLOT(t, f, val, pos)        \
    do {                                            \
        (t)->slot_index_##f = (uint8_t)((pos) + 1); \
        (t)->slots[pos].f = (val);                  \
    } while (0)

// ---- the type-record builder ----
//
//   OV_DEFINE_CONST_OBJ_TYPE(ov_type_bool, OV_QSTR_bool, OV_TF_JSON,
//       print, bool_print,
//       unary_op, bool_unary_op,
//       binary_op, bool_binary_op);
//
// Slots are given as (slot name, value) pairs in any order; the names are make_new, print, call,
// unary_op, binary_op, attr, subscr, iter (a getiter function), iternext, iter_custom, buffer,
// protocol, parent, locals_dict. A slot given twice fails to compile.
enum {
    // Starts at 1 because 0 is the filler at the front of the lists that ov_slot_pos and
    // ov_slots_distinct build.
    OV_SLOT_KIND_make_new = 1,
    OV_SLOT_KIND_print,
    OV_SLOT_KIND_call,
    OV_SLOT_KIND_unary_op,
    OV_SLOT_KIND_binary_op,
    OV_SLOT_KIND_attr,
    OV_SLOT_KIND_subscr,
    OV_SLOT_KIND_iter,
    OV_SLOT_KIND_buffer,
    OV_SLOT_KIND_protocol,
    OV_SLOT_KIND_parent,
    OV_SLOT_KIND_locals_dict,
    // The three iteration names share one kind, so they land in the same index byte, and giving
    // two of them for one type is refused as a duplicate.
    OV_SLOT_KIND_iternext = OV_SLOT_KIND_iter,
    OV_SLOT_KIND_iter_custom = OV_SLOT_KIND_iter,
};

// Finds, at compile time, the position of a slot kind in the list given for a type. For the list
// 2, 4, 5, kind 4 gives 2 and kind 3 gives 0, which is just the coding of the index bytes.
template <int... Kinds>
constexpr uint8_t ov_slot_pos(int kind) {
    // The leading 0 keeps the array from being empty for a type without slots and makes the
    // positions start at 1.
    constexpr int list[] = {0, Kinds...};
    uint8_t pos = 0;
    for (unsigned i = 1; i < sizeof(list) / sizeof(list[0]); i++) {
        if (list[i] == kind) {
            pos = (uint8_t)i;
        }
    }
    return pos;
}
// Compares every pair of kinds. ov_slot_pos would quietly take the last of two equal kinds, so
// OV_DEFINE_CONST_OBJ_TYPE asserts this first.
template <int... Kinds>
constexpr bool ov_slots_distinct() {
    constexpr int list[] = {0, Kinds...};
    // Starts at 1 to skip the filler element.
    for (unsigned i = 1; i < sizeof(list) / sizeof(list[0]); i++) {
        for (unsigned j = i + 1; j < sizeof(list) / sizeof(list[0]); j++) {
            if (list[i] == list[j]) {
                return false;
            }
        }
    }
    return true;
}

// Pastes the slot name onto the macro name, so a misspelt slot ends in an unknown macro and fails
// to compile.
#define OV_SLOT_VALUE_OF(slot, v) OV_SLOT_VALUE_##slot(v)
// Naming the union member makes the compiler check the function's signature against that slot's
// type.
#define OV_SLOT_VALUE_make_new(v) \
    ov_type_slot_t { .make_new = (v) }
#define OV_SLOT_VALUE_print(v) \
    ov_type_slot_t { .print = (v) }
#define OV_SLOT_VALUE_call(v) \
    ov_type_slot_t { .call = (v) }
#define OV_SLOT_VALUE_unary_op(v) \
    ov_type_slot_t { .unary_op = (v) }
#define OV_SLOT_VALUE_binary_op(v) \
    ov_type_slot_t { .binary_op = (v) }
#define OV_SLOT_VALUE_attr(v) \
    ov_type_slot_t { .attr = (v) }
#define OV_SLOT_VALUE_subscr(v) \
    ov_type_slot_t { .subscr = (v) }
#define OV_SLOT_VALUE_iter(v) \
    ov_type_slot_t { .iter = (v) }
#define OV_SLOT_VALUE_iternext(v) \
    ov_type_slot_t { .iternext = (v) }
#define OV_SLOT_VALUE_iter_custom(v) \
    ov_type_slot_t { .iter_custom = (v) }
#define OV_SLOT_VALUE_buffer(v) \
    ov_type_slot_t { .buffer = (v) }
// The cast accepts a pointer to any record, so the compiler cannot check that it begins with a
// protocol name.
#define OV_SLOT_VALUE_protocol(v) \
    ov_type_slot_t { .protocol = (const void *)(v) }
#define OV_SLOT_VALUE_parent(v) \
    ov_type_slot_t { .parent = (const void *)(v) }
// The cast drops const, since the dict usually comes from OV_DEFINE_CONST_DICT. Code that reaches
// it through the type must not write to it.
#define OV_SLOT_VALUE_locals_dict(v) \
    ov_type_slot_t { .locals_dict = (struct _ov_obj_dict_t *)(v) }
// Takes the value but drops it, so the same pair walker can serve both the kinds and the values.
#define OV_SLOT_KIND_OF(slot, v) OV_SLOT_KIND_##slot

// Apply M(slot, value) to each pair, comma-separated (up to 12 pairs).
#define OV_PAIRS_0(M)
// The preprocessor cannot recurse, so each pair count has its own macro, which handles one pair
// and passes the rest to the next smaller one.
#define OV_PAIRS_2(M, a, b) M(a, b)
#define OV_PAIRS_4(M, a, b, ...) M(a, b), OV_PAIRS_2(M, __VA_ARGS__)
#define OV_PAIRS_6(M, a, b, ...) M(a, b), OV_PAIRS_4(M, __VA_ARGS__)
#define OV_PAIRS_8(M, a, b, ...) M(a, b), OV_PAIRS_6(M, __VA_ARGS__)
#define OV_PAIRS_10(M, a, b, ...) M(a, b), OV_PAIRS_8(M, __VA_ARGS__)
#define OV_PAIRS_12(M, a, b, ...) M(a, b), OV_PAIRS_10(M, __VA_ARGS__)
#define OV_PAIRS_14(M, a, b, ...) M(a, b), OV_PAIRS_12(M, __VA_ARGS__)
#define OV_PAIRS_16(M, a, b, ...) M(a, b), OV_PAIRS_14(M, __VA_ARGS__)
#define OV_PAIRS_18(M, a, b, ...) M(a, b), OV_PAIRS_16(M, __VA_ARGS__)
#define OV_PAIRS_20(M, a, b, ...) M(a, b), OV_PAIRS_18(M, __VA_ARGS__)
#define OV_PAIRS_22(M, a, b, ...) M(a, b), OV_PAIRS_20(M, __VA_ARGS__)
// The largest case: 24 arguments, one pair for each of the twelve index bytes.
#define OV_PAIRS_24(M, a, b, ...) M(a, b), OV_PAIRS_22(M, __VA_ARGS__)
// Yields its 25th argument. The caller's arguments push a descending list to the right, so the
// number that lands there is their count.
#define OV_NARGS_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, _18, _19, _20, _21, _22, \
                  _23, _24, N, ...)                                                                                    \
    N
// With two arguments, the numbers 24 down to 3 fill the remaining places and 2 comes out; with
// none, 0 comes out. A value with a comma outside parentheses would count as two arguments.
#define OV_NARGS(...)                                                                                                  \
    OV_NARGS_(__VA_ARGS__ __VA_OPT__(, ) 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, \
              3, 2, 1, 0)
#define OV_CAT_(a, b) a##b
// The extra step expands the arguments before they are pasted. Pasting directly would join the
// text OV_NARGS instead of the number.
#define OV_CAT(a, b) OV_CAT_(a, b)
// Selects the walker by argument count. An odd count names a macro that does not exist, so a slot
// without its value fails to compile.
#define OV_PAIRS(M, ...) OV_CAT(OV_PAIRS_, OV_NARGS(__VA_ARGS__))(M __VA_OPT__(, ) __VA_ARGS__)

// For print, print_fn, call, call_fn, asking for call gives ov_slot_pos<2, 3>(3), which is 2.
#define OV_TYPE_SLOT_IDX(slot, ...) ov_slot_pos<OV_PAIRS(OV_SLOT_KIND_OF, __VA_ARGS__)>(OV_SLOT_KIND_##slot)

// The index bytes must be listed in the field order of ov_obj_type_t. The slot values follow in
// the order the pairs were given, the same order ov_slot_pos counts, so each index meets its own
// value.
#define OV_TYPE_INITIALIZER(name_, flags_, ...)                                                          \
    {                                                                                                    \
        {&ov_type_type}, (uint16_t)(flags_), (uint16_t)(name_), OV_TYPE_SLOT_IDX(make_new, __VA_ARGS__), \
            OV_TYPE_SLOT_IDX(print, __VA_ARGS__), OV_TYPE_SLOT_IDX(call, __VA_ARGS__),                   \
            OV_TYPE_SLOT_IDX(unary_op, __VA_ARGS__), OV_TYPE_SLOT_IDX(binary_op, __VA_ARGS__),           \
            OV_TYPE_SLOT_IDX(attr, __VA_ARGS__), OV_TYPE_SLOT_IDX(subscr, __VA_ARGS__),                  \
            OV_TYPE_SLOT_IDX(iter, __VA_ARGS__), OV_TYPE_SLOT_IDX(buffer, __VA_ARGS__),                  \
            OV_TYPE_SLOT_IDX(protocol, __VA_ARGS__), OV_TYPE_SLOT_IDX(parent, __VA_ARGS__),              \
            OV_TYPE_SLOT_IDX(locals_dict, __VA_ARGS__), {                                                \
            OV_PAIRS(OV_SLOT_VALUE_OF, __VA_ARGS__)                                                      \
        }                                                                                                \
    }

// `static OV_DEFINE_CONST_OBJ_TYPE(...)` gives a file-local type.
#define OV_DEFINE_CONST_OBJ_TYPE(var, name_, flags_, ...)                                \
    constinit const ov_obj_type_t var = OV_TYPE_INITIALIZER(name_, flags_, __VA_ARGS__); \
    static_assert(ov_slots_distinct<OV_PAIRS(OV_SLOT_KIND_OF, __VA_ARGS__)>(), "slot given twice: " #var)

// ---- constant tables and objects ----
#define OV_ROM_QSTR(q) OV_OBJ_NEW_QSTR(q)
// No range check is made, so the constant must fit a small int.
#define OV_ROM_INT(i) OV_OBJ_NEW_SMALL_INT(i)
#define OV_ROM_PTR(p) ((ov_obj_t)(uintptr_t)(p))
#define OV_ROM_NONE ov_const_none
#define OV_ROM_FALSE ov_const_false
#define OV_ROM_TRUE ov_const_true

// The map is embedded, not pointed to, so a pointer to it stays valid as long as the dict does.
typedef struct _ov_obj_dict_t {
    ov_obj_base_t base;
    ov_map_t map;
} ov_obj_dict_t;
static_assert(sizeof(ov_obj_dict_t) == 16, "dict layout");

// A fixed, ordered map over a constant table (searched linearly, never changed).
#define OV_DEFINE_CONST_MAP(map_name, table_name) \
    const ov_map_t map_name = {                   \
        1, 1, 1, OV_ARRAY_SIZE(table_name), OV_ARRAY_SIZE(table_name), (ov_map_elem_t *)(table_name)}
// A dict object over a constant table: the locals of types and the globals of modules.
#define OV_DEFINE_CONST_DICT(dict_name, table_name) \
    const ov_obj_dict_t dict_name = {               \
        {&ov_type_dict},                            \
        {1, 1, 1, OV_ARRAY_SIZE(table_name), OV_ARRAY_SIZE(table_name), (ov_map_elem_t *)(table_name)}}

// The items follow the header in the same block, so the length is fixed when the tuple is
// allocated. Three items take 8 + 12 = 20 bytes.
typedef struct _ov_obj_tuple_t {
    ov_obj_base_t base;
    size_t len;
    ov_obj_t items[];
} ov_obj_tuple_t;
static_assert(sizeof(ov_obj_tuple_t) == 8, "tuple layout");

// Has the same layout as ov_obj_tuple_t, so its address can be used as a tuple word.
typedef struct _ov_rom_obj_tuple_t {
    ov_obj_base_t base;
    size_t len;
    ov_obj_t items[];
} ov_rom_obj_tuple_t;

typedef struct _ov_obj_list_t {
    ov_obj_base_t base;
    // Number of items the block has room for; len counts those in use.
    size_t alloc;
    size_t len;
    // A separate block, so the list object keeps its address while its items may move. Pointers
    // from ov_obj_get_array are affected by such a move.
    ov_obj_t *items;
} ov_obj_list_t;
static_assert(sizeof(ov_obj_list_t) == 16, "list layout");

// Used for both str and bytes, which differ only in the type word.
typedef struct _ov_obj_str_t {
    ov_obj_base_t base;
    size_t hash;  // 8-bit hash, 0 = not computed yet
    // Bytes of text without a closing NUL: OV_DEFINE_STR_OBJ stores sizeof - 1, so "abc" has
    // length 3.
    size_t len;
    const uint8_t *data;
} ov_obj_str_t;
static_assert(sizeof(ov_obj_str_t) == 16, "str layout");

// A constant str object in flash.
#define OV_DEFINE_STR_OBJ(obj_name, str) \
    const ov_obj_str_t obj_name = {{&ov_type_str}, 0, sizeof(str) - 1, (const uint8_t *)(str)}

typedef struct _ov_obj_module_t {
    ov_obj_base_t base;
    ov_obj_dict_t *globals;
} ov_obj_module_t;
// The cast drops const from the globals, so a module defined this way must not have its globals
// written through the pointer.
#define OV_DEFINE_CONST_MODULE(module_name, globals_dict) \
    const ov_obj_module_t module_name = {{&ov_type_module}, (ov_obj_dict_t *)&(globals_dict)}
// Puts a module into the built-in module table (the build collects these lines, one per name).
// An extensible module is found only after sys.path, so a file of the same name replaces it.
#define OV_REGISTER_MODULE(qstr_name, module_obj) static_assert(sizeof(module_obj) > 0, #qstr_name)
// Taking sizeof makes a misspelt or undeclared module object fail to compile.
#define OV_REGISTER_EXTENSIBLE_MODULE(qstr_name, module_obj) static_assert(sizeof(module_obj) > 0, #qstr_name)

// An instance of a class-statement type: its attributes, then (for classes deriving from a native
// type) one word holding the native object.
typedef struct _ov_obj_instance_t {
    ov_obj_base_t base;
    ov_map_t members;
    // Takes no space in the struct itself; an instance with a native base needs one more word when
    // it is allocated.
    ov_obj_t subobj[];
} ov_obj_instance_t;
static_assert(offsetof(ov_obj_instance_t, subobj) == 16, "instance layout");

typedef struct _ov_obj_singleton_t {
    ov_obj_base_t base;
    qstr_short_t name;
} ov_obj_singleton_t;

// The common start of iterators that carry their own step function. Concrete iterators repeat
// these two fields and add their state behind them.
typedef struct _ov_obj_polymorph_iter_t {
    ov_obj_base_t base;
    ov_iternext_fun_t iternext;
} ov_obj_polymorph_iter_t;
typedef struct _ov_obj_polymorph_iter_with_finaliser_t {
    // base and iternext must stay first and in this order, because the shared step function reads
    // the object as ov_obj_polymorph_iter_t.
    ov_obj_base_t base;
    ov_iternext_fun_t iternext;
    // Called by __del__ with the iterator itself; null means there is nothing to do.
    ov_fun_1_t finaliser;
} ov_obj_polymorph_iter_with_finaliser_t;

// ---- built-in functions ----
// Signature word: bit 0 keywords allowed, bits 1-16 maximum, bits 17-31 minimum positional count.
#define OV_OBJ_FUN_ARGS_MAX (0xFFFF)
// A minimum of 1 and a maximum of 2 without keywords gives 0x20000 + 4 = 0x20004. The minimum has
// 15 bits and the maximum 16; no check stops larger numbers from spilling into the neighbouring
// field.
#define OV_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, takes_kw) \
    ((uint32_t)((((uint32_t)(n_args_min)) << 17) | (((uint32_t)(n_args_max)) << 1) | ((takes_kw) ? 1 : 0)))

typedef struct _ov_obj_fun_builtin_fixed_t {
    ov_obj_base_t base;
    // Nothing here says which member is set; the type word does, since there is one built-in
    // function type for each argument count.
    union {
        ov_fun_0_t _0;
        ov_fun_1_t _1;
        ov_fun_2_t _2;
        ov_fun_3_t _3;
    } fun;
} ov_obj_fun_builtin_fixed_t;

typedef struct _ov_obj_fun_builtin_var_t {
    ov_obj_base_t base;
    // The packed argument limits. Its bit 0 also tells which member of the union is set: kw when
    // it is 1, var when it is 0.
    uint32_t sig;
    union {
        ov_fun_var_t var;
        ov_fun_kw_t kw;
    } fun;
} ov_obj_fun_builtin_var_t;

// The type and the union member must agree on the argument count, and these macros set both
// together. Filling the struct by hand risks a call with the wrong signature.
#define OV_DEFINE_CONST_FUN_OBJ_0(obj_name, fun_name) \
    const ov_obj_fun_builtin_fixed_t obj_name = {{&ov_type_fun_builtin_0}, {._0 = fun_name}}
#define OV_DEFINE_CONST_FUN_OBJ_1(obj_name, fun_name) \
    const ov_obj_fun_builtin_fixed_t obj_name = {{&ov_type_fun_builtin_1}, {._1 = fun_name}}
#define OV_DEFINE_CONST_FUN_OBJ_2(obj_name, fun_name) \
    const ov_obj_fun_builtin_fixed_t obj_name = {{&ov_type_fun_builtin_2}, {._2 = fun_name}}
#define OV_DEFINE_CONST_FUN_OBJ_3(obj_name, fun_name) \
    const ov_obj_fun_builtin_fixed_t obj_name = {{&ov_type_fun_builtin_3}, {._3 = fun_name}}
// Sets the maximum to 0xFFFF, which stands for no upper limit of its own.
#define OV_DEFINE_CONST_FUN_OBJ_VAR(obj_name, n_args_min, fun_name) \
    const ov_obj_fun_builtin_var_t obj_name = {                     \
        {&ov_type_fun_builtin_var}, OV_OBJ_FUN_MAKE_SIG(n_args_min, OV_OBJ_FUN_ARGS_MAX, false), {.var = fun_name}}
#define OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(obj_name, n_args_min, n_args_max, fun_name) \
    const ov_obj_fun_builtin_var_t obj_name = {                                         \
        {&ov_type_fun_builtin_var}, OV_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, false), {.var = fun_name}}
// The only form that sets the keyword bit, and so the only one whose function gets a map as its
// third parameter.
#define OV_DEFINE_CONST_FUN_OBJ_KW(obj_name, n_args_min, fun_name) \
    const ov_obj_fun_builtin_var_t obj_name = {                    \
        {&ov_type_fun_builtin_var}, OV_OBJ_FUN_MAKE_SIG(n_args_min, OV_OBJ_FUN_ARGS_MAX, true), {.kw = fun_name}}
// The declaration must be of the same family as the definition: the fixed and variable function
// structs are different types.
#define OV_DECLARE_CONST_FUN_OBJ_0(obj_name) extern const ov_obj_fun_builtin_fixed_t obj_name
#define OV_DECLARE_CONST_FUN_OBJ_1(obj_name) extern const ov_obj_fun_builtin_fixed_t obj_name
#define OV_DECLARE_CONST_FUN_OBJ_2(obj_name) extern const ov_obj_fun_builtin_fixed_t obj_name
#define OV_DECLARE_CONST_FUN_OBJ_3(obj_name) extern const ov_obj_fun_builtin_fixed_t obj_name
#define OV_DECLARE_CONST_FUN_OBJ_VAR(obj_name) extern const ov_obj_fun_builtin_var_t obj_name
#define OV_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(obj_name) extern const ov_obj_fun_builtin_var_t obj_name
#define OV_DECLARE_CONST_FUN_OBJ_KW(obj_name) extern const ov_obj_fun_builtin_var_t obj_name

// A static or class method wrapper in a locals table (part of the class machinery).
typedef struct _ov_rom_obj_static_class_method_t {
    // The type word tells whether this is a static or a class method; fun is the wrapped function.
    ov_obj_base_t base;
    ov_obj_t fun;
} ov_rom_obj_static_class_method_t;

// ---- the built-in types (defined where each type lives) ----
extern const ov_obj_type_t ov_type_type;
extern const ov_obj_type_t ov_type_object;
// NoneType, bool, int, str and float are also what ov_obj_get_type reports for words that have no
// object behind them.
extern const ov_obj_type_t ov_type_NoneType;
extern const ov_obj_type_t ov_type_bool;
extern const ov_obj_type_t ov_type_int;
extern const ov_obj_type_t ov_type_str;
extern const ov_obj_type_t ov_type_bytes;
extern const ov_obj_type_t ov_type_bytearray;
extern const ov_obj_type_t ov_type_memoryview;
extern const ov_obj_type_t ov_type_float;
extern const ov_obj_type_t ov_type_complex;
extern const ov_obj_type_t ov_type_tuple;
extern const ov_obj_type_t ov_type_list;
extern const ov_obj_type_t ov_type_map;
extern const ov_obj_type_t ov_type_enumerate;
extern const ov_obj_type_t ov_type_filter;
extern const ov_obj_type_t ov_type_deque;
extern const ov_obj_type_t ov_type_dict;
extern const ov_obj_type_t ov_type_ordereddict;
extern const ov_obj_type_t ov_type_range;
extern const ov_obj_type_t ov_type_set;
extern const ov_obj_type_t ov_type_frozenset;
extern const ov_obj_type_t ov_type_slice;
extern const ov_obj_type_t ov_type_zip;
extern const ov_obj_type_t ov_type_array;
extern const ov_obj_type_t ov_type_super;
extern const ov_obj_type_t ov_type_gen_wrap;
extern const ov_obj_type_t ov_type_coro_wrap;
extern const ov_obj_type_t ov_type_gen_instance;
extern const ov_obj_type_t ov_type_coro_instance;
extern const ov_obj_type_t ov_type_fun_builtin_0;
extern const ov_obj_type_t ov_type_fun_builtin_1;
extern const ov_obj_type_t ov_type_fun_builtin_2;
extern const ov_obj_type_t ov_type_fun_builtin_3;
extern const ov_obj_type_t ov_type_fun_builtin_var;
extern const ov_obj_type_t ov_type_fun_bc;
extern const ov_obj_type_t ov_type_module;
extern const ov_obj_type_t ov_type_staticmethod;
extern const ov_obj_type_t ov_type_classmethod;
extern const ov_obj_type_t ov_type_bound_meth;
extern const ov_obj_type_t ov_type_property;
extern const ov_obj_type_t ov_type_stringio;
extern const ov_obj_type_t ov_type_bytesio;
extern const ov_obj_type_t ov_type_reversed;
extern const ov_obj_type_t ov_type_polymorph_iter;
extern const ov_obj_type_t ov_type_polymorph_iter_with_finaliser;
extern const ov_obj_type_t ov_type_singleton;
extern const ov_obj_type_t ov_type_traceback;

// Exception types (py/objexcept.cpp).
extern const ov_obj_type_t ov_type_BaseException;
extern const ov_obj_type_t ov_type_ArithmeticError;
extern const ov_obj_type_t ov_type_AssertionError;
extern const ov_obj_type_t ov_type_AttributeError;
extern const ov_obj_type_t ov_type_BrokenPipeError;
extern const ov_obj_type_t ov_type_ConnectionError;
extern const ov_obj_type_t ov_type_EOFError;
extern const ov_obj_type_t ov_type_Exception;
extern const ov_obj_type_t ov_type_FutureWarning;
extern const ov_obj_type_t ov_type_GeneratorExit;
extern const ov_obj_type_t ov_type_ImportError;
extern const ov_obj_type_t ov_type_IndentationError;
extern const ov_obj_type_t ov_type_IndexError;
extern const ov_obj_type_t ov_type_KeyboardInterrupt;
extern const ov_obj_type_t ov_type_KeyError;
extern const ov_obj_type_t ov_type_LookupError;
extern const ov_obj_type_t ov_type_MemoryError;
extern const ov_obj_type_t ov_type_NameError;
extern const ov_obj_type_t ov_type_NotImplementedError;
extern const ov_obj_type_t ov_type_OSError;
extern const ov_obj_type_t ov_type_OverflowError;
extern const ov_obj_type_t ov_type_ReloadException;
extern const ov_obj_type_t ov_type_RuntimeError;
extern const ov_obj_type_t ov_type_StopAsyncIteration;
extern const ov_obj_type_t ov_type_StopIteration;
extern const ov_obj_type_t ov_type_SyntaxError;
extern const ov_obj_type_t ov_type_SystemExit;
extern const ov_obj_type_t ov_type_TimeoutError;
extern const ov_obj_type_t ov_type_TypeError;
extern const ov_obj_type_t ov_type_UnicodeError;
extern const ov_obj_type_t ov_type_ValueError;
extern const ov_obj_type_t ov_type_Warning;
extern const ov_obj_type_t ov_type_ZeroDivisionError;

// Constant objects.
extern const ov_obj_tuple_t ov_const_empty_tuple_obj;
extern const ov_obj_str_t ov_const_empty_bytes_obj;
extern const ov_obj_singleton_t ov_const_ellipsis_obj;
extern const ov_obj_singleton_t ov_const_notimplemented_obj;
extern const ov_obj_dict_t ov_const_empty_dict_obj;
#define ov_const_ellipsis (OV_OBJ_FROM_PTR(&ov_const_ellipsis_obj))
#define ov_const_notimplemented (OV_OBJ_FROM_PTR(&ov_const_notimplemented_obj))

// Operator method objects (dict/set locals).
OV_DECLARE_CONST_FUN_OBJ_2(ov_op_getitem_obj);
OV_DECLARE_CONST_FUN_OBJ_3(ov_op_setitem_obj);
OV_DECLARE_CONST_FUN_OBJ_2(ov_op_delitem_obj);
OV_DECLARE_CONST_FUN_OBJ_2(ov_op_contains_obj);
// __exit__ that calls deinit (classes with a deinit method).
OV_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(ov_default___exit___obj);
// Returns its argument (__enter__ and similar).
OV_DECLARE_CONST_FUN_OBJ_1(ov_identity_obj);

// ---- generic object operations (py/obj.cpp) ----
const ov_obj_type_t *ov_obj_get_type(ov_obj_t o);
const char *ov_obj_get_type_str(ov_obj_t o);
qstr ov_obj_get_type_qstr(ov_obj_t o);
bool ov_obj_is_subclass_fast(ov_obj_t object, ov_obj_t classinfo);            // runtime (objtype)
// ov_obj_get_array counts on null when the object has no native part of the given type.
ov_obj_t ov_obj_cast_to_native_base(ov_obj_t self_in, ov_obj_t native_type);  // runtime (objtype)

void *ov_obj_malloc_helper(size_t num_bytes, const ov_obj_type_t *type);
void *ov_obj_malloc_with_finaliser_helper(size_t num_bytes, const ov_obj_type_t *type);
// sizeof leaves out a flexible array at the end, so use ov_obj_malloc_var for structs that have
// one.
#define ov_obj_malloc(struct_type, obj_type) ((struct_type *)ov_obj_malloc_helper(sizeof(struct_type), obj_type))
// Adds the items to the offset of the array: a tuple of three needs 8 + 3 * 4 = 20 bytes. Sum and
// product go through the checked helpers, because var_num may come from a running program.
#define ov_obj_malloc_var(struct_type, var_field, var_type, var_num, obj_type) \
    ((struct_type *)ov_obj_malloc_helper(                                      \
        m_checked_add(offsetof(struct_type, var_field), m_checked_mul((var_num), sizeof(var_type))), obj_type))
#define ov_obj_malloc_with_finaliser(struct_type, obj_type) \
    ((struct_type *)ov_obj_malloc_with_finaliser_helper(sizeof(struct_type), obj_type))

void ov_obj_print_helper(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind);
void ov_obj_print(ov_obj_t o, ov_print_kind_t kind);
void ov_obj_print_exception(const ov_print_t *print, ov_obj_t exc);
void ov_obj_print_exception_with_limit(const ov_print_t *print, ov_obj_t exc, ov_int_t limit);

// Takes real values only; null and the sentinel must be excluded by the caller.
bool ov_obj_is_true(ov_obj_t arg);
bool ov_obj_is_callable(ov_obj_t o_in);
// The result may be any object that a type's binary_op returns. Use ov_obj_equal for a plain bool.
ov_obj_t ov_obj_equal_not_equal(ov_binary_op_t op, ov_obj_t o1, ov_obj_t o2);
bool ov_obj_equal(ov_obj_t o1, ov_obj_t o2);

ov_int_t ov_obj_get_int(ov_obj_t arg);
ov_int_t ov_obj_get_int_truncated(ov_obj_t arg);
// The maybe versions report failure with false and leave the outputs alone; their counterparts
// without the suffix raise a TypeError.
bool ov_obj_get_int_maybe(ov_obj_t arg, ov_int_t *value);
ov_float_t ov_obj_get_float(ov_obj_t self_in);
bool ov_obj_get_float_maybe(ov_obj_t arg, ov_float_t *value);
void ov_obj_get_complex(ov_obj_t self_in, ov_float_t *real, ov_float_t *imag);
bool ov_obj_get_complex_maybe(ov_obj_t self_in, ov_float_t *real, ov_float_t *imag);
// The items stay owned by the object, so changes made through the pointer are changes to the
// object.
void ov_obj_get_array(ov_obj_t o, size_t *len, ov_obj_t **items);
void ov_obj_get_array_fixed_n(ov_obj_t o, size_t len, ov_obj_t **items);
// type is used only for the name in the error message; the length is taken from len.
size_t ov_get_index(const ov_obj_type_t *type, size_t len, ov_obj_t index, bool is_slice);
ov_obj_t ov_obj_id(ov_obj_t o_in);
ov_obj_t ov_obj_len(ov_obj_t o_in);
// Null means no length, and callers must test for it before decoding the small int.
ov_obj_t ov_obj_len_maybe(ov_obj_t o_in);
ov_obj_t ov_obj_subscr(ov_obj_t base, ov_obj_t index, ov_obj_t val);
bool ov_get_buffer(ov_obj_t obj, ov_buffer_info_t *bufinfo, ov_uint_t flags);
void ov_get_buffer_raise(ov_obj_t obj, ov_buffer_info_t *bufinfo, ov_uint_t flags);
// The result points to the type's whole protocol record, and the caller casts it to the struct
// that belongs to name.
const void *ov_proto_get(uint16_t name, ov_obj_t obj);
const void *ov_proto_get_or_throw(uint16_t name, ov_obj_t obj);
// Has the signature of the iter slot, so a type with a length and integer subscripts can use it
// directly.
ov_obj_t ov_obj_generic_subscript_getiter(ov_obj_t obj, ov_obj_iter_buf_t *iter_buf);
ov_obj_t ov_identity(ov_obj_t self);

// ---- constructors and accessors implemented by the built-in types ----
ov_obj_t ov_obj_new_int(ov_int_t value);
// Takes the full unsigned range, as ov_obj_id needs, since object words may have the top bit set.
ov_obj_t ov_obj_new_int_from_uint(ov_uint_t value);
ov_obj_t ov_obj_new_int_from_ll(long long val);
ov_obj_t ov_obj_new_int_from_ull(unsigned long long val);
ov_obj_t ov_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned int base);
ov_obj_t ov_obj_new_int_from_float(ov_float_t val);
ov_int_t ov_obj_int_get_truncated(ov_obj_t self_in);
ov_int_t ov_obj_int_get_checked(ov_obj_t self_in);
ov_float_t ov_obj_int_as_float_impl(ov_obj_t self_in);
void ov_obj_complex_get(ov_obj_t self_in, ov_float_t *real, ov_float_t *imag);
ov_obj_t ov_obj_new_str(const char *data, size_t len);
ov_obj_t ov_obj_new_str_copy(const ov_obj_type_t *type, const uint8_t *data, size_t len);
ov_obj_t ov_obj_new_str_via_qstr(const char *data, size_t len);
ov_obj_t ov_obj_new_str_from_cstr(const char *str);
ov_obj_t ov_obj_new_str_from_vstr(vstr_t *vstr);
ov_obj_t ov_obj_new_str_of_type(const ov_obj_type_t *type, const uint8_t *data, size_t len);
ov_obj_t ov_obj_new_bytes(const uint8_t *data, size_t len);
ov_obj_t ov_obj_new_bytes_from_vstr(vstr_t *vstr);
ov_obj_t ov_obj_new_bytearray(size_t n, const void *items);
ov_obj_t ov_obj_new_tuple(size_t n, const ov_obj_t *items);
ov_obj_t ov_obj_new_list(size_t n, ov_obj_t *items);
ov_obj_t ov_obj_new_dict(size_t n_args);
ov_obj_t ov_obj_new_set(size_t n_args, ov_obj_t *items);
ov_obj_t ov_obj_new_complex(ov_float_t real, ov_float_t imag);
ov_obj_t ov_obj_new_module(qstr module_name);
ov_obj_t ov_obj_new_slice(ov_obj_t start, ov_obj_t stop, ov_obj_t step);
ov_obj_t ov_obj_new_bound_meth(ov_obj_t meth, ov_obj_t self);
ov_obj_t ov_obj_new_cell(ov_obj_t obj);

const char *ov_obj_str_get_str(ov_obj_t self_in);  // NUL-terminated
const char *ov_obj_str_get_data(ov_obj_t self_in, size_t *len);
qstr ov_obj_str_get_qstr(ov_obj_t self_in);
bool ov_obj_str_equal(ov_obj_t s1, ov_obj_t s2);
ov_obj_t ov_obj_str_intern(ov_obj_t str);
// A str has two forms, an interned word or an object, and a test for only one of them would miss
// the other.
static inline bool ov_obj_is_str(ov_obj_t o) { return ov_obj_is_qstr(o) || ov_obj_is_exact_type(o, &ov_type_str); }
static inline bool ov_obj_is_str_or_bytes(ov_obj_t o) {
    return ov_obj_is_qstr(o) || ov_obj_is_exact_type(o, &ov_type_str) || ov_obj_is_exact_type(o, &ov_type_bytes);
}
// False for True and False, although ov_obj_get_int accepts them as 1 and 0.
static inline bool ov_obj_is_int(ov_obj_t o) { return ov_obj_is_small_int(o) || ov_obj_is_exact_type(o, &ov_type_int); }
static inline bool ov_obj_is_bool(ov_obj_t o) { return o == ov_const_false || o == ov_const_true; }
// Matches the exact type only: an instance of a subclass gives false.
static inline bool ov_obj_is_type(ov_obj_t o, const ov_obj_type_t *t) { return ov_obj_is_exact_type(o, t); }
// May evaluate o twice, so avoid arguments with side effects.
#define ov_obj_is_dict_or_ordereddict(o) \
    (ov_obj_is_exact_type(o, &ov_type_dict) || ov_obj_is_exact_type(o, &ov_type_ordereddict))
// Compares the iterator function instead of the type, the same test as in ov_obj_get_array, so
// types that share the tuple layout pass.
#define ov_obj_is_tuple_compatible(o) (OV_OBJ_TYPE_GET_SLOT_OR_NULL(ov_obj_get_type(o), iter) == ov_obj_tuple_getiter)

void ov_obj_tuple_get(ov_obj_t self_in, size_t *len, ov_obj_t **items);
ov_obj_t ov_obj_tuple_getiter(ov_obj_t o_in, ov_obj_iter_buf_t *iter_buf);
void ov_obj_list_get(ov_obj_t self_in, size_t *len, ov_obj_t **items);
ov_obj_t ov_obj_list_append(ov_obj_t self_in, ov_obj_t arg);
void ov_obj_list_set_len(ov_obj_t self_in, size_t len);
size_t ov_obj_dict_len(ov_obj_t self_in);
ov_obj_t ov_obj_dict_get(ov_obj_t self_in, ov_obj_t index);
ov_obj_t ov_obj_dict_store(ov_obj_t self_in, ov_obj_t key, ov_obj_t value);
ov_obj_t ov_obj_dict_delete(ov_obj_t self_in, ov_obj_t key);
// Makes no type check: the argument must be a dict object. The returned pointer leads into the
// object itself.
static inline ov_map_t *ov_obj_dict_get_map(ov_obj_t dict) { return &((ov_obj_dict_t *)OV_OBJ_TO_PTR(dict))->map; }
void ov_obj_dict_init(ov_obj_dict_t *dict, size_t n_args);
// Text of an int; returns a pointer into *buf, which is replaced by an m_malloc block when too small.
char *ov_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, ov_obj_t self_in, int base,
                           const char *prefix, char base_char, char comma);
int ov_format_float(ov_float_t f, char *buf, size_t bufSize, char fmt, int prec, char sign);

// ---- operators, calls, attributes, iteration (py/runtime*) ----
ov_obj_t ov_unary_op(ov_unary_op_t op, ov_obj_t arg);
ov_obj_t ov_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs);
ov_obj_t ov_call_function_0(ov_obj_t fun);
ov_obj_t ov_call_function_1(ov_obj_t fun, ov_obj_t arg);
ov_obj_t ov_call_function_2(ov_obj_t fun, ov_obj_t arg1, ov_obj_t arg2);
ov_obj_t ov_call_function_n_kw(ov_obj_t fun, size_t n_args, size_t n_kw, const ov_obj_t *args);
ov_obj_t ov_call_method_n_kw(size_t n_args, size_t n_kw, const ov_obj_t *args);
ov_obj_t ov_call_method_self_n_kw(ov_obj_t meth, ov_obj_t self, size_t n_args, size_t n_kw, const ov_obj_t *args);
ov_obj_t ov_call_function_1_protected(ov_obj_t fun, ov_obj_t arg);
ov_obj_t ov_load_attr(ov_obj_t base, qstr attr);
void ov_load_method(ov_obj_t base, qstr attr, ov_obj_t *dest);
// dest needs room for two words. dest[0] is null when the attribute does not exist, so test it
// before calling.
void ov_load_method_maybe(ov_obj_t base, qstr attr, ov_obj_t *dest);
void ov_load_method_protected(ov_obj_t obj, qstr attr, ov_obj_t *dest, bool catch_all_exc);
void ov_load_super_method(qstr attr, ov_obj_t *dest);
void ov_store_attr(ov_obj_t base, qstr attr, ov_obj_t val);
// The iterator may be built inside iter_buf, so keep that storage untouched until the loop has
// ended.
ov_obj_t ov_getiter(ov_obj_t o, ov_obj_iter_buf_t *iter_buf);
ov_obj_t ov_iternext_allow_raise(ov_obj_t o);  // null at the end, may raise StopIteration
ov_obj_t ov_iternext(ov_obj_t o);              // null at the end
ov_obj_t ov_load_name(qstr qst);
ov_obj_t ov_load_global(qstr qst);
void ov_store_name(qstr qst, ov_obj_t obj);
void ov_store_global(qstr qst, ov_obj_t obj);
void ov_delete_name(qstr qst);
void ov_delete_global(qstr qst);
ov_obj_t ov_import_name(qstr name, ov_obj_t fromlist, ov_obj_t level);
ov_obj_t ov_import_from(ov_obj_t module, qstr name);

// Interned method-name tables by operator (8-bit interned-string numbers, 0 = none).
extern const uint8_t ov_unary_op_method_name[];
// Entries are one byte wide, so the method names need interned-string numbers up to 255. The
// position must match the operator enum.
extern const uint8_t ov_binary_op_method_name[];
