"""README's "Putting your own code.py on the board", followed as written: the commands are read from
the README's code blocks and run in a fresh directory that is also the home directory (so the
default flash file lands there), with `build` leading to the build under test."""
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
README = os.path.join(HERE, "..", "..", "README.md")
BOARD = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/tarnwick")
TOOLS = all(shutil.which(t) for t in ("mcopy", "qemu-img", "nbdinfo"))
WANT = b"hello from my code\r\n"


def recipe():
    """The section's code blocks in order: (language, text)."""
    with open(README) as f:
        text = f.read()
    section = text.split("## Putting your own code.py on the board", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"```(\w+)\n(.*?)```", section, re.S)


class Console:
    """A board started by one README command, its console on a pipe."""

    def __init__(self, command, cwd, env):
        self.proc = subprocess.Popen(["bash", "-c", command], cwd=cwd, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.out = b""

    def read_until(self, marker, timeout=30):
        deadline = time.monotonic() + timeout
        fd = self.proc.stdout.fileno()
        while marker not in self.out:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise TimeoutError(f"waiting for {marker!r}, got {self.out[-800:]!r}")
            chunk = os.read(fd, 65536)
            if not chunk:
                raise EOFError(f"board gone waiting for {marker!r}, got {self.out[-800:]!r}")
            self.out += chunk
        i = self.out.index(marker) + len(marker)
        seen, self.out = self.out[:i], self.out[i:]
        return seen

    def write(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def power_off(self):
        """The console's end: the board powers off once it waits for a key."""
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=20)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
            self.proc.stdout.close()


@unittest.skipUnless(TOOLS, "mtools, qemu-img or nbdinfo missing (tools/setup)")
class OwnCode(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.cwd = self.dir.name
        os.symlink(os.path.dirname(BOARD), os.path.join(self.cwd, "build"))
        self.env = {k: v for k, v in os.environ.items() if k != "XDG_DATA_HOME"}
        self.env["HOME"] = self.cwd
        self.blocks = recipe()
        self.assertEqual([lang for lang, _ in self.blocks], ["sh", "sh", "sh", "sh", "python"])
        self.sh(self.blocks[0][1])

    def tearDown(self):
        self.dir.cleanup()

    def sh(self, commands):
        subprocess.run(["bash", "-e", "-c", commands], cwd=self.cwd, env=self.env, check=True,
                       capture_output=True, timeout=120)

    def test_with_the_board_off(self):
        first, copy, again = self.blocks[1][1].strip().splitlines()
        board = Console(first, self.cwd, self.env)
        board.read_until(b"Hello World!\r\n")  # the starter code.py of the fresh drive
        board.read_until(b"Press any key")
        board.power_off()
        self.sh(copy)
        board = Console(again, self.cwd, self.env)
        try:
            board.read_until(WANT)
        finally:
            board.power_off()

    def test_while_it_runs_and_at_the_repl(self):
        board = Console(self.blocks[2][1].strip(), self.cwd, self.env)
        try:
            board.read_until(b"Hello World!\r\n")
            board.read_until(b"Press any key")
            sock = "nbd+unix:///?socket=" + os.path.join(self.cwd, "tw-disk.sock")
            deadline = time.monotonic() + 20
            while subprocess.run(["nbdinfo", "--size", sock], capture_output=True).returncode != 0:
                self.assertLess(time.monotonic(), deadline, "the USB disk was not served")
                time.sleep(0.1)
            self.sh(self.blocks[3][1])
            board.read_until(WANT, timeout=60)  # auto-reload ran the new code.py
            board.read_until(b"Press any key")
            # Paste mode.
            board.write(b"\r")
            board.read_until(b">>> ")
            board.write(b"\x05")
            board.read_until(b"=== ")
            board.write(self.blocks[4][1].encode())
            board.write(b"\x04")
            board.read_until(WANT)
            board.read_until(b">>> ")
        finally:
            board.power_off()


if __name__ == "__main__":
    unittest.main()
