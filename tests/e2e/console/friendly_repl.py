"""The friendly REPL and its line editor as a person sees them: the board's console on a
pseudo-terminal (--console pty), rendered through a terminal emulator."""
import os
import re
import select
import subprocess
import sys
import tempfile
import time
import unittest

import pyte
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import tw_board  # noqa: E402

PROGRAM = sys.argv.pop(1) if len(sys.argv) > 1 else "build/tarnwick"
UP, DOWN, RIGHT, LEFT = b"\x1b[A", b"\x1b[B", b"\x1b[C", b"\x1b[D"
HOME, END = b"\x1b[H", b"\x1b[F"


class Terminal:
    """A board on a pseudo-terminal, with an 80x24 screen."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory()
        self.proc = subprocess.Popen(
            tw_board.board_argv(PROGRAM, self.dir.name, "--console", "pty"),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        line = self.proc.stderr.readline().decode()
        m = re.match(r"console: (/dev/\S+)", line)
        assert m, line
        self.path = m.group(1)
        self.fd = os.open(self.path, os.O_RDWR | os.O_NOCTTY)
        import tty
        tty.setraw(self.fd)
        self.screen = pyte.Screen(80, 24)
        self.stream = pyte.ByteStream(self.screen)
        self.raw = b""

    def close(self):
        os.close(self.fd)
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.proc.stderr.close()
        self.dir.cleanup()

    def send(self, data):
        os.write(self.fd, data)

    def pump(self, until=None, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if until is not None and until in self.raw:
                return
            if left <= 0:
                if until is None:
                    return
                raise TimeoutError(f"waiting for {until!r}; screen:\n" + "\n".join(self.screen.display))
            r = select.select([self.fd], [], [], min(left, 0.2 if until is None else left))[0]
            if not r:
                if until is None:
                    return
                continue
            chunk = os.read(self.fd, 4096)
            self.raw += chunk
            self.stream.feed(chunk)

    def expect(self, text):
        self.pump(text)
        i = self.raw.index(text) + len(text)
        out, self.raw = self.raw[:i], self.raw[i:]
        return out

    def settle(self):
        self.pump(None, timeout=0.4)

    def line(self, y=None):
        return self.screen.display[self.screen.cursor.y if y is None else y].rstrip()


class FriendlyRepl(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.t = Terminal()
        cls.t.send(b"\r")
        cls.t.expect(b">>> ")

    @classmethod
    def tearDownClass(cls):
        cls.t.close()

    def setUp(self):
        self.t.send(b"\x03")
        self.t.expect(b">>> ")
        self.t.settle()
        self.t.raw = b""

    def test_banner_value_and_underscore(self):
        self.t.send(b"\x02")
        out = self.t.expect(b">>> ")
        self.assertRegex(out, rb"\r\nZelmont Tarnwick \S+ on .+; nRF7002 DK with nrf5340\r\n>>> ")
        self.t.send(b"6*7\r")
        self.assertIn(b"42\r\n>>> ", self.t.expect(b">>> "))
        self.t.send(b"_ + 1\r")
        self.assertIn(b"43\r\n>>> ", self.t.expect(b">>> "))

    def test_continuation_and_auto_indent(self):
        self.t.send(b"for i in range(3):\r")
        self.t.expect(b"... ")
        self.t.settle()
        self.assertEqual((self.t.line(), self.t.screen.cursor.x), ("...", 8))   # indent added
        self.t.send(b"print(i * 10)\r")
        self.t.settle()
        self.t.send(b"\b\r")                          # Backspace removes the whole indent
        out = self.t.expect(b">>> ")
        self.assertIn(b"0\r\n10\r\n20\r\n", out)

    def test_space_after_auto_indent_undoes_it(self):
        self.t.send(b"if 1:\r")
        self.t.expect(b"... ")
        self.t.settle()
        self.t.send(b" ")
        self.t.settle()
        self.assertEqual(self.t.screen.display[self.t.screen.cursor.y][:5], "...  ")
        self.assertEqual(self.t.screen.cursor.x, 5)
        self.t.send(b"x = 5\r\r")
        self.t.expect(b">>> ")
        self.t.send(b"x\r")
        self.assertIn(b"5\r\n", self.t.expect(b">>> "))

    def test_cursor_keys_over_utf8_and_backspace(self):
        self.t.send("s = 'aé'".encode())
        self.t.send(LEFT + LEFT)           # before é? no: before the closing quote, then before é
        self.t.send("ü".encode())
        self.t.send(END + b"\x7f\x7f")     # removes the quote and é as whole characters
        self.t.send(b"'\r")
        self.t.expect(b">>> ")
        self.t.send(b"s, len(s)\r")
        self.assertIn("('aü', 2)".encode(), self.t.expect(b">>> "))
        self.t.send(b"23" + HOME + b"1" + END + b"4\r")
        self.assertIn(b"1234\r\n", self.t.expect(b">>> "))

    def test_history(self):
        for cmd in (b"1+1", b"2+2", b"3+3"):
            self.t.send(cmd + b"\r")
            self.t.expect(b">>> ")
        self.t.send(UP)
        self.t.settle()
        self.assertEqual(self.t.line(), ">>> 3+3")
        self.t.send(UP + UP)
        self.t.settle()
        self.assertEqual(self.t.line(), ">>> 1+1")
        self.t.send(DOWN + DOWN + DOWN)
        self.t.settle()
        self.assertEqual(self.t.line(), ">>>")
        self.t.send(b"\x03")
        self.t.expect(b">>> ")
        # Eight entries are kept.
        for i in range(10):
            self.t.send(b"%d\r" % (100 + i))
            self.t.expect(b">>> ")
        self.t.send(UP * 12)
        self.t.settle()
        self.assertEqual(self.t.line(), ">>> 102")

    def test_ctrl_l_clears_the_screen(self):
        self.t.send(b"abc\x0c")
        self.t.settle()
        self.assertEqual(self.t.screen.display[0].rstrip(), ">>> abc")
        self.assertEqual(self.t.screen.cursor.y, 0)

    def test_tab_completion(self):
        self.t.send(b"impo\t")
        self.t.settle()
        self.assertEqual(self.t.line(), ">>> import")
        self.assertEqual(self.t.screen.cursor.x, len(">>> import "))
        self.t.send(b"\x03")
        self.t.expect(b">>> ")
        self.t.send(b"class K:\r    alpha1 = 1\r    alpha2 = 2\r    beta = 3\r\r\r")
        self.t.expect(b">>> ")
        self.t.send(b"K.be\t")
        self.t.settle()
        self.assertEqual(self.t.line(), ">>> K.beta")
        self.t.send(b"\x03")
        self.t.expect(b">>> ")
        self.t.send(b"K.al\t")
        self.t.settle()
        self.assertEqual(self.t.line(), ">>> K.alpha")
        self.t.raw = b""
        self.t.send(b"\t")
        out = self.t.expect(b">>> K.alpha")
        self.assertIn(b"\r\nalpha1          alpha2\r\n", out)

    def test_paste_mode(self):
        self.t.send(b"\x05")
        self.t.expect(b"\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== ")
        self.t.send(b"def f():\r    return 7\r\rprint(f())\r\x04")
        out = self.t.expect(b">>> ")
        self.assertIn(b"7\r\n>>> ", out)

    def test_paste_larger_than_the_heap_is_dropped_with_its_error(self):
        # Most of the heap is taken first, so a paste of 160 KB is enough. The paste is written as
        # the terminal takes it while its echo is read (not through the screen, which would be
        # slow), so neither side waits on a full terminal buffer.
        self.t.send(b"junk = bytearray(300000)\r")
        self.t.expect(b">>> ")
        self.t.send(b"\x05")
        self.t.expect(b"=== ")
        echo = bytearray()
        paste = memoryview(b"x = 1\r" * (160 * 1024 // 6))
        os.set_blocking(self.t.fd, False)
        try:
            while paste:
                readable, writable, _ = select.select([self.t.fd], [self.t.fd], [], 10)
                if readable:
                    echo += os.read(self.t.fd, 65536)
                if writable:
                    try:
                        paste = paste[os.write(self.t.fd, paste[:1024]):]
                    except BlockingIOError:
                        pass
        finally:
            os.set_blocking(self.t.fd, True)
        os.write(self.t.fd, b"\x04")
        deadline = time.monotonic() + 60
        while b">>> " not in echo[-200:] and time.monotonic() < deadline:
            if select.select([self.t.fd], [], [], 0.5)[0]:
                echo += os.read(self.t.fd, 65536)
        self.assertRegex(bytes(echo[-200:]), rb"\r\nMemoryError: memory allocation failed, allocating \d+ bytes\r\n>>> $")
        self.t.send(b"print('x' in globals())\r")
        self.assertIn(b"False\r\n>>> ", self.t.expect(b">>> "))
        self.t.send(b"del junk\r")
        self.t.expect(b">>> ")

    def test_ctrl_c_stops_a_running_loop(self):
        # The marker is printed by the running statement, so Ctrl-C comes while the loop runs.
        self.t.send(b"print('spin' + 'ning'); exec('while True: pass')\r")
        self.t.expect(b"spinning\r\n")
        self.t.send(b"\x03")
        out = self.t.expect(b">>> ")
        self.assertIn(b"KeyboardInterrupt", out)

    def test_ctrl_d_soft_reboots(self):
        self.t.send(b"y = 9\r")
        self.t.expect(b">>> ")
        self.t.send(b"\x04")
        # The program runs again, then any key enters a fresh REPL.
        self.t.expect(b"soft reboot\r\n")
        self.t.expect(b"Hello World!\r\n")
        self.t.expect(b"Press any key to enter the REPL. Use CTRL-D to reload.\r\n")
        self.t.send(b"\r")
        self.t.expect(b">>> ")
        self.t.send(b"y\r")
        self.assertIn(b"NameError", self.t.expect(b">>> "))


if __name__ == "__main__":
    tw_board.unittest_main()
