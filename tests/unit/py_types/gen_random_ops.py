#!/usr/bin/env python3
"""Writes random sequences of list and dict operations with CPython's resulting contents.

Each line is "KIND op;op;... => expected". KIND is list, dict or odict. Operations that CPython
rejects are written with their exception type ("pop@9!IndexError") so the firmware must raise the
same. For plain dicts the expected text is the items sorted by key (the firmware iterates in
hash-slot order); an OrderedDict must match in order.
"""
import collections
import random
import sys


def run_list(rnd, n_ops):
    ref = []
    ops = []
    for _ in range(n_ops):
        k = rnd.randrange(12)
        v = rnd.randrange(-5, 20)
        i = rnd.randrange(-8, 12)
        j = rnd.randrange(-8, 12)
        try:
            if k == 0:
                op = 'append@%d' % v
                ref.append(v)
            elif k == 1:
                op = 'insert@%d@%d' % (i, v)
                ref.insert(i, v)
            elif k == 2:
                op = 'pop@%d' % i
                ref.pop(i)
            elif k == 3:
                op = 'remove@%d' % v
                ref.remove(v)
            elif k == 4:
                vals = [rnd.randrange(20) for _ in range(rnd.randrange(4))]
                op = 'extend@' + ','.join(map(str, vals))
                ref.extend(vals)
            elif k == 5:
                op = 'set@%d@%d' % (i, v)
                ref[i] = v
            elif k == 6:
                op = 'del@%d' % i
                del ref[i]
            elif k == 7:
                vals = [rnd.randrange(20) for _ in range(rnd.randrange(5))]
                op = 'setslice@%d@%d@' % (i, j) + ','.join(map(str, vals))
                ref[i:j] = vals
            elif k == 8:
                op = 'delslice@%d@%d' % (i, j)
                del ref[i:j]
            elif k == 9:
                op = 'sort@%d' % (v & 1)
                ref.sort(reverse=bool(v & 1))
            elif k == 10:
                op = 'reverse'
                ref.reverse()
            else:
                op = 'index@%d' % v
                ref.index(v)
            ops.append(op)
        except (IndexError, ValueError) as exc:
            ops.append(op + '!' + type(exc).__name__)
    return 'list ' + ';'.join(ops) + ' => ' + repr(ref)


def run_dict(rnd, n_ops, ordered):
    ref = collections.OrderedDict() if ordered else {}
    ops = []
    for _ in range(n_ops):
        k = rnd.randrange(8 if ordered else 6)
        key = rnd.randrange(40)
        v = rnd.randrange(100)
        try:
            if k in (0, 1):
                op = 'set@%d@%d' % (key, v)
                ref[key] = v
            elif k == 2:
                op = 'del@%d' % key
                del ref[key]
            elif k == 3:
                op = 'pop@%d' % key
                ref.pop(key)
            elif k == 4:
                op = 'setdefault@%d@%d' % (key, v)
                ref.setdefault(key, v)
            elif k == 5:
                pairs = [(rnd.randrange(40), rnd.randrange(100)) for _ in range(rnd.randrange(4))]
                op = 'update@' + ','.join('%d:%d' % p for p in pairs)
                ref.update(pairs)
            elif k == 6:
                op = 'popitem'
                ref.popitem()
            else:
                op = 'move@%d@%d' % (key, v & 1)
                ref.move_to_end(key, last=bool(v & 1))
            ops.append(op)
        except KeyError as exc:
            ops.append(op + '!' + type(exc).__name__)
    items = list(ref.items()) if ordered else sorted(ref.items())
    return ('odict ' if ordered else 'dict ') + ';'.join(ops) + ' => ' + repr(items)


def main():
    rnd = random.Random(2024)
    lines = []
    for _ in range(150):
        lines.append(run_list(rnd, rnd.randrange(1, 60)))
        lines.append(run_dict(rnd, rnd.randrange(1, 120), False))
        lines.append(run_dict(rnd, rnd.randrange(1, 80), True))
    with open(sys.argv[1], 'w') as f:
        f.write('\n'.join(lines) + '\n')


main()
