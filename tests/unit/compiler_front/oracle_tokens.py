"""Token boundaries against CPython's tokenize, on a corpus of ordinary programs.

Known differences, by design of the lexer: adjacent string literals are one token; an f-string
is a plain string followed by the tokens of `.format(...)`; blank lines and comments produce no
tokens; columns count tabs to the next multiple of 8 (compared only on lines without tabs and
non-ASCII text); the DEDENTs at the end of input are compared by count only.
"""

import io
import keyword
import os
import sys
import tokenize

from oracle_common import run_batch

OPS = {
    ":=": "OP_ASSIGN", "~": "OP_TILDE", "<": "OP_LESS", ">": "OP_MORE", "==": "OP_DBL_EQUAL",
    "<=": "OP_LESS_EQUAL", ">=": "OP_MORE_EQUAL", "!=": "OP_NOT_EQUAL", "|": "OP_PIPE",
    "^": "OP_CARET", "&": "OP_AMPERSAND", "<<": "OP_DBL_LESS", ">>": "OP_DBL_MORE", "+": "OP_PLUS",
    "-": "OP_MINUS", "*": "OP_STAR", "@": "OP_AT", "//": "OP_DBL_SLASH", "/": "OP_SLASH",
    "%": "OP_PERCENT", "**": "OP_DBL_STAR", "|=": "DEL_PIPE_EQUAL", "^=": "DEL_CARET_EQUAL",
    "&=": "DEL_AMPERSAND_EQUAL", "<<=": "DEL_DBL_LESS_EQUAL", ">>=": "DEL_DBL_MORE_EQUAL",
    "+=": "DEL_PLUS_EQUAL", "-=": "DEL_MINUS_EQUAL", "*=": "DEL_STAR_EQUAL", "@=": "DEL_AT_EQUAL",
    "//=": "DEL_DBL_SLASH_EQUAL", "/=": "DEL_SLASH_EQUAL", "%=": "DEL_PERCENT_EQUAL",
    "**=": "DEL_DBL_STAR_EQUAL", "(": "DEL_PAREN_OPEN", ")": "DEL_PAREN_CLOSE",
    "[": "DEL_BRACKET_OPEN", "]": "DEL_BRACKET_CLOSE", "{": "DEL_BRACE_OPEN", "}": "DEL_BRACE_CLOSE",
    ",": "DEL_COMMA", ":": "DEL_COLON", ".": "DEL_PERIOD", ";": "DEL_SEMICOLON", "=": "DEL_EQUAL",
    "->": "DEL_MINUS_MORE", "...": "ELLIPSIS",
}

CORPUS = [
    '''import os, sys
from collections import namedtuple as nt

CONST = 0x1F + 0o17 - 0b101 + 1_000 + 3.5e-2 + 2j

def walk(path, depth=0, *args, key=None, **kw):
    """Walk a tree."""
    for name in sorted(os.listdir(path)):  # entries
        full = os.path.join(path, name)
        if os.path.isdir(full) and depth < 3:
            yield from walk(full, depth + 1)
        elif name.endswith(('.py', ".txt")):
            yield full
        else:
            continue

class Point(nt('Point', 'x y')):
    __slots__ = ()

    @property
    def norm(self) -> float:
        return (self.x ** 2 + self.y ** 2) ** .5

    def __repr__(self):
        return 'Point(%r, %r)' % (self.x, self.y)

async def fetch(q):
    async with q as c:
        await c.send(b'\\x00\\xff' b"raw")
    return [i async for i in c]

def ops(a, b):
    a += 1; b -= 2; a *= 3; b /= 4; a //= 5; b %= 6; a **= 2
    a &= 1; b |= 2; a ^= 3; a <<= 1; b >>= 1
    x = a if a > b else b
    y = not a and b or a is not b and a not in [b]
    z = {k: v for k, v in zip(range(3), 'abc') if k != 1}
    w = lambda n, *m: n @ m
    return x, y, z, w, ~a, -b, +a, a != b, a <= b >= a, a == b < a
''',
    '''# A small state machine
import re

TOKEN = re.compile(r"(\\d+)|(\\w+)|(\\s+)")


def tokens(text):
    pos = 0
    while pos < len(text):
        m = TOKEN.match(text, pos)
        if not m:
            raise ValueError("bad input at %d" % pos)
        pos = m.end()
        if m.group(1):
            yield int(m.group(1))
        elif m.group(2):
            yield m.group(2)


def main():
    total = 0
    try:
        for t in tokens("12 apples and 30 pears"):
            if isinstance(t, int):
                total += t
    except ValueError as e:
        print(e)
    finally:
        print(total)
    with open(__file__) as f, open(__file__) as g:
        assert f.read() == g.read(), 'same'
    global CONST
    del total
    data = [
        1, 2,
        3,
    ]
    s = ('implicit'
         'join' \\
         'ed')
    return data[1:2], data[::2], data[..., 0] if False else s


if __name__ == '__main__':
    main()
''',
    '''def outer():
    x = 1
    def inner():
        nonlocal x
        x += 1
        return x
    return inner

values = [n for n in range(10) if (sq := n * n) > 10]
matrix = [[i * j for j in range(3)] for i in range(3)]
print(*values, sep=', ', end='\\n')
print(values, matrix, sq)
raise SystemExit(0) from None
''',
]


def cpython_tokens(src):
    """(kind, text, line, col, fstring) per token, strings joined as the lexer does."""
    out = []
    toks = list(tokenize.generate_tokens(io.StringIO(src).readline))
    i = 0
    while i < len(toks):
        t = toks[i]
        if t.type in (tokenize.NL, tokenize.COMMENT, tokenize.ENCODING):
            i += 1
            continue
        line, col = t.start
        if t.type == tokenize.NAME:
            if t.string == "__debug__":
                kind = "KW_TRUE"
            elif keyword.iskeyword(t.string) or t.string in ("async", "await"):
                kind = "KW_" + t.string.upper()
            else:
                kind = "NAME"
            out.append((kind, t.string, line, col, False))
        elif t.type == tokenize.NUMBER:
            s = t.string.replace("_", "")
            low = s.lower()
            if low[:2] in ("0x", "0o", "0b"):
                kind = "INTEGER"
            elif any(c in low for c in ".ej"):
                kind = "FLOAT_OR_IMAG"
            else:
                kind = "INTEGER"
            out.append((kind, s.replace("E", "e"), line, col, False))
        elif t.type == tokenize.STRING:
            prefix = t.string[:t.string.index(t.string[-1])].lower()
            kind = "BYTES" if "b" in prefix else "STRING"
            fstr = "f" in prefix
            j = i + 1
            while j < len(toks) and toks[j].type in (tokenize.STRING, tokenize.NL, tokenize.COMMENT):
                if toks[j].type == tokenize.STRING:
                    p2 = toks[j].string[:toks[j].string.index(toks[j].string[-1])].lower()
                    if ("b" in p2) != (kind == "BYTES"):
                        break
                    fstr = fstr or "f" in p2
                j += 1
            out.append((kind, None, line, col, fstr))
            i = j
            continue
        elif t.type == tokenize.OP:
            out.append((OPS[t.string], t.string, line, col, False))
        elif t.type == tokenize.NEWLINE:
            out.append(("NEWLINE", None, line, col, False))
        elif t.type == tokenize.INDENT:
            out.append(("INDENT", None, line, None, False))
        elif t.type == tokenize.DEDENT:
            out.append(("DEDENT", None, line, None, False))
        elif t.type == tokenize.ENDMARKER:
            out.append(("END", None, None, None, False))
        i += 1
    return out


def our_tokens(dump):
    out = []
    for line in dump.splitlines():
        pos, _, rest = line.partition(" ")
        kind, _, text = rest.partition(" ")
        l, _, c = pos.partition(":")
        out.append((kind, text, int(l), int(c)))
    return out


def skip_format_call(ours, k):
    """Index after the `.format(...)` tokens that follow an f-string at ours[k - 1]."""
    assert ours[k][0] == "DEL_PERIOD" and ours[k + 1][:2] == ("NAME", "format"), ours[k:k + 2]
    k += 2
    depth = 0
    while True:
        if ours[k][0] == "DEL_PAREN_OPEN":
            depth += 1
        elif ours[k][0] == "DEL_PAREN_CLOSE":
            depth -= 1
            if depth == 0:
                return k + 1
        k += 1


def compare(src, dump):
    lines = src.split("\n")
    theirs = cpython_tokens(src)
    ours = our_tokens(dump)
    errors = []
    k = 0
    # A comment or blank line at the very start gives the lexer a NEWLINE of its own.
    while k < len(ours) and ours[k][0] == "NEWLINE" and theirs and theirs[0][0] != "NEWLINE":
        k += 1
    for kind, text, line, col, fstr in theirs:
        if k >= len(ours):
            errors.append("ran out of tokens at %s" % kind)
            break
        o = ours[k]
        if o[0] != kind:
            errors.append("line %s: %s expected, got %s" % (line, kind, o))
            break
        if text is not None and kind not in ("STRING", "BYTES") and o[1] and o[1] != text:
            errors.append("line %s: text %r expected, got %r" % (line, text, o[1]))
        if line is not None and line <= len(lines) and kind != "DEDENT" and o[2] != line:
            errors.append("line %s expected, got %s for %s" % (line, o[2], kind))
        src_line = lines[line - 1] if line is not None and line <= len(lines) else ""
        if col is not None and kind != "INDENT" and "\t" not in src_line and src_line.isascii():
            if o[3] != col + 1:
                errors.append("line %s: column %s expected, got %s for %s" % (line, col + 1, o[3], kind))
        k += 1
        if fstr:
            k = skip_format_call(ours, k)
    return errors


def main():
    dump = sys.argv[1]
    corpus = list(CORPUS)
    # The project's own build scripts are ordinary programs too.
    tools = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools")
    for name in sorted(os.listdir(tools)):
        if name.endswith(".py"):
            with open(os.path.join(tools, name), encoding="utf-8") as f:
                corpus.append(f.read())
    answers = run_batch(dump, "tokens", corpus)
    failed = 0
    for src, ans in zip(corpus, answers):
        errs = compare(src, ans)
        if errs:
            failed += 1
            print("MISMATCH in source starting %r:" % src[:40])
            for e in errs[:10]:
                print("   ", e)
    print("%d sources, %d with differences" % (len(corpus), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
