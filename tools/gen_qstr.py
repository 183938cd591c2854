#!/usr/bin/env python3
"""Builds the interned-string pools of the firmware.

Scans the firmware sources for OV_QSTR_<name> (and the name arguments of OV_DEFINE_EXCEPTION and
the enum-member macros), then numbers the names:
  0 no name, 1 the empty string, 2 "__dir__", 3..170 a fixed list of frequent names,
  171..216 the operator method names in alphabetical order  -> the first pool, searched linearly;
  217.. every other name in ascending byte order             -> the sorted pool, bisected.
Outputs (written only when they change):
  genhdr/qstrdefs.generated.h   enum of every OV_QSTR_ name
  genhdr/qstr_pools.generated.cpp  the two constant pools
  genhdr/qstrs.txt              one text per number (hex), read by the message generator

usage: gen_qstr.py SOURCE_LIST_FILE GEN_DIR
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tw_sources import read_sources, write_if_changed, c_string  # noqa: E402

# The operator method names (171..216), the names of the unary and binary operator tables.
OPERATOR_NAMES = sorted([
    '__pos__', '__neg__', '__invert__', '__bool__', '__len__', '__hash__', '__abs__', '__int__', '__float__',
    '__complex__',
    '__lt__', '__gt__', '__eq__', '__le__', '__ge__', '__ne__', '__iadd__', '__isub__',
    '__or__', '__xor__', '__and__', '__lshift__', '__rshift__', '__add__', '__sub__', '__mul__', '__matmul__',
    '__floordiv__', '__truediv__', '__mod__', '__pow__', '__divmod__', '__contains__',
    '__ror__', '__rxor__', '__rand__', '__rlshift__', '__rrshift__', '__radd__', '__rsub__', '__rmul__',
    '__rmatmul__', '__rfloordiv__', '__rtruediv__', '__rmod__', '__rpow__',
])
assert len(OPERATOR_NAMES) == 46 and OPERATOR_NAMES[0] == '__abs__' and OPERATOR_NAMES[-1] == '__xor__'

# Numbers 3..170: names that the runtime looks up all the time (168 of them).
FREQUENT_NAMES = [
    '__build_class__', '__call__', '__class__', '__del__', '__delattr__', '__delete__', '__delitem__',
    '__dict__', '__enter__', '__exit__', '__file__', '__get__', '__getattr__', '__getitem__', '__import__',
    '__init__', '__iter__', '__main__', '__module__', '__name__', '__new__', '__next__', '__path__',
    '__qualname__', '__repl_print__', '__repr__', '__reversed__', '__set__', '__setattr__', '__setitem__',
    '__str__', '__await__', '__index__', '__traceback__', '__cause__', '__context__', '__suppress_context__',
    '<module>', '<lambda>', '<listcomp>', '<genexpr>', '<string>', '<stdin>', 'BaseException',
    'ArithmeticError', 'AssertionError', 'AttributeError', 'BrokenPipeError', 'ConnectionError', 'EOFError',
    'Ellipsis', 'Exception', 'FutureWarning', 'GeneratorExit', 'ImportError', 'IndentationError',
    'IndexError', 'KeyError', 'KeyboardInterrupt', 'LookupError', 'MemoryError', 'NameError', 'NoneType',
    'NotImplemented', 'NotImplementedError', 'OSError', 'OverflowError', 'ReloadException', 'RuntimeError',
    'StopAsyncIteration', 'StopIteration', 'SyntaxError', 'SystemExit', 'TimeoutError', 'TypeError',
    'UnicodeError', 'ValueError', 'Warning', 'ZeroDivisionError', 'abs', 'all', 'any', 'append', 'args',
    'bin', 'bool', 'builtins', 'bytearray', 'bytes', 'callable', 'chr', 'classmethod', 'close', 'complex',
    'delattr', 'dict', 'dir', 'divmod', 'end', 'endswith', 'eval', 'exec', 'extend', 'find', 'float',
    'format', 'function', 'generator', 'get', 'getattr', 'globals', 'hasattr', 'hash', 'id', 'index',
    'insert', 'int', 'isinstance', 'issubclass', 'items', 'iter', 'join', 'keys', 'len', 'list', 'locals',
    'map', 'max', 'min', 'module', 'next', 'object', 'open', 'ord', 'pop', 'pow', 'print', 'range', 'read',
    'readline', 'remove', 'replace', 'repr', 'round', 'rstrip', 'self', 'set', 'setattr', 'sort', 'sorted',
    'split', 'start', 'startswith', 'staticmethod', 'step', 'stop', 'str', 'strip', 'sum', 'super', 'tuple',
    'type', 'update', 'utf-8', 'value', 'values', 'write', 'zip',
]

FIRST_POOL_SIZE = 217
OPERATOR_FIRST = 171
QSTR_MAX_LEN = 255

IDENT = set('abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_')


def encode_name(text):
    """The identifier suffix of OV_QSTR_ for a text: _x<HH>_ for each non-identifier byte."""
    out = []
    for b in text.encode('utf-8'):
        c = chr(b)
        out.append(c if c in IDENT else '_x%02X_' % b)
    return ''.join(out)


def decode_name(ident):
    """The text named by an OV_QSTR_ suffix; raises ValueError on a bad escape."""
    def repl(m):
        b = int(m.group(1), 16)
        if chr(b) in IDENT:
            raise ValueError('OV_QSTR_%s: escape _x%s_ names an identifier character' % (ident, m.group(1)))
        return chr(b)
    text = re.sub(r'_x([0-9A-F]{2})_', repl, ident)
    for m in re.finditer(r'_x([0-9a-fA-F]{2})_', ident):
        if m.group(1) != m.group(1).upper():
            raise ValueError('OV_QSTR_%s: escapes use upper-case hex digits' % ident)
    return text.encode('latin-1').decode('utf-8')


def compute_hash(data):
    h = 5
    for c in data:
        h = ((h * 33) ^ c) & 0xFF
    return h or 1


NAME_PATTERNS = [
    re.compile(r'\bOV_QSTR_(\w*)'),
    re.compile(r'\bOV_DEFINE_EXCEPTION\(\s*(\w+)'),
    re.compile(r'\bOV_DEFINE_ENUM_MEMBER\(\s*\w+\s*,\s*(\w+)'),
    re.compile(r'\bOV_ENUM_MEMBER_ENTRY\(\s*\w+\s*,\s*(\w+)'),
    re.compile(r'\bX\(\s*p\s*,\s*(\w+)\s*,'),  # an enum's member list (py/enum.h)
]
NOT_NAMES = {'NULL', 'NUMBER_OF', 'FIRST_POOL_LEN'}


def scan(list_file):
    found = {}
    for path, text in read_sources(list_file):
        for pat in NAME_PATTERNS:
            for m in pat.finditer(text):
                ident = m.group(1)
                if ident in NOT_NAMES:
                    continue
                try:
                    found.setdefault(decode_name(ident), (path, ident))
                except ValueError as e:
                    sys.exit('%s: %s' % (path, e))
    return found


def main():
    list_file, gen_dir = sys.argv[1], sys.argv[2]
    found = scan(list_file)

    first = ['', '', '__dir__'] + FREQUENT_NAMES
    assert len(first) == OPERATOR_FIRST, len(first)
    first += OPERATOR_NAMES
    assert len(first) == FIRST_POOL_SIZE and len(set(first[1:])) == FIRST_POOL_SIZE - 1
    in_first = set(first)
    rest = sorted((t for t in found if t not in in_first), key=lambda t: t.encode('utf-8'))
    texts = first + rest
    for t in texts:
        if len(t.encode('utf-8')) > QSTR_MAX_LEN:
            where = found.get(t, ('gen_qstr.py', ''))[0]
            sys.exit('%s: interned name longer than %d bytes: %r' % (where, QSTR_MAX_LEN, t))

    # enum header
    hdr = ['// Generated by tools/gen_qstr.py: every interned name of the firmware. Do not edit.',
           '#pragma once', '#include <stddef.h>', '',
           'enum ov_qstr_number_t : size_t {', '    OV_QSTR_NULL = 0,']
    idents = set()
    for n, t in enumerate(texts):
        if n == 0:
            continue
        ident = encode_name(t)
        idents.add(ident)
        hdr.append('    OV_QSTR_%s = %d,' % (ident, n))
    # names written in the sources in a form other than the canonical one (none expected)
    for t, (path, ident) in sorted(found.items()):
        if ident not in idents:
            hdr.append('    OV_QSTR_%s = OV_QSTR_%s,' % (ident, encode_name(t)))
    hdr += ['    OV_QSTR_NUMBER_OF = %d,' % len(texts), '};', '',
            '#define OV_QSTR_FIRST_POOL_LEN (%d)' % FIRST_POOL_SIZE,
            '#define OV_QSTR_CONST_POOL_LEN (%d)' % (len(texts) - FIRST_POOL_SIZE), '']
    write_if_changed(os.path.join(gen_dir, 'genhdr', 'qstrdefs.generated.h'), '\n'.join(hdr))

    # constant pools
    def pool(name, prev, first_num, items, sorted_):
        enc = [t.encode('utf-8') for t in items]
        hashes = ', '.join(str(compute_hash(e)) if (first_num + i) else '0' for i, e in enumerate(enc))
        lengths = ', '.join(str(len(e)) for e in enc)
        out = ['static const qstr_hash_t %s_hashes[] = {%s};' % (name, hashes),
               'static const qstr_len_t %s_lengths[] = {%s};' % (name, lengths),
               'const qstr_pool_t %s = {' % name,
               '    %s, %d, %d, 10, %d, %s_hashes, %s_lengths, {' % (prev, first_num, 1 if sorted_ else 0,
                                                                    len(items), name, name)]
        for e in enc:
            out.append('        %s,' % c_string(e))
        out += ['    }', '};', '']
        # The pool's lookup index: 256 chain heads by hash, then one link per entry (entry
        # number + 1, 0 ends a chain), newest entry first as the run-time pools do.
        heads = [0] * 256
        links = [0] * len(enc)
        for i, e in enumerate(enc):
            if first_num + i == 0:
                continue
            h = compute_hash(e)
            links[i] = heads[h]
            heads[h] = i + 1
        out += ['const uint16_t %s_index[] = {%s};' % (name, ', '.join(str(v) for v in heads + links)), '']
        return out

    src = ['// Generated by tools/gen_qstr.py: the constant interned-string pools. Do not edit.',
           '#include "py/qstr.h"', '']
    src += pool('ov_qstr_const_pool_static', 'nullptr', 0, texts[:FIRST_POOL_SIZE], False)
    src += pool('ov_qstr_const_pool', '&ov_qstr_const_pool_static', FIRST_POOL_SIZE, texts[FIRST_POOL_SIZE:], True)
    write_if_changed(os.path.join(gen_dir, 'genhdr', 'qstr_pools.generated.cpp'), '\n'.join(src))
    write_if_changed(os.path.join(gen_dir, 'genhdr', 'qstrs.txt'),
                     ''.join(t.encode('utf-8').hex() + '\n' for t in texts))


if __name__ == '__main__':
    main()
