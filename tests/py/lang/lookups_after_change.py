# Attribute, method and global lookups see every change made after a first lookup: answers that
# were found before (or found missing) must never be served stale.


class Base:
    def m(self):
        return "Base.m"

    def n(self):
        return "Base.n"


class Mid(Base):
    pass


class Leaf(Mid):
    pass


o = Leaf()
calls = []
for step in range(9):
    if step == 1:
        Base.m = lambda self: "Base.m2"          # replaced on the base
    elif step == 2:
        Mid.m = lambda self: "Mid.m"             # shadowed in a middle class
    elif step == 3:
        Leaf.m = lambda self: "Leaf.m"           # and in the class itself
    elif step == 4:
        del Leaf.m                               # the middle class answers again
    elif step == 5:
        del Mid.m
    elif step == 6:
        o.m = lambda: "instance m"               # an instance member hides the class
    elif step == 7:
        del o.m
    elif step == 8:
        del Base.m                               # gone everywhere
    try:
        calls.append(o.m())
    except AttributeError:
        calls.append("no m")
    calls.append(getattr(Leaf, "m", None) is not None)
print(calls)

# A name missing at first and added later, on a class or a base, and a class attribute that is
# read through the class itself.
class Late(Base):
    pass


seen = []
for step in range(4):
    if step == 1:
        Base.late = 1
    elif step == 2:
        Late.late = 2
    elif step == 3:
        del Late.late
        Base.late = 3
    seen.append(getattr(Late(), "late", None))
    seen.append(getattr(Late, "late", None))
print(seen)

# A class made later, at an address a collected class may have had, answers for itself.
for i in range(30):
    class T:
        pass
    if i % 2:
        T.v = i
    print(i, getattr(T(), "v", None), end="; ")
print()

# Many classes and names, so that remembered answers collide with each other.
classes = []
for i in range(40):
    cls = type("C%d" % i, (Base,), {"k%d" % i: i})
    classes.append(cls)
total = 0
for rnd in range(3):
    for i, cls in enumerate(classes):
        inst = cls()
        total += getattr(inst, "k%d" % i)
        total += getattr(inst, "k%d" % ((i + 1) % 40), 0) * 0
        if rnd == 1 and i % 3 == 0:
            setattr(cls, "k%d" % i, -i)
print(total)

# Small instance tables (full, with deleted slots) and a larger one.
class P:
    pass


p = P()
for name in "abcdefghij":
    setattr(p, name, name.upper())
print([getattr(p, name, None) for name in "abcdefghijk"])
del p.c, p.f
print([getattr(p, name, None) for name in "abcdefghijk"])
p.k = "K"
p.c = "c again"
print([getattr(p, name, None) for name in "abcdefghijk"])
for i in range(30):
    setattr(p, "x%d" % i, i)
print(sum(getattr(p, "x%d" % i) for i in range(30)), getattr(p, "x30", "none"), p.a, p.k)


# Special methods looked up for operators follow changes too.
class V:
    def __init__(self, x):
        self.x = x

    def __add__(self, other):
        return V(self.x + other.x)


a, b = V(1), V(2)
print((a + b).x)
V.__add__ = lambda self, other: V(self.x * 10 + other.x)
print((a + b).x)
del V.__add__
try:
    a + b
except TypeError:
    print("no add")

# A global that shadows a builtin after the builtin was used, and goes away again.
def use_len():
    return len([1, 2, 3])


print(use_len())
len = lambda x: "global len"
print(use_len())
del len
print(use_len())

# str keys made at run time: found by the key object itself and by an equal text, before and
# after the entry is removed and stored again under another object of the same text.
keys = ["k%d" % i for i in range(40)]
d = {k: i for i, k in enumerate(keys)}
print(sum(d[k] for k in keys), d.get("k7"), d.get("k" + "7"))
for k in keys[::3]:
    del d[k]
print(len(d), [d.get(k) for k in keys[:7]], d.get("k" + "3"))
for i, k in enumerate(keys[::3]):
    d["k%d" % (3 * i)] = -i
print(len(d), [d.get(k) for k in keys[:7]], [d[k] for k in keys[-4:]])
for k in list(d):
    if k.endswith("1"):
        d.pop(k)
print(sorted(d.items())[:6], "k1" in d, keys[11] in d)
