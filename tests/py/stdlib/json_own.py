# json: the lenient reader, the checked strings and keys, the sources of load, and the texts.
import io
import json


def show(f, *args, **kw):
    try:
        print(repr(f(*args, **kw)))
    except Exception as e:
        print(type(e).__name__, e)


print("-- lenient reading")
for doc in ["[1 2]", "[1}", '{"a"}', '{"a" 1 "b" 2}', "[,,1,,]", '{"a"::1}', ":1", '[1, {"k": [2}]',
            '{"a": {"b"}}']:
    show(json.loads, doc)

print("-- errors")
for doc in ["[1, 2", "", " ", '{"a": 1} x', "-", "1.2.3", "[1]]", "nulL", "[", '"abc', '"\\', "1\x00",
            '{[1]: 2}', '{{}: 1}', "@"]:
    show(json.loads, doc)

print("-- strings")
for doc in ['"\\u00e9"', '"\\u00E9"', '"\\ud83d\\ude00"', '"\\uD83D\\uDE00"', '"\\ud800"', '"\\ud800x"',
            '"\\ud800\\u0041"', '"\\udc00"', '"\\ude00\\ud83d"', '"\\u12"', '"\\u12g4"', '"\\u-123"',
            '"\\x"', '"\\q\\/"', '"\\b\\f"']:
    show(json.loads, doc)
for data in [b'"\xc3\xa9"', b'"\xc3"', b'"\xff"', b'"\xe2\x82"', b'"ok" ', b'"\x00"']:
    show(json.loads, data)
print(len(json.loads('"\\u00e9"')), len(json.loads('"\\ud83d\\ude00"')))

print("-- numbers")
for doc in ["1e2", "-0.0", "1e40", "-1e40", "12345678901234567890", "007", "1e", "+1"]:
    show(json.loads, doc)

print("-- writing")
show(json.dumps, {1: None})
show(json.dumps, {1.5: 1, True: 2, None: 3})
show(json.dumps, (1, 2), separators=(",", ":"))
show(json.dumps, b"x")
show(json.dumps, {1, 2})
show(json.dumps, {(1, "a"): 2})
show(json.dumps, {b"k": 2})
show(json.dumps, [1, 2], separators=(",",))
show(json.dumps, [1, 2], separators=(",", ":", "x"))
show(json.dumps, [1, 2], separators=(",", 5))
show(json.dumps, [1, 2], separators=(b",", ":"))
show(json.dumps, [float("inf"), float("-inf"), float("nan")])
show(json.dumps, "é\b")
show(json.dumps, 1, 2)
show(json.loads, {1: 2})

print("-- dump")
out = io.StringIO()
print(json.dump({"a": [1, 2]}, out), repr(out.getvalue()))
out = io.BytesIO()
json.dump([None], out, separators=(",", ":"))
print(out.getvalue())
show(json.dump, 1, object())
show(json.dump, 1, 2)

print("-- load from a stream: one byte beyond the value")
for text in ["{} more", "[1, 2]x", "nullx", '"s"x', "12 3", "  7"]:
    s = io.StringIO(text)
    print(repr(json.load(s)), repr(s.read()))
show(json.load, io.StringIO("[1, 2"))
s = io.StringIO("[1, x]")
show(json.load, s)
print(repr(s.read()))


print("-- load through readinto")
class Source:
    def __init__(self, data, step=None):
        self.data = data
        self.pos = 0
        self.asked = []
        self.step = step

    def readinto(self, buf):
        self.asked.append(len(buf))
        n = min(len(buf), len(self.data) - self.pos, self.step or len(buf))
        buf[0:n] = self.data[self.pos:self.pos + n]
        self.pos += n
        return n


doc = json.dumps({"k%d" % i: list(range(i)) for i in range(12)}).encode()
src = Source(doc)
print(json.load(src) == json.loads(doc), set(src.asked), len(doc), len(src.asked))
src = Source(doc, step=5)
print(json.load(src) == json.loads(doc))
print(json.load(Source(b'{"a": 1}   trailing')))


class Again:
    def readinto(self, buf):
        return None


show(json.load, Again())


class TooMany:
    def readinto(self, buf):
        return 1000


show(json.load, TooMany())


class Negative:
    def readinto(self, buf):
        return -1


show(json.load, Negative())


class Keeper:
    # Keeps the buffer it was given and writes into it after load has returned.
    def __init__(self):
        self.kept = None

    def readinto(self, buf):
        self.kept = buf
        buf[0:2] = b"[]"
        return 2


k = Keeper()
print(json.load(k))
k.kept[0:64] = b"x" * 64
print(len(k.kept), bytes(k.kept[:4]))


show(json.load, 5)

print("-- nesting")
depth = 3000
v = json.loads("[" * depth + "]" * depth)
n = 0
while v:
    v = v[0]
    n += 1
print(n + 1)
v = json.loads('{"a": ' * 1000 + "1" + "}" * 1000)
print(type(v))
loop = [1]
loop.append(loop)
try:
    json.dumps(loop)
except (RuntimeError, MemoryError):
    print("refused")   # the stack check or the heap, whichever comes first
