"""The USB serial channels from the computer: a terminal program on the console's pseudo-terminal,
and the data channel that boot.py turns on, with its own pseudo-terminal."""
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import pexpect

BOARD = sys.argv.pop(1) if len(sys.argv) > 1 else "build/tarnwick"


class Started:
    """A board on pseudo-terminals; `paths` maps "console" / "data" to their terminal."""

    def __init__(self, flash, *extra):
        self.proc = subprocess.Popen([BOARD, "--flash", flash, "--log", os.devnull, "--console", "pty", *extra],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.paths = {}
        for _ in range(1 + ("--data" in extra)):
            m = re.match(rb"(\w+): (\S+)", self.proc.stderr.readline())
            self.paths[m[1].decode()] = m[2].decode()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(timeout=10)
        self.proc.stderr.close()


@unittest.skipUnless(shutil.which("tio"), "tio missing (tools/setup)")
class Terminal(unittest.TestCase):
    def test_tio_shows_the_start_and_reaches_the_repl(self):
        with tempfile.TemporaryDirectory() as d:
            board = Started(os.path.join(d, "flash.bin"))
            tio = pexpect.spawn("tio", [board.paths["console"]], timeout=20)
            try:
                tio.expect("Connected")
                tio.send("\r")
                tio.expect(">>> ")
                tio.sendcontrol("d")  # a soft reboot: the start as a terminal sees it
                tio.expect(r"Tarnwick [^\r]* on [^\r]*; nRF7002 DK with nrf5340\r\n")
                tio.expect(">>> ")
                tio.send("print(6 * 7)\r")
                tio.expect("42\r\n>>> ")
            finally:
                tio.sendcontrol("t")
                tio.send("q")
                tio.close()
                board.stop()


if __name__ == "__main__":
    unittest.main()
