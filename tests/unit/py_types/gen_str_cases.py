#!/usr/bin/env python3
"""Writes str/bytes operator cases with CPython's answers.

Each line is "op kind a b => expected", a and b as hex of their bytes (kind s = str, b = bytes).
Operators: the comparisons, in, +, * (b an integer), index and [i:j] slices of bytes (b "i" or
"i:j" with N for None). Expected is repr() of the result, "S:" and the hex of a str result's text, or "!Type".
"""
import random
import sys


def rnd_text(rnd):
    alphabet = 'ab\'"\\\n\x00~\x7f'
    n = rnd.randrange(5)
    return ''.join(rnd.choice(alphabet) for _ in range(n))


def answer(fn):
    try:
        r = fn()
    except Exception as exc:   # noqa: BLE001
        return '!' + type(exc).__name__
    # A str result is compared by its text (its repr belongs to the Unicode printer).
    return 'S:' + (r.encode().hex() or '-') if isinstance(r, str) else repr(r)


def main():
    rnd = random.Random(3)
    ops = {'<': lambda a, b: a < b, '<=': lambda a, b: a <= b, '==': lambda a, b: a == b,
           '!=': lambda a, b: a != b, '>': lambda a, b: a > b, '>=': lambda a, b: a >= b,
           'in': lambda a, b: a in b, '+': lambda a, b: a + b}
    out = []
    for _ in range(400):
        for kind in 'sb':
            a, b = rnd_text(rnd), rnd_text(rnd)
            if kind == 'b':
                a, b = a.encode('latin-1') + bytes([rnd.randrange(256)]) * rnd.randrange(2), b.encode('latin-1')
            ha = (a if kind == 'b' else a.encode()).hex() or '-'
            hb = (b if kind == 'b' else b.encode()).hex() or '-'
            for name, fn in ops.items():
                out.append('%s %s %s %s => %s' % (name, kind, ha, hb, answer(lambda: fn(a, b))))
            n = rnd.randrange(-2, 4)
            out.append('* %s %s %d => %s' % (kind, ha, n, answer(lambda: a * n)))
            if kind == 'b':
                i = rnd.randrange(-6, 6)
                out.append('[] b %s %d => %s' % (ha, i, answer(lambda: a[i])))
                j, k = rnd.choice([None, -7, -2, 0, 1, 3, 9]), rnd.choice([None, -7, -2, 0, 1, 3, 9])
                out.append('[:] b %s %s:%s => %s' % (ha, 'N' if j is None else j, 'N' if k is None else k,
                                                     answer(lambda: a[j:k])))
    with open(sys.argv[1], 'w') as f:
        f.write('\n'.join(out) + '\n')


main()
