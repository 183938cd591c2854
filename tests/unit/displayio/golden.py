#!/usr/bin/env python3
"""The golden matrix: scenes of bitmaps, palettes, colour converters, tile maps, groups, flips,
transposition and scales, each shown on an offscreen panel at every rotation and in 16-, 8-, 4-, 2- and
1-bit formats (both packings below 8 bits). This program writes each scene twice: as a Tarnwick
program for displayio_tests (run once over all of them, writing NAME.png and NAME.raw), and as
the picture Pillow draws from the scene's meaning, with the colour formulas applied here. The
panels must match exactly: the PNG pixel for pixel, the raw frame byte for byte.

Meaning of a scene, as drawn here: a tile grid's picture is its cells laid out row by row, each
cell the tile's rectangle of the bitmap (tiles numbered row by row over the bitmap), each value
coloured by the shader (a palette entry, or the value read in the converter's input colour
space; transparent entries and values past the palette draw nothing). flip_x mirrors that
picture left to right, flip_y top to bottom, and transpose_xy then swaps its axes. A group places
its layers at its position, in units of its parent's scale, and magnifies them by its own scale;
later layers cover earlier ones. The display rotation turns the whole picture clockwise onto the
panel. Uncovered pixels are 0."""
import os
import random
import subprocess
import sys

from PIL import Image

NATIVE_W, NATIVE_H = 24, 16

# (name, depth, grayscale, pixels_in_byte_share_row, reverse_pixels_in_byte, reverse_bytes_in_word)
FORMATS = [
    ("rgb565", 16, 0, 1, 0, 0),
    ("rgb565sw", 16, 0, 1, 0, 1),
    ("grey8", 8, 1, 1, 0, 0),
    ("rgb332", 8, 0, 1, 0, 0),
    ("grey4row", 4, 1, 1, 1, 0),
    ("grey4col", 4, 1, 0, 0, 0),
    ("rgbd4", 4, 0, 1, 0, 0),
    ("grey2col", 2, 1, 0, 1, 0),
    ("mono_row", 1, 1, 1, 1, 0),
    ("mono_col", 1, 1, 0, 0, 0),
    ("mono_colrev", 1, 1, 0, 1, 0),
]

# ---- scenes ---------------------------------------------------------------------------------


def random_grid(rng, flip_x=None, flip_y=None, transpose=None):
    tile_w, tile_h = rng.choice([(2, 2), (3, 2), (2, 3), (4, 4), (1, 1)])
    across, down = rng.randint(1, 3), rng.randint(1, 3)
    bw, bh = tile_w * across, tile_h * down
    kind = rng.choice(["palette", "palette", "palette", "converter"])
    grid = {
        "bw": bw, "bh": bh, "tile_w": tile_w, "tile_h": tile_h,
        "w": rng.randint(1, 4), "h": rng.randint(1, 4),
        "x": rng.randint(-2, 8), "y": rng.randint(-2, 6),
        "flip_x": rng.random() < 0.5 if flip_x is None else flip_x,
        "flip_y": rng.random() < 0.5 if flip_y is None else flip_y,
        "transpose": rng.random() < 0.5 if transpose is None else transpose,
        "kind": kind,
    }
    tiles = across * down
    grid["tiles"] = [rng.randrange(tiles) for _ in range(grid["w"] * grid["h"])]
    if kind == "palette":
        grid["value_count"] = 8
        grid["colors"] = [rng.randrange(0x1000000) for _ in range(rng.randint(3, 8))]
        grid["transparent"] = sorted(rng.sample(range(len(grid["colors"])), 1))
        grid["values"] = [rng.randrange(8) for _ in range(bw * bh)]
    else:
        space = rng.choice(["RGB565", "RGB565_SWAPPED", "BGR555", "L8"])
        grid["space"] = space
        grid["value_count"] = 256 if space == "L8" else 65536
        grid["values"] = [rng.randrange(grid["value_count"]) for _ in range(bw * bh)]
        grid["transparent_value"] = rng.choice(grid["values"])
    return grid


def background(rng):
    """A 6 x 6 opaque grid magnified 4 times: covers the panel at every rotation."""
    grid = {"bw": 6, "bh": 6, "tile_w": 6, "tile_h": 6, "w": 1, "h": 1, "x": 0, "y": 0,
            "flip_x": False, "flip_y": False, "transpose": False, "kind": "palette", "tiles": [0],
            "value_count": 4, "colors": [rng.randrange(0x1000000) for _ in range(4)], "transparent": []}
    grid["values"] = [rng.randrange(4) for _ in range(36)]
    return {"scale": 4, "x": 0, "y": 0, "layers": [grid]}


def random_scene(rng):
    layers = [background(rng)] if rng.random() < 0.7 else []
    for _ in range(rng.randint(2, 4)):
        group = {"scale": rng.randint(1, 3), "x": rng.randint(-3, 10), "y": rng.randint(-3, 8), "layers": []}
        for _ in range(rng.randint(1, 2)):
            group["layers"].append(random_grid(rng))
        if rng.random() < 0.3:
            inner = {"scale": rng.randint(1, 2), "x": rng.randint(0, 4), "y": rng.randint(0, 4),
                     "layers": [random_grid(rng)]}
            group["layers"].append(inner)
        layers.append(group)
    return {"scale": 1, "x": 0, "y": 0, "layers": layers}


def scenes():
    rng = random.Random(25)
    cases = []
    for fmt in FORMATS:
        for rotation in (0, 90, 180, 270):
            for k in range(2):
                cases.append((f"{fmt[0]}_r{rotation}_{k}", fmt, rotation, random_scene(rng)))
    # Every flip and transposition at every scale, alone on the panel, at each rotation.
    for rotation in (0, 90, 180, 270):
        for code in range(8):
            for scale in (1, 2, 3):
                grid = random_grid(rng, bool(code & 1), bool(code & 2), bool(code & 4))
                grid["x"], grid["y"] = 1, 1
                scene = {"scale": 1, "x": 0, "y": 0,
                         "layers": [{"scale": scale, "x": 1, "y": 0, "layers": [grid]}]}
                cases.append((f"orient_r{rotation}_c{code}_s{scale}", FORMATS[0], rotation, scene))
    return cases

# ---- the Tarnwick program of a scene ----------------------------------------------------------


def program(scene):
    lines = ["import displayio"]
    counter = [0]

    def name(prefix):
        counter[0] += 1
        return f"{prefix}{counter[0]}"

    def grid_code(g):
        b, s, t = name("b"), name("s"), name("t")
        lines.append(f"{b} = displayio.Bitmap({g['bw']}, {g['bh']}, {g['value_count']})")
        lines.append(f"for i, v in enumerate({g['values']!r}):\n    {b}[i] = v")
        if g["kind"] == "palette":
            lines.append(f"{s} = displayio.Palette({len(g['colors'])})")
            for i, c in enumerate(g["colors"]):
                lines.append(f"{s}[{i}] = {c:#x}")
            for i in g["transparent"]:
                lines.append(f"{s}.make_transparent({i})")
        else:
            lines.append(f"{s} = displayio.ColorConverter(input_colorspace=displayio.Colorspace.{g['space']})")
            lines.append(f"{s}.make_transparent({g['transparent_value']})")
        lines.append(f"{t} = displayio.TileGrid({b}, pixel_shader={s}, width={g['w']}, height={g['h']}, "
                     f"tile_width={g['tile_w']}, tile_height={g['tile_h']}, x={g['x']}, y={g['y']})")
        for i, tile in enumerate(g["tiles"]):
            lines.append(f"{t}[{i}] = {tile}")
        lines.append(f"{t}.flip_x = {g['flip_x']}\n{t}.flip_y = {g['flip_y']}\n{t}.transpose_xy = {g['transpose']}")
        return t

    def group_code(gr):
        n = name("g")
        lines.append(f"{n} = displayio.Group(scale={gr['scale']}, x={gr['x']}, y={gr['y']})")
        for layer in gr["layers"]:
            child = group_code(layer) if "layers" in layer else grid_code(layer)
            lines.append(f"{n}.append({child})")
        return n

    lines.append(f"root = {group_code(scene)}")
    return "\n".join(lines) + "\n"

# ---- the picture of a scene, drawn with Pillow ------------------------------------------------


def widen5(v):
    return (v << 3) | (v >> 2)


def converter_rgb(space, p):
    if space.endswith("_SWAPPED"):
        p = ((p & 0xFF) << 8) | ((p >> 8) & 0xFF)
        space = space[:-len("_SWAPPED")]
    if space == "RGB565":
        return ((p >> 11) & 0x1F) << 3, ((p >> 5) & 0x3F) << 2, (p & 0x1F) << 3
    if space == "BGR555":
        return widen5(p & 0x1F), widen5((p >> 5) & 0x1F), widen5((p >> 10) & 0x1F)
    if space == "L8":
        return p & 0xFF, p & 0xFF, p & 0xFF
    raise ValueError(space)


def shade(g, v):
    if g["kind"] == "palette":
        if v >= len(g["colors"]) or v in g["transparent"]:
            return None
        c = g["colors"][v]
        return (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF
    if v == g["transparent_value"]:
        return None
    return converter_rgb(g["space"], v)


def grid_picture(g):
    tw, th = g["tile_w"], g["tile_h"]
    across = g["bw"] // tw
    img = Image.new("RGBA", (g["w"] * tw, g["h"] * th), (0, 0, 0, 0))
    for cy in range(g["h"]):
        for cx in range(g["w"]):
            tile = g["tiles"][cy * g["w"] + cx]
            sx, sy = (tile % across) * tw, (tile // across) * th
            for y in range(th):
                for x in range(tw):
                    rgb = shade(g, g["values"][(sy + y) * g["bw"] + sx + x])
                    if rgb is not None:
                        img.putpixel((cx * tw + x, cy * th + y), rgb + (255,))
    if g["flip_x"]:
        img = img.transpose(Image.Transpose.FLIP_LEFT_RIGHT)
    if g["flip_y"]:
        img = img.transpose(Image.Transpose.FLIP_TOP_BOTTOM)
    if g["transpose"]:
        img = img.transpose(Image.Transpose.TRANSPOSE)
    return img


def draw(canvas, layer, origin, scale):
    if "layers" in layer:
        ox, oy = origin[0] + layer["x"] * scale, origin[1] + layer["y"] * scale
        for child in layer["layers"]:
            draw(canvas, child, (ox, oy), scale * layer["scale"])
        return
    pic = grid_picture(layer)
    pic = pic.resize((pic.width * scale, pic.height * scale), Image.Resampling.NEAREST)
    canvas.paste(pic, (origin[0] + layer["x"] * scale, origin[1] + layer["y"] * scale), pic)


def pixel_code(fmt, rgba):
    _, depth, grey, _, _, _ = fmt
    r, g, b, a = rgba
    if a == 0:
        return 0
    if depth == 16:
        return (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)
    if grey:
        luma = (r * 19 + g * 182 + b * 54) // 255
        return luma >> (8 - depth)
    if depth == 8:
        return (r >> 5) << 5 | (g >> 5) << 2 | (b >> 6)
    if depth == 4:
        return (r >> 7) << 3 | (g >> 7) << 2 | (b >> 7) << 1
    raise ValueError(fmt)


def expected_panel(fmt, rotation, scene):
    user_w, user_h = (NATIVE_H, NATIVE_W) if rotation % 180 else (NATIVE_W, NATIVE_H)
    canvas = Image.new("RGBA", (user_w, user_h), (0, 0, 0, 0))
    for layer in scene["layers"]:
        draw(canvas, layer, (scene["x"], scene["y"]), scene["scale"])
    codes = Image.new("I", canvas.size)
    codes.putdata([pixel_code(fmt, p) for p in canvas.getdata()])
    turn = {0: None, 90: Image.Transpose.ROTATE_270, 180: Image.Transpose.ROTATE_180,
            270: Image.Transpose.ROTATE_90}[rotation]   # Pillow's ROTATE_n turns counter-clockwise
    if turn is not None:
        codes = codes.transpose(turn)
    assert codes.size == (NATIVE_W, NATIVE_H)
    return codes


def expected_raw(fmt, codes):
    _, depth, _, share_row, reverse, swap = fmt
    w, h = codes.size
    px = codes.load()
    if depth == 16:
        return b"".join(px[x, y].to_bytes(2, "big" if swap else "little") for y in range(h) for x in range(w))
    if depth == 8:
        return bytes(px[x, y] for y in range(h) for x in range(w))
    per_byte = 8 // depth
    out = bytearray(w * h // per_byte)

    def put(byte, k, v):
        shift = depth * (per_byte - 1 - k) if reverse else depth * k
        out[byte] |= v << shift

    for y in range(h):
        for x in range(w):
            if share_row:   # per_byte neighbours of one row, row after row
                i = y * w + x
                put(i // per_byte, i % per_byte, px[x, y])
            else:           # per_byte neighbours of one column; bands of rows, column by column
                put((y // per_byte) * w + x, y % per_byte, px[x, y])
    return bytes(out)


def expected_png_pixel(fmt, code):
    _, depth, _, _, _, _ = fmt
    if depth == 16:
        return ((code >> 11) << 3, ((code >> 5) & 0x3F) << 2, (code & 0x1F) << 3)
    return code * 255 // ((1 << depth) - 1)   # Pillow reads n-bit grey scaled to 0..255


def main():
    runner, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    cases = scenes()
    with open(os.path.join(work, "scenes.txt"), "w") as f:
        for name, fmt, rotation, scene in cases:
            f.write(f"case {name} {NATIVE_W} {NATIVE_H} {rotation} {fmt[1]} {fmt[2]} {fmt[3]} {fmt[4]} {fmt[5]}\n")
            f.write(program(scene))
            f.write("end\n")
    for old in os.listdir(work):
        if old.endswith((".png", ".raw")):
            os.remove(os.path.join(work, old))
    env = dict(os.environ, TW_GOLDEN_SCENES=os.path.join(work, "scenes.txt"), TW_GOLDEN_OUT=work,
               GTEST_FILTER="Golden.*")
    run = subprocess.run([runner], env=env, capture_output=True, text=True, timeout=300)
    if run.returncode != 0:
        print(run.stdout[-4000:], run.stderr[-4000:])
        return 1
    failures = 0
    for name, fmt, rotation, scene in cases:
        codes = expected_panel(fmt, rotation, scene)
        problems = []
        with open(os.path.join(work, name + ".raw"), "rb") as f:
            raw = f.read()
        want_raw = expected_raw(fmt, codes)
        if raw != want_raw:
            first = next(i for i in range(min(len(raw), len(want_raw)) + 1)
                         if i >= len(raw) or i >= len(want_raw) or raw[i] != want_raw[i])
            problems.append(f"raw differs from byte {first} ({len(raw)} bytes, expected {len(want_raw)})")
        got = Image.open(os.path.join(work, name + ".png"))
        got.load()
        gp, cp = got.load(), codes.load()
        for y in range(NATIVE_H):
            for x in range(NATIVE_W):
                want = expected_png_pixel(fmt, cp[x, y])
                have = gp[x, y]
                if fmt[1] == 1:
                    have = 255 if have else 0
                if have != want:
                    problems.append(f"png pixel ({x},{y}) is {have}, expected {want}")
                    break
            if len(problems) > 1:
                break
        if problems:
            failures += 1
            codes.convert("L").save(os.path.join(work, name + ".expected.png"))
            print(f"FAIL {name}: " + "; ".join(problems))
    print(f"{len(cases) - failures} of {len(cases)} panels match")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
