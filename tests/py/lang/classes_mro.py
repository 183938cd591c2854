# Multiple inheritance looks bases up depth first, left to right (not by C3 linearisation).
class A:
    def who(self):
        return "A"
class B(A):
    def who(self):
        return "B" + super().who()
class C(A):
    def who(self):
        return "C" + super().who()
class D(B, C):
    pass
print(D().who())
