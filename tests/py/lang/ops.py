# Operators and expressions: arithmetic, comparisons (chained), boolean logic, bits, membership.
print(7 + 3, 7 - 3, 7 * 3, 7 // 3, 7 % 3, -7 // 3, -7 % 3, 2 ** 10, 2 ** 100)
print(1 < 2 < 3, 1 < 3 < 2, 3 > 2 == 2, 1 == 1.0, 1 is 1, None is not None)
print(0 or "x", 1 and 2, not 0, [] or {} or "last")
print(5 & 3, 5 | 3, 5 ^ 3, ~5, 1 << 40, -1 >> 3)
y, z = 5, 2 ** 70
print(~y, -y, +y, ~z, -z, +z, ~-z, ~~y)
print(2 in [1, 2], 4 not in (1, 2), "b" in "abc", "z" in {"z": 1})
print(divmod(17, 5), abs(-3), max(1, 5, 3), min([4, 2, 8]), round(7, -1))
print((1, 2) + (3,), [1] * 3, "ab" * 2, -(-5), +5)
x = 10
print(x if x > 5 else 0, [1, 2, 3][::-1] if False else [1, 2, 3][1:])
print(1_000_000, 0x1f, 0o17, 0b101, 10 ** -1 > 0)
print(hash(1) == hash(1), 3 .bit_length(), int("42") + 1, str(3) + "4")
# Integer operators at and across the edges of the small-int range, operands from variables (so the
# VM's own arithmetic runs), in plain and augmented form, and the signs of // and %.
edge = [0, 1, -1, 2, -3, 7, -7, 2 ** 30 - 1, -2 ** 30, 2 ** 30, -2 ** 30 - 1, 46341, -46341, 2 ** 15]
for a in edge:
    row = []
    for b in edge:
        row += [a + b, a - b, a * b, a & b, a | b, a ^ b, a < b, a == b, a != b, a >= b]
        if b:
            row += [a // b, a % b]
        c = a
        c += b
        c *= 3
        c -= a
        c //= 7
        c %= 1000
        row.append(c)
    print(a, row)
s1, s2, s3 = "spam", "spam", "eggs"
print(s1 == s2, s1 != s2, s1 == s3, s1 != s3, s1 == "sp" + "am", "sp" + "am" != s1, s1 == 4)
