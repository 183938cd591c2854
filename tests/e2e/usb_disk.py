"""The board's USB side from the computer: the drive as an NBD export on the --usb-disk socket
(kept across a power cycle of the program), and the data channel's pseudo-terminal."""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import tw_board  # noqa: E402

BOARD = sys.argv.pop(1) if len(sys.argv) > 1 else "build/tarnwick"
TOOLS = all(shutil.which(t) for t in ("nbdinfo", "nbdcopy", "qemu-img", "mkfs.fat", "mcopy", "mdir"))


@unittest.skipUnless(TOOLS, "NBD and FAT tools missing (tools/setup)")
class UsbDisk(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.flash = os.path.join(self.dir.name, "flash.bin")
        self.sock = os.path.join(self.dir.name, "disk.sock")
        self.boards = []

    def tearDown(self):
        for b in self.boards:
            if b.poll() is None:
                b.send_signal(signal.SIGTERM)
                b.wait(timeout=10)
            b.stderr.close()
        self.dir.cleanup()

    def start(self, *extra):
        board = subprocess.Popen([BOARD, "--flash", self.flash, "--log", os.devnull, "--console", "pty",
                                  "--usb-disk", self.sock, *extra],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.boards.append(board)
        lines = [board.stderr.readline() for _ in range(1 + len(extra) // 2)]
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if subprocess.run(["nbdinfo", "--size", self.uri()], capture_output=True).returncode == 0:
                return board, lines
            time.sleep(0.1)
        self.fail("the USB disk was not served")

    def uri(self):
        return "nbd+unix:///?socket=" + self.sock

    def stop(self, board):
        board.send_signal(signal.SIGTERM)
        self.assertEqual(board.wait(timeout=10), 0)

    def test_drive_written_by_the_computer_survives_a_restart(self):
        board, _ = self.start()
        size = int(subprocess.check_output(["nbdinfo", "--size", self.uri()]))
        self.assertEqual(size % 512, 0)
        part = os.path.join(self.dir.name, "part.img")
        subprocess.run(["mkfs.fat", "-C", "-n", "FENLOCK", part, str((size // 512 - 1) // 2)],
                       check=True, capture_output=True)
        with open(os.path.join(self.dir.name, "code.py"), "w") as f:
            f.write('print("from the computer")\n')
        subprocess.run(["mcopy", "-i", part, os.path.join(self.dir.name, "code.py"), "::code.py"], check=True)
        target = ('json:{"driver":"raw","offset":512,"file":{"driver":"nbd","server":'
                  '{"type":"unix","path":"%s"}}}' % self.sock)
        subprocess.run(["qemu-img", "convert", "-n", "-f", "raw", "-O", "raw", part, target],
                       check=True, capture_output=True)
        self.stop(board)

        board, _ = self.start()
        disk = os.path.join(self.dir.name, "disk.img")
        subprocess.run(["nbdcopy", self.uri(), disk], check=True)
        listing = subprocess.run(["mdir", "-b", "-i", disk + "@@512", "::"], capture_output=True, text=True)
        self.assertIn("code.py", listing.stdout.lower())
        out = subprocess.run(["mtype", "-i", disk + "@@512", "::code.py"], capture_output=True, text=True)
        self.assertEqual(out.stdout, 'print("from the computer")\n')
        with open(disk, "rb") as f:
            mbr = f.read(512)
        self.assertEqual(mbr[446 + 4], 6)
        self.assertEqual(int.from_bytes(mbr[446 + 8:446 + 12], "little"), 1)
        self.assertEqual(mbr[510:], b"\x55\xaa")
        self.stop(board)

    def test_data_channel_on_its_own_pseudo_terminal(self):
        board, lines = self.start("--data", "pty")
        text = b"".join(lines).decode()
        self.assertRegex(text, r"console: /dev/pts/\d+")
        self.assertRegex(text, r"data: /dev/pts/\d+")
        self.assertNotEqual(re.search(r"console: (\S+)", text)[1], re.search(r"data: (\S+)", text)[1])
        self.stop(board)

    def test_bad_options_are_refused(self):
        open(os.path.join(self.dir.name, "file"), "w").close()
        for args in (["--data", "stdio"], ["--usb-disk", os.path.join(self.dir.name, "file")]):
            r = subprocess.run([BOARD, "--flash", self.flash, *args], capture_output=True, timeout=10)
            self.assertEqual(r.returncode, 2, args)
            self.assertIn(b"tarnwick:", r.stderr)


if __name__ == "__main__":
    tw_board.unittest_main()
