"""A board reset restarts the firmware with fresh static state inside the same process, keeping the
console connected; the device id follows the flash image; the time scale speeds up board time."""
import os
import subprocess
import sys
import tempfile
import time
import unittest
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import tw_board  # noqa: E402

PROBE = sys.argv.pop(1) if len(sys.argv) > 1 else "build/tests/e2e/tarnwick_reset_probe"


def read_line(stream):
    line = stream.readline()
    if not line:
        raise AssertionError("console closed")
    return line


class BoardReset(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.log = os.path.join(self.dir.name, "board.log")

    def tearDown(self):
        self.dir.cleanup()

    def start(self, flash="flash.bin", *extra):
        return subprocess.Popen([PROBE, "--flash", os.path.join(self.dir.name, flash), "--log",
                                 self.log, *extra],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def test_reset_keeps_the_console_and_starts_fresh(self):
        board = self.start()
        first = read_line(board.stdout)
        self.assertTrue(first.startswith(b"boot static=1 "), first)
        pid = board.pid
        board.stdin.write(b"r")
        board.stdin.flush()
        second = read_line(board.stdout)
        self.assertTrue(second.startswith(b"boot static=1 "), second)  # statics fresh again
        self.assertEqual(first.split()[2], second.split()[2])  # same device id
        board.stdin.write(b"hello")
        board.stdin.close()
        self.assertEqual(board.stdout.read(), b"hello")
        board.wait(timeout=30)
        self.assertEqual(board.returncode, 0)
        self.assertEqual(board.pid, pid)
        with open(self.log, "rb") as f:
            self.assertIn(b"board: reset", f.read())
        board.stdout.close()
        board.stderr.close()

    def device_id(self, flash):
        board = self.start(flash)
        out, _ = board.communicate(b"", timeout=30)
        return out.split()[2]

    def test_device_id_is_fixed_per_flash_image(self):
        a = self.device_id("a.bin")
        self.assertEqual(a, self.device_id("a.bin"))
        self.assertNotEqual(a, self.device_id("b.bin"))

    def test_sigterm_reaches_a_busy_firmware_through_its_background_work(self):
        board = self.start()
        read_line(board.stdout)
        board.stdin.write(b"b")
        board.stdin.flush()
        self.assertEqual(read_line(board.stdout), b"busy\r\n")
        start = time.monotonic()
        board.terminate()
        board.wait(timeout=30)
        self.assertEqual(board.returncode, 0)
        self.assertLess(time.monotonic() - start, 2.5)  # not the forced cut after 3 s
        with open(self.log, "rb") as f:
            self.assertNotIn(b"power cut", f.read())
        board.stdin.close()
        board.stdout.close()
        board.stderr.close()

    def test_time_scale_runs_the_board_clock_faster(self):
        board = self.start("flash.bin", "--time-scale", "50")
        read_line(board.stdout)
        start = time.monotonic()
        board.stdin.write(b"s")
        board.stdin.flush()
        self.assertEqual(read_line(board.stdout), b"slept\r\n")
        self.assertLess(time.monotonic() - start, 5)  # 10 board seconds in 0.2 host seconds
        board.stdin.close()
        board.wait(timeout=30)
        self.assertEqual(board.returncode, 0)
        board.stdout.close()
        board.stderr.close()


if __name__ == "__main__":
    tw_board.unittest_main()
