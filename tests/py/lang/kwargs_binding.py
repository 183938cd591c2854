# Keyword arguments bound to positional parameters (the direct binding) and every case that
# leaves it for the general binding: errors, *args, **kwargs, keyword-only parameters, cells.
def f(a, b=2, c=3):
    return (a, b, c)


def g(a, *, k=1):
    return (a, k)


def h(a, **kw):
    return (a, sorted(kw.items()))


def v(a, *rest, b=0):
    return (a, rest, b)


def cell(a, b=1):
    def inner():
        return a + b
    return inner()


def many(p0, p1, p2, p3, p4, p5, p6, p7, p8, p9, p10=10):
    return p0 + 2 * p1 + 3 * p2 + 4 * p3 + 5 * p4 + 6 * p5 + 7 * p6 + 8 * p7 + 9 * p8 + 10 * p9 + p10


class C:
    def m(self, x, y=5):
        return (x, y)


for call in [
    "f(1, c=9)", "f(a=1)", "f(c=1, a=2, b=3)", "f(1, 2, c=3)", "f(b=7, a=0)",
    "C().m(y=1, x=2)", "C().m(x=7)", "C.m(C(), x=1)",
    "f(**{'a': 1, 'c': 4})", "f(1, **{'b': 5})",
    "g(a=1, k=2)", "g(1)", "h(a=1, z=3)", "v(1, b=2)", "v(a=1)", "cell(b=5, a=1)",
    "many(p9=1, p8=2, p7=3, p6=4, p5=5, p4=6, p3=7, p2=8, p1=9, p0=10)",
    "many(0, 1, 2, 3, 4, 5, 6, 7, 8, p9=9, p10=0)",
    # errors: the direct binding declines and the general one raises
    "f(1, a=2)", "f(b=1)", "f(1, d=2)", "C().m(1, x=2)", "f(1, 2, 3, c=4)", "f(1, 2, 3, 4)",
    "g(1, 2)", "many(p0=1)",
]:
    try:
        print(call, eval(call))
    except TypeError:
        print(call, "TypeError")

# The same call site alternately right and wrong: nothing of a failed binding is left behind.
for i in range(6):
    try:
        print(f(1, b=i) if i % 2 else f(1, a=i))
    except TypeError:
        print("TypeError", i)
