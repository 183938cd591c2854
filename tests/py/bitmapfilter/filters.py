# bitmapfilter against a small model written here: box blur, masks, ChannelScale and ChannelMixer,
# lookup (clamped), blend and blend_precompute, and the argument, depth and read-only checks.
import bitmapfilter
import displayio


def show(label, fn):
    try:
        print(label, fn())
    except Exception as e:
        print(label, type(e).__name__, e)


def swap(v):
    return ((v & 0xFF) << 8) | (v >> 8)


def split(s):
    p = swap(s)
    return (p >> 11) & 0x1F, (p >> 5) & 0x3F, p & 0x1F


def join(r, g, b):
    return swap(r << 11 | g << 5 | b)


def bitmap(w, h, values):
    b = displayio.Bitmap(w, h, 65536)
    for i, v in enumerate(values):
        b[i % w, i // w] = v
    return b


def values(b):
    return [b[x, y] for y in range(b.height) for x in range(b.width)]


W, H = 5, 4
seed = 12345


def rnd():
    global seed
    seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
    return seed >> 8


src = [join(rnd() % 32, rnd() % 64, rnd() % 32) for _ in range(W * H)]


def model_blur(px):
    # 3x3 of ones, mul 1/9: R = (round(65536 / 9) * sum) >> 16, edges repeated.
    m = (65536 * 2 + 9) // 18
    out = []
    for y in range(H):
        for x in range(W):
            sums = [0, 0, 0]
            for dy in (-1, 0, 1):
                for dx in (-1, 0, 1):
                    xx = min(max(x + dx, 0), W - 1)
                    yy = min(max(y + dy, 0), H - 1)
                    for c, v in enumerate(split(px[yy * W + xx])):
                        sums[c] += v
            out.append(join(min(31, (m * sums[0]) >> 16), min(63, (m * sums[1]) >> 16), min(31, (m * sums[2]) >> 16)))
    return out


b = bitmap(W, H, src)
print("box blur", bitmapfilter.morph(b, [1] * 9) is b, values(b) == model_blur(src))
mask = displayio.Bitmap(W, H, 2)
mask[1, 1] = 1
mask[4, 3] = 1
b = bitmap(W, H, src)
bitmapfilter.morph(b, [1] * 9, mask=mask)
want = model_blur(src)
want[1 * W + 1] = src[1 * W + 1]
want[3 * W + 4] = src[3 * W + 4]
print("masked blur", values(b) == want)
for n in (4, 8, 10, 0):
    show("weights %d" % n, lambda: bitmapfilter.morph(bitmap(W, H, src), [1] * n))
show("weights len", lambda: bitmapfilter.morph(bitmap(W, H, src), 5))

b = bitmap(W, H, src)
bitmapfilter.mix(b, bitmapfilter.ChannelScale(1, 1, 1))
print("scale identity", values(b) == src)
bitmapfilter.mix(b, bitmapfilter.ChannelMixer(0, 0, 0, 0, 0, 0, 0, 0, 0))
print("mixer zero", values(b) == [0] * (W * H))
b = bitmap(W, H, src)
bitmapfilter.mix(b, bitmapfilter.ChannelScaleOffset(1, 1, 1, 1, 1, 1), mask=mask)
want = [join(min(31, (r * 65536 + 31 * 65535) >> 16), min(63, (g * 65536 + 63 * 65535) >> 16),
             min(31, (bl * 65536 + 31 * 65535) >> 16)) for r, g, bl in map(split, src)]
want[1 * W + 1] = src[1 * W + 1]
want[3 * W + 4] = src[3 * W + 4]
print("offset saturates", values(b) == want)
show("mix tuple", lambda: bitmapfilter.mix(b, (1, 1, 1)))
print(bitmapfilter.ChannelMixerOffset(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12))

# Lookup: out-of-range results are clamped, never spilling into the next channel.
b = bitmap(W, H, src)
bitmapfilter.lookup(b, lambda v: 1 - v)
print("invert", values(b) == [join(31 - r, 63 - g, 31 - bl) for r, g, bl in map(split, src)])
b = bitmap(W, H, src)
bitmapfilter.lookup(b, (lambda v: 5.0, lambda v: -3.0, lambda v: v))
print("clamped", values(b) == [join(31, 0, bl) for r, g, bl in map(split, src)])
show("lookup length", lambda: bitmapfilter.lookup(b, (abs, abs)))

# blend_precompute and blend.
t = bitmapfilter.blend_precompute(lambda a, b: 2.0)
print("precompute 2.0", len(t), min(t), max(t))
t = bitmapfilter.blend_precompute(lambda a, b: -1)
print("precompute -1", min(t), max(t))
t = bytearray(4096)
print("precompute into", bitmapfilter.blend_precompute(lambda a, b: a, t) is t, t[63 * 64], t[32 * 64 + 5])
show("precompute table", lambda: bitmapfilter.blend_precompute(lambda a, b: a, bytearray(10)))
other = [join(rnd() % 32, rnd() % 64, rnd() % 32) for _ in range(W * H)]
dest = displayio.Bitmap(W, H, 65536)
bitmapfilter.blend(dest, bitmap(W, H, src), bitmap(W, H, other), lambda a, b: a, mask=mask)
six = lambda c: c * 2 + (c & 1)
want = []
for i, (s1, s2) in enumerate(zip(src, other)):
    r, g, bl = split(s1)
    want.append(join(six(r) >> 1, g, six(bl) >> 1))
print("blend first", values(dest) == want)
show("blend sizes", lambda: bitmapfilter.blend(dest, bitmap(W, H, src), displayio.Bitmap(W, H + 1, 65536), t))
show("blend lookup", lambda: bitmapfilter.blend(dest, dest, dest, 5))
show("blend short", lambda: bitmapfilter.blend(dest, dest, dest, bytes(100)))

# Depth, type and read-only refusals.
show("depth", lambda: bitmapfilter.morph(displayio.Bitmap(4, 4, 256), [1] * 9))
show("depth mix", lambda: bitmapfilter.mix(displayio.Bitmap(4, 4, 2), bitmapfilter.ChannelScale(1, 1, 1)))
show("type", lambda: bitmapfilter.solarize(bytearray(4)))
show("mask type", lambda: bitmapfilter.solarize(bitmap(W, H, src), mask=3))
pal = displayio.Palette(256)
show("false_color length", lambda: bitmapfilter.false_color(bitmap(W, H, src), displayio.Palette(16)))
b = bitmap(W, H, src)
bitmapfilter.false_color(b, pal)
print("false_color black", values(b) == [0] * (W * H))
b = bitmap(W, H, [join(31, 63, 31)] * (W * H))
bitmapfilter.solarize(b)
print("solarize white", values(b)[:1])

# Non-finite factors saturate instead of reaching an undefined conversion.
b = bitmap(3, 3, [0x1234] * 9)
bitmapfilter.morph(b, [1] * 9, mul=float("inf"), add=float("nan"))
print("infinite mul", values(b)[:2])
bitmapfilter.mix(b, bitmapfilter.ChannelScale(float("inf"), float("nan"), -1e30))
bitmapfilter.solarize(b, threshold=float("nan"))
print("non-finite mix", values(b)[:2])
show("weight overflow", lambda: bitmapfilter.morph(b, [2 ** 40] * 9))
