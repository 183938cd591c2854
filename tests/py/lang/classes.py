# Classes: inheritance, super, properties, class and static methods, dunder methods.
class Base:
    kind = "base"
    def __init__(self, x):
        self.x = x
    def describe(self):
        return "%s:%d" % (self.kind, self.x)
    @classmethod
    def make(cls, x):
        return cls(x)
    @staticmethod
    def twice(v):
        return v * 2
class Child(Base):
    kind = "child"
    def __init__(self, x, y):
        super().__init__(x)
        self.y = y
    def describe(self):
        return super().describe() + "+" + str(self.y)
c = Child(1, 2)
print(c.describe(), Base.make(3).describe(), Child.twice(4))
print(isinstance(c, Base), issubclass(Child, Base), type(c).__name__)
class P:
    def __init__(self):
        self._v = 0
    @property
    def v(self):
        return self._v
    @v.setter
    def v(self, value):
        self._v = value * 10
p = P()
p.v = 3
print(p.v)
class Vec:
    def __init__(self, a, b):
        self.a, self.b = a, b
    def __add__(self, o):
        return Vec(self.a + o.a, self.b + o.b)
    def __eq__(self, o):
        return self.a == o.a and self.b == o.b
    def __repr__(self):
        return "Vec(%d, %d)" % (self.a, self.b)
    def __len__(self):
        return 2
    def __getitem__(self, i):
        return (self.a, self.b)[i]
    def __iter__(self):
        yield self.a
        yield self.b
v = Vec(1, 2) + Vec(3, 4)
print(v, v == Vec(4, 6), len(v), v[1], list(v))
class L(list):
    def total(self):
        return sum(self)
l = L([1, 2, 3])
l.append(4)
print(len(l), l[0], l.total())
