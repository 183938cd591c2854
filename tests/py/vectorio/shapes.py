# vectorio: constructor and property checks, read-backs and contains() in display coordinates.
import displayio
import vectorio


def show(label, fn):
    try:
        print(label, fn())
    except Exception as e:
        print(label, type(e).__name__, e)


p = displayio.Palette(4)
cc = displayio.ColorConverter()
show("radius 0", lambda: vectorio.Circle(pixel_shader=p, radius=0))
show("width 0", lambda: vectorio.Rectangle(pixel_shader=p, width=0, height=2))
show("height 0", lambda: vectorio.Rectangle(pixel_shader=p, width=2, height=0))
show("positional", lambda: vectorio.Circle(p, radius=3))
show("shader", lambda: vectorio.Circle(pixel_shader=5, radius=3))
show("x range", lambda: vectorio.Circle(pixel_shader=p, radius=3, x=40000))
show("two points", lambda: vectorio.Polygon(pixel_shader=p, points=[(0, 0), (1, 1)]))
show("points type", lambda: vectorio.Polygon(pixel_shader=p, points=((0, 0), (1, 1), (2, 0))))
show("point type", lambda: vectorio.Polygon(pixel_shader=p, points=[(0, 0), [1, 1], (2, 0)]))
show("point length", lambda: vectorio.Polygon(pixel_shader=p, points=[(0, 0), (1, 1, 1), (2, 0)]))
show("point int", lambda: vectorio.Polygon(pixel_shader=p, points=[(0, 0), (1, 1.5), (2, 0)]))
show("point range", lambda: vectorio.Polygon(pixel_shader=p, points=[(0, 0), (1, 40000), (2, 0)]))

c = vectorio.Circle(pixel_shader=p, radius=3, x=5, y=6, color_index=2)
print("circle", c.radius, c.x, c.y, c.location, c.color_index, c.hidden, c.pixel_shader is p)
c.radius = -5
print("radius -5", c.radius)
c.color_index = 65535
print("color_index", c.color_index, c.contains(5, 6))
c.color_index = 1
c.radius = 0
print("radius 0 contains", c.contains(5, 6), c.contains(6, 6))
c.radius = 3
print("contains", [c.contains(x, 6) for x in range(1, 10)], c.contains(7, 8), c.contains(8, 8))


def set_location(v):
    c.location = v


show("location 3", lambda: set_location((1, 2, 3)))
show("location list", lambda: set_location([1, 2]))
show("location float", lambda: set_location((1, 2.5)))
show("location range", lambda: set_location((1, 40000)))
set_location((-2, 3))
print("location", c.location, c.x, c.y)
c.y = 4
print("y", c.location)


def set_shader(v):
    c.pixel_shader = v


show("set shader", lambda: set_shader(3))
set_shader(cc)
print("shader", c.pixel_shader is cc)

r = vectorio.Rectangle(pixel_shader=p, width=4, height=2)
print("rectangle", r.width, r.height, [(x, y) for y in range(-1, 4) for x in range(-1, 6) if r.contains(x, y)])
r.width = -7
print("width -7", r.width)

pg = vectorio.Polygon(pixel_shader=p, points=[(0, 0), (4, 0), (0, 4)], x=10)
print("points", pg.points, pg.contains(10, 0), pg.contains(14, 0), pg.contains(11, 1))


def set_points(v):
    pg.points = v


show("bad points", lambda: set_points([(0, 0), (1, 1), "x"]))
print("emptied", pg.points, pg.contains(10, 0))
pg.points = [(0, 0), (4, 0), (0, 4)]
show("points tuple", lambda: set_points(((0, 0), (4, 0), (0, 4))))

# A circle of radius 32768: squares of 32768 pass 32 bits.
big = vectorio.Circle(pixel_shader=p, radius=1, x=-32768, y=-32768)
big.radius = -32768
print("big", big.radius, big.contains(0, 0), big.contains(0, -32768), big.contains(-32768, 0))

# contains() follows the enclosing group's placement.
g = displayio.Group(x=10, y=20, scale=2)
s = vectorio.Rectangle(pixel_shader=p, width=2, height=2, x=3, y=1)
g.append(s)
root = displayio.Group()
root.append(g)
print("grouped", [(x, y) for y in range(18, 28) for x in range(12, 22) if s.contains(x, y)])
show("two groups", lambda: displayio.Group().append(s))
