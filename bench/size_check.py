#!/usr/bin/env python3
"""Size on the chip: compiles every firmware source (not the stand-in, not the tests) for the
Cortex-M33 with arm-none-eabi-g++ and prints code, read-only data, data and bss per subsystem.
A source that does not compile for the chip (a host-only construct) fails the check.

    bench/size_check.py [BUILD_DIR] [-j N]      (also: cmake --build build --target size_check)

BUILD_DIR (default: build) holds the generated sources (BUILD_DIR/gen/genhdr); build it first.
Sizes are of the object files before the link drops unused sections, so they are an upper bound.
"""
import argparse
import collections
import concurrent.futures
import glob
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIRMWARE_DIRS = ["py", "extmod", "lib", "shared", "shared-bindings", "shared-module", "supervisor", "ports"]
FLAGS = ["-Os", "-mcpu=cortex-m33", "-mthumb", "-mfloat-abi=hard", "-mfpu=fpv5-sp-d16",
         "-ffunction-sections", "-fdata-sections", "-fno-exceptions", "-fno-rtti",
         "-fno-threadsafe-statics", "-std=c++20", "-Wall", "-Wno-unused",
         # The chip's C library declares its POSIX functions (strnlen) only when asked to.
         "-D_POSIX_C_SOURCE=200809L"]
# py/ is split by role; the interpreter, compiler and built-in types are the part with a size target.
COMPILER = ("lexer", "grammar", "parse", "scope", "compile", "emit")
TYPES = ("obj", "bigint", "parsenum", "sequence", "formatfloat", "unicode")


def subsystem(rel):
    parts = rel.split(os.sep)
    if parts[0] == "gen":
        return "py (generated tables)"
    if parts[0] == "py":
        base = parts[-1]
        if base.startswith(COMPILER):
            return "py compiler"
        if base.startswith(TYPES):
            return "py built-in types"
        return "py core (vm, runtime, gc)"
    if parts[0] in ("lib", "ports", "shared") and len(parts) > 2:
        return "/".join(parts[:2])
    if parts[0] in ("shared-bindings", "shared-module") and len(parts) > 2:
        return parts[0] + "/*"
    return parts[0]


def sources(build):
    out = []
    for d in FIRMWARE_DIRS:
        for ext in ("cpp", "c"):
            out += glob.glob(os.path.join(ROOT, d, "**", "*." + ext), recursive=True)
    if os.path.exists(os.path.join(ROOT, "main.cpp")):
        out.append(os.path.join(ROOT, "main.cpp"))
    out += glob.glob(os.path.join(build, "gen", "genhdr", "*.cpp"))
    return sorted(out)


def compile_one(cc, src, build, objdir):
    obj = os.path.join(objdir, "%08x.o" % (hash(src) & 0xffffffff))
    inc = ["-I" + ROOT, "-I" + os.path.join(build, "gen"), "-I" + os.path.join(ROOT, "ports", "zephyr-tw"),
           "-I" + os.path.join(ROOT, "standin", "include")]
    defs = ["-Dmain=tw_rtos_main"] if src.endswith("zephyr_main.cpp") else []
    p = subprocess.run([cc] + FLAGS + inc + defs + ["-c", src, "-o", obj],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if p.returncode != 0:
        return src, None, p.stdout.decode(errors="replace")
    sizes = collections.Counter()
    listing = subprocess.run(["arm-none-eabi-size", "-A", obj], stdout=subprocess.PIPE).stdout.decode()
    for line in listing.splitlines():
        f = line.split()
        if len(f) < 2 or not f[1].isdigit():
            continue
        name, n = f[0], int(f[1])
        if name.startswith(".text"):
            sizes["code"] += n
        elif name.startswith(".rodata"):
            sizes["rodata"] += n
        elif name.startswith(".data"):
            sizes["data"] += n
        elif name.startswith(".bss"):
            sizes["bss"] += n
    return src, sizes, p.stdout.decode(errors="replace")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    ap.add_argument("-j", type=int, default=8)
    ap.add_argument("--cc", default="arm-none-eabi-g++")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    if not glob.glob(os.path.join(build, "gen", "genhdr", "*.cpp")):
        print("no generated sources in %s/gen: build first" % build)
        return 2
    totals = collections.defaultdict(collections.Counter)
    failed = []
    warned = 0
    with tempfile.TemporaryDirectory() as objdir, concurrent.futures.ThreadPoolExecutor(args.j) as pool:
        jobs = [pool.submit(compile_one, args.cc, s, build, objdir) for s in sources(build)]
        for job in jobs:
            src, sizes, text = job.result()
            rel = os.path.relpath(src, ROOT) if not src.startswith(build) else "gen/" + os.path.basename(src)
            if sizes is None:
                failed.append(rel)
                print("does not compile for the chip: %s\n%s" % (rel, text))
                continue
            if text.strip():
                warned += 1
                print("warnings for the chip in %s:\n%s" % (rel, text))
            totals[subsystem(rel)] += sizes
    print("%-28s %9s %9s %7s %7s" % ("subsystem", "code", "rodata", "data", "bss"))
    grand = collections.Counter()
    target = collections.Counter()
    for name in sorted(totals):
        t = totals[name]
        grand += t
        if name.startswith("py"):
            target += t
        print("%-28s %9d %9d %7d %7d" % (name, t["code"], t["rodata"], t["data"], t["bss"]))
    print("%-28s %9d %9d %7d %7d" % ("total", grand["code"], grand["rodata"], grand["data"], grand["bss"]))
    print("interpreter + compiler + built-in types (py/): %.1f KB code, %.1f KB read-only data (target: code <= 200 KB)"
          % (target["code"] / 1000, target["rodata"] / 1000))
    print("flash image estimate (code + rodata + data): %.1f KiB; RAM (data + bss): %.1f KiB"
          % ((grand["code"] + grand["rodata"] + grand["data"]) / 1024, (grand["data"] + grand["bss"]) / 1024))
    if failed:
        print("%d source(s) do not compile for the chip" % len(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
