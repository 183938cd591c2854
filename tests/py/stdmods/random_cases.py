# random: results and errors of the front functions, and the seeded sequence against a model of
# the generator written here in Python.
import random


def err(f, *args):
    try:
        r = f(*args)
    except Exception as e:
        return type(e).__name__ + ' ' + str(e)
    return 'no error ' + repr(r)


M = 0xFFFFFFFF


class Model:
    def __init__(self, seed):
        self.pad, self.n, self.d, self.dat = seed & M, 69, 233, 0

    def next(self):
        t = (self.pad + self.n * self.d + self.dat) & M
        self.pad = ((t << 3) | (t >> 29)) & M
        self.n = self.pad | 2
        self.d ^= ((t << 2) | (t >> 30)) & M
        self.dat = (self.dat ^ (self.d >> 8) ^ self.pad ^ 1) & 0xFF
        return (self.pad ^ (self.pad >> 18) ^ (self.d << 5) ^ (self.dat << 1)) & M


for seed in (0, 1, 12345, -1, 2**40 + 7, 0xEDA4BABA - 1):
    random.seed(seed)
    model = Model(seed)
    got = [random.getrandbits(32) for _ in range(50)]
    want = [model.next() for _ in range(50)]
    print('seed', seed, 'sequence matches model', got == want)



def model_randrange(model, start, stop, step=1):
    count = (stop - start + step - 1) // step if step > 0 else (start - stop - step - 1) // -step
    mask = 1
    while mask < count:
        mask = mask * 2 + 1
    while True:
        r = model.next() & mask
        if r < count:
            return start + step * r


random.seed(5)
model = Model(5)
print('randrange matches model', all(random.randrange(0, 10) == model_randrange(model, 0, 10) for _ in range(100)),
      all(random.randrange(100, -100, -7) == model_randrange(model, 100, -100, -7) for _ in range(100)),
      all(random.randint(-3, 3) == model_randrange(model, -3, 4) for _ in range(100)))
print('choice matches model', all(random.choice('abcde') == 'abcde'[model_randrange(model, 0, 5)] for _ in range(50)))
print('random matches model', all(random.random() == (model.next() & 0x7FFFFF) / 8388608 for _ in range(200)))

random.seed(1)
first = [random.getrandbits(32) for _ in range(5)]
random.seed(1)
print('seed(1) repeats', first == [random.getrandbits(32) for _ in range(5)])
print('getrandbits(32) above 2**30 at times', any(random.getrandbits(32) >= 2**30 for _ in range(50)))
print('getrandbits(0)', random.getrandbits(0))
print('getrandbits(1) values', sorted(set(random.getrandbits(1) for _ in range(100))))
print('getrandbits(33)', err(random.getrandbits, 33))
print('getrandbits(-1)', err(random.getrandbits, -1))

print('randrange(0)', err(random.randrange, 0))
print('randrange(-3)', err(random.randrange, -3))
print('randrange(5, 5)', err(random.randrange, 5, 5))
print('randrange(6, 5)', err(random.randrange, 6, 5))
print('randrange(0, 10, -1)', err(random.randrange, 0, 10, -1))
print('randrange(10, 0, 1)', err(random.randrange, 10, 0, 1))
print('randrange(0, 10, 0)', err(random.randrange, 0, 10, 0))
print('randrange(1.5)', err(random.randrange, 1.5))
print('randrange(2**40)', err(random.randrange, 2**40))
print('randrange(10, 0, -3) values', sorted(set(random.randrange(10, 0, -3) for _ in range(200))))
print('randrange(3) values', sorted(set(random.randrange(3) for _ in range(200))))
print('randrange(-5, -2) values', sorted(set(random.randrange(-5, -2) for _ in range(200))))
# Wide ranges: the count, start + step * r and b + 1 do not fit 32 bits.
lo, hi = -2**31 + 1, 2**31 - 1
print('randrange(lo, hi, 2**30) values', sorted(set(random.randrange(lo, hi, 2**30) for _ in range(200))))
print('randrange(hi, lo, -2**30) values', sorted(set(random.randrange(hi, lo, -2**30) for _ in range(200))))
wide = [random.randrange(lo, hi) for _ in range(200)]
print('randrange(lo, hi) in range', all(lo <= v < hi for v in wide), 'both signs',
      min(wide) < 0 < max(wide))
print('randint(lo, hi) in range', all(lo <= random.randint(lo, hi) <= hi for _ in range(200)))
print('randint(hi - 1, hi) values', sorted(set(random.randint(hi - 1, hi) for _ in range(100))))
print('randint(3, 3)', set(random.randint(3, 3) for _ in range(20)))
print('randint(3, 2)', err(random.randint, 3, 2))
print('randint(1, 6) values', sorted(set(random.randint(1, 6) for _ in range(300))))

print('choice empty str', err(random.choice, ''))
print('choice empty list', err(random.choice, []))
print('choice 1', err(random.choice, 5))
print('choice values', sorted(set(random.choice('abc') for _ in range(100))))
print('choice range', sorted(set(random.choice(range(10, 13)) for _ in range(100))))

floats = [random.random() for _ in range(500)]
print('random in [0, 1)', all(0.0 <= f < 1.0 for f in floats), type(floats[0]).__name__)
print('random spread', min(floats) < 0.1, max(floats) > 0.9)
u = [random.uniform(2, 5) for _ in range(200)]
print('uniform in [2, 5]', all(2 <= f <= 5 for f in u))
print('uniform reversed in [2, 5]', all(2 <= random.uniform(5, 2) <= 5 for _ in range(100)))
print('seed()', err(random.seed))
print("seed('a')", err(random.seed, 'a'))
print(sorted(k for k in dir(random) if not k.startswith('_')))
