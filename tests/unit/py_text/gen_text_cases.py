#!/usr/bin/env python3
"""CPython's answers for str/bytes methods and the two formatting engines (ASCII text).

Writes a C++ table: each case builds its receiver and arguments from constructors the test
defines (S str, B bytes, I int, N None, T tuple) and carries the repr of CPython's result, or
"!TypeName" when CPython raises. Only behaviour this system shares with CPython is listed; the
known differences are tested separately with their own expected values.
"""
import sys

S = str


def cxx(v):
    if v is None:
        return 'N()'
    if isinstance(v, bool):
        return 'BOOL(%s)' % ('true' if v else 'false')
    if isinstance(v, int):
        return 'I(%d)' % v if -2 ** 30 <= v < 2 ** 30 else 'BIG("%d")' % v
    if isinstance(v, str):
        return 'S(%s)' % cstr(v.encode())
    if isinstance(v, bytes):
        return 'B(%s, %d)' % (cstr(v), len(v))
    if isinstance(v, tuple):
        return 'T({%s})' % ', '.join(cxx(x) for x in v)
    raise TypeError(v)


def cstr(b):
    out = '"'
    for c in b:
        if c in b'"\\':
            out += '\\' + chr(c)
        elif 32 <= c < 127:
            out += chr(c)
        else:
            out += '\\x%02x""' % c
    return out + '"'


def answer(fn):
    try:
        return repr(fn())
    except Exception as e:   # noqa: BLE001 - the exception type is the answer
        return '!' + type(e).__name__


METHOD_CASES = []


def m(recv, name, *args, **kw):
    METHOD_CASES.append((recv, name, args, kw))


for r in ('abc', 'a,b,,c,', '  a b  c ', 'Hello World', '', 'aaa', 'abcabc', 'A1b2', '1234', ' \t\n',
          'a\nb\r\nc\rd\n', 'MiXeD', 'x', 'ab,c' * 70):
    for br in (r, r.encode()):
        sub = (lambda s: s) if isinstance(br, str) else (lambda s: s.encode())
        for name in ('find', 'rfind', 'index', 'rindex', 'count'):
            for s_ in ('a', 'bc', '', 'zz', 'abc'):
                m(br, name, sub(s_))
            if len(r) >= 1:
                m(br, name, sub('a'), 1)
            m(br, name, sub('a'), -3)
            m(br, name, sub('b'), 0, 2)
            m(br, name, sub('c'), None, -1)
            if len(r) >= 1:
                m(br, name, sub('c'), 1, 1)
        m(br, 'split')
        m(br, 'split', None, 1)
        m(br, 'split', sub(','))
        m(br, 'split', sub(','), 2)
        m(br, 'split', sub('b'))
        m(br, 'split', sub(''))
        m(br, 'rsplit', sub(','), 1)
        m(br, 'rsplit', sub(','), 0)
        m(br, 'rsplit', sub(','), 100)
        m(br, 'rsplit', sub('a'), 2)
        m(br, 'rsplit', sub(','))
        m(br, 'rsplit', None)
        m(br, 'splitlines')
        m(br, 'splitlines', True)
        m(br, 'splitlines', keepends=True)
        m(br, 'strip')
        m(br, 'lstrip')
        m(br, 'rstrip')
        m(br, 'strip', sub('ac'))
        m(br, 'lstrip', sub(' a'))
        m(br, 'rstrip', sub('c,'))
        m(br, 'strip', None)
        m(br, 'replace', sub('a'), sub('xy'))
        m(br, 'replace', sub('a'), sub(''), 1)
        m(br, 'replace', sub(''), sub('-'))
        m(br, 'replace', sub(''), sub('-'), 2)
        m(br, 'replace', sub('bc'), sub('B'), -1)
        m(br, 'replace', sub('abc'), sub('Z'), 0)
        m(br, 'partition', sub('b'))
        m(br, 'rpartition', sub('b'))
        m(br, 'partition', sub('zz'))
        m(br, 'rpartition', sub('zz'))
        m(br, 'partition', sub(''))
        m(br, 'center', len(r) + 2)
        m(br, 'center', 1)
        for name in ('lower', 'upper', 'isspace', 'isalpha', 'isdigit', 'isupper', 'islower'):
            m(br, name)
        m(br, 'startswith', sub('a'))
        m(br, 'startswith', (sub('x'), sub('ab')))
        if len(r) >= 1:
            m(br, 'startswith', sub('b'), 1)
        if len(r) >= 1:
            m(br, 'startswith', sub(''), 1, 2)
        m(br, 'endswith', sub('c'))
        m(br, 'endswith', sub('b'), 0, 2)
        m(br, 'endswith', (sub('z'), sub('')))
        m(br, 'join', (sub('x'), sub('y'), sub('z')))
        m(br, 'join', ())
        m(br, 'join', (sub('x'), 1))
        if isinstance(br, str):
            m(br, 'find', 1)
m('abc', 'find', b'a')
m(b'abc', 'find', 'a')
m('abc', 'split', b'b')
m(b'abc', 'strip', 'a')
m('abc', 'join', (b'x',))
m(b'-', 'join', (b'x', b'y'))
m('abc', 'startswith', 1)
m('abc', 'replace', 'a', 1)


FORMAT_CASES = []


def f(fmt, args):
    FORMAT_CASES.append(('%', fmt, args))


def g(fmt, *args, **kw):
    FORMAT_CASES.append(('format', fmt, args, kw))


INTS = (0, 7, -7, 255, -255, 1234567, -1234567, 2 ** 31, -(2 ** 40), 10 ** 20)
for v in INTS:
    for spec in ('d', 'i', 'u', '5d', '-5d', '05d', '+d', ' d', '+05d', '.3d', '8.3d', '-8.3d', 'x', 'X',
                 '#x', '#X', '#o', 'o', '08x', '#010x', '-#8o', '+x', ' o'):
        f('%' + spec, v)
    for spec in ('', 'd', 'n', '5', '<5', '>5', '^5', '^6', '=8', '*^9', '0>6', '08', '+', '-', ' ', '+08',
                 ',', '_', '12,', '015,', '_x', '_b', 'b', '#b', 'o', '#o', 'x', '#x', 'X', '#X', '#010x',
                 '+#x', '=+10', '-^7d', 'c' if 0 <= v < 128 else 'd'):
        g('{:%s}' % spec, v)
for s_ in ('', 'a', 'abc', 'hello world'):
    for spec in ('s', 'r', '5s', '-5s', '.2s', '8.3s', '-8.1s', '.0s', '*s'):
        if spec == '*s':
            f('%*s', (6, s_))
        else:
            f('%' + spec, s_)
    for spec in ('', 's', '5', '<5', '>5', '^5', '^6', '*<7', '.2', '8.3', '->8', 'x^4.1s'):
        g('{:%s}' % spec, s_)
    g('{!r}', s_)
    g('{!s:>6}', s_)
    g('{!r:^9}', s_)
f('%c', 65)
f('%c', 'z')
f('%5c|%-3c', (97, 98))
f('%%|%s|%%', 'x')
f('%s-%5d-%s', ('ab' * 70, -3, 'xyz'))
f('%.3s|%s', ('h\u00e9llo', '\u20ac'))
f('%s-%d', ('a', 5))
f('%(a)s-%(b)d', {'a': 'x', 'b': 3})
f('%(a)s', {'a': 1, 'b': 2})
f('%*d|%-*d|%.*s', (4, 7, 3, 8, 2, 'abcdef'))
f('%s %s', ('a',))
f('%s', ('a', 'b'))
f('%d', 'a')
f('%c', 'ab')
f('%', ())
f('%(a', {'a': 1})
f('%5', 1)
f('%(a)s', ('x',))
f('%y', 1)
f('abc %q', 1)
f(b'%s|%d|%c|%5s', (b'xy', 3, 65, b'z'))
f(b'%r', b'q')
g('{} {}', 1, 2)
g('{1}{0}', 'a', 'b')
g('{0}{0}{1}', 'a', 'b')
g('{}{1}', 1, 2)
g('{1}{}', 1, 2)
g('{x}-{y}', x=1, y='b')
g('{x}', y=1)
g('{x:>{w}}', x='a', w=4)
g('{:{}}', 'a', 3)
g('{:{}{}}', 'a', '>', 3)
g('{:*^{}}', 'ab', 6)
g('{{}}{{x}}', )
g('}', )
g('{', )
g('x{0', 1)
g('{!x}', 1)
g('{:d}', 'a')
g('{:s}', 1)
g('{:z}', 1)
g('{:=5}', 'a')
g('{:+s}', 'a')
g('{:+c}', 65)
g('{:5}', True)
g('{:x}', True)
g('{2}', 1, 2)
g('{:,d}', 10 ** 12)
g('{:_}', 10 ** 9)
g('{:>5d}|{:<5x}|{:^5o}', 1, 2, 3)


def builder(values):
    return '[](ov_obj_t *v) { %s }' % ' '.join('v[%d] = %s;' % (i, cxx(x)) for i, x in enumerate(values))


def kw_names(kw):
    return '{%s}' % ', '.join('"%s"' % k for k in kw)


def main(out_path):
    lines = ['// Generated by gen_text_cases.py from CPython %d.%d.' % sys.version_info[:2]]
    lines.append('#define TEXT_METHOD_CASES \\')
    for recv, name, args, kw in METHOD_CASES:
        ans = answer(lambda: getattr(recv, name)(*args, **kw))
        values = (recv,) + tuple(args) + tuple(kw.values())
        lines.append('    {%s, %d, "%s", %s, %d, %s}, \\' % (builder(values), len(args), name, kw_names(kw),
                                                           len(kw), cstr(ans.encode())))
    lines.append('')
    lines.append('#define TEXT_PERCENT_CASES \\')
    for c in FORMAT_CASES:
        if c[0] != '%':
            continue
        _, fmt, args = c
        if isinstance(args, dict):
            argx = 'D({%s})' % ', '.join('%s, %s' % (cxx(k), cxx(v)) for k, v in args.items())
        else:
            argx = cxx(args)
        ans = answer(lambda: fmt % args)
        lines.append('    {[](ov_obj_t *v) { v[0] = %s; v[1] = %s; }, %s}, \\' % (cxx(fmt), argx, cstr(ans.encode())))
    lines.append('')
    lines.append('#define TEXT_FORMAT_CASES \\')
    for c in FORMAT_CASES:
        if c[0] != 'format':
            continue
        _, fmt, args, kw = c
        ans = answer(lambda: fmt.format(*args, **kw))
        values = (fmt,) + tuple(args) + tuple(kw.values())
        lines.append('    {%s, %d, %s, %d, %s}, \\' % (builder(values), len(args), kw_names(kw), len(kw),
                                                     cstr(ans.encode())))
    lines.append('')
    with open(out_path, 'w') as fh:
        fh.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main(sys.argv[1])
