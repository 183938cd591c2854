"""Shared helpers of the build-time generators: reading firmware sources and writing outputs."""

import os
import re

_TOKEN = re.compile(r'("(?:[^"\\\n]|\\.)*"|\'(?:[^\'\\\n]|\\.)*\')|//[^\n]*|/\*.*?\*/', re.S)


def strip_comments(text):
    """Removes C/C++ comments, keeping string and character literals intact."""
    return _TOKEN.sub(lambda m: m.group(1) if m.group(1) else ' ', text)


def read_sources(list_file):
    """Yields (path, text without comments) for each file named in list_file (one per line)."""
    with open(list_file, encoding='utf-8') as f:
        paths = [p.strip() for p in f.read().replace(';', '\n').split('\n') if p.strip()]
    for path in sorted(set(paths)):
        if not os.path.exists(path):
            continue
        with open(path, encoding='utf-8', errors='surrogateescape') as f:
            yield path, strip_comments(f.read())


def write_if_changed(path, content):
    """Writes content to path only when it differs, so dependents are not rebuilt needlessly."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    try:
        with open(path, encoding='utf-8') as f:
            if f.read() == content:
                return
    except FileNotFoundError:
        pass
    tmp = path + '.tmp'
    with open(tmp, 'w', encoding='utf-8') as f:
        f.write(content)
    os.replace(tmp, path)


def c_string(data):
    """A C string literal for the given bytes (octal escapes for anything unusual)."""
    out = ['"']
    for b in data:
        c = chr(b)
        if c in '"\\':
            out.append('\\' + c)
        elif 32 <= b < 127 and c != '?':
            out.append(c)
        else:
            out.append('\\%03o' % b)
    out.append('"')
    return ''.join(out)


_ESCAPES = {'a': 7, 'b': 8, 'f': 12, 'n': 10, 'r': 13, 't': 9, 'v': 11, '\\': 92, "'": 39, '"': 34, '?': 63}


def c_literal_bytes(lit):
    """Decodes one or more adjacent C string literals (with quotes) into bytes."""
    out = bytearray()
    for m in re.finditer(r'"((?:[^"\\]|\\.)*)"', lit, re.S):
        s = m.group(1)
        i = 0
        while i < len(s):
            c = s[i]
            if c != '\\':
                out += c.encode('utf-8', errors='surrogateescape')
                i += 1
                continue
            e = s[i + 1]
            if e in _ESCAPES:
                out.append(_ESCAPES[e])
                i += 2
            elif e == 'x':
                j = i + 2
                while j < len(s) and s[j] in '0123456789abcdefABCDEF':
                    j += 1
                out.append(int(s[i + 2:j], 16) & 0xFF)
                i = j
            elif e in '01234567':
                j = i + 1
                while j < len(s) and j < i + 4 and s[j] in '01234567':
                    j += 1
                out.append(int(s[i + 1:j], 8) & 0xFF)
                i = j
            else:
                raise ValueError('unknown escape \\%s in %s' % (e, lit))
    return bytes(out)
