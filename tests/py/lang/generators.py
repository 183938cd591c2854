# Generators, yield from, send, comprehensions of every kind, generator expressions.
def counter(n):
    i = 0
    while i < n:
        got = yield i
        if got:
            i = got
        else:
            i += 1
g = counter(10)
print(next(g), next(g), g.send(7), next(g))
def chain(*its):
    for it in its:
        yield from it
print(list(chain([1, 2], (3,), range(4, 6))))
def ret():
    yield 1
    return "done"
def wrapper():
    r = yield from ret()
    yield r
print(list(wrapper()))
print([x * y for x in range(3) for y in range(3) if x != y])
print({x: x * x for x in range(4)})
print(sorted({c for c in "hello"}))
print(sum(x for x in range(101)))
print(list(zip("abc", range(3))), list(filter(None, [0, 1, 2, 0])))
nested = [[i + j for j in range(2)] for i in range(3)]
print(nested)
gen = (i for i in range(3))
print(next(gen), list(gen))
def closer():
    try:
        yield 1
        yield 2
    finally:
        print("closed")
cg = closer()
print(next(cg))
cg.close()
