# A class body that raises leaves the module's own names where they were.
try:
    class X:
        a = 1
        raise ValueError('in body')
except ValueError as e:
    print('caught', e)
y = 5
print('y' in globals(), 'a' in globals())


def f():
    try:
        class Y:
            raise KeyError('k')
    except KeyError:
        pass
    z = 7
    return z


print(f())
