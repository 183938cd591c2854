# Every way the compiler leaves a block: break, continue and return through nested finally, with and
# async with, inside and outside loops; exceptions swallowed and passed on. The loader must accept
# all of it and run it as the .py runs.
def f(n):
    out = []
    for i in range(n):
        try:
            try:
                for j in range(3):
                    try:
                        if j == 1:
                            continue
                        if i == 2:
                            break
                        if i == 4:
                            return out
                        out.append((i, j))
                    finally:
                        out.append('f1')
            finally:
                out.append('f2')
                for k in range(2):
                    if k == 1:
                        break
        except ValueError as e:
            out.append(e)
        finally:
            out.append('f3')
    return out
print(f(3)); print(f(6))

def g():
    try:
        return 1
    finally:
        for x in [1, 2]:
            pass
print(g())

def h():
    for x in range(3):
        try:
            pass
        finally:
            for y in [1]:
                return (x, y)
print(h())

class CM:
    def __init__(self, n): self.n = n
    def __enter__(self): print('enter', self.n); return self
    def __exit__(self, *a): print('exit', self.n, a[0]); return self.n == 2

def w():
    for i in range(4):
        with CM(i) as c:
            with CM(i + 10):
                if i == 1:
                    continue
                if i == 2:
                    raise KeyError(i)
                if i == 3:
                    return 'r'
class A:
    async def __aenter__(self): print('aenter'); return 1
    async def __aexit__(self, t, v, tb): print('aexit', t); return False
async def co(xs):
    r = []
    for x in xs:
        async with A() as a:
            r.append(x + a)
            if x == 2:
                break
    async with A():
        try:
            async with A():
                raise ValueError('v')
        except ValueError as e:
            r.append(str(e))
    return r
c = co([1, 2, 3])
try:
    c.send(None)
except StopIteration as e:
    print(e.value)
def outer():
    a = 1
    def mid():
        b = 2
        def inner():
            return a + b
        return inner
    return mid()()
print(outer())
print([[(x, y) for y in range(x)] for x in range(3)], {k: v for k, v in zip('ab', (1, 2))}, {x % 2 for x in range(5)})
print(list(x * y for x in range(3) for y in range(2)))
