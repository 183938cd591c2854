# StringIO and BytesIO where they agree with CPython: borrowing and copy on write, seeks past the
# end, partial reads, iteration by lines, closed objects, subclasses.
import io

src = "hello\nworld\n"
s = io.StringIO(src)
print(s.read(5), repr(s.readline()), s.tell(), repr(s.read()), repr(s.read()))
s.seek(0)
print(s.write("J"), repr(s.getvalue()), repr(src), s.tell())
s.seek(0, 2)
s.write("!")
print(repr(s.getvalue()))

print(list(io.StringIO("a\nbb\n\nccc")))
for line in io.BytesIO(b"x\ny"):
    print(line)
print(io.BytesIO(b"1\n2\n").readline(1), io.StringIO("").readline())

# A seek past the end reads as the end; the next write fills the gap with zero bytes.
b = io.BytesIO()
print(b.seek(10), b.read(), b.getvalue())
print(b.write(b"!"), b.getvalue(), b.tell())
t = io.StringIO()
t.seek(3)
t.write("z")
print(repr(t.getvalue()))

b = io.BytesIO(b"abcdef")
print(b.seek(-2, 2), b.read(), b.seek(1), b.seek(2, 1), b.read(2))
b.seek(3)
b.write(b"XYZW")
print(b.getvalue(), b.tell())
b.seek(0)
b.write(b"-")
print(b.getvalue())

buf = bytearray(4)
b = io.BytesIO(b"123456")
print(b.readinto(buf), buf, b.readinto(buf), buf, b.readinto(buf))
print(b.read(-1), io.BytesIO(b"abc").read(-7), io.BytesIO(b"abc").read(0))

# A buffer given at construction is copied: later changes to it do not show.
ba = bytearray(b"abc")
b = io.BytesIO(ba)
ba[0] = 0x7A
print(b.getvalue(), io.BytesIO(memoryview(b"xyz")[1:]).getvalue())

# Growth well past the first room.
g = io.BytesIO()
for i in range(100):
    g.write(bytes([i]) * 7)
v = g.getvalue()
print(len(v), v[0], v[699], v[350])

# Closed objects.
for obj, data in ((io.StringIO("q"), "w"), (io.BytesIO(b"q"), b"w")):
    obj.close()
    obj.close()
    for op in (obj.read, obj.getvalue, obj.readline, lambda: obj.write(data)):
        try:
            op()
            print("no error")
        except ValueError:
            print(type(obj).__name__, "ValueError")

with io.BytesIO(b"z") as f:
    print(f.read())
try:
    f.read()
except ValueError:
    print("closed by with")


class Shout(io.StringIO):
    def shout(self):
        return self.getvalue().upper()


x = Shout("abc")
x.seek(0, 2)
x.write("d")
print(x.shout(), x.read(), isinstance(x, io.StringIO))
print(list(Shout("a\nb")), Shout("q").readline())

# Text reads count characters.
u = io.StringIO("h\u00e9llo w\u00f6rld")
print(u.read(2), u.read(6), u.read())

# A stream's __next__ is next() on it: one line per call, StopIteration at the end.
s = io.StringIO("a\nb\n")
nxt = s.__next__
print(repr(nxt()), repr(s.__next__()))
try:
    nxt()
except StopIteration:
    print("StopIteration")
