"""Accept/reject against CPython's ast.parse, and constant folding against CPython's arithmetic.

The snippets stay within the accepted language: no errors that CPython's parser finds but this
system leaves to its compiler (assignment to a literal, misplaced starred expressions, ...).
"""

import ast
import random
import sys

from oracle_common import run_batch

VALID = [
    "x = 1\n", "x, y = y, x\n", "a = b = c = 0\n", "x: int = 5\n", "x: int\n", "x += 1\n",
    "del a, b[0], c.d\n", "pass\n", "if a:\n    pass\nelif b:\n    pass\nelse:\n    pass\n",
    "while x:\n    break\nelse:\n    continue\n", "for i, (j, k) in z:\n    pass\nelse:\n    pass\n",
    "try:\n    pass\nexcept E as e:\n    pass\nexcept (A, B):\n    pass\nexcept:\n    pass\nelse:\n    pass\nfinally:\n    pass\n",
    "try:\n    pass\nfinally:\n    pass\n", "with a as b, c as (d, e), f:\n    pass\n",
    "def f(a, b=1, *c, d, e=2, **g) -> int:\n    return a\n", "def f(a: int, *, b: str = 'x'):\n    pass\n",
    "def f(*, a):\n    pass\n", "def f(**k):\n    pass\n", "async def f():\n    await x\n    async for a in b:\n        pass\n    async with c as d:\n        pass\n",
    "@dec\n@dec2(1, k=2)\ndef f():\n    pass\n", "@a.b.c\nclass C:\n    pass\n", "class C(A, B, metaclass=M):\n    x = 1\n",
    "class C():\n    pass\n", "lambda: 0\n", "lambda a, *b, c=1, **d: a\n", "f = lambda *, k: k\n",
    "import a, b.c as d\n", "from a.b import c as d, e\n", "from . import x\n", "from .. a import (b, c,)\n",
    "from ...a import *\n", "global a, b\n", "def f():\n    nonlocal a\n", "assert x, 'msg'\n",
    "raise\n", "raise E from e\n", "return\n", "yield\n", "x = yield from g\n", "x = yield a, b\n",
    "x = [i for i in range(3) if i for j in k]\n", "x = {i: j for i, j in z}\n", "x = {i for i in z}\n",
    "x = (i for i in z)\n", "f(i for i in z)\n", "f(a, *b, c=d, **e)\n", "f(*a, *b, **c, **d)\n",
    "x = a if b else c\n", "x = not a and b or c\n", "x = a < b <= c != d is not e not in f\n",
    "x = a | b ^ c & d << e >> f + g - h * i @ j / k // l % m ** -n\n", "x = ~+-a\n",
    "x = a[1:2, ::3, ...]\n", "x = a[:]\n", "x = a.b.c(d)[e]\n", "x = {}\n", "x = {1: 2, 3: 4,}\n",
    "x = {1, 2}\n", "x = [*a, *b]\n", "x = (*a, b)\n", "*a, b = c\n", "x = 'a' 'b' \"c\"\n", "x = b'a' b'b'\n",
    "x = f'{a}' 'b'\n", "x = f'{a!r:>{w}}'\n", "x = ...\n", "x = None, True, False\n", "if (n := len(a)) > 1:\n    pass\n",
    "x = [y := 1, y ** 2]\n", "f(x := 1)\n", "x = 1; y = 2;\n", "if x: y = 1\n", "while 1: pass\n",
    "def f():\n    '''doc'''\n\n    return 1\n", "x = (\n    1 +\n    2\n)\n", "x = 1 + \\\n    2\n",
    "\n\n# only comments\n\n", "", "class C:\n\n    def m(self):\n        return super().m()\n",
    "if a:\n\tpass\n", "for x in y: continue\n", "x = 0xFF + 0o7 + 0b1 + 1_0 + 1e3 + 2.5j\n",
    "x = a.b = c[d] = 1\n", "with (yield):\n    pass\n", "x = -1 ** 2\n", "print(*a, sep='')\n",
]

INVALID = [
    "x = \n", "x = = 1\n", "if x\n    pass\n", "def f(:\n    pass\n", "def (): pass\n", "class : pass\n",
    "for in x: pass\n", "while: pass\n", "x = (1, 2\n", "x = [1, 2\n", "x = {1: 2\n", "x = 1)\n",
    "  x = 1\n", "if x:\npass\n", "if x:\n    a\n  b\n", "x = 1 +\n", "import\n", "from x import\n",
    "from import x\n", "lambda x\n", "x = a if b\n", "x = a if b else\n", "del\n", "assert\n",
    "try:\n    pass\n", "try:\n    pass\nelse:\n    pass\n", "with:\n    pass\n", "x = 'abc\n",
    "x = '''abc\n", "x = $\n", "x = a ! b\n", "return return\n", "x = 1 2\n", "f(a b)\n",
    "x = [i for]\n", "x = {1: }\n", "@\ndef f(): pass\n", "@dec\nx = 1\n", "global\n", "nonlocal\n",
    "x = 'a' b'b'\n", "def f(a, (b, c)): pass\n", "x = a..b\n", "x = yield yield\n", "if x:\n",
    "else:\n    pass\n", "x = 1 if 2\n", "print 'x'\n", "exec 'x'\n", "x = `a`\n", "a = b = \n",
    "class C(:\n    pass\n", "x = {**}\n", "def f(*): pass\n" if False else "def f(a=): pass\n",
    "x = f(**)\n", "import a.\n", "from . import *, x\n",
]


def cpython_accepts(src):
    try:
        ast.parse(src)
        return True
    except SyntaxError:
        return False


def ours_accepts(answer):
    return not (answer.startswith("SyntaxError") or answer.startswith("IndentationError"))


def check_accept_reject(dump):
    sources = VALID + INVALID
    answers = run_batch(dump, "file", sources)
    bad = 0
    for src, ans in zip(sources, answers):
        want = cpython_accepts(src)
        if want != (src in VALID):
            print("corpus error: CPython %s %r" % ("accepts" if want else "rejects", src))
            bad += 1
        elif ours_accepts(ans) != want:
            print("MISMATCH: CPython %s %r, we say %r" % ("accepts" if want else "rejects", src, ans.strip()[:120]))
            bad += 1
    print("accept/reject: %d valid, %d invalid snippets, %d differences" % (len(VALID), len(INVALID), bad))
    return bad


def random_expr(rng, depth):
    if depth == 0 or rng.random() < 0.25:
        r = rng.random()
        if r < 0.7:
            return str(rng.randint(0, 20))
        if r < 0.9:
            return str(rng.randint(0, 2 ** 40))
        return str(rng.randint(0, 2 ** 70))
    if rng.random() < 0.15:
        return rng.choice(["-", "+", "~"]) + random_expr(rng, depth - 1)
    op = rng.choice(["+", "-", "*", "//", "%", "<<", ">>", "&", "|", "^", "**"])
    left = random_expr(rng, depth - 1)
    right = random_expr(rng, depth - 1)
    if op == "**":
        right = str(rng.randint(0, 5))
    if op in ("<<", ">>"):
        right = str(rng.randint(0, 70))
    return "(%s %s %s)" % (left, op, right)


def check_folding(dump):
    rng = random.Random(1234)
    exprs = []
    values = []
    while len(exprs) < 400:
        e = random_expr(rng, rng.randint(1, 4))
        try:
            v = eval(e)
        except (ZeroDivisionError, ValueError):
            v = None
        if isinstance(v, int) and abs(v) > 2 ** 300:
            continue
        exprs.append(e)
        values.append(v)
    answers = run_batch(dump, "file", ["x = %s\n" % e for e in exprs])
    bad = 0
    for e, v, ans in zip(exprs, values, answers):
        ans = ans.strip()
        if v is None:
            ok = ans.startswith("(expr_stmt x (") and not ans.startswith("(expr_stmt x (const")
        else:
            ok = ans in ("(expr_stmt x %d)" % v, "(expr_stmt x (const %d))" % v)
        if not ok:
            print("FOLD MISMATCH: %s = %r, we say %s" % (e, v, ans[:200]))
            bad += 1
    print("folding: %d expressions, %d differences" % (len(exprs), bad))
    return bad


def main():
    dump = sys.argv[1]
    bad = check_accept_reject(dump) + check_folding(dump)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
