"""The simulated Bluetooth air for tests: the broker program (build/tarnwick-air) and helpers that
join it as other devices: injecting scan reports, advertising as a peripheral, connecting as a
central, disconnecting and exchanging the MTU. The line protocol is the README's "The air"."""
import os
import select
import socket
import subprocess
import tempfile
import time


class Air:
    """A broker on a socket in a fresh directory."""

    def __init__(self, program, verbose=False):
        self.dir = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.dir.name, "air.sock")
        args = [program] + (["-v"] if verbose else []) + [self.path]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=None if verbose else subprocess.DEVNULL)
        line = self.proc.stdout.readline()
        if not line.startswith(b"air: "):
            raise RuntimeError(f"broker did not start: {line!r}")

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()
        self.dir.cleanup()

    def device(self, address, address_type=1, mtu=23):
        return Device(self.path, address, address_type, mtu)


class Device:
    """One helper device on the air. address: "AA:BB:CC:DD:EE:FF", most significant byte first."""

    def __init__(self, path, address, address_type=1, mtu=23):
        self.address = address.upper()
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.buf = b""
        self.lines = []
        self.send(f"HELLO {self.address} {address_type} {mtu}")

    def close(self):
        self.sock.close()

    def send(self, line):
        self.sock.sendall(line.encode() + b"\n")

    def sync(self):
        """Returns once the broker has handled everything sent before."""
        self.send("PING")
        self.expect("PONG")

    def _read(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([self.sock], [], [], left)[0]:
            return False
        chunk = self.sock.recv(65536)
        if not chunk:
            raise EOFError("air gone")
        self.buf += chunk
        while b"\n" in self.buf:
            line, self.buf = self.buf.split(b"\n", 1)
            self.lines.append(line.decode())
        return True

    def expect(self, prefix, timeout=30):
        """The first received line starting with prefix (earlier other lines are kept)."""
        deadline = time.monotonic() + timeout
        while True:
            for i, line in enumerate(self.lines):
                if line.startswith(prefix):
                    del self.lines[i]
                    return line
            if not self._read(deadline):
                raise TimeoutError(f"waiting for {prefix!r}, have {self.lines!r}")

    # ---- acting as other devices ----
    def status(self):
        """(other devices scanning, other devices advertising, links up)."""
        self.send("STATUS")
        return tuple(int(v) for v in self.expect("STATUS ").split()[1:])

    def wait_for_scanner(self, timeout=30):
        """Lines of different devices reach the air in no fixed order: this waits until another
        device's scan start has been handled."""
        deadline = time.monotonic() + timeout
        while self.status()[0] == 0:
            if time.monotonic() > deadline:
                raise TimeoutError("no device scans")
            time.sleep(0.01)

    def inject(self, address, address_type, rssi, props, data, wait_scanner=True):
        """A report as every scanning device hears it (props: 1 connectable, 8 scan response)."""
        if wait_scanner:
            self.wait_for_scanner()
        self.send(f"INJECT {address} {address_type} {rssi} {props} {data.hex().upper() or '-'}")
        self.sync()

    def advertise(self, data, scan_response=b"", connectable=True, tx_power=0):
        props = (1 | 2) if connectable else (2 if scan_response else 0)
        self.send(f"ADV {props} {tx_power} {data.hex().upper() or '-'} {scan_response.hex().upper() or '-'}")
        self.sync()

    def scan(self, active=True):
        self.send(f"SCAN {1 if active else 0}")

    def connect(self, address, address_type=1):
        """Connects as a central; returns the link number."""
        self.send(f"CONNECT {address} {address_type}")
        return int(self.expect("CONNECTED ").split()[1])

    def disconnect(self, link, reason=0x13):
        self.send(f"DISCONNECT {link} {reason}")
        self.expect(f"DISCONNECTED {link} ")

    def exchange_mtu(self, link):
        self.send(f"MTU {link}")
        return int(self.expect(f"MTU {link} ").split()[2])


def board_identity(log_path, timeout=30):
    """The identity address a board logged when its Bluetooth came up."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open(log_path, "rb") as f:
            for line in f.read().decode(errors="replace").splitlines():
                if line.startswith("bt: enabled, identity "):
                    return line.split()[3]
        time.sleep(0.05)
    raise TimeoutError("no identity in the board's log")
