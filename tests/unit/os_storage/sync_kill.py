"""A power cut right after os.sync() loses nothing: tw-run runs a program on a drive image, the
program overwrites part of a file, syncs (or not) and waits; the process is then killed with
SIGKILL and the image is read with mtools. Without the sync part of the overwrite is still in the
page cache and the chip keeps old data there."""
import os
import subprocess
import sys
import tempfile

# The overwrite goes into flash that holds data, so it waits in the page cache; the open file
# keeps the engine from syncing it on its own.
PROGRAM = """\
import os
with open('/data.txt', 'wb') as f:
    f.write(b'o' * 8192)
os.mkdir('/dir')
f = open('/data.txt', 'r+b')
f.write(b'N' * 4096)
{sync}
print('ready')
input()
"""

NEW = b"N" * 4096 + b"o" * 4096


def run_and_kill(runner, work, sync):
    image = os.path.join(work, "flash.img")
    if os.path.exists(image):
        os.unlink(image)
    prog = os.path.join(work, "prog.py")
    with open(prog, "w") as f:
        f.write(PROGRAM.format(sync="os.sync()" if sync else ""))
    env = dict(os.environ, TW_RUN_FLASH=image)
    p = subprocess.Popen([runner, prog], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, env=env)
    line = p.stdout.readline()
    assert line == b"ready\n", line
    p.kill()  # SIGKILL: no clean-up, no write-back
    p.wait()
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    data = subprocess.run(["mtype", "-i", image, "::/data.txt"], capture_output=True, env=env)
    listing = subprocess.run(["mdir", "-b", "-i", image, "::/"], capture_output=True, env=env)
    return data.stdout, listing.stdout.decode()


def main():
    runner = sys.argv[1]
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        data, listing = run_and_kill(runner, work, sync=True)
        if data != NEW or "::/dir/" not in listing:
            failures += 1
            print("FAIL after os.sync():", data[:8], data[4096:4104], len(data), listing)
        # The control: without the sync the chip lacks part of the overwrite (what a page switch
        # did not write back is still in the page cache).
        data, _ = run_and_kill(runner, work, sync=False)
        if data == NEW or len(data) != 8192:
            failures += 1
            print("FAIL without os.sync():", data[:8], len(data))
    print("ok" if failures == 0 else f"{failures} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
