# The built-in font, fontio.Glyph and terminalio.Terminal from Python: glyph numbers, the bounding
# box, argument errors, cursor and stream behaviour.
import displayio
import fontio
import terminalio

font = terminalio.FONT
print(type(font).__name__, font.get_bounding_box())
bm = font.bitmap
print(bm.width, bm.height)
for cp in (32, ord("A"), ord("~"), 0x263A, 31, 127, -1):
    g = font.get_glyph(cp)
    print(cp, None if g is None else (g.tile_index, g.width, g.height, g.dx, g.dy, g.shift_x, g.shift_y))
g = font.get_glyph(codepoint=ord("~"))
print(type(g).__name__, g[1], len(g), g.bitmap is bm)

palette = displayio.Palette(2)
grid = displayio.TileGrid(bm, pixel_shader=palette, width=10, height=3, tile_width=6, tile_height=12)
status = displayio.TileGrid(bm, pixel_shader=palette, width=8, height=1, tile_width=6, tile_height=12)
t = terminalio.Terminal(grid, font, status_bar=status)
print(t.cursor_x, t.cursor_y)
print(t.write(b"hello"), t.cursor_x, t.cursor_y)
t.write("\r\nab\x1b]0;title\x1b\\c")
print(t.cursor_x, t.cursor_y)
print("".join(chr(32 + grid[x, 1]) for x in range(10)))
print("".join(chr(32 + status[x, 0]) for x in range(8)))


def err(f, *a, **k):
    try:
        f(*a, **k)
    except Exception as e:
        return type(e).__name__ + ": " + str(e)
    return "no error"


tiny = displayio.TileGrid(bm, pixel_shader=palette, width=1, height=1, tile_width=6, tile_height=12)
print(err(terminalio.Terminal, 5, font))
print(err(terminalio.Terminal, grid, 5))
print(err(terminalio.Terminal, grid, font, status_bar=5))
print(err(terminalio.Terminal, tiny, font))
print(err(setattr, t, "cursor_x", 3))
print(hasattr(t, "read"))
print(err(fontio.BuiltinFont))
