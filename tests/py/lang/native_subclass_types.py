# Methods and protocols of dict, str, bytes and int reached through instances of user subclasses
# (bound and unbound) work on the native object.
from collections import OrderedDict


class D(dict):
    pass


class OD(OrderedDict):
    pass


class S(str):
    pass


class SS(str):
    def __str__(self):
        return 'custom'

    def __eq__(self, other):
        return True


class B(bytes):
    pass


class I(int):
    pass


class F(float):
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
    # str
    ('upper, lower', lambda: (S('abC').upper(), S('abC').lower())),
    ('strip', lambda: (S('  abc ').strip(), S('xabcx').strip('x'), S('abc').lstrip('a'), S('abc').rstrip('c'))),
    ('find, count', lambda: (S('abcb').find('b'), S('abcb').rfind('b'), S('abcb').count('b'), S('abc').index('c'))),
    ('prefix', lambda: (S('abc').startswith('ab'), S('abc').endswith(S('bc')), 'abc'.startswith(S('a')))),
    ('split, join', lambda: (S('a b').split(), S(',').join(['a', 'b']), ','.join([S('a'), S('b')]))),
    ('replace', lambda: S('abab').replace('a', S('x'))),
    ('format', lambda: (S('{}-{}').format(1, 2), S('%d') % 3)),
    ('encode', lambda: S('abc').encode()),
    ('partition', lambda: (S('a=b').partition('='), S('a=b').rpartition('='))),
    ('tests', lambda: (S('abc').isalpha(), S('12').isdigit(), S(' ').isspace(), S('ab').islower())),
    ('center', lambda: S('ab').center(6)),
    ('str.upper unbound', lambda: str.upper(S('ab'))),
    ('str.upper on bytes', lambda: str.upper(b'ab')),
    ('len, in, +', lambda: (len(S('abc')), 'b' in S('abc'), S('ab') + 'c', 'c' + S('ab'), S('ab') * 2)),
    ('index, slice', lambda: (S('abc')[1], S('abc')[1:])),
    ('compare', lambda: (S('ab') == 'ab', 'ab' == S('ab'), S('ab') < 'b', S('ab') != 'ab')),
    ('hash', lambda: hash(S('ab')) == hash('ab')),
    ('dict key', lambda: (S('ab') in {'ab': 1}, {'ab': 1}[S('ab')], {S('ab'): 1}['ab'])),
    ('set member', lambda: (S('ab') in {'ab'}, 'ab' in {S('ab')})),
    ('own __str__, __eq__', lambda: ('%s' % SS('x'), f'{SS("x")}', 'y' == SS('x'), SS('x') + 'y', 'x' + SS('y'))),
    ('str(), repr', lambda: (str(S('ab')), type(str(S('ab'))).__name__, repr(S('ab')))),
    # bytes
    ('find, count', lambda: (B(b'abcb').find(b'b'), B(b'abcb').count(b'b'), B(b'abc').index(b'c'))),
    ('prefix', lambda: (B(b'abc').startswith(b'ab'), B(b'abc').endswith(b'bc'))),
    ('strip, upper', lambda: (B(b' ab ').strip(), B(b'ab').upper())),
    ('decode, hex', lambda: (B(b'ab').decode(), B(b'ab').hex())),
    ('split, join', lambda: (B(b'a b').split(), B(b',').join([b'a', b'b']))),
    ('bytes.find unbound', lambda: bytes.find(B(b'abc'), b'c')),
    ('len, index, ==', lambda: (len(B(b'abc')), bool(B(b'')), B(b'abc')[1], B(b'abc') == b'abc', b'abc' == B(b'abc'))),
    ('in, +', lambda: (b'b' in B(b'abc'), B(b'ab') + b'c', b'c' + B(b'ab'))),
    # int
    ('bit_length', lambda: (I(5).bit_length(), I(-8).bit_length(), I(2**40).bit_length())),
    ('to_bytes', lambda: (I(5).to_bytes(2, 'big'), I(258).to_bytes(2, 'little'), I(2**40).to_bytes(6, 'big'))),
    ('from_bytes', lambda: I.from_bytes(b'\x01\x02', 'big')),
    ('int.bit_length unbound', lambda: int.bit_length(I(5))),
    ('int.bit_length on str', lambda: int.bit_length('a')),
    ('arith', lambda: (I(5) + 1, 1 + I(5), I(5) * I(2), -I(5), I(7) // 2, I(7) % 3, I(2**40) + 1)),
    ('compare, hash', lambda: (I(5) == 5, 5 == I(5), I(5) < 6, hash(I(5)) == hash(5))),
    ('int(), index', lambda: (int(I(5)), [0, 1, 2][I(1)], range(I(3))[-1], '%d' % I(4))),
    # float
    ('float', lambda: (-F(2.5), abs(F(-1.0)), F(1.5) + 1, 1 + F(1.5), float(F(2.0)), int(F(2.5)), F(1.5) < 2)),
    # list and tuple operands
    ('list +, <', lambda: ([2] + L([1]), L([1]) + [2], [1] < L([2]), [1] == L([1]), (1,) + T((2,)))),
    ('isinstance tuple', lambda: (isinstance(1, T((int,))), isinstance('a', T((int, float))), issubclass(I, T((int,))))),
    ('% tuple', lambda: ('%s %s' % T((1, 2)), b'%d-%d' % T((1, 2)))),
]

for name, fn in cases:
    try:
        r = fn()
    except Exception as e:
        r = type(e).__name__
    print(name, r)
