# Builtins whose results agree with CPython's.
print(min(3, 1, 2), max(3, 1, 2), min([4, 5]), max("abc"), min([], default=7), max([1, -3], key=abs))
print(sorted([3, 1, 2]), sorted("cab", reverse=True), sorted([-2, 1], key=abs))
print(sum([1, 2, 3]), sum([1, 2], 10), sum(()))
for v in (0, 5, -5, 255, -1, 2**40):
    print(bin(v), hex(v), oct(v))
print(chr(65), chr(233), ord("A"), ord("é"), ord(chr(0x10FFFF)))
for x, n in ((1234, -2), (1250, -2), (1350, -2), (-1250, -2), (15, -1), (25, -1), (7, 0), (7, 3)):
    print(round(x, n))
print(round(2.5), round(3.5), round(-2.5), round(1.5, 40), round(123.0, -50), round(-0.4))
print(isinstance(1, int), isinstance("a", (int, str)), isinstance(1.0, int), issubclass(int, object))


class P:
    x = 1


p = P()
print(getattr(p, "x"), getattr(p, "y", "dflt"), hasattr(p, "x"), hasattr(p, "y"))
setattr(p, "y", 5)
print(p.y)
delattr(p, "y")
print(hasattr(p, "y"))
print(1, 2, 3, sep="-", end="!\n")
print("a", "b", sep="")
print(end="")
print(abs(-3), abs(2.5), all([1, 1]), any([0, 0]), callable(len), callable(3), divmod(7, -2))
print(pow(2, 10), pow(2, -1), len("héllo"), repr("x"), next(iter([9])))
for bad in ("chr(0x110000)", "ord(b'ab')", "hex(1.0)", "min([])"):
    try:
        eval(bad)
    except (ValueError, TypeError) as e:
        print(type(e).__name__)
