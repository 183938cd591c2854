#!/usr/bin/python3
"""Displays on their buses, driven like a user does: a program on the simulated board builds a
bus and a display, and the bytes on the wire are read back from the SPI recorder's log (one line
per selected transfer) or from an I2C register memory standing where the panel would be."""
import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from tw_board import Board, Lines, unittest_main  # noqa: E402

PROGRAM = sys.argv.pop(1)

# FourWire on the board's SPI with D/C on D9 and chip select on D10, where the recorder listens.
FOURWIRE = """
import board, busio, displayio, fourwire, busdisplay, epaperdisplay, i2cdisplaybus, time
displayio.release_displays()
spi = board.SPI()
bus = fourwire.FourWire(spi, command=board.D9, chip_select=board.D10)
"""


class Run:
    """One board with the recorder on D10 (and extra devices); programs run in its raw REPL."""

    def __init__(self, *extra):
        self.dir = tempfile.TemporaryDirectory()
        self.log = os.path.join(self.dir.name, "spi.txt")
        self.board = Board(PROGRAM, "--dev", f"spi4:record,cs=D10,file={self.log}", *extra)
        self.board.enter_raw()

    def run(self, code, timeout=60):
        out, err = self.board.exec_raw(code, timeout)
        return out.decode().replace("\r\n", "\n"), err.decode()

    def transfers(self):
        """The hex bytes of every recorded transfer, in order."""
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [line.split("tx=")[1].strip() for line in f if "tx=" in line]

    def close(self):
        self.board.close()
        self.dir.cleanup()


class Wire(unittest.TestCase):
    def setUp(self):
        self.r = Run("--dev", "i2c1:eeprom@0x3c", "--dev", "i2c1:eeprom@0x3d,nack=1",
                     "--dev", "i2c1:eeprom@0x3e,error=-5")

    def tearDown(self):
        self.r.close()

    def ok(self, code):
        out, err = self.r.run(code)
        self.assertEqual(err, "", out + err)
        return out

    def test_single_byte_bounds_full_refresh_is_240_one_row_windows(self):
        self.ok(FOURWIRE + """
d = busdisplay.BusDisplay(bus, b"", width=240, height=240, single_byte_bounds=True, auto_refresh=False)
d.root_group = displayio.Group()
print(d.refresh())
""")
        t = self.r.transfers()
        windows = [i for i, x in enumerate(t) if x == "2c"]
        self.assertEqual(len(windows), 240)
        # column 0..239, then row y..y, then the pixels of one row (120 words)
        for row, i in enumerate(windows):
            self.assertEqual(t[i - 4:i], ["2a", "00ef", "2b", "%02x%02x" % (row, row)])
            self.assertEqual(len(t[i + 1]), 480 * 2)

    def test_two_byte_addresses_of_a_320_pixel_ram(self):
        self.ok(FOURWIRE + """
d = busdisplay.BusDisplay(bus, b"", width=320, height=2, color_depth=8, auto_refresh=False)
d.root_group = displayio.Group()
d.refresh()
""")
        t = self.r.transfers()
        # 640 pixels do not fit 512 bytes: one-row windows over the whole width
        self.assertEqual(t[:6], ["2a", "0000013f", "2b", "00000000", "2c", "00" * 320])
        self.assertEqual(t[6:10], ["2a", "0000013f", "2b", "00010001"])

    def test_a_16_bit_row_wider_than_the_buffer_goes_in_column_chunks(self):
        self.ok(FOURWIRE + """
d = busdisplay.BusDisplay(bus, b"", width=320, height=240, auto_refresh=False)
d.root_group = displayio.Group()
d.refresh()
""")
        t = self.r.transfers()
        self.assertEqual(t[:6], ["2a", "000000ff", "2b", "00000000", "2c", "00" * 512])
        self.assertEqual(t[6:12], ["2a", "0100013f", "2b", "00000000", "2c", "00" * 128])
        self.assertEqual(t.count("2c"), 480)

    def test_little_endian_two_byte_addresses(self):
        # 2560 one-bit pixels are 320 column bytes: the end address 319 goes low byte first.
        self.ok(FOURWIRE + """
d = epaperdisplay.EPaperDisplay(bus, b"", b"", width=2560, height=1, ram_width=2560, ram_height=1,
    set_column_window_command=0x44, set_row_window_command=0x45, write_black_ram_command=0x24,
    refresh_display_command=0x20, address_little_endian=True, seconds_per_frame=0, refresh_time=0)
d.root_group = displayio.Group()
d.refresh()
""")
        t = self.r.transfers()
        self.assertEqual(t[0:2], ["44", "00003f01"])

    def test_sh1107_column_and_page(self):
        self.ok(FOURWIRE + """
d = busdisplay.BusDisplay(bus, b"", width=8, height=8, colstart=0x23, color_depth=1, grayscale=True,
    pixels_in_byte_share_row=False, data_as_commands=True, SH1107_addressing=True, auto_refresh=False)
d.root_group = displayio.Group()
d.refresh()
""")
        t = self.r.transfers()
        # Commands with chip select toggled every byte: one transfer per byte.
        self.assertEqual(t[:3], ["12", "03", "b0"])
        self.assertEqual(t[3], "00" * 8)

    def test_three_wire_nine_bit_words(self):
        self.ok("""
import board, displayio, fourwire, busdisplay
displayio.release_displays()
bus = fourwire.FourWire(board.SPI(), chip_select=board.D10)
bus.send(0x2A, b"")
d = busdisplay.BusDisplay(bus, b"", width=4, height=1, auto_refresh=False)
p = displayio.Palette(1)
p[0] = 0xFFFFFF
g = displayio.Group()
g.append(displayio.TileGrid(displayio.Bitmap(1, 1, 1), pixel_shader=p))
d.root_group = g
d.refresh()
""")
        t = self.r.transfers()
        # 0 0010 1010 and seven fill bits
        self.assertEqual(t[:2], ["15", "00"])

        def nine_bit(words):
            bits = "".join(("1" if dc else "0") + format(b, "08b") for dc, b in words)
            bits += "0" * (-len(bits) % 8)
            return ["%02x" % int(bits[i:i + 8], 2) for i in range(0, len(bits), 8)]

        # The 8 data bytes of four RGB565 pixels (white first) are eight words: exactly nine bytes.
        pixels = nine_bit([(1, b) for b in (0xFF, 0xFF, 0, 0, 0, 0, 0, 0)])
        self.assertEqual(len(pixels), 9)
        self.assertEqual(t[-9:], pixels)
        # Before them the write command alone: one word and its fill.
        self.assertEqual(t[-11:-9], nine_bit([(0, 0x2C)]))

    def test_fourwire_errors_leave_the_slot_free(self):
        out = self.ok("""
import board, displayio, fourwire
displayio.release_displays()
for arg in (object(), ):
    try:
        fourwire.FourWire(arg)
    except TypeError as e:
        print(e)
try:
    fourwire.FourWire(board.SPI(), polarity=2)
except ValueError as e:
    print(e)
bus = fourwire.FourWire(board.SPI(), command=board.D9, chip_select=board.D10)
try:
    bus.reset()
except RuntimeError as e:
    print(e)
try:
    fourwire.FourWire(board.SPI())
except RuntimeError as e:
    print(e)
try:
    bus.send(256, b"")
except ValueError as e:
    print(e)
""")
        self.assertEqual(out, "spi_bus must be of type SPI, not object\npolarity must be 0-1\nNo reset pin\n"
                              "Too many display busses; forgot displayio.release_displays() ?\n"
                              "command must be 0-255\n")

    def test_display_messages(self):
        out = self.ok(FOURWIRE + """
def attempt(f):
    try:
        f()
    except Exception as e:
        print(type(e).__name__, e)
attempt(lambda: busdisplay.BusDisplay(bus, b"\\x36\\x02\\x08", width=8, height=8))
attempt(lambda: busdisplay.BusDisplay(bus, b"", width=8, height=8, rotation=45))
attempt(lambda: busdisplay.BusDisplay(bus, b"", width=8, height=8, SH1107_addressing=True))
attempt(lambda: busdisplay.BusDisplay(object(), b"", width=8, height=8))
attempt(lambda: busdisplay.BusDisplay(bus, b"", width=8, height=8, color_depth=3))
d = busdisplay.BusDisplay(bus, b"", width=8, height=8, auto_refresh=False)   # every refusal left the slot free
attempt(lambda: busdisplay.BusDisplay(bus, b"", width=8, height=8))
attempt(lambda: d.show(displayio.Group()))
attempt(lambda: d.refresh(target_frames_per_second=0))
attempt(lambda: d.fill_row(0, bytearray(15)))
print(len(d.fill_row(0, bytearray(16))))
attempt(lambda: d.brightness)
g = displayio.Group()
h = displayio.Group()
g.append(h)
attempt(lambda: setattr(d, "root_group", h))
print(d.bus is bus, d.width, d.height, d.rotation)
d.rotation = 90
print(d.rotation)
""")
        self.assertEqual(out, "ValueError Invalid init_sequence\n"
                              "ValueError Display rotation must be in 90 degree increments\n"
                              "ValueError color_depth must be 1 when SH1107_addressing is True\n"
                              "ValueError Unsupported display bus type\n"
                              "ValueError Invalid color_depth\n"
                              "RuntimeError Too many displays\n"
                              "AttributeError .show(x) removed. Use .root_group = x\n"
                              "ValueError target_frames_per_second must be >= 1\n"
                              "ValueError Buffer too small\n"
                              "16\n"
                              "RuntimeError Brightness not adjustable\n"
                              "ValueError Group already used\n"
                              "True 8 8 0\n90\n")

    def test_init_sequence_commands_and_delays(self):
        out = self.ok(FOURWIRE + """
def timed(seq):
    displayio.release_displays()
    b = fourwire.FourWire(spi, command=board.D9, chip_select=board.D10)
    t = time.monotonic_ns()
    busdisplay.BusDisplay(b, seq, width=8, height=8, auto_refresh=False)
    return (time.monotonic_ns() - t) // 1000000
print(timed(b"\\x11\\x80\\x78") >= 120, timed(b"\\x12\\x80\\xff") >= 500, timed(b"\\x29\\x00") >= 10)
print(timed(b"\\x13\\x80\\x78") < 400)
""")
        self.assertEqual(out, "True True True\nTrue\n")
        t = self.r.transfers()
        self.assertEqual(t[:3], ["11", "12", "29"])

    def test_frame_pacing(self):
        out = self.ok(FOURWIRE + """
d = busdisplay.BusDisplay(bus, b"", width=8, height=8, auto_refresh=False)
print(d.refresh())                                  # the first manual refresh is not paced
print(d.refresh(target_frames_per_second=30))       # no paced call before: behind
print(d.refresh(target_frames_per_second=30))       # waits for its slot
time.sleep(0.1)
print(d.refresh(target_frames_per_second=30))       # 100 ms after the previous call: late
time.sleep(0.15)
try:
    d.refresh(target_frames_per_second=30, minimum_frames_per_second=10)
except RuntimeError as e:
    print(e)
d.auto_refresh = True
print(d.refresh(target_frames_per_second=30))
""")
        self.assertEqual(out, "True\nFalse\nTrue\nFalse\nBelow minimum frame rate\nTrue\n")

    def test_brightness_command(self):
        out = self.ok(FOURWIRE + """
d = busdisplay.BusDisplay(bus, b"", width=8, height=8, brightness_command=0x51, brightness=0.5,
    auto_refresh=False)
print(d.brightness)
try:
    d.brightness = 2
except ValueError as e:
    print(e)
""")
        self.assertEqual(out, "0.5\nbrightness must be 0-1\n")
        self.assertEqual(self.r.transfers()[:2], ["51", "7f"])

    def test_i2c_wire_bytes(self):
        # The register memory at 0x3c keeps what the bus wrote: the first byte after the
        # address selects a register and the rest are stored from there on.
        out = self.ok("""
import board, displayio, i2cdisplaybus, busdisplay
displayio.release_displays()
i2c = board.I2C()
bus = i2cdisplaybus.I2CDisplayBus(i2c, device_address=0x3c)
bus.send(0xAE, bytes((0xD5,)))
d = busdisplay.BusDisplay(bus, b"", width=8, height=8, color_depth=1, grayscale=True,
    pixels_in_byte_share_row=False, data_as_commands=True, set_column_command=0x21, set_row_command=0x22,
    single_byte_bounds=True, auto_refresh=False)
p = displayio.Palette(1)
p[0] = 0xFFFFFF
g = displayio.Group()
g.append(displayio.TileGrid(displayio.Bitmap(3, 8, 1), pixel_shader=p))
d.root_group = g
d.refresh()
displayio.release_displays()
buf = bytearray(3)
while not i2c.try_lock():
    pass
i2c.writeto(0x3c, b"\\x80")
i2c.readfrom_into(0x3c, buf)
print(buf.hex())
i2c.writeto(0x3c, b"\\x40")
buf = bytearray(8)
i2c.readfrom_into(0x3c, buf)
print(buf.hex())
i2c.unlock()
""")
        # 80 AE 80 D5 (the register 0x80 gets AE 80 D5); the window commands 80 21 80 00 80 07 ... end
        # there too, so only the pixel data's register 0x40 is checked after the refresh.
        lines = out.split("\n")
        self.assertEqual(lines[1], "ffffff0000000000")

    def test_i2c_commands_each_get_a_control_byte(self):
        out = self.ok("""
import board, displayio, i2cdisplaybus
displayio.release_displays()
i2c = board.I2C()
bus = i2cdisplaybus.I2CDisplayBus(i2c, device_address=0x3c)
bus.send(0xAE, bytes((0xD5,)))
displayio.release_displays()
buf = bytearray(3)
while not i2c.try_lock():
    pass
i2c.writeto(0x3c, b"\\x80")
i2c.readfrom_into(0x3c, buf)
print(buf.hex())
i2c.unlock()
""")
        self.assertEqual(out, "ae80d5\n")

    def test_i2c_errors(self):
        out = self.ok("""
import board, displayio, i2cdisplaybus
displayio.release_displays()
i2c = board.I2C()
try:
    i2cdisplaybus.I2CDisplayBus(i2c, device_address=0x3d)
except ValueError as e:
    print(e)
bus = i2cdisplaybus.I2CDisplayBus(i2c, device_address=0x3e)
try:
    bus.send(0xAE, b"")
except OSError as e:
    print("OSError", e.errno)
try:
    bus.reset()
except RuntimeError as e:
    print(e)
""")
        self.assertEqual(out, "Unable to find I2C Display at 3d\nOSError 5\nNo reset pin\n")


class EPaper(unittest.TestCase):
    """E-paper periods in board time: the board runs 20 times faster than the host."""

    def setUp(self):
        self.r = Run("--time-scale", "20")

    def tearDown(self):
        self.r.close()

    def test_refresh_period_busy_time_and_stop_sequence(self):
        out, err = self.r.run(FOURWIRE + """
d = epaperdisplay.EPaperDisplay(bus, b"\\x12\\x80\\x0a", b"\\x10\\x01\\x01", width=8, height=8, ram_width=8,
    ram_height=8, write_black_ram_command=0x24, refresh_display_command=0x20, refresh_time=70,
    seconds_per_frame=100)
d.root_group = displayio.Group()
print(d.time_to_refresh, d.busy)
d.refresh()
print(d.busy, 99 < d.time_to_refresh <= 100.1)
try:
    d.refresh()
except RuntimeError as e:
    print(e)
time.sleep(66)
print(d.busy)
time.sleep(5)
print(d.busy)
""", timeout=60)
        self.assertEqual(err, "")
        self.assertEqual(out, "0.0 False\nTrue True\nRefresh too soon\nTrue\nFalse\n")
        t = self.r.transfers()
        # start sequence, the black plane, the refresh command; the stop sequence once the 70 s passed
        self.assertEqual(t, ["12", "24", "00" * 8, "20", "10", "01"])

    def test_two_byte_lengths_and_tricolour_planes(self):
        out, err = self.r.run(FOURWIRE + """
d = epaperdisplay.EPaperDisplay(bus, b"\\x01\\x00\\x02\\xaa\\xbb", b"", width=8, height=1, ram_width=8,
    ram_height=1, write_black_ram_command=0x24, write_color_ram_command=0x26, highlight_color=0xFF0000,
    refresh_display_command=0x20, two_byte_sequence_length=True, refresh_time=1, seconds_per_frame=0)
p = displayio.Palette(3)
p[0] = 0xFFFFFF
p[1] = 0xFF0000
p[2] = 0x000000
bm = displayio.Bitmap(8, 1, 3)
bm[1] = 1
bm[2] = 2
g = displayio.Group()
g.append(displayio.TileGrid(bm, pixel_shader=p))
d.root_group = g
d.refresh()
""")
        self.assertEqual(err, "")
        t = self.r.transfers()
        # white red black white...: black plane 1001 1111, colour plane 0100 0000
        self.assertEqual(t, ["01", "aabb", "24", "9f", "26", "40", "20"])

    def test_sequence_checks(self):
        out, err = self.r.run(FOURWIRE + """
try:
    epaperdisplay.EPaperDisplay(bus, b"\\x12\\x05", b"", width=8, height=8, ram_width=8, ram_height=8,
        write_black_ram_command=0x24, refresh_display_command=0x20)
except ValueError as e:
    print(e)
try:
    epaperdisplay.EPaperDisplay(bus, b"", b"", width=8, height=8, ram_width=8, ram_height=8,
        write_black_ram_command=0x24, refresh_display_command=object())
except ValueError as e:
    print(e)
d = epaperdisplay.EPaperDisplay(bus, b"", b"", width=8, height=8, ram_width=8, ram_height=8,
    write_black_ram_command=0x24, refresh_display_command=b"\\x20\\x00")
try:
    d.show(None)
except AttributeError as e:
    print(e)
""")
        self.assertEqual(err, "")
        self.assertEqual(out, "Invalid start_sequence\nInvalid refresh_display_command\n"
                              ".show(x) removed. Use .root_group = x\n")


class Sharp(unittest.TestCase):
    def setUp(self):
        self.r = Run()

    def tearDown(self):
        self.r.close()

    def test_layout_vcom_and_busy_bus(self):
        out, err = self.r.run("""
import board, displayio, sharpdisplay, framebufferio
displayio.release_displays()
spi = board.SPI()
fb = sharpdisplay.SharpMemoryFramebuffer(spi, board.D9, 400, 240)
m = memoryview(fb)
print(len(m), hex(m[0]), hex(m[1]), hex(m[1 + 52]), m[52], m[104])
d = framebufferio.FramebufferDisplay(fb, auto_refresh=False)
p = displayio.Palette(1)
p[0] = 0xFFFFFF
t = displayio.TileGrid(displayio.Bitmap(8, 1, 1), pixel_shader=p)
g = displayio.Group()
g.append(t)
d.root_group = g
d.refresh()
print(hex(m[0]), hex(m[2]))
t.y = 1
d.refresh()
print(hex(m[0]), hex(m[2]), hex(m[54]))
spi.try_lock()
t.y = 2
d.refresh()
print(hex(m[0]))
spi.unlock()
t.y = 3
d.refresh()
print(hex(m[0]))
try:
    fb2 = sharpdisplay.SharpMemoryFramebuffer(spi, board.D8, 400, 240)
except RuntimeError as e:
    print(e)
displayio.release_displays()
try:
    sharpdisplay.SharpMemoryFramebuffer(spi, board.D9, 400, 256)   # line addresses are one byte
except ValueError as e:
    print(e)
j = None
displayio.release_displays()
fb = sharpdisplay.SharpMemoryFramebuffer(spi, board.D9, 176, 176, jdi_display=True)
m = memoryview(fb)
print(len(m), hex(m[0]), m[1 + 9 * 90])
""")
        self.assertEqual(err, "")
        # Black on white: 1 bits are white, the tile's white row shows as 0xff.
        self.assertEqual(out, "12482 0x80 0x80 0x40 0 0\n0xc0 0xff\n0x80 0x0 0xff\n0x80\n0xc0\n"
                              "Too many display busses; forgot displayio.release_displays() ?\n"
                              "height must be 1-255\n15842 0x90 10\n")




class PinLines(unittest.TestCase):
    """Chip-select and busy lines seen from outside the board."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        sock = os.path.join(self.tmp.name, "gpio.sock")
        self.r = Run("--gpio", sock)
        self.lines = Lines(sock)

    def tearDown(self):
        self.lines.close()
        self.r.close()
        self.tmp.cleanup()

    def test_sharp_chip_select_starts_low(self):
        out, err = self.r.run("""
import board, displayio, sharpdisplay
displayio.release_displays()
fb = sharpdisplay.SharpMemoryFramebuffer(board.SPI(), board.D9, 400, 240)
""")
        self.assertEqual(err, "")
        # Selected while high: idle low, so the panel ignores other devices' traffic.
        self.assertEqual(self.lines.ask("get D9").split()[1:3], ["0", "output"])

    def test_three_wire_fill_bits_end_with_a_chip_select_pulse(self):
        self.r.run("""
import board, displayio, fourwire
displayio.release_displays()
bus = fourwire.FourWire(board.SPI(), chip_select=board.D10)
""")
        cs = self.lines.ask("get D10").split()[0]   # the chip's name of the line
        self.assertEqual(self.lines.ask("watch"), "ok")
        out, err = self.r.run("bus.send(0x2A, b'')\n")
        self.assertEqual(err, "")
        changes = []
        while len(changes) < 4:
            parts = self.lines.line().split()
            if parts[0] == "change" and parts[2] == cs:
                changes.append(parts[3])
        # select, the pulse after the fill byte (high, low), deselect
        self.assertEqual(changes, ["0", "1", "0", "1"])

    def test_epaper_busy_line(self):
        self.assertEqual(self.lines.ask("set D3 1").split()[0], "ok")
        out, err = self.r.run(FOURWIRE + """
d = epaperdisplay.EPaperDisplay(bus, b"", b"\\x10\\x01\\x01", width=8, height=8, ram_width=8, ram_height=8,
    write_black_ram_command=0x24, refresh_display_command=0x20, busy_pin=board.D3, seconds_per_frame=0)
d.root_group = displayio.Group()
""")
        self.assertEqual(err, "")
        # The start sequence waits for busy only when it has entries; the panel is busy from the start.
        self.assertEqual(self.lines.ask("set D3 0").split()[0], "ok")
        out, err = self.r.run("d.refresh()\nprint(d.busy)\n")
        self.assertEqual((out, err), ("False\n", ""))   # the busy line is low: the refresh is over
        self.assertEqual(self.lines.ask("set D3 1").split()[0], "ok")
        out, err = self.r.run("d.root_group = displayio.Group()\nd.refresh()\n"
                              "try:\n    d.refresh()\nexcept RuntimeError as e:\n    print(e)\nprint(d.busy)\n")
        self.assertEqual((out, err), ("Refresh too soon\nTrue\n", ""))
        before = self.r.transfers()
        self.assertEqual(before[-1], "20")
        self.assertEqual(self.lines.ask("set D3 0").split()[0], "ok")
        out, err = self.r.run("print(d.busy)\n")
        self.assertEqual((out, err), ("False\n", ""))
        # The stop sequence followed once the line fell.
        self.assertEqual(self.r.transfers()[len(before):], ["10", "01"])


if __name__ == "__main__":
    unittest_main()
