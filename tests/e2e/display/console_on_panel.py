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
import time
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
    with open(ART, encoding="utf-8") as f:
        art = f.read().splitlines()
    for line in art:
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
        b = Board(PROGRAM, "--flash", cls.template)
        try:
            b.enter_raw()
            out, err = b.exec_raw("import busdisplay, fourwire")
        finally:
            b.close()
        if b"ImportError" in err:
            cls.dir.cleanup()
            raise unittest.SkipTest("no display drivers in this build")

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def screen(self, png, width, height, scale):
        """The scroll area's lines and the status bar's line as the panel shows them now."""
        img = Image.open(png)
        img.load()
        img = img.convert("RGB")
        scroll, status = layout(width, height, scale)
        return read_grid(img, scroll, scale, self.glyphs), read_grid(img, status, scale, self.glyphs)[0]

    def wait_for_screen(self, png, width, height, scale, last_line, timeout=60):
        """The screen once its last non-empty line is last_line and the status line shows the REPL
        (the panel redraws a little after the console output; the PNG follows each refresh)."""
        deadline = time.monotonic() + timeout
        seen = None
        while time.monotonic() < deadline:
            try:
                lines, status = self.screen(png, width, height, scale)
                seen = [ln for ln in lines if ln]
                title = "Wi-Fi: off | REPL |"   # a narrow status bar shows the start of it
                if seen and seen[-1] == last_line and (status.startswith(title) or
                                                       (len(status) >= 12 and title.startswith(status))):
                    return lines, status
            except (OSError, SyntaxError, ValueError):
                pass   # the PNG is being rewritten
            time.sleep(0.1)
        self.fail("the panel never showed %r last with the REPL title; it showed %r" % (last_line, seen))

    def run_board(self, width, height, scale, settings=""):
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
            lines, status = self.wait_for_screen(png, width, height, scale, ">>> abc")
            # The USB console still answers while the panel shows the same session.
            b.write(b"\rprint('usb' + 'ok')\r")
            usb += b.read_until(b"usbok\r\n>>> ", timeout=30)
        finally:
            b.close()
        return usb, lines, status

    def check_screen(self, lines, status):
        text = "\n".join(lines)
        for want in ("Auto-reload is on.", "code.py output:", "display is BusDisplay", "hello from code.py",
                     "ValueError: boom", "Code done running.", ">>> print(6 * 7)", "42"):
            self.assertIn(want, text, want)
        self.assertTrue(status.startswith("Wi-Fi: off | REPL |"), status)

    def test_320_by_240_scale_1(self):
        self.assertEqual(layout(320, 240, 1)[0][2:], (53, 19))
        usb, lines, status = self.run_board(320, 240, 1)
        for want in (b"hello from code.py", b"ValueError: boom", b"Code done running."):
            self.assertIn(want, usb)
        self.check_screen(lines, status)

    def test_800_wide_scale_2(self):
        usb, lines, status = self.run_board(800, 480, 2)
        self.check_screen(lines, status)
        self.assertIn("boot made a display", "\n".join(lines))

    def test_setting_forces_scale_3(self):
        usb, lines, status = self.run_board(320, 240, 3, "FENLOCK_TERMINAL_SCALE = 3\n")
        self.assertIn("42", lines)


if __name__ == "__main__":
    unittest_main()
