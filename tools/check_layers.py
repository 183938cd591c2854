#!/usr/bin/env python3
"""Checks that the firmware's layers reach only downward, by their #include lines.

    tools/check_layers.py [ROOT]

- The core (py/) includes only its own headers, generated ones (genhdr/) and the C library's: the
  services it needs from below are the one header py/services.h, implemented by port and supervisor.
- The FAT engine (lib/fat) includes only its own headers and the board's errno numbers.
- Shared folders (extmod, lib, shared, shared-bindings, shared-module, supervisor, main.cpp)
  include a port header by its role (supervisor/..., common-hal/...), never by the port's path.
- Nothing of the firmware includes the stand-in's host side (standin/ other than rtos/ calls).
Prints each offending line and exits 1 when there is one.

    tools/check_layers.py --symbols LIBRARY PREFIX... [-- NAME...]

checks instead that every global a library defines starts with one of the prefixes (or is one of
the NAMEs): the core's and the FAT engine's globals say which subsystem owns them.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
SOURCE = ('.cpp', '.c', '.h')
SHARED = ('extmod', 'lib', 'shared', 'shared-bindings', 'shared-module', 'supervisor')
FIRMWARE = SHARED + ('py', 'ports')


def files(root, folder):
    top = os.path.join(root, folder)
    if os.path.isfile(top):
        yield top
        return
    for d, _, names in os.walk(top):
        for n in sorted(names):
            if n.endswith(SOURCE):
                yield os.path.join(d, n)


def includes(path):
    with open(path, encoding='utf-8', errors='replace') as f:
        text = f.read()
    for m in INCLUDE.finditer(text):
        yield text.count('\n', 0, m.start()) + 1, m.group(1)


def core_ok(inc, path):
    return inc.startswith(('py/', 'genhdr/')) or os.path.exists(os.path.join(os.path.dirname(path), inc))


def fat_ok(inc, path):
    return inc.startswith('lib/fat/') or inc == 'py/errno_numbers.h' or os.path.exists(os.path.join(os.path.dirname(path), inc))


def check(root):
    faults = []

    def fault(path, line, inc, why):
        faults.append('%s:%d: #include "%s": %s' % (os.path.relpath(path, root), line, inc, why))

    for path in files(root, 'py'):
        for line, inc in includes(path):
            if not core_ok(inc, path):
                fault(path, line, inc, 'the core includes only py/ (services from below: py/services.h)')
    for path in files(root, 'lib/fat'):
        for line, inc in includes(path):
            if not fat_ok(inc, path):
                fault(path, line, inc, 'the FAT engine includes only its own headers')
    for folder in SHARED + ('main.cpp',):
        for path in files(root, folder):
            for line, inc in includes(path):
                if inc.startswith('ports/'):
                    fault(path, line, inc, 'a shared folder names a port header by its role, not its path')
    for folder in FIRMWARE + ('main.cpp',):
        for path in files(root, folder):
            for line, inc in includes(path):
                if inc.startswith('standin/') or inc == 'tw_standin.h':
                    fault(path, line, inc, 'firmware reaches the platform only through rtos/*.h')
    return faults


def symbol_faults(library, prefixes, names):
    import subprocess
    out = subprocess.run(['nm', '--defined-only', '-C', library], capture_output=True, text=True, check=True).stdout
    faults = []
    for line in out.splitlines():
        parts = line.split(None, 2)
        if len(parts) != 3 or parts[1] not in 'TDBRVW':
            continue
        name = parts[2].split('(')[0]
        if name.startswith('__') or name.startswith('_GLOBAL_'):
            continue  # made by the compiler or a sanitizer, not by the code
        if not name.startswith(tuple(prefixes)) and name not in names:
            faults.append('%s: global %s has no owner prefix' % (os.path.basename(library), name))
    return sorted(set(faults))


def main():
    if len(sys.argv) > 2 and sys.argv[1] == '--symbols':
        args = sys.argv[3:]
        cut = args.index('--') if '--' in args else len(args)
        faults = symbol_faults(sys.argv[2], args[:cut], set(args[cut + 1:]))
        for f in faults:
            print(f)
        return 1 if faults else 0
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    faults = check(os.path.abspath(root))
    for f in faults:
        print(f)
    if faults:
        print('%d include(s) reach the wrong way' % len(faults))
        return 1
    print('layers: every include reaches downward')
    return 0


if __name__ == '__main__':
    sys.exit(main())
