#!/usr/bin/python3
"""Pixels: one scene per panel model, drawn by a program through a display driver, read back from
the panel's PNG once the board is off and compared exactly with the Pillow renderer of the
displayio golden matrix (tests/unit/displayio/golden.py) after the panel's quantisation. Also the
panels' command logs for the window and page commands of each driver."""
import os
import random
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "unit", "displayio"))
from tw_board import Board, unittest_main  # noqa: E402

PROGRAM = sys.argv.pop(1)

try:
    from PIL import Image
    import golden   # the scene generator, its program and the Pillow renderer
except ImportError:   # tools/setup installs python3-pil
    Image = None

W, H = golden.NATIVE_W, golden.NATIVE_H if Image else (24, 16)


def rgb565_png(code):
    return ((code >> 11) << 3, ((code >> 5) & 0x3F) << 2, (code & 0x1F) << 3)


def rgb332_png(code):
    return ((code >> 5) << 5, ((code >> 2) & 7) << 5, (code & 3) << 6)


def mono_png(code):
    return 255 if code else 0


def paper_png(code):
    return (255, 255, 255) if code else (0, 0, 0)


# name: (--dev, the display's construction, golden format, PNG value of a pixel code, PNG mode)
SPI = "import board, displayio, fourwire, busdisplay, epaperdisplay, framebufferio, sharpdisplay, i2cdisplaybus\n" \
      "displayio.release_displays()\nspi = board.SPI()\n"
CASES = {
    "tft_rgb565": (
        f"spi4:tft,cs=D10,dc=D9,reset=D8,width={W},height={H}",
        SPI + "bus = fourwire.FourWire(spi, command=board.D9, chip_select=board.D10, reset=board.D8)\n"
              "d = busdisplay.BusDisplay(bus, b'\\x11\\x80\\x05\\x29\\x00', width={w}, height={h}, rotation={r},"
              " auto_refresh=False)\n",
        ("rgb565", 16, 0, 1, 0, 0), rgb565_png, "RGB"),
    "tft_rgb332": (
        f"spi4:tft,cs=D10,dc=D9,width={W},height={H},format=rgb332",
        SPI + "bus = fourwire.FourWire(spi, command=board.D9, chip_select=board.D10)\n"
              "d = busdisplay.BusDisplay(bus, b'', width={w}, height={h}, rotation={r}, color_depth=8,"
              " auto_refresh=False)\n",
        ("rgb332", 8, 0, 1, 0, 0), rgb332_png, "RGB"),
    "tft_3wire": (
        f"spi4:tft,cs=D10,wire=3,width={W},height={H}",
        SPI + "bus = fourwire.FourWire(spi, chip_select=board.D10)\n"
              "d = busdisplay.BusDisplay(bus, b'', width={w}, height={h}, rotation={r}, auto_refresh=False)\n",
        ("rgb565", 16, 0, 1, 0, 0), rgb565_png, "RGB"),
    "oled_i2c": (
        f"i2c1:oled@0x3c,width={W},height={H}",
        "import board, displayio, i2cdisplaybus, busdisplay\ndisplayio.release_displays()\n"
        "bus = i2cdisplaybus.I2CDisplayBus(board.I2C(), device_address=0x3c)\n"
        "d = busdisplay.BusDisplay(bus, b'\\xae\\x00\\x20\\x01\\x00\\xaf\\x00', width={w}, height={h}, rotation={r},"
        " color_depth=1, grayscale=True, pixels_in_byte_share_row=False, data_as_commands=True,"
        " set_column_command=0x21, set_row_command=0x22, single_byte_bounds=True, auto_refresh=False)\n",
        ("mono_col", 1, 1, 0, 0, 0), mono_png, "L"),
    "sharp": (
        f"spi4:sharp,cs=D2,width={W},height={H}",
        SPI + "fb = sharpdisplay.SharpMemoryFramebuffer(spi, board.D2, {nw}, {nh})\n"
              "d = framebufferio.FramebufferDisplay(fb, rotation={r}, auto_refresh=False)\n",
        ("mono_row", 1, 1, 1, 1, 0), mono_png, "L"),
    "epaper": (
        f"spi4:epaper,cs=D10,dc=D9,busy=D3,width={W},height={H},busy_ms=500",
        SPI + "bus = fourwire.FourWire(spi, command=board.D9, chip_select=board.D10)\n"
              "d = epaperdisplay.EPaperDisplay(bus, b'', b'', width={w}, height={h}, rotation={r},"
              " ram_width={nw}, ram_height=300, set_column_window_command=0x44, set_row_window_command=0x45,"
              " set_current_column_command=0x4E, set_current_row_command=0x4F, write_black_ram_command=0x24,"
              " refresh_display_command=0x20, busy_pin=board.D3, seconds_per_frame=0,"
              " address_little_endian=True)\n",
        ("mono_row", 1, 1, 1, 1, 0), paper_png, "RGB"),
}


@unittest.skipIf(Image is None, "Pillow (python3-pil) is not installed")
class Pixels(unittest.TestCase):
    def draw(self, name, rotation, seed):
        dev, make, fmt, png_of, mode = CASES[name]
        scene = golden.random_scene(random.Random(seed))
        w, h = (H, W) if rotation % 180 else (W, H)
        with tempfile.TemporaryDirectory() as d:
            png, log = os.path.join(d, "panel.png"), os.path.join(d, "panel.log")
            b = Board(PROGRAM, "--time-scale", "10", "--dev", f"{dev},png={png},log={log}")
            try:
                b.enter_raw()
                code = (make.format(w=w, h=h, r=rotation, nw=W, nh=H) + golden.program(scene) +
                        "d.root_group = root\nd.refresh()\n")
                if name == "epaper":
                    code += "import time\nwhile d.busy:\n    time.sleep(0.05)\n"
                out, err = b.exec_raw(code, timeout=120)
            finally:
                b.close()   # power-off writes the picture
            self.assertEqual(err, b"", err.decode())
            codes = golden.expected_panel(fmt, rotation, scene)
            want = [png_of(c) for c in codes.getdata()]
            got = list(Image.open(png).convert(mode).getdata())
            self.assertEqual(len(got), W * H)
            bad = [i for i in range(len(want)) if got[i] != want[i]]
            self.assertEqual(bad[:5], [], f"{name} r{rotation}: {len(bad)} pixels differ, first at "
                             f"{bad[0] % W if bad else 0},{bad[0] // W if bad else 0}")
            with open(log) as f:
                return f.read().splitlines()

    def test_tft_rgb565_and_its_init_and_windows(self):
        lines = self.draw("tft_rgb565", 0, 1)
        self.assertEqual(lines[:3], ["RESET", "11", "29"])
        self.assertIn("2A 00 00 00 17", lines)
        self.draw("tft_rgb565", 90, 2)

    def test_tft_rgb332(self):
        self.draw("tft_rgb332", 180, 3)

    def test_tft_three_wire(self):
        self.draw("tft_3wire", 270, 4)

    def test_oled_on_i2c(self):
        lines = self.draw("oled_i2c", 0, 5)
        self.assertEqual(lines[:5], ["80 AE", "80 20 80 00", "80 AF", "80 21 80 00 80 17", "80 22 80 00 80 01"])
        self.assertTrue(lines[5].startswith("40 "))   # the pixels behind one data control byte
        self.draw("oled_i2c", 90, 6)

    def test_sharp_memory_lcd(self):
        lines = self.draw("sharp", 0, 7)
        # The first swap: VCOM set, then every line with its reversed address (1 -> 80, 2 -> 40).
        self.assertEqual(lines[0], "C0")
        self.assertEqual([ln.split()[0] for ln in lines[1:4]], ["80", "40", "C0"])
        self.assertEqual(len(lines), 1 + H)
        self.draw("sharp", 180, 8)

    def test_epaper(self):
        lines = self.draw("epaper", 0, 9)
        # x window in bytes, y window in two bytes low first, the counters, one plane, refresh
        self.assertEqual([ln.split()[0] for ln in lines], ["44", "4E", "45", "4F", "24", "20"])
        self.assertEqual(lines[0], "44 00 02")
        self.assertEqual(lines[2], "45 00 00 0F 00")


if __name__ == "__main__":
    unittest_main()
