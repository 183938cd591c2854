# Products of long integers (balanced and unbalanced, carries through runs of all-ones digits,
# runs of zero digits, signs) printed whole, with quotients that undo them.
seed = 12345


def rand_bits(n):
    global seed
    x = 0
    for _ in range((n + 29) // 30):
        seed = (seed * 1103515245 + 12345) % (1 << 31)
        x = (x << 30) | (seed >> 1)
    return x >> (30 * ((n + 29) // 30) - n) if n else 0


shapes = [
    (700, 700), (800, 790), (1600, 800), (2400, 700), (5000, 5000), (9000, 3000), (3000, 9000),
    (16 * 97, 16 * 48), (16 * 49, 16 * 48), (20000, 20000), (30000, 800),
]
for abits, bbits in shapes:
    a = rand_bits(abits) | (1 << (abits - 1))
    b = rand_bits(bbits) | (1 << (bbits - 1))
    for x, y in ((a, b), (-a, b), ((1 << abits) - 1, (1 << bbits) - 1), (a << 4000, b << 3000),
                 ((1 << abits) + 1, (1 << bbits) - 1)):
        p = x * y
        print(abits, bbits, p % (10 ** 40), p.bit_length())
        assert p // y == x and p % y == 0, (abits, bbits)
a = rand_bits(4000)
print(str(a * a)[:60], (a * a) == a ** 2)
