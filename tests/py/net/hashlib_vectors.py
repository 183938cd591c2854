# SHA-1 and SHA-256: the standard test messages, digest() twice, update after digest(), and
# pseudo-random data in uneven pieces; compared with CPython's hashlib.
import hashlib


def hexof(b):
    return "".join("%02x" % x for x in b)


for name in ("sha1", "sha256"):
    for msg in (b"abc", b"", b"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"):
        print(name, len(msg), hexof(hashlib.new(name, msg).digest()))
    h = hashlib.new(name)
    chunk = b"a" * 1000
    for _ in range(1000):
        h.update(chunk)
    print(name, "million a", hexof(h.digest()))
    h = hashlib.new(name, b"ab")
    first = h.digest()
    print(name, "twice", first == h.digest(), h.digest_size)
    h.update(b"c")
    print(name, "continued", hexof(h.digest()) == hexof(hashlib.new(name, b"abc").digest()))
    h.update(bytearray(b"def"))
    h.update(memoryview(b"ghi"))
    print(name, "buffers", hexof(h.digest()))

# Random data: a linear congruential generator, fed in pieces of varying size.
seed = 12345
data = bytearray()
for i in range(5000):
    seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
    data.append(seed >> 16 & 0xFF)
for name in ("sha1", "sha256"):
    h = hashlib.new(name)
    pos = 0
    step = 1
    while pos < len(data):
        h.update(data[pos:pos + step])
        pos += step
        step = step * 3 % 97 + 1
    print(name, "random", hexof(h.digest()), hexof(hashlib.new(name, data).digest()))
