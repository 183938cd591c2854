"""The board's lines and buses from outside: the --gpio line protocol watching a blinking LED and
holding buttons, the encoder fixture turning a rotary encoder, and --dev refusing bad devices."""
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from tw_board import Board, Lines, unittest_main  # noqa: E402

BOARD = sys.argv.pop(1) if len(sys.argv) > 1 else "build/tarnwick"




class GpioLines(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.path = os.path.join(cls.dir.name, "gpio.sock")
        cls.board = Board(BOARD, "--gpio", cls.path)
        cls.board.enter_raw()
        cls.lines = Lines(cls.path)

    @classmethod
    def tearDownClass(cls):
        cls.lines.close()
        cls.board.close()
        cls.dir.cleanup()

    def run_code(self, code):
        out, err = self.board.exec_raw(code)
        self.assertEqual(err, b"", err.decode(errors="replace"))
        return out.decode().replace("\r\n", "\n")

    def test_blink_seen_with_board_timing(self):
        watch = Lines(self.path)
        self.assertEqual(watch.ask("watch"), "ok")
        # A timed read of the idle console is the program's delay (0.1 s each).
        out = self.run_code("import board, digitalio, usb_cdc\n"
                      "c = usb_cdc.console\nc.timeout = 0.1\n"
                      "led = digitalio.DigitalInOut(board.LED)\nled.switch_to_output(True)\n"
                      "for i in range(6):\n    c.read(1)\n    led.value = not led.value\n"
                      "print(led.value)\n")
        # The LED is active-low: lit (True) is a low line.
        self.assertEqual(out, "True\n")
        self.assertEqual(self.lines.ask("get P1_06"), "P1_06 0 output driven")
        events = []
        while len(events) < 7:
            parts = watch.line().split()
            if parts[2] == "P1_06" and parts[5] == "driven":
                events.append((int(parts[1]), int(parts[3])))
        watch.close()
        self.run_code("led.deinit()\n")
        # Configured as output (register still 0: low), True keeps it low, then six toggles 0.1 s
        # apart in board time.
        self.assertEqual([level for _, level in events], [0, 1, 0, 1, 0, 1, 0])
        gaps = [(b - a) / 1000 for (a, _), (b, _) in zip(events, events[1:])]
        for gap in gaps:
            self.assertGreater(gap, 95, gaps)
            self.assertLess(gap, 400, gaps)

    def test_buttons_and_pulls_read_from_outside(self):
        self.assertEqual(self.lines.ask("set PUSH_BUTTON_1 0"), "error unknown line PUSH_BUTTON_1")
        self.assertEqual(self.lines.ask("set D6 0"), "ok")  # button 1 held down: its line to ground
        code = ("import board, digitalio\n"
                "b = digitalio.DigitalInOut(board.PUSH_BUTTON_1)\nb.switch_to_input(pull=digitalio.Pull.UP)\n"
                "p = digitalio.DigitalInOut(board.D2)\np.switch_to_input(pull=digitalio.Pull.UP)\n"
                "print(b.value, p.value)\n")
        self.assertEqual(self.run_code(code), "True True\n")  # pressed (active-low); pull-up idle high
        self.assertEqual(self.lines.ask("get D6"), "P1_08 0 input-pull-up external")
        self.assertEqual(self.lines.ask("get D2"), "P1_04 1 input-pull-up pull")
        self.assertEqual(self.lines.ask("release D6"), "ok")
        self.assertEqual(self.lines.ask("set D2 0"), "ok")
        self.assertEqual(self.run_code("print(b.value, p.value)\n"), "False False\n")
        self.assertEqual(self.lines.ask("release D2"), "ok")
        self.assertEqual(self.run_code("p.switch_to_input()\nprint(p.value)\nb.deinit()\np.deinit()\n"),
                         "False\n")  # floating reads 0
        self.assertEqual(self.lines.ask("get D2"), "P1_04 0 input floating")

    def test_encoder_turned_through_the_socket(self):
        self.run_code("import board, rotaryio\ne = rotaryio.IncrementalEncoder(board.D11, board.D12)\n")
        self.assertEqual(self.lines.ask("encoder D11 D12 8"), "ok")
        self.assertEqual(self.lines.ask("encoder D11 D12 -1 2"), "ok")
        self.assertEqual(self.run_code("print(e.position)\n"), "2\n")
        self.assertEqual(self.lines.ask("encoder D11 D12 -7 1"), "ok")
        self.assertEqual(self.run_code("print(e.position)\ne.deinit()\n"), "0\n")
        self.assertEqual(self.lines.ask("encoder D11 D12 4"), "ok")  # no callbacks any more


class DevOption(unittest.TestCase):
    def test_bad_devices_stop_the_board_at_start(self):
        cases = [
            ("i2c3:eeprom@0x50", "--dev i2c3:eeprom@0x50: unknown bus i2c3"),
            ("spi4:flash,cs=D10", "--dev spi4:flash,cs=D10: unknown model flash on spi4 (see --help)"),
            ("i2c1:eeprom@0x50,size=8", "--dev i2c1:eeprom@0x50,size=8: unknown key size=8 for eeprom"),
            ("spi4:loopback,cs=D99", "--dev spi4:loopback: unknown pin D99"),
            ("spi4:loopback", "--dev spi4:loopback: loopback needs cs=PIN"),
            ("i2c1:eeprom@0x50,error=3", "--dev i2c1:eeprom: error takes -5, -16 or -134"),
        ]
        with tempfile.TemporaryDirectory() as d:
            for spec, message in cases:
                r = subprocess.run([BOARD, "--flash", os.path.join(d, "f.bin"), "--dev", spec],
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
                self.assertEqual(r.returncode, 2, spec)
                self.assertEqual(r.stderr.decode(), "tarnwick: " + message + "\n")
        r = subprocess.run([BOARD, "--help"], capture_output=True, timeout=30)
        self.assertIn(b"i2c1:eeprom@ADDR", r.stdout)
        self.assertIn(b"--gpio SOCK", r.stdout)

    def test_uart0_on_a_pseudo_terminal(self):
        with tempfile.TemporaryDirectory() as d:
            p = subprocess.Popen([BOARD, "--flash", os.path.join(d, "f.bin"), "--console", "pty", "--log", os.devnull,
                                  "--dev", "uart0:pty"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE)
            try:
                names = dict(p.stderr.readline().decode().strip().split(": ") for _ in range(2))
                self.assertEqual(sorted(names), ["console", "uart0"])
                self.assertTrue(os.path.exists(names["uart0"]))
            finally:
                p.terminate()
                p.wait(timeout=10)
                p.stderr.close()


if __name__ == "__main__":
    unittest_main()
