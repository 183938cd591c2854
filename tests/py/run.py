#!/usr/bin/env python3
"""Runs every program of a suite folder on Tarnwick (tw-run) and compares its output with CPython's,
or with NAME.exp where Tarnwick differs on purpose (see DIFFERENCES.md)."""
import os
import subprocess
import sys
import tempfile


def main():
    # --drive: each program runs with a fresh internal drive as its current directory, and CPython
    # runs it in a fresh empty directory, so that relative file names mean the same on both.
    drive = "--drive" in sys.argv[1:]
    args = [a for a in sys.argv[1:] if a != "--drive"]
    runner, suite = os.path.abspath(args[0]), os.path.abspath(args[1])
    failures = 0
    names = sorted(f for f in os.listdir(suite) if f.endswith(".py"))
    for name in names:
        path = os.path.join(suite, name)
        work = tempfile.TemporaryDirectory() if drive else None
        env = dict(os.environ)
        if work:
            env["TW_RUN_FLASH"] = os.path.join(work.name, "flash.img")
            os.mkdir(os.path.join(work.name, "cpython"))
        got = subprocess.run([runner, path], capture_output=True, timeout=60, env=env)
        exp_path = path[:-3] + ".exp"
        if os.path.exists(exp_path):
            with open(exp_path, "rb") as f:
                want = f.read()
        else:
            want = subprocess.run([sys.executable, "-W", "ignore", path], capture_output=True, timeout=60,
                                  cwd=os.path.join(work.name, "cpython") if work else None).stdout
        if work:
            work.cleanup()
        if got.stdout != want or got.returncode not in (0, 1):
            failures += 1
            print(f"FAIL {path} (exit {got.returncode})")
            print("--- expected\n" + want.decode(errors="replace"))
            print("--- got\n" + got.stdout.decode(errors="replace") + got.stderr.decode(errors="replace"))
        else:
            print(f"ok   {path}")
    print(f"{len(names) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
