#!/usr/bin/env python3
"""Writes the integer differential table: operands and CPython's answers.

Operands cover the digit patterns that stress 16-bit long division (0000, 0001, 7FFF, 8000,
FFFF in every position), the small-int and machine-word edges (+-2^30, 2^31, 2^32, 2^64) and
numbers of hundreds of digits. Each line is "op a b expected": a and b in hexadecimal with an optional
'-', the answer as CPython prints it in decimal.
"""
import random
import sys

PATTERNS = [0x0000, 0x0001, 0x7FFF, 0x8000, 0xFFFF]


def operands():
    vals = set()
    for e in (15, 16, 29, 30, 31, 32, 33, 47, 48, 63, 64, 65, 96, 128):
        for d in (-1, 0, 1):
            vals.add(2 ** e + d)
    vals.update([0, 1, 2, 3, 7, 10, 255, 256, 65535, 65536, 1 << 30, (1 << 30) - 1])
    # Multi-digit values built from the division-hostile digit patterns.
    rnd = random.Random(5)
    for n in (2, 3, 4, 5, 8):
        for _ in range(6):
            digits = [rnd.choice(PATTERNS) for _ in range(n)]
            if digits[-1] == 0:
                digits[-1] = rnd.choice(PATTERNS[1:])
            v = 0
            for d in reversed(digits):
                v = (v << 16) | d
            vals.add(v)
    vals.add(10 ** 120 + 12345)
    vals.add(3 ** 400)
    vals.add(7 ** 300 - 1)
    out = []
    for v in sorted(vals):
        out.append(v)
        if v:
            out.append(-v)
    return out


def fmt_hex(v):
    return ('-' if v < 0 else '') + format(abs(v), 'x')


def main():
    cases = []
    ops = operands()
    small = [0, 1, 2, 15, 16, 17, 31, 32, 33, 63, 64, 100, 200]
    rnd = random.Random(11)
    for a in ops:
        partners = ops if abs(a) < 2 ** 70 else rnd.sample(ops, 40)
        for b in partners:
            cases.append(('+', a, b, a + b))
            cases.append(('-', a, b, a - b))
            cases.append(('*', a, b, a * b))
            cases.append(('&', a, b, a & b))
            cases.append(('|', a, b, a | b))
            cases.append(('^', a, b, a ^ b))
            cases.append(('cmp', a, b, (a > b) - (a < b)))
            if b != 0:
                q, r = divmod(a, b)
                cases.append(('//', a, b, q))
                cases.append(('%', a, b, r))
        for s in small:
            cases.append(('<<', a, s, a << s))
            cases.append(('>>', a, s, a >> s))
        for e in (0, 1, 2, 3, 5, 13):
            if abs(a) < 2 ** 200:
                cases.append(('**', a, e, a ** e))
        cases.append(('~', a, 0, ~a))
        cases.append(('bits', a, 0, a.bit_length()))
    with open(sys.argv[1], 'w') as f:
        for op, a, b, r in cases:
            f.write('%s %s %s %d\n' % (op, fmt_hex(a), fmt_hex(b), r))


main()
