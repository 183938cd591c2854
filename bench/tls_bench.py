#!/usr/bin/python3
"""TLS on the simulated board beside CPython's ssl, both against the same openssl s_server on
loopback (a test PKI made here, EC P-256, verified through cadata): the time of one handshake
(connect, verify, close; the mean of N) and the throughput of one download (GET of SIZE bytes,
read in 4096-byte recv_into calls until the server's close-notify). Both clients run the same
program; each times itself.

    bench/tls_bench.py build/tarnwick [--handshakes N] [--mb M]
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from tw_board import Board  # noqa: E402
import tls_pki  # noqa: E402

PROGRAM = """
import time
ctx = ssl.create_default_context()
ctx.load_verify_locations(cadata={root!r})
def connect():
    s = pool.socket()
    s.settimeout(10)
    s.setsockopt(pool.IPPROTO_TCP, pool.TCP_NODELAY, 1)
    ss = ctx.wrap_socket(s, server_hostname='tls.test')
    ss.connect(('127.0.0.1', {port}))
    return ss
t = time.monotonic()
for i in range({handshakes}):
    connect().close()
hs = (time.monotonic() - t) / {handshakes}
ss = connect()
ss.send(b'GET /big.bin HTTP/1.0\\r\\n\\r\\n')
buf = bytearray(4096)
got = 0
t = time.monotonic()
while True:
    n = ss.recv_into(buf)
    if n == 0:
        break
    got += n
bulk = time.monotonic() - t
ss.close()
print(hs, got, bulk)
"""

CPYTHON_PRELUDE = """
import socket, ssl
class Pool:
    IPPROTO_TCP = socket.IPPROTO_TCP
    TCP_NODELAY = socket.TCP_NODELAY
    def socket(self):
        return socket.socket()
pool = Pool()
"""


def main():
    program = sys.argv[1]
    handshakes = int(sys.argv[sys.argv.index("--handshakes") + 1]) if "--handshakes" in sys.argv else 20
    size = int(float(sys.argv[sys.argv.index("--mb") + 1]) * 1e6) if "--mb" in sys.argv else 8_000_000
    with tempfile.TemporaryDirectory() as tmp:
        pki = tls_pki.PKI(tmp)
        with open(pki.path("big.bin"), "wb") as f:
            f.write(b"t" * size)
        code = PROGRAM.format(root=pki.root_pem, handshakes=handshakes, port="{port}")
        results = {}
        board = Board(program)
        try:
            board.enter_raw()
            srv = tls_pki.SServer(pki, "leaf_chain.pem", "leaf.key")
            out, err = board.exec_raw("import wifi, socketpool, ssl\npool = socketpool.SocketPool(wifi.radio)\n" +
                                      code.format(port=srv.port), 600)
            srv.close()
            if err:
                raise RuntimeError(err.decode())
            results["tarnwick"] = [float(x) for x in out.decode().split()]
        finally:
            board.close()
        srv = tls_pki.SServer(pki, "leaf_chain.pem", "leaf.key")
        p = subprocess.run(["/usr/bin/python3", "-c", CPYTHON_PRELUDE + code.format(port=srv.port)],
                           check=True, capture_output=True, text=True)
        srv.close()
        results["cpython"] = [float(x) for x in p.stdout.split()]
    tw, py = results["tarnwick"], results["cpython"]
    print(f"{handshakes} handshakes (ECDHE-ECDSA P-256, chain of 3, cadata), then {size / 1e6:.0f} MB in 4096-byte reads")
    print(f"handshake  tarnwick {tw[0] * 1e3:8.2f} ms     cpython {py[0] * 1e3:8.2f} ms     ratio {tw[0] / py[0]:6.2f}")
    a, b = tw[1] / tw[2] / 1e6, py[1] / py[2] / 1e6
    print(f"download   tarnwick {a:8.1f} MB/s   cpython {b:8.1f} MB/s   ratio {a / b:6.2f}")


if __name__ == "__main__":
    main()
