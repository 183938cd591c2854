# StringIO and BytesIO where this system has its own rules: an int gives initial room, either class
# takes str or bytes, seeks are byte positions with relative forms for text too, a closed object
# still takes absolute and relative seeks, and the printed form.
import io

s = io.StringIO(8)
s.write("abc")
print(repr(s.getvalue()))
print(io.BytesIO("text").getvalue(), repr(io.StringIO(b"raw").getvalue()))
for bad in (-1, 1.5):
    try:
        io.BytesIO(bad)
    except (ValueError, TypeError) as e:
        print(type(e).__name__)

t = io.StringIO("abcdef")
print(t.seek(-2, 2), t.read(), t.seek(-3, 1), t.read(1), t.seek(-100, 1))
u = io.StringIO("h\u00e9!")
print(u.seek(0, 2), u.seek(3), u.read())
try:
    t.seek(-1)
except OSError as e:
    print("OSError", e.errno)

c = io.BytesIO(b"xyz")
c.close()
print(c.seek(5), c.seek(2, 1), c.flush())
try:
    c.seek(0, 2)
except ValueError:
    print("ValueError")

for r in (repr(io.StringIO()), repr(io.BytesIO())):
    head, addr = r.split(" ")
    print(head, addr[:2], addr[-1], int(addr[2:-1], 16) > 0)
print(io.StringIO, io.BytesIO, io.__name__)
