#!/usr/bin/env python3
"""Speed suite: runs every benchmark in bench/py on Tarnwick and on CPython (and the Lua ports in
bench/lua on Lua 5.4), alternating the interpreters, several times each; prints the median times,
the ratios to CPython and their geometric mean.

    bench/run.py [--tw build/tests/py/tw-run] [--runs 5] [--wall] [--check] [NAME ...]

Times are CPU times (user + system; --wall: wall-clock times) of the whole program, compile time
included; each interpreter's start-up (the median time of an empty program) is subtracted. --check only runs each benchmark once on
Tarnwick and fails if one does not print its "ok" line.
"""
import argparse
import math
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PY_DIR = os.path.join(HERE, "py")
LUA_DIR = os.path.join(HERE, "lua")


# CPU time (user + system) of the finished program by default: on a shared, loaded machine it
# moves far less than wall-clock time; --wall measures wall-clock time instead.
CLOCK = {"wall": False}


def run_timed(argv, timeout=300):
    """Runs one program; returns (seconds, stdout, exit status)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    p = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
    wall = time.perf_counter() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall if CLOCK["wall"] else cpu, p.stdout.decode(errors="replace"), p.returncode


# The one place that knows how a program reaches Tarnwick: the host runner today; the simulated
# board's raw REPL later (start the board once, send each file, time from send to the prompt).
def run_tarnwick(tw, path):
    return run_timed([tw, path])


def run_cpython(path):
    return run_timed(["python3", path])


def run_lua(path):
    return run_timed(["lua5.4", path])


def ok_line(name, out):
    return any(line.startswith(name + " ok") for line in out.splitlines())


def startup(fn, suffix, runs):
    with tempfile.NamedTemporaryFile("w", suffix=suffix, delete=False) as f:
        f.write("x = 1\n")
    try:
        return statistics.median(fn(f.name)[0] for _ in range(runs))
    finally:
        os.unlink(f.name)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tw", default=os.path.join(HERE, "..", "build", "tests", "py", "tw-run"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--wall", action="store_true", help="wall-clock instead of CPU time")
    ap.add_argument("names", nargs="*")
    args = ap.parse_args()
    CLOCK["wall"] = args.wall

    names = args.names or sorted(f[:-3] for f in os.listdir(PY_DIR) if f.endswith(".py"))
    if args.check:
        bad = []
        for name in names:
            _, out, rc = run_tarnwick(args.tw, os.path.join(PY_DIR, name + ".py"))
            if rc != 0 or not ok_line(name, out):
                bad.append(name)
                print("FAIL %s\n%s" % (name, out))
        print("%d of %d benchmarks give their result" % (len(names) - len(bad), len(names)))
        return 1 if bad else 0

    have_lua = shutil.which("lua5.4") is not None
    base_tw = startup(lambda p: run_tarnwick(args.tw, p), ".py", args.runs)
    base_py = startup(run_cpython, ".py", args.runs)
    base_lua = startup(run_lua, ".lua", args.runs) if have_lua else 0.0
    print("start-up subtracted: tarnwick %.1f ms, cpython %.1f ms%s" %
          (base_tw * 1e3, base_py * 1e3, ", lua %.1f ms" % (base_lua * 1e3) if have_lua else ""))
    print("%-14s %10s %10s %8s %10s %8s" % ("benchmark", "tarnwick", "cpython", "tw/py", "lua5.4", "lua/py"))
    ratios = []
    failed = False
    for name in names:
        py_path = os.path.join(PY_DIR, name + ".py")
        lua_path = os.path.join(LUA_DIR, name + ".lua")
        with_lua = have_lua and os.path.exists(lua_path)
        t_tw, t_py, t_lua = [], [], []
        for _ in range(args.runs):
            for fn, path, times, base, label in (
                    (lambda p: run_tarnwick(args.tw, p), py_path, t_tw, base_tw, "tarnwick"),
                    (run_cpython, py_path, t_py, base_py, "cpython"),
                    (run_lua, lua_path, t_lua, base_lua, "lua") if with_lua else (None,) * 5):
                if fn is None:
                    continue
                t, out, rc = fn(path)
                if rc != 0 or not ok_line(name, out):
                    print("%s on %s failed:\n%s" % (name, label, out))
                    failed = True
                times.append(max(t - base, 1e-4))
        m_tw, m_py = statistics.median(t_tw), statistics.median(t_py)
        ratio = m_tw / m_py
        ratios.append(ratio)
        lua_cols = ("%9.3fs %8.2f" % (statistics.median(t_lua), statistics.median(t_lua) / m_py)) if t_lua else ""
        print("%-14s %9.3fs %9.3fs %8.2f %s" % (name, m_tw, m_py, ratio, lua_cols))
    geo = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
    print("geometric mean tarnwick/cpython: %.2f (worst %.2f)" % (geo, max(ratios)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
