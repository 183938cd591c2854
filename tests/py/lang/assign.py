# Assignment forms: chained, swap, augmented, starred, attribute and subscript targets.
a = b = c = 5
print(a, b, c)
x, y = 1, 2
x, y = y, x
print(x, y)
(p, q), r = (3, 4), 5
print(p, q, r)
first, *rest = [1, 2, 3, 4]
print(first, rest)
*init, last = "abc"
print(init, last)
h, *mid, t = range(6)
print(h, mid, t)
[u] = [9]
print(u)
n = 10
n += 5
n -= 3
n *= 2
n //= 5
n **= 3
n %= 7
n <<= 2
n >>= 1
n |= 8
n &= 13
n ^= 6
print(n)
class O:
    pass
o = O()
o.v = 1
o.v += 41
print(o.v)
d = {"k": [1, 2]}
d["k"][1] += 10
d["new"] = 0
print(d)
lst = [0] * 5
lst[1:3] = [7, 8, 9]
print(lst)
del lst[0], lst[-1]
print(lst)
del d["new"]
print(sorted(d))
del o.v
print(hasattr(o, "v"))
x: int = 3
print(x)
w = (z := 4) + z
print(w, z)
