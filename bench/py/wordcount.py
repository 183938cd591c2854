# A word count over 3,000 distinct words (str keys of a large dict), then lookups of absent int
# keys in a large int-keyed dict and membership in a large set.
def words(n):
    out = []
    for i in range(n):
        w = ""
        x = i * 7919 + 13
        for _ in range(5):
            w += "abcdefghijklmnopqrstuvwxyz"[x % 26]
            x //= 26
        out.append(w + str(i % 3000))
    return out


def run(rounds):
    text = " ".join(words(3000))
    counts = {}
    for _ in range(rounds):
        for w in text.split():
            counts[w] = counts.get(w, 0) + 1
    distinct, total = len(counts), sum(counts.values())
    text = counts = None   # the board's RAM holds one large table at a time comfortably
    ints = {i * 3: i for i in range(3000)}
    misses = 0
    for i in range(200000):
        if (i * 3 + 1) not in ints:
            misses += 1
    seen = set(range(0, 6000, 2))
    hits = sum(1 for i in range(30000) if i % 6000 in seen)
    return distinct, total, misses, hits


result = run(30)
assert result == (3000, 90000, 200000, 15000), result
print("wordcount ok", result)
