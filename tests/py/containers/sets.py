# Set algebra and comparisons; contents compared sorted (slot order is not CPython's).
def show(s):
    print(type(s).__name__, sorted(s))

def err(f):
    try:
        f()
    except Exception as e:
        print(type(e).__name__)

a = {1, 2, 3}
b = {2, 3, 4}
for r in (a | b, a & b, a - b, a ^ b, a.union([9]), a.intersection(range(3)), a.difference([1], [2]),
          a.symmetric_difference([3, 4])):
    show(r)
print(a < b, {2} < a, a <= a, a < a, a > {1}, a >= b, a == {3, 2, 1}, a != b)
print(2 in a, 9 in a, 9 not in a, len(a), bool(set()))
print({1, 2}.issubset([1, 2, 3]), {1, 2}.issuperset((1,)), a.isdisjoint([7, 8]), a.isdisjoint([3]))
print(set() == frozenset(), frozenset() == set(), frozenset({1, 2}) == {1, 2})
f = frozenset({1})
show(f | {2})
g = f
g |= {5}
show(g)
show(f)
print(hash(frozenset({1, 2})) == hash(frozenset([2, 1])))
print(repr(frozenset()), repr(set()), repr({7}), repr(frozenset({7})))
err(lambda: {1} <= [1])
err(lambda: hash({1}))
err(lambda: set().pop())
err(lambda: set().remove(1))
err(lambda: set([1], [2]))
s = {1, 2}
s -= s
print(s)
s = {1, 2, 3}
s &= {2, 3, 4}
s ^= {3, 9}
s |= {0}
show(s)
s.add(5)
s.discard(0)
s.discard(100)
s.remove(5)
show(s)
x = s.pop()
print(len(s), x in (2, 9))
t = {1, 2, 3}
t.difference_update([1])
t.intersection_update([3, 2, 8])
t.symmetric_difference_update([2, 6])
t.update([7], (8,))
show(t)
c = t.copy()
c.clear()
print(c, len(t))
show(frozenset([1, 2]).copy())

# A user __eq__ that changes the set being searched: the lookup loop must not read a stale table.
class K:
    def __init__(self, v, victim=None):
        self.v = v
        self.victim = victim
    def __hash__(self):
        return 1
    def __eq__(self, other):
        if self.victim is not None:
            self.victim.clear()
            for i in range(50):
                self.victim.add(i + 1000)
        return False

victim = {K(1), K(2)}
probe = {K(3, victim)}
print(probe <= victim, len(victim))
