# displayio.Bitmap: bits per value, storage layout, indexing and its messages, fill, deinit.
import displayio


def show(label, fn):
    try:
        print(label, fn())
    except Exception as e:
        print(label, type(e).__name__, e)


for count in (1, 2, 3, 4, 5, 16, 17, 256, 257, 65536):
    print("value_count", count, "bits", displayio.Bitmap(3, 2, count).bits_per_value)
for args in ((-1, 2, 2), (32768, 2, 2), (3, -1, 2), (3, 32768, 2), (3, 2, 0), (3, 2, 65537)):
    show("Bitmap%r" % (args,), lambda: displayio.Bitmap(*args))
show("keywords", lambda: displayio.Bitmap(3, 2, value_count=2))
show("two args", lambda: displayio.Bitmap(3, 2))

b = displayio.Bitmap(3, 2, 2)
print("size", b.width, b.height, len(bytes(memoryview(b))))   # stride 1 word per row
b[0, 0] = 1
print("top bit", bytes(memoryview(b)))
b[2, 1] = 1
print("row 1", bytes(memoryview(b)))
print("read", b[0], b[0, 0], b[5], b[(2, 1)], b[1])
show("b[6]", lambda: b[6])
show("b[-1]", lambda: b[-1])
show("b[1.5]", lambda: b[1.5])
show("b[3, 0]", lambda: b[3, 0])
show("b[0, 2]", lambda: b[0, 2])
show("b[1, 2, 3]", lambda: b[1, 2, 3])
show("b[0:1]", lambda: b[0:1])


def assign(key, value):
    b[key] = value


def delete(key):
    del b[key]


show("b[0] = 3", lambda: assign(0, 3))
show("b[0] = -1", lambda: assign(0, -1))
show("del b[0]", lambda: delete(0))
show("fill(2)", lambda: b.fill(2))

w = displayio.Bitmap(5, 1, 16)
w.fill(9)
print("fill 4-bit", bytes(memoryview(w)))
w[4] = 3
print("4-bit", [w[i] for i in range(5)], bytes(memoryview(w)))
h = displayio.Bitmap(2, 2, 65536)
h[1, 1] = 0xBEEF
print("16-bit", hex(h[3]), bytes(memoryview(h)))


def store16():
    h[0] = 65536


show("16-bit 65536", store16)
e = displayio.Bitmap(8, 1, 256)
e.fill(0xAB)
print("8-bit", bytes(memoryview(e)))
show("dirty kw", lambda: e.dirty(x1=1, y2=1))
show("dirty pos", lambda: e.dirty(0, 0, 4, 1))

# After deinit every member but deinit raises; a view taken before stays readable and writable.
d = displayio.Bitmap(4, 1, 256)
d.fill(7)
view = memoryview(d)
d.deinit()
print("view", view[0], view[3])
view[0] = 9
print("view after write", view[0])
show("width", lambda: d.width)
show("read", lambda: d[0])
show("fill", lambda: d.fill(0))
show("memoryview", lambda: memoryview(d))
d.deinit()
print("second deinit ok")
