# Instance attributes as loads, method loads and stores see them: members before the class, a
# member that shadows a method, deletion, __getattr__ only for what is missing, properties and
# descriptors in the class, instances of subclasses of built-in types.
class Point:
    scale = 10

    def __init__(self, x, y):
        self.x = x
        self.y = y

    def norm1(self):
        return abs(self.x) + abs(self.y)


p = Point(3, -4)
print(p.x, p.y, p.scale, p.norm1())
p.scale = 2                      # a member now shadows the class attribute
print(p.scale, Point.scale, Point(1, 1).scale)
p.norm1 = lambda: "member"       # a member shadows the method: not bound
print(p.norm1(), Point.norm1(p))
del p.norm1
print(p.norm1())
del p.x
for attempt in (lambda: p.x, lambda: p.missing(), lambda: p.missing):
    try:
        attempt()
    except AttributeError as e:
        print("AttributeError", e)
print(p.__class__ is Point, type(p).__name__)
m = p.norm1
p.y = 100
try:
    print(m())
except AttributeError as e:
    print("AttributeError", e)
p.x = 1
print(m())
for n in range(6):               # members added until the table grows several times
    setattr(p, "a%d" % n, n)
print([getattr(p, "a%d" % n) for n in range(6)], p.x, p.norm1())


class Lazy:
    def __init__(self):
        self.here = 1

    def __getattr__(self, name):
        return "computed " + name

    def method(self):
        return "method"


z = Lazy()
print(z.here, z.other, z.method(), z.other2.upper())
z.other = "stored"
print(z.other)


class Temp:
    def __init__(self):
        self._c = 0
        self.c = 25              # goes through the property setter

    @property
    def c(self):
        return self._c

    @c.setter
    def c(self, v):
        self._c = v * 2


t = Temp()
print(t.c, t._c)
t.c = 5
print(t.c, t._c)


class Stamp:
    def __get__(self, obj, owner):
        return "got"

    def __set__(self, obj, value):
        obj.seen = value


class WithDescriptor:
    d = Stamp()


w = WithDescriptor()
w.d = 7
print(w.d, w.seen)


class Stack(list):
    def __init__(self):
        super().__init__()
        self.pushes = 0

    def push(self, v):
        self.append(v)
        self.pushes += 1


s = Stack()
s.push(1)
s.push(2)
print(s.pushes, len(s), s[0], s.pop())

# One load site and one store site serving instances whose members lie in different table slots,
# with members deleted, re-added and the table grown between visits.
class Bag:
    pass


class BagWithDefault:
    a = "class a"


def fill(cls, names):
    b = cls()
    for i, n in enumerate(names):
        setattr(b, n, i)
    return b


def get_a(o):
    return o.a


def set_a(o, v):
    o.a = v


bags = [fill(Bag, "abc"), fill(Bag, "cba"), fill(Bag, "zyxwvutsrqponmlkjihgfedcba"), fill(Bag, "cd"),
        fill(BagWithDefault, "ba")]
for b in bags + bags:
    try:
        print(get_a(b))
    except AttributeError:
        print("no a")
for i, b in enumerate(bags):
    set_a(b, i * 10)
    print(get_a(b), b.c if hasattr(b, "c") else "-")
for b in (bags[0], bags[4]):
    for step in range(3):
        del b.a
        try:
            print(get_a(b))
        except AttributeError:
            print("deleted")
        setattr(b, "grow%d" % step, step)
        set_a(b, step + 100)
        print(get_a(b), b.b)
