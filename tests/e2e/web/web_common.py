"""A simulated board with web workflow settings: a fresh flash is booted once (it formats the
drive), /settings.toml is written into the image with mtools (the volume starts at the file's
first byte), and the board is started again on its own station address."""
import os
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from tw_board import Board  # noqa: E402

PROGRAM = sys.argv.pop(1) if len(sys.argv) > 1 and not sys.argv[1].startswith("-") else "build/tarnwick"

SETTINGS = ('FENLOCK_WIFI_SSID = "testnet"\nFENLOCK_WIFI_PASSWORD = "secret"\n'
            'FENLOCK_WEB_API_PASSWORD = "{password}"\nFENLOCK_WEB_API_PORT = {port}\n')


def address(n):
    """The board's station address 127.A.B.n, A.B taken from this process: runs of the suite side by
    side (other checkouts on one machine) never share an address and port."""
    pid = os.getpid()
    return "127.%d.%d.%d" % (1 + pid // 250 % 250, 1 + pid % 250, n)


def mtools(*args, check=True):
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    return subprocess.run(list(args), env=env, check=check, capture_output=True)


class WebBoard:
    def __init__(self, address, password="pw", port=8080, settings=None, extra_files=(), extra=(),
                 ready=b">>> "):
        self.extra, self.ready = list(extra), ready
        self.dir = tempfile.TemporaryDirectory()
        self.flash = os.path.join(self.dir.name, "flash.bin")
        self.address, self.port = address, port
        first = Board(PROGRAM, "--flash", self.flash, "--net-address", address)
        first.read_until(b">>> ")
        first.close()
        text = settings if settings is not None else SETTINGS.format(password=password, port=port)
        self.put_image_file("settings.toml", text.encode())
        for name, data in extra_files:
            self.put_image_file(name, data)
        self.board = None
        self.start()

    def put_image_file(self, name, data):
        path = os.path.join(self.dir.name, "upload.tmp")
        with open(path, "wb") as f:
            f.write(data)
        mtools("mcopy", "-o", "-i", self.flash + "@@0", path, "::/" + name)

    def start(self):
        self.board = Board(PROGRAM, "--flash", self.flash, "--net-address", self.address, *self.extra)
        self.board.read_until(self.ready)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection((self.address, self.port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.1)

    def stop(self):
        if self.board is not None:
            self.board.close()
            self.board = None

    def close(self):
        self.stop()
        self.dir.cleanup()

    def url(self, path):
        return f"http://{self.address}:{self.port}{path}"

    def raw(self, data, timeout=10):
        """Sends data on a new connection and returns everything until the board closes it."""
        s = socket.create_connection((self.address, self.port), timeout=timeout)
        s.sendall(data)
        out = b""
        while True:
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                break
            if not chunk:
                break
            out += chunk
        s.close()
        return out

    def curl(self, *args, auth=True):
        cmd = ["curl", "-s", "-i", "--max-time", "20"] + (["-u", ":pw"] if auth else []) + list(args)
        out = subprocess.run(cmd, capture_output=True, check=False).stdout
        head, _, body = out.partition(b"\r\n\r\n")
        while head.startswith(b"HTTP/1.1 100"):
            head, _, body = body.partition(b"\r\n\r\n")
        status = int(head.split(b" ")[1]) if head else 0
        return status, head.decode(errors="replace"), body

    def image_listing(self, path="::/"):
        return mtools("mdir", "-i", self.flash + "@@0", path, check=False).stdout.decode()

    def image_read(self, name):
        return mtools("mtype", "-i", self.flash + "@@0", "::/" + name).stdout
