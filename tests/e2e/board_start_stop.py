"""Starting and stopping the board program: options, end of console input, signals, and the
separation of console output from developer diagnostics."""
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import tw_board  # noqa: E402

BOARD = sys.argv.pop(1) if len(sys.argv) > 1 else "build/tarnwick"
BANNER = b"\r\nZelmont Tarnwick"


class BoardStartStop(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.flash = os.path.join(self.dir.name, "sub", "flash.bin")
        self.log = os.path.join(self.dir.name, "board.log")

    def tearDown(self):
        self.dir.cleanup()

    def start(self, *extra, stdin=subprocess.PIPE):
        return subprocess.Popen([BOARD, "--flash", self.flash, "--log", self.log, *extra],
                                stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def read_log(self):
        with open(self.log, "rb") as f:
            return f.read()

    def test_end_of_input_powers_off_with_status_0(self):
        board = self.start()
        # Enter at the "Press any key" prompt after the starter program, then a line in the REPL.
        out, err = board.communicate(b"\r6*7\r", timeout=30)
        self.assertEqual(board.returncode, 0, err)
        self.assertIn(BANNER, out)
        self.assertTrue(out.endswith(b">>> 6*7\r\n42\r\n>>> "), out)
        log = self.read_log()
        self.assertIn(b"Init heap at", log)
        self.assertIn(b"power off", log)
        self.assertNotIn(b"Init heap", out)  # diagnostics never reach the console
        self.assertEqual(err, b"")

    def test_flash_is_created_erased(self):
        board = self.start()
        board.communicate(b"", timeout=30)
        with open(self.flash, "rb") as f:
            data = f.read()
        self.assertEqual(len(data), 8 * 1024 * 1024)
        # The board formats its drive at the start of the chip; the rest stays erased.
        self.assertEqual(data[-1024 * 1024:].count(b"\xff"), 1024 * 1024)

    def test_sigterm_and_sigint_power_off_in_order(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            board = self.start()
            board.stdin.write(b"\r")  # into the REPL after the starter program
            board.stdin.flush()
            seen = b""
            while BANNER not in seen:
                chunk = board.stdout.read1(4096)
                self.assertTrue(chunk, seen)
                seen += chunk
            board.stdin.write(b"x")
            board.stdin.flush()
            while not seen.endswith(b"x"):  # the REPL's echo: the board has taken the key
                chunk = board.stdout.read1(4096)
                self.assertTrue(chunk, seen)
                seen += chunk
            start = time.monotonic()
            board.send_signal(sig)
            board.wait(timeout=30)
            self.assertEqual(board.returncode, 0)
            self.assertLess(time.monotonic() - start, 2.5)  # orderly, not the forced cut
            self.assertIn(b"power off", self.read_log())
            board.stdin.close()
            board.stdout.close()
            board.stderr.close()

    def test_pty_console_prints_its_path(self):
        board = self.start("--console", "pty", stdin=subprocess.DEVNULL)
        line = board.stderr.readline()
        self.assertRegex(line, rb"^console: /dev/pts/\d+\n$")
        path = line.split(b": ", 1)[1].strip()
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        try:
            got = b""
            deadline = time.monotonic() + 10
            os.write(fd, b"\rping")  # Enter at the prompt after the starter program
            while b"ping" not in got and time.monotonic() < deadline:
                got += os.read(fd, 100)
            self.assertIn(BANNER, got)
            self.assertIn(b"ping", got)
        finally:
            os.close(fd)
        board.send_signal(signal.SIGTERM)
        board.wait(timeout=30)
        self.assertEqual(board.returncode, 0)
        board.stdout.close()
        board.stderr.close()

    def test_terminal_is_raw_and_ctrl_bracket_powers_off(self):
        import pexpect
        import termios
        board = pexpect.spawn(BOARD, ["--flash", self.flash, "--log", self.log], timeout=20)
        board.expect(b"Press any key to enter the REPL")
        board.send(b"\r")
        board.expect(BANNER)
        board.send(b"a")  # no newline: a raw terminal passes it on at once
        board.expect(b"a")
        attrs = termios.tcgetattr(board.child_fd)
        self.assertFalse(attrs[3] & termios.ICANON)
        board.send(b"\x1d")
        board.expect(pexpect.EOF)
        board.close()
        self.assertEqual(board.exitstatus, 0)
        self.assertIn(b"power off", self.read_log())

    def test_options(self):
        result = subprocess.run([BOARD, "--help"], capture_output=True, timeout=30)
        self.assertEqual(result.returncode, 0)
        for option in (b"--flash", b"--console", b"--log", b"--time-scale", b"--help"):
            self.assertIn(option, result.stdout)
        for bad in (["--bogus"], ["--console", "serial"], ["--time-scale", "0"], ["--flash"]):
            result = subprocess.run([BOARD, *bad], capture_output=True, timeout=30)
            self.assertEqual(result.returncode, 2, bad)
            self.assertTrue(result.stderr.startswith(b"tarnwick: "), result.stderr)

    def test_wrong_size_flash_is_refused(self):
        os.makedirs(os.path.dirname(self.flash))
        with open(self.flash, "wb") as f:
            f.write(b"\0" * 1000)
        result = subprocess.run([BOARD, "--flash", self.flash], capture_output=True, timeout=30,
                                stdin=subprocess.DEVNULL)
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"8 MiB", result.stderr)


if __name__ == "__main__":
    tw_board.unittest_main()
