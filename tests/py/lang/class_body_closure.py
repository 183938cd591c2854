# A class body that reads variables of its enclosing function (the body runs as a closure with
# no arguments).
def make(v, w=2):
    class C:
        a = v
        b = [v, w]

        def get(self):
            return v + w
    return C


C = make(5)
print(C.a, C.b, C().get())


def outer():
    x = "x"

    def middle():
        class D:
            y = x * 2

            class E:
                z = x + "!"
        return D
    return middle()


D = outer()
print(D.y, D.E.z)
