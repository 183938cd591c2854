#!/usr/bin/env python3
"""OnDiskBitmap and vectorio on an offscreen display, checked independently.

OnDiskBitmap: BMP files written here by ImageMagick (12-byte BMP2, 40-byte BMP3 and 124-byte
headers, a 108-byte header cut from one, palettes of 1, 4 and 8 bits, RGB565 and RGB555 bit
fields, 24 and 32 bits), plus files edited here (top-down rows, a pixel array past 64 KiB, 7FFF
in a plain 16-bit file) are shown through a TileGrid on a 24-bit panel and compared with what
Pillow decodes, pixel for pixel (16-bit sources at their own 5 or 6 bits per channel). Broken and
unsupported files must give their messages. Then a fixed-seed mutation fuzz of the same files.

vectorio: scenes of circles, rectangles and polygons are drawn on 16-, 24-, 8-bit grey and
1-bit panels and compared exactly with a model of the inside rules written here.

    graphics.py GRAPHICS_TESTS OUT_DIR
"""
import os
import shutil
import struct
import subprocess
import sys

from PIL import Image

CONVERT = "/usr/bin/convert"
FAILURES = []


def fail(msg):
    FAILURES.append(msg)
    print("FAIL:", msg)


# ---- BMP files ------------------------------------------------------------------------------

def make_sources(work):
    import random
    rng = random.Random(27)
    src = Image.new("RGB", (13, 7))
    src.putdata([(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(13 * 7)])
    src.save(os.path.join(work, "src.png"))
    mono = Image.new("RGB", (10, 10))
    mono.putdata([(255, 255, 255) if rng.random() < 0.5 else (0, 0, 0) for _ in range(100)])
    mono.save(os.path.join(work, "mono.png"))


# name: (source, ImageMagick output format and options, bits per channel of a 16-bit file)
CONVERSIONS = {
    "bmp2_p8": ("src", "BMP2", ["-colors", "200", "-type", "Palette"]),
    "bmp2_p4": ("src", "BMP2", ["-colors", "16", "-type", "Palette"]),
    "bmp3_p8": ("src", "BMP3", ["-colors", "200", "-type", "Palette", "-compress", "None"]),
    "bmp3_p4": ("src", "BMP3", ["-colors", "16", "-type", "Palette"]),
    "bmp3_p1": ("src", "BMP3", ["-colors", "2", "-type", "Palette"]),
    "bmp3_mono10": ("mono", "BMP3", ["-type", "Bilevel"]),
    "bmp3_t24": ("src", "BMP3", ["-type", "TrueColor"]),
    "bmp5_t24": ("src", "BMP", ["-type", "TrueColor"]),
    "bmp5_t32": ("src", "BMP", ["-type", "TrueColorAlpha"]),
    "bmp5_p4": ("src", "BMP", ["-colors", "16", "-type", "Palette"]),
    "bmp5_rgb565": ("src", "BMP", ["-define", "bmp:subtype=RGB565"]),
    "bmp5_rgb555": ("src", "BMP", ["-define", "bmp:subtype=RGB555"]),
    "rle": ("src", "BMP3", ["-colors", "200", "-type", "Palette", "-compress", "RLE"]),
}


def convert_all(work):
    files = {}
    for name, (source, fmt, options) in CONVERSIONS.items():
        path = os.path.join(work, name + ".bmp")
        subprocess.run([CONVERT, os.path.join(work, source + ".png")] + options + ["%s:%s" % (fmt, path)], check=True)
        files[name] = open(path, "rb").read()
    return files


def u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


def put32(data, at, value, signed=False):
    data = bytearray(data)
    struct.pack_into("<i" if signed else "<I", data, at, value)
    return bytes(data)


def edited(files):
    """Files made from ImageMagick's by editing headers."""
    out = {}
    t24 = files["bmp3_t24"]
    offset = u32(t24, 10)
    width, height = struct.unpack_from("<ii", t24, 18)
    stride = (width * 3 + 3) // 4 * 4
    rows = [t24[offset + i * stride: offset + (i + 1) * stride] for i in range(height)]
    out["topdown_t24"] = put32(t24[:offset], 22, -height, signed=True) + b"".join(reversed(rows))
    # The pixel array beyond 64 KiB: a 16-bit offset would land in the padding.
    pad = 70000
    out["far_t24"] = put32(t24[:offset], 10, offset + pad) + b"\x55" * pad + t24[offset:]
    # A 108-byte header: the 124-byte one without its last 16 bytes.
    v5 = files["bmp5_t24"]
    v4 = put32(put32(v5[:14 + 108], 14, 108), 10, u32(v5, 10) - 16) + v5[14 + 124:]
    out["bmp4_t24"] = v4
    v5 = files["bmp5_rgb565"]
    out["bmp4_rgb565"] = put32(put32(v5[:14 + 108], 14, 108), 10, u32(v5, 10) - 16) + v5[14 + 124:]
    return out


def plain16(pixels, width):
    """A 16-bit file with a 40-byte header and no bit fields (RGB555)."""
    height = len(pixels) // width
    stride = (width * 2 + 3) // 4 * 4
    body = b""
    for y in reversed(range(height)):
        row = b"".join(struct.pack("<H", p) for p in pixels[y * width:(y + 1) * width])
        body += row + b"\0" * (stride - len(row))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(body), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 16, 0, len(body), 0, 0, 0, 0)
    return header + info + body


BMP_SOURCE = """import displayio
odb = displayio.OnDiskBitmap('/img.bmp')
root = displayio.Group()
root.append(displayio.TileGrid(odb, pixel_shader=odb.pixel_shader))
"""


def expected_rgb(data):
    im = Image.open(__import__("io").BytesIO(data))
    im.load()
    return im.convert("RGB")


def frame24(raw, w, h):
    return [(raw[3 * i + 2], raw[3 * i + 1], raw[3 * i]) for i in range(w * h)]


def check_bmp(name, data, raw):
    im = expected_rgb(data)
    w, h = im.size
    got = frame24(raw, w, h)
    want = list(im.getdata())
    bits = struct.unpack_from("<H", data, 28)[0] if u32(data, 14) != 12 else 0
    g_mask = u32(data, 58) if bits == 16 and (u32(data, 14) > 55 or u32(data, 30) == 3) else 0x03E0
    if bits == 16:
        # Compared at the file's own precision: 5 bits, 6 for RGB565 green.
        gshift = 2 if g_mask == 0x07E0 else 3
        q = lambda c: (c[0] >> 3, c[1] >> gshift, c[2] >> 3)
        got, want = [q(c) for c in got], [q(c) for c in want]
    bad = [i for i in range(w * h) if got[i] != want[i]]
    if bad:
        i = bad[0]
        fail("%s: %d pixels differ, first at (%d, %d): %s, Pillow %s" % (name, len(bad), i % w, i // w, got[i], want[i]))


def bmp_cases(files, work):
    cases, checks = [], []
    good = dict(files)
    del good["rle"]
    good.update(edited(files))
    for name, data in sorted(good.items()):
        path = os.path.join(work, name + ".bmp")
        open(path, "wb").write(data)
        im = expected_rgb(data)
        cases.append(("odb_" + name, im.size[0], im.size[1], 24, 0, BMP_SOURCE, [("/img.bmp", path)]))
        checks.append(("odb_" + name, lambda raw, n=name, d=data: check_bmp(n, d, raw)))
    # 0x7FFF in a plain 16-bit file is F8F8F8.
    path = os.path.join(work, "white555.bmp")
    open(path, "wb").write(plain16([0x7FFF, 0x001F, 0x03E0, 0x7C00], 2))
    cases.append(("odb_white555", 2, 2, 24, 0, BMP_SOURCE, [("/img.bmp", path)]))
    checks.append(("odb_white555", lambda raw: frame24(raw, 2, 2) == [(0xF8, 0xF8, 0xF8), (0, 0, 0xF8),
                                                                      (0, 0xF8, 0), (0xF8, 0, 0)]
                   or fail("7FFF: %s" % frame24(raw, 2, 2))))
    # A file that declares one colour is shown through a black and white palette.
    p1 = files["bmp3_p1"]
    path = os.path.join(work, "one_color.bmp")
    open(path, "wb").write(put32(p1, 46, 1))
    im = Image.open(path)
    indices = list(Image.open(__import__("io").BytesIO(p1)).getdata())
    cases.append(("odb_one_color", im.size[0], im.size[1], 24, 0, BMP_SOURCE, [("/img.bmp", path)]))
    checks.append(("odb_one_color", lambda raw, w=im.size[0], h=im.size[1], idx=indices:
                   frame24(raw, w, h) == [(255, 255, 255) if i else (0, 0, 0) for i in idx]
                   or fail("one colour: not black and white by index")))
    # Stride: a 1-bit 10 x 10 file has 4-byte rows.
    mono = files["bmp3_mono10"]
    if len(mono) - u32(mono, 10) != 40:
        fail("mono10 from ImageMagick is not 10 rows of 4 bytes")
    # Refused files and their messages.
    t24, p8 = files["bmp3_t24"], files["bmp3_p8"]
    invalid = "ValueError('Invalid file',)"
    refused = {
        "not_bm": (b"XY" + t24[2:], invalid),
        "short": (t24[:20], invalid),
        "short_info": (t24[:40], invalid),
        "rle": (files["rle"], "ValueError('RLE-compressed BMP not supported',)"),
        "header56": (put32(t24, 14, 56),
                     "ValueError('Only Windows format, uncompressed BMP supported: given header size is 56',)"),
        "header64": (put32(t24, 14, 64),
                     "ValueError('Only Windows format, uncompressed BMP supported: given header size is 64',)"),
        "bpp0": (t24[:28] + b"\0\0" + t24[30:], invalid),
        "bpp3": (t24[:28] + b"\3\0" + t24[30:], invalid),
        "bpp40": (t24[:28] + b"\x28\0" + t24[30:], invalid),
        "colors300": (put32(p8, 46, 300), invalid),
        "colors_huge": (put32(p8, 46, 0xFFFFFFFF), invalid),
        "width_64k": (put32(t24, 18, 0x10000), invalid),
        "width_40000": (put32(t24, 18, 40000), invalid),
        "width_negative": (put32(t24, 18, -13, signed=True), invalid),
        "height_0": (put32(t24, 22, 0), invalid),
        "height_-40000": (put32(t24, 22, -40000, signed=True), invalid),
        "palette_short": (p8[:200], "ValueError('Unable to read color palette data',)"),
    }
    for name, (data, message) in sorted(refused.items()):
        path = os.path.join(work, "bad_" + name + ".bmp")
        open(path, "wb").write(data)
        cases.append(("bad_" + name, 4, 4, 24, 0, BMP_SOURCE, [("/img.bmp", path)]))
        checks.append(("bad_" + name, message))
    typed = "TypeError('file must be a file opened in byte mode',)"
    for name, source in [("type_int", "import displayio\ndisplayio.OnDiskBitmap(42)\n"),
                         ("type_text", "import displayio\ndisplayio.OnDiskBitmap(open('/img.bmp'))\n")]:
        cases.append((name, 4, 4, 24, 0, source, [("/img.bmp", os.path.join(work, "bmp3_t24.bmp"))]))
        checks.append((name, typed))
    return cases, checks


# ---- vectorio -------------------------------------------------------------------------------

def circle_inside(r, x, y):
    ax, ay = abs(x), abs(y)
    return ax + ay <= r or (ax <= r and ay <= r and ax * ax + ay * ay <= r * r)


def rectangle_inside(w, h, x, y):
    return 0 <= x < w and 0 <= y < h


def polygon_inside(points, x, y):
    winding = 0
    for k, (x1, y1) in enumerate(points):
        x2, y2 = points[(k + 1) % len(points)]
        side = (x2 - x1) * (y - y1) - (x - x1) * (y2 - y1)
        if y1 <= y:
            if y2 > y and side > 0:
                winding += 1
        elif y2 <= y and side < 0:
            winding -= 1
    return winding != 0


COLORS = [0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0x808080, 0xFFFF00]
TRANSPARENT = 4
W, H = 24, 16
STAR = [(7, 0), (11, 13), (0, 5), (14, 5), (3, 13)]
CONCAVE_L = [(0, 0), (8, 0), (8, 2), (3, 2), (3, 7), (0, 7)]
CONCAVE_V = [(0, 0), (5, 6), (10, 0), (5, 3)]
TRIANGLE_CW = [(0, 0), (6, 0), (0, 5)]
TRIANGLE_CCW = [(0, 0), (0, 5), (6, 0)]

# Each scene: shapes bottom to top, (kind, geometry, x, y, color_index); optional group (x, y, scale).
SCENES = {
    "mixed": [("circle", 4, 5, 5, 1), ("rectangle", (6, 3), 12, 2, 2), ("polygon", TRIANGLE_CW, 14, 8, 3)],
    "triangle_ccw": [("polygon", TRIANGLE_CCW, 14, 8, 3), ("polygon", TRIANGLE_CCW, -2, -1, 1)],
    "star": [("polygon", STAR, 5, 1, 5)],
    "concave": [("polygon", CONCAVE_L, 2, 3, 1), ("polygon", CONCAVE_V, 12, 4, 2)],
    "clipped": [("circle", 5, -2, 14, 0), ("rectangle", (8, 4), 20, -1, 2), ("polygon", [(-5, -5), (6, 2), (0, 9)], 0, 0, 3)],
    "overlap": [("rectangle", (10, 10), 2, 2, 1), ("circle", 3, 6, 6, 2), ("rectangle", (5, 5), 4, 4, 65535)],
    "transparent": [("rectangle", (10, 8), 1, 1, 1), ("rectangle", (4, 4), 3, 3, TRANSPARENT)],
    "radius0": [("circle0", 0, 7, 7, 0), ("circle", 1, 2, 2, 3)],
}
GROUPED = {"scaled": ((3, 1, 2), [("circle", 3, 4, 3, 1), ("rectangle", (2, 2), 0, 0, 2)])}

PANELS = [("rgb565", 16, 0), ("rgb888", 24, 0), ("grey8", 8, 1), ("mono", 1, 1)]


def scene_source(shapes, group=None):
    lines = ["import displayio, vectorio",
             "p = displayio.Palette(%d)" % len(COLORS)]
    lines += ["p[%d] = 0x%06X" % (i, c) for i, c in enumerate(COLORS)]
    lines += ["p.make_transparent(%d)" % TRANSPARENT, "root = displayio.Group()"]
    holder = "root"
    if group is not None:
        lines.append("g = displayio.Group(x=%d, y=%d, scale=%d)" % group)
        lines.append("root.append(g)")
        holder = "g"
    for kind, geometry, x, y, ci in shapes:
        if kind == "circle":
            make = "vectorio.Circle(pixel_shader=p, radius=%d, x=%d, y=%d, color_index=%d)" % (geometry, x, y, ci)
        elif kind == "circle0":
            make = "vectorio.Circle(pixel_shader=p, radius=3, x=%d, y=%d, color_index=%d)" % (x, y, ci)
        elif kind == "rectangle":
            make = "vectorio.Rectangle(pixel_shader=p, width=%d, height=%d, x=%d, y=%d, color_index=%d)" % (
                geometry + (x, y, ci))
        else:
            make = "vectorio.Polygon(pixel_shader=p, points=%r, x=%d, y=%d, color_index=%d)" % (geometry, x, y, ci)
        lines.append("s = " + make)
        if kind == "circle0":
            lines.append("s.radius = 0")
        lines.append("%s.append(s)" % holder)
    return "\n".join(lines) + "\n"


def model_scene(shapes, group=None, w=W, h=H):
    """The colour (or None) of every pixel of a w x h display."""
    gx, gy, scale = group if group is not None else (0, 0, 1)
    out = []
    for py in range(h):
        for px in range(w):
            color = None
            for kind, geometry, x, y, ci in shapes:
                sx, sy = px - gx - scale * x, py - gy - scale * y
                if kind in ("circle", "circle0"):
                    inside = circle_inside(geometry, sx, sy)
                elif kind == "rectangle":
                    inside = rectangle_inside(geometry[0], geometry[1], sx, sy)
                else:
                    inside = polygon_inside(geometry, sx, sy)
                if inside and ci != 65535:
                    color = "t" if ci == TRANSPARENT else COLORS[ci]
            out.append(color)
    return out


def encode(colors, depth):
    def luma(c):
        r, g, b = c >> 16, (c >> 8) & 0xFF, c & 0xFF
        return (r * 19 + g * 182 + b * 54) // 255
    values = []
    for c in colors:
        if c is None or c == "t":
            values.append(0)
        elif depth == 16:
            values.append(((c >> 19) & 0x1F) << 11 | ((c >> 10) & 0x3F) << 5 | ((c >> 3) & 0x1F))
        elif depth == 24:
            values.append(c)
        else:
            values.append(luma(c) >> (8 - depth))
    if depth >= 8:
        return b"".join(v.to_bytes(depth // 8, "little") for v in values)
    out = bytearray((len(values) * depth + 7) // 8)
    for i, v in enumerate(values):
        out[i * depth // 8] |= v << (depth * (i % (8 // depth)))
    return bytes(out)


def vectorio_cases():
    cases, checks = [], []
    scenes = [(n, s, None) for n, s in SCENES.items()] + [(n, s, g) for n, (g, s) in GROUPED.items()]
    for name, shapes, group in scenes:
        want = model_scene(shapes, group)
        if not any(c is not None for c in want):
            fail("scene %s draws nothing" % name)
        for panel, depth, gray in PANELS:
            case = "vec_%s_%s" % (name, panel)
            cases.append((case, W, H, depth, gray, scene_source(shapes, group), []))
            checks.append((case, lambda raw, w=encode(want, depth), c=case: raw == w or fail(
                "%s: frame differs from the model at bytes %s" % (c, [i for i in range(len(w)) if i < len(raw) and raw[i] != w[i]][:8]))))
    # The display rotation puts a transposed or mirrored placement into the root's transform: the
    # model's picture turned clockwise onto the native panel.
    turns = {90: Image.Transpose.ROTATE_270, 180: Image.Transpose.ROTATE_180, 270: Image.Transpose.ROTATE_90}
    for name in ("mixed", "star", "concave", "scaled"):
        shapes, group = (SCENES[name], None) if name in SCENES else (GROUPED[name][1], GROUPED[name][0])
        for rotation, turn in turns.items():
            uw, uh = (H, W) if rotation % 180 else (W, H)
            want = model_scene(shapes, group, uw, uh)
            im = Image.new("I", (uw, uh))
            im.putdata([int.from_bytes(encode([c], 16), "little") for c in want])
            native = list(im.transpose(turn).getdata())
            raw = b"".join(v.to_bytes(2, "little") for v in native)
            case = "vec_%s_r%d" % (name, rotation)
            cases.append((case, W, H, 16, 0, scene_source(shapes, group), [], rotation))
            checks.append((case, lambda got, w=raw, c=case: got == w or fail("%s: frame differs from the model" % c)))
    # The star's centre and the two triangle windings.
    if model_scene(SCENES["star"])[8 * W + 12] is None:
        fail("model: star centre not filled")
    cw = model_scene([("polygon", TRIANGLE_CW, 14, 8, 3)])
    ccw = model_scene([("polygon", TRIANGLE_CCW, 14, 8, 3)])
    if cw != ccw:
        fail("model: windings differ")
    return cases, checks


# ---- running --------------------------------------------------------------------------------

def main():
    exe, out = sys.argv[1], sys.argv[2]
    if not os.path.exists(CONVERT):
        print("skipped: ImageMagick's convert is not installed (tools/setup installs it)")
        return 77
    shutil.rmtree(out, ignore_errors=True)
    work = os.path.join(out, "files")
    os.makedirs(work)
    make_sources(work)
    files = convert_all(work)
    cases, checks = bmp_cases(files, work)
    vcases, vchecks = vectorio_cases()
    cases += vcases
    checks += vchecks
    with open(os.path.join(out, "cases.txt"), "w") as f:
        for case in cases:
            name, w, h, depth, gray, source, attached = case[:7]
            rotation = case[7] if len(case) > 7 else 0
            f.write("case %s %d %d %d %d %d\n" % (name, w, h, depth, gray, rotation))
            for drive, host in attached:
                f.write("#file %s %s\n" % (drive, host))
            f.write(source + "end\n")
    env = dict(os.environ, TW_GRAPHICS_CASES=os.path.join(out, "cases.txt"), TW_GRAPHICS_OUT=out,
               GTEST_FILTER="Cases.Render")
    r = subprocess.run([exe], env=env, capture_output=True, text=True)
    if r.returncode != 0:
        print(r.stdout[-3000:], r.stderr[-3000:])
        fail("rendering failed")
    for name, check in checks:
        raw_path, err_path = os.path.join(out, name + ".raw"), os.path.join(out, name + ".err")
        err = open(err_path).read() if os.path.exists(err_path) else None
        if isinstance(check, str):
            if err != check:
                fail("%s: %r, expected %r" % (name, err, check))
            continue
        if err is not None:
            fail("%s raised %s" % (name, err))
            continue
        if not os.path.exists(raw_path):
            fail("%s: no frame" % name)
            continue
        check(open(raw_path, "rb").read())
    # The fuzz: the good files' headers mutated.
    seeds = os.path.join(out, "seeds.txt")
    with open(seeds, "w") as f:
        for name in sorted(files):
            f.write(os.path.join(work, name + ".bmp") + "\n")
    env = dict(os.environ, TW_GRAPHICS_SEEDS=seeds, GTEST_FILTER="Cases.Fuzz")
    r = subprocess.run([exe], env=env, capture_output=True, text=True)
    print("\n".join(l for l in r.stdout.splitlines() if l.startswith("fuzz:")))
    if r.returncode != 0:
        print(r.stdout[-3000:], r.stderr[-3000:])
        fail("fuzz failed")
    print("%d cases, %d failures" % (len(checks), len(FAILURES)))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
