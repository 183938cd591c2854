# Ints just past the small-int range and around 64 bits (kept in one block with their digits)
# and the decimal conversions of large ones, every way they are made.
import struct

edges = [2**30, 2**30 + 1, -(2**30) - 1, 2**31 - 1, 2**31, -(2**31), 2**32 - 1, 2**32,
         2**47, 2**48, 2**63 - 1, 2**63, -(2**63), 2**64 - 1, 2**64, 2**127, 2**128 + 3]
for x in edges:
    y = -x
    print(x, y, x + 1, x - 1, x * 3, x // 7, x % 1000003, x >> 5, x << 3, x & 0xFFFF, x | 1, x ^ -1)
    print(int(str(x)), int(hex(x), 16), hash(x) == hash(int(str(x))))
    print(x == int(str(x)), x < x + 1, abs(y) == x, divmod(x, 12345))
    n = (abs(x).bit_length() + 8) // 8
    print(int.from_bytes(abs(x).to_bytes(n, "little"), "little") == abs(x))

print(struct.unpack("<q", struct.pack("<q", -(2**63)))[0], struct.unpack("<Q", struct.pack("<Q", 2**64 - 1))[0])
print(int(2.0 ** 33 + 2.0 ** 20), int(-2.0 ** 40), int(1.5 * 2.0 ** 62), int("123456789012345678901234567890"), int("  -0099887766554433  "))
print(int("1_000_000_000_000"), int("7" * 40, 8), int("z" * 20, 36), int("f" * 33, 16))

# A running 64-bit mix: many short-lived ints past the small-int range.
x = 1
acc = 0
for i in range(2000):
    x = (x * 6364136223846793005 + 1442695040888963407) & 0xFFFFFFFFFFFFFFFF
    acc ^= x >> (i % 40)
print(x, acc)

# Decimal text both ways at many sizes, against the oracle's digits.
for digits in [1, 4, 5, 8, 9, 10, 17, 18, 19, 20, 37, 100, 333, 1000, 2001]:
    v = (10 ** digits - 1) // 7 + digits
    s = str(v)
    print(digits, len(s), s[:12], s[-12:], int(s) == v, int("-" + s) == -v, str(-v)[:5])
