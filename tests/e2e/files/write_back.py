#!/usr/bin/python3
"""What a program writes into a file it keeps open reaches the chip on its own about a second
later, without os.sync() or a close, both while the program still runs and while the board waits
at the console afterwards: a power cut (SIGKILL of the board) then keeps it."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from tw_board import Board  # noqa: E402

# The overwrite goes into flash that holds data, so it waits in the page cache; the open file
# keeps the engine from syncing it on its own.
WRITE = (b"import storage\nstorage.remount('/', readonly=False)\n"
         b"with open('/later.txt', 'wb') as f:\n    f.write(b'o' * 8192)\n"
         b"f = open('/later.txt', 'r+b')\nf.write(b'N' * 4096)\nprint('written')\n")
WANT = b"N" * 4096 + b"o" * 4096
ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")


def on_chip(flash):
    return subprocess.run(["mtype", "-i", flash, "::/later.txt"], capture_output=True, env=ENV).stdout


def written_after_cut(running):
    board = Board(sys.argv[1])
    flash = os.path.join(board.dir.name, "flash.bin")
    try:
        board.enter_raw()
        if running:
            board.write(WRITE + b"while True:\n    pass\n\x04")
            board.read_until(b"written")
        else:
            out, err = board.exec_raw(WRITE)
            assert (out, err) == (b"written\r\n", b""), (out, err)
        # The write-back comes 1000 ticks (about 1 s) after the first write; a loaded host may
        # take longer.
        deadline = time.monotonic() + 20
        while on_chip(flash) != WANT and time.monotonic() < deadline:
            time.sleep(0.25)
        board.proc.kill()  # the power goes: no clean-up
        board.proc.wait()
        return on_chip(flash)
    finally:
        board.close()


def main():
    failures = 0
    for running in (True, False):
        got = written_after_cut(running)
        if got != WANT:
            failures += 1
            print("FAIL", "while running" if running else "while waiting at the console",
                  len(got), got.count(b"N"))
    print("ok" if failures == 0 else f"{failures} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
