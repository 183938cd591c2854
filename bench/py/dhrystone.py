# Procedural and class mix in the manner of the classic integer benchmark: records, enums as ints,
# string compares, small functions with several arguments.
IDENT1, IDENT2, IDENT3, IDENT4, IDENT5 = 1, 2, 3, 4, 5


class Record:
    def __init__(self, ptr=None, discr=0, enum=0, num=0, text=""):
        self.ptr = ptr
        self.discr = discr
        self.enum = enum
        self.num = num
        self.text = text

    def copy(self):
        return Record(self.ptr, self.discr, self.enum, self.num, self.text)


def func1(c1, c2):
    if c1 != c2:
        return IDENT1
    return IDENT2


def func2(s1, s2):
    i = 1
    while i <= 1:
        if func1(s1[i], s2[i + 1]) == IDENT1:
            c = "A"
            i += 1
        else:
            c = "B"
    if c == "X":
        return True
    if s1 > s2:
        return True
    return False


def func3(e):
    return e == IDENT3


def proc6(e):
    r = e
    if not func3(e):
        r = IDENT4
    if e == IDENT1:
        r = IDENT1
    elif e == IDENT2:
        r = IDENT1
    elif e == IDENT3:
        r = IDENT2
    elif e == IDENT5:
        r = IDENT3
    return r


def proc7(a, b):
    return a + b + 2


def proc8(arr1, arr2, a, b):
    loc = a + 5
    arr1[loc] = b
    arr1[loc + 1] = arr1[loc]
    arr1[loc + 30] = loc
    row = arr2[loc]
    for i in range(loc, loc + 2):
        row[i] = loc
    row[loc - 1] += 1
    arr2[loc + 20][loc] = arr1[loc]
    return 5


def proc3(glob, rec):
    if rec is not None:
        rec = glob.ptr
    glob.num = proc7(10, glob.num)
    return rec


def proc1(glob, rec):
    nxt = glob.copy()
    rec.ptr = nxt
    rec.num = 5
    nxt.num = rec.num
    nxt.ptr = rec.ptr
    nxt.ptr = proc3(glob, nxt.ptr)
    if nxt.discr == IDENT1:
        nxt.num = 6
        nxt.enum = proc6(rec.enum)
        nxt.ptr = glob.ptr
        nxt.num = proc7(nxt.num, 10)
    else:
        rec = nxt.copy()
    return rec


def run(loops):
    arr1 = [0] * 51
    arr2 = [[0] * 51 for _ in range(51)]
    glob = Record(Record(), IDENT1, IDENT3, 40, "DHRYSTONE PROGRAM, SOME STRING")
    s1 = "DHRYSTONE PROGRAM, 1'ST STRING"
    total = 0
    for n in range(loops):
        i1 = 2
        i2 = 3
        s2 = "DHRYSTONE PROGRAM, 2'ND STRING"
        e = IDENT2
        b = not func2(s1, s2)
        while i1 < i2:
            i3 = 5 * i1 - i2
            i3 = proc7(i1, i2)
            i1 += 1
        proc8(arr1, arr2, i1, i3)
        glob = proc1(glob, glob)
        e = proc6(e)
        i2 = i2 * i1
        i1 = i2 // i3
        i2 = 7 * (i2 - i3) - i1
        total += i1 + i2 + i3 + e + (1 if b else 0)
    return total, arr1[8], arr2[8][7]


result = run(60000)
assert result == (1380000, 7, 60000), result
print("dhrystone ok", result)
