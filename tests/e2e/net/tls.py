"""ssl on the simulated board against real peers on loopback: openssl s_server as the server
(a test PKI made at test time), openssl s_client and CPython's ssl as clients of the board, and
the module's own messages. The board's station address is 127.0.0.8; tls.test, other.test and
self.test resolve to 127.0.0.1 from a hosts file of the test's own."""
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from tw_board import Board, unittest_main  # noqa: E402

PROGRAM = sys.argv.pop(1) if len(sys.argv) > 1 else "build/tarnwick"
STATION = "127.0.0.8"
PRELUDE = "import wifi, socketpool, ssl\npool = socketpool.SocketPool(wifi.radio)\n"
VERIFY_FAILED = -0x2700  # MBEDTLS_ERR_X509_CERT_VERIFY_FAILED
CALLBACK_FAILED = -0x3000  # MBEDTLS_ERR_X509_FATAL_ERROR: the bundle's callback refused the chain
BUNDLE_FAILED = "x509-crt-bundle:Failed to verify certificate"

try:
    import tls_pki
except ImportError:  # python3-cryptography missing
    tls_pki = None


@unittest.skipIf(tls_pki is None, "python3-cryptography not installed")
class TLS(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.pki = tls_pki.PKI(cls.tmp.name)
        with open(cls.pki.path("page.html"), "w") as f:
            f.write("<p>hello over TLS</p>\n")
        hosts = cls.pki.path("hosts")
        with open(hosts, "w") as f:
            f.write("127.0.0.1 tls.test other.test self.test\n")
        cls.board = Board(PROGRAM, "--net-address", STATION, "--hosts", hosts)
        cls.board.enter_raw()

    @classmethod
    def tearDownClass(cls):
        cls.board.close()
        cls.tmp.cleanup()

    def run_board(self, code, timeout=60):
        out, err = self.board.exec_raw(PRELUDE + code, timeout)
        self.board.soft_reboot_raw()
        return out.decode().replace("\r\n", "\n"), err.decode().replace("\r\n", "\n")

    def check(self, code, want, timeout=60):
        out, err = self.run_board(code, timeout)
        self.assertEqual(err, "")
        self.assertEqual(out, want)

    def server(self, cert, key, www=True):
        srv = tls_pki.SServer(self.pki, cert, key, www)
        self.addCleanup(srv.close)
        return srv

    def ca_context(self):
        return f"ctx = ssl.create_default_context()\nctx.load_verify_locations(cadata={self.pki.root_pem!r})\n"

    def test_get_page_then_close_notify(self):
        srv = self.server("leaf_chain.pem", "leaf.key")
        self.check(
            self.ca_context() +
            f"s = pool.socket()\n"
            f"s.settimeout(5)\n"
            f"with ctx.wrap_socket(s, server_hostname='tls.test') as ss:\n"
            f"    ss.connect(('tls.test', {srv.port}))\n"
            f"    print(ss.send(b'GET /page.html HTTP/1.0\\r\\n\\r\\n'))\n"
            f"    buf = bytearray(256)\n"
            f"    got = b''\n"
            f"    while True:\n"
            f"        n = ss.recv_into(buf)\n"
            f"        if n == 0:\n"
            f"            break\n"
            f"        got += buf[:n]\n"
            f"    print(got.split(b'\\r\\n')[0], got.split(b'\\r\\n\\r\\n')[1])\n",
            "27\nb'HTTP/1.0 200 ok' b'<p>hello over TLS</p>\\n'\n")

    def test_over_a_python_object(self):
        # The TLS socket reaches the network only through the wrapped object's methods.
        srv = self.server("leaf_chain.pem", "leaf.key")
        self.check(
            self.ca_context() +
            "class Proxy:\n"
            "    def __init__(self, s):\n"
            "        self.s = s\n"
            "        self.type = s.type\n"
            "        self.calls = {}\n"
            "    def count(self, name):\n"
            "        self.calls[name] = self.calls.get(name, 0) + 1\n"
            "    def accept(self): return self.s.accept()\n"
            "    def bind(self, a): return self.s.bind(a)\n"
            "    def listen(self, n): return self.s.listen(n)\n"
            "    def setsockopt(self, *a): return self.s.setsockopt(*a)\n"
            "    def settimeout(self, t): self.count('settimeout'); return self.s.settimeout(t)\n"
            "    def connect(self, a): self.count('connect'); return self.s.connect(a)\n"
            "    def close(self): self.count('close'); return self.s.close()\n"
            "    def send(self, b): self.count('send'); return self.s.send(b)\n"
            "    def recv_into(self, b): self.count('recv_into'); return self.s.recv_into(b)\n"
            "p = Proxy(pool.socket())\n"
            "ss = ctx.wrap_socket(p, server_hostname='tls.test')\n"
            "ss.settimeout(5)\n"
            f"ss.connect(('tls.test', {srv.port}))\n"
            "ss.send(b'GET /page.html HTTP/1.0\\r\\n\\r\\n')\n"
            "buf = bytearray(256)\n"
            "total = 0\n"
            "while True:\n"
            "    n = ss.recv_into(buf)\n"
            "    if n == 0:\n"
            "        break\n"
            "    total += n\n"
            "ss.close()\n"
            "ss.close()\n"
            "c = p.calls\n"
            "print(total, c['connect'], c['settimeout'], c['close'], c['send'] > 1, c['recv_into'] > 1)\n",
            "66 1 1 1 True True\n")

    def test_wrong_host_name_fails_and_close_closes_the_socket(self):
        srv = self.server("leaf_chain.pem", "leaf.key")
        self.check(
            self.ca_context() +
            f"s = pool.socket()\n"
            f"s.settimeout(5)\n"
            f"ss = ctx.wrap_socket(s, server_hostname='wrong.test')\n"
            f"try:\n"
            f"    ss.connect(('tls.test', {srv.port}))\n"
            f"except OSError as e:\n"
            f"    print('verify', e.errno)\n"
            f"try:\n"
            f"    ss.send(b'x')\n"
            f"except OSError as e:\n"
            f"    print('send', e.errno)\n"
            f"ss.close()\n"
            f"try:\n"
            f"    s.recv_into(bytearray(4))\n"
            f"except OSError as e:\n"
            f"    print('wrapped', e.errno)\n",
            f"verify {VERIFY_FAILED}\nsend 9\nwrapped 9\n")

    def test_non_blocking_without_data(self):
        srv = self.server("leaf_chain.pem", "leaf.key", www=False)
        self.check(
            self.ca_context() +
            f"s = pool.socket()\n"
            f"s.settimeout(5)\n"
            f"ss = ctx.wrap_socket(s, server_hostname='tls.test')\n"
            f"ss.connect(('tls.test', {srv.port}))\n"
            f"ss.setblocking(False)\n"
            f"for i in range(2):\n"
            f"    try:\n"
            f"        ss.recv_into(bytearray(16))\n"
            f"    except OSError as e:\n"
            f"        print('no data', e.errno)\n"
            f"ss.close()\n",
            "no data 11\nno data 11\n")

    def test_empty_cadata_accepts_self_signed(self):
        srv = self.server("self.pem", "self.key")
        self.check(
            "ctx = ssl.create_default_context()\n"
            "ctx.load_verify_locations(cadata='')\n"
            "s = pool.socket()\n"
            "s.settimeout(5)\n"
            "ss = ctx.wrap_socket(s, server_hostname='self.test')\n"
            f"ss.connect(('self.test', {srv.port}))\n"
            "ss.send(b'GET /page.html HTTP/1.0\\r\\n\\r\\n')\n"
            "buf = bytearray(256)\n"
            "print(bytes(buf[:ss.recv_into(buf)]).split(b'\\r\\n')[0])\n"
            "ss.close()\n",
            "b'HTTP/1.0 200 ok'\n")

    def test_bundle_unknown_root_and_expired(self):
        for cert, key, message in (("other.pem", "other.key", True), ("expired.pem", "expired.key", False)):
            code = CALLBACK_FAILED if message else VERIFY_FAILED
            with self.subTest(cert=cert):
                srv = self.server(cert, key)
                out, err = self.run_board(
                    f"ctx = ssl.create_default_context()\n"
                    f"s = pool.socket()\n"
                    f"s.settimeout(5)\n"
                    f"ss = ctx.wrap_socket(s)\n"
                    f"try:\n"
                    f"    ss.connect(('tls.test', {srv.port}))\n"
                    f"except OSError as e:\n"
                    f"    print('failed', e.errno)\n"
                    f"ss.close()\n")
                self.assertEqual(err, "")
                self.assertEqual(out, (BUNDLE_FAILED + "\n" if message else "") + f"failed {code}\n")

    def test_messages(self):
        self.check(
            "ctx = ssl.SSLContext()\n"
            "def show(f):\n"
            "    try:\n"
            "        f()\n"
            "    except Exception as e:\n"
            "        print(type(e).__name__, e)\n"
            "u = pool.socket(pool.AF_INET, pool.SOCK_DGRAM)\n"
            "show(lambda: ctx.wrap_socket(u))\n"
            "u.close()\n"
            "show(lambda: ctx.wrap_socket(pool.socket(), server_side=True, server_hostname='x'))\n"
            "show(lambda: ctx.load_verify_locations(cafile='/ca.pem'))\n"
            "show(lambda: ctx.load_verify_locations(capath='/certs'))\n"
            "class Fake:\n"
            "    type = 1\n"
            "    closes = 0\n"
            "    def accept(self): pass\n"
            "    def bind(self, a): pass\n"
            "    def connect(self, a): pass\n"
            "    def listen(self, n): pass\n"
            "    def recv_into(self, b): return 0\n"
            "    def send(self, b): return len(b)\n"
            "    def settimeout(self, t): pass\n"
            "    def setsockopt(self, *a): pass\n"
            "    def close(self): self.closes += 1\n"
            "f = Fake()\n"
            "ss = ctx.wrap_socket(f)\n"
            "ss.close()\n"
            "ss.close()\n"
            "print('closes', f.closes)\n"
            "show(lambda: ss.recv_into(bytearray(4)))\n"
            "del Fake.listen\n"
            "show(lambda: ctx.wrap_socket(Fake()))\n"
            "print(ctx.check_hostname)\n"
            "ctx.check_hostname = True\n"
            "print(ctx.check_hostname)\n"
            "show(lambda: ctx.load_verify_locations(cadata=b'x'))\n"
            "show(lambda: ssl.SSLContext(1, 2))\n"
            # One good certificate and one that does not parse: the text is refused as a whole.
            f"ctx.load_verify_locations(cadata={self.pki.root_pem!r} + "
            "'-----BEGIN CERTIFICATE-----\\nAAAA\\n-----END CERTIFICATE-----\\n')\n"
            "Fake.listen = lambda self, n: None\n"
            "show(lambda: ctx.wrap_socket(Fake()))\n",
            "RuntimeError Invalid socket for TLS\n"
            "ValueError Server side context cannot have hostname\n"
            "NotImplementedError cafile\n"
            "NotImplementedError capath\n"
            "closes 1\n"
            "OSError [Errno 9] EBADF\n"
            "AttributeError 'Fake' object has no attribute 'listen'\n"
            "False\nTrue\n"
            "TypeError cadata must be of type str, not bytes\n"
            "TypeError function expected at most 1 arguments, got 2\n"
            "ValueError invalid cert\n")

    def board_server(self, client, rounds=1):
        """Runs the board as a TLS server with load_cert_chain on a free port; client(port) runs
        on a thread of this process and returns what it received."""
        port = tls_pki.free_port()
        results = []

        def run_client():
            deadline = time.monotonic() + 20
            while True:
                try:
                    results.append(client(port))
                    return
                except (ConnectionRefusedError, ConnectionResetError):
                    if time.monotonic() > deadline:
                        results.append("refused")
                        return
                    time.sleep(0.05)

        thread = threading.Thread(target=run_client, daemon=True)
        thread.start()
        files = "".join(f"with open('/{name}', 'w') as f:\n    f.write({self.pki.files[name]!r})\n"
                        for name in ("leaf_chain.pem", "leaf.key"))
        out, err = self.run_board(
            "import storage\n"
            "storage.remount('/', readonly=False)\n" + files +
            "ctx = ssl.create_default_context()\n"
            "ctx.load_cert_chain('/leaf_chain.pem', '/leaf.key')\n"
            "ss = ctx.wrap_socket(pool.socket(), server_side=True)\n"
            f"ss.bind(('0.0.0.0', {port}))\n"
            "ss.listen(1)\n"
            "c, peer = ss.accept()\n"
            "c.settimeout(5)\n"
            "buf = bytearray(64)\n"
            "n = c.recv_into(buf)\n"
            "c.send(b'board got ' + buf[:n])\n"
            "print('peer', peer[0])\n"
            "c.close()\n"
            "ss.close()\n")
        thread.join(20)
        self.assertEqual(err, "")
        self.assertEqual(out, "peer 127.0.0.1\n")
        return results[0]

    def test_board_server_with_cpython_client(self):
        def client(port):
            context = ssl.create_default_context(cafile=self.pki.path("root.pem"))
            with socket.create_connection((STATION, port), timeout=10) as raw:
                with context.wrap_socket(raw, server_hostname="tls.test") as s:
                    s.sendall(b"hello from CPython")
                    return s.recv(64)

        self.assertEqual(self.board_server(client), b"board got hello from CPython")

    def test_board_server_with_s_client(self):
        def s_client(port):
            # The board accepts once: wait until it listens without connecting.
            deadline = time.monotonic() + 20
            while subprocess.run(["ss", "-ltn", f"sport = :{port}"], capture_output=True,
                                 text=True).stdout.count("LISTEN") == 0:
                if time.monotonic() > deadline:
                    return "not listening"
                time.sleep(0.05)
            p = subprocess.run(["openssl", "s_client", "-connect", f"{STATION}:{port}", "-CAfile",
                                self.pki.path("root.pem"), "-verify_return_error", "-verify_hostname",
                                "tls.test", "-quiet"], input=b"hello from s_client", capture_output=True,
                               timeout=20)
            return p.stdout

        self.assertEqual(self.board_server(s_client), b"board got hello from s_client")


if __name__ == "__main__":
    unittest_main()
