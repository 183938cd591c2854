"""The raw REPL byte for byte, raw-paste flow control, soft reboot, and the console's standard
streams, on one board."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from tw_board import Board, unittest_main  # noqa: E402

PROGRAM = sys.argv.pop(1) if len(sys.argv) > 1 else "build/tarnwick"
BANNER = b"raw REPL; CTRL-B to exit\r\n>"


class RawRepl(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.board = Board(PROGRAM)
        cls.board.read_until(b">>> ")

    @classmethod
    def tearDownClass(cls):
        cls.board.close()

    def setUp(self):
        self.b = self.board
        self.b.write(b"\x01")
        self.b.read_until(BANNER)

    def tearDown(self):
        self.b.write(b"\x02")
        self.b.read_until(b"\r\n")

    def test_output_then_two_eof_markers(self):
        self.b.write(b"print(1)\x04")
        self.assertEqual(self.b.read_exactly(len(b"OK1\r\n\x04\x04>")), b"OK1\r\n\x04\x04>")

    def test_error_gives_traceback_between_markers(self):
        out, err = self.b.exec_raw("print('a')\nraise ValueError('bad')")
        self.assertEqual(out, b"a\r\n")
        self.assertEqual(err, b'Traceback (most recent call last):\r\n  File "<stdin>", line 2, in <module>\r\n'
                              b"ValueError: bad\r\n")

    def test_ctrl_c_empties_the_buffer_and_ctrl_a_repeats_the_banner(self):
        self.b.write(b"print(5)\x03print(6)\x04")
        self.assertEqual(self.b.read_until(b">"), b"OK6\r\n\x04\x04>")
        self.b.write(b"junk\x01")
        self.b.read_until(BANNER)

    def test_soft_reboot_gives_a_fresh_interpreter_and_stays_raw(self):
        self.b.exec_raw("x = 42")
        self.assertEqual(self.b.exec_raw("print(x)")[0], b"42\r\n")
        self.b.write(b"\x04")
        self.assertEqual(self.b.read_exactly(4), b"OK\r\n")
        self.b.read_until(BANNER)
        out, err = self.b.exec_raw("print(x)")
        self.assertIn(b"NameError", err)

    def test_raw_paste_negotiation_and_windows(self):
        self.b.write(b"\x05B\x01")
        self.assertEqual(self.b.read_exactly(3), b"R\x00>")
        self.b.write(b"\x05A\x01")
        self.assertEqual(self.b.read_exactly(5), b"R\x01\x80\x00\x01")
        # 300 bytes of source: a window byte after each 128 received.
        src = b"x = 0\n" + b"".join(b"x += %d\n" % (i % 10) for i in range(40)) + b"print(x)\n"
        src = src.ljust(300, b"#")
        self.assertEqual(len(src), 300)
        self.b.write(src[:128])
        self.assertEqual(self.b.read_exactly(1), b"\x01")
        self.b.write(src[128:256])
        self.assertEqual(self.b.read_exactly(1), b"\x01")
        self.b.write(src[256:] + b"\x04")
        want = str(sum(i % 10 for i in range(40))).encode()
        self.assertEqual(self.b.read_until(b">"), b"\x04" + want + b"\r\n\x04\x04>")

    def test_raw_paste_error_and_ctrl_c(self):
        self.b.write(b"\x05A\x01")
        self.b.read_exactly(5)
        self.b.write(b"1/0\n\x04")
        got = self.b.read_until(b"\x04>")
        self.assertTrue(got.startswith(b"\x04\x04Traceback"), got)
        self.assertIn(b"ZeroDivisionError", got)
        self.b.write(b"\x05A\x01")
        self.b.read_exactly(5)
        self.b.write(b"print(1)\n\x03")
        got = self.b.read_until(b"\x04>")
        self.assertIn(b"KeyboardInterrupt", got)

    def test_exit_codes_leave_the_raw_repl_only_with_forced_exit(self):
        # SystemExit ends the REPL run (soft reboot): the board comes back in the raw REPL.
        self.b.write(b"raise SystemExit(3)\x04")
        self.assertEqual(self.b.read_until(b"\x04\x04"), b"OK\x04\x04")
        self.b.read_until(BANNER)

    def test_program_larger_than_the_heap_is_refused_and_the_board_stays_in_the_raw_repl(self):
        # 512 KB of source cannot be held by the 448 KB of RAM: the whole program is dropped, the
        # MemoryError comes back as a program's error, and none of the program runs.
        self.b.write(b"x = 1\n" * (512 * 1024 // 6) + b"\x04")
        self.assertRegex(self.b.read_until(b">"),
                         rb"^OK\x04MemoryError: memory allocation failed, allocating \d+ bytes\r\n\x04>$")
        self.assertEqual(self.b.exec_raw("print('x' in globals())"), (b"False\r\n", b""))
        self.assertEqual(self.b.buf, b"")
        with open(os.path.join(self.b.dir.name, "board.log"), "rb") as log:
            self.assertNotIn(b"board: reset", log.read())

    def test_stdio_streams(self):
        out, err = self.b.exec_raw("import sys\nsys.stdout.write('a\\nb\\r\\n')\nprint(repr(sys.stdout))")
        self.assertEqual((out, err), (b"a\r\nb\r\n<io.TextIOWrapper 1>\r\n", b""))
        self.b.write(b"import sys\nprint(repr(sys.stdin.read(3)))\x04")
        self.b.read_exactly(2)
        self.b.write(b"ab\r")
        self.assertEqual(self.b.read_until(b">"), b"'ab\\n'\r\n\x04\x04>")
        out, err = self.b.exec_raw("import sys\ntry:\n sys.stdin.write('x')\nexcept OSError as e:\n print(e.errno)\n"
                                   "try:\n sys.stdout.read(1)\nexcept OSError as e:\n print(e.errno)")
        self.assertEqual((out, err), (b"1\r\n1\r\n", b""))

    def test_input_reads_a_line_and_eof_on_ctrl_d(self):
        self.b.write(b"print(repr(input('? ')))\x04")
        self.b.read_until(b"? ")
        self.b.write(b"hi there\r")
        self.assertEqual(self.b.read_until(b">"), b"hi there\r\n'hi there'\r\n\x04\x04>")
        self.b.write(b"try:\n input()\nexcept EOFError:\n print('eof')\x04")
        self.b.read_exactly(2)
        self.b.write(b"\x04")
        out = self.b.read_until(b">")
        self.assertIn(b"eof\r\n\x04\x04>", out)

    def test_running_loop_stops_on_ctrl_c(self):
        self.b.write(b"while True:\n pass\x04")
        self.b.read_exactly(2)
        self.b.write(b"\x03")
        out = self.b.read_until(b"\x04>")
        self.assertIn(b"KeyboardInterrupt", out)


if __name__ == "__main__":
    unittest_main()
