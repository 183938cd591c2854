# print(file=...) takes only a stream with a write operation; anything else raises the stream
# error and prints nothing (a class with a write method is not a stream here). A stream is
# written (tests/unit/console).


class W:
    def write(self, s):
        return len(s)


for name, target in [("None", None), ("int", 5), ("str", "--"), ("list", []), ("W()", W()),
                     ("W", W), ("bytes", b"x")]:
    try:
        print("a", file=target)
        print(name, "printed")
    except OSError as e:
        print(name, "OSError", e)
