# Big-integer arithmetic: digits of pi by the spigot over unbounded ints, and a factorial's digit sum.
def pi_digits(n):
    q, r, t, k, m, x = 1, 0, 1, 1, 3, 3
    out = []
    while len(out) < n:
        if 4 * q + r - t < m * t:
            out.append(m)
            q, r, m = 10 * q, 10 * (r - m * t), (10 * (3 * q + r)) // t - 10 * m
        else:
            q, r, t, k, m, x = q * k, (2 * q + r) * x, t * x, k + 1, (q * (7 * k + 2) + r * x) // (t * x), x + 2
    return out


def factorial(n):
    f = 1
    for i in range(2, n + 1):
        f *= i
    return f


digits = pi_digits(1200)
s = "".join([str(d) for d in digits])
assert s[:30] == "314159265358979323846264338327", s[:30]
dsum = sum(digits)
f = factorial(1000)
fs = str(f)
fsum = sum([int(c) for c in fs])
assert len(fs) == 2568 and fsum == 10539, (len(fs), fsum)
print("bigint ok", dsum, len(fs), fsum)
