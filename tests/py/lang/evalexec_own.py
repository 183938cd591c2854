# eval and exec take exactly a dict for globals and locals; compile names its bad mode.
from collections import OrderedDict


class SubDict(dict):
    pass


for bad in (OrderedDict(), SubDict()):
    try:
        exec("v = 1", bad)
    except TypeError:
        print("refused", type(bad).__name__)
try:
    eval("1", {}, OrderedDict())
except TypeError:
    print("refused locals")
try:
    compile("1", "f", "other")
except ValueError as e:
    print(e)
for src in (5, None):
    try:
        eval(src)
    except TypeError:
        print("no buffer", type(src).__name__)
