# bitmaptools copying, rotation and blending: blit, arrayblit, rotozoom and alphablend.
import array
import bitmaptools
import displayio
PI = 3.1415927   # no math module needed


def show(label, fn):
    try:
        print(label, fn())
    except Exception as e:
        print(label, type(e).__name__, e)


def pixels(b):
    return ["".join("%x" % b[x, y] for x in range(b.width)) for y in range(b.height)]


def numbered(w, h, count=16):
    b = displayio.Bitmap(w, h, count)
    for i in range(w * h):
        b[i] = i % count
    return b


b = numbered(6, 1)
bitmaptools.blit(b, b, 1, 0, x1=0, y1=0, x2=3, y2=1)   # overlapping, runs backwards: no smearing
print("shift right", pixels(b))
b = numbered(6, 1)
bitmaptools.blit(b, b, 0, 0, x1=2, y1=0, x2=6, y2=1)
print("shift left", pixels(b))
t = numbered(3, 4)
bitmaptools.blit(t, t, 0, 1, x1=0, y1=0, x2=3, y2=3)
print("shift down", pixels(t))
sprite = displayio.Bitmap(3, 3, 16)
sprite[1, 0] = sprite[0, 1] = sprite[1, 1] = sprite[2, 1] = sprite[1, 2] = 9
dest = numbered(5, 4)
bitmaptools.blit(dest, sprite, 1, 1, skip_source_index=0)
print("sprite", pixels(dest))
dest = displayio.Bitmap(5, 4, 16)
dest.fill(5)
dest[2, 2] = 1
bitmaptools.blit(dest, sprite, 1, 1, skip_dest_index=5)
print("keep 5", pixels(dest))
dest = displayio.Bitmap(4, 3, 16)
bitmaptools.blit(dest, numbered(4, 3), 2, 1)   # clipped at the destination edges
print("clipped", pixels(dest))
show("blit x", lambda: bitmaptools.blit(dest, sprite, 5, 0))
show("blit y", lambda: bitmaptools.blit(dest, sprite, 0, -1))
show("blit x2", lambda: bitmaptools.blit(dest, sprite, 0, 0, 2, 0, 1, 1))
show("blit palette", lambda: bitmaptools.blit(displayio.Bitmap(4, 4, 2), sprite, 0, 0))
show("blit source", lambda: bitmaptools.blit(dest, 5, 0, 0))

a = displayio.Bitmap(3, 3, 16)
bitmaptools.arrayblit(a, bytearray([1, 2, 3, 4]), x2=2, y2=2)
print("arrayblit", pixels(a))
bitmaptools.arrayblit(a, array.array("H", [0x1F5, 0x1F6]), 1, 2, 3, 3)   # masked to 4 bits
print("arrayblit H", pixels(a))
bitmaptools.arrayblit(a, bytes([7, 7, 7, 7, 7, 7, 7, 7, 7]), skip_index=7)
print("arrayblit skip", pixels(a))
show("arrayblit short", lambda: bitmaptools.arrayblit(a, bytearray(3), x2=2, y2=2))
show("arrayblit range", lambda: bitmaptools.arrayblit(a, bytearray(9), x1=4))
w = displayio.Bitmap(2, 1, 65536)
bitmaptools.arrayblit(w, array.array("I", [0x12345, 0xFFFF]))
print("arrayblit I", hex(w[0]), hex(w[1]))

src = numbered(4, 4)
for angle, scale in ((0.0, 1.0), (PI / 2, 1.0), (PI, 1.0), (-PI / 2, 1.0), (0.0, 2.0),
                     (0.0, 0.5), (0.0, -3.0), (0.0, 0.0), (0.3, 1e30)):
    d = displayio.Bitmap(4, 4, 16)
    d.fill(15)
    bitmaptools.rotozoom(d, src, angle=angle, scale=scale)
    print("rotozoom", round(angle, 3), scale, pixels(d))
d = displayio.Bitmap(6, 6, 16)
bitmaptools.rotozoom(d, src, ox=1, oy=1, px=0, py=0, source_clip0=(1, 1), source_clip1=[3, 3],
                     dest_clip0=(5, 5), dest_clip1=(0, 0), skip_index=5)
print("rotozoom clips", pixels(d))
show("clip int", lambda: bitmaptools.rotozoom(d, src, dest_clip0=3))
show("clip triple", lambda: bitmaptools.rotozoom(d, src, dest_clip0=(1, 2, 3)))
show("clip str", lambda: bitmaptools.rotozoom(d, src, dest_clip0="ab"))
show("rotozoom palette", lambda: bitmaptools.rotozoom(displayio.Bitmap(4, 4, 2), src))
show("rotozoom positional", lambda: bitmaptools.rotozoom(d, src, 1))

CS = displayio.Colorspace
l1 = displayio.Bitmap(3, 1, 256)
l2 = displayio.Bitmap(3, 1, 256)
for i, (p, q) in enumerate(((200, 100), (255, 255), (0, 80))):
    l1[i], l2[i] = p, q
out = displayio.Bitmap(3, 1, 256)
for f1, f2, mode in ((1.0, 0.0, None), (0.0, 0.0, None), (0.5, None, None), (0.7, 0.6, None),
                     (1.0, 1.0, bitmaptools.BlendMode.Screen), (0.5, 0.5, bitmaptools.BlendMode.Screen)):
    if mode is None:
        bitmaptools.alphablend(out, l1, l2, CS.L8, f1, f2)
    else:
        bitmaptools.alphablend(out, l1, l2, CS.L8, f1, f2, blendmode=mode)
    print("L8", f1, f2, mode, [out[i] for i in range(3)])
out.fill(9)
bitmaptools.alphablend(out, l1, l2, CS.L8, 1.0, 1.0, skip_source1_index=200, skip_source2_index=100)
print("L8 skips", [out[i] for i in range(3)])
r1 = displayio.Bitmap(2, 1, 65536)
r2 = displayio.Bitmap(2, 1, 65536)
r1[0], r2[0], r1[1], r2[1] = 0xF800, 0x001F, 0xFFFF, 0x07E0
rout = displayio.Bitmap(2, 1, 65536)
for space in (CS.RGB565, CS.BGR565, CS.RGB565_SWAPPED):
    bitmaptools.alphablend(rout, r1, r2, space)
    print("565", space, [hex(rout[i]) for i in range(2)])
bitmaptools.alphablend(rout, r1, r2, CS.RGB565, 1.0, 1.0, blendmode=bitmaptools.BlendMode.Screen)
print("565 screen", [hex(rout[i]) for i in range(2)])
bitmaptools.alphablend(rout, r1, r2, CS.RGB565, 0.5, 1.0, skip_source2_index=0x001F)
print("565 one source", [hex(rout[i]) for i in range(2)])
show("RGB888", lambda: bitmaptools.alphablend(rout, r1, r2, CS.RGB888))
show("RGB565 on 8 bits", lambda: bitmaptools.alphablend(out, l1, l2, CS.RGB565))
show("L8 on 16 bits", lambda: bitmaptools.alphablend(rout, r1, r2, CS.L8))
show("sizes", lambda: bitmaptools.alphablend(out, l1, displayio.Bitmap(2, 1, 256), CS.L8))
show("colorspace int", lambda: bitmaptools.alphablend(out, l1, l2, 9))
