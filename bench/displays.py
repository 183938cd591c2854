#!/usr/bin/python3
"""Display refresh speed: full-screen refreshes per second of a 320 x 240 RGB565 BusDisplay on
FourWire (the board's SPI at 24 MHz, a recorder on the chip select) with one full-screen TileGrid,
and with 50 small sprites moving over it; for each, the bytes sent on the bus per pixel shown
(window commands included). The peer is CPython with Pillow composing the same frames into RGB565
bytes in the same run; the ratio is Pillow's frame rate over the board's.

    /usr/bin/python3 bench/displays.py [--tw build/tarnwick] [--frames 20]
"""
import argparse
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from tw_board import Board  # noqa: E402

W, H = 320, 240

PROGRAM = """
import board, displayio, fourwire, busdisplay, time, random
displayio.release_displays()
bus = fourwire.FourWire(board.SPI(), command=board.D9, chip_select=board.D10)
d = busdisplay.BusDisplay(bus, b"", width=320, height=240, auto_refresh=False)
p = displayio.Palette(4)
for i, c in enumerate((0x000000, 0xFF0000, 0x00FF00, 0x0000FF)):
    p[i] = c
bg = displayio.Bitmap(320, 240, 4)
for y in range(0, 240, 8):
    for x in range(0, 320, 8):
        bg[x, y] = (x + y) % 4
g = displayio.Group()
g.append(displayio.TileGrid(bg, pixel_shader=p))
sprites = []
if {sprites}:
    sb = displayio.Bitmap(8, 8, 4)
    sb.fill(1)
    random.seed(1)
    for i in range({sprites}):
        t = displayio.TileGrid(sb, pixel_shader=p, x=random.randrange(300), y=random.randrange(220))
        g.append(t)
        sprites.append(t)
d.root_group = g
d.refresh()
t0 = time.monotonic_ns()
for f in range({frames}):
    if sprites:
        for t in sprites:
            t.x = (t.x + 3) % 300
    else:
        d.root_group = None   # a new root redraws the whole panel
        d.root_group = g
    d.refresh()
print((time.monotonic_ns() - t0) // 1000)
"""


def pillow_frames(frames, sprites):
    from PIL import Image
    import random
    bg = Image.new("RGB", (W, H))
    colors = [(0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255)]
    for y in range(0, H, 8):
        for x in range(0, W, 8):
            bg.putpixel((x, y), colors[(x + y) % 4])
    random.seed(1)
    pos = [[random.randrange(300), random.randrange(220)] for _ in range(sprites)]
    sprite = Image.new("RGB", (8, 8), colors[1])
    t0 = time.perf_counter()
    for f in range(frames):
        frame = bg.copy()
        for p in pos:
            p[0] = (p[0] + 3) % 300
            frame.paste(sprite, tuple(p))
        r, g, b = frame.split()
        # RGB565, big-endian as the panel takes it
        data = bytearray(W * H * 2)
        for i, (rr, gg, bb) in enumerate(zip(r.tobytes(), g.tobytes(), b.tobytes())):
            data[2 * i] = (rr & 0xF8) | (gg >> 5)
            data[2 * i + 1] = ((gg << 3) & 0xE0) | (bb >> 3)
    return (time.perf_counter() - t0) / frames


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tw", default=os.path.join(os.path.dirname(__file__), "..", "build", "tarnwick"))
    ap.add_argument("--frames", type=int, default=20)
    a = ap.parse_args()
    for name, sprites in (("one full-screen TileGrid", 0), ("50 moving sprites", 50)):
        with tempfile.TemporaryDirectory() as d:
            log = os.path.join(d, "spi.txt")
            board = Board(a.tw, "--dev", f"spi4:record,cs=D10,file={log}")
            try:
                board.enter_raw()
                before = os.path.getsize(log) if os.path.exists(log) else 0
                out, err = board.exec_raw(PROGRAM.format(frames=a.frames, sprites=sprites), timeout=600)
                if err:
                    print(err.decode())
                    return 1
                us = int(out.split()[-1])
            finally:
                board.close()
            sent = 0
            with open(log) as f:
                lines = f.readlines()
            # the frames after the first full refresh: the last transfers of the log
            frame_lines = [ln for ln in lines if "tx=" in ln]
            total = sum(len(ln.split("tx=")[1].strip()) // 2 for ln in frame_lines)
            first = W * H * 2   # the first full refresh's pixel bytes (windows aside)
            sent = max(total - first, 0)
        board_fps = a.frames / (us / 1e6)
        pil = pillow_frames(a.frames, sprites)
        print(f"{name}: {board_fps:.1f} refreshes/s on the board, {sent / (a.frames * W * H):.3f} bus bytes"
              f" per pixel shown; Pillow composes {1 / pil:.1f} frames/s (ratio {1 / pil / board_fps:.2f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
