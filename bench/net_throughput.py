#!/usr/bin/python3
"""TCP throughput of the simulated board over loopback, beside CPython doing the same transfer:
the board sends SIZE bytes to a sink and then receives SIZE bytes from a source, both Python
servers on this machine, timed by the servers from the first byte to the last.

    bench/net_throughput.py build/tarnwick [--mb N]
"""
import os
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from tw_board import Board  # noqa: E402

CHUNK = 4096


def serve(kind, size, times):
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)

    def run():
        conn, _ = srv.accept()
        with conn:
            moved = 0
            if kind == "sink":
                first = None
                while moved < size:
                    data = conn.recv(65536)
                    if not data:
                        break
                    first = first or time.monotonic()
                    moved += len(data)
                times[kind] = (moved, time.monotonic() - first)
            else:
                block = b"s" * 65536
                first = time.monotonic()
                while moved < size:
                    n = conn.send(block[:min(65536, size - moved)])
                    moved += n
                conn.shutdown(socket.SHUT_WR)
                conn.recv(1)  # the client's close
                times[kind] = (moved, time.monotonic() - first)
        srv.close()

    threading.Thread(target=run, daemon=True).start()
    return srv.getsockname()[1]


PROGRAM = """
s = pool.socket()
s.settimeout(10)
s.connect(('127.0.0.1', {sink}))
block = b'b' * {chunk}
left = {size}
while left > 0:
    s.sendall(block if left >= {chunk} else block[:left])
    left -= {chunk}
s.close()
r = pool.socket()
r.settimeout(10)
r.connect(('127.0.0.1', {source}))
buf = bytearray({chunk})
got = 0
while True:
    n = r.recv_into(buf)
    if n == 0:
        break
    got += n
r.close()
print(got)
"""


def measure(run_client, size):
    times = {}
    sink = serve("sink", size, times)
    source = serve("source", size, times)
    run_client(PROGRAM.format(sink=sink, source=source, size=size, chunk=CHUNK))
    deadline = time.monotonic() + 10
    while len(times) < 2 and time.monotonic() < deadline:
        time.sleep(0.01)
    return [times[k][0] / times[k][1] / 1e6 for k in ("sink", "source")]


def main():
    program = sys.argv[1]
    size = int(float(sys.argv[sys.argv.index("--mb") + 1]) * 1e6) if "--mb" in sys.argv else 8_000_000
    board = Board(program)
    board.enter_raw()

    def on_board(code):
        out, err = board.exec_raw("import wifi, socketpool\npool = socketpool.SocketPool(wifi.radio)\n" + code, 300)
        if err:
            raise RuntimeError(err.decode())
        board.soft_reboot_raw()

    def on_cpython(code):
        prelude = "import socket\nclass P:\n    def socket(self):\n        return socket.socket()\npool = P()\n"
        subprocess.run(["/usr/bin/python3", "-c", prelude + code], check=True, capture_output=True)

    try:
        tw = measure(on_board, size)
    finally:
        board.close()
    py = measure(on_cpython, size)
    print(f"{size / 1e6:.0f} MB each way, {CHUNK}-byte writes and reads")
    for label, a, b in (("board -> sink", tw[0], py[0]), ("source -> board", tw[1], py[1])):
        print(f"{label:16s} tarnwick {a:8.1f} MB/s   cpython {b:8.1f} MB/s   ratio {a / b:5.2f}")


if __name__ == "__main__":
    main()
