# Functions, closures, nonlocal, global, lambdas, decorators, defaults, star arguments.
def outer():
    count = 0
    def inc(by=1):
        nonlocal count
        count += by
        return count
    return inc
inc = outer()
print(inc(), inc(), inc(5))
g = 1
def setg():
    global g
    g = 2
setg()
print(g)
sq = lambda v: v * v
print(list(map(sq, [1, 2, 3])))
def deco(tag):
    def wrap(fn):
        def inner(*a, **k):
            return tag + str(fn(*a, **k))
        return inner
    return wrap
@deco("<")
@deco(">")
def val(x, y=1):
    return x + y
print(val(3), val(3, y=4))
def kw(a, *, b, c=3):
    return a, b, c
print(kw(1, b=2), kw(1, c=9, b=8))
def star(*args, **kwargs):
    return args, sorted(kwargs.items())
print(star(*range(3), **{"a": 1}), star(1, *[2, 3], x=4))
def f(*a, b, c):
    return a, b, c
print(f(1, b=2, c=3))
def defaults(a, b=[]):
    b.append(a)
    return b
print(defaults(1), defaults(2))
def fact(n):
    return 1 if n <= 1 else n * fact(n - 1)
print(fact(20))
def make_adders():
    return [lambda x, i=i: x + i for i in range(3)]
print([fn(10) for fn in make_adders()])
def cells():
    a = 1
    def get():
        return a
    a = 2
    return get()
print(cells())
try:
    kw(1)
except TypeError as e:
    print("TypeError")
# Positional calls of each count against functions with and without defaults, called directly and
# through a bound method kept as a value; runaway recursion still ends in an error.
def two(a, b):
    return a, b
def dflt(a, b=2, c=3):
    return a, b, c
class K:
    def m(self, a, b=5):
        return a, b
calls = [lambda f: f(), lambda f: f(1), lambda f: f(1, 2), lambda f: f(1, 2, 3), lambda f: f(1, 2, 3, 4)]
for fn in (two, dflt, K().m):
    for call in calls:
        try:
            print(call(fn))
        except TypeError:
            print("TypeError")
bound = K().m
print(bound(1, b=7), bound(b=8, a=9))
def down(n):
    return down(n + 1)
try:
    down(0)
except RuntimeError:
    print("runaway recursion stopped")
