"""socketpool on the simulated board against real peers on this machine's loopback network: a
Python echo server, a silent one, a closing one, socat, a UDP echo server, a client connecting to
a listening socket on the board, and a datagram to a socket bound to "<broadcast>". The board's
station address is 127.0.0.7, and peers see it; names come from a hosts file of the test's own."""
import os
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from tw_board import Board, unittest_main  # noqa: E402

PROGRAM = sys.argv.pop(1) if len(sys.argv) > 1 else "build/tarnwick"
STATION = "127.0.0.7"
PRELUDE = "import wifi, socketpool\npool = socketpool.SocketPool(wifi.radio)\n"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Server:
    """A TCP server on 127.0.0.1 whose connections run handler(conn) in threads."""

    def __init__(self, handler, backlog=8):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(backlog)
        self.port = self.sock.getsockname()[1]
        self.peers = []
        self.handler = handler
        if handler is not None:
            threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, peer = self.sock.accept()
            except OSError:
                return
            self.peers.append(peer)
            threading.Thread(target=self.handler, args=(conn,), daemon=True).start()

    def close(self):
        self.sock.close()


def echo(conn):
    with conn:
        while True:
            data = conn.recv(65536)
            if not data:
                return
            conn.sendall(data)


def silent(conn):
    time.sleep(30)
    conn.close()


def closing(conn):
    conn.close()


class Sockets(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.hosts = os.path.join(os.path.dirname(os.path.abspath(PROGRAM)), "e2e_net_hosts")
        with open(cls.hosts, "w") as f:
            f.write("127.0.0.1 echo.test peer.test\n")
        cls.board = Board(PROGRAM, "--net-address", STATION, "--hosts", cls.hosts)
        cls.board.enter_raw()

    @classmethod
    def tearDownClass(cls):
        cls.board.close()
        os.unlink(cls.hosts)

    def run_board(self, code, timeout=60):
        out, err = self.board.exec_raw(PRELUDE + code, timeout)
        self.board.soft_reboot_raw()
        return out.decode().replace("\r\n", "\n"), err.decode().replace("\r\n", "\n")

    def check(self, code, want, timeout=60):
        out, err = self.run_board(code, timeout)
        self.assertEqual(err, "")
        self.assertEqual(out, want)

    def test_echo_and_peer_address(self):
        server = Server(echo)
        try:
            self.check(
                f"s = pool.socket(pool.AF_INET, pool.SOCK_STREAM)\n"
                f"s.settimeout(5)\n"
                f"s.connect(('echo.test', {server.port}))\n"
                f"print(s.send(b'hello board'))\n"
                f"buf = bytearray(32)\n"
                f"n = s.recv_into(buf)\n"
                f"print(n, bytes(buf[:n]))\n"
                f"s.sendall(b'x' * 50000)\n"
                f"got = 0\n"
                f"while got < 50000:\n"
                f"    got += s.recv_into(buf)\n"
                f"print(got, s.type, s.connected)\n"
                f"s.setsockopt(pool.IPPROTO_TCP, pool.TCP_NODELAY, 1)\n"
                f"s.setsockopt(pool.SOL_SOCKET, pool.SO_REUSEADDR, True)\n"
                f"print(s.recv_into(bytearray(0)))\n"
                f"s.close()\n"
                f"try:\n"
                f"    s.recv_into(buf)\n"
                f"except OSError as e:\n"
                f"    print('closed', e.errno)\n",
                "11\n11 b'hello board'\n50000 1 True\n0\nclosed 9\n")
            self.assertEqual(server.peers[0][0], STATION)
        finally:
            server.close()

    def test_socat_echo(self):
        port = free_port()
        socat = subprocess.Popen(["socat", f"TCP-LISTEN:{port},bind=127.0.0.1,reuseaddr,fork", "PIPE"])
        try:
            deadline = time.monotonic() + 10
            while True:
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    break
                except OSError:
                    if time.monotonic() > deadline:
                        raise
                    time.sleep(0.05)
            self.check(
                f"with pool.socket() as s:\n"
                f"    s.settimeout(5)\n"
                f"    s.connect(('127.0.0.1', {port}))\n"
                f"    s.sendall(b'through socat')\n"
                f"    buf = bytearray(64)\n"
                f"    n = 0\n"
                f"    while n < 13:\n"
                f"        n += s.recv_into(memoryview(buf)[n:])\n"
                f"    print(bytes(buf[:n]))\n",
                "b'through socat'\n")
        finally:
            socat.terminate()
            socat.wait()

    def test_timeouts_and_non_blocking(self):
        server = Server(silent)
        try:
            started = time.monotonic()
            self.check(
                f"s = pool.socket()\n"
                f"s.settimeout(0.6)\n"
                f"s.connect(('127.0.0.1', {server.port}))\n"
                f"buf = bytearray(8)\n"
                f"try:\n"
                f"    s.recv_into(buf)\n"
                f"except OSError as e:\n"
                f"    print('timeout', e.errno)\n"
                f"s.setblocking(False)\n"
                f"try:\n"
                f"    s.recv_into(buf)\n"
                f"except OSError as e:\n"
                f"    print('non-blocking', e.errno)\n"
                f"s.settimeout(0.0005)\n"
                f"try:\n"
                f"    s.recv_into(buf, 4)\n"
                f"except OSError as e:\n"
                f"    print('half a ms', e.errno)\n"
                f"try:\n"
                f"    s.recv_into(buf, 9)\n"
                f"except ValueError as e:\n"
                f"    print(e)\n"
                f"s.close()\n",
                "timeout 116\nnon-blocking 11\nhalf a ms 11\nbuffer too small for requested bytes\n")
            self.assertGreater(time.monotonic() - started, 0.6)
        finally:
            server.close()

    def test_peer_close(self):
        server = Server(closing)
        try:
            self.check(
                f"buf = bytearray(8)\n"
                f"a = pool.socket()\n"
                f"a.settimeout(5)\n"
                f"a.connect(('127.0.0.1', {server.port}))\n"
                f"print('with a time-out', a.recv_into(buf), a.connected)\n"
                f"b = pool.socket()\n"
                f"b.settimeout(5)\n"
                f"b.connect(('127.0.0.1', {server.port}))\n"
                f"b.setblocking(False)\n"
                f"while True:\n"
                f"    try:\n"
                f"        b.recv_into(buf)\n"
                f"    except OSError as e:\n"
                f"        if e.errno != 11:  # until the peer's close has arrived\n"
                f"            print('non-blocking', e.errno, b.connected)\n"
                f"            break\n",
                "with a time-out 0 True\nnon-blocking 128 False\n")
        finally:
            server.close()

    def test_connect_failures(self):
        refused = free_port()
        # A listener whose queue is full: the board's connect cannot complete at once.
        full = socket.socket()
        full.bind(("127.0.0.1", 0))
        full.listen(0)
        fillers = []
        for _ in range(3):
            c = socket.socket()
            c.setblocking(False)
            try:
                c.connect(full.getsockname())
            except BlockingIOError:
                pass
            fillers.append(c)
        try:
            self.check(
                f"def attempt(label, address, timeout=5):\n"
                f"    s = pool.socket()\n"
                f"    s.settimeout(timeout)\n"
                f"    try:\n"
                f"        s.connect(address)\n"
                f"        print(label, 'connected')\n"
                f"    except Exception as e:\n"
                f"        print(label, type(e).__name__, *e.args)\n"
                f"    s.close()\n"
                f"attempt('refused', ('127.0.0.1', {refused}))\n"
                f"attempt('in progress', ('127.0.0.1', {full.getsockname()[1]}), 0)\n"
                f"attempt('off this machine', ('10.1.2.3', 80))\n"
                f"attempt('unknown name', ('nowhere.test', 80))\n"
                f"attempt('port 65536', ('127.0.0.1', 65536))\n"
                f"attempt('port 100000', ('127.0.0.1', 100000))\n"
                f"attempt('port -1', ('127.0.0.1', -1))\n"
                f"attempt('port 2**40', ('127.0.0.1', 2**40))\n"
                f"try:\n"
                f"    pool.getaddrinfo('nowhere.test', 80)\n"
                f"except socketpool.SocketPool.gaierror as e:\n"
                f"    print('gaierror', e.args, isinstance(e, OSError))\n"
                f"print(pool.getaddrinfo('peer.test', 8080))\n"
                f"print(pool.getaddrinfo('127.0.0.9', 1, type=pool.SOCK_DGRAM))\n"
                f"for family in (pool.AF_INET6, 99):\n"
                f"    try:\n"
                f"        pool.socket(family)\n"
                f"    except NotImplementedError as e:\n"
                f"        print(family, e)\n"
                f"try:\n"
                f"    socketpool.SocketPool(None)\n"
                f"except ValueError as e:\n"
                f"    print(e)\n"
                f"s = pool.socket()\n"
                f"try:\n"
                f"    s.send(b'x')\n"
                f"except BrokenPipeError as e:\n"
                f"    print('not connected', e.errno)\n",
                "refused OSError 111\n"
                "in progress OSError 116\n"
                "off this machine OSError 118\n"
                "unknown name gaierror -2 Name or service not known\n"
                "port 65536 ValueError port must be <= 65535\n"
                "port 100000 ValueError port must be <= 65535\n"
                "port -1 ValueError port must be >= 0\n"
                "port 2**40 OverflowError overflow converting long int to machine word\n"
                "gaierror (-2, 'Name or service not known') True\n"
                "[(2, 0, 0, '', ('127.0.0.1', 8080))]\n"
                "[(2, 2, 0, '', ('127.0.0.9', 1))]\n"
                "10 Unsupported socket type\n99 Unsupported socket type\n"
                "SocketPool can only be used with wifi.radio or hostnetwork.HostNetwork\n"
                "not connected 32\n")
        finally:
            for c in fillers:
                c.close()
            full.close()

    def test_udp_round_trip_and_broadcast_bind(self):
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.bind(("127.0.0.1", 0))
        peers = []

        def serve():
            data, peer = udp.recvfrom(2048)
            peers.append(peer)
            udp.sendto(data.upper(), peer)

        threading.Thread(target=serve, daemon=True).start()
        bport = free_port()

        def send_broadcast():
            # Datagrams to the station address reach a socket bound to "<broadcast>".
            out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            for _ in range(100):
                out.sendto(b"to everyone", (STATION, bport))
                time.sleep(0.05)
            out.close()

        try:
            sender = threading.Thread(target=send_broadcast, daemon=True)
            sender.start()
            self.check(
                f"u = pool.socket(pool.AF_INET, pool.SOCK_DGRAM)\n"
                f"u.settimeout(5)\n"
                f"print(u.sendto(b'datagram', ('127.0.0.1', {udp.getsockname()[1]})))\n"
                f"buf = bytearray(64)\n"
                f"n, peer = u.recvfrom_into(buf)\n"
                f"print(n, bytes(buf[:n]), peer)\n"
                f"b = pool.socket(pool.AF_INET, pool.SOCK_DGRAM)\n"
                f"b.bind(('<broadcast>', {bport}))\n"
                f"b.settimeout(5)\n"
                f"n, peer = b.recvfrom_into(buf)\n"
                f"print(bytes(buf[:n]), peer[0])\n",
                f"8\n8 b'DATAGRAM' ('127.0.0.1', {udp.getsockname()[1]})\nb'to everyone' 127.0.0.1\n")
            self.assertEqual(peers[0][0], STATION)
        finally:
            udp.close()

    def test_listening_socket_on_the_board(self):
        port = free_port()
        replies = []

        def client():
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline:
                try:
                    c = socket.create_connection((STATION, port), timeout=5)
                except OSError:
                    time.sleep(0.05)
                    continue
                with c:
                    c.sendall(b"ping")
                    replies.append(c.recv(64))
                    replies.append(c.getsockname()[0])
                return

        threading.Thread(target=client, daemon=True).start()
        self.check(
            f"ls = pool.socket()\n"
            f"ls.bind(('', {port}))\n"
            f"ls.listen(1)\n"
            f"ls.settimeout(20)\n"
            f"conn, peer = ls.accept()\n"
            f"print('peer', peer[0], conn.connected)\n"
            f"conn.settimeout(5)\n"
            f"buf = bytearray(16)\n"
            f"n = conn.recv_into(buf)\n"
            f"conn.send(b'pong:' + buf[:n])\n"
            f"conn.close()\n"
            f"ls.close()\n",
            "peer 127.0.0.1 True\n")
        self.assertEqual(replies[0], b"pong:ping")

    def test_out_of_sockets(self):
        self.check(
            "held = []\n"
            "try:\n"
            "    while True:\n"
            "        held.append(pool.socket())\n"
            "except RuntimeError as e:\n"
            "    print(len(held), e)\n"
            "for s in held:\n"
            "    s.close()\n"
            "print(len([pool.socket() for _ in range(4)]))\n",
            "16 Out of sockets\n4\n")
        # Sockets a program leaves open are closed when its heap goes: the next run has them all.
        self.check("held = [pool.socket() for _ in range(16)]\nprint(len(held))\n", "16\n")
        self.check("held = [pool.socket() for _ in range(16)]\nprint(len(held))\n", "16\n")


if __name__ == "__main__":
    unittest_main()
