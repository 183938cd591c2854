"""The supervisor seen from the console: the start-up transcript, /boot_out.txt, which program
runs, how a run ends and what the wait after it does, the next-code choice, the REPL's entry and
exit, settings, safe mode on an unmountable drive, and auto-reload after the computer writes."""
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from tw_board import Board, PRESS_ANY_KEY, unittest_main  # noqa: E402

PROGRAM = sys.argv.pop(1) if len(sys.argv) > 1 else "build/tarnwick"
MTOOLS = all(shutil.which(t) for t in ("mcopy", "mdel", "mtype"))
NBD = all(shutil.which(t) for t in ("qemu-img", "nbdinfo"))
MENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")

CLEAR = b"\x1b[2K\x1b[0G"
AUTORELOAD_ON = b"Auto-reload is on. Simply save files over USB to run them or enter REPL to disable.\r\n"
DONE = b"\r\nCode done running.\r\n"
WAIT = b"\r\n" + PRESS_ANY_KEY
BANNER = re.compile(rb"\r\nZelmont Tarnwick \S+ on .+; nRF7002 DK with nrf5340\r\n>>> ")


def title(part):
    return b"\x1b]0;\xf0\x9f\x90\x8dWi-Fi: off | " + part + b" | " + VERSION + b"\x1b\\"


VERSION = b""  # read from the first start-up


def led_changes(log_path):
    """(board ms, colour) of every status LED change in the log."""
    with open(log_path, "rb") as f:
        return [(int(m[1]), m[2].decode()) for m in re.finditer(rb"\[(\d+) ms\] status LED #([0-9a-f]{6})", f.read())]


class Flash:
    """A flash image whose drive a computer's tools fill in while the board is off."""
    template = None

    def __init__(self, directory):
        self.path = os.path.join(directory, "flash.bin")
        shutil.copyfile(Flash.template, self.path)

    def put(self, files):
        for name, text in files.items():
            local = self.path + ".file"
            with open(local, "wb") as f:
                f.write(text.encode() if isinstance(text, str) else text)
            subprocess.run(["mcopy", "-o", "-i", self.path, local, "::" + name], check=True, env=MENV)

    def delete(self, *names):
        for name in names:
            subprocess.run(["mdel", "-i", self.path, "::" + name], check=True, env=MENV)

    def read(self, name):
        return subprocess.run(["mtype", "-i", self.path, "::" + name], check=True, env=MENV,
                              capture_output=True).stdout


def start(flash, *extra):
    board = Board(PROGRAM, "--flash", flash.path, *extra, press_key=False)
    board.log = os.path.join(board.dir.name, "board.log")
    return board


def read_quietly(board, seconds):
    """What the board prints within the time (nothing expected, mostly)."""
    deadline = time.monotonic() + seconds
    fd = board.proc.stdout.fileno()
    while True:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        board.buf += os.read(fd, 65536)
    out, board.buf = board.buf, b""
    return out


def wait_for(predicate, timeout=20):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise TimeoutError("condition not met")
        time.sleep(0.05)


def setUpModule():
    """A freshly formatted drive, made once by a board started on a blank flash."""
    global VERSION
    if not MTOOLS:
        return
    Flash.dir = tempfile.TemporaryDirectory()
    Flash.template = os.path.join(Flash.dir.name, "template.bin")
    board = Board(PROGRAM, "--flash", Flash.template, press_key=False)
    try:
        Flash.fresh_transcript = board.read_until(PRESS_ANY_KEY)
        VERSION = re.search(rb"\x1b\]0;\xf0\x9f\x90\x8dWi-Fi: off \| code\.py \| (\S+)\x1b\\", Flash.fresh_transcript)[1]
    finally:
        board.close()


def tearDownModule():
    if Flash.template:
        Flash.dir.cleanup()


@unittest.skipUnless(MTOOLS, "mtools missing (tools/setup)")
class StartUp(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.flash = Flash(self.dir.name)

    def tearDown(self):
        self.dir.cleanup()

    def test_fresh_board_transcript_and_boot_out(self):
        want = (b"\r\n" + CLEAR + AUTORELOAD_ON + CLEAR + b"code.py output:\r\n" + title(b"code.py") +
                b"Hello World!\r\n" + title(b"Done") + DONE + WAIT)
        self.assertEqual(Flash.fresh_transcript, want)
        lines = self.flash.read("boot_out.txt").split(b"\r\n")
        self.assertRegex(lines[0], rb"^Zelmont Tarnwick \S+ on .+; nRF7002 DK with nrf5340$")
        self.assertEqual(lines[1], b"Board ID:nordic_nrf7002dk")
        self.assertRegex(lines[2], rb"^UID:[0-9A-F]{16}$")
        self.assertEqual(lines[3:], [b""])

    def test_boot_out_capped_and_rewritten_only_when_it_differs(self):
        self.flash.put({"boot.py": 'for i in range(12):\n    print("%02d" % i, "x" * 57)\n'})
        first_green = []
        for _ in range(2):
            board = start(self.flash)
            try:
                board.read_until(PRESS_ANY_KEY)
                wait_for(lambda: "003000" in [c for _, c in led_changes(board.log)])
                first_green.append(next(ms for ms, colour in led_changes(board.log) if colour == "003000"))
            finally:
                board.close()
            text = self.flash.read("boot_out.txt")
            self.assertLessEqual(len(text), 512)
            self.assertTrue(text.endswith(b"[truncated due to length]\n"), text)
            self.assertIn(b"\r\nboot.py output:\r\n00 " + b"x" * 57 + b"\r\n", text)
        # The first start rewrote the file after its one-second pause; the second found it unchanged.
        self.assertLess(first_green[1], first_green[0] - 500, first_green)

    def test_which_program_runs(self):
        cases = [
            (["code.txt", "code.py", "main.py", "main.txt"], "code.txt"),
            (["code.py", "main.py", "main.txt"], "code.py"),
            (["main.py", "main.txt"], "main.py"),
            (["main.txt"], "main.txt"),
            (["code.py.py", "main.txt.txt"], "code.py.py"),
            ([], None),
        ]
        self.flash.delete("code.py")
        template = self.flash.path + ".base"
        shutil.copyfile(self.flash.path, template)
        for present, runs in cases:
            shutil.copyfile(template, self.flash.path)
            self.flash.put({name: 'print("ran %s")\n' % name for name in present})
            board = start(self.flash)
            try:
                out = board.read_until(PRESS_ANY_KEY)
            finally:
                board.close()
            body = out.split(AUTORELOAD_ON, 1)[1]
            if runs is None:
                self.assertTrue(body.startswith(title(b"Done") + DONE) or body.startswith(DONE), body)
                continue
            want = CLEAR + runs.encode() + b" output:\r\n" + title(runs.encode()) + b"ran " + runs.encode() + b"\r\n"
            self.assertTrue(body.startswith(want), (runs, body))
            warned = b"WARNING: Your code filename has two extensions\r\n" in body
            self.assertEqual(warned, runs.count(".") == 2, runs)


@unittest.skipUnless(MTOOLS, "mtools missing (tools/setup)")
class RunsAndWaits(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.flash = Flash(self.dir.name)
        self.board = None

    def tearDown(self):
        if self.board:
            self.board.close()
        self.dir.cleanup()

    def test_exception_next_code_file_and_previous_traceback(self):
        self.flash.put({
            "code.py": (
                "import supervisor\n"
                "print('code', supervisor.runtime.run_reason, supervisor.get_previous_traceback())\n"
                "supervisor.set_next_code_file('second.py')\n"
                "try:\n"
                "    supervisor.set_next_code_file('missing.py')\n"
                "except ValueError as e:\n"
                "    print('missing:', e)\n"
                "raise ValueError('boom')\n"),
            "second.py": (
                "import supervisor\n"
                "tb = supervisor.get_previous_traceback()\n"
                "print('second', supervisor.runtime.run_reason, tb.splitlines()[-1])\n"
                "supervisor.set_next_code_file('third.py', reload_on_success=True)\n"),
            "third.py": "print('third')\n",
        })
        b = self.board = start(self.flash)
        out = b.read_until(PRESS_ANY_KEY)
        self.assertIn(b"code supervisor.RunReason.STARTUP None\r\nmissing: File not found\r\n", out)
        self.assertIn(b'Traceback (most recent call last):\r\n  File "code.py", line 8, in <module>\r\n'
                      b"ValueError: boom\r\n" + title(b"8@code.py ValueError") + DONE, out)
        # Two red blinks for the exception.
        wait_for(lambda: [c for _, c in led_changes(b.log)].count("300000") >= 2)
        b.write(b"\x04")  # reload from the prompt
        out = b.read_until(PRESS_ANY_KEY)
        self.assertTrue(out.startswith(b"soft reboot\r\n"), out)
        # The missing file left the earlier choice in place; the traceback text came along.
        self.assertIn(b"second supervisor.RunReason.REPL_RELOAD ValueError: boom\r\n", out)
        b.write(b"\x04")
        # third.py reloads on success without a wait; its choice was not sticky, so code.py follows.
        out = b.read_until(PRESS_ANY_KEY)
        # A run that ended without an exception leaves no traceback text.
        self.assertRegex(out, rb"third\r\n(?s:.)*Code done running\.\r\nsoft reboot\r\n(?s:.)*"
                              rb"code supervisor\.RunReason\.REPL_RELOAD None\r\n")
        self.assertEqual(out.count(PRESS_ANY_KEY), 1)

    def test_sys_exit_repl_py_and_leaving_the_repl(self):
        self.flash.put({"code.py": "print('exiting')\nraise SystemExit\n",
                        "repl.py": "print('repl.py here')\n"})
        b = self.board = start(self.flash)
        out = b.read_until(b">>> ")
        self.assertNotIn(PRESS_ANY_KEY, out)  # sys.exit goes straight to the REPL
        self.assertRegex(out, rb"exiting\r\n(?s:.)*Code done running\.\r\n(?s:.)*repl\.py output:\r\n(?s:.)*repl\.py here\r\n")
        self.assertRegex(out, BANNER)
        b.write(b"x = 1\r")
        b.read_until(b">>> ")
        b.write(b"\x04")  # leaving the REPL runs the program again, and the REPL after it
        out = b.read_until(b">>> ")
        self.assertRegex(out, rb"soft reboot\r\n(?s:.)*exiting\r\n(?s:.)*repl\.py here\r\n")
        b.write(b"x\r")
        self.assertIn(b"NameError", b.read_until(b">>> "))
        # The raw REPL comes back after its soft reboot without running the program.
        b.write(b"\x01")
        b.read_until(b"raw REPL; CTRL-B to exit\r\n>")
        b.write(b"\x04")
        out = b.read_until(b"raw REPL; CTRL-B to exit\r\n>")
        self.assertIn(b"soft reboot\r\n", out)
        self.assertNotIn(b"exiting", out)

    def test_reload_from_the_program(self):
        self.flash.put({"code.py": "import supervisor\nprint('reason', supervisor.runtime.run_reason)\n"
                                   "if supervisor.runtime.run_reason == supervisor.RunReason.STARTUP:\n"
                                   "    supervisor.reload()\n    print('not reached')\n"})
        b = self.board = start(self.flash)
        out = b.read_until(PRESS_ANY_KEY)
        self.assertRegex(out, rb"reason supervisor\.RunReason\.STARTUP\r\n(?s:.)*Code done running\.\r\n"
                              rb"soft reboot\r\n(?s:.)*reason supervisor\.RunReason\.SUPERVISOR_RELOAD\r\n")
        self.assertNotIn(b"not reached", out)
        self.assertEqual(out.count(PRESS_ANY_KEY), 1)

    def test_any_key_enters_the_repl_once_the_program_ended(self):
        self.flash.put({"code.py": "for i in range(20000):\n    pass\nprint('slept')\n"})
        b = self.board = start(self.flash)
        b.write(b"q")  # typed while the program runs (or at the prompt): it enters the REPL
        out = b.read_until(b">>> ")
        self.assertIn(b"slept\r\n" + title(b"Done") + DONE, out)
        b.write(b"q\r")
        self.assertIn(b"NameError", b.read_until(b">>> "))

    def test_settings(self):
        program = (
            "import supervisor\n"
            "depth = 0\n"
            # A frame with many locals: the Python stack, not the C stack, sets the depth.
            "def probe(n):\n"
            "    global depth\n"
            "    depth = n\n"
            + "".join("    v%d = n\n" % i for i in range(40)) +
            "    probe(n + 1)\n"
            "try:\n"
            "    probe(0)\n"
            "except Exception as e:\n"
            "    pass\n"
            "print('depth', depth)\n"
            "print('get', repr(supervisor.get_setting('NAME')), supervisor.get_setting('NUM'),"
            " supervisor.get_setting('NONE', 'dflt'))\n"
            "try:\n"
            "    supervisor.get_setting('BAD')\n"
            "except ValueError as e:\n"
            "    print('bad', e)\n")
        cases = [  # heap, Python stack, whether the settings error is printed
            ("20000", "16384", False),
            ("0", "-5", False),
            ("abc", "junk", True),
        ]
        depths = []
        for heap, pystack, error in cases:
            self.flash.put({"code.py": program, "settings.toml":
                            'FENLOCK_HEAP_START_SIZE = %s\nFENLOCK_PYSTACK_SIZE = %s\nNAME = "tw"\nNUM = 12  # n\n'
                            'BAD = "x" y\n' % (heap, pystack)})
            board = start(self.flash)
            try:
                out = board.read_until(PRESS_ANY_KEY)
            finally:
                board.close()
            depths.append(int(re.search(rb"depth (\d+)", out)[1]))
            self.assertIn(b"get 'tw' 12 dflt\r\nbad Invalid value\r\n", out)
            self.assertEqual(b"An error occurred while retrieving 'FENLOCK_HEAP_START_SIZE':\r\nInvalid format"
                             in out, error, out)
        self.assertGreater(depths[0], 3 * depths[1], depths)
        self.assertEqual(depths[1], depths[2])


class SafeMode(unittest.TestCase):
    def test_unmountable_drive(self):
        d = tempfile.TemporaryDirectory()
        b = Board(PROGRAM, "--flash", os.path.join(d.name, "flash.bin"), "--fault", "drive-unmountable",
                  press_key=False)
        log = os.path.join(b.dir.name, "board.log")
        try:
            out = b.read_until(PRESS_ANY_KEY)
            want = (b"\r\n" + CLEAR + b"Auto-reload is off.\r\nRunning in safe mode! Not running saved code.\r\n"
                    b"\r\nYou are in safe mode because:\r\nFENLOCK drive could not be found or created.\r\n"
                    b"Press reset to exit safe mode.\r\n")
            self.assertTrue(out.startswith(want), out)
            self.assertNotIn(b"output:", out)
            wait_for(lambda: len(led_changes(log)) >= 14)
            changes = led_changes(log)
            # The one-second window at start: yellow 125 ms on, 125 ms off, four times.
            window = [ms for ms, c in changes[:8]]
            self.assertEqual([c for _, c in changes[:8]], ["303000", "000000"] * 4)
            for i, ms in enumerate(window):
                self.assertAlmostEqual(ms - window[0], 125 * i, delta=100)
            # Then three yellow blinks after the (skipped) program.
            self.assertEqual([c for _, c in changes[8:14]], ["303000", "000000"] * 3)
            b.write(b"\r")
            b.read_until(b">>> ")
            b.write(b"6*7\r")
            self.assertIn(b"42\r\n", b.read_until(b">>> "))
        finally:
            b.close()
            d.cleanup()

    @unittest.skipUnless(NBD and shutil.which("nbdcopy"), "NBD tools missing (tools/setup)")
    def test_damaged_volume_is_kept_for_the_computer(self):
        """A boot sector without its signature (the volume otherwise intact): safe mode, the disk
        still served over USB with every file readable, and nothing written to the flash."""
        d = tempfile.TemporaryDirectory()
        self.addCleanup(d.cleanup)
        flash = Flash(d.name)
        flash.put({"keep.txt": "precious\n"})
        with open(flash.path, "r+b") as f:
            f.seek(510)
            f.write(b"\0\0")
        with open(flash.path, "rb") as f:
            before = f.read()
        sock = os.path.join(d.name, "disk.sock")
        b = start(flash, "--usb-disk", sock)
        try:
            out = b.read_until(PRESS_ANY_KEY)
            self.assertIn(b"You are in safe mode because:\r\nFENLOCK drive could not be found or created.\r\n",
                          out)
            disk = os.path.join(d.name, "disk.img")
            wait_for(lambda: subprocess.run(["nbdinfo", "--size", "nbd+unix:///?socket=" + sock],
                                            capture_output=True).returncode == 0)
            subprocess.run(["nbdcopy", "nbd+unix:///?socket=" + sock, disk], check=True)
            with open(disk, "rb") as f:
                f.seek(512)  # the partition table, then the drive's blocks
                served = f.read()
            self.assertGreaterEqual(len(served), len(before) - 2 * 4096)  # all but the journal's pages
            self.assertEqual(served, before[:len(served)])
        finally:
            b.close()
        with open(flash.path, "rb") as f:
            self.assertEqual(f.read(), before, "the board wrote to the damaged volume")
        self.assertEqual(flash.read("keep.txt"), b"precious\n")


@unittest.skipUnless(MTOOLS and NBD, "mtools or NBD tools missing (tools/setup)")
class AutoReload(unittest.TestCase):
    """The computer writes a block of the drive over USB mass storage; its sync triggers auto-reload."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.flash = Flash(self.dir.name)
        self.sock = os.path.join(self.dir.name, "disk.sock")
        self.flash.put({"code.py": "import supervisor\nprint('start', supervisor.runtime.run_reason)\n"
                                   "while True:\n    pass\n"})
        self.board = start(self.flash, "--usb-disk", self.sock)
        wait_for(lambda: subprocess.run(["nbdinfo", "--size", "nbd+unix:///?socket=" + self.sock],
                                        capture_output=True).returncode == 0)

    def tearDown(self):
        self.board.close()
        self.dir.cleanup()

    def host_write(self):
        """Rewrites the last block of the drive with what it holds (free space, past the FAT)."""
        size = int(subprocess.check_output(["nbdinfo", "--size", "nbd+unix:///?socket=" + self.sock]))
        block = size // 512 - 1
        data = os.path.join(self.dir.name, "block")
        with open(self.flash.path, "rb") as f:
            f.seek((block - 1) * 512)  # block 0 is the computer's view of the partition table
            with open(data, "wb") as out:
                out.write(f.read(512))
        target = ('json:{"driver":"raw","offset":%d,"file":{"driver":"nbd","server":'
                  '{"type":"unix","path":"%s"}}}' % (block * 512, self.sock))
        subprocess.run(["qemu-img", "convert", "-n", "-f", "raw", "-O", "raw", data, target],
                       check=True, capture_output=True)

    def test_writes_stop_the_program_and_rerun_it_once_they_settle(self):
        b = self.board
        b.read_until(b"start supervisor.RunReason.STARTUP\r\n")
        self.host_write()
        b.read_until(b"\r\nCode stopped by auto-reload. Reloading soon.\r\n", timeout=10)
        for _ in range(2):
            # Writes 0.3 s apart keep the reload pending: the program does not start in between.
            self.assertNotIn(b"code.py output:", read_quietly(b, 0.3))
            self.host_write()
        last = time.monotonic()
        out = b.read_until(b"start supervisor.RunReason.AUTO_RELOAD\r\n", timeout=10)
        self.assertGreater(time.monotonic() - last, 0.6)
        self.assertNotIn(PRESS_ANY_KEY, out)  # no prompt while the reload is pending
        self.assertEqual(out.count(b"code.py output:"), 1)

        # Writes while the REPL runs reload nothing, and nothing is pending after it.
        b.write(b"\x03")
        b.read_until(PRESS_ANY_KEY)
        b.write(b"\r")
        b.read_until(b">>> ")
        self.host_write()
        self.assertEqual(read_quietly(b, 1.5), b"")
        b.write(b"import supervisor\rsupervisor.runtime.autoreload = False\r")
        b.read_until(b">>> ")
        b.read_until(b">>> ")
        b.write(b"\x04")
        self.assertIn(b"Auto-reload is off.\r\n", b.read_until(b"start supervisor.RunReason.REPL_RELOAD\r\n"))
        # With auto-reload off a write neither stops the program nor schedules a run.
        self.host_write()
        self.assertNotIn(b"Code stopped", read_quietly(b, 1.5))
        b.write(b"\x03")
        out = b.read_until(PRESS_ANY_KEY)
        self.assertIn(b"KeyboardInterrupt", out)


if __name__ == "__main__":
    unittest_main()
