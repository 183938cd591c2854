# bitmaptools dithering and raw reading: dither and readinto.
import bitmaptools
import displayio
import io


def show(label, fn):
    try:
        print(label, fn())
    except Exception as e:
        print(label, type(e).__name__, e)


def filled(w, h, count, value):
    b = displayio.Bitmap(w, h, count)
    b.fill(value)
    return b


def ones(b):
    return sum(b[i] for i in range(b.width * b.height))


CS = displayio.Colorspace
ALGS = (("atkinson", bitmaptools.DitherAlgorithm.Atkinson), ("floyd", bitmaptools.DitherAlgorithm.FloydStenberg))
# Uniform sources: mid grey about half ones, black none, white all.
for name, alg in ALGS:
    for value in (0, 128, 255):
        d = displayio.Bitmap(16, 16, 2)
        bitmaptools.dither(d, filled(16, 16, 256, value), CS.L8, algorithm=alg)
        n = ones(d)
        print(name, value, n if value != 128 else 96 <= n <= 160)
    d = displayio.Bitmap(8, 5, 2)
    bitmaptools.dither(d, filled(8, 5, 65536, 0xFFFF), CS.RGB565, alg)
    print(name, "white565", ones(d))
    d = displayio.Bitmap(8, 5, 65536)
    bitmaptools.dither(d, filled(8, 5, 65536, 0xFFFF), CS.RGB565_SWAPPED, alg)
    print(name, "white565 swapped 16-bit", set(d[i] for i in range(40)))

# A 40-pixel-wide 1-bit destination: each row's pixels 33..40 land in that row.
d = displayio.Bitmap(40, 3, 2)
bitmaptools.dither(d, filled(40, 3, 256, 255), CS.L8)
print("wide rows", [sum(d[x, y] for x in range(40)) for y in range(3)])
# Left half black, right half white: the output follows the source pixel by pixel.
s = displayio.Bitmap(8, 4, 256)
for y in range(4):
    for x in range(4, 8):
        s[x, y] = 255
d = displayio.Bitmap(8, 4, 2)
bitmaptools.dither(d, s, CS.L8)
print("halves", ["".join(str(d[x, y]) for x in range(8)) for y in range(4)])

g8 = filled(4, 4, 256, 10)
g16 = filled(4, 4, 65536, 10)
for label, args in (
        ("size", (displayio.Bitmap(4, 3, 2), g8, CS.L8)),
        ("dest depth", (displayio.Bitmap(4, 4, 256), g8, CS.L8)),
        ("565 source", (displayio.Bitmap(4, 4, 2), g8, CS.RGB565)),
        ("L8 source", (displayio.Bitmap(4, 4, 2), g16, CS.L8)),
        ("colorspace", (displayio.Bitmap(4, 4, 2), g16, CS.RGB888)),
        ("algorithm", (displayio.Bitmap(4, 4, 2), g8, CS.L8, 1))):
    show(label, lambda: bitmaptools.dither(*args))

# readinto: bit order within an element.
b = displayio.Bitmap(2, 1, 2)
bitmaptools.readinto(b, io.BytesIO(b"\x80"), 1, reverse_pixels_in_element=True)
print("1bit reverse", b[0], b[1])
b = displayio.Bitmap(2, 1, 2)
bitmaptools.readinto(b, io.BytesIO(b"\x80"), 1)
print("1bit plain", b[0], b[1])
b = displayio.Bitmap(4, 1, 4)
bitmaptools.readinto(b, io.BytesIO(b"\x1b"), 2)
print("2bit plain", [b[i] for i in range(4)])
bitmaptools.readinto(b, io.BytesIO(b"\x1b"), 2, reverse_pixels_in_element=True)
print("2bit reverse", [b[i] for i in range(4)])
b = displayio.Bitmap(2, 1, 16)
bitmaptools.readinto(b, io.BytesIO(b"\x12"), 4)
print("4bit plain", b[0], b[1])
bitmaptools.readinto(b, io.BytesIO(b"\x12"), 4, reverse_pixels_in_element=True)
print("4bit reverse", b[0], b[1])
# Wider values, masked to the bitmap's depth; rows padded to whole elements.
b = displayio.Bitmap(2, 2, 65536)
bitmaptools.readinto(b, io.BytesIO(b"\x01\x02\x03\x04\x05\x06\x07\x08"), 16)
print("16bit", ["%04x" % b[i] for i in range(4)])
bitmaptools.readinto(b, io.BytesIO(b"\x01\x02\x03\x04\x05\x06\x07\x08"), 16, element_size=2,
                     swap_bytes_in_element=True, reverse_rows=True)
print("16bit swapped reversed", ["%04x" % b[i] for i in range(4)])
b = displayio.Bitmap(1, 2, 256)
bitmaptools.readinto(b, io.BytesIO(b"\x11\x22\x33\x44\x55\x66"), 24)
print("24bit masked", ["%02x" % b[i] for i in range(2)])
b = displayio.Bitmap(1, 2, 65536)
bitmaptools.readinto(b, io.BytesIO(b"\x11\x22\x33\x44\x55\x66\x77\x88"), 32)
print("32bit masked", ["%04x" % b[i] for i in range(2)])
b = displayio.Bitmap(3, 2, 2)
bitmaptools.readinto(b, io.BytesIO(b"\x05\x00\x00\x00\x02\x00\x00\x00"), 1, element_size=4)
print("1bit elements of 4", [b[i] for i in range(6)])

# A stream one byte short of the last row: EOFError, the earlier rows stay written.
b = displayio.Bitmap(3, 3, 256)
show("short", lambda: bitmaptools.readinto(b, io.BytesIO(b"\x01\x02\x03\x04\x05\x06\x07\x08"), 8))
print("after short", [b[i] for i in range(9)])
for label, args, kw in (
        ("bpp 3", (b, io.BytesIO(b""), 3), {}),
        ("24 with 2", (b, io.BytesIO(b""), 24), {"element_size": 2}),
        ("element 3", (b, io.BytesIO(b""), 8), {"element_size": 3}),
        ("not a stream", (b, 5, 8), {})):
    show(label, lambda: bitmaptools.readinto(*args, **kw))
