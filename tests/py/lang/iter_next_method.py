# __next__ of built-in iterators and generators is the built-in next bound to the object.
def gen():
    yield "g1"
    yield "g2"


its = [iter([1, 2]), iter((3,)), iter("ab"), iter(range(2)), iter({5: 0}), gen(), enumerate("x"),
       zip([1], [2]), map(abs, [-4]), reversed([7, 8])]
for it in its:
    print(hasattr(it, "__next__"), it.__next__(), list(it))
it = iter([1])
step = it.__next__
print(step())
try:
    step()
except StopIteration:
    print("StopIteration")
print(hasattr([1], "__next__"), hasattr(5, "__next__"))


class Counter:
    def __init__(self):
        self.n = 0

    def __iter__(self):
        return self

    def __next__(self):
        self.n += 1
        if self.n > 2:
            raise StopIteration
        return self.n


print(list(Counter()), Counter().__next__())
