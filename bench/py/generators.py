# A pipeline of generators: source, filters, a windowed transform and a reducer.
def numbers(n):
    i = 0
    while i < n:
        yield i
        i += 1


def odd_only(src):
    for x in src:
        if x & 1:
            yield x


def squares(src):
    for x in src:
        yield x * x


def pairs(src):
    prev = None
    for x in src:
        if prev is not None:
            yield prev, x
        prev = x


def diffs(src):
    for a, b in src:
        yield b - a


def chunked(src, size):
    chunk = []
    for x in src:
        chunk.append(x)
        if len(chunk) == size:
            yield chunk
            chunk = []
    if chunk:
        yield chunk


def run(n):
    total = 0
    for chunk in chunked(diffs(pairs(squares(odd_only(numbers(n))))), 16):
        total += max(chunk) - min(chunk)
    g = sum(x % 7 for x in numbers(n // 2) if x % 3)
    return total, g


result = run(400000)
assert result == (1499992, 399994), result
print("generators ok", result)
