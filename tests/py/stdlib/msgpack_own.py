# msgpack: the encodings written, every form read, errors, hooks and hostile streams.
import io
import msgpack
from msgpack import ExtType


def packed(obj, **kw):
    b = io.BytesIO()
    msgpack.pack(obj, b, **kw)
    return b.getvalue().hex()


def unpacked(data, **kw):
    return msgpack.unpack(io.BytesIO(data), **kw)


def show(f, *args, **kw):
    try:
        r = f(*args, **kw)
        if isinstance(r, ExtType):
            r = ("ExtType", r.code, r.data)
        print(repr(r))
    except Exception as e:
        print(type(e).__name__, e)


print("-- packing")
for v in [0, 1, 127, 128, -1, -31, -32, -128, -129, 255, 256, 32767, 32768, -32768, -32769,
          2 ** 30 - 1, -(2 ** 30), 2 ** 30, 2 ** 31 - 1, -(2 ** 31), int("0000000000000000000000000000005"),
          None, False, True, 1.5, -0.0, float("inf"),
          "", "a", "x" * 31, "x" * 32, "x" * 255, "é",
          b"", b"ab", bytearray(b"\x00\x01"), memoryview(b"xyz"),
          [], [1, 2], (1, (2, 3)), list(range(15)), list(range(16)), {}, {"a": 1},
          {i: i for i in range(15)}, {i: i for i in range(16)},
          ExtType(5, b""), ExtType(5, b"ab"), ExtType(1, b"a"), ExtType(2, b"abcd"), ExtType(3, b"12345678"),
          ExtType(4, b"0123456789abcdef"), ExtType(6, b"abc"), ExtType(127, bytearray(300))]:
    try:
        h = packed(v)
        print(h if len(h) <= 80 else h[:80] + "... (%d bytes)" % (len(h) // 2))
    except ValueError as e:
        print("ValueError", e)
print(packed("x" * 300)[:12], packed(b"y" * 300)[:12], packed(list(range(300)))[:12])

print("-- packing errors and default")
show(packed, 2 ** 31)
show(packed, 2 ** 64)
show(packed, {1, 2})
show(packed, {1, 2}, default=lambda s: sorted(s))
show(packed, [{1}, {2}], default=list)
show(packed, {1, 2}, default=lambda s: {3})
show(packed, ExtType(1, 5))
show(packed, 1, default=5)
show(packed, 1, object())
show(msgpack.pack, 1)


def make_default():
    seen = []

    def default(o):   # a closure
        seen.append(o)
        return len(seen)
    return default


show(packed, [{1}, {2}], default=make_default())


class Holder:
    def conv(self, o):
        return "held"


show(packed, {1}, default=Holder().conv)
loop = [1]
loop.append(loop)
show(packed, loop)
# A default function that changes the container being packed: refused, never a short record.
lst = [{1}, 2, 3]
show(packed, lst, default=lambda o: lst.pop())
d = {"a": {1}, "b": 2}


def grow(o):
    d["c"] = 3
    return 0


show(packed, d, default=grow)
d = {"a": {1}, "b": 2, "c": 3}


def shrink(o):
    del d["c"]
    return 0


show(packed, d, default=shrink)

print("-- ExtType")
e = ExtType(5, b"ab")
print(e.code, e.data)
e.code = 127
e.data = "anything"
print(e.code, e.data)
show(setattr, e, "code", 128)
show(setattr, e, "code", -1)
show(ExtType, 128, b"")
show(ExtType, -1, b"")
show(ExtType, code=3, data=b"k")
show(ExtType, 3)

print("-- unpacking every form")
forms = ["00", "7f", "ff", "e0", "80", "81a16101", "90", "920102", "a0", "a3616263", "c0", "c2", "c3",
         "c403616263", "c50003616263", "c600000003616263", "c7020561 62", "c800010561", "c90000000105ff",
         "ca3fc00000", "cb3ff8000000000000", "cb3fb999999999999a", "cc ff", "cdffff", "ceffffffff",
         "cfffffffffffffffff", "d080", "d18000", "d280000000", "d38000000000000000", "d3ffffffffffffffff",
         "d40501", "d5050102", "d605" + "01" * 4, "d705" + "01" * 8, "d805" + "01" * 16, "d4ff01",
         "d903616263", "da0003616263", "db00000003616263", "dc0002 0102", "dd00000001 05",
         "de0001 a16b 01", "df00000001 a16b 02", "92 93 010203 81 a16b 90"]
for h in forms:
    show(unpacked, bytes.fromhex(h.replace(" ", "")))
show(unpacked, bytes.fromhex("920102"), use_list=False)
show(unpacked, bytes.fromhex("92920102 90"), use_list=False)
show(unpacked, bytes.fromhex("d70501020304050607 08"), ext_hook=lambda c, d: (c, d))
show(unpacked, b"\x01", ext_hook=5)
show(unpacked, b"\x01", ext_hook=None)

print("-- unpacking errors")
for h in ["c1", "", "92 01", "cd01", "a5 6162", "c4 05 61", "dc00", "a2 c3 28", "d9 02 ff fe", "81 01"]:
    show(unpacked, bytes.fromhex(h.replace(" ", "")))
show(msgpack.unpack, 5)

print("-- hostile counts")
# Five bytes ask for 2**32-1 items or bytes: only what is really sent is read and held.
for h in ["ddffffffff", "dfffffffff", "dbffffffff", "c6ffffffff", "c9ffffffff05", "dbffffffff616263",
          "ddffffffff 01 02", "dfffffffff 01 02 03", "dcffff", "deffff 01"]:
    show(unpacked, bytes.fromhex(h.replace(" ", "")))
show(unpacked, bytes.fromhex("ddffffffff 01"), use_list=False)
show(unpacked, b"\x91" * 30000)
show(unpacked, b"\x81\x01" * 15000 + b"\x01")
print(unpacked(b"\x91" * 20 + b"\x01") is not None)

print("-- round trips")
v = {"name": "board", "values": [1, -2, 300, -40000, 2 ** 30 - 1, 0.25, None, True, False],
     "raw": b"\x00\xff", "nested": [[[]], {"k": {"k2": ()}}], "ext": ExtType(9, b"zz")}
b = io.BytesIO()
msgpack.pack(v, b)
b.seek(0)
w = msgpack.unpack(b, ext_hook=lambda c, d: ("ext", c, d))
print(w["name"], w["values"], w["raw"], w["nested"], w["ext"])
b = io.BytesIO()
for i in range(3):
    msgpack.pack(i, b)
b.seek(0)
print([msgpack.unpack(b) for i in range(3)])
show(msgpack.unpack, b)
