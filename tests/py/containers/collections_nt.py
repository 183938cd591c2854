# deque and namedtuple.
from collections import deque, namedtuple

def err(f):
    try:
        f()
    except Exception as e:
        print(type(e).__name__)

d = deque((), 2)
for i in (1, 2, 3):
    d.append(i)
print(list(d), len(d), bool(d), d[0], d[-1])
d.appendleft(9)
print(list(d))
print(list(deque([1, 2, 3], 2)))
z = deque((), 0)
z.append(1)
print(len(z))
e = deque([1, 2, 3], 5)
e[0] = 7
print(e.popleft(), e.pop(), list(e))
e.extend([4, 5])
print(list(e))
err(lambda: e[5])
err(lambda: deque((), -1))
err(lambda: deque((), 1).pop())
err(lambda: deque((), 1).popleft())

P = namedtuple('P', 'x y')
p = P(1, y=2)
print(p, p.x, p.y, p[0], p == (1, 2), (1, 2) == p, len(p), list(p), p + (3,))
a, b = p
print(a, b)
err(lambda: P(1))
err(lambda: P(1, x=2))
err(lambda: P(1, z=2))
def store():
    p.x = 3
err(store)
Q = namedtuple('Q', ['a', 'b', 'c'])
print(Q(1, 2, 3), Q(c=3, b=2, a=1))
print(isinstance(p, tuple))
