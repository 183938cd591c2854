# displayio.Palette: colour storage, the forms a colour may take, transparency and messages.
import array
import displayio


def show(label, fn):
    try:
        print(label, fn())
    except Exception as e:
        print(label, type(e).__name__, e)


p = displayio.Palette(4)
print("len", len(p), bool(p), [hex(c) for c in p])
for value in ((255, 0, 0), [0, 255, 1], bytearray((255, 0, 0, 0)), bytes((1, 2, 3)), array.array("B", (9, 8, 7)),
              0x123456, 0, 0xFFFFFF, True):
    p[1] = value
    print("store", repr(value), hex(p[1]))
for value in (bytearray(2), bytearray(5), array.array("H", (1, 2, 3)), -1, 0x1000000, 1.5, "red", None,
              (256, 0, 0)):
    def store():
        p[2] = value

    show("store %r" % (value,), store)
p[3] = 0x00FF00
print("negative index", hex(p[-1]))
show("p[4]", lambda: p[4])
show("p[-5]", lambda: p[-5])
show("p[0:2]", lambda: p[0:2])


def delete():
    del p[0]


show("del", delete)
print("transparent", p.is_transparent(1))
p.make_transparent(1)
print("transparent", p.is_transparent(1), p.is_transparent(0))
p.make_opaque(1)
print("transparent", p.is_transparent(1))
show("make_transparent(4)", lambda: p.make_transparent(4))
show("make_transparent(-1)", lambda: p.make_transparent(-1))
show("make_opaque(1.0)", lambda: p.make_opaque(1.0))
show("is_transparent('a')", lambda: p.is_transparent("a"))
print("dither", p.dither, displayio.Palette(1, dither=True).dither)
p.dither = True
print("dither", p.dither)
show("Palette(0)", lambda: displayio.Palette(0))
show("Palette(32768)", lambda: displayio.Palette(32768))
show("Palette(2, True)", lambda: displayio.Palette(2, True))
print("Palette(1000)", len(displayio.Palette(1000)))   # 32767 entries would not fit the board's heap
