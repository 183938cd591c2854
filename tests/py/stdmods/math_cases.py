# math: the edge cases and errors, one line per case (single precision, hence an expected file).
import math


def show(label, f, *args):
    try:
        r = f(*args)
    except Exception as e:
        print(label, type(e).__name__, e)
        return
    print(label, repr(r), type(r).__name__)


inf = float('inf')
nan = float('nan')
cases = [
    ('sqrt(-0.0)', math.sqrt, -0.0),
    ('sqrt(-1)', math.sqrt, -1),
    ('sqrt(4)', math.sqrt, 4),
    ('sqrt(nan)', math.sqrt, nan),
    ('sqrt(inf)', math.sqrt, inf),
    ('sqrt(True)', math.sqrt, True),
    ("sqrt('4')", math.sqrt, '4'),
    ('log(8, 2)', math.log, 8, 2),
    ('log(2, 1)', math.log, 2, 1),
    ('log(0)', math.log, 0),
    ('log(-1)', math.log, -1),
    ('log(2, 0)', math.log, 2, 0),
    ('log(2, -2)', math.log, 2, -2),
    ('log(1)', math.log, 1),
    ('log(nan)', math.log, nan),
    ('ldexp(1, 3.9)', math.ldexp, 1, 3.9),
    ('ldexp(1, -3.9)', math.ldexp, 1, -3.9),
    ('ldexp(3, 1e30)', math.ldexp, 3, 1e30),
    ('ldexp(3, -1e30)', math.ldexp, 3, -1e30),
    ('ldexp(3, nan)', math.ldexp, 3, nan),
    ('floor(-0.5)', math.floor, -0.5),
    ('floor(inf)', math.floor, inf),
    ('floor(nan)', math.floor, nan),
    ('ceil(1.5)', math.ceil, 1.5),
    ('ceil(-1.5)', math.ceil, -1.5),
    ('trunc(-1.5)', math.trunc, -1.5),
    ('floor(1e20)', math.floor, 1e20),
    ('trunc(-3e9)', math.trunc, -3e9),
    ('isinf(1e39)', math.isinf, 1e39),
    ('isinf(3e38)', math.isinf, 3e38),
    ('isinf(nan)', math.isinf, nan),
    ('isinf(-inf)', math.isinf, -inf),
    ('isfinite(nan)', math.isfinite, nan),
    ('isfinite(3e38)', math.isfinite, 3e38),
    ('isfinite(-inf)', math.isfinite, -inf),
    ('isnan(nan)', math.isnan, nan),
    ('isnan(1)', math.isnan, 1),
    ('copysign(3, -0.0)', math.copysign, 3, -0.0),
    ('copysign(-3, 0.0)', math.copysign, -3, 0.0),
    ('copysign(nan, -1)', math.copysign, nan, -1),
    ('fabs(-2)', math.fabs, -2),
    ('fmod(7, 3)', math.fmod, 7, 3),
    ('fmod(-7, 3)', math.fmod, -7, 3),
    ('fmod(1, 0)', math.fmod, 1, 0),
    ('frexp(3.0)', math.frexp, 3.0),
    ('frexp(0.0)', math.frexp, 0.0),
    ('frexp(-1e-40)', math.frexp, -1e-40),
    ('modf(-2.5)', math.modf, -2.5),
    ('modf(inf)', math.modf, inf),
    ('acos(2)', math.acos, 2),
    ('asin(-2)', math.asin, -2),
    ('atan2(1, -1)', math.atan2, 1, -1),
    ('atan2(-0.0, -1)', math.atan2, -0.0, -1),
    ('pow(2, 10)', math.pow, 2, 10),
    ('pow(0, -1)', math.pow, 0, -1),
    ('pow(-8, 1/3)', math.pow, -8, 1 / 3),
    ('exp(100)', math.exp, 100),
    ('exp(-200)', math.exp, -200),
    ('radians(180)', math.radians, 180),
    ('degrees(math.pi)', math.degrees, math.pi),
    ('cos(0)', math.cos, 0),
    ('tan(0.5)', math.tan, 0.5),
]
for case in cases:
    show(*case)
print('pi', math.pi, 'e', math.e, math.pi == 3.1415927, type(math.e).__name__)
print(sorted(k for k in dir(math) if not k.startswith('_')))
