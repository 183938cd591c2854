# Methods and protocols of dict, str, bytes and int reached through instances of user subclasses
# (bound and unbound) work on the native object.
from collections import OrderedDict


class D(dict):
    pass


class OD(OrderedDict):
    pass


class S(str):
    pass


class B(bytes):
    pass


class I(int):
    pass


class L(list):
    pass


class T(tuple):
    pass


def kw(**k):
    return sorted(k.items())


def d_pop(d):
    return d.pop('a'), d


def d_popitem(d):
    return d.popitem(), d


def d_setdefault(d):
    return d.setdefault('b', 2), sorted(d.items())


def d_update(d):
    d.update({'b': 2}, c=3)
    return sorted(d.items())


def d_update_from(d, other):
    d.update(other)
    return sorted(d.items())


def od_moves(o):
    o.move_to_end('a')
    return list(o.keys()), o.popitem(), dict.get(o, 'b'), OrderedDict.move_to_end(o, 'b')


def d_clear(d):
    d.clear()
    return d, len(d)


def d_store(d):
    d['b'] = 2
    del d['a']
    return d


def d_many(d):
    return [(d.get('a'), list(d.keys()), list(d.values()), d.copy()) for _ in range(20)][-1]


cases = [
    # dict
    ('get', lambda: D(a=1).get('a')),
    ('get default', lambda: D(a=1).get('z', 5)),
    ('views', lambda: (list(D(a=1).keys()), list(D(a=1).values()), list(D(a=1).items()))),
    ('view len, in', lambda: (len(D(a=1, b=2).keys()), 'a' in D(a=1).keys(), 'z' in D(a=1).keys())),
    ('copy', lambda: (D(a=1).copy(), type(D(a=1).copy()).__name__)),
    ('pop', lambda: d_pop(D(a=1))),
    ('pop missing', lambda: D(a=1).pop('z')),
    ('popitem', lambda: d_popitem(D(a=1))),
    ('setdefault', lambda: d_setdefault(D(a=1))),
    ('update', lambda: d_update(D(a=1))),
    ('clear', lambda: d_clear(D(a=1))),
    ('store, delete', lambda: d_store(D(a=1))),
    ('many calls', lambda: d_many(D(a=1, b=2))),
    ('len, in, ==', lambda: (len(D(a=1)), 'a' in D(a=1), D(a=1) == {'a': 1}, {'a': 1} == D(a=1))),
    ('iterate', lambda: sorted(D(a=1, b=2))),
    ('dict(**D)', lambda: dict(**D(a=1, b=2))),
    ('f(**D)', lambda: kw(**D(a=1), c=3)),
    ('dict(D)', lambda: dict(D(a=1))),
    ('update from D', lambda: d_update_from({'z': 0}, D(a=1))),
    ('dict.get unbound', lambda: dict.get(D(a=1), 'a')),
    ('dict.keys unbound', lambda: list(dict.keys(D(a=1)))),
    ('dict.get on list', lambda: dict.get([], 'a')),
    ('OrderedDict subclass', lambda: od_moves(OD([('a', 1), ('b', 2), ('c', 3)]))),
    ('move_to_end on dict', lambda: OrderedDict.move_to_end({'a': 1}, 'a')),
]

for name, fn in cases:
    try:
        r = fn()
    except Exception as e:
        r = type(e).__name__
    print(name, r)
