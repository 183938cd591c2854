# A class keeps the dictionary its body ran in: changes made through that dictionary after the
# class was made, and after its attributes were first looked up, are the class's own.
class A:
    ns = locals()

    def f(self):
        return "f"


class B(A):
    pass


b = B()
print(b.f(), getattr(b, "g", None))
A.ns["f"] = lambda self: "f2"
A.ns["g"] = lambda self: "g"
print(b.f(), b.g())
del A.ns["f"]
print(getattr(b, "f", None))
