# List and tuple subscripts by int (negative, out of range, bool, slices, deletion, subclass)
# and float arithmetic with floats and ints on either side (exact values, division by zero, NaN).
lst = [10, 20, 30]
tup = (1, 2, 3)
print(lst[0], lst[-1], lst[-3], tup[2], tup[-2], lst[True], tup[False])
for seq in (lst, tup, []):
    for i in (3, -4, len(seq), -len(seq) - 1):
        try:
            print(seq[i])
        except IndexError:
            print("IndexError")
lst[-1] = 33
lst[0] += 1
print(lst, lst[1:], tup[:-1])
del lst[-2]
print(lst)
for i in (2, -3):
    try:
        lst[i] = 0
    except IndexError:
        print("IndexError")
try:
    tup[0] = 5
except TypeError:
    print("TypeError: tuple item assignment")


class Seq(list):
    def __getitem__(self, i):
        return "item %r" % (i,)


s = Seq([1, 2])
print(s[0], s[-1], len(s))
d = {0: "zero", -1: "minus one"}
print(d[0], d[-1])

a, b = 1.5, 0.25
print(a + b, a - b, a * b, a / b, a < b, a > b, a == 1.5, a <= 1.5, a >= 2.0, a != b)
print(a + 2, a - 1, a * 4, a / 2, a < 2, a == 1, 3 + a, 2 * b, 1 / b, 3 > a)
x = 0.5
x += 1
x *= 2
x -= 0.5
x /= 5
print(x)
for bad in (lambda: a / 0, lambda: a / 0.0, lambda: a // 0, lambda: a % 0.0, lambda: 1 / 0.0):
    try:
        bad()
    except ZeroDivisionError:
        print("ZeroDivisionError")
nan = float("nan")
inf = float("inf")
print(nan == nan, nan != nan, nan < 1.0, nan >= nan, inf > 1e30, -inf < 0, inf - inf == inf - inf)
print(a + True, a * False, 2.0 ** 3, 7.5 // 2, 7.5 % 2, -a)
