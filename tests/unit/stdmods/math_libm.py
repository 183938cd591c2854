#!/usr/bin/python3
"""math on Tarnwick (tw-run) against glibc's single-precision functions called through ctypes.

Inputs are float bit patterns that the runtime's 30-bit float word holds exactly; results travel as
bit patterns (array 'f' and 'I' over the same bytes), so no decimal text stands between the two.
A float result counts as equal when it lies within one step of the 30-bit grid (the word drops two
mantissa bits) of glibc's result kept the same way; int and tuple parts compare exactly."""
import ctypes
import math
import random
import struct
import subprocess
import sys
import tempfile

libm = ctypes.CDLL("libm.so.6")
F = ctypes.c_float


def cfun(name, *argtypes):
    f = getattr(libm, name)
    f.restype = F
    f.argtypes = list(argtypes)
    return f


def bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def value(b):
    return struct.unpack("<f", struct.pack("<I", b))[0]


def word(b):
    """The float bits that the runtime's object word gives back for b (NaN: one pattern)."""
    if (b & 0x7F800000) == 0x7F800000 and (b & 0x7FFFFF):
        return 0x7FC00000
    return (b & ~3) | ((b >> 2) & 3)


def f32(x):
    """x rounded to single precision (beyond its range: infinite), as C's conversion does it."""
    return F(x).value


def ordered(b):
    return -(b & 0x7FFFFFFF) if b & 0x80000000 else b


def close(got, want):
    if math.isnan(value(got)) or math.isnan(value(want)):
        return math.isnan(value(got)) and math.isnan(value(want))
    return abs(ordered(got & ~3) - ordered(word(want) & ~3)) <= 4


sqrtf, expf, logf = cfun("sqrtf", F), cfun("expf", F), cfun("logf", F)
one_arg = {name: cfun(name + "f", F) for name in ("cos", "sin", "tan", "acos", "asin", "atan", "fabs")}
two_arg = {name: cfun(name + "f", F, F) for name in ("pow", "atan2", "copysign", "fmod")}
rounding = {"ceil": cfun("ceilf", F), "floor": cfun("floorf", F), "trunc": cfun("truncf", F)}
frexpf = libm.frexpf
frexpf.restype, frexpf.argtypes = F, [F, ctypes.POINTER(ctypes.c_int)]
modff = libm.modff
modff.restype, modff.argtypes = F, [F, ctypes.POINTER(F)]
scalbnf = libm.scalbnf
scalbnf.restype, scalbnf.argtypes = F, [F, ctypes.c_int]

rng = random.Random(20241227)
SPECIAL = [0.0, -0.0, 1.0, -1.0, 0.5, 2.0, math.inf, -math.inf, math.nan, 1e-40, -3e38, 3e38, 1e-30]


def sample(lo, hi, n=40):
    """n exactly representable inputs in [lo, hi], plus the special values."""
    out = [word(bits(rng.uniform(lo, hi))) for _ in range(n)]
    return out + [word(bits(x)) for x in SPECIAL]


def pairs(a, b, n=40):
    return [(word(bits(rng.uniform(*a))), word(bits(rng.uniform(*b)))) for _ in range(n)] + \
        [(word(bits(x)), word(bits(y))) for x in SPECIAL[:9] for y in SPECIAL[:9]]


def float_expect(x):
    return ("f", bits(x))


def main():
    runner = sys.argv[1]
    cases = []  # (function, argument bit patterns, expectation)

    def add(fn, args, expect):
        cases.append((fn, args, expect))

    for b in sample(0, 1e6) + sample(0, 2, 20) + [word(bits(-x)) for x in (1.0, 1e-20, 5.0)]:
        x = value(b)
        add("sqrt", [b], ("E",) if x < 0 else float_expect(sqrtf(x)))
    for b in sample(-90, 90):
        add("exp", [b], float_expect(expf(value(b))))
    for b in sample(1e-30, 1e30, 20) + sample(1e-3, 10) + [word(bits(-2.0))]:
        x = value(b)
        add("log", [b], ("E",) if x <= 0 else float_expect(logf(x)))
    for xb, bb in pairs((1e-3, 1e6), (1e-3, 100), 30):
        x, base = value(xb), value(bb)
        if x <= 0 or base <= 0 or base == 1:
            expect = ("E",)
        elif math.isnan(x) or math.isnan(base):
            expect = float_expect(math.nan)
        else:
            lx, lb = logf(x), logf(base)
            expect = float_expect(f32(lx / lb) if lb != 0 and math.isfinite(lx / lb) else math.nan)
            if not (math.isfinite(lx) and math.isfinite(lb)):
                continue  # inf / inf and friends: the quotient's rounding is not the point here
        add("log", [xb, bb], expect)
    for name, f in one_arg.items():
        domain = (-1.0, 1.0) if name in ("acos", "asin") else (-100.0, 100.0)
        for b in sample(*domain):
            add(name, [b], float_expect(f(value(b))))
    for name, f in two_arg.items():
        if name == "pow":
            args = pairs((0, 100), (-10, 10))
        else:
            args = pairs((-1000, 1000), (-1000, 1000))
        for xb, yb in args:
            add(name, [xb, yb], float_expect(f(value(xb), value(yb))))
    for name, f in rounding.items():
        for b in sample(-1e9, 1e9) + sample(-10, 10, 20):
            x = value(b)
            if math.isnan(x) or math.isinf(x):
                add(name, [b], ("E",))
            else:
                add(name, [b], ("i", int(f(x))))
    for b in sample(-1e10, 1e10):
        e = ctypes.c_int()
        m = frexpf(value(b), ctypes.byref(e))
        add("frexp", [b], ("t", bits(m), e.value))
    for b in sample(-1e6, 1e6):
        ip = F()
        frac = modff(value(b), ctypes.byref(ip))
        add("modf", [b], ("t2", bits(frac), bits(ip.value)))
    for xb, eb in pairs((-100, 100), (-200, 200)):
        e = value(eb)
        n = 0 if math.isnan(e) else max(-2**31, min(2**31 - 1, int(e))) if math.isfinite(e) else \
            (2**31 - 1 if e > 0 else -2**31)
        add("ldexp", [xb, eb], float_expect(scalbnf(value(xb), n)))
    for name, k in (("radians", 0.017453292), ("degrees", 57.295776)):
        for b in sample(-1e4, 1e4):
            add(name, [b], float_expect(f32(value(b) * f32(k))))

    program = [
        "import array, math",
        "def f(b):",
        "    return array.array('f', bytes(array.array('I', [b])))[0]",
        "def b(x):",
        "    return array.array('I', bytes(array.array('f', [x])))[0]",
        "def show(r):",
        "    if isinstance(r, float):",
        "        return 'f %d' % b(r)",
        "    if isinstance(r, tuple) and isinstance(r[1], int):",
        "        return 't %d %d' % (b(r[0]), r[1])",
        "    if isinstance(r, tuple):",
        "        return 't2 %d %d' % (b(r[0]), b(r[1]))",
        "    return 'i %d' % r",
        "CASES = [",
    ]
    program += ["    (%r, %r)," % (fn, args) for fn, args, _ in cases]
    program += [
        "]",
        "for name, args in CASES:",
        "    try:",
        "        print(show(getattr(math, name)(*[f(a) for a in args])))",
        "    except (ValueError, OverflowError):",
        "        print('E')",
    ]
    with tempfile.NamedTemporaryFile("w", suffix=".py") as src:
        src.write("\n".join(program) + "\n")
        src.flush()
        run = subprocess.run([runner, src.name], capture_output=True, text=True, timeout=120)
    lines = run.stdout.splitlines()
    if run.returncode != 0 or len(lines) != len(cases):
        print(run.stdout[-2000:], run.stderr[-2000:])
        print(f"FAIL: {len(lines)} results for {len(cases)} cases (exit {run.returncode})")
        return 1
    failures = 0
    for (fn, args, expect), line in zip(cases, lines):
        got = line.split()
        ok = got[0] == expect[0]
        if ok and expect[0] == "f":
            ok = close(int(got[1]), expect[1])
        elif ok and expect[0] == "i":
            ok = int(got[1]) == expect[1]
        elif ok and expect[0] == "t":
            ok = close(int(got[1]), expect[1]) and int(got[2]) == expect[2]
        elif ok and expect[0] == "t2":
            ok = close(int(got[1]), expect[1]) and close(int(got[2]), expect[2])
        if not ok:
            failures += 1
            print(f"FAIL math.{fn}{tuple(value(a) for a in args)}: got {line}, want {expect}")
    print(f"{len(cases) - failures} of {len(cases)} math results within one 30-bit step of glibc")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
