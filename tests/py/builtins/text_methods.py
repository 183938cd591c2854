# str and bytes methods on ASCII text, and % and str.format over ints and strings, as CPython.
# (center with odd margins, fill characters and windows past the end follow this system's own
# rules; the unit tests of the text helpers hold those.)
texts = ["", "abc", "  Hello World  ", "a,b,,c", "AbC123", "x\ty\nz", "aaa", "Tarn wick tw"]
calls = [
    ("find", ("a",)), ("find", ("b", 1)), ("find", ("c", 1, 3)), ("rfind", ("a",)), ("index", ("b",)),
    ("rindex", ("a",)), ("count", ("a",)), ("count", ("",)), ("startswith", ("a",)), ("startswith", (("x", "A"),)),
    ("endswith", ("c",)), ("endswith", ("c", 2)), ("split", ()), ("split", (",",)), ("split", (",", 1)),
    ("rsplit", (",", 1)), ("rsplit", ()), ("splitlines", ()), ("splitlines", (True,)), ("partition", (",",)),
    ("rpartition", (" ",)), ("strip", ()), ("strip", (" a",)), ("lstrip", ("a ",)), ("rstrip", ("c ",)),
    ("replace", ("a", "xy")), ("replace", ("a", "", 1)), ("replace", ("", "-")), ("join", (["1", "2"],)),
    ("upper", ()), ("lower", ()), ("isdigit", ()), ("isalpha", ()), ("isspace", ()), ("isupper", ()),
    ("islower", ()), ("center", (-1,)), ("center", (2,)),
    ("encode", ()), ("format", ()), ("rsplit", (",", 10 ** 6)), ("index", ("zz",)), ("split", ("",)),
]
for t in texts:
    out = []
    for name, args in calls:
        try:
            out.append(repr(getattr(t, name)(*args)))
        except Exception as e:
            out.append(type(e).__name__)
    print(repr(t), " ".join(out))
    b = t.encode()
    bout = []
    for name, args in calls[:28]:
        args = tuple(a.encode() if isinstance(a, str) else
                     tuple(x.encode() for x in a) if isinstance(a, tuple) else a for a in args)
        try:
            bout.append(repr(getattr(b, name)(*args)))
        except Exception as e:
            bout.append(type(e).__name__)
    print(" ", " ".join(bout))

values = [0, 7, -42, 255, 123456789, -2 ** 31, 2 ** 40]
for v in values:
    print("%d|%5d|%-5d|%05d|%+d|% d|%x|%X|%#x|%o|%#o|%c" % (v, v, v, v, v, v, v, v, v, v, v, 65 + abs(v) % 26),
          "{:d}|{:>8}|{:<8}|{:^8}|{:*^9}|{:=+8}|{:08}|{:,}|{:_}|{:#b}|{:x}|{:#X}".format(*[v] * 12))
for s in ["", "a", "tarn", "wick-tw"]:
    print("%s|%5s|%-5s|%.2s|%r|%8.3s" % (s, s, s, s, s, s),
          "{}|{:>6}|{:<6}|{:^6}|{:.1}|{!r}".format(s, s, s, s, s, s), "{0}{1}{0!r}".format(s, 1))
print("%(a)s-%(b)d" % {"a": "x", "b": 3}, "%%|%s" % ("y",), "{0}{1}{0}".format("p", "q"),
      "{a}{b}{:{}}|".format("c", 3, a=1, b=[0, 9]))
for fmt, args in [("%s %s", (1,)), ("%(a)s", (1,)), ("%y", (1,)), ("{0}{}", (1, 2)), ("{}{0}", (1, 2)),
                  ("{5}", (1,))]:
    try:
        print(fmt % args if "%" in fmt else fmt.format(*args))
    except Exception as e:
        print(type(e).__name__)
