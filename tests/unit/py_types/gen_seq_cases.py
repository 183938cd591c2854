#!/usr/bin/env python3
"""Writes slice.indices and range length/index/slice answers from CPython.

Lines: "indices START STOP STEP LEN => (a, b, c)" (N = None), "range A B C => len first last"
and "rslice A B C START STOP STEP => range(...) as printed by the firmware" (its print form
always shows start and stop).
"""
import sys


def fmt_range(r):
    return 'range(%d, %d%s)' % (r.start, r.stop, '' if r.step == 1 else ', %d' % r.step)


def main():
    out = []
    bounds = [None, -12, -5, -1, 0, 1, 3, 5, 12]
    for start in bounds:
        for stop in bounds:
            for step in (None, 1, 2, 3, -1, -2, -3):
                for n in (0, 1, 5, 10):
                    t = slice(start, stop, step).indices(n)
                    out.append('indices %s %s %s %d => %s' % (start, stop, step, n, repr(t)))
    vals = [-10, -3, -1, 0, 1, 2, 7, 10, 2 ** 31 - 2, 2 ** 31 - 1, -2 ** 31 + 1, 2 ** 30, -2 ** 30 - 1]
    for a in vals:
        for b in vals:
            for c in (1, 2, 3, 10, -1, -3, -10, 2 ** 30 - 1, -2 ** 30):
                r = range(a, b, c)
                first = r[0] if len(r) else 'E'
                last = r[-1] if len(r) else 'E'
                if len(r) < 2 ** 30:
                    out.append('range %d %d %d => %d %s %s' % (a, b, c, len(r), first, last))
    for a, b, c in ((0, 10, 1), (10, 0, -3), (-5, 20, 4), (3, 3, 1)):
        for s in (slice(None), slice(2, 8, 2), slice(None, None, -1), slice(-3, None), slice(1, -1, 3)):
            r = range(a, b, c)[s]
            out.append('rslice %d %d %d %s %s %s => %s' % (a, b, c, s.start, s.stop, s.step, fmt_range(r)))
    with open(sys.argv[1], 'w') as f:
        f.write('\n'.join(out) + '\n')


main()
