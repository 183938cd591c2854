#!/usr/bin/env python3
"""Per-operation costs against CPython (/usr/bin/python3) in the same run: dict lookups and
inserts by size (str and int keys, hits and misses) and `s += t` per step by length.

    bench/costs.py [--tw build/tarnwick | --host --tw build/tests/py/tw-run] [--runs 3]

Each measurement runs one program that does the operation N times and the same program with the
operation left out; the difference over N is the cost of one operation (nanoseconds)."""

import argparse
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run  # noqa: E402

SETUP = """
n = {size}
keys = [{key} for i in range(n)]
probe = [{probe} for i in range({reps})]
d = {{}}
for k in keys:
    d[k] = 1
"""
LOOKUP = "for k in probe:\n    {op}\n"
CASES = [
    # name, key of i, probe of i (hits: keys again, misses: keys that are not there), operation
    ("str hit", '"w%d" % i', '"w%d" % (i % n)', "d.get(k)"),
    ("str miss", '"w%d" % i', '"x%d" % (i % n)', "d.get(k)"),
    ("int hit", "i * 3", "(i % n) * 3", "d.get(k)"),
    ("int miss", "i * 3", "(i % n) * 3 + 1", "k in d"),
    ("str insert", '"w%d" % i', '"y%d" % i', "d[k] = 1"),
]
SIZES = [10, 100, 1000, 3000]
REPS = 20000


def timed(runner, source, runs):
    return statistics.median(runner.run_source(source.encode())[0] for _ in range(runs))


def per_op(runner, with_op, without_op, reps, runs):
    return max(0.0, timed(runner, with_op, runs) - timed(runner, without_op, runs)) / reps * 1e9


class CPython:
    def run_source(self, source):
        return run.HostRunner(run.CPYTHON).run_source(source)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tw")
    ap.add_argument("--host", action="store_true")
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    build = os.path.join(run.HERE, "..", "build")
    tw = (run.HostRunner(args.tw or os.path.join(build, "tests", "py", "tw-run")) if args.host
          else run.BoardRunner(args.tw or os.path.join(build, "tarnwick")))
    py = CPython()
    print("cpython: %s; ns per operation, the operation's loop minus the same loop without it" % run.CPYTHON)
    print("%-12s %6s %10s %10s %8s" % ("operation", "keys", "tarnwick", "cpython", "tw/py"))
    try:
        for name, key, probe, op in CASES:
            for size in SIZES:
                setup = SETUP.format(size=size, key=key, probe=probe, reps=REPS)
                with_op = setup + LOOKUP.format(op=op)
                without = setup + LOOKUP.format(op="pass")
                t = per_op(tw, with_op, without, REPS, args.runs)
                c = per_op(py, with_op, without, REPS, args.runs)
                print("%-12s %6d %10.0f %10.0f %8.2f" % (name, size, t, c, t / c if c else float("nan")))
        for steps in [1000, 3000, 10000, 30000]:
            body = "s = ''\nfor i in range(%d):\n    s {op} 'ab'\n" % steps
            t = per_op(tw, body.format(op="+="), body.replace("s {op} 'ab'", "pass"), steps, args.runs)
            c = per_op(py, body.format(op="+="), body.replace("s {op} 'ab'", "pass"), steps, args.runs)
            print("%-12s %6d %10.0f %10.0f %8.2f" % ("s += t", steps, t, c, t / c if c else float("nan")))
    finally:
        tw.close()


if __name__ == "__main__":
    main()
