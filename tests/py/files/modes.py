# Mode strings: the ones that open, the ones refused before anything is touched.
with open("m.txt", "w") as f:
    f.write("abc")

for mode in ["r", "rb", "rt", "r+", "a+", "ab", "wt", "w+b"]:
    f = open("m.txt", mode)
    print(mode, type(f).__name__ == "TextIOWrapper")
    f.close()

f = open("new.txt", "x")
f.close()
try:
    open("new.txt", "x")
except OSError as e:
    print("x on existing:", e.errno == 17)

for mode in ["rw", "rr", "r++", "bt", "z", "", "wa", "+", "b"]:
    try:
        open("m.txt", mode)
        print(mode, "opened")
    except ValueError:
        print(repr(mode), "ValueError")

try:
    open("missing.txt")
except OSError as e:
    print("missing:", e.errno)
