#!/usr/bin/env python3
"""Builds the built-in module table from the registrations in the firmware sources.

A module registers itself where it is defined, at namespace scope:
    OV_REGISTER_MODULE(OV_QSTR_board, ov_module_board);
    OV_REGISTER_EXTENSIBLE_MODULE(OV_QSTR_json, ov_module_json);
An extensible module is found only after sys.path, so a file of the same name replaces it.
Writes genhdr/moduledefs.generated.h: the declarations and the rows, sorted by name. Modules of
the core (py/) are referenced plainly; the others weakly, so a host program that links the core
without them still links. genhdr/modules_link.generated.cpp references every module, so a program
built with it (the board program, the test runner) holds them all.

Collect hooks register the same way (OV_REGISTER_COLLECT_HOOK(fun), py/gc.h); they go to
genhdr/collect_hooks.generated.h, referenced weakly: a hook whose file is not linked is skipped.
"""

import re
import sys

from tw_sources import read_sources, write_if_changed

HOOK = re.compile(r'\bOV_REGISTER_COLLECT_HOOK\(\s*(\w+)\s*\)')
REG = re.compile(r'\bOV_REGISTER_(EXTENSIBLE_)?MODULE\(\s*OV_QSTR_(\w+)\s*,\s*(\w+)\s*\)')


def main(list_file, out_dir):
    rows = {}
    hooks = set()
    for path, src in read_sources(list_file):
        if path.endswith('.h'):
            continue
        hooks.update(m.group(1) for m in HOOK.finditer(src))
        for m in REG.finditer(src):
            key = (m.group(2), bool(m.group(1)))
            if key in rows and rows[key][0] != m.group(3):
                sys.exit('%s: module %s registered twice (also by %s)' % (path, m.group(2), rows[key][1]))
            rows[key] = (m.group(3), path)
    objs = sorted({(obj, '/py/' in path) for obj, path in rows.values()})
    out = ['// Generated from the OV_REGISTER_*MODULE lines of the firmware sources.', '#pragma once', '']
    out += ['extern const ov_obj_module_t %s%s;' % (o, '' if core else ' __attribute__((weak))') for o, core in objs]
    out += ['', '#define OV_REGISTERED_MODULES \\']
    for (name, ext), (obj, _) in sorted(rows.items()):
        out.append('    {OV_QSTR_%s, %s, &%s}, \\' % (name, 'true' if ext else 'false', obj))
    out.append('')
    write_if_changed(out_dir + '/genhdr/moduledefs.generated.h', '\n'.join(out) + '\n')
    link = ['// Generated: references every registered module, so that the linker takes each one.',
            '#include "py/obj.h"', '']
    link += ['extern const ov_obj_module_t %s;' % o for o, _ in objs]
    link += ['', '__attribute__((used)) extern const void *const ov_module_link_refs[] = {']
    link += ['    &%s,' % o for o, _ in objs]
    link += ['};', '']
    write_if_changed(out_dir + '/genhdr/modules_link.generated.cpp', '\n'.join(link) + '\n')
    names = ['ov_collect_hook_' + h for h in sorted(hooks)]
    out = ['// Generated from the OV_REGISTER_COLLECT_HOOK lines of the firmware sources.', '#pragma once', '']
    out += ['extern const ov_collect_hook_fun_t %s __attribute__((weak));' % n for n in names]
    out += ['', '#define OV_REGISTERED_COLLECT_HOOKS \\']
    out += ['    &%s, \\' % n for n in names]
    out.append('')
    write_if_changed(out_dir + '/genhdr/collect_hooks.generated.h', '\n'.join(out) + '\n')


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2])
