#!/usr/bin/env python3
"""Graphics speed: fill, blit and rotozoom of a 240 x 240 16-bit bitmap, in pixels per second.

    bench/graphics.py [--tw build/tests/py/tw-run] [--runs 3]

Tarnwick runs one program on the host runner (the firmware's compiler, VM and heap): each
operation repeats over the whole bitmap, timed inside the program with time.monotonic_ns (best of
the runs). The peer is Pillow in CPython (/usr/bin/python3) on a 240 x 240 "I;16" image: fill is
Image.paste of a colour, blit is Image.paste of another image, rotozoom is Image.rotate by 30
degrees (nearest neighbour). The ratio is Tarnwick's rate over Pillow's."""
import argparse
import os
import subprocess
import sys

# Both programs time their operations alike: best of N runs, in pixels per second.
BEST = """
def best(f, reps):
    t = None
    for _ in range(N):
        t0 = time.monotonic_ns()
        for _ in range(reps):
            f()
        dt = time.monotonic_ns() - t0
        t = dt if t is None or dt < t else t
    return 240 * 240 * reps * 1e9 / t
"""

TW_PROGRAM = """
import bitmaptools, displayio, time
N = {runs}
b = displayio.Bitmap(240, 240, 65536)
s = displayio.Bitmap(240, 240, 65536)
for y in range(240):
    for x in range(0, 240, 7):
        s[x, y] = (x * y) & 0xFFFF
{best}
print("fill", best(lambda: b.fill(0x1234), 50))
print("blit", best(lambda: bitmaptools.blit(b, s, 0, 0), 20))
print("rotozoom", best(lambda: bitmaptools.rotozoom(b, s, angle=0.5236), 5))
"""

PIL_PROGRAM = """
import time
from PIL import Image
N = {runs}
b = Image.new("I;16", (240, 240))
s = Image.new("I;16", (240, 240))
px = s.load()
for y in range(240):
    for x in range(0, 240, 7):
        px[x, y] = (x * y) & 0xFFFF
{best}
print("fill", best(lambda: b.paste(0x1234, (0, 0, 240, 240)), 50))
print("blit", best(lambda: b.paste(s, (0, 0)), 20))
print("rotozoom", best(lambda: s.rotate(30, resample=Image.NEAREST), 5))
"""


def rates(argv, source):
    out = subprocess.run(argv, input=None, capture_output=True, text=True, timeout=600, **source)
    if out.returncode != 0:
        sys.exit("failed: %s\n%s%s" % (argv, out.stdout, out.stderr))
    return {line.split()[0]: float(line.split()[1]) for line in out.stdout.splitlines() if line.strip()}


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    p = argparse.ArgumentParser()
    p.add_argument("--tw", default=os.path.join(top, "build", "tests", "py", "tw-run"))
    p.add_argument("--runs", type=int, default=3)
    a = p.parse_args()
    path = "/tmp/tw-bench-graphics-%d.py" % os.getpid()
    with open(path, "w") as f:
        f.write(TW_PROGRAM.format(runs=a.runs, best=BEST))
    try:
        tw = rates([a.tw, path], {})
    finally:
        os.unlink(path)
    peer = rates(["/usr/bin/python3", "-c", PIL_PROGRAM.format(runs=a.runs, best=BEST)], {})
    print("%-10s %16s %16s %8s" % ("operation", "Tarnwick px/s", "Pillow px/s", "ratio"))
    for op in ("fill", "blit", "rotozoom"):
        print("%-10s %16.3g %16.3g %8.2f" % (op, tw[op], peer[op], tw[op] / peer[op]))


if __name__ == "__main__":
    main()
