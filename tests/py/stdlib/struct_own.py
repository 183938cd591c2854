# struct: this system's sizes and texts, checked counts, and the buffer rules.
import struct


def show(f, *args, **kw):
    try:
        print(repr(f(*args, **kw)))
    except Exception as e:
        print(type(e).__name__, e)


print("-- sizes")
for f in ["@bi", ">bi", "!bi", "<bi", "3s", "2h", "@l", "@bl", "<L", "@b0i", "@b0s", "0b", ""]:
    show(struct.calcsize, f)

print("-- counts out of range")
for f in ["4294967295sx", "4294967296s", "2147483647s", "2147483648s", "2147483647sx", "1073741824i",
          "536870912q", "99999999999999999999b", "2147483646x2x", "@b2147483646x", "@b536870911i"]:
    show(struct.calcsize, f)
show(struct.pack, "4294967295sx", b"a")
show(struct.pack_into, "4294967295sx", bytearray(4), 0, b"a")
show(struct.unpack, "4294967295sx", b"abcd")
show(struct.unpack_from, "4294967295sx", b"abcd")
show(struct.unpack_from, "2000000000b", b"abcd")
show(struct.pack, "2000000000b", 1)
show(struct.pack_into, "1000000000b", bytearray(4), 0, 1)
show(struct.calcsize, "1" * 1000 + "b")

print("-- bad typecodes")
for f in ["=b", "=", "b b", " b", "z", "3", "<", "@?", "@n", "@P", "<1"]:
    show(struct.calcsize, f)
show(struct.pack, "=h", 1)
show(struct.unpack, "=h", b"\x01\x00")

print("-- pack")
show(struct.pack, "<hx", 1)
show(struct.pack, "3s", b"abcdef")
show(struct.pack, "3s", b"a")
show(struct.pack, "3s", bytearray(b"xy"))
show(struct.pack, "b", 1, 2)
show(struct.pack, "bb", 1)
show(struct.pack, "3s2b", b"a")
show(struct.pack, "b", 128)
show(struct.pack, "B", -1)
show(struct.pack, "h", 1.5)
show(struct.pack, "f", "x")
show(struct.pack, "3s", 5)
show(struct.pack, "<e", 65520.0)
show(struct.pack, "<e", 1e6)
show(struct.pack, ">e", 2.0 ** -24)
show(struct.pack, "<q", 2 ** 63)
show(struct.pack, "<Q", 2 ** 64)
show(struct.pack, "@l", -1)
show(struct.pack, "@bq", 1, 2)
show(struct.pack)

print("-- unpack")
show(struct.unpack, "<h", b"\x01")
show(struct.unpack, "<h", b"\x01\x02\x03")
show(struct.unpack, "<h", b"\x01\x02", "ignored")
show(struct.unpack, "<e", b"\x00\x7c")
show(struct.unpack, "<e", b"\x01\x00")
show(struct.unpack, "<d", b"\x00\x00\x00\x00\x00\x00\xf8\x3f")
show(struct.unpack, "<I", b"\xff" * 4)
show(struct.unpack, "h", 5)
show(struct.unpack_from, "<h", b"\x01\x02\x03", -2)
show(struct.unpack_from, "<h", b"\x01\x02\x03", -3)
show(struct.unpack_from, "<h", b"\x01\x02\x03", -4)
show(struct.unpack_from, "<h", b"\x01\x02\x03", 2)
show(struct.unpack_from, "<h", b"\x01\x02\x03", 3)
show(struct.unpack_from, "<h", b"\x01\x02\x03", 1000)
show(struct.unpack_from, "<h", buffer=b"\x05\x00")
show(struct.unpack_from, format="<b", buffer=b"\x05\x06", offset=1)

print("-- pack_into")
buf = bytearray(6)
show(struct.pack_into, "<hh", buf, 1, 0x0102, 0x0304)
print(buf)
show(struct.pack_into, "<h", buf, -2, 0x0506)
print(buf)
show(struct.pack_into, "<h", buf, -7, 1)
show(struct.pack_into, "<h", buf, 5, 1)
show(struct.pack_into, "<h", buf, 7, 1)
show(struct.pack_into, "<h", buf, 1000000, 1)
show(struct.pack_into, "<h", b"xx", 0, 1)
buf = bytearray(4)
show(struct.pack_into, "<bbb", buf, 0, 1, 2)
print(buf)
show(struct.pack_into, "<h", buf, 0)
