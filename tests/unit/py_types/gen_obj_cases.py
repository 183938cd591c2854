#!/usr/bin/env python3
"""Writes the int-object differential table: CPython's printed answer for each operation.

Each line is "kind args... => expected". Operands are decimal texts that the test parses with the
firmware's own parser, so parsing, the operators and printing are all checked. An expected text
starting with "!" names the exception type. Where the firmware's documented behaviour differs
from CPython (floats are single precision; negative powers give floats), no case is written.
"""
import operator
import sys

EDGES = []
for e in (30, 31, 32, 64):
    for d in (-1, 0, 1):
        EDGES += [2 ** e + d, -(2 ** e + d)]
EDGES += [0, 1, -1, 2, 7, -7, 3, 255, 256, -256, 10 ** 9, 3 ** 200, -(7 ** 150), 10 ** 300 + 1]

BINOPS = {
    '+': operator.add, '-': operator.sub, '*': operator.mul, '//': operator.floordiv,
    '%': operator.mod, '&': operator.and_, '|': operator.or_, '^': operator.xor,
    '<': operator.lt, '<=': operator.le, '==': operator.eq, '!=': operator.ne,
    '>': operator.gt, '>=': operator.ge, 'divmod': divmod,
}
UNOPS = {'-': operator.neg, '~': operator.invert, 'abs': abs}


def answer(fn):
    try:
        r = fn()
    except Exception as exc:   # noqa: BLE001 - every failure is part of the table
        return '!' + type(exc).__name__
    return repr(r)


def main():
    out = []
    for a in EDGES:
        for b in EDGES:
            for op, fn in BINOPS.items():
                out.append('bin %s %d %d => %s' % (op, a, b, answer(lambda: fn(a, b))))
        for s in (0, 1, 15, 16, 31, 32, 33, 64, 100, -1):
            out.append('bin << %d %d => %s' % (a, s, answer(lambda: a << s)))
            out.append('bin >> %d %d => %s' % (a, s, answer(lambda: a >> s)))
        if abs(a) < 2 ** 70:
            for e in (0, 1, 2, 3, 7, 31):
                out.append('bin ** %d %d => %s' % (a, e, answer(lambda: a ** e)))
        for op, fn in UNOPS.items():
            out.append('un %s %d => %s' % (op, a, answer(lambda: fn(a))))
        out.append('bitlen %d => %d' % (a, a.bit_length()))
        for base in (2, 8, 10, 16, 36):
            text = format_base(a, base)
            out.append('parse %s %d => %s' % (text, base, answer(lambda: int(text, base))))
        for base, prefix in ((16, '0x'), (8, '0o'), (2, '0b')):
            text = ('-' if a < 0 else '') + prefix + format_base(abs(a), base)
            out.append('parse %s 0 => %s' % (text, answer(lambda: int(text, 0))))
        for n in (1, 2, 4, 8, 9, 40):
            for order in ('big', 'little'):
                for signed in (0, 1):
                    out.append('tobytes %d %d %s %d => %s' % (
                        a, n, order, signed, answer(lambda: a.to_bytes(n, order, signed=bool(signed)))))
        if a >= 0:
            raw = a.to_bytes((a.bit_length() + 7) // 8 or 1, 'big')
            for order in ('big', 'little'):
                out.append('frombytes %s %s => %d' % (raw.hex(), order, int.from_bytes(raw, order)))
    for text in ('  12  ', '+5', '-0', '1_000', '1_000_000_000_000', '', '-', '12a', '0x', '1e3',
                 '99999999999999999999999999999999999999999', '00', '0_0'):
        out.append('parse %s 10 => %s' % (text.replace(' ', '~') or '~~', answer(lambda: int(text, 10))))
    for text in ('0', '00', '010', '0x1F', '0b101', '0o17', '1_0'):
        out.append('parse %s 0 => %s' % (text, answer(lambda: int(text, 0))))
    with open(sys.argv[1], 'w') as f:
        f.write('\n'.join(out) + '\n')


def format_base(v, base):
    digits = '0123456789abcdefghijklmnopqrstuvwxyz'
    if v == 0:
        return '0'
    s = ''
    n = abs(v)
    while n:
        s = digits[n % base] + s
        n //= base
    return ('-' if v < 0 else '') + s


main()
