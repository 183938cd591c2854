"""os and storage on the simulated board, across runs: the current directory starts at the root
in every run, remount decides whether the program may write the drive (EROFS while the computer
may), and a power cut (SIGKILL of the board) right after os.sync() loses nothing."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from tw_board import Board  # noqa: E402

failures = 0


def check(what, got, want):
    global failures
    if got != want:
        failures += 1
        print(f"FAIL {what}: got {got!r}, want {want!r}")


def main():
    board = Board(sys.argv[1])
    flash = os.path.join(board.dir.name, "flash.bin")
    try:
        board.enter_raw()
        # At start the computer may write the drive, so the program may not.
        out, err = board.exec_raw(
            "import os, storage\ntry:\n    os.mkdir('/d')\nexcept OSError as e:\n    print(e.errno)\n"
            "storage.remount('/', readonly=False)\nos.mkdir('/d')\nprint(os.listdir('/d'))\n")
        check("read-only until remounted", (out, err), (b"30\r\n[]\r\n", b""))

        out, err = board.exec_raw("import os\nos.mkdir('/lib/deep')\nos.chdir('/lib/deep')\nprint(os.getcwd())\n")
        check("chdir", (out, err), (b"/lib/deep\r\n", b""))
        board.soft_reboot_raw()  # a new run on a fresh heap; the write rules outlast the run
        out, err = board.exec_raw("import os\nprint(os.getcwd())\nopen('rel.txt', 'w').close()\n"
                                  "print('rel.txt' in os.listdir('/'), os.listdir('/lib/deep'))\n")
        check("next run starts at the root", (out, err), (b"/\r\nTrue []\r\n", b""))

        out, err = board.exec_raw(
            "import os, storage\nstorage.remount('/', readonly=True)\n"
            "try:\n    open('/w.txt', 'w')\nexcept OSError as e:\n    print(e.errno)\n"
            "storage.remount('/', readonly=False)\nopen('/w.txt', 'w').close()\n")
        check("remount read-only and back", (out, err), (b"30\r\n", b""))

        out, err = board.exec_raw("import os\nwith open('/kept.txt', 'w') as f:\n    f.write('k' * 3000)\n"
                                  "with open('/rel.txt', 'w') as f:\n    f.write('changed')\nos.sync()\n")
        check("write and sync", (out, err), (b"", b""))
        board.proc.kill()  # the power goes: no write-back, no clean-up
        board.proc.wait()
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        for name, want in [("kept.txt", b"k" * 3000), ("rel.txt", b"changed")]:
            got = subprocess.run(["mtype", "-i", flash, "::/" + name], capture_output=True, env=env).stdout
            check("after the cut: " + name, got, want)
        st = subprocess.run(["/usr/sbin/fsck.fat", "-n", flash], capture_output=True, text=True)
        check("fsck finds only the label quirk",
              [l for l in st.stdout.splitlines() if l and not l.startswith("fsck.fat") and "label" not in l
               and "Leaving filesystem unchanged" not in l and " files, " not in l], [])
    finally:
        board.close()
    print("ok" if failures == 0 else f"{failures} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
