# displayio.Group: layer rules and their messages, list operations, position, scale, hiding.
import displayio


def show(label, fn):
    try:
        print(label, fn())
    except Exception as e:
        print(label, type(e).__name__, e)


bitmap = displayio.Bitmap(4, 4, 2)
palette = displayio.Palette(2)


def grid(x=0):
    return displayio.TileGrid(bitmap, pixel_shader=palette, x=x)


g = displayio.Group()
print("new", len(g), bool(g), g.scale, g.x, g.y, g.hidden)
a, b, c, d = grid(1), grid(2), grid(3), grid(4)
g.append(a)
g.append(b)
g.insert(len(g), c)       # the length appends
g.insert(-1, d)           # before the last layer
print("order", [t.x for t in g], len(g), bool(g))
print("index", g.index(c), g[0].x, g[-1].x)
show("index foreign", lambda: g.index(grid()))
show("insert 9", lambda: g.insert(9, grid()))
show("insert -9", lambda: g.insert(-9, grid()))
other = displayio.Group()
show("second group", lambda: other.append(a))
show("append Bitmap", lambda: other.append(bitmap))
show("append int", lambda: other.append(5))
show("append self", lambda: other.append(other))
inner = displayio.Group()
other.append(inner)
show("append parent below child", lambda: inner.append(other))
show("group twice", lambda: g.append(inner))
print("pop", g.pop().x, [t.x for t in g])
print("pop 0", g.pop(0).x, [t.x for t in g])
other.append(a)   # free again once popped
g.remove(d)
print("after remove", [t.x for t in g])
show("remove missing", lambda: g.remove(d))


def replace_with_self():
    g[0] = g[0]


show("replace by itself", replace_with_self)
print("unchanged", [t.x for t in g])
e = grid(7)


def replace():
    g[0] = e


replace()
print("replaced", [t.x for t in g])
show("old layer free", lambda: displayio.Group().append(b))


def delete():
    del g[0]


delete()
print("after del", len(g), bool(g))
show("pop empty", lambda: g.pop())
show("g[0]", lambda: g[0])
show("g[0:1]", lambda: g[0:1])
for x in (5, 1, 9, 3):
    g.append(grid(x))
g.sort(key=lambda t: t.x)
print("sorted", [t.x for t in g])
g.sort(key=lambda t: t.x, reverse=True)
print("reversed", [t.x for t in g])
show("sort positional", lambda: g.sort(lambda t: t.x))

show("Group(scale=0)", lambda: displayio.Group(scale=0))
show("Group(scale=32768)", lambda: displayio.Group(scale=32768))
show("Group(1)", lambda: displayio.Group(1))
s = displayio.Group(scale=3, x=-4, y=70000)
print("fields", s.scale, s.x, s.y)   # positions are stored as 16-bit values


def set_scale(v):
    s.scale = v


show("scale = 0", lambda: set_scale(0))
set_scale(2)
s.x, s.y, s.hidden = 10, -3, True
print("set", s.scale, s.x, s.y, s.hidden)
show("Group.append(5, a)", lambda: displayio.Group.append(5, grid()))


class Layer(displayio.Group):
    def __init__(self, n):
        super().__init__(x=n)
        self.n = n


sub = Layer(6)
sub.append(grid())
host = displayio.Group()
host.append(sub)
print("subclass", sub.n, sub.x, len(sub), host[0] is sub)


class Lazy(displayio.Group):
    def __init__(self):
        self.append(grid())


show("before super().__init__", Lazy)
