# Operations on empty sets and frozensets (no table yet) and on their copies.
cases = [
    ("set().copy()", lambda: set().copy()),
    ("frozenset().copy()", lambda: frozenset().copy()),
    ("set() | set()", lambda: set() | set()),
    ("set() - {1}", lambda: set() - {1}),
    ("set() & {1}", lambda: set() & {1}),
    ("set() ^ set()", lambda: set() ^ set()),
    ("frozenset() | {2}", lambda: frozenset() | {2}),
    ("frozenset() - frozenset()", lambda: frozenset() - frozenset()),
    ("set().union(set())", lambda: set().union(set())),
    ("set().difference({1})", lambda: set().difference({1})),
    ("set().symmetric_difference(set())", lambda: set().symmetric_difference(set())),
]
for text, fn in cases:
    r = fn()
    r2 = r.copy()
    print(text, "->", type(r).__name__, sorted(r), len(r2), r == r2)
s = set()
s |= set()
s -= {3}
s.add(1)
print(sorted(s), sorted(s.copy() | frozenset().copy()))
