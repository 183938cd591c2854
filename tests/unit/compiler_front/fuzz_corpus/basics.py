import errno
_LIMIT = const(10)
SIZE = const(1 << 4)

class Stack:
    """A stack."""
    def __init__(self, *items, cap=_LIMIT, **kw):
        self.items = list(items)
        self.cap = cap

    def push(self, x):
        if len(self.items) >= self.cap:
            raise OSError(errno.ENOSPC)
        self.items.append(x)
        return super().__repr__()

def counter():
    n = 0
    def inc(step=1):
        nonlocal n
        n += step
        return n
    return inc

def gen(data):
    total = [y := v for v in data if v]
    yield from (d * 2 for d in data)
    return {k: v for k, v in enumerate(data)}, {x for x in data}, total, y

async def main(q):
    async with q as c:
        await c
    print(f'{SIZE!r:>4} {1 + 2 = }', 'x' f"{q}" '{}', b'\x00' b'\xff')
    x = 1 if SIZE else 0b1_0 + 0o7 + 0xFF + 1e3 + 2.5j
    del x
    try:
        pass
    except (ValueError, TypeError) as e:
        raise RuntimeError from e
    finally:
        assert True, "ok"
