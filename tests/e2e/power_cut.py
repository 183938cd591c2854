"""Power cuts (SIGKILL of the board program) while code.py keeps replacing files the safe way: write
the new version under a temporary name, os.sync(), rename it over the old name, os.sync(), print a
marker naming the version. After each cut the drive is mounted again by the firmware (tw-run on
the same flash file: its start-up completes or undoes an interrupted page rewrite), then checked
from outside: fsck.fat -n finds nothing worse than unreferenced clusters, every replaced file is a
complete version whose marker was printed or a later one (written before the cut, its marker
still on its way: the host reads the console when it gets to it, so under load markers may not
arrive before the cut), never an older one, and the files the program never touches are
unchanged. The flash carries over from cut to cut.

power_cut.py BOARD TW_RUN [--cuts N] [--seed S] [--startup-cuts F] [--jobs J] [--time-scale T]
--startup-cuts: the share of cuts followed by a second cut during the board's next start (while it
repairs the first one), before the drive is checked. --jobs: independent flash files in parallel."""
import argparse
import os
import random
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

MENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")
NAMES = ("a.txt", "b.txt", "lib/c.txt")
UNTOUCHED = {"keep.txt": "kept " * 700, "lib/keep.py": "K = 1\n" * 300}

WRITER = '''\
import os
import storage
storage.remount("/", readonly=False)
NAMES = %r


def body(name, v):
    lines = ["%%s %%d\\n" %% (name, v)]
    for i in range(20 + (v * 37) %% 300):
        lines.append("%%s line %%d of version %%d\\n" %% (name, i, v))
    lines.append("END %%d\\n" %% v)
    return "".join(lines)


def version(name):
    try:
        with open(name) as f:
            return int(f.readline().split()[1])
    except (OSError, ValueError, IndexError):
        return 0


n = {name: version(name) for name in NAMES}
print("start", n)
while True:
    for name in NAMES:
        v = n[name] + 1
        tmp = name + ".tmp"
        with open(tmp, "w") as f:
            f.write(body(name, v))
        os.sync()
        os.rename(tmp, name)
        os.sync()
        print("done", name, v)
        n[name] = v
''' % (NAMES,)


def body(name, v):
    lines = ["%s %d\n" % (name, v)]
    for i in range(20 + (v * 37) % 300):
        lines.append("%s line %d of version %d\n" % (name, i, v))
    lines.append("END %d\n" % v)
    return "".join(lines)


def mtype(image, name):
    r = subprocess.run(["mtype", "-i", image, "::" + name], capture_output=True, env=MENV)
    return r.stdout.decode(errors="replace") if r.returncode == 0 else None


def fsck_findings(image):
    """fsck.fat -n's findings other than unreferenced clusters (which reclaiming frees)."""
    out = subprocess.run(["/usr/sbin/fsck.fat", "-n", image], capture_output=True).stdout.decode(errors="replace")
    bad = []
    for line in out.splitlines():
        harmless = (not line or line.startswith("fsck.fat") or "Leaving filesystem unchanged" in line
                    or " files, " in line or "Checking we can access the last sector" in line
                    or "no label in boot sector" in line or "Auto-copying volume label" in line
                    or re.match(r"Reclaimed \d+ unused clusters? \(\d+ bytes\)", line))
        if not harmless:
            bad.append(line)
    return bad


class Rig:
    """One flash file, its history of printed markers and the checks after each cut."""

    def __init__(self, board, tw_run, work, time_scale, rng):
        self.board, self.tw_run, self.work, self.time_scale, self.rng = board, tw_run, work, time_scale, rng
        self.flash = os.path.join(work, "flash.bin")
        self.printed = {name: 0 for name in NAMES}  # the last version whose marker was printed
        self.failures = []
        self.stats = {"cuts": 0, "startup cuts": 0, "repairs": 0, "versions written": 0}

    def prepare(self):
        # A fresh drive from the board itself, then the files put on it with the board off.
        p = subprocess.Popen([self.board, "--flash", self.flash, "--log", os.devnull, "--time-scale",
                              str(self.time_scale)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
        read_until(p, b"Press any key", 30)
        p.stdin.close()
        p.wait(timeout=10)
        p.stdout.close()
        src = os.path.join(self.work, "src")
        subprocess.run(["mmd", "-i", self.flash, "::lib"], env=MENV, capture_output=True)
        files = dict(UNTOUCHED, **{"code.py": WRITER}, **{name: body(name, 0) for name in NAMES})
        for name, text in files.items():
            with open(src, "w") as f:
                f.write(text)
            subprocess.run(["mcopy", "-o", "-i", self.flash, src, "::" + name], check=True, env=MENV)
        self.untouched = {name: mtype(self.flash, name) for name in list(UNTOUCHED) + ["code.py", "settings.toml"]}

    def cut(self, during_startup):
        """One cut while the program writes; with during_startup a second one during the next start."""
        self.start_and_cut(False)
        if during_startup:
            self.start_and_cut(True)
        self.check()

    def start_and_cut(self, during_startup):
        log = os.path.join(self.work, "board.log")
        p = subprocess.Popen([self.board, "--flash", self.flash, "--log", log, "--time-scale", str(self.time_scale)],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        out = b""
        try:
            if during_startup:
                time.sleep(self.rng.uniform(0, 0.15))
            else:
                out = read_until(p, b"start {", 30)
                deadline = time.monotonic() + self.rng.uniform(0.02, 0.8)
                out += read_for(p, deadline)
        finally:
            p.kill()  # SIGKILL: the power is cut
            out += read_rest(p)
            p.wait()
            p.stdin.close()
            p.stdout.close()
        self.stats["cuts"] += 1
        self.stats["startup cuts"] += during_startup
        if os.path.exists(log):
            with open(log, "rb") as f:
                self.stats["repairs"] += f.read().count(b"finishing the rewrite of page")
        for m in re.finditer(rb"done (\S+) (\d+)\r\n", out):
            name, v = m[1].decode(), int(m[2])
            if v <= self.printed[name]:
                self.failures.append(f"{name}: marker {v} after {self.printed[name]}")
            self.printed[name] = v
            self.stats["versions written"] += 1

    def check(self):
        n = self.stats["cuts"]
        # The firmware mounts the drive again (and finishes what the cut interrupted).
        env = dict(os.environ, TW_RUN_FLASH=self.flash)
        prog = os.path.join(self.work, "mount.py")
        with open(prog, "w") as f:
            f.write("import os\nprint(len(os.listdir('/')))\n")
        r = subprocess.run([self.tw_run, prog], capture_output=True, env=env, timeout=60)
        self.stats["repairs"] += r.stderr.count(b"finishing the rewrite of page")
        if r.returncode != 0 or not r.stdout.strip().isdigit():
            self.failures.append(f"cut {n}: the drive does not mount: {r.stdout!r} {r.stderr[-300:]!r}")
            return
        bad = fsck_findings(self.flash)
        if bad:
            self.failures.append(f"cut {n}: fsck.fat: " + " | ".join(bad[:6]))
        for name in NAMES:
            text = mtype(self.flash, name)
            ok = False
            if text is not None:
                m = re.match(r"(\S+) (\d+)\n", text)
                v = int(m[2]) if m and m[1] == name else -1
                ok = v >= self.printed[name] and text == body(name, v)
                if ok:
                    self.printed[name] = v  # renamed before the cut; its marker never came
            if not ok:
                self.failures.append(f"cut {n}: {name} is not a complete version "
                                     f"(printed {self.printed[name]}): {None if text is None else text[:60]!r}")
        for name, want in self.untouched.items():
            if mtype(self.flash, name) != want:
                self.failures.append(f"cut {n}: untouched {name} changed")


def read_until(p, marker, timeout):
    out = b""
    deadline = time.monotonic() + timeout
    fd = p.stdout.fileno()
    while marker not in out:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise TimeoutError(f"waiting for {marker!r}: {out[-500:]!r}")
        chunk = os.read(fd, 65536)
        if not chunk:
            raise EOFError(f"board gone waiting for {marker!r}: {out[-500:]!r}")
        out += chunk
    return out


def read_for(p, deadline):
    out = b""
    fd = p.stdout.fileno()
    while True:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            return out
        chunk = os.read(fd, 65536)
        if not chunk:
            return out
        out += chunk


def read_rest(p):
    out = b""
    fd = p.stdout.fileno()
    while select.select([fd], [], [], 5)[0]:
        chunk = os.read(fd, 65536)
        if not chunk:
            break
        out += chunk
    return out


def run_rig(args, index, cuts, results):
    rng = random.Random(args.seed * 1000 + index)
    with tempfile.TemporaryDirectory(dir="/dev/shm" if os.access("/dev/shm", os.W_OK) else None) as work:
        rig = Rig(args.board, args.tw_run, work, args.time_scale, rng)
        try:
            rig.prepare()
            for _ in range(cuts):
                rig.cut(rng.random() < args.startup_cuts)
                if len(rig.failures) > 20:
                    break
        except Exception as e:  # noqa: BLE001 (reported as a failure of this rig)
            rig.failures.append(f"rig {index}: {type(e).__name__}: {e}")
        results[index] = rig


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("board")
    ap.add_argument("tw_run")
    ap.add_argument("--cuts", type=int, default=100)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--startup-cuts", type=float, default=0.1)
    ap.add_argument("--jobs", type=int, default=1)
    ap.add_argument("--time-scale", type=int, default=20)
    args = ap.parse_args()
    for tool in ("mcopy", "mtype", "mmd"):
        if not shutil.which(tool):
            print(f"{tool} missing (tools/setup)")
            return 1
    start = time.monotonic()
    results = {}
    share = [args.cuts // args.jobs + (i < args.cuts % args.jobs) for i in range(args.jobs)]
    threads = [threading.Thread(target=run_rig, args=(args, i, share[i], results)) for i in range(args.jobs)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    stats = {}
    failures = []
    for i in sorted(results):
        for k, v in results[i].stats.items():
            stats[k] = stats.get(k, 0) + v
        failures += results[i].failures
    print(f"power cuts: {stats.get('cuts', 0)} cuts ({stats.get('startup cuts', 0)} during start-up), "
          f"{stats.get('repairs', 0)} interrupted rewrites completed at start-up, "
          f"{stats.get('versions written', 0)} versions written, {len(failures)} failures, "
          f"{time.monotonic() - start:.0f} s")
    for f in failures[:40]:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    signal.signal(signal.SIGINT, signal.default_int_handler)
    sys.exit(main())
