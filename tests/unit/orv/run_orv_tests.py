#!/usr/bin/env python3
"""The .orv loader end to end: hand-made fixtures, the round trip of every Python-level suite through
orv-cross, truncation and mutation runs of real files, and the fuzz corpus replayed.

usage: run_orv_tests.py ORV_CROSS ORV_RUN TW_RUN PY_TESTS_DIR WORK_DIR"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_fixtures  # noqa: E402

DRIVE_SUITES = ("files",)  # programs that run on a fresh internal drive, as tests/py runs them
BOARD_SUITES = ("board_only", "pins")  # programs that need the started board (its /boot_out.txt, its devices)
# Programs of modules that orv-run does not link (it has its own console and stream sinks); they
# are about the modules, not the loader.
MODULE_SUITES = ("stdmods", "displayio", "bitmaptools", "vectorio", "bitmapfilter", "net", "terminalio")
TRACEBACK_SUITES = ("tracebacks",)  # uncaught tracebacks name the source, which the runners spell differently
MUTATIONS = 1000  # random single-byte changes per file, each run when it loads (truncations always run)
MUTATED_FILES = ("funcs", "classes", "control", "generators", "async_ops", "unwinding")

# An exception leaving an async with whose module rebinds BaseException takes the path meant for
# a return marker; the VM raises there instead of reading below the stack.
SHADOWED_BASE_EXCEPTION = """BaseException = KeyError
class M:
    async def __aenter__(self): return self
    async def __aexit__(self, *a): return False
async def f():
    async with M():
        raise ValueError('x')
try:
    f().send(None)
except Exception as e:
    print(repr(e))
"""


def main():
    orv_cross, orv_run, tw_run, py_dir, work = sys.argv[1:6]
    shutil.rmtree(work, ignore_errors=True)
    corpus = os.path.join(work, "corpus")
    os.makedirs(corpus)
    passed = failed = 0

    def check(ok, what, detail=""):
        nonlocal passed, failed
        if ok:
            passed += 1
            print(f"ok   {what}")
        else:
            failed += 1
            print(f"FAIL {what}\n{detail}")

    # Hand-made fixtures.
    for name, data, expected in make_fixtures.FIXTURES:
        path = os.path.join(corpus, name + ".orv")
        with open(path, "wb") as f:
            f.write(data)
        got = subprocess.run([orv_run, path], capture_output=True, timeout=60)
        out = got.stdout.decode(errors="replace")
        if expected.startswith("!"):
            lines = out.strip().splitlines()
            ok = got.returncode == 1 and lines and lines[-1] == expected[1:]
        else:
            ok = got.returncode == 0 and out == expected
        check(ok, f"fixture {name}", f"--- expected\n{expected}\n--- got (exit {got.returncode})\n{out}"
              + got.stderr.decode(errors="replace"))

    # Round trip: each program of every suite gives through its .orv the output of its .py.
    suites = sorted(d for d in os.listdir(py_dir) if os.path.isdir(os.path.join(py_dir, d))
                    and d not in BOARD_SUITES + MODULE_SUITES + TRACEBACK_SUITES
                    and any(f.endswith(".py") for f in os.listdir(os.path.join(py_dir, d))))
    folders = [(s, os.path.join(py_dir, s)) for s in suites]
    folders.append(("orv", os.path.join(os.path.dirname(os.path.abspath(__file__)), "programs")))
    for suite, folder in folders:
        for name in sorted(f for f in os.listdir(folder) if f.endswith(".py")):
            src = os.path.join(folder, name)
            orv = os.path.join(corpus, name[:-3] + ".orv")
            made = subprocess.run([orv_cross, "-o", orv, src], capture_output=True, timeout=60)
            if made.returncode != 0:
                check(False, f"round trip {suite}/{name}", made.stderr.decode(errors="replace"))
                continue
            env = dict(os.environ)
            runs = []
            for prog in ([tw_run, src], [orv_run, orv]):
                if suite in DRIVE_SUITES:
                    flash = os.path.join(work, "flash.img")
                    if os.path.exists(flash):
                        os.remove(flash)
                    env["TW_RUN_FLASH"] = flash
                runs.append(subprocess.run(prog, capture_output=True, timeout=60, cwd=folder, env=env))
            want, got = runs
            check(got.stdout == want.stdout and got.returncode == want.returncode, f"round trip {suite}/{name}",
                  "--- .py\n" + want.stdout.decode(errors="replace") + "--- .orv\n"
                  + got.stdout.decode(errors="replace") + got.stderr.decode(errors="replace"))

    shadow = os.path.join(work, "shadow.py")
    with open(shadow, "w") as f:
        f.write(SHADOWED_BASE_EXCEPTION)
    subprocess.run([orv_cross, "-o", shadow[:-3] + ".orv", shadow], capture_output=True, timeout=60)
    want = subprocess.run([tw_run, shadow], capture_output=True, timeout=60)
    got = subprocess.run([orv_run, shadow[:-3] + ".orv"], capture_output=True, timeout=60)
    expected = b"RuntimeError('stack underflow',)\n"
    check(want.stdout == expected and got.stdout == expected, "async with under a rebound BaseException",
          want.stdout.decode(errors="replace") + got.stdout.decode(errors="replace"))

    # orv-cross: the default output name and a clear error for a source error.
    bad = os.path.join(work, "bad.py")
    with open(bad, "w") as f:
        f.write("x = 1\ndef f(:\n")
    made = subprocess.run([orv_cross, bad], capture_output=True, timeout=60)
    err = made.stderr.decode(errors="replace")
    check(made.returncode == 1 and "SyntaxError" in err and 'line 2' in err
          and not os.path.exists(bad[:-3] + ".orv"), "orv-cross refuses a source error", err)
    good = os.path.join(work, "good.py")
    with open(good, "w") as f:
        f.write("print('hi')\n")
    made = subprocess.run([orv_cross, good], capture_output=True, timeout=60)
    out_path = good[:-3] + ".orv"
    check(made.returncode == 0 and os.path.exists(out_path)
          and open(out_path, "rb").read(4) == b"T\x06\x00\x1f", "orv-cross writes NAME.orv beside NAME.py")

    # Every truncation and random single-byte changes of real files: refused, or run to an end,
    # never a crash or a hang (a crashing file is kept in the work folder).
    for seed, name in enumerate(MUTATED_FILES):
        orv = os.path.join(corpus, name + ".orv")
        got = subprocess.run([orv_run, "--mutate", orv, str(MUTATIONS), str(seed + 1), work], capture_output=True,
                             timeout=900)
        check(got.returncode == 0, f"corruption of {name}.orv: " + " / ".join(got.stdout.decode().splitlines()),
              got.stdout.decode(errors="replace") + got.stderr.decode(errors="replace")[-4000:])

    # The fuzz target over its corpus (the fixtures and the suite's files).
    got = subprocess.run([orv_run, "--replay", corpus], capture_output=True, timeout=600)
    check(got.returncode == 0, "fuzz corpus replay: " + got.stdout.decode().strip(),
          got.stderr.decode(errors="replace")[-4000:])

    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
