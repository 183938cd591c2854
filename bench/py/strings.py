# String building and methods: join, split, replace, find, formatting, case changes, slicing.
WORDS = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota", "kappa"]


def reverse(w):
    chars = list(w)
    chars.reverse()
    return "".join(chars)


REVERSED = [reverse(w) for w in WORDS]


def build_line(i):
    return "%d:%s:%s" % (i, WORDS[i % 10].upper(), REVERSED[i % 10])


def run(n):
    lines = [build_line(i) for i in range(n)]
    text = "\n".join(lines)
    total = 0
    count = 0
    for line in text.split("\n"):
        num, up, rev = line.split(":")
        total += int(num)
        if up.lower().startswith("e"):
            count += 1
        if rev.find("a") >= 0:
            count += 2
    replaced = text.replace("ALPHA", "A").replace("KAPPA", "KK")
    parts = []
    for i in range(n // 10):
        s = "item-" + str(i)
        s = s + "-" + s.upper()
        parts.append(s.strip("-").center(30))
    joined = ",".join(parts)
    return total, count, len(text), len(replaced), len(joined), joined.count("ITEM"), replaced[:20]


# A 9 KB text: small enough for the board's heap with its lines and copies, repeated for a
# measurable time.
for _ in range(150):
    result = run(600)
assert result == (179700, 1200, 9129, 8709, 1859, 60, "0:A:ahpla\n1:BETA:ate"), result
print("strings ok", result[:3])
