# bitmaptools drawing and filling: the pixels each operation sets and its argument checks.
import array
import bitmaptools
import displayio


def show(label, fn):
    try:
        print(label, fn())
    except Exception as e:
        print(label, type(e).__name__, e)


def pixels(b):
    return ["".join("%x" % b[x, y] for x in range(b.width)) for y in range(b.height)]


b = displayio.Bitmap(10, 4, 2)
bitmaptools.draw_line(b, -5, 2, 100, 2, 1)   # clipped to row 2, x 0..9
print("clipped line", pixels(b))
lines = [((0, 0, 3, 1), 4, 2), ((3, 1, 0, 0), 4, 2), ((1, 0, 1, 9), 4, 4), ((0, 3, 3, 0), 4, 4),
         ((0, 0, 1, 3), 4, 4), ((2, -3, 2, 1), 4, 3)]
for (x1, y1, x2, y2), w, h in lines:
    c = displayio.Bitmap(w, h, 2)
    bitmaptools.draw_line(c, x1, y1, x2, y2, 1)
    print("line", (x1, y1, x2, y2), pixels(c))
bitmaptools.draw_line(dest_bitmap=b, x1=0, y1=0, x2=0, y2=0, value=1)
show("line value", lambda: bitmaptools.draw_line(b, 0, 0, 1, 1, 2))
show("line bitmap", lambda: bitmaptools.draw_line(bytearray(4), 0, 0, 1, 1, 1))

f = displayio.Bitmap(6, 3, 16)
bitmaptools.fill_region(f, 0, 0, None, None, 1)
print("fill all", pixels(f))
bitmaptools.fill_region(f, 1, 1, 4, 3, 7)
print("fill part", pixels(f))
bitmaptools.fill_region(dest_bitmap=f, x1=5, y1=0, x2=6, y2=None, value=15)
print("fill kw", pixels(f))
for args in ((5, 0, 2, 1), (-1, 0, 2, 1), (0, 0, 7, 1), (0, 4, None, None), (1.5, 0, 2, 1), (0, 0, "x", 1)):
    show("fill %r" % (args,), lambda: bitmaptools.fill_region(f, *args, 1))
show("fill value 16", lambda: bitmaptools.fill_region(f, 0, 0, 1, 1, 16))

bitmaptools.replace_color(f, 7, 3)
print("replace", pixels(f))
show("replace 16", lambda: bitmaptools.replace_color(f, 16, 1))
show("replace new -1", lambda: bitmaptools.replace_color(f, 1, -1))

for r in (0, 1, 2, 3):
    c = displayio.Bitmap(9, 9, 2)
    bitmaptools.draw_circle(c, 4, 4, r, 1)
    print("circle", r, pixels(c))
c = displayio.Bitmap(5, 5, 2)
bitmaptools.draw_circle(c, 0, 0, 3, 1)
print("corner circle", pixels(c))
bitmaptools.draw_circle(c, 2, 2, 100000, 1)   # far outside: clamped, nothing inside drawn
print("huge circle", pixels(c))
show("circle x", lambda: bitmaptools.draw_circle(c, 6, 0, 1, 1))
show("circle y", lambda: bitmaptools.draw_circle(c, 0, -1, 1, 1))
show("circle radius", lambda: bitmaptools.draw_circle(c, 0, 0, -1, 1))
show("circle value", lambda: bitmaptools.draw_circle(c, 0, 0, 1, 2))

p = displayio.Bitmap(8, 6, 2)
bitmaptools.draw_polygon(p, array.array("h", [1, 6, 6, 1]), array.array("h", [1, 1, 4, 4]), 1)
print("square", pixels(p))
p = displayio.Bitmap(8, 6, 2)
bitmaptools.draw_polygon(p, bytes([0, 7, 7]), bytes([0, 0, 5]), 1, close=False)
print("open", pixels(p))
p = displayio.Bitmap(8, 6, 2)
bitmaptools.draw_polygon(p, array.array("i", [2]), array.array("i", [3]), 1)
print("one point", pixels(p))
show("sizes", lambda: bitmaptools.draw_polygon(p, array.array("h", [1, 2]), array.array("b", [1, 2]), 1))
show("lengths", lambda: bitmaptools.draw_polygon(p, array.array("h", [1, 2]), array.array("h", [1]), 1))
show("not buffers", lambda: bitmaptools.draw_polygon(p, [1, 2], [1, 2], 1))
show("value", lambda: bitmaptools.draw_polygon(p, bytes(2), bytes(2), 5))

g = displayio.Bitmap(6, 5, 4)
bitmaptools.draw_polygon(g, bytes([0, 4, 4, 0]), bytes([0, 0, 4, 4]), 2)
bitmaptools.boundary_fill(g, 2, 2, 3)
print("fill inside", pixels(g))
bitmaptools.boundary_fill(g, 5, 0, 1, 0)
print("fill outside", pixels(g))
bitmaptools.boundary_fill(g, 2, 2, 3)          # already that colour: nothing to do
bitmaptools.boundary_fill(g, 2, 2, 3, 3)
print("unchanged", pixels(g))
bitmaptools.boundary_fill(g, 2, 2, 1, 2)       # the start pixel is not the replaced colour
print("not replaced", pixels(g))
show("fill value", lambda: bitmaptools.boundary_fill(g, 0, 0, 4))
show("fill background", lambda: bitmaptools.boundary_fill(g, 0, 0, 1, 4))
show("fill x", lambda: bitmaptools.boundary_fill(g, 6, 0, 1))
show("fill y", lambda: bitmaptools.boundary_fill(g, 0, -1, 1))
print(bitmaptools.BlendMode.Normal, bitmaptools.BlendMode.Screen, bitmaptools.DitherAlgorithm.Atkinson,
      bitmaptools.DitherAlgorithm.FloydStenberg)
