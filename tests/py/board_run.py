#!/usr/bin/python3
"""Runs every program of a suite folder on one simulated board through the raw REPL, with a soft
reboot (a fresh interpreter) between programs, and compares each output with CPython's, or with
NAME.exp where Tarnwick differs on purpose (see DIFFERENCES.md)."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from tw_board import Board  # noqa: E402


def main():
    program, suite = sys.argv[1], sys.argv[2]
    names = sorted(f for f in os.listdir(suite) if f.endswith(".py"))
    # A suite may wire devices to the board (its file "board_args": board-program options).
    args_path = os.path.join(suite, "board_args")
    extra = open(args_path).read().split() if os.path.exists(args_path) else []
    board = Board(program, *extra)
    failures = 0
    try:
        board.enter_raw()
        # A suite may need the board prepared once (its file "board_setup", run before the programs).
        setup = os.path.join(suite, "board_setup")
        if os.path.exists(setup):
            with open(setup, "rb") as f:
                out, err = board.exec_raw(f.read())
            if err:
                print("board set-up failed:\n" + err.decode(errors="replace"))
                return 1
            board.soft_reboot_raw()
        for name in names:
            path = os.path.join(suite, name)
            with open(path, "rb") as f:
                source = f.read()
            exp_path = path[:-3] + ".exp"
            if os.path.exists(exp_path):
                with open(exp_path, "rb") as f:
                    want = f.read()
            else:
                # In an empty directory of its own, so that programs writing files start clean.
                with tempfile.TemporaryDirectory() as work:
                    want = subprocess.run(["python3", "-W", "ignore", os.path.abspath(path)], capture_output=True,
                                          timeout=60, cwd=work).stdout
            out, err = board.exec_raw(source)
            got = out.replace(b"\r\n", b"\n")
            if got != want or err:
                failures += 1
                print(f"FAIL {path}")
                print("--- expected\n" + want.decode(errors="replace"))
                print("--- got\n" + got.decode(errors="replace") + err.decode(errors="replace"))
            else:
                print(f"ok   {path}")
            board.soft_reboot_raw()
    finally:
        board.close()
    print(f"{len(names) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
