# eval, exec and compile: namespaces, modes and the errors they raise.
print(eval("1+2"), eval(b"2*3"))
g = {}
print(exec("x = 5", g), g["x"])
print(eval("x", {"x": 1}, {"x": 2}))
d = {}
exec(compile("a = 1", "f", "exec"), d)
print(d["a"], "a" in globals())
c = compile("y = 10\ndef get():\n    return y\n", "f", "exec")
d1, d2 = {}, {}
exec(c, d1)
exec(c, d2)
d2["y"] = 20
print(d1["get"](), d2["get"]())
print(eval(compile("3 * 4", "f", "eval")))
for bad in ["compile('1', 'f', 'other')", "eval(5)", "eval('1', [])", "eval('1 +')"]:
    try:
        eval(bad)
    except (ValueError, TypeError, SyntaxError) as e:
        print(type(e).__name__)
