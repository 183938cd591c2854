"""Display panels wired to the board with --dev, driven by a program through busio and digitalio as
a user without a display driver would: the pictures the panels leave (read with Pillow once the
board is off) and their command logs; the e-paper's busy line under --time-scale."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from tw_board import Board, PRESS_ANY_KEY, unittest_main  # noqa: E402

BOARD = sys.argv.pop(1) if len(sys.argv) > 1 else "build/tarnwick"

try:
    from PIL import Image
except ImportError:  # tools/setup installs python3-pil
    Image = None

PROGRAM = """
import board, digitalio, time
spi = board.SPI()
while not spi.try_lock():
    pass
spi.configure(baudrate=8000000)
def out(pin, level):
    p = digitalio.DigitalInOut(pin)
    p.switch_to_output(level)
    return p
tft_cs, paper_cs, sharp_cs, dc = out(board.D10, True), out(board.D8, True), out(board.D2, False), out(board.D9, True)
busy = digitalio.DigitalInOut(board.D3)
def cmd(cs, c, data=b""):
    cs.value = False
    dc.value = False
    spi.write(bytes([c]))
    if data:
        dc.value = True
        spi.write(data)
    cs.value = True
cmd(tft_cs, 0x2A, bytes([0, 0, 0, 3]))
cmd(tft_cs, 0x2B, bytes([0, 0, 0, 1]))
cmd(tft_cs, 0x2C, bytes([0xF8, 0, 0x07, 0xE0, 0, 0x1F, 0xFF, 0xFF]) * 2)
i2c = board.I2C()
while not i2c.try_lock():
    pass
i2c.writeto(0x3C, bytes([0x00, 0x20, 0x00, 0x21, 0, 127, 0x22, 0, 7]))
i2c.writeto(0x3C, bytes([0x40, 0xFF, 0x01]))
try:
    i2c.writeto(0x3D, bytes([0x80, 0xAE]))
except OSError as e:
    print("no display at 3d", e.errno)
sharp_cs.value = True
spi.write(bytes([0x80, 0x40, 0x00, 0xFF, 0x00, 0x00]))
sharp_cs.value = False
cmd(paper_cs, 0x24, bytes([0x0F, 0xFF]))
cmd(paper_cs, 0x4F, bytes([1, 0]))
cmd(paper_cs, 0x26, bytes([0x80]))
start = time.monotonic()
cmd(paper_cs, 0x20)
print("busy", busy.value)
while busy.value:
    time.sleep(0.5)
waited = time.monotonic() - start
print("busy for 10 s", 10 <= waited < 40)  # 0.2 s of host time, more under load
"""


@unittest.skipIf(Image is None, "Pillow (python3-pil) is not installed")
class Panels(unittest.TestCase):
    def test_a_program_draws_on_every_panel(self):
        with tempfile.TemporaryDirectory() as d:
            f = lambda name: os.path.join(d, name)  # noqa: E731
            b = Board(BOARD, "--time-scale", "50",
                      "--dev", f"spi4:tft,cs=D10,dc=D9,width=4,height=2,png={f('tft.png')},log={f('tft.log')}",
                      "--dev", f"i2c1:oled@0x3c,width=16,height=8,png={f('oled.png')},log={f('oled.log')}",
                      "--dev", f"spi4:sharp,cs=D2,width=16,height=4,png={f('sharp.png')}",
                      "--dev", f"spi4:epaper,cs=D8,dc=D9,busy=D3,width=16,height=2,busy_ms=10000,png={f('paper.png')}")
            try:
                b.enter_raw()
                out, err = b.exec_raw(PROGRAM, timeout=60)
            finally:
                b.close()  # power-off writes the pictures out
            self.assertEqual(err, b"")
            self.assertEqual(out.decode().replace("\r\n", "\n"),
                             "no display at 3d 5\nbusy True\nbusy for 10 s True\n")
            tft = Image.open(f("tft.png")).convert("RGB")
            self.assertEqual(tft.size, (4, 2))
            row = [(248, 0, 0), (0, 252, 0), (0, 0, 248), (248, 252, 248)]
            self.assertEqual(list(tft.getdata()), row * 2)
            self.assertEqual(open(f("tft.log")).read().splitlines()[:2], ["2A 00 00 00 03", "2B 00 00 00 01"])
            oled = Image.open(f("oled.png")).convert("L")
            self.assertEqual([oled.getpixel((0, y)) for y in range(8)], [255] * 8)
            self.assertEqual([oled.getpixel((1, y)) for y in range(8)], [255] + [0] * 7)
            self.assertEqual(oled.getpixel((2, 0)), 0)
            self.assertEqual(open(f("oled.log")).read().splitlines(),
                             ["00 20 00 21 00 7F 22 00 07", "40 FF 01"])
            sharp = Image.open(f("sharp.png")).convert("L")
            self.assertEqual([sharp.getpixel((x, 1)) for x in (0, 7, 8, 15)], [0, 0, 255, 255])
            self.assertEqual(sharp.getpixel((0, 0)), 255)
            paper = Image.open(f("paper.png")).convert("RGB")
            self.assertEqual([paper.getpixel((x, 0)) for x in (0, 4, 8)], [(0, 0, 0), (255, 255, 255), (255, 255, 255)])
            self.assertEqual(paper.getpixel((0, 1)), (255, 0, 0))
            self.assertEqual(paper.getpixel((1, 1)), (255, 255, 255))

    def test_the_log_goes_on_across_a_reset_of_the_board(self):
        send = ("import board, digitalio\nspi = board.SPI()\nwhile not spi.try_lock():\n    pass\n"
                "cs = digitalio.DigitalInOut(board.D10)\ncs.switch_to_output(False)\n"
                "dc = digitalio.DigitalInOut(board.D9)\ndc.switch_to_output(False)\nspi.write(bytes([0x%02X]))\n"
                "cs.value = True\n")
        with tempfile.TemporaryDirectory() as d:
            log = os.path.join(d, "tft.log")
            b = Board(BOARD, "--dev", f"spi4:tft,cs=D10,dc=D9,log={log}")
            try:
                b.enter_raw()
                self.assertEqual(b.exec_raw(send % 0x11)[1], b"")
                b.write(b"import microcontroller\nmicrocontroller.reset()\n\x04")
                self.assertEqual(b.read_exactly(2), b"OK")
                b.read_until(PRESS_ANY_KEY)
                b.write(b"\r")
                b.enter_raw()
                self.assertEqual(b.exec_raw(send % 0x29)[1], b"")
            finally:
                b.close()
            self.assertEqual(open(log).read().splitlines(), ["11", "29"])


if __name__ == "__main__":
    unittest_main()
