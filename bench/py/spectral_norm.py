# Spectral norm of an infinite matrix, the products written as comprehensions over floats.
def a(i, j):
    return 1.0 / ((i + j) * (i + j + 1) // 2 + i + 1)


def mul_av(v, n):
    return [sum([a(i, j) * v[j] for j in range(n)]) for i in range(n)]


def mul_atv(v, n):
    return [sum([a(j, i) * v[j] for j in range(n)]) for i in range(n)]


def mul_atav(v, n):
    return mul_atv(mul_av(v, n), n)


def spectral_norm(n):
    u = [1.0] * n
    for _ in range(10):
        v = mul_atav(u, n)
        u = mul_atav(v, n)
    vbv = sum([ue * ve for ue, ve in zip(u, v)])
    vv = sum([ve * ve for ve in v])
    return (vbv / vv) ** 0.5


result = spectral_norm(150)
tol = 1e-9 if 1.0 + 1e-10 != 1.0 else 1e-5
assert abs(result - 1.274222873) < tol, result
print("spectral_norm ok %.9f" % result)
