"""The console on a display, as a user sees it: boot.py makes a display on a simulated TFT panel
(--dev spi4:tft, PNG), and the panel then shows the console: the program's output, "Code done
running.", the traceback, the REPL prompt with what was typed, and the title in the status line,
while the USB console keeps working. The picture is read back by matching every cell against the
built-in font's own art (supervisor/shared/display_font.txt), at the scale the layout rules give:
320 px wide is scale 1 with a 53 x 19 scroll area, 800 px is scale 2, FENLOCK_TERMINAL_SCALE = 3
forces 3."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from tw_board import Board, PRESS_ANY_KEY, unittest_main  # noqa: E402

PROGRAM = sys.argv.pop(1) if len(sys.argv) > 1 else "build/tarnwick"
ART = os.path.join(HERE, "..", "..", "..", "supervisor", "shared", "display_font.txt")
MENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")

try:
    from PIL import Image
except ImportError:
    Image = None

BOOT = """
import board, displayio, fourwire, busdisplay
displayio.release_displays()
bus = fourwire.FourWire(board.SPI(), command=board.D9, chip_select=board.D10, baudrate=24000000)
display = busdisplay.BusDisplay(bus, b"\\x11\\x80\\x0a\\x29\\x00", width=%d, height=%d)
print("boot made a display")
"""

CODE = """
import supervisor
print("display is", type(supervisor.runtime.display).__name__)
print("hello from code.py")
raise ValueError("boom")
"""


def have_panels():
    if not shutil.which("mcopy"):
        return False
    out = subprocess.run([PROGRAM, "--help"], capture_output=True, text=True).stdout
    return "spi4:tft" in out


def font_art():
    """Each glyph's 6 x 12 cell as a tuple of row strings, and the character it draws."""
    glyphs, cp, rows = {}, None, []
    for line in open(ART, encoding="utf-8"):
        line = line.strip()
        if line.startswith("glyph"):
            cp, rows = int(line.split()[1], 16), []
        elif line == "logo":
            break
        elif line and not line.startswith("//") and cp is not None:
            rows.append(line)
            if len(rows) == 12:
                glyphs[tuple(rows)] = chr(cp)
    return glyphs


def layout(width, height, scale):
    """The console's grids in panel pixels: (x, y, columns, rows) of the scroll area and the
    status bar, from the layout rules of the console."""
    w = width // scale
    cols = max(1, width // (6 * scale))
    rows = max(2, height // (12 * scale))
    status_cols = max(1, min(cols, (w - 12 - 1) // 6))
    scroll = ((w - cols * 6) * scale, (height // scale - (rows - 1) * 12) * scale, cols, rows - 1)
    status = ((w - status_cols * 6) * scale, (12 - 12) * scale, status_cols, 1)
    return scroll, status


def read_grid(img, grid, scale, glyphs):
    x0, y0, cols, rows = grid
    px = img.load()
    lines = []
    for r in range(rows):
        text = ""
        for c in range(cols):
            cell = []
            for y in range(12):
                row = ""
                for x in range(6):
                    p = px[x0 + (c * 6 + x) * scale, y0 + (r * 12 + y) * scale]
                    row += "#" if sum(p[:3]) > 384 else "."
                cell.append(row)
            text += glyphs.get(tuple(cell), "?")
        lines.append(text.rstrip())
    return lines


@unittest.skipIf(Image is None, "Pillow (python3-pil) is not installed")
@unittest.skipUnless(have_panels(), "no TFT panel model or mtools in this build")
class ConsoleOnPanel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.glyphs = font_art()
        cls.dir = tempfile.TemporaryDirectory()
        cls.template = os.path.join(cls.dir.name, "template.bin")
        b = Board(PROGRAM, "--flash", cls.template, press_key=False)
        try:
            b.read_until(PRESS_ANY_KEY)
        finally:
            b.close()

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def run_board(self, width, height, settings=""):
        d = tempfile.mkdtemp(dir=self.dir.name)
        flash = os.path.join(d, "flash.bin")
        shutil.copyfile(self.template, flash)
        for name, text in (("boot.py", BOOT % (width, height)), ("code.py", CODE), ("settings.toml", settings)):
            local = os.path.join(d, name)
            with open(local, "w") as f:
                f.write(text)
            subprocess.run(["mcopy", "-o", "-i", flash, local, "::" + name], check=True, env=MENV)
        png = os.path.join(d, "panel.png")
        b = Board(PROGRAM, "--flash", flash, "--dev",
                  f"spi4:tft,cs=D10,dc=D9,width={width},height={height},png={png}", press_key=False)
        try:
            usb = b.read_until(PRESS_ANY_KEY, timeout=60)
            b.write(b"\r")
            usb += b.read_until(b">>> ", timeout=30)
            b.write(b"print(6 * 7)\r")
            usb += b.read_until(b"42\r\n>>> ", timeout=30)
            b.write(b"abc")
            usb += b.read_until(b"abc", timeout=30)
        finally:
            b.close()   # power-off writes the last picture
        return usb, Image.open(png).convert("RGB")

    def check_screen(self, lines, status):
        text = "\n".join(lines)
        for want in ("boot made a display", "display is BusDisplay", "hello from code.py",
                     "Code done running.", "ValueError: boom", ">>> print(6 * 7)", "42"):
            self.assertIn(want, text)
        self.assertEqual([ln for ln in lines if ln][-1], ">>> abc")
        self.assertTrue(status[0].startswith("Wi-Fi: off | REPL |"), status)

    def test_320_by_240_scale_1(self):
        usb, img = self.run_board(320, 240)
        self.assertIn(b"hello from code.py", usb)
        self.assertIn(b"ValueError: boom", usb)
        scroll, status = layout(320, 240, 1)
        self.assertEqual((scroll[2], scroll[3]), (53, 19))
        self.check_screen(read_grid(img, scroll, 1, self.glyphs), read_grid(img, status, 1, self.glyphs))

    def test_800_wide_scale_2(self):
        usb, img = self.run_board(800, 480)
        scroll, status = layout(800, 480, 2)
        self.check_screen(read_grid(img, scroll, 2, self.glyphs), read_grid(img, status, 2, self.glyphs))

    def test_setting_forces_scale_3(self):
        usb, img = self.run_board(320, 240, "FENLOCK_TERMINAL_SCALE = 3\n")
        scroll, status = layout(320, 240, 3)
        lines = read_grid(img, scroll, 3, self.glyphs)
        self.assertEqual([ln for ln in lines if ln][-1], ">>> abc")
        self.assertIn("42", lines)


if __name__ == "__main__":
    unittest_main()
