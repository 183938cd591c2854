# A list being sorted looks empty to the key function and the comparisons. Reading it gives an
# empty list; changing it in any way makes the sort raise ValueError "list modified during sort",
# and the sorted items are back in the list afterwards.
def run(name, op, use_lt=False):
    l = [3, 1, 2]
    seen = []

    class K:
        def __init__(self, v):
            self.v = v

        def __lt__(self, other):
            seen.append(op(l))
            return self.v < other.v

    def key(x):
        seen.append(op(l))
        return x

    try:
        if use_lt:
            l[:] = [K(3), K(1), K(2)]
            l.sort()
            result = [k.v for k in l]
        else:
            l.sort(key=key)
            result = l
        print(name, "sorted", result, seen[0] if seen else None)
    except ValueError as e:
        print(name, "ValueError:", e, sorted(k.v if isinstance(k, K) else k for k in l))


def del_all(l):
    del l[:]


def del_part(l):
    l[1:3] = []


def assign_self(l):
    l[:] = l


def assign_other(l):
    m = [9, 9]
    m[:] = l
    return m


cases = [
    ("del l[:]", del_all),
    ("l[1:3] = []", del_part),
    ("l[:] = l", assign_self),
    ("l.extend(l)", lambda l: l.extend(l)),
    ("l.extend([])", lambda l: l.extend([])),
    ("l.append(1)", lambda l: l.append(1)),
    ("l.insert(0, 1)", lambda l: l.insert(0, 1)),
    ("l.clear()", lambda l: l.clear()),
    ("l + l", lambda l: l + l),
    ("l * 2", lambda l: l * 2),
    ("list(l)", lambda l: list(l)),
    ("sorted(l)", lambda l: sorted(l)),
    ("l[:]", lambda l: l[:]),
    ("l.copy()", lambda l: l.copy()),
    ("[0] + l", lambda l: [0] + l),
    ("m[:] = l", assign_other),
    ("len(l)", lambda l: len(l)),
]
for name, op in cases:
    run(name, op)
    run(name + " in __lt__", op, use_lt=True)
