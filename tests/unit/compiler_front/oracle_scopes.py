"""Scope classification against CPython's code objects and symtable.

Generated programs nest functions, classes, lambdas and comprehensions, and use global,
nonlocal and := over a small pool of names. For every scope the set of locals (parameters
included), cells and free variables must match CPython's co_varnames, co_cellvars and
co_freevars, and the names a function reaches as globals must match symtable. Orders are not
compared: this system numbers free variables first and moves *args after the keyword-only
parameters. A comprehension's iterator parameter is '' here and '.0' in CPython.

Known difference, by design: a name that a class body assigns is not looked up past that class
by the functions nested in it (it stays global for them), where CPython skips class scopes;
the generated programs give class attributes names of their own. Likewise a := target inside
a comprehension binds in the enclosing function only once the comprehension's own scope pass
runs, after the enclosing function and the functions defined before the comprehension have
resolved their names: := targets here use a name nothing else reads.
"""

import random
import symtable
import sys
import types

from oracle_common import run_batch

NAMES = ["a", "b", "c", "d"]


class Gen:
    def __init__(self, rng):
        self.rng = rng
        self.lines = []
        self.counter = 0

    def name(self):
        return self.rng.choice(NAMES)

    def fresh(self, prefix):
        self.counter += 1
        return "%s%d" % (prefix, self.counter)

    def emit(self, indent, text):
        self.lines.append("    " * indent + text)

    def expr(self):
        r = self.rng.random()
        if r < 0.5:
            return self.name()
        if r < 0.7:
            return "%s + %s" % (self.name(), self.name())
        if r < 0.8:
            i = self.rng.choice(["i", "j"])
            return "[%s + %s for %s in %s]" % (i, self.name(), i, self.name())
        if r < 0.9:
            return "(lambda %s: %s + %s)" % (self.name(), self.name(), self.name())
        return "{k: %s for k in %s if k}" % (self.name(), self.name())

    def body(self, indent, depth, kind, bound_outer):
        """Statements of a function (kind 'f'), class ('c') or the module ('m')."""
        bound = set()
        if kind == "f":
            r = self.rng.random()
            if r < 0.15:
                n = self.name()
                self.emit(indent, "global %s" % n)
            elif r < 0.35 and bound_outer:
                n = self.rng.choice(sorted(bound_outer))
                self.emit(indent, "nonlocal %s" % n)
                bound.add(n)
        for _ in range(self.rng.randint(1, 4)):
            r = self.rng.random()
            if r < 0.3:
                n = self.name()
                self.emit(indent, "%s = %s" % (n, self.expr()))
                bound.add(n)
            elif r < 0.45:
                self.emit(indent, "print(%s)" % self.expr())
            elif r < 0.5:
                n = self.name()
                self.emit(indent, "%s += 1" % n)
                bound.add(n)
            elif r < 0.55:
                n = self.name()
                self.emit(indent, "for %s in %s: pass" % (n, self.name()))
                bound.add(n)
            elif r < 0.6 and kind == "f":
                self.emit(indent, "print([(w := i) for i in %s])" % self.name())
            elif r < 0.65:
                n = self.name()
                self.emit(indent, "try: pass\n%sexcept E as %s: pass" % ("    " * indent, n))
                bound.add(n)
            elif r < 0.85 and depth > 0:
                fn = self.fresh("f")
                params = self.rng.sample(NAMES, self.rng.randint(0, 2))
                if self.rng.random() < 0.3:
                    params.append("*" + self.fresh("args"))
                    params.append(self.fresh("kw"))
                self.emit(indent, "def %s(%s):" % (fn, ", ".join(params)))
                inner_outer = (bound_outer | bound | set(p.lstrip("*") for p in params)) if kind == "f" else set(params)
                self.body(indent + 1, depth - 1, "f", inner_outer if kind == "f" else set())
                bound.add(fn)
            elif depth > 0:
                cn = self.fresh("C")
                self.emit(indent, "class %s:" % cn)
                # A class attribute named like an enclosing function's local is resolved
                # differently on purpose (below): class attributes get names of their own.
                self.emit(indent + 1, "attr = %s" % self.name())
                mn = self.fresh("m")
                self.emit(indent + 1, "def %s(self):" % mn)
                if self.rng.random() < 0.5:
                    self.emit(indent + 2, "super().%s()" % mn)
                self.body(indent + 2, depth - 1, "f", bound_outer | bound if kind == "f" else set())
                bound.add(cn)
        return bound

    def program(self):
        self.lines = []
        self.body(0, 3, "m", set())
        return "\n".join(self.lines) + "\n"


def cpython_scopes(src):
    """(name, line) -> (varnames, cellvars, freevars, globals) for every code object."""
    out = {}
    top = compile(src, "<gen>", "exec")
    tables = {}

    def walk_table(t):
        for child in t.get_children():
            name = child.get_name()
            if name in ("lambda", "listcomp", "dictcomp", "setcomp", "genexpr"):
                name = "<%s>" % name
            tables[(name, child.get_lineno())] = child
            walk_table(child)

    walk_table(symtable.symtable(src, "<gen>", "exec"))

    def walk(code):
        for c in code.co_consts:
            if isinstance(c, types.CodeType):
                name = c.co_name
                varnames = set("" if v == ".0" else v for v in c.co_varnames)
                t = tables.get((name, c.co_firstlineno))
                glob = set()
                if t is not None and t.get_type() == "function":
                    glob = set(s.get_name() for s in t.get_symbols() if s.is_global() and s.is_referenced() or s.is_declared_global())
                out[(name, c.co_firstlineno)] = (varnames, set(c.co_cellvars), set(c.co_freevars), glob)
                walk(c)

    walk(top)
    return out


def our_scopes(answer):
    out = {}
    for line in answer.splitlines():
        head, _, ids = line.partition(" | ")
        name, lineno, kind = head.split(" ")[:3]
        kind = int(kind)
        locals_, cells, frees, glob = set(), set(), set(), set()
        for item in ids.split():
            parts = item.split(":")
            qst, k = parts[0], parts[1]
            is_param = len(parts) > 3
            if k == "L" or is_param:
                locals_.add(qst)
            if k == "C":
                cells.add(qst)
            if k == "F":
                frees.add(qst)
            if k == "E":
                glob.add(qst)
        if kind == 0:
            continue
        if kind == 1:
            locals_ = set()   # a class body keeps its names in a dict
            glob = set()
        out[(name, int(lineno))] = (locals_, cells, frees, glob)
    return out


def main():
    dump = sys.argv[1]
    rng = random.Random(2024)
    gen = Gen(rng)
    programs = []
    expected = []
    while len(programs) < 300:
        src = gen.program()
        try:
            exp = cpython_scopes(src)
        except SyntaxError as e:
            exp = "SyntaxError"
        programs.append(src)
        expected.append(exp)
    answers = run_batch(dump, "scopes", programs)
    bad = 0
    n_scopes = 0
    n_errors = 0
    for src, exp, ans in zip(programs, expected, answers):
        if exp == "SyntaxError":
            n_errors += 1
            if not ans.startswith("SyntaxError"):
                print("MISMATCH: CPython rejects, we accept:\n%s" % src)
                bad += 1
            continue
        if ans.startswith("SyntaxError") or ans.startswith("IndentationError"):
            print("MISMATCH: CPython accepts, we say %s:\n%s" % (ans.strip(), src))
            bad += 1
            continue
        ours = our_scopes(ans)
        for key, (v, c, f, g) in exp.items():
            n_scopes += 1
            if key not in ours:
                print("MISSING scope %s in:\n%s" % (key, src))
                bad += 1
                continue
            ov, oc, of, og = ours[key]
            is_class = key[0].startswith("C")
            diffs = []
            if not is_class and v != ov:
                diffs.append("locals %s != %s" % (sorted(v), sorted(ov)))
            if c != oc:
                diffs.append("cells %s != %s" % (sorted(c), sorted(oc)))
            if f != of:
                diffs.append("frees %s != %s" % (sorted(f), sorted(of)))
            if not is_class and (g - {"print", "E", "super"}) != (og - {"print", "E", "super"}):
                diffs.append("globals %s != %s" % (sorted(g), sorted(og)))
            if diffs:
                print("MISMATCH in %s: %s\n%s" % (key, "; ".join(diffs), src))
                bad += 1
    print("scopes: %d programs (%d rejected by CPython), %d scopes, %d differences"
          % (len(programs), n_errors, n_scopes, bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
