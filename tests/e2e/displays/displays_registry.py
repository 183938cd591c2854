#!/usr/bin/python3
"""The display registry across runs: a display made in boot.py is the primary display and still
refreshed while code.py runs; a display survives soft reboots showing the console group, with
nothing of a finished run's heap left in its slots (the stress build poisons freed blocks, so a
stale pointer shows at the next refresh); release_displays frees both slots."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from tw_board import Board, unittest_main  # noqa: E402

PROGRAM = sys.argv.pop(1)
REBOOTS = int(sys.argv.pop(1)) if len(sys.argv) > 1 and sys.argv[1].isdigit() else 100

MAKE = """
import board, displayio, fourwire, busdisplay, supervisor
displayio.release_displays()
bus = fourwire.FourWire(board.SPI(), command=board.D9, chip_select=board.D10)
d = busdisplay.BusDisplay(bus, b"\\x29\\x00", width=16, height=8)
"""

SCENE = """
import displayio, supervisor, gc
d = supervisor.runtime.display
p = displayio.Palette(2)
p[1] = 0xFF00FF
bm = displayio.Bitmap(16, 8, 2)
bm[3, 3] = 1
g = displayio.Group(scale=1)
g.append(displayio.TileGrid(bm, pixel_shader=p))
was_console = d.root_group is displayio.TARNWICK_TERMINAL
d.root_group = g
d.refresh()
gc.collect()
print(was_console, d.width)
"""


class Registry(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.log = os.path.join(self.dir.name, "spi.txt")
        self.board = Board(PROGRAM, "--dev", f"spi4:record,cs=D10,file={self.log}")

    def tearDown(self):
        self.board.close()
        self.dir.cleanup()

    def windows(self):
        if not os.path.exists(self.log):
            return 0
        with open(self.log) as f:
            return sum(1 for line in f if line.endswith("tx=2c\n"))

    def run_ok(self, code):
        out, err = self.board.exec_raw(code, 120)
        self.assertEqual(err, b"", (out + err).decode(errors="replace"))
        return out.decode().replace("\r\n", "\n")

    def test_soft_reboots_keep_the_display_and_no_heap_pointer(self):
        self.board.enter_raw()
        self.run_ok(MAKE + "supervisor.runtime.display = d\nprint(supervisor.runtime.display is d)\n")
        for i in range(REBOOTS):
            self.board.soft_reboot_raw()
            self.assertEqual(self.run_ok(SCENE), "True 16\n", f"run {i}")
        self.board.soft_reboot_raw()
        # After the last run the console group is shown again and auto refresh is back on.
        out = self.run_ok("""
import supervisor, displayio, time
d = supervisor.runtime.display
print(d.root_group is displayio.TARNWICK_TERMINAL, d.auto_refresh)
try:
    supervisor.runtime.display = displayio.Group()
except TypeError as e:
    print(e)
displayio.release_displays()
print(supervisor.runtime.display)
""")
        self.assertEqual(out, "True True\nDisplay must be of type AnyDisplay or None, not Group\nNone\n")
        self.assertEqual(self.run_ok(MAKE + "print(d.width)\n"), "16\n")

    @unittest.skipUnless(shutil.which("mcopy"), "mtools missing (tools/setup)")
    def test_display_made_in_boot_py_is_refreshed_in_code_py(self):
        # The drive is the computer's while the board runs: the files go in with mtools, board off.
        self.board.close()
        flash = os.path.join(self.dir.name, "flash.bin")
        first = Board(PROGRAM, "--flash", flash)   # formats the drive
        first.read_until(b">>> ")
        first.close()
        files = {
            "boot.py": """import board, fourwire, busdisplay
bus = fourwire.FourWire(board.SPI(), command=board.D9, chip_select=board.D10)
busdisplay.BusDisplay(bus, b"", width=16, height=8)
""",
            "code.py": """import supervisor, displayio, time
d = supervisor.runtime.display
print("primary", type(d).__name__, d.width, d.root_group is displayio.TARNWICK_TERMINAL)
p = displayio.Palette(1)
p[0] = 0xFFFFFF
g = displayio.Group()
g.append(displayio.TileGrid(displayio.Bitmap(4, 4, 1), pixel_shader=p))
d.root_group = g
time.sleep(0.5)
print("done")
"""}
        for name, text in files.items():
            local = os.path.join(self.dir.name, name)
            with open(local, "w") as f:
                f.write(text)
            subprocess.run(["mcopy", "-o", "-i", flash, local, "::" + name], check=True,
                           env={**os.environ, "MTOOLS_SKIP_CHECK": "1"})
        before = self.windows()
        self.board = Board(PROGRAM, "--flash", flash, "--dev", f"spi4:record,cs=D10,file={self.log}",
                           press_key=False)
        out = self.board.read_until(b"done\r\n", timeout=60)
        self.assertIn(b"primary BusDisplay 16 True\r\n", out)
        # The background refresh drew the new root group while code.py slept.
        self.assertGreater(self.windows(), before)

if __name__ == "__main__":
    unittest_main()
