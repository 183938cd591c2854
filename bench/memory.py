#!/usr/bin/env python3
"""Memory table and compile cost, Tarnwick beside CPython.

    bench/memory.py [--tw build/tarnwick] [--heap build/bench/tw-heap] [--host] [table|peak|compile ...]

table:   heap bytes that typical data keeps alive: Tarnwick's from gc.mem_alloc() after gc.collect(),
         before and after the statement that binds the data, on one simulated board (raw REPL;
         --host: the same difference taken by tw-heap on the host), CPython's from tracemalloc.
peak:    each benchmark's peak heap: Tarnwick's is the smallest fixed heap (in KiB, to 4 KiB) that
         runs it (tw-heap: the firmware's compiler, VM and heap on the host, a heap that never
         grows), CPython's the tracemalloc peak.
compile: time and peak heap to compile generated modules of 100, 500 and 2000 lines (no run):
         Tarnwick's time on the host (tw-heap) and on the board (compile() of the module's text,
         the board process's CPU time), its peak heap as the smallest fixed heap; CPython's
         compile() time and tracemalloc peak.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

import run as speed

HERE = os.path.dirname(os.path.abspath(__file__))
PY_DIR = os.path.join(HERE, "py")

CLASS_P = "class P:\n    def __init__(self, a, b, c):\n        self.a = a\n        self.b = b\n        self.c = c\n"
ROWS = [
    ("list of 1000 small ints", "x = [i for i in range(1000)]", ""),
    ("dict of 1000 int keys", "x = {i: i for i in range(1000)}", ""),
    ("1000 instances, 3 attributes", "x = [P(i, i, i) for i in range(1000)]", CLASS_P),
    ("str of 1000 characters", "x = 'abcdefghij' * 100", ""),
    ("list of 100 strs of 100 chars", "x = [('s%03d' % i) * 25 for i in range(100)]", ""),
]

CPY_MEM = r"""
import gc, sys, tracemalloc
setup, stmt = sys.argv[1], sys.argv[2]
exec(setup)
exec(stmt + "\nx = None\n")
gc.collect()
tracemalloc.start()
before = tracemalloc.get_traced_memory()[0]
exec(stmt)
gc.collect()
print(tracemalloc.get_traced_memory()[0] - before)
"""

CPY_PEAK = r"""
import runpy, sys, tracemalloc
tracemalloc.start()
runpy.run_path(sys.argv[1], run_name="__main__")
print("peak", tracemalloc.get_traced_memory()[1])
"""

CPY_COMPILE = r"""
import sys, time, tracemalloc
src = open(sys.argv[1]).read()
times = []
for _ in range(5):
    t0 = time.perf_counter()
    compile(src, "m", "exec")
    times.append(time.perf_counter() - t0)
tracemalloc.start()
compile(src, "m", "exec")
times.sort()
print("%.3f %d" % (times[2] * 1e3, tracemalloc.get_traced_memory()[1]))
"""


def out_of(argv):
    p = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return p.returncode, p.stdout.decode(errors="replace")


def smallest_heap(heap, mode, path, lo=8, hi=4096):
    """Smallest heap in KiB (to 4 KiB) in which tw-heap MODE succeeds on path, or None."""
    if out_of([heap, mode, str(hi), path])[0] != 0:
        return None
    while hi - lo > 4:
        mid = (lo + hi) // 2
        if out_of([heap, mode, str(mid), path])[0] == 0:
            hi = mid
        else:
            lo = mid
    return hi


# The statement runs once first, so that what it creates once (the globals' room for x, a
# class's caches) is not counted; x = None then drops that first value.
BOARD_MEM = """import gc
%s
a = b = 0
%s
x = None
gc.collect()
a = gc.mem_alloc()
%s
gc.collect()
b = gc.mem_alloc()
print("bytes", b - a)
"""


def tw_bytes(args, board, setup, stmt):
    if args.host:
        rc, out = out_of([args.heap, "mem", stmt] + ([setup] if setup else []))
        return int(out) if rc == 0 else out.strip()
    _, out, ok = board.run_source((BOARD_MEM % (setup, stmt, stmt)).encode())
    return int(out.split("bytes")[-1]) if ok and "bytes" in out else out.strip()


def table(args, board):
    print("```")
    print("%-32s %10s %10s %7s" % ("data", "tarnwick", "cpython", "tw/py"))
    for name, stmt, setup in ROWS:
        tw = tw_bytes(args, board, setup, stmt)
        rc, cp = out_of([sys.executable, "-c", CPY_MEM, setup, stmt])
        if not isinstance(tw, int) or rc:
            print("%-32s failed: %s %s" % (name, tw, cp.strip()))
            continue
        cp = int(cp)
        print("%-32s %9dB %9dB %7.2f" % (name, tw, cp, tw / cp))
    print("```")


def peak(args, board):
    print("```")
    print("%-14s %14s %14s" % ("benchmark", "tarnwick KiB", "cpython KiB"))
    for f in sorted(os.listdir(PY_DIR)):
        if not f.endswith(".py"):
            continue
        path = os.path.join(PY_DIR, f)
        kib = smallest_heap(args.heap, "run", path)
        rc, out = out_of([sys.executable, "-c", CPY_PEAK, path])
        cp = int(out.split("peak")[-1]) / 1024 if rc == 0 else float("nan")
        print("%-14s %14s %14.0f" % (f[:-3], kib if kib else "> 4096", cp))
    print("```")


def module(lines):
    """A module of about `lines` lines: functions with loops and branches, classes, constants."""
    out = []
    i = 0
    while True:
        group = ["def f%d(a, b=2, *c, **d):" % i,
                "    total = 0",
                "    for k in range(a):",
                "        if k %% %d == 0:" % (i % 7 + 2),
                "            total += k * b - len(c)",
                "        elif k > 10:",
                "            total -= [x for x in c if x][0] if c else 1",
                "    return {'v': total, 's': 'text %d', 'l': [1, 2.5, (3, 4)]}" % i,
                "",
                "class C%d:" % i,
                "    n = %d" % i,
                "    def m(self, x):",
                "        try:",
                "            return self.n + x ** 2 // 3",
                "        except ZeroDivisionError as e:",
                "            raise ValueError('bad') from e",
                "",
                "V%d = f%d(3) if %d else None" % (i, i, i),
                ""]
        if len(out) + len(group) > lines:
            break
        out += group
        i += 1
    out += ["W%d = %d" % (k, k) for k in range(lines - len(out))]
    return "\n".join(out) + "\n"


def board_compile_ms(board, source, runs=5):
    """Median CPU time (ms) of the board compiling source with compile(), less that of an empty
    text; the text reaches the board's heap first, in a program of its own."""
    times = {}
    for label, text in (("empty", ""), ("module", source)):
        times[label] = []
        for _ in range(runs):
            _, out, ok = board.run_source(("src = %r\nimport gc\ngc.collect()\n" % text).encode(), reboot=False)
            if ok:
                t, out, ok = board.run_source(b"c = compile(src, 'm', 'exec')\n")
            if not ok:
                return None
            times[label].append(t)
    return (statistics.median(times["module"]) - statistics.median(times["empty"])) * 1e3


def compile_cost(args, board):
    print("```")
    print("%-6s %9s %9s %11s %11s %11s" % ("lines", "host ms", "board ms", "cpython ms", "host KiB", "cpython KiB"))
    for n in (100, 500, 2000):
        with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as f:
            f.write(module(n))
        try:
            times = []
            for _ in range(5):
                rc, out = out_of([args.heap, "compile", "4096", f.name])
                if rc:
                    print("%-6d tarnwick failed: %s" % (n, out))
                    break
                times.append(float(out))
            on_board = None if args.host else board_compile_ms(board, module(n))
            kib = smallest_heap(args.heap, "compile", f.name)
            rc, out = out_of([sys.executable, "-c", CPY_COMPILE, f.name])
            cp_ms, cp_peak = out.split()
            print("%-6d %9.2f %9s %11.2f %11s %11.0f" % (
                n, statistics.median(times) if times else float("nan"),
                "-" if on_board is None else "%.2f" % on_board, float(cp_ms), kib, int(cp_peak) / 1024))
        finally:
            os.unlink(f.name)
    print("```")


def main():
    ap = argparse.ArgumentParser()
    build = os.path.join(HERE, "..", "build")
    ap.add_argument("--tw", default=os.path.join(build, "tarnwick"), help="the board program")
    ap.add_argument("--heap", default=os.path.join(build, "bench", "tw-heap"))
    ap.add_argument("--host", action="store_true", help="no board: the table from tw-heap, no board compile times")
    ap.add_argument("what", nargs="*", default=["table", "peak", "compile"])
    args = ap.parse_args()
    board = speed.BoardRunner(args.tw)
    try:
        for w in args.what:
            {"table": table, "peak": peak, "compile": compile_cost}[w](args, board)
            print()
    finally:
        board.close()


if __name__ == "__main__":
    main()
