#!/usr/bin/env python3
"""On-disk fonts made by the npm converter lv_font_conv from Debian's DejaVu and unifont files.

lv_font_conv_check.py TW_RUN

For each font: the converter writes the binary font and, separately, its own glyph images (the
"dump" format: one PNG per glyph plus font_info.json with each glyph's box). A program on tw-run
loads the binary font with lvfontio.OnDiskFont, writes a test string into a Terminal over the
font's cache bitmap and prints the pixels of every tile's slot. Each glyph's pixels must equal the
converter's image placed by its box (top row = ascent - (height + y)). Pillow drawing the same
font at the same size is a loose check only: most of the ink lands in the same cells.
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CONVERTER = os.path.join(HERE, "node_modules", ".bin", "lv_font_conv")
DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
UNIFONT = "/usr/share/fonts/opentype/unifont/unifont.otf"

# (name, font file, size, bpp, ranges, test string)
FONTS = [
    ("dejavu-12-1", DEJAVU, 12, 1, ["0x20-0x7E"], "Hello, World! gjpqy {}[]|~"),
    ("dejavu-16-4", DEJAVU, 16, 4, ["0x20-0x7E"], "Tarnwick 0123456789 @#$%&"),
    ("unifont-16-1", UNIFONT, 16, 1, ["0x20-0x7E", "0x4E00-0x4E0F", "0x3042-0x3050"],
     "ab\u4e00\u4e01c\u3042\u3044!"),
]

PROGRAM = r'''
import displayio, lvfontio, terminalio
with open("/font.lvfontbin", "wb") as f:
    f.write(FONT)
font = lvfontio.OnDiskFont("/font.lvfontbin", max_glyphs=64)
w, h = font.get_bounding_box()
bm = font.bitmap
slots = bm.width // w
grid = displayio.TileGrid(bm, pixel_shader=displayio.Palette(1 << BPP), width=40, height=2,
                          tile_width=w, tile_height=h)
t = terminalio.Terminal(grid, font)
t.write(TEXT)
print("box", w, h, slots)
x = 0
for ch in TEXT:
    tile = grid[x, 0]
    wide = x + 1 < 40 and grid[x + 1, 0] == tile + 1 and ord(ch) > 0x2000
    cols = 2 * w if wide else w
    rows = []
    for y in range(h):
        rows.append("".join("%x" % bm[tile * w + c, y] for c in range(cols)))
    print("glyph", ord(ch), " ".join(rows))
    x += 2 if wide else 1
'''


def skip(why):
    print("SKIP:", why)
    sys.exit(77)


def convert(font, size, bpp, ranges, fmt, out):
    cmd = [CONVERTER, "--size", str(size), "--bpp", str(bpp), "--format", fmt, "--font", font]
    for r in ranges:
        cmd += ["-r", r]
    cmd += ["--no-compress", "--no-prefilter", "--no-kerning", "-o", out]
    subprocess.run(cmd, check=True, capture_output=True, timeout=120)


def head_ascent(path):
    with open(path, "rb") as f:
        data = f.read(48)
    return struct.unpack_from("<H", data, 8 + 8)[0]


def expected_cell(info, png_dir, code, ascent, width, height, bpp):
    """The converter's image of one glyph placed in a cell of width x height, as levels.

    A dump image is the glyph's box wide and a whole line high (dark ink on white), its baseline
    typoDescent rows above its bottom; the cell's baseline is `ascent` rows below its top."""
    from PIL import Image

    glyph = next(g for g in info["glyphs"] if g["code"] == code)
    box = glyph["bbox"]
    cell = [[0] * width for _ in range(height)]
    path = os.path.join(png_dir, "%x.png" % code)
    if box["width"] == 0 or box["height"] == 0 or not os.path.exists(path):
        return cell
    img = Image.open(path).convert("L")
    baseline = img.size[1] + info["typoDescent"]
    shift = ascent - baseline
    levels = (1 << bpp) - 1
    for row in range(img.size[1]):
        for col in range(img.size[0]):
            x, y = box["x"] + col, row + shift
            level = ((255 - img.getpixel((col, row))) * levels + 127) // 255
            if 0 <= x < width and 0 <= y < height:
                cell[y][x] = level
    return cell


def pillow_ink(font, size, ch, width, height, ascent):
    """Where Pillow draws the glyph in a cell: a set of (x, y) with any ink."""
    from PIL import Image, ImageDraw, ImageFont

    f = ImageFont.truetype(font, size)
    img = Image.new("L", (width, height), 0)
    ImageDraw.Draw(img).text((0, ascent), ch, font=f, fill=255, anchor="ls")
    return {(x, y) for y in range(height) for x in range(width) if img.getpixel((x, y)) > 96}


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    tw_run = sys.argv[1]
    if not os.path.exists(CONVERTER):
        skip("lv_font_conv is not installed (tools/setup)")
    for path in (DEJAVU, UNIFONT):
        if not os.path.exists(path):
            skip(path + " is missing (tools/setup)")
    try:
        import PIL  # noqa: F401
    except ImportError:
        skip("python3-pil is missing")
    failures = 0
    for name, font, size, bpp, ranges, text in FONTS:
        with tempfile.TemporaryDirectory() as work:
            binary = os.path.join(work, name + ".lvfontbin")
            dump = os.path.join(work, "dump")
            convert(font, size, bpp, ranges, "bin", binary)
            convert(font, size, bpp, ranges, "dump", dump)
            with open(os.path.join(dump, "font_info.json")) as f:
                info = json.load(f)
            with open(binary, "rb") as f:
                data = f.read()
            program = "FONT = %r\nBPP = %d\nTEXT = %r\n" % (data, bpp, text) + PROGRAM
            src = os.path.join(work, "prog.py")
            with open(src, "w") as f:
                f.write(program)
            env = dict(os.environ, TW_RUN_FLASH=os.path.join(work, "flash.img"))
            got = subprocess.run([tw_run, src], capture_output=True, timeout=120, env=env, text=True)
            lines = got.stdout.splitlines()
            if got.returncode != 0 or not lines or not lines[0].startswith("box"):
                print("FAIL %s: tw-run said\n%s%s" % (name, got.stdout, got.stderr))
                failures += 1
                continue
            _, w, h, slots = lines[0].split()
            w, h = int(w), int(h)
            ascent = head_ascent(binary)
            loose_total = loose_hit = 0
            for line in lines[1:]:
                parts = line.split()
                code = int(parts[1])
                rows = parts[2:]
                cols = len(rows[0])
                ours = [[int(c, 16) for c in r] for r in rows]
                want = expected_cell(info, dump, code, ascent, cols, h, bpp)
                if ours != want:
                    failures += 1
                    print("FAIL %s U+%04X: cache pixels differ from the converter's image" % (name, code))
                    for a, b in zip(ours, want):
                        print("  " + "".join("%x" % v for v in a) + "   " + "".join("%x" % v for v in b))
                if font == DEJAVU and chr(code) != " ":
                    ink = {(x, y) for y in range(h) for x in range(cols) if ours[y][x]}
                    theirs = pillow_ink(font, size, chr(code), cols, h, ascent)
                    loose_total += len(ink)
                    loose_hit += len(ink & theirs)
            count = len(lines) - 1
            print("ok   %s: %d glyphs, cell %dx%d, %s slots" % (name, count, w, h, slots))
            if count != len(text):
                failures += 1
                print("FAIL %s: %d glyphs for %d characters" % (name, count, len(text)))
            if loose_total and loose_hit < loose_total // 2:
                failures += 1
                print("FAIL %s: Pillow puts ink elsewhere (%d of %d)" % (name, loose_hit, loose_total))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
