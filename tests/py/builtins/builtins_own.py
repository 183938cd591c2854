# Builtins whose messages are this system's own.
for src in ("sorted([1], lambda x: x)", "pow(2, 3, 5)", "min()", "ord('ab')", "chr(-1)"):
    try:
        eval(src)
    except Exception as e:
        print(type(e).__name__, e)
