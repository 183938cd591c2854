#!/usr/bin/python3
"""time.localtime and time.mktime on Tarnwick (tw-run) against CPython's calendar arithmetic:
time.gmtime for the broken-down time of a moment, calendar.timegm (with months carried into years
and the other fields added as plain multiples) for the normalised sum of any field values."""
import calendar
import random
import subprocess
import sys
import tempfile
import time

START, END = 946684800, 2**31 - 1       # localtime's bounds: 2000-01-01 to the 32-bit limit
MKTIME_END = 4102444800                  # 2100-01-01: the calendar here has a leap year every fourth


def expected_mktime(y, m, d, hh, mm, ss):
    y2, m2 = y + (m - 1) // 12, (m - 1) % 12 + 1
    return calendar.timegm((y2, m2, 1, 0, 0, 0)) + (d - 1) * 86400 + hh * 3600 + mm * 60 + ss


def main():
    runner = sys.argv[1]
    rng = random.Random(1227)
    moments = [START, START + 86399, START + 86400, END, END - 86400]
    for year in range(2000, 2038):
        for month, day in ((1, 1), (2, 28), (2, 29), (3, 1), (12, 31)):
            if month == 2 and day == 29 and not calendar.isleap(year):
                continue
            t = calendar.timegm((year, month, day, 0, 0, 0))
            moments += [t - 1, t, t + 43199] if START <= t - 1 and t + 43199 <= END else []
    moments += [rng.randint(START, END) for _ in range(400)]

    fields = [(2000, 1, 1, 0, 0, 0), (2000, 13, 1, 0, 0, 0), (2000, 0, 1, 0, 0, 0), (2000, 3, 0, 0, 0, 0),
              (2004, 2, 30, 0, 0, 0), (2001, 1, 1, 0, 0, -1), (2000, 1, 1, 24, 60, 60), (2000, 1, -365, 0, 0, 0),
              (2000, -11, 1, 0, 0, 0), (2000, 1, 1, -1, 0, 0), (2099, 12, 31, 23, 59, 59), (2000, 1, 1461 * 3, 0, 0, 0)]
    while len(fields) < 500:
        f = (rng.randint(2000, 2095), rng.randint(-30, 40), rng.randint(-400, 400), rng.randint(-100, 100),
             rng.randint(-10000, 10000), rng.randint(-100000, 100000))
        if 0 <= expected_mktime(*f) < MKTIME_END:
            fields.append(f)

    program = "import time\n" \
              f"for s in {moments!r}:\n    print(tuple(time.localtime(s)))\n" \
              f"for f in {fields!r}:\n    print(time.mktime(f + (0, 0, 0)))\n" \
              f"for s in {moments!r}:\n    print(time.mktime(time.localtime(s)) == s)\n"
    with tempfile.NamedTemporaryFile("w", suffix=".py") as src:
        src.write(program)
        src.flush()
        run = subprocess.run([runner, src.name], capture_output=True, text=True, timeout=120)
    want = [repr(tuple(time.gmtime(s))[:8] + (-1,)) for s in moments]
    want += [str(expected_mktime(*f)) for f in fields]
    want += ["True"] * len(moments)
    got = run.stdout.splitlines()
    failures = 0
    if run.returncode != 0 or len(got) != len(want):
        print(run.stdout[-2000:], run.stderr[-2000:])
        print(f"FAIL: {len(got)} lines for {len(want)} cases (exit {run.returncode})")
        return 1
    inputs = [("localtime", s) for s in moments] + [("mktime", f) for f in fields] + [("round trip", s) for s in moments]
    for (kind, arg), g, w in zip(inputs, got, want):
        if g != w:
            failures += 1
            print(f"FAIL {kind} {arg}: got {g}, want {w}")
    print(f"{len(want) - failures} of {len(want)} calendar conversions agree with CPython")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
