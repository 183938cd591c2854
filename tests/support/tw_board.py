"""The start-up library of the Python harnesses (tests, bench/, tools/): the board program's
command line, one simulated board driven over its console (standard input/output) as host tools
do, and the unittest entry that reports skipped tests to CTest as skipped.

    sys.path.insert(0, os.path.join(<top>, "tests", "support")); from tw_board import Board
"""
import os
import select
import socket
import subprocess
import sys
import tempfile
import time
import unittest

# The exit status CTest takes for "skipped" (SKIP_RETURN_CODE of every harness test).
SKIP_RETURN_CODE = 77


def board_argv(program, directory, *extra):
    """The board program's command line with its flash and log files in directory."""
    return [program, "--flash", os.path.join(directory, "flash.bin"),
            "--log", os.path.join(directory, "board.log"), *extra]


def unittest_main():
    """unittest.main for a harness: exit 1 when a test failed, SKIP_RETURN_CODE when one was
    skipped (a missing tool), 0 when every test ran and passed."""
    prog = unittest.main(exit=False)
    result = prog.result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.skipped:
        print("skipped: " + "; ".join(sorted({why for _, why in result.skipped})))
        sys.exit(SKIP_RETURN_CODE)
    sys.exit(0)


# What a fresh board prints once its program has run; any key then enters the REPL.
PRESS_ANY_KEY = b"Press any key to enter the REPL. Use CTRL-D to reload.\r\n"


class Board:
    def __init__(self, program, *extra, press_key=True):
        """press_key: press Enter at once, as a user does, so the board enters the REPL once its
        program (the starter code.py of a fresh flash) has run."""
        self.dir = tempfile.TemporaryDirectory()
        self.proc = subprocess.Popen(
            board_argv(program, self.dir.name, *extra),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.buf = b""
        if press_key:
            self.write(b"\r")

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for f in (self.proc.stdout, self.proc.stderr):
            f.close()
        self.dir.cleanup()

    def write(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def read_until(self, marker, timeout=30):
        """Everything up to and including marker; the rest stays buffered."""
        deadline = time.monotonic() + timeout
        fd = self.proc.stdout.fileno()
        while marker not in self.buf:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise TimeoutError(f"waiting for {marker!r}, got {self.buf!r}")
            chunk = os.read(fd, 65536)
            if not chunk:
                raise EOFError(f"board gone waiting for {marker!r}, got {self.buf!r}")
            self.buf += chunk
        i = self.buf.index(marker) + len(marker)
        out, self.buf = self.buf[:i], self.buf[i:]
        return out

    def read_exactly(self, n, timeout=30):
        deadline = time.monotonic() + timeout
        fd = self.proc.stdout.fileno()
        while len(self.buf) < n:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise TimeoutError(f"waiting for {n} bytes, got {self.buf!r}")
            chunk = os.read(fd, 65536)
            if not chunk:
                raise EOFError(f"board gone, got {self.buf!r}")
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    # ---- raw REPL ----
    def enter_raw(self):
        self.read_until(b">>> ")
        self.write(b"\x01")
        self.read_until(b"raw REPL; CTRL-B to exit\r\n>")

    def exec_raw(self, code, timeout=60):
        """Runs code in the raw REPL; returns (output, error text), both with the board's CR LF."""
        if isinstance(code, str):
            code = code.encode()
        self.write(code + b"\x04")
        ok = self.read_exactly(2, timeout)
        if ok != b"OK":
            raise AssertionError(f"no OK: {ok!r} {self.buf!r}")
        out = self.read_until(b"\x04", timeout)[:-1]
        err = self.read_until(b"\x04", timeout)[:-1]
        self.read_until(b">", timeout)
        return out, err

    def soft_reboot_raw(self):
        self.write(b"\x04")
        self.read_until(b"OK\r\n")
        self.read_until(b"raw REPL; CTRL-B to exit\r\n>")


class Lines:
    """One connection to the board's line protocol (--gpio)."""

    def __init__(self, path):
        deadline = time.monotonic() + 10
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.file = self.sock.makefile("rwb")

    def ask(self, command):
        self.file.write(command.encode() + b"\n")
        self.file.flush()
        return self.file.readline().decode().strip()

    def line(self):
        return self.file.readline().decode().strip()

    def close(self):
        self.file.close()
        self.sock.close()
