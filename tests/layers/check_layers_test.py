#!/usr/bin/env python3
"""Cases of tools/check_layers.py: each bad include in a small tree fails the check, the clean tree
passes."""
import os
import subprocess
import sys
import tempfile

CLEAN = {
    'py/obj.cpp': '#include "py/obj.h"\n#include "genhdr/qstrdefs.generated.h"\n#include <string.h>\n',
    'py/obj.h': '#pragma once\n',
    'lib/fat/fat.cpp': '#include "lib/fat/fat.h"\n#include "py/errno_numbers.h"\n',
    'extmod/vfs.cpp': '#include "py/obj.h"\n#include "supervisor/internal_flash.h"\n',
    'shared-module/x/X.h': '#include "common-hal/busio/UART.h"\n',
    'ports/zephyr-tw/supervisor/port.cpp': '#include "rtos/kernel.h"\n',
}
BAD = [
    ('py/vm.cpp', '#include "supervisor/shared/background_callback.h"\n'),
    ('py/modio.cpp', '#include "extmod/vfs.h"\n'),
    ('py/raise.cpp', '#include "rtos/kernel.h"\n'),
    ('py/argcheck.cpp', '#include "shared-bindings/os/__init__.h"\n'),
    ('lib/fat/fat_file.cpp', '#include "extmod/vfs_fat.h"\n'),
    ('shared-bindings/busio/UART.h', '#include "ports/zephyr-tw/common-hal/busio/UART.h"\n'),
    ('supervisor/shared/filesystem.cpp', '#include "ports/zephyr-tw/supervisor/internal_flash.h"\n'),
    ('main.cpp', '#include "ports/zephyr-tw/supervisor/internal_flash.h"\n'),
    ('extmod/vfs.cpp', '#include "tw_standin.h"\n'),
]


def run(script, files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, 'w') as f:
                f.write(text)
        p = subprocess.run([sys.executable, script, root], capture_output=True, text=True)
        return p.returncode, p.stdout


def main():
    script = sys.argv[1]
    failed = 0
    code, out = run(script, CLEAN)
    if code != 0:
        print('clean tree refused:\n' + out)
        failed += 1
    for path, text in BAD:
        files = dict(CLEAN)
        files[path] = text
        code, out = run(script, files)
        if code != 1 or path not in out:
            print('%s with %s not refused (%d):\n%s' % (path, text.strip(), code, out))
            failed += 1
    print('%d of %d cases failed' % (failed, len(BAD) + 1))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
