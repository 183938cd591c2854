#!/usr/bin/env python3
"""Writes the integer differential table: operands and CPython's answers.

Operands cover the digit patterns that stress 16-bit long division (0000, 0001, 7FFF, 8000,
FFFF in every position), the small-int and machine-word edges (+-2^30, 2^31, 2^32, 2^64) and
numbers of hundreds of digits. Each line is "op a b expected": a and b in hexadecimal with an optional
'-', the answer as CPython prints it in decimal. The arithmetic steps through digits two at a time,
so a second set pairs operands of every length from 1 to 10 digits and around 32, 64 and 200
(odd and even, random, all ones, powers of two) for +, -, *, // and %, and dividends next to small
multiples of those divisors (one-digit quotients); "tostr" and "fromstr" lines
check text in other bases, which is produced and read several digits per pass.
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


def word_operands():
    rnd = random.Random(23)
    vals = []
    for n in list(range(1, 11)) + [31, 32, 33, 63, 64, 65, 199, 200, 201]:
        top = 1 << (16 * n)
        vals.append(rnd.randrange(top >> 16, top))
        vals.append(top - 1)
        vals.append(top >> 1)
        vals.append((top >> 16) + rnd.randrange(1 << 16))
    return [v for x in vals for v in (x, -x)]


def word_cases():
    ops = word_operands()
    rnd = random.Random(29)
    cases = []
    for a in ops:
        for b in rnd.sample(ops, 24):
            cases.append(('+', a, b, a + b))
            cases.append(('-', a, b, a - b))
            cases.append(('*', a, b, a * b))
            q, r = divmod(a, b)
            cases.append(('//', a, b, q))
            cases.append(('%', a, b, r))
    # Dividends just around small multiples of the divisor: one-digit quotients whose first
    # estimate is one too large, or exact.
    for b in ops:
        if abs(b) < 1 << 16:
            continue
        for k in (1, 2, 9, 0x7FFF, 0xFFFF):
            for d in (-1, 0, 1, abs(b) - 1):
                a = abs(b) * k + d
                for x, y in ((a, b), (-a, b)):
                    q, r = divmod(x, y)
                    cases.append(('//', x, y, q))
                    cases.append(('%', x, y, r))
    return cases


def text_cases():
    rnd = random.Random(31)
    cases = []
    for v in [0, 1, 9, 10, 10000, 10 ** 4 - 1, 10 ** 8, 10 ** 12 + 7, 2 ** 64, 3 ** 200, 10 ** 50 + 10 ** 25]:
        for x in (v, -v) if v else (v,):
            for base in (2, 3, 7, 8, 10, 16):
                cases.append(('tostr', x, base, to_base(x, base)))
    for _ in range(40):
        v = rnd.randrange(10 ** rnd.randrange(1, 90))
        for base in (2, 10, 16, 36):
            cases.append(('fromstr', base, to_base(v, base), v))
    return cases


DIGITS = '0123456789abcdefghijklmnopqrstuvwxyz'


def to_base(v, base):
    if v == 0:
        return '0'
    s = ''
    n = abs(v)
    while n:
        n, d = divmod(n, base)
        s = DIGITS[d] + s
    return ('-' if v < 0 else '') + s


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
    cases += word_cases()
    with open(sys.argv[1], 'w') as f:
        for op, a, b, r in cases:
            f.write('%s %s %s %d\n' % (op, fmt_hex(a), fmt_hex(b), r))
        for op, a, b, r in text_cases():
            if op == 'tostr':
                f.write('tostr %s %x %s\n' % (fmt_hex(a), b, r))
            else:
                f.write('fromstr %x %s %d\n' % (a, b, r))


main()
