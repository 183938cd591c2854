# struct against CPython: sizes, packing and unpacking in every layout on single-precision-exact
# values. Native "l"/"L" are left out (4 bytes here, 8 on the host), and so are counts of 0
# before aligned codes (no alignment here). Errors print only that they happened.
import struct

sizes = ["", "b", "bi", "@bi", "<bi", ">bi", "!bi", "3s", "2h", "@bq", "<bq", "@hd", "@bbbbi", "@xi", "@5xq",
         "@hbe", "@bf", "bhiq", "BHIQ", "10s", "0s", "x", "3x", "@b3si", "<qQdfeHhBb", "@ibIhq"]
for f in sizes:
    print(repr(f), struct.calcsize(f))

cases = [
    ("b", (-128,)), ("B", (255,)), ("h", (-32768,)), ("H", (65535,)), ("i", (-2 ** 31,)), ("I", (2 ** 32 - 1,)),
    ("q", (-2 ** 63,)), ("Q", (2 ** 64 - 1,)), ("q", (-1,)), ("Q", (2 ** 63,)), ("f", (1.5,)), ("f", (-0.0,)),
    ("d", (0.1875,)), ("d", (-1536.25,)), ("e", (1.0,)), ("e", (65504.0,)), ("e", (-0.5,)),
    ("f", (float("inf"),)), ("d", (float("-inf"),)), ("e", (float("inf"),)),
    ("bhiq", (1, 2, 3, 4)), ("qb", (5, 6)), ("bq", (7, 8)), ("hbd", (1, 2, 0.25)), ("3s", (b"abcdef",)),
    ("3s", (b"a",)), ("hx", (1,)), ("2h3b", (1, 2, 3, 4, 5)), ("b5sh", (1, b"hello", 2)), ("0s", (b"x",)),
    ("bIbQbf", (1, 2, 3, 4, 5, 6.5)), ("xxxb", (9,)), ("4x2s", (b"zz",)),
]
for mode in "<>!@":
    for f, vals in cases:
        fmt = mode + f
        b = struct.pack(fmt, *vals)
        print(fmt, b.hex(), struct.unpack(fmt, b))
        buf = bytearray(len(b) + 4)
        struct.pack_into(fmt, buf, 2, *vals)
        print(" into", buf.hex(), struct.unpack_from(fmt, buf, 2), struct.unpack_from(fmt, buf, offset=2))

print(struct.unpack_from("<h", b"\x01\x02\x03", -2))
print(struct.unpack_from(">H", bytearray(b"\x01\x02\x03")))
print(struct.unpack("<I", memoryview(b"\x01\x02\x03\x04")))
print(struct.pack(">I", 0x01020304), struct.pack("<I", 0x01020304))
print(struct.unpack(">h", b"\xff\xff"), struct.unpack(">H", b"\xff\xff"), struct.unpack("<I", b"\xff" * 4))
print(struct.pack(">e", 1.9999), struct.pack(">e", -0.0))
print(struct.pack("<f", 3), struct.pack("<d", True))

for f, vals in [("b", (128,)), ("B", (-1,)), ("h", (40000,)), ("b", (1, 2)), ("bb", (1,)), ("i", ("x",)),
                ("f", ("x",)), ("3s", (5,)), ("z", (1,)), ("3", ())]:
    try:
        struct.pack(f, *vals)
        print("packed", f)
    except Exception:
        print("error", f)
for f, data in [("<h", b"\x01"), ("<h", b"\x01\x02\x03"), ("<b", b"")]:
    try:
        struct.unpack(f, data)
        print("unpacked", f)
    except Exception:
        print("error", f)
try:
    struct.pack_into("<h", b"xx", 0, 1)
except TypeError:
    print("TypeError")
