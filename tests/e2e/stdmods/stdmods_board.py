"""The standard modules on the board as a user meets them: getpass on the console's pseudo-terminal
(nothing echoed), Ctrl-C cutting a sleep short, traceback's text against the uncaught-exception
text, and what outlives a soft reboot (the random generator) or does not (the warnings filter)."""
import os
import re
import select
import subprocess
import sys
import tempfile
import time
import tty
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from tw_board import Board, unittest_main  # noqa: E402

PROGRAM = sys.argv.pop(1) if len(sys.argv) > 1 else "build/tarnwick"


class Terminal:
    """A board with its console on a pseudo-terminal, read as raw bytes."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory()
        self.proc = subprocess.Popen(
            [PROGRAM, "--console", "pty", "--flash", os.path.join(self.dir.name, "flash.bin"),
             "--log", os.path.join(self.dir.name, "board.log")],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        line = self.proc.stderr.readline().decode()
        m = re.match(r"console: (/dev/\S+)", line)
        assert m, line
        self.fd = os.open(m.group(1), os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        self.raw = b""

    def close(self):
        os.close(self.fd)
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.proc.stderr.close()
        self.dir.cleanup()

    def send(self, data):
        os.write(self.fd, data)

    def expect(self, marker, timeout=20):
        """Everything up to and including marker."""
        deadline = time.monotonic() + timeout
        while marker not in self.raw:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                raise TimeoutError(f"waiting for {marker!r}, got {self.raw!r}")
            self.raw += os.read(self.fd, 4096)
        i = self.raw.index(marker) + len(marker)
        out, self.raw = self.raw[:i], self.raw[i:]
        return out

    def run_line(self, line):
        """Types one REPL line and returns what it printed before the next prompt."""
        self.send(line.encode() + b"\r")
        self.expect(line.encode() + b"\r\n")
        return self.expect(b">>> ")[:-4]


class OnTheConsoleTerminal(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.t = Terminal()
        cls.t.send(b"\r")
        cls.t.expect(b">>> ")
        cls.t.run_line("import getpass, io")

    @classmethod
    def tearDownClass(cls):
        cls.t.close()

    def typed(self, keys, call="getpass.getpass()", prompt=b"Password: "):
        """Starts call, types keys once its prompt is out; returns what the console showed after the
        prompt and the value returned (its repr, or the exception line)."""
        self.t.send(b"r = " + call.encode() + b"\r")
        self.t.expect(b"r = " + call.encode() + b"\r\n")
        if prompt:
            self.t.expect(prompt)
        self.t.send(keys)
        shown = self.t.expect(b">>> ")[:-4]
        if b"Error" in shown or b"Interrupt" in shown:
            return shown, None
        return shown, self.t.run_line("print(repr(r))").decode().strip()

    def test_nothing_is_echoed_and_backspace_removes_a_character(self):
        for keys, want in ((b"ab\x7fc\r", "'ac'"), (b"ab\x08c\r", "'ac'"), (b"\x7f\x7fx\r", "'x'"),
                           (b"\r", "''"), (b"a\nb\tc\x01\r", "'abc'"), (b"x\x04y\r", "'xy'"),
                           (b"secret with spaces\r", "'secret with spaces'")):
            with self.subTest(keys=keys):
                shown, value = self.typed(keys)
                self.assertEqual(shown, b"\r\n")
                self.assertEqual(value, want)

    def test_backspace_removes_a_whole_utf8_character(self):
        for keys, want in (("a\u00e9\x7f\r", "'a'"), ("a\u20ac\x7fb\r", "'ab'"),
                           ("\U0001F600\U0001F600\x08\r", "'\U0001F600'"), ("\u00e9\u00e9\r", "'\u00e9\u00e9'")):
            with self.subTest(keys=keys):
                shown, value = self.typed(keys.encode())
                self.assertEqual(shown, b"\r\n")
                self.assertEqual(value, want)

    def test_ctrl_d_on_an_empty_line_is_eof(self):
        shown, _ = self.typed(b"\x04")
        self.assertTrue(shown.endswith(b"EOFError: \r\n"), shown)
        shown, _ = self.typed(b"ab\x7f\x7f\x04")
        self.assertTrue(shown.endswith(b"EOFError: \r\n"), shown)

    def test_ctrl_c_interrupts(self):
        shown, _ = self.typed(b"ab\x03")
        self.assertIn(b"KeyboardInterrupt", shown)

    def test_prompts_are_printed_as_they_are(self):
        shown, value = self.typed(b"z\r", "getpass.getpass('100% %s %d: ')", b"100% %s %d: ")
        self.assertEqual((shown, value), (b"\r\n", "'z'"))
        # To a stream: the console shows no prompt, the stream holds it.
        self.t.run_line("s = io.StringIO()")
        shown, value = self.typed(b"q\r", "getpass.getpass('50%: ', s)", None)
        self.assertEqual((shown, value), (b"\r\n", "'q'"))
        self.assertEqual(self.t.run_line("print(repr(s.getvalue()))").strip(), b"'50%: '")
        self.assertIn(b"OSError: stream operation not supported", self.t.run_line("getpass.getpass('p', 5)"))

    def test_tab_completion_shows_no_warnings(self):
        # Completing "a.p" probes the attribute, which runs the property and its warning.
        self.t.run_line("import warnings")
        self.t.send(b"class A:\r")
        self.t.expect(b"... ")
        self.t.send(b"@property\r")
        self.t.expect(b"... ")
        self.t.send(b"def probed(self):\r")
        self.t.expect(b"... ")
        self.t.send(b"warnings.warn('probe')\r")
        self.t.expect(b"... ")
        self.t.send(b"return 1\r")
        self.t.expect(b"... ")
        self.t.send(b"\x08\x08\x08\x08\x08\x08\x08\x08\r")
        self.t.expect(b">>> ")
        self.t.run_line("a = A()")
        self.t.send(b"a.pro\t")
        self.t.expect(b"a.probed")
        self.t.send(b"\r")
        shown = self.t.expect(b">>> ")
        self.assertEqual(shown.count(b"Warning: probe"), 1, shown)  # the evaluation's own warning only
        self.assertIn(b"Warning: probe\r\n1\r\n", shown)


class OnTheBoard(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.board = Board(PROGRAM)
        cls.board.enter_raw()

    @classmethod
    def tearDownClass(cls):
        cls.board.close()

    def run_raw(self, code):
        out, err = self.board.exec_raw(code)
        self.board.soft_reboot_raw()
        return out, err

    def test_ctrl_c_cuts_a_sleep_short(self):
        b = self.board
        b.write(b"import time\nt = time.monotonic()\nprint('sleeping')\n"
                b"try:\n    time.sleep(60)\nexcept KeyboardInterrupt:\n    print('cut after', time.monotonic() - t < 5)\n\x04")
        self.assertEqual(b.read_exactly(2), b"OK")
        b.read_until(b"sleeping\r\n")
        start = time.monotonic()
        b.write(b"\x03")
        out = b.read_until(b"\x04", timeout=20)
        self.assertLess(time.monotonic() - start, 5)
        self.assertEqual(out, b"cut after True\r\n\x04")
        self.assertEqual(b.read_until(b"\x04"), b"\x04")
        b.read_until(b">")
        b.soft_reboot_raw()
        # Uncaught, the interrupt ends the program as KeyboardInterrupt.
        b.write(b"import time\nprint('sleeping')\ntime.sleep(60)\n\x04")
        b.read_until(b"sleeping\r\n")
        b.write(b"\x03")
        b.read_until(b"\x04", timeout=20)
        err = b.read_until(b"\x04")
        self.assertIn(b"KeyboardInterrupt", err)
        b.read_until(b">")
        b.soft_reboot_raw()

    def test_traceback_text_is_the_uncaught_text(self):
        head = b"import traceback\ndef f():\n    raise ValueError('deep')\ndef g():\n    f()\n"
        _, uncaught = self.run_raw(head + b"g()\n")
        self.assertIn(b"Traceback (most recent call last):", uncaught)
        printed, err = self.run_raw(head + b"try: g()\nexcept Exception as e: traceback.print_exception(e)\n")
        self.assertEqual((printed, err), (uncaught, b""))
        formatted, err = self.run_raw(head + b"try: g()\nexcept Exception as e: print(traceback.format_exception(e)[0], end='')\n")
        self.assertEqual((formatted, err), (uncaught, b""))
        # limit=0: every entry without a traceback argument, none with one.
        printed, _ = self.run_raw(head + b"try: g()\nexcept Exception as e: traceback.print_exception(e, limit=0)\n")
        self.assertEqual(printed, uncaught)
        printed, _ = self.run_raw(head + b"try: g()\n"
                                  b"except Exception as e: traceback.print_exception(e, tb=e.__traceback__, limit=0)\n")
        self.assertEqual(printed, b"ValueError: deep\r\n")

    def test_random_state_survives_a_soft_reboot(self):
        out, _ = self.run_raw("import random\nrandom.seed(42)\nprint([random.getrandbits(32) for _ in range(3)])\n")
        out2, _ = self.run_raw("import random\nprint([random.getrandbits(32) for _ in range(3)])\n")
        pad, n, d, dat = 42, 69, 233, 0
        model = []
        for _ in range(6):
            t = (pad + n * d + dat) & 0xFFFFFFFF
            pad = ((t << 3) | (t >> 29)) & 0xFFFFFFFF
            n = pad | 2
            d ^= ((t << 2) | (t >> 30)) & 0xFFFFFFFF
            dat = (dat ^ (d >> 8) ^ pad ^ 1) & 0xFF
            model.append((pad ^ (pad >> 18) ^ (d << 5) ^ (dat << 1)) & 0xFFFFFFFF)
        self.assertEqual(out, repr(model[:3]).encode() + b"\r\n")
        self.assertEqual(out2, repr(model[3:]).encode() + b"\r\n")

    def test_every_interpreter_starts_with_the_default_warnings_filter(self):
        self.assertEqual(self.run_raw("import warnings\nwarnings.simplefilter('ignore')\nwarnings.warn('no')\n"),
                         (b"", b""))
        self.assertEqual(self.run_raw("import warnings\nwarnings.warn('yes')\n"), (b"Warning: yes\r\n", b""))


if __name__ == "__main__":
    unittest_main()
