"""An SD card on the SPI bus from a user's side: images made by mkfs.fat mount at /sd, what a program
writes there passes fsck.fat and reads back with mtools, what the computer put there is read by the
program; the card's faults end in OSError, never in lost or wrong data."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from tw_board import Board, unittest_main  # noqa: E402

BOARD = sys.argv.pop(1) if len(sys.argv) > 1 else "build/tarnwick"

OPEN = "import board, sdcardio, storage, os\nsd = sdcardio.SDCard(board.SPI(), board.D10)\n"


def make_image(path, fat, size_mib):
    with open(path, "wb") as f:
        f.truncate(size_mib * 1024 * 1024)
    subprocess.run(["mkfs.fat", "-F", str(fat), "-n", "CARD", path], check=True, capture_output=True)
    src = path + ".hello"
    with open(src, "w") as f:
        f.write("from the computer\n")
    subprocess.run(["mcopy", "-i", path, src, "::/HELLO.TXT"], check=True)
    os.unlink(src)


class SdCard(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.image = os.path.join(self.dir.name, "card.img")
        self.log = os.path.join(self.dir.name, "card.log")

    def tearDown(self):
        self.dir.cleanup()

    def board(self, *keys, image=None):
        spec = "spi4:sdcard,cs=D10,image=" + (image or self.image) + "".join("," + k for k in keys)
        b = Board(BOARD, "--dev", spec)
        b.enter_raw()
        return b

    def run_code(self, b, code):
        out, err = b.exec_raw(code, timeout=120)
        return out.decode().replace("\r\n", "\n"), err.decode().replace("\r\n", "\n")

    def test_fat16_and_fat32_round_trip_with_the_computers_tools(self):
        for fat, size in ((16, 32), (32, 64)):
            with self.subTest(fat=fat):
                make_image(self.image, fat, size)
                b = self.board()
                try:
                    out, err = self.run_code(b, OPEN + (
                        "print(sd.count())\n"
                        "storage.mount(storage.VfsFat(sd), '/sd')\n"
                        "print(open('/sd/HELLO.TXT').read(), end='')\n"
                        "os.mkdir('/sd/logs')\n"
                        "with open('/sd/logs/a.txt', 'w') as f:\n"
                        "    for i in range(300):\n"
                        "        f.write('line %d\\n' % i)\n"
                        "with open('/sd/gone.txt', 'w') as f:\n"
                        "    f.write('x')\n"
                        "os.remove('/sd/gone.txt')\n"
                        "os.mkdir('/sd/empty')\n"
                        "os.rmdir('/sd/empty')\n"
                        "os.rename('/sd/logs/a.txt', '/sd/logs/b.txt')\n"
                        "print(sorted(os.listdir('/sd')), os.listdir('/sd/logs'))\n"
                        "storage.umount('/sd')\nsd.deinit()\n"))
                finally:
                    b.close()
                self.assertEqual(err, "")
                self.assertEqual(out, "%d\nfrom the computer\n['HELLO.TXT', 'logs'] ['b.txt']\n" % (size * 2048))
                fsck = subprocess.run(["fsck.fat", "-n", self.image], capture_output=True, text=True)
                self.assertEqual(fsck.returncode, 0, fsck.stdout + fsck.stderr)
                got = subprocess.run(["mtype", "-i", self.image, "::/logs/b.txt"], capture_output=True, text=True,
                                     check=True).stdout
                self.assertEqual(got, "".join("line %d\n" % i for i in range(300)))

    def test_block_interface_and_chained_writes(self):
        make_image(self.image, 16, 32)
        b = self.board("log=" + self.log)
        try:
            out, err = self.run_code(b, OPEN + (
                "buf = bytearray(1024)\n"
                "for i in range(1024):\n    buf[i] = i & 255\n"
                "sd.writeblocks(100, buf)\n"
                "sd.writeblocks(102, buf[:512])\n"   # continues the open CMD25
                "back = bytearray(1536)\n"
                "sd.readblocks(100, back)\n"         # ends it with the stop token first
                "print(back[:1024] == buf, back[1024:] == buf[:512])\n"
                "for bad in (bytearray(100), bytearray(513)):\n"
                "    try:\n        sd.readblocks(0, bad)\n"
                "    except ValueError as e:\n        print(e)\n"
                "sd.sync()\nsd.deinit()\nsd.deinit()\n"
                "for f in (sd.count, sd.sync, lambda: sd.readblocks(0, buf), lambda: sd.writeblocks(0, buf)):\n"
                "    try:\n        f()\n    except ValueError as e:\n        print(e)\n"))
        finally:
            b.close()
        self.assertEqual(err, "")
        gone = "Object has been deinitialized and can no longer be used. Create a new object.\n"
        self.assertEqual(out, "True True\n" + "Buffer must be a multiple of 512 bytes\n" * 2 + gone * 4)
        with open(self.log) as f:
            commands = [line.split()[0] for line in f]
        last = len(commands) - 1 - commands[::-1].index("CMD16")
        self.assertEqual(commands[last + 1:], ["CMD25", "CMD18", "CMD12"])

    def test_faults_end_in_oserror(self):
        make_image(self.image, 16, 32)
        cases = [
            ("absent=1", OPEN, "OSError: no SD card"),
            ("slow_init=40", OPEN, "OSError: timeout waiting for v2 card"),
            ("token_timeout=1", OPEN + "sd.readblocks(0, bytearray(1024))\n", "OSError: [Errno 5]"),
            ("token_timeout=1", OPEN + "sd.readblocks(0, bytearray(512))\n", "OSError: [Errno 5]"),
            ("reject_writes=1", OPEN + "sd.writeblocks(0, bytearray(512))\n", "OSError: [Errno 5]"),
            ("remove_after=2", OPEN + "sd.writeblocks(10, bytearray(512))\nsd.writeblocks(11, bytearray(512))\n"
             "sd.writeblocks(12, bytearray(512))\n", "OSError: [Errno 5]"),
        ]
        for key, code, error in cases:
            with self.subTest(key=key, code=code.splitlines()[-1]):
                b = self.board(key)
                try:
                    out, err = self.run_code(b, code)
                finally:
                    b.close()
                self.assertIn(error, err)

    def test_files_left_open_keep_their_data(self):
        # A REPL stay, then code.py: both end with a file still open on the card.
        make_image(self.image, 16, 32)
        code = OPEN + ("storage.mount(storage.VfsFat(sd), '/sd')\n"
                       "f = open('/sd/%s.txt', 'w')\n"
                       "f.write('%s kept\\n' * 300)\n")
        b = self.board()
        try:
            out, err = self.run_code(b, code % ("repl", "repl"))
            self.assertEqual(err, "")
            self.board_code(b, code % ("code", "code"))
            b.soft_reboot_raw()  # the REPL stay ends with its file open
            b.write(b"\x02")
            b.read_until(b">>> ")
            b.write(b"\x04")  # soft reboot: code.py runs and ends with its file open
            b.read_until(b"Code done running.")
        finally:
            b.close()
        fsck = subprocess.run(["fsck.fat", "-n", self.image], capture_output=True, text=True)
        self.assertEqual(fsck.returncode, 0, fsck.stdout + fsck.stderr)
        for name in ("repl", "code"):
            got = subprocess.run(["mtype", "-i", self.image, "::/%s.txt" % name], capture_output=True, text=True,
                                 check=True).stdout
            self.assertEqual(got, "%s kept\n" % name * 300)

    def board_code(self, b, code):
        out, err = self.run_code(b, "import storage\nstorage.remount('/', readonly=False)\n"
                                 "with open('/code.py', 'w') as f:\n    f.write(%r)\n" % code)
        self.assertEqual(err, "")

    def test_volume_reaches_the_card_without_python_calls(self):
        # Through the card's methods every block run would cost a bytearray and an int on the heap
        # (about 500 bytes for these 64 KiB); the native road allocates nothing per block.
        make_image(self.image, 16, 32)
        b = self.board()
        try:
            out, err = self.run_code(b, OPEN + (
                "import gc\nstorage.mount(storage.VfsFat(sd), '/sd')\n"
                "with open('/sd/big.bin', 'wb') as f:\n    f.write(bytearray(65536))\n"
                "buf = bytearray(65536)\nf = open('/sd/big.bin', 'rb')\ngc.collect()\n"
                "before = gc.mem_alloc()\nprint(f.readinto(buf), gc.mem_alloc() - before < 128)\nf.close()\n"))
        finally:
            b.close()
        self.assertEqual((out, err), ("65536 True\n", ""))

    def test_card_hides_the_drives_placeholder(self):
        make_image(self.image, 16, 32)
        b = self.board()
        try:
            out, err = self.run_code(b, OPEN + (
                "def show():\n"
                "    try:\n        text = open('/sd/placeholder.txt').read()\n"
                "    except OSError as e:\n        text = 'OSError %d' % e.errno\n"
                "    print(sorted(os.listdir('/sd')), repr(text))\n"
                "show()\nvfs = storage.VfsFat(sd)\nstorage.mount(vfs, '/sd')\nshow()\n"
                "storage.umount('/sd')\nshow()\n"))
        finally:
            b.close()
        shown = "['placeholder.txt'] 'SD cards mounted at /sd will hide this file from Python.\\n'\n"
        self.assertEqual((out, err), (shown + "['HELLO.TXT'] 'OSError 2'\n" + shown, ""))

    def test_kinds_of_card(self):
        for kind in ("sdsc", "v1"):
            with self.subTest(kind=kind):
                make_image(self.image, 16, 32)
                b = self.board("kind=" + kind)
                try:
                    out, err = self.run_code(b, OPEN + "storage.mount(storage.VfsFat(sd), '/sd')\n"
                                             "print(sd.count(), open('/sd/HELLO.TXT').read(), end='')\n")
                finally:
                    b.close()
                self.assertEqual((out, err), ("65536 from the computer\n", ""))


if __name__ == "__main__":
    unittest_main()
