# Hostile input: every truncation and many mutations of JSON and MessagePack documents, huge
# counts, deep nesting and long or random struct formats. Only exceptions may come out (the
# sanitizer build runs this too); the program prints a summary that does not depend on them.
import io
import json
import msgpack
import struct

seed = 12345


def rand(n):
    global seed
    seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
    return (seed >> 8) % n


def mutate(data):
    b = bytes(data)
    for _ in range(1 + rand(3)):
        op = rand(4)
        i = rand(len(b) + 1)
        if op == 0 and i < len(b):
            b = b[:i] + bytes([rand(256)]) + b[i + 1:]
        elif op == 1:
            b = b[:i] + bytes([rand(256)]) + b[i:]
        elif op == 2:
            b = b[:i] + b[i + 1:]
        else:
            b = b[:i] + b[i:i + rand(8)] + b[i:]
    return b


errors = (ValueError, TypeError, OSError, EOFError, RuntimeError, MemoryError, OverflowError, KeyError)

json_docs = [
    b'{"a": [1, 2.5, -3e4, null, true, false, "x\\u00e9\\ud83d\\ude00\\n"], "b": {"c": {}}, "d": []}',
    b'[[[[[[[["deep"]]]]]]]], {"k": [1, {"j": 2}]}',
    b'"\\u12ab\\uD800\\uDC00\\"\\\\"',
    b'123456789012345678901234567890.5e-3',
]
n_json = 0
for doc in json_docs:
    for cut in range(len(doc) + 1):
        try:
            json.loads(doc[:cut])
        except errors:
            pass
        try:
            json.load(io.BytesIO(doc[:cut]))
        except errors:
            pass
        n_json += 1
    for _ in range(100):
        m = mutate(doc)
        try:
            v = json.loads(m)
            json.dumps(v)
        except errors:
            pass
        n_json += 1
for doc in [b"[" * 1000, b"{" * 1000, b'{"a":' * 1000, b"[" * 1000 + b"]" * 999, b'"' + b"\\u" * 1000,
            b"\\" * 1000, b"-" * 5000, b"1" * 5000 + b"e", b"\xff" * 1000, b'"' + b"\xf4\x90\x80\x80" * 100 + b'"']:
    try:
        json.loads(doc)
    except errors:
        pass
    n_json += 1

b = io.BytesIO()
msgpack.pack({"a": [1, -200, 70000, -(2 ** 29), 1.5, None, True, False, "é" * 40, b"\x00" * 300],
              "e": msgpack.ExtType(3, b"abcd"), "t": (1, (2, (3,))), "m": {1: {2: {}}}}, b)
packed = b.getvalue()
n_msgpack = 0
for cut in range(len(packed) + 1):
    try:
        msgpack.unpack(io.BytesIO(packed[:cut]))
    except errors:
        pass
    n_msgpack += 1
for _ in range(500):
    m = mutate(packed)
    try:
        v = msgpack.unpack(io.BytesIO(m), use_list=rand(2) == 0)
        out = io.BytesIO()
        msgpack.pack(v, out)
    except errors:
        pass
    n_msgpack += 1
heads = [0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF]
for h in heads:
    for tail in [b"", b"\xff", b"\xff\xff", b"\xff\xff\xff\xff", b"\xff\xff\xff\xff\x01\x02\x03", b"\x80\x00\x00\x00\x00"]:
        try:
            msgpack.unpack(io.BytesIO(bytes([h]) + tail))
        except errors:
            pass
        n_msgpack += 1
for doc in [b"\x91" * 2000, b"\xd4\x01" * 3]:   # nesting to the stack limit: msgpack_own
    try:
        msgpack.unpack(io.BytesIO(doc))
    except errors:
        pass
    n_msgpack += 1

n_struct = 0
codes = "xbBhHiIlLqQefds"
for _ in range(500):
    f = "@<>!="[rand(5)]
    for _ in range(rand(6)):
        if rand(3) == 0:
            f += str(rand(20) if rand(4) else 10 ** rand(12))
        f += codes[rand(len(codes))] if rand(20) else chr(rand(128))
    size = None
    try:
        size = struct.calcsize(f)
    except errors:
        pass
    data = bytes(rand(256) for _ in range(rand(40)))
    for call in (lambda: struct.unpack(f, data), lambda: struct.unpack_from(f, data, rand(50) - 25),
                 lambda: struct.pack_into(f, bytearray(rand(40)), rand(50) - 25, *([1] * rand(5))),
                 lambda: struct.pack(f, *([b"ab", 1.5, 1, -1][rand(4)] for _ in range(rand(5))))):
        try:
            call()
        except errors:
            pass
    n_struct += 1
for f in ["9" * 300 + "s", "b" * 5000, "2147483647x" * 3, "@" + "bq" * 2000, "1000000000s"]:
    try:
        struct.calcsize(f)
        struct.unpack_from(f, b"abc")
        struct.pack_into(f, bytearray(8), 0)
    except errors:
        pass
    n_struct += 1
print("json", n_json, "msgpack", n_msgpack, "struct", n_struct)
