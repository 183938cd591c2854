# sys: the interpreter's facts, sys.exit, and sys.path as an attribute that a program may replace,
# change, or delete. (The standard streams are tested over the console: tests/unit/console and the
# raw REPL test.)
import sys

print(sys.version_info, sys.version_info == (3, 4, 0), sys.version.startswith("3.4.0; Tarnwick "))
print(sys.maxsize, type(sys.maxsize).__name__, sys.maxsize + 1, -sys.maxsize - 1, sys.maxsize == 2**31 - 1)
print(sys.implementation)
print(sys.implementation.name, sys.implementation.version[3] == "", sys.implementation._orv)
print(sys.platform, sys.byteorder, type(sys.argv).__name__, type(sys.modules).__name__)

for args in ((), (3,), ("bye",), (None,)):
    try:
        sys.exit(*args)
    except SystemExit as e:
        print("SystemExit", e.args)

saved = sys.path
sys.path = ["/lib"]
print(sys.path, sys.path is saved)
sys.path.append("/x")
print(sys.path)
del sys.path
print(hasattr(sys, "path"))
try:
    del sys.path
except AttributeError:
    print("AttributeError")
import collections  # built-ins need no sys.path
try:
    import not_a_module_anywhere
except ImportError as e:
    print("ImportError", e)
for bad in (("/",), "/lib", 5):
    sys.path = bad
    try:
        import not_a_module_anywhere
    except TypeError as e:
        print("TypeError", e)
sys.path = saved
print(sys.path is saved)
try:
    sys.version = "x"
except AttributeError:
    print("sys.version is fixed")
