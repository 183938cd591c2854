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

# buffering and encoding are accepted (and have no effect here).
with open(file="m.txt", mode="r", buffering=-1, encoding="utf-8") as f:
    print(f.read())
with open("m.txt", "rb", 0) as f:
    print(f.read())
