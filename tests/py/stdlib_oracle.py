#!/usr/bin/env python3
"""Outside oracles for json, msgpack and struct: CPython's json, Debian's python3-msgpack and
CPython's struct check what Tarnwick writes and give it what they write, on random values (fixed
seed). Floats are compared after rounding to single precision (Tarnwick keeps 30 bits of them).

usage: stdlib_oracle.py TW_RUN [--seed N] [--cases N]"""
import ast
import json
import math
import random
import struct
import subprocess
import sys
import tempfile

import msgpack

failures = 0


def run_tw(runner, program):
    with tempfile.NamedTemporaryFile("w", suffix=".py", encoding="utf-8", delete=False) as f:
        f.write(program)
        path = f.name
    out = subprocess.run([runner, path], capture_output=True, timeout=120)
    if out.returncode == 0:
        import os
        os.unlink(path)
    if out.returncode != 0:
        print(out.stdout.decode(errors="replace")[-2000:], out.stderr.decode(errors="replace")[-2000:])
        raise SystemExit("tw-run failed on " + path)
    return out.stdout.decode("utf-8").split("\n")[:-1]   # not splitlines: U+2028 stays inside a line


def run_batched(runner, header, lines, per_run=25):
    """Runs the lines in programs of per_run lines each (the compiler lives on the board's heap)."""
    out = []
    for i in range(0, len(lines), per_run):
        out += run_tw(runner, header + "".join(lines[i:i + per_run]))
    return out


def near(a, b):
    """Equal, floats within single-precision rounding (tuples and lists alike)."""
    if isinstance(a, float) or isinstance(b, float):
        if not isinstance(a, (int, float)) or not isinstance(b, (int, float)) or isinstance(a, bool) != isinstance(b, bool):
            return False
        if math.isinf(a) or math.isinf(b):
            return a == b
        return abs(a - b) <= max(abs(a), abs(b)) * 2.0 ** -20
    if isinstance(a, (list, tuple)) and isinstance(b, (list, tuple)):
        return len(a) == len(b) and all(near(x, y) for x, y in zip(a, b))
    if isinstance(a, dict) and isinstance(b, dict):
        return len(a) == len(b) and all(k in b and near(v, b[k]) for k, v in a.items())
    if isinstance(a, msgpack.ExtType) and isinstance(b, msgpack.ExtType):
        return a.code == b.code and a.data == b.data
    return type(a) == type(b) and a == b


def check(what, ok, detail):
    global failures
    if not ok:
        failures += 1
        if failures <= 10:
            print("FAIL", what, detail[:600])


# ---- value generators ----

def r_float(rng, exact):
    if exact:
        return rng.randint(-(2 ** 20), 2 ** 20) * 2.0 ** rng.randint(-30, 30)
    return rng.choice([rng.uniform(-1e6, 1e6), rng.uniform(-1, 1), 10.0 ** rng.randint(-30, 30) * rng.random()])


def r_str(rng):
    pools = ["abcxyz", " \"\\/\b\f\n\r\t", "\x00\x01\x1f\x7f", "é€ÿĀ", "😀𝄞\U0010ffff", "\u2028\ud7ff\ue000\uffff"]
    return "".join(rng.choice(rng.choice(pools)) for _ in range(rng.randint(0, 12)))


def r_int(rng, bits):
    return rng.choice([rng.randint(-128, 127), rng.randint(-(2 ** 15), 2 ** 15), rng.randint(-(2 ** (bits - 1)), 2 ** (bits - 1) - 1)])


def r_json(rng, depth, exact):
    k = rng.randint(0, 9 if depth < 4 else 5)
    if k == 0: return None
    if k == 1: return rng.choice([True, False])
    if k == 2: return r_int(rng, rng.choice([31, 64, 100]))
    if k == 3: return r_float(rng, exact)
    if k in (4, 5): return r_str(rng)
    if k in (6, 7): return [r_json(rng, depth + 1, exact) for _ in range(rng.randint(0, 5))]
    return {r_str(rng): r_json(rng, depth + 1, exact) for _ in range(rng.randint(0, 5))}


def r_msgpack(rng, depth, bits=32):
    k = rng.randint(0, 10 if depth < 4 else 6)
    if k == 0: return None
    if k == 1: return rng.choice([True, False])
    if k == 2: return r_int(rng, bits)
    if k == 3: return r_float(rng, True)
    if k == 4: return r_str(rng)
    if k == 5: return bytes(rng.randrange(256) for _ in range(rng.choice([0, 1, 2, 5, 300])))
    if k == 6: return msgpack.ExtType(rng.randint(0, 127), bytes(rng.randrange(256) for _ in range(rng.choice([0, 1, 2, 3, 4, 8, 16, 17]))))
    wide = depth < 2
    if k in (7, 8): return [r_msgpack(rng, depth + 1, bits) for _ in range(rng.choice([0, 1, 3, 15, 16, 20] if wide else [0, 2]))]
    return {r_str(rng): r_msgpack(rng, depth + 1, bits) for _ in range(rng.randint(0, 17 if wide else 2))}


def tw_literal(v):
    """Source text of v for a Tarnwick program (ExtType as a constructor call)."""
    if isinstance(v, msgpack.ExtType):
        return "ExtType(%d, %r)" % (v.code, v.data)
    if isinstance(v, list):
        return "[" + ", ".join(tw_literal(x) for x in v) + "]"
    if isinstance(v, dict):
        return "{" + ", ".join(tw_literal(k) + ": " + tw_literal(x) for k, x in v.items()) + "}"
    if isinstance(v, float):
        if not math.isfinite(v):
            return "float(%r)" % repr(v)
        num, den = v.as_integer_ratio()
        shift = den.bit_length() - 1
        while num and num % 2 == 0:
            num //= 2
            shift -= 1
        if abs(num) < 2 ** 22 and abs(shift) < 100:
            # Exact for the board's floats, whatever its decimal parser does with long texts.
            return "(%d.0 * 2.0 ** %d)" % (num, -shift)
        return repr(v)
    return ascii(v)


def hook_form(v):
    """What Tarnwick's unpack gives with ext_hook=lambda c, d: ('ext', c, d)."""
    if isinstance(v, msgpack.ExtType):
        return ("ext", v.code, v.data)
    if isinstance(v, list):
        return [hook_form(x) for x in v]
    if isinstance(v, dict):
        return {k: hook_form(x) for k, x in v.items()}
    return v


# ---- json ----

def json_tests(runner, rng, n):
    # Ours writes, CPython reads (finite values).
    values = [r_json(rng, 0, exact=i % 2 == 0) for i in range(n)]
    lines = ["print(json.dumps(%s))\n" % tw_literal(v) for v in values]
    for v, line in zip(values, run_batched(runner, "import json\n", lines)):
        try:
            got = json.loads(line)
        except ValueError as e:
            check("json dumps->CPython loads", False, "%r: %s" % (line, e))
            continue
        check("json dumps->CPython loads", near(got, v), "%r -> %r" % (v, line))
    # CPython writes (both ASCII and raw UTF-8, with and without spaces), ours reads.
    values = [r_json(rng, 0, exact=i % 2 == 0) for i in range(n)]
    docs = []
    for v in values:
        kw = rng.choice([{}, {"ensure_ascii": False}, {"separators": (",", ":")}, {"indent": 2}])
        docs.append(json.dumps(v, **kw))
    lines = ["print(json.dumps(json.loads(%s)))\n" % ascii(d) for d in docs]
    lines += ["print(json.dumps(json.loads(%s)))\n" % repr(d.encode()) for d in docs[:n // 4]]
    lines = run_batched(runner, "import json\n", lines)
    for v, d, line in zip(values + values[:n // 4], docs + docs[:n // 4], lines):
        check("CPython dumps->json loads", near(json.loads(line), v), "%r -> %r" % (d, line))


# ---- msgpack ----

def msgpack_tests(runner, rng, n):
    # Ours packs, python3-msgpack reads.
    values = [r_msgpack(rng, 0) for _ in range(n)]
    header = ("import io, msgpack\nfrom msgpack import ExtType\n"
              "def p(v):\n    b = io.BytesIO()\n    msgpack.pack(v, b)\n    print(b.getvalue().hex())\n")
    lines = ["p(%s)\n" % tw_literal(v) for v in values]
    for v, line in zip(values, run_batched(runner, header, lines)):
        got = msgpack.unpackb(bytes.fromhex(line), raw=False, strict_map_key=False)
        check("msgpack pack->python3-msgpack", near(got, v), "%r -> %s" % (v, line))
    # python3-msgpack packs (every integer width, float 32 or 64), ours reads.
    values = [r_msgpack(rng, 0, bits=64) for _ in range(n)]
    header = ("import io, msgpack\n"
              "def near(a, b):\n"
              "    if isinstance(a, float) or isinstance(b, float):\n"
              "        return type(a) == type(b) and (a == b or abs(a - b) <= abs(b) * 2.0 ** -19)\n"
              "    if isinstance(a, (list, tuple)):\n"
              "        return type(a) == type(b) and len(a) == len(b) and all(near(x, y) for x, y in zip(a, b))\n"
              "    if isinstance(a, dict):\n"
              "        return type(b) == dict and len(a) == len(b) and all(k in b and near(a[k], b[k]) for k in a)\n"
              "    return type(a) == type(b) and a == b\n"
              "def u(h, want):\n    v = msgpack.unpack(io.BytesIO(bytes.fromhex(h)), ext_hook=lambda c, d: ('ext', c, d))\n"
              "    print(near(v, want))\n")
    lines = []
    for v in values:
        h = msgpack.packb(v, use_bin_type=True, use_single_float=rng.random() < 0.5).hex()
        lines.append("u(%r, %s)\n" % (h, tw_literal(hook_form(v))))
    for v, line in zip(values, run_batched(runner, header, lines)):
        check("python3-msgpack->msgpack unpack", line == "True", "%r -> %s" % (v, line))
    # use_list=False and tuples agree too.
    prog = "import io, msgpack\nprint(msgpack.unpack(io.BytesIO(%r), use_list=False))\n" % msgpack.packb([1, [2, [3]]])
    check("use_list=False", run_tw(runner, prog) == ["(1, (2, (3,)))"], "")


# ---- struct ----

INT_RANGE = {"b": (-128, 127), "B": (0, 255), "h": (-2 ** 15, 2 ** 15 - 1), "H": (0, 2 ** 16 - 1),
             "i": (-2 ** 31, 2 ** 31 - 1), "I": (0, 2 ** 32 - 1), "l": (-2 ** 31, 2 ** 31 - 1), "L": (0, 2 ** 32 - 1),
             "q": (-2 ** 63, 2 ** 63 - 1), "Q": (0, 2 ** 64 - 1)}


def struct_value(rng, code, count):
    if code in INT_RANGE:
        lo, hi = INT_RANGE[code]
        return rng.choice([lo, hi, 0, rng.randint(lo, hi)])
    if code == "e":
        return rng.randint(-1024, 1024) * 2.0 ** rng.randint(-14, 5)
    if code in "fd":
        return r_float(rng, True)
    if code == "s":
        return bytes(rng.randrange(256) for _ in range(rng.randint(0, count + 2)))


def struct_tests(runner, rng, n):
    cases = []
    for _ in range(n):
        mode = rng.choice("<>!@")
        codes = "bBhHiIqQefdsx" + ("" if mode == "@" else "lL")
        fmt, vals = mode, []
        for _ in range(rng.randint(1, 6)):
            code = rng.choice(codes)
            count = rng.choice([1, 1, 1, 2, 3]) if code != "s" else rng.randint(0, 6)
            fmt += (str(count) if count != 1 or rng.random() < 0.2 else "") + code
            if code == "s":
                vals.append(struct_value(rng, code, count))
            elif code != "x":
                vals += [struct_value(rng, code, count) for _ in range(count)]
        cases.append((fmt, vals))
    lines = []
    for fmt, vals in cases:
        lines.append("b = struct.pack(%r, %s)\nprint(struct.calcsize(%r), b.hex(), repr(struct.unpack(%r, b)))\n"
                     % (fmt, ", ".join(tw_literal(v) if not isinstance(v, bytes) else repr(v) for v in vals), fmt, fmt))
    for (fmt, vals), line in zip(cases, run_batched(runner, "import struct\n", lines, 100)):
        size, hexed, rest = line.split(" ", 2)
        want = struct.pack(fmt, *vals)
        ok = int(size) == struct.calcsize(fmt) and hexed == want.hex()
        got = ast.literal_eval(rest.replace("inf", "1e999"))
        ok = ok and near(list(got), list(struct.unpack(fmt, want)))
        check("struct", ok, "%s %r: %s / %s" % (fmt, vals, line, want.hex()))


def main():
    args = sys.argv[1:]
    runner = args[0]
    seed = int(args[args.index("--seed") + 1]) if "--seed" in args else 2024
    n = int(args[args.index("--cases") + 1]) if "--cases" in args else 300
    rng = random.Random(seed)
    json_tests(runner, rng, n)
    msgpack_tests(runner, rng, n)
    struct_tests(runner, rng, n)
    total = 2 * n + 2 * n + 1 + n + 2 * n + n // 4
    print("%d passed, %d failed" % (total - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
