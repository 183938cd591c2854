# Methods of list and tuple reached through instances of user subclasses work on the native items.
class L(list):
    pass


class T(tuple):
    pass


class Key:
    def __init__(self, v):
        self.v = v

    def __eq__(self, other):
        return isinstance(other, Key) and self.v == other.v


l = L([3, 1, 2, 1])
print(l.count(1), l.index(2), l.index(1, 2), 2 in l, 5 in l)
l.remove(1)
print(list(l), len(l), l == [3, 2, 1], l < [4], [3, 2, 1] == l)
t = T((1, 2, 2, 3))
print(t.count(2), t.index(3), t.index(2, 2), 3 in t, t == (1, 2, 2, 3), t > (1, 2))
k = L([Key(1), Key(2)])
print(k.index(Key(2)), k.count(Key(1)))
for bad in (lambda: l.index(9), lambda: l.remove(9), lambda: t.index(9)):
    try:
        bad()
    except ValueError:
        print("ValueError")

m = [0, 0]
m[0:1] = T((7, 8))
m[3:] = L([9])
print(m)
