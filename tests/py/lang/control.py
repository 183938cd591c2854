# Loops with else, break and continue; try/except/else/finally; with; return through finally.
for i in range(3):
    print("for", i)
else:
    print("for done")
for i in range(10, 0, -3):
    print("down", i)
for i in range(5):
    if i == 2:
        break
else:
    print("not reached")
print("broke at", i)
k = 0
while k < 5:
    k += 1
    if k % 2 == 0:
        continue
    print("odd", k)
else:
    print("while done")
for i, ch in enumerate("ab"):
    for j in range(2):
        if j:
            break
        print(i, ch, j)

def f(x):
    try:
        if x == 0:
            return "zero"
        return 10 // x
    except ZeroDivisionError:
        return "never"
    finally:
        print("finally", x)
print(f(0), f(5))

def g():
    for i in range(3):
        try:
            if i == 1:
                break
        finally:
            print("cleanup", i)
    return i
print(g())

try:
    raise ValueError("bad")
except (TypeError, ValueError) as e:
    print("caught", type(e).__name__, e)
else:
    print("no")
try:
    pass
except Exception:
    print("no")
else:
    print("else ran")
try:
    try:
        raise KeyError("k")
    finally:
        print("inner finally")
except KeyError as e:
    print("outer", e.args)

class CM:
    def __init__(self, name):
        self.name = name
    def __enter__(self):
        print("enter", self.name)
        return self.name
    def __exit__(self, t, v, tb):
        print("exit", self.name, t.__name__ if t else None)
        return t is KeyError
with CM("a") as n1, CM("b") as n2:
    print("body", n1, n2)
with CM("c"):
    raise KeyError("swallowed")
for i in range(3):
    with CM(str(i)):
        if i == 1:
            break
print("after", i)
try:
    with CM("d"):
        1 / 0
except ZeroDivisionError:
    print("propagated")
x = 5
if x > 3:
    print("big")
elif x > 1:
    print("mid")
else:
    print("small")
print("yes" if x else "no", 1 if not x else 2)
assert x == 5
try:
    assert x == 4, "x is not 4"
except AssertionError as e:
    print("assert", e)
