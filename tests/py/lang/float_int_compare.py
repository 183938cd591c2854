# A float and an int compare by their exact values; an int beyond the float range is greater than
# every finite float and less than inf. (Values chosen so single and double precision agree.)
inf = float("inf")
nan = float("nan")
big = 10 ** 40
cases = [
    (inf, big), (-inf, -big), (1e38, big), (-1e38, -big), (inf, 2 ** 200), (0.5, 0), (0.5, 1),
    (-0.5, 0), (-0.5, -1), (3.0, 3), (2.0 ** 30, 2 ** 30), (2.0 ** 30, 2 ** 30 + 1),
    (2.0 ** 64, 2 ** 64), (2.0 ** 64, 2 ** 64 + 1), (2.0 ** 64, 2 ** 64 - 1), (-(2.0 ** 64), -(2 ** 64) - 1),
    (16777216.0, 16777217), (16777216.0, 16777215), (1e30, 10 ** 30), (nan, 1), (nan, big), (0.0, 0),
    (-0.0, 0), (1.5, True),
]
for n, (f, i) in enumerate(cases):
    print(n, f < i, f <= i, f == i, f != i, f > i, f >= i,
          i < f, i <= f, i == f, i != f, i > f, i >= f)
print(max(big, inf) == inf, min(-big, 1e38) == -big, sorted([big, 1.0, -inf, 3])[-1] == big)
