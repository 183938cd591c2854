# seek/tell in every direction, and random seeks against one sequential read.
data = bytes((i * 7 + 3) & 0xFF for i in range(5000))
with open("s.bin", "wb") as f:
    f.write(data)

with open("s.bin", "rb") as f:
    print(f.seek(-1, 2), f.read())
    print(f.seek(10), f.tell(), f.read(2) == data[10:12])
    print(f.seek(5, 1), f.read(1) == data[17:18])
    print(f.seek(-3, 1), f.tell())
    print(f.seek(0, 2), f.read())


# Seeks before the start are refused and leave the position alone.
with open("s.bin", "rb") as f:
    f.seek(5)
    for off, whence in [(-10, 1), (-5001, 2), (-1, 0)]:
        try:
            f.seek(off, whence)
            print("no error", off, whence)
        except OSError as e:
            print(off, whence, e.errno == 22, f.tell())

# In a write mode a bad seek must not grow the file.
with open("s.bin", "r+b") as f:
    f.seek(5)
    try:
        f.seek(-10, 1)
    except OSError:
        pass
    f.write(b"Z")
with open("s.bin", "rb") as f:
    got = f.read()
    print(len(got), got[5:6], got[:5] == data[:5])

# Random seeks read what a sequential read gives.
seed = 12345
with open("s.bin", "rb") as f:
    ok = True
    for i in range(300):
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        pos = seed % 5000
        n = seed % 37
        f.seek(pos)
        if f.read(n) != got[pos:pos + n]:
            ok = False
    print("random seeks agree:", ok)

# Seeking past the end of a file open for writing extends it with the next write.
with open("g.bin", "wb") as f:
    f.write(b"ab")
    f.seek(10)
    f.write(b"c")
    print(f.tell())
with open("g.bin", "rb") as f:
    d = f.read()
    print(len(d), d[:2], d[10:])
