#!/usr/bin/env python3
"""Speed suite: runs every benchmark in bench/py on Tarnwick and on CPython (and the Lua ports in
bench/lua on Lua 5.4), alternating the interpreters, several times each; prints the median times,
the ratios to CPython and their geometric mean.

    bench/run.py [--tw build/tarnwick] [--host] [--runs 5] [--wall] [--check] [NAME ...]

Tarnwick runs on one simulated board (build/tarnwick) started once for the whole run: each
program goes through the raw REPL, with a soft reboot (a fresh interpreter, outside the timing)
between programs, so boot time is excluded and compile time included. Its time is the board
process's CPU time (user + system, all threads) from sending the program to the prompt after it;
--wall takes wall-clock time instead. --host runs Tarnwick through the host runner
(build/tests/py/tw-run: the same compiler, VM and heap, 1 MiB heap, one process per program) to
profile it. CPython and Lua run one process per program (CPU time of the child, or wall-clock).
Each side's fixed cost (the median time of an empty program) is subtracted.

--check runs each benchmark once on Tarnwick and fails if one does not print its "ok" line.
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
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))

# CPU time (user + system) by default: on a shared, loaded machine it moves far less than
# wall-clock time; --wall measures wall-clock time instead.
CLOCK = {"wall": False}
EMPTY = b"x = 1\n"


def run_timed(argv, timeout=300):
    """Runs one program in its own process; returns (seconds, output, succeeded)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    p = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
    wall = time.perf_counter() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall if CLOCK["wall"] else cpu, p.stdout.decode(errors="replace"), p.returncode == 0


def process_cpu_clock(pid):
    """A clock of the CPU time that process pid (all its threads) has used, in seconds: the
    kernel's per-process CPU clock (nanoseconds), else /proc/PID/stat (clock ticks)."""
    clock_id = ((~pid) << 3) | 2  # the process-wide scheduler clock of pid
    try:
        time.clock_gettime(clock_id)
        return lambda: time.clock_gettime(clock_id)
    except OSError:
        ticks = os.sysconf("SC_CLK_TCK")

        def from_stat():
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / ticks  # utime + stime
        return from_stat


def drive_with_settings(program, directory, settings):
    """A flash image whose drive holds settings.toml with the given text: a board formats a blank
    flash once, then mtools writes the file while the board is off, as a computer would."""
    from tw_board import Board, PRESS_ANY_KEY
    path = os.path.join(directory, "flash.bin")
    board = Board(program, "--flash", path, press_key=False)
    try:
        board.read_until(PRESS_ANY_KEY)
    finally:
        board.close()
    local = os.path.join(directory, "settings.toml")
    with open(local, "w") as f:
        f.write(settings)
    subprocess.run(["mcopy", "-o", "-i", path, local, "::settings.toml"], check=True,
                   env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
    return path


class BoardRunner:
    """One simulated board for the whole run; programs go through its raw REPL. heap_start: the
    size of the heap's first area (the FENLOCK_HEAP_START_SIZE setting), 0 for the default."""

    def __init__(self, program, heap_start=0):
        self.program = program
        self.board = None
        self.extra = []
        if heap_start:
            self.flash_dir = tempfile.TemporaryDirectory()
            path = drive_with_settings(program, self.flash_dir.name,
                                       "FENLOCK_HEAP_START_SIZE = %d\n" % heap_start)
            self.extra = ["--flash", path]

    def start(self):
        from tw_board import Board
        self.board = Board(self.program, *self.extra)
        self.board.enter_raw()
        self.cpu = process_cpu_clock(self.board.proc.pid)

    def close(self):
        if self.board is not None:
            self.board.close()
            self.board = None

    def run_source(self, source, timeout=300, reboot=True):
        """Runs source; returns (seconds, output, succeeded). reboot: a soft reboot after it (not
        timed), so the next program gets a fresh interpreter; else the next one sees its globals.
        A board that stops answering is replaced by a new one for the next program."""
        if self.board is None:
            self.start()
        try:
            c0, t0 = self.cpu(), time.perf_counter()
            out, err = self.board.exec_raw(source, timeout)
            wall, cpu = time.perf_counter() - t0, self.cpu() - c0
            if reboot:
                self.board.soft_reboot_raw()
        except (TimeoutError, EOFError, AssertionError, OSError) as e:
            self.close()
            return 0.0, "board failed: %s" % e, False
        text = (out + err).replace(b"\r\n", b"\n").decode(errors="replace")
        return wall if CLOCK["wall"] else cpu, text, not err

    def run(self, path):
        with open(path, "rb") as f:
            return self.run_source(f.read())


class HostRunner:
    """The host runner: one process per program."""

    def __init__(self, program):
        self.program = program

    def run_source(self, source):
        with tempfile.NamedTemporaryFile("wb", suffix=".py", delete=False) as f:
            f.write(source)
        try:
            return self.run(f.name)
        finally:
            os.unlink(f.name)

    def run(self, path):
        return run_timed([self.program, path])

    def close(self):
        pass


# Debian's optimised build; the python3 first on PATH may be a slower one, which would flatter us.
CPYTHON = "/usr/bin/python3"


def run_cpython(path):
    return run_timed([CPYTHON, path])


def run_lua(path):
    return run_timed(["lua5.4", path])


def ok_line(name, out):
    return any(line.startswith(name + " ok") for line in out.splitlines())


def startup(fn, suffix, runs):
    with tempfile.NamedTemporaryFile("wb", suffix=suffix, delete=False) as f:
        f.write(EMPTY)
    try:
        return statistics.median(fn(f.name)[0] for _ in range(runs))
    finally:
        os.unlink(f.name)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tw", help="the board program (build/tarnwick), or with --host the host runner "
                                 "(build/tests/py/tw-run)")
    ap.add_argument("--host", action="store_true", help="run Tarnwick through the host runner")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--wall", action="store_true", help="wall-clock instead of CPU time")
    ap.add_argument("--heap-start", type=int, default=0, metavar="BYTES",
                    help="the board's FENLOCK_HEAP_START_SIZE setting (default: the board's default)")
    ap.add_argument("names", nargs="*")
    args = ap.parse_args()
    CLOCK["wall"] = args.wall
    build = os.path.join(HERE, "..", "build")
    if args.host:
        tw = HostRunner(args.tw or os.path.join(build, "tests", "py", "tw-run"))
    else:
        tw = BoardRunner(args.tw or os.path.join(build, "tarnwick"), args.heap_start)
    try:
        return (check if args.check else compare)(tw, args)
    finally:
        tw.close()


def check(tw, args):
    names = args.names or sorted(f[:-3] for f in os.listdir(PY_DIR) if f.endswith(".py"))
    bad = []
    for name in names:
        _, out, ok = tw.run(os.path.join(PY_DIR, name + ".py"))
        if not ok or not ok_line(name, out):
            bad.append(name)
            print("FAIL %s\n%s" % (name, out))
    print("%d of %d benchmarks give their result" % (len(names) - len(bad), len(names)))
    return 1 if bad else 0


def compare(tw, args):
    names = args.names or sorted(f[:-3] for f in os.listdir(PY_DIR) if f.endswith(".py"))
    have_lua = shutil.which("lua5.4") is not None
    base_tw = statistics.median(tw.run_source(EMPTY)[0] for _ in range(args.runs))
    base_py = startup(run_cpython, ".py", args.runs)
    base_lua = startup(run_lua, ".lua", args.runs) if have_lua else 0.0
    print("tarnwick on %s, %s times, median of %d" % (
        "the host runner" if args.host else "the simulated board (raw REPL%s)" % (
            ", heap start %d bytes" % args.heap_start if args.heap_start else ""),
        "wall-clock" if args.wall else "CPU", args.runs))
    print("cpython: %s (%s)" % (CPYTHON, subprocess.run([CPYTHON, "--version"], capture_output=True,
                                                        text=True).stdout.strip()))
    print("fixed cost subtracted: tarnwick %.1f ms, cpython %.1f ms%s" %
          (base_tw * 1e3, base_py * 1e3, ", lua %.1f ms" % (base_lua * 1e3) if have_lua else ""))
    print()
    print("```")
    print("%-14s %10s %10s %8s %10s %8s" % ("benchmark", "tarnwick", "cpython", "tw/py", "lua5.4", "lua/py"))
    ratios = []
    failed = False
    for name in names:
        py_path = os.path.join(PY_DIR, name + ".py")
        lua_path = os.path.join(LUA_DIR, name + ".lua")
        t_tw, t_py, t_lua = [], [], []
        sides = [(tw.run, t_tw, base_tw, "tarnwick", py_path), (run_cpython, t_py, base_py, "cpython", py_path)]
        if have_lua and os.path.exists(lua_path):
            sides.append((run_lua, t_lua, base_lua, "lua", lua_path))
        for _ in range(args.runs):
            for fn, times, base, label, path in sides:
                t, out, ok = fn(path)
                if not ok or not ok_line(name, out):
                    print("%s on %s failed:\n%s" % (name, label, out))
                    failed = True
                times.append(max(t - base, 1e-4))
        m_tw, m_py = statistics.median(t_tw), statistics.median(t_py)
        ratio = m_tw / m_py
        ratios.append(ratio)
        lua_cols = ("%9.3fs %8.2f" % (statistics.median(t_lua), statistics.median(t_lua) / m_py)) if t_lua else ""
        print(("%-14s %9.3fs %9.3fs %8.2f %s" % (name, m_tw, m_py, ratio, lua_cols)).rstrip())
    geo = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
    print("geometric mean tarnwick/cpython: %.2f (worst %.2f)" % (geo, max(ratios)))
    print("```")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
