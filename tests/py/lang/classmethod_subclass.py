# A classmethod receives the class its lookup was made on: through a subclass, the subclass.
class Temperature:
    def __init__(self, c):
        self.c = c

    @classmethod
    def from_f(cls, f):
        return cls((f - 32) * 5 // 9)

    @classmethod
    def name(cls):
        return cls.__name__


class Kelvin(Temperature):
    pass


class Deep(Kelvin):
    @classmethod
    def name(cls):
        return "deep:" + super().name()


for k in [Temperature, Kelvin, Deep]:
    t = k.from_f(212)
    print(k.__name__, type(t).__name__, t.c, k.name(), k(0).name(), type(k(1).from_f(32)).__name__)
m = Kelvin.from_f
print(type(m(32)).__name__)
