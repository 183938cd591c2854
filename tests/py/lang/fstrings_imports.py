# f-strings, const(), re-raise, the import forms of built-in modules, single-mode code objects.
x, name, items = 5, "tw", [1, 2]
print(f"{x} {x + 1} {name!r} {name!s:>4}|{x:03d} {x:#b} {3.5:.1f} {items[0]} {'q'}")
print(f"{{}} {{x}} {x}{x}", "{}" f"{x}" "{y}", f"{x}" '{}', f'{"é"}{"€"}')
print(f"a" f"b", f"", rf"\n{x}", f"{name:^6}|{x!r:<3}|", f"{items}{(1, 2)}{ {'k': 1}['k']}")

try:
    const
except NameError:
    def const(v):
        return v
_HIDDEN = const(7)
SHOWN = const(1 << 3)
print(_HIDDEN + SHOWN, SHOWN)


def reraise():
    try:
        raise ValueError("inner")
    except ValueError:
        raise


try:
    reraise()
except ValueError as e:
    print("re-raised", e)
try:
    try:
        {}["k"]
    except KeyError as e:
        raise TypeError("wrapped") from e
except TypeError as e:
    print(type(e.__cause__).__name__)

import collections as coll
from errno import ENOENT, EEXIST as EX
from array import *
import sys, gc
print(coll.deque.__name__, ENOENT, EX, list(array("b", [1])), type(sys).__name__, callable(gc.collect))

exec(compile("40 + 2\n", "s", "single"), {})
try:
    exec("raise KeyError(7)", {})
except KeyError as e:
    print("propagated", e)
print("v" in globals())
