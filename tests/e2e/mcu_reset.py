"""Restarts asked for from Python: an unmatched microcontroller.enable_interrupts() and
microcontroller.reset() after on_next_reset(RunMode.SAFE_MODE) both restart the board, which comes
up in normal mode (the safe-mode reason is not kept across the restart here); what the program
wrote before reset() is on the drive afterwards."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from tw_board import Board, PRESS_ANY_KEY, unittest_main  # noqa: E402

PROGRAM = sys.argv.pop(1) if len(sys.argv) > 1 else "build/tarnwick"
NORMAL_START = b"Auto-reload is on."


class Restart(unittest.TestCase):
    def test_restarts_in_normal_mode(self):
        cases = [
            ("unmatched enable", "import microcontroller\nmicrocontroller.enable_interrupts()\n"),
            ("reset after safe-mode request",
             "import microcontroller as m\nimport storage\nstorage.remount('/', readonly=False)\nwith open('/kept.txt', 'w') as f:\n    f.write('kept')\n"
             "m.on_next_reset(m.RunMode.SAFE_MODE)\nm.reset()\n"),
        ]
        for name, code in cases:
            with self.subTest(name):
                board = Board(PROGRAM)
                try:
                    board.enter_raw()
                    board.write(code.encode() + b"\x04")
                    self.assertEqual(board.read_exactly(2), b"OK")
                    # No output and no error block: the board restarts and runs code.py again.
                    restart = board.read_until(PRESS_ANY_KEY)
                    self.assertIn(NORMAL_START, restart)
                    self.assertNotIn(b"safe mode", restart)
                    self.assertNotIn(b"\x04", restart)
                    board.write(b"\r")
                    board.enter_raw()
                    out, err = board.exec_raw("import os\nprint('kept.txt' in os.listdir('/'))")
                    self.assertEqual(err, b"")
                    self.assertEqual(out, b"True\r\n" if "reset" in name else b"False\r\n")
                    with open(os.path.join(board.dir.name, "board.log"), "rb") as f:
                        self.assertIn(b"board: reset", f.read())
                finally:
                    board.close()


if __name__ == "__main__":
    unittest_main()
