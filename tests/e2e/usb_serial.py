"""The USB serial channels from the computer: a terminal program on the console's pseudo-terminal,
and the data channel that boot.py turns on, with its own pseudo-terminal."""
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import pexpect

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from tw_board import Board, unittest_main  # noqa: E402

BOARD = sys.argv.pop(1) if len(sys.argv) > 1 else "build/tarnwick"
DISK_TOOLS = all(shutil.which(t) for t in ("nbdinfo", "nbdcopy", "qemu-img", "mcopy"))


class Started:
    """A board on pseudo-terminals; `paths` maps "console" / "data" to their terminal."""

    def __init__(self, flash, *extra):
        self.proc = subprocess.Popen([BOARD, "--flash", flash, "--log", os.devnull, "--console", "pty", *extra],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.paths = {}
        for _ in range(1 + ("--data" in extra)):
            m = re.match(rb"(\w+): (\S+)", self.proc.stderr.readline())
            self.paths[m[1].decode()] = m[2].decode()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(timeout=10)
        self.proc.stderr.close()


@unittest.skipUnless(shutil.which("tio"), "tio missing (tools/setup)")
class Terminal(unittest.TestCase):
    def test_tio_shows_the_start_and_reaches_the_repl(self):
        with tempfile.TemporaryDirectory() as d:
            board = Started(os.path.join(d, "flash.bin"))
            tio = pexpect.spawn("tio", [board.paths["console"]], timeout=20)
            try:
                tio.expect("Connected")
                tio.send("\r")
                tio.expect(">>> ")
                tio.sendcontrol("d")  # a soft reboot: the start as a terminal sees it
                tio.expect("Hello World!\r\n")
                tio.expect("Code done running.")
                tio.expect("Press any key to enter the REPL. Use CTRL-D to reload.\r\n")
                tio.send("\r")
                tio.expect(r"Tarnwick [^\r]* on [^\r]*; nRF7002 DK with nrf5340\r\n>>> ")
                tio.send("print(6 * 7)\r")
                tio.expect("42\r\n>>> ")
            finally:
                tio.sendcontrol("t")
                tio.send("q")
                tio.close()
                board.stop()


def copy_in_over_usb(sock, work, files):
    """What a computer does to save a file on the drive: read the disk, change the partition, write
    the partition back (one sync at the end)."""
    uri = "nbd+unix:///?socket=" + sock
    deadline = time.monotonic() + 20
    while subprocess.run(["nbdinfo", "--size", uri], capture_output=True).returncode != 0:
        if time.monotonic() > deadline:
            raise AssertionError("the USB disk was not served")
        time.sleep(0.1)
    disk, part, src = (os.path.join(work, n) for n in ("disk.img", "part.img", "src"))
    subprocess.run(["nbdcopy", uri, disk], check=True)
    subprocess.run(["dd", "if=" + disk, "of=" + part, "bs=512", "skip=1", "status=none"], check=True)
    for name, text in files.items():
        with open(src, "w") as f:
            f.write(text)
        subprocess.run(["mcopy", "-o", "-i", part, src, "::" + name], check=True)
    target = ('json:{"driver":"raw","offset":512,"file":{"driver":"nbd","server":'
              '{"type":"unix","path":"%s"}}}' % sock)
    subprocess.run(["qemu-img", "convert", "-n", "-f", "raw", "-O", "raw", part, target], check=True,
                   capture_output=True)


@unittest.skipUnless(DISK_TOOLS, "NBD and FAT tools missing (tools/setup)")
class FromTheComputer(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.flash = os.path.join(self.dir.name, "flash.bin")
        self.sock = os.path.join(self.dir.name, "disk.sock")

    def tearDown(self):
        self.dir.cleanup()

    def test_code_saved_by_the_computer_reruns(self):
        board = Board(BOARD, "--flash", self.flash, "--usb-disk", self.sock, press_key=False)
        try:
            board.read_until(b"Hello World!")
            board.read_until(b"Press any key to enter the REPL")
            copy_in_over_usb(self.sock, self.dir.name, {
                "from_pc.txt": "copied in with mtools\n",
                "code.py": 'import os\nprint("saved by the computer", sorted(os.listdir("/")))\n'})
            synced = time.monotonic()
            line = board.read_until(b"]\r\n", timeout=20)
            # The rerun waits for the writes to settle (750 ms after the computer's last sync).
            self.assertGreater(time.monotonic() - synced, 0.6)
            self.assertIn(b"saved by the computer [", line)
            self.assertIn(b"'from_pc.txt'", line)
            self.assertIn(b"'settings.toml'", line)
        finally:
            board.close()

    def test_boot_py_turns_on_the_data_channel(self):
        board = Board(BOARD, "--flash", self.flash, "--usb-disk", self.sock)
        try:
            board.enter_raw()
            out, err = board.exec_raw("import usb_cdc\nprint(usb_cdc.data)\n")
            self.assertEqual((out, err), (b"None\r\n", b""))
            copy_in_over_usb(self.sock, self.dir.name,
                             {"boot.py": "import usb_cdc\nusb_cdc.enable(console=True, data=True)\n"})
        finally:
            board.close()
        board = Board(BOARD, "--flash", self.flash, "--data", "pty")
        try:
            path = re.search(rb"data: (\S+)", board.proc.stderr.readline())[1].decode()
            data = os.open(path, os.O_RDWR | os.O_NOCTTY)
            try:
                board.enter_raw()
                board.write(b"import usb_cdc\nd = usb_cdc.data\nd.timeout = 10\n"
                            b"print(type(d).__name__, d.read(5))\nd.write(b'pong!')\n\x04")
                self.assertEqual(board.read_exactly(2), b"OK")
                os.write(data, b"ping!")
                self.assertEqual(board.read_until(b"\x04"), b"Serial b'ping!'\r\n\x04")
                self.assertEqual(board.read_until(b"\x04"), b"\x04")
                got = b""
                while len(got) < 5 and select.select([data], [], [], 10)[0]:
                    got += os.read(data, 64)
                self.assertEqual(got, b"pong!")
            finally:
                os.close(data)
        finally:
            board.close()


class AtTheRepl(unittest.TestCase):
    def test_enable_refused_once_usb_is_up(self):
        """Typed at the REPL (USB already built), usb_cdc.enable is refused and the console stays."""
        board = Board(BOARD)
        try:
            board.read_until(b">>> ")
            board.write(b"import usb_cdc\r")
            board.read_until(b">>> ")
            board.write(b"usb_cdc.enable(console=False, data=True)\r")
            out = board.read_until(b">>> ")
            self.assertIn(b"RuntimeError: Cannot change USB devices now", out)
            board.write(b"usb_cdc.disable()\r")
            self.assertIn(b"RuntimeError: Cannot change USB devices now", board.read_until(b">>> "))
            board.write(b"print(6 * 7, usb_cdc.data)\r")
            self.assertIn(b"42 None\r\n", board.read_until(b">>> "))
        finally:
            board.close()


if __name__ == "__main__":
    unittest_main()
