# displayio.ColorConverter and Colorspace: conversions to RGB565, transparency and messages.
import displayio

CS = displayio.Colorspace


def show(label, fn):
    try:
        print(label, fn())
    except Exception as e:
        print(label, type(e).__name__, e)


print(CS.RGB888, CS.RGB565, CS.BGR555_SWAPPED, CS.L8)
cases = [
    (CS.RGB888, 0xFFFFFF), (CS.RGB888, 0xFF0000), (CS.RGB888, 0x00FF00), (CS.RGB888, 0x0000FF),
    (CS.RGB888, 0x808080), (CS.RGB888, 0x070307),
    (CS.RGB565, 0xF800), (CS.RGB565, 0x07E0), (CS.RGB565, 0x001F), (CS.RGB565, 0xFFFF),
    (CS.RGB565_SWAPPED, 0x00F8), (CS.RGB565_SWAPPED, 0xE007),
    (CS.BGR565, 0x001F), (CS.BGR565, 0xF800), (CS.BGR565_SWAPPED, 0x1F00),
    (CS.RGB555, 0x7C00), (CS.RGB555, 0x03E0), (CS.RGB555, 0x4210), (CS.RGB555_SWAPPED, 0x007C),
    (CS.BGR555, 0x001F), (CS.BGR555, 0x7C00), (CS.BGR555_SWAPPED, 0x1F00),
    (CS.L8, 0x80), (CS.L8, 0xFF), (CS.L8, 0x1234),
]
for space, value in cases:
    print(space, hex(value), hex(displayio.ColorConverter(input_colorspace=space).convert(value)))

c = displayio.ColorConverter()
c.make_transparent(0xFFFFFF)
print("transparent", hex(c.convert(0xFFFFFF)), hex(c.convert(0xFFFFFE)))
show("second make_transparent", lambda: c.make_transparent(0x000000))
c.make_opaque(0x123456)   # clears whatever colour was transparent
print("opaque again", hex(c.convert(0xFFFFFF)))
c.make_transparent(0)
print("black transparent", c.convert(0))
show("convert('x')", lambda: c.convert("x"))
show("convert(1.0)", lambda: c.convert(1.0))
show("input_colorspace=1", lambda: displayio.ColorConverter(input_colorspace=1))
show("positional", lambda: displayio.ColorConverter(CS.RGB565))
print("dither", c.dither, displayio.ColorConverter(dither=True).dither)
c.dither = True
print("dither", c.dither)
