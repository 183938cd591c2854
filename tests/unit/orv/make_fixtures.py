#!/usr/bin/env python3
"""Writes hand-made .orv files byte by byte from the file format, independently of orv-cross.

Each fixture is (name, bytes, expected): expected is the program's output, or "!" followed by the
text of the error the loader must give."""


def uint(v):
    """var-uint: big-endian 7-bit groups, bit 7 on all but the last."""
    out = [v & 0x7F]
    v >>= 7
    while v:
        out.insert(0, 0x80 | (v & 0x7F))
        v >>= 7
    return bytes(out)


def header(magic=b"T", version=6, features=0, int_bits=31):
    return magic + bytes([version, features, int_bits])


def qstr_text(s):
    b = s.encode()
    return uint(len(b) << 1) + b + b"\0"


def tables(qstrs, objs=()):
    return uint(len(qstrs)) + uint(len(objs)) + b"".join(qstr_text(q) for q in qstrs) + b"".join(objs)


def obj_str(s, kind=5):
    b = s if isinstance(s, bytes) else s.encode()
    return bytes([kind]) + uint(len(b)) + b + b"\0"


def obj_text(kind, text):
    return bytes([kind]) + uint(len(text)) + text.encode()


def obj_tuple(*items):
    return bytes([10]) + uint(len(items)) + b"".join(items)


NONE, FALSE, TRUE, ELLIPSIS = b"\x01", b"\x02", b"\x03", b"\x04"


def fun_data(code, name_idx, n_state=1, n_pos_args=0, arg_names=(), n_exc=0, generator=False, cells=()):
    """Prelude for small values (one or two signature bytes) then the code."""
    s = n_state - 1
    assert s < 16 and n_pos_args < 4 and n_exc < 2 and len(cells) < 2
    sig = bytes([(0x80 if generator else 0) | (s << 3) | (n_exc << 2) | n_pos_args])
    if generator:
        sig += b"\x40"  # the generator scope flag
    info = uint(name_idx) + b"".join(uint(a) for a in arg_names)
    assert len(info) < 64
    size_info = bytes([(len(info) << 1) | len(cells)])
    return sig + size_info + info + bytes(cells) + bytes(code)


def raw_code(data, children=(), kind=0):
    w = (len(data) << 3) | kind | (4 if children else 0)
    out = uint(w) + data
    if children:
        out += uint(len(children)) + b"".join(children)
    return out


LOAD_CONST_NONE, RETURN_VALUE, POP_TOP = 0x51, 0x63, 0x59
LOAD_NAME, STORE_NAME, LOAD_ATTR, LOAD_CONST_OBJ, LOAD_CONST_STRING = 0x11, 0x16, 0x13, 0x23, 0x10
CALL_FUNCTION, MAKE_FUNCTION, LOAD_BUILD_CLASS, JUMP = 0x34, 0x32, 0x54, 0x42
RETURN_NONE = [LOAD_CONST_NONE, RETURN_VALUE]

MINIMAL_BODY = tables(["minimal.py", "<module>"]) + raw_code(fun_data(RETURN_NONE, 1))


def constants():
    qstrs = ["consts.py", "<module>", "print"]
    objs = [
        obj_str("h\u00e9llo w\u00f6rld, a long string"),
        obj_str(b"ab\0c", 6),
        obj_str(b"", 6),
        obj_text(7, "123456789012345678901234567890"),
        obj_text(7, "-42"),
        obj_text(8, "2.5"),
        obj_text(9, "1.5j"),
        obj_tuple(NONE, FALSE, TRUE, ELLIPSIS, obj_str("x"), obj_tuple(obj_text(7, "1"))),
        obj_tuple(),
        ELLIPSIS,
    ]
    code = []
    for i in range(len(objs)):
        code += [LOAD_NAME, 2, LOAD_CONST_OBJ, i, CALL_FUNCTION, 1, POP_TOP]
    code += RETURN_NONE
    return header() + tables(qstrs, objs) + raw_code(fun_data(code, 1, n_state=2))


CONSTANTS_OUT = ("h\u00e9llo w\u00f6rld, a long string\nb'ab\\x00c'\nb''\n123456789012345678901234567890\n-42\n"
                 "2.5\n1.5j\n(None, False, True, Ellipsis, 'x', (1,))\n()\nEllipsis\n")


def nested():
    # def f(a): return a + 1 ; class K: def m(self): return 7 ; print(f(1), K.__name__, K().m())
    qstrs = ["nested.py", "<module>", "f", "a", "K", "m", "self", "print", "__name__"]
    f = raw_code(fun_data([0xB0, 0x81, 0xD7 + 27, RETURN_VALUE], 2, n_state=3, n_pos_args=1, arg_names=[3]))
    m = raw_code(fun_data([0x87, RETURN_VALUE], 5, n_state=2, n_pos_args=1, arg_names=[6]))
    k_body = raw_code(fun_data([MAKE_FUNCTION, 0, STORE_NAME, 5] + RETURN_NONE, 4, n_state=1), [m])
    code = [MAKE_FUNCTION, 0, STORE_NAME, 2,
            LOAD_BUILD_CLASS, MAKE_FUNCTION, 1, LOAD_CONST_STRING, 4, CALL_FUNCTION, 2, STORE_NAME, 4,
            LOAD_NAME, 7, LOAD_NAME, 2, 0x81, CALL_FUNCTION, 1, LOAD_NAME, 4, LOAD_ATTR, 8,
            LOAD_NAME, 4, CALL_FUNCTION, 0, 0x14, 5, 0x36, 0, CALL_FUNCTION, 3, POP_TOP] + RETURN_NONE
    return header() + tables(qstrs) + raw_code(fun_data(code, 1, n_state=5), [f, k_body])


def bad_code(code, objs=(), n_state=1, **kw):
    return header() + tables(["bad.py", "<module>", "x"], objs) + raw_code(fun_data(code, 1, n_state=n_state, **kw))


# Code whose every index and depth is in range but whose words are of the wrong kind for the
# instruction that uses them: the VM would crash running it, so the loader refuses it.
LOAD_NULL, LOAD_DEREF, SETUP_FINALLY, END_FINALLY, YIELD_VALUE, ROT_THREE = 0x53, 0x25, 0x49, 0x5D, 0x67, 0x5B
BUILD_LIST, GET_ITER_STACK, IMPORT_STAR, SETUP_EXCEPT = 0x2B, 0x5F, 0x69, 0x48
WRONG_KINDS = [
    ("null_as_object", [LOAD_NULL, LOAD_ATTR, 2, POP_TOP] + RETURN_NONE, {"n_state": 2}),
    ("deref_without_cell", [LOAD_DEREF, 0, POP_TOP] + RETURN_NONE, {"n_state": 2}),
    # A small int where the finally expects None, an exception or a marker: END_FINALLY would take
    # the word below it as the destination of an unwinding jump.
    ("end_finally_small_int", [SETUP_FINALLY, 1, 0x85, END_FINALLY] + RETURN_NONE, {"n_state": 3, "n_exc": 1}),
    ("end_finally_without_handler", [LOAD_CONST_NONE, END_FINALLY] + RETURN_NONE, {"n_state": 2}),
    ("iterator_word_stored", [BUILD_LIST, 0, GET_ITER_STACK, STORE_NAME, 2] + RETURN_NONE, {"n_state": 5}),
    ("return_iterator_word", [BUILD_LIST, 0, GET_ITER_STACK, RETURN_VALUE], {"n_state": 5}),
    ("yield_outside_generator", [LOAD_CONST_NONE, YIELD_VALUE, POP_TOP] + RETURN_NONE, {"n_state": 2}),
    ("pop_record_never_pushed", [0x4A, 0] + RETURN_NONE, {"n_state": 2, "n_exc": 1}),
    # The handler entered with the exception one word above the depth SETUP_EXCEPT saw.
    ("handler_without_room", [LOAD_CONST_NONE, SETUP_EXCEPT, 1, 0x64, 0x64], {"n_state": 1, "n_exc": 1}),
]
for name, code, kw in WRONG_KINDS:
    FIXTURES_WRONG = globals().setdefault("FIXTURES_WRONG", [])
    FIXTURES_WRONG.append((name, bad_code(code, **kw), "!ValueError: incompatible .orv file"))


def closure_child_as_function():
    # The child reads its argument 0 as a cell; made by MAKE_FUNCTION it would get a plain value.
    child = raw_code(fun_data([LOAD_DEREF, 0, RETURN_VALUE], 2, n_state=2, n_pos_args=1, arg_names=[2]))
    code = [MAKE_FUNCTION, 0, POP_TOP] + RETURN_NONE
    return header() + tables(["c.py", "<module>", "g"]) + raw_code(fun_data(code, 1, n_state=1), [child])


def class_body_returns_int():
    # A class body hands back its __class__ cell or None; an int must not be taken for a cell.
    body = raw_code(fun_data([0x85, RETURN_VALUE], 2, n_state=1))
    code = [LOAD_BUILD_CLASS, MAKE_FUNCTION, 0, LOAD_CONST_STRING, 2, CALL_FUNCTION, 2, STORE_NAME, 2,
            LOAD_NAME, 3, LOAD_NAME, 2, LOAD_ATTR, 4, CALL_FUNCTION, 1, POP_TOP] + RETURN_NONE
    return (header() + tables(["k.py", "<module>", "K", "print", "__name__"])
            + raw_code(fun_data(code, 1, n_state=3), [body]))


INCOMPATIBLE = "!ValueError: incompatible .orv file"

FIXTURES = [
    ("minimal", header() + MINIMAL_BODY, ""),
    ("int_bits_31", header(int_bits=31) + MINIMAL_BODY, ""),
    ("sub_version_ignored", header(features=2) + MINIMAL_BODY, ""),
    ("constants", constants(), CONSTANTS_OUT),
    ("nested", nested(), "2 K 7\n"),
    ("int_bits_32", header(int_bits=32) + MINIMAL_BODY, INCOMPATIBLE),
    ("version_5", header(version=5) + MINIMAL_BODY, INCOMPATIBLE),
    ("version_7", header(version=7) + MINIMAL_BODY, INCOMPATIBLE),
    ("magic_other", header(magic=b"O") + MINIMAL_BODY, "!ValueError: Orvane .orv file; use Tarnwick orv-cross"),
    ("magic_bad", header(magic=b"X") + MINIMAL_BODY, INCOMPATIBLE),
    ("native_0x0b", header(features=0x0B) + MINIMAL_BODY, "!ValueError: native code in .orv unsupported"),
    ("native_0x0a", header(features=0x0A) + MINIMAL_BODY, INCOMPATIBLE),
    ("arch_flags_word", header(features=0x40) + MINIMAL_BODY, INCOMPATIBLE),
    ("empty", b"", INCOMPATIBLE),
    ("no_qstr", header() + tables([]) + raw_code(fun_data(RETURN_NONE, 0)), INCOMPATIBLE),
    ("native_raw_code", header() + tables(["n.py", "<module>"]) + raw_code(fun_data(RETURN_NONE, 1), kind=1),
     INCOMPATIBLE),
    ("obj_kind_0", bad_code(RETURN_NONE, [b"\x00"]), INCOMPATIBLE),
    ("obj_kind_11", bad_code(RETURN_NONE, [b"\x0b"]), INCOMPATIBLE),
    ("builtin_qstr_beyond_pool", header() + uint(1) + uint(0) + uint((5000 << 1) | 1)
     + raw_code(fun_data(RETURN_NONE, 0)), INCOMPATIBLE),
    ("endless_uint", header() + b"\xff" * 64, INCOMPATIBLE),
    ("bad_opcode", bad_code([0x00] + RETURN_NONE), INCOMPATIBLE),
    ("qstr_index_out_of_range", bad_code([LOAD_NAME, 9, POP_TOP] + RETURN_NONE), INCOMPATIBLE),
    ("const_index_out_of_range", bad_code([LOAD_CONST_OBJ, 0, POP_TOP] + RETURN_NONE), INCOMPATIBLE),
    ("child_index_out_of_range", bad_code([MAKE_FUNCTION, 0, POP_TOP] + RETURN_NONE), INCOMPATIBLE),
    ("jump_outside", bad_code([JUMP, 0x40 + 10] + RETURN_NONE), INCOMPATIBLE),
    ("jump_into_operand", bad_code([JUMP, 0x40 + 1, LOAD_NAME, 2, POP_TOP] + RETURN_NONE), INCOMPATIBLE),
    ("falls_off_the_end", bad_code([LOAD_CONST_NONE]), INCOMPATIBLE),
    ("name_index_out_of_range", header() + tables(["b.py"]) + raw_code(fun_data(RETURN_NONE, 3)), INCOMPATIBLE),
    ("deep_tuples", bad_code(RETURN_NONE, [bytes([10, 1]) * 40 + NONE]), INCOMPATIBLE),
    ("empty_function_data", header() + tables(["e.py"]) + uint(0), INCOMPATIBLE),
    ("bad_utf8_str", bad_code(RETURN_NONE, [obj_str(b"\xff\xfe")]), INCOMPATIBLE),
    ("closure_child_as_function", closure_child_as_function(), INCOMPATIBLE),
    ("class_body_returns_int", class_body_returns_int(), "K\n"),
    ("import_star_non_module", bad_code([0x83, IMPORT_STAR] + RETURN_NONE, n_state=2),
     "!TypeError: import * needs a module"),
    # super() with a class word that is not a class (here the int 5).
    ("super_of_non_class", bad_code([LOAD_CONST_NONE, 0x85, LOAD_CONST_NONE, 0x15, 2, 0x36, 0, POP_TOP]
                                    + RETURN_NONE, n_state=4), "!TypeError: first argument to super() must be type"),
    # Fewer than three words under ROT_THREE: loads, and the VM raises instead of reading below.
    ("rot_three_below_stack", bad_code([LOAD_CONST_NONE, LOAD_CONST_NONE, ROT_THREE] + RETURN_NONE, n_state=3),
     "!RuntimeError: stack underflow"),
] + FIXTURES_WRONG


def deep_raw_codes(depth):
    rc = raw_code(fun_data(RETURN_NONE, 1))
    for _ in range(depth):
        rc = raw_code(fun_data(RETURN_NONE, 1), [rc])
    return header() + tables(["deep.py", "<module>"]) + rc


# A prelude whose size field decodes to a count of info bytes near 2**32 (and one of cells): the
# count is compared with the bytes left before any pointer is formed from it.
HUGE_SIZE_INFO = bytes([0xFE] * 5 + [0x7E])
HUGE_CELLS = bytes([0x83] + [0x81] * 30 + [0x01])
FIXTURES.append(("prelude_huge_info_count", header() + tables(["h.py", "<module>"])
                 + raw_code(b"\x00" + HUGE_SIZE_INFO + bytes(RETURN_NONE)), INCOMPATIBLE))
FIXTURES.append(("prelude_huge_cell_count", header() + tables(["h.py", "<module>"])
                 + raw_code(b"\x00" + HUGE_CELLS + uint(1) + bytes(RETURN_NONE)), INCOMPATIBLE))
FIXTURES.append(("deep_raw_codes", deep_raw_codes(40), INCOMPATIBLE))
FIXTURES.append(("nested_raw_codes_ok", deep_raw_codes(8), ""))
