# A generator pipeline over integers past the small-int range: 64-bit values from a linear
# congruential source, filtered, mixed and folded, with one generator feeding the next.
def lcg(seed, n):
    x = seed
    for _ in range(n):
        x = (x * 6364136223846793005 + 1442695040888963407) & 0xFFFFFFFFFFFFFFFF
        yield x


def odd_high(src):
    for x in src:
        if x >> 63:
            yield x


def mixed(src):
    for x in src:
        yield (x ^ (x >> 29)) % 1000000007


def running(src):
    total = 0
    for x in src:
        total += x
        yield total


def run(n):
    last = 0
    count = 0
    for v in running(mixed(odd_high(lcg(12345, n)))):
        last = v
        count += 1
    return count, last


result = run(200000)
assert result == (100067, 50035012076955), result
print("bigpipe ok", result)
