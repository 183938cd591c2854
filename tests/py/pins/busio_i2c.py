# busio.I2C over i2c1 with register memories at 0x1c and 0x50, one that NACKs at 0x33 and ones
# failing with -16, -134 and -5 at 0x60..0x62.
import board
import busio


def attempt(label, f):
    try:
        r = f()
        print(label, "->", r)
    except Exception as e:
        print(label, "->", type(e).__name__, e)


print(list(busio.__dict__))
attempt("busio.I2C(board.D15, board.D14)", lambda: busio.I2C(board.D15, board.D14))
attempt("busio.I2C(1, board.D14)", lambda: busio.I2C(1, board.D14))
attempt("busio.UART()", lambda: busio.UART())
i2c = board.I2C()
attempt("scan without lock", i2c.scan)
attempt("probe without lock", lambda: i2c.probe(0x50))
attempt("writeto without lock", lambda: i2c.writeto(0x50, b"\x00"))
print(i2c.try_lock(), i2c.try_lock())
print(i2c.scan())
print(i2c.probe(0x50), i2c.probe(0x51), i2c.probe(0x33), i2c.probe(0x150))
# Write registers 0x10.. then read them back, with slices.
i2c.writeto(0x50, b"\x10hello world")
buf = bytearray(5)
i2c.writeto_then_readfrom(0x50, b"\x10", buf)
print(buf)
i2c.writeto(0x50, b"xx\x16WORLDyy", start=2, end=-2)
out = bytearray(11)
i2c.writeto_then_readfrom(0x50, b"\x00\x10", out, out_start=1)
print(out)
i2c.writeto(0x50, b"\x10")
part = bytearray(b"..........")
i2c.readfrom_into(0x50, part, start=2, end=6)
print(part)
i2c.readfrom_into(0x50, part, start=-3)  # continues after what was read
print(part)
i2c.writeto(0x50, b"")  # an empty write is allowed
i2c.writeto(0x50, b"\x10", start=5)
i2c.writeto_then_readfrom(0x50, b"abc", part, out_start=3, in_end=1)  # empty out slice, repeated start
print(part)
attempt("readfrom_into empty slice", lambda: i2c.readfrom_into(0x50, part, start=4, end=4))
attempt("writeto_then_readfrom empty in", lambda: i2c.writeto_then_readfrom(0x50, b"\x00", part, in_start=10))
attempt("readfrom_into bytes", lambda: i2c.readfrom_into(0x50, b"abc"))
# A 16-bit array slice counts in elements.
import array
a = array.array("H", [0x4241, 0x4443, 0x4645])
i2c.writeto(0x1c, b"\x00")
i2c.writeto(0x1c, b"\x00" + bytes(a), start=0, end=5)
i2c.writeto(0x1c, b"\x00")
b2 = array.array("H", [0, 0, 0])
i2c.readfrom_into(0x1c, b2, start=1)
print([hex(x) for x in b2])
# Errors: NACK and an absent device are I/O errors; -16 stays, -134 becomes 95.
for address in (0x33, 0x40, 0x60, 0x61, 0x62):
    attempt("writeto %#x" % address, lambda: i2c.writeto(address, b"\x00\x01"))
attempt("readfrom_into 0x61", lambda: i2c.readfrom_into(0x61, buf))
i2c.unlock()
attempt("scan after unlock", i2c.scan)
with board.I2C() as j:
    print(j is i2c)
i2c.deinit()
print(i2c.try_lock())
i2c.unlock()
