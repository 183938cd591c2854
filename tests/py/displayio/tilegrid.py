# displayio.TileGrid: cell sizes, tile storage, indexing and the argument checks.
import displayio


def show(label, fn):
    try:
        print(label, fn())
    except Exception as e:
        print(label, type(e).__name__, e)


sheet = displayio.Bitmap(20, 10, 4)
pal = displayio.Palette(4)
t = displayio.TileGrid(sheet, pixel_shader=pal, width=4, height=2, tile_width=5, tile_height=5)
print("sizes", t.width, t.height, t.tile_width, t.tile_height, t.x, t.y)
one = displayio.TileGrid(sheet, pixel_shader=pal)
print("whole bitmap", one.width, one.height, one.tile_width, one.tile_height, one[0])
t[5] = 3                  # index 5 on a 4-wide grid is cell (1, 1)
print("cell", t[1, 1], t[5], t[(0, 0)], [t[i] for i in range(8)])
t[3, 1] = 7
print("last", t[7], t[3, 1])


def put(key, value):
    t[key] = value


for key in (-1, 8, (4, 0), (0, 2), (-1, 0)):
    show("t[%r]" % (key,), lambda: t[key])
show("t[0] = 8", lambda: put(0, 8))
show("t[0] = -1", lambda: put(0, -1))
show("t[0:2]", lambda: t[0:2])


def delete():
    del t[0]


show("del t[0]", delete)

big = displayio.Bitmap(512, 1, 2)
wide = displayio.TileGrid(big, pixel_shader=pal, width=2, height=2, tile_width=1, tile_height=1, default_tile=2)
wide[1, 1] = 300
print("16-bit tiles", wide[0], wide[3], wide[1, 1])
pair = displayio.TileGrid(big, pixel_shader=pal, width=2, height=1, tile_width=1, tile_height=1)
pair[1] = 511
print("inline pair", pair[0], pair[1])

print("contains", t.contains((0, 0, 0)), t.contains((19, 9, 5)), t.contains((20, 0, 0)), t.contains((0, 10, 0)))
show("contains pair", lambda: t.contains((1, 2)))
t.x, t.y = 30, 40
print("moved contains", t.contains((30, 40, 0)), t.contains((29, 40, 0)))
t.flip_x, t.flip_y, t.transpose_xy, t.hidden = True, True, True, True
print("flags", t.flip_x, t.flip_y, t.transpose_xy, t.hidden)

cc = displayio.ColorConverter()
t.pixel_shader = cc
print("shader", t.pixel_shader is cc)


def set_shader(v):
    t.pixel_shader = v


def set_bitmap(v):
    t.bitmap = v


show("shader = bitmap", lambda: set_shader(sheet))
other = displayio.Bitmap(20, 10, 2)
set_bitmap(other)
print("bitmap", t.bitmap is other)
show("bitmap smaller", lambda: set_bitmap(displayio.Bitmap(10, 10, 2)))
show("bitmap = palette", lambda: set_bitmap(pal))

checks = [
    ("bitmap palette", lambda: displayio.TileGrid(pal, pixel_shader=pal)),
    ("shader None", lambda: displayio.TileGrid(sheet, pixel_shader=None)),
    ("no shader", lambda: displayio.TileGrid(sheet)),
    ("tile_width 3", lambda: displayio.TileGrid(sheet, pixel_shader=pal, tile_width=3)),
    ("tile_height 3", lambda: displayio.TileGrid(sheet, pixel_shader=pal, tile_height=3)),
    ("width 0", lambda: displayio.TileGrid(sheet, pixel_shader=pal, width=0)),
    ("height -1", lambda: displayio.TileGrid(sheet, pixel_shader=pal, height=-1)),
    ("default_tile 2", lambda: displayio.TileGrid(sheet, pixel_shader=pal, tile_width=10, default_tile=2)),
    ("default_tile -1", lambda: displayio.TileGrid(sheet, pixel_shader=pal, default_tile=-1)),
    ("empty bitmap", lambda: displayio.TileGrid(displayio.Bitmap(0, 4, 2), pixel_shader=pal)),
    ("positional", lambda: displayio.TileGrid(sheet, pal)),
]
for label, fn in checks:
    show(label, fn)
edge = displayio.TileGrid(sheet, pixel_shader=pal, tile_width=10, default_tile=1, x=-5, y=-6)
print("default tile", edge[0], edge.x, edge.y)
