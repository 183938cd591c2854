#!/usr/bin/env python3
"""Per-operation costs against CPython (/usr/bin/python3) in the same run: dict lookups and
inserts by size (str and int keys, hits and misses), `s += t` per step by length, and big-integer
multiply, divide, str() and int() at 100, 1,000 and 5,000 digits.

    bench/costs.py [--tw build/tarnwick | --host --tw build/tests/py/tw-run] [--runs 3]

Each measurement is one program that times a loop over N keys with the operation and the same
loop without it (best of three, with time.monotonic_ns); the difference over N is the cost of one
operation in nanoseconds."""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run  # noqa: E402

SETUP = """
import time
n = {size}
keys = [{key} for i in range(n)]
probe = [{probe} for i in range({reps})]
d = {{}}
for k in keys:
    d[k] = 1
"""
# The loop runs with and without the operation, each timed inside the program (best of three),
# so start-up, compilation and set-up are not counted.
TIMED = """
def loop_with():
    for k in probe:
        {op}
def loop_without():
    for k in probe:
        pass
best = [None, None]
for _ in range(3):
    for j, f in enumerate((loop_with, loop_without)):
        {reset}
        t0 = time.monotonic_ns()
        f()
        t = time.monotonic_ns() - t0
        best[j] = t if best[j] is None or t < best[j] else best[j]
print("NS", (best[0] - best[1]) / {reps})
"""
CASES = [
    # name, key of i, probe of i (hits: keys again, misses: keys that are not there), operation
    ("str hit", '"w%d" % i', '"w%d" % (i % n)', "d.get(k)"),
    ("str miss", '"w%d" % i', '"x%d" % (i % n)', "d.get(k)"),
    ("int hit", "i * 3", "(i % n) * 3", "d.get(k)"),
    ("int miss", "i * 3", "(i % n) * 3 + 1", "k in d"),
    ("str insert", '"w%d" % i', '"y%d" % (i % n)', "d[k] = 1"),
]
SIZES = [10, 100, 1000, 3000]
REPS = 3000
CONCAT = """
import time
def build(n):
    s = ''
    for i in range(n):
        s += 'ab'
    return s
def empty(n):
    for i in range(n):
        pass
best = [None, None]
for _ in range(3):
    for j, f in enumerate((build, empty)):
        t0 = time.monotonic_ns()
        f({steps})
        t = time.monotonic_ns() - t0
        best[j] = t if best[j] is None or t < best[j] else best[j]
print("NS", (best[0] - best[1]) / {steps})
"""

# Big integers of about {digits} decimal digits: a product of two, a quotient of a 2d-digit number
# by a d-digit one, and the conversions to and from text.
BIGINT = """
import sys, time
if hasattr(sys, "set_int_max_str_digits"):
    sys.set_int_max_str_digits(0)
d = {digits}
a = (10 ** d - 1) // 7
b = (10 ** d - 1) // 13 + 12345
a2 = a * b + 987654321
s = str(a)
def op():
    for _ in range({reps}):
        {op}
def empty():
    for _ in range({reps}):
        pass
best = [None, None]
for _ in range(3):
    for j, f in enumerate((op, empty)):
        t0 = time.monotonic_ns()
        f()
        t = time.monotonic_ns() - t0
        best[j] = t if best[j] is None or t < best[j] else best[j]
print("NS", (best[0] - best[1]) / {reps})
"""
BIGINT_CASES = [("int mul", "a * b"), ("int div", "a2 // b"), ("int str", "str(a)"), ("int parse", "int(s)")]
BIGINT_DIGITS = [(100, 300), (1000, 20), (5000, 3)]   # digits, repetitions


def ns(runner, source):
    _, out, ok = runner.run_source(source.encode())
    for line in out.splitlines():
        if line.startswith("NS "):
            return max(0.0, float(line[3:]))
    raise RuntimeError(out)


class CPython:
    def run_source(self, source):
        return run.HostRunner(run.CPYTHON).run_source(source)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tw")
    ap.add_argument("--host", action="store_true")
    ap.add_argument("--bigint", action="store_true", help="only the big-integer operations")
    args = ap.parse_args()
    build = os.path.join(run.HERE, "..", "build")
    tw = (run.HostRunner(args.tw or os.path.join(build, "tests", "py", "tw-run")) if args.host
          else run.BoardRunner(args.tw or os.path.join(build, "tarnwick")))
    py = CPython()
    print("cpython: %s; ns per operation, the operation's loop minus the same loop without it" % run.CPYTHON)
    print("%-12s %6s %10s %10s %8s" % ("operation", "keys", "tarnwick", "cpython", "tw/py"))
    try:
        if not args.bigint:
            for name, key, probe, op in CASES:
                for size in SIZES:
                    # an insert starts from the set-up dict each time: its keys are new ones
                    reset = "d.clear()\n        for k2 in keys:\n            d[k2] = 1" if "=" in op else "pass"
                    src = SETUP.format(size=size, key=key, probe=probe, reps=REPS) + TIMED.format(
                        op=op, reps=REPS, reset=reset)
                    t, c = ns(tw, src), ns(py, src)
                    print("%-12s %6d %10.0f %10.0f %8.2f" % (name, size, t, c, t / c if c else float("nan")))
            for steps in [1000, 3000, 10000, 30000]:
                src = CONCAT.format(steps=steps)
                t, c = ns(tw, src), ns(py, src)
                print("%-12s %6d %10.0f %10.0f %8.2f" % ("s += t", steps, t, c, t / c if c else float("nan")))
        print("%-12s %6s" % ("", "digits"))
        for name, op in BIGINT_CASES:
            for digits, reps in BIGINT_DIGITS:
                src = BIGINT.format(digits=digits, reps=reps, op=op)
                t, c = ns(tw, src), ns(py, src)
                print("%-12s %6d %10.0f %10.0f %8.2f" % (name, digits, t, c, t / c if c else float("nan")))
    finally:
        tw.close()


if __name__ == "__main__":
    main()
