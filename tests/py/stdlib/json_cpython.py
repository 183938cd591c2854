# json on valid documents and printable values: output agrees with CPython.
import json

values = [
    None, True, False, 0, -7, 123456789, 2 ** 40, -(2 ** 70), 0.5, -2.25, 100.0,
    "", "plain", 'quote " back \\ slash', "nl\nTab\tcr\r", "\x01\x1f",
    [], [1, [2, [3, []]]], (), (1, "a", None), {}, {"a": 1, "b": [True, False]},
    {"nested": {"deeper": {"deepest": [1, 2, {"x": None}]}}},
    {1: "int key", 2.5: "float key", True: "bool key", None: "none key"},
]
for v in values:
    print(json.dumps(v))
print(json.dumps([1, {"a": 2}], separators=(",", ":")))
print(json.dumps({"a": [1, 2]}, separators=[";", "="]))
print(json.dumps({"a": 1}, separators=(", ", ": ")))

docs = [
    "null", "true", "false", "0", "-0", "42", "-17", "123456789012345678901234567890",
    "0.5", "-2.25", "1e2", "1E2", "2.5e-1", "100.0",
    '""', '"abc"', '"\\n\\t\\r\\b\\f\\/\\\\\\""', '"\\u00e9"', '"\\u20AC"', '"\\ud83d\\ude00"',
    '"\\u0000x"', '"é€"', "[]", "{}", "[1, 2, 3]", ' [ 1 , [ 2 , [ ] ] ] ',
    '{"a": {"b": {"c": [true, false, null]}}}', '{"k": 1, "k": 2}', "\n\t 7 \r\n",
    '[' * 50 + ']' * 50,
]
for d in docs:
    v = json.loads(d)
    print(repr(v), json.loads(json.dumps(v)) == v)
for d in [b'{"b": [1]}', bytearray(b'[true]')]:
    print(json.loads(d))

# Round trips.
doc = {"list": list(range(20)), "text": "x" * 100, "map": {str(i): i * 2 for i in range(10)}}
print(json.loads(json.dumps(doc)) == doc)
deep = [[[[[[[[[[["x"]]]]]]]]]]]
print(json.loads(json.dumps(deep)) == deep)

# Errors: the type only (the texts are this system's own).
for bad in [{1, 2}, b"x", object(), [1, {2, 3}], {(1, 2): 3}, {b"k": 1}]:
    try:
        json.dumps(bad)
    except TypeError:
        print("TypeError")
for bad in ["", "[1, 2", "{", '"abc', "nul", "tru", "[1] x", '{"a": 1} x',
            '"\\u12"', '"\\uzzzz"', "]", "}"]:
    try:
        json.loads(bad)
        print("loaded", repr(bad))
    except ValueError:
        print("ValueError")
try:
    json.loads({1: 2})
except TypeError:
    print("TypeError")
