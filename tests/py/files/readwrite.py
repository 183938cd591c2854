# Text and binary reads and writes, append, readline and iteration, the context manager.
with open("t.txt", "w") as f:
    print(f.write("line one\n"))
    f.write("l\u00e9ne two\nthree")

with open("t.txt") as f:
    print(repr(f.read()))
with open("t.txt") as f:
    print(repr(f.readline()), repr(f.read(3)), repr(f.readline()), repr(f.readline()), repr(f.readline()))
with open("t.txt") as f:
    print([line for line in f])
with open("t.txt") as f:
    print(f.readlines())
with open("t.txt", "rb") as f:
    data = f.read()
    print(type(data).__name__, len(data), data[9:16])

with open("t.txt", "a") as f:
    f.write("+tail")
with open("t.txt", "r+") as f:
    f.write("LINE")
with open("t.txt") as f:
    print(repr(f.read()))

with open("b.bin", "wb") as f:
    f.write(bytes(range(256)) * 9)
    f.write(bytearray(b"\x00\xff"))
with open("b.bin", "rb") as f:
    buf = bytearray(300)
    print(f.readinto(buf), buf[255], buf[256], buf[299])
    rest = f.read()
    print(len(rest), rest[-2:])
    print(f.read(), f.read(10))

f = open("t.txt")
f.close()
f.close()
print("closed twice")

with open("w.txt", "w+") as f:
    f.write("hello")
    f.seek(0)
    print(f.read())
with open("w.txt", "w") as f:
    pass
with open("w.txt") as f:
    print(repr(f.read()))
