"""The WebSocket console of the web workflow: raw frames on a socket for the exact bytes, and
Debian's python3-websockets as a real client (its pings exercise the pong reply)."""
import asyncio
import base64
import os
import socket
import time
import unittest

import websockets

from web_common import WebBoard, address
from tw_board import unittest_main  # noqa: E402

ADDRESS = address(71)
AUTH = "Basic " + base64.b64encode(b":pw").decode()


def handshake(key="dGhlIHNhbXBsZSBub25jZQ==", auth=True):
    s = socket.create_connection((ADDRESS, 8080), timeout=10)
    lines = ["GET /tw/serial/ HTTP/1.1", f"Host: {ADDRESS}:8080", "Upgrade: websocket", "Connection: Upgrade",
             "Sec-WebSocket-Version: 13"]
    if key is not None:
        lines.append("Sec-WebSocket-Key: " + key)
    if auth:
        lines.append("Authorization: " + AUTH)
    s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(1)
        if not chunk:
            break
        head += chunk
    return s, head


def masked(opcode, payload, mask=b"\x11\x22\x33\x44"):
    n = len(payload)
    header = bytes([0x80 | opcode])
    if n <= 125:
        header += bytes([0x80 | n])
    else:
        header += bytes([0x80 | 126]) + n.to_bytes(2, "big")
    return header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


def recv_exactly(s, n):
    out = b""
    while len(out) < n:
        chunk = s.recv(n - len(out))
        if not chunk:
            raise EOFError(out)
        out += chunk
    return out


def read_frame(s):
    head = recv_exactly(s, 2)
    n = head[1] & 0x7F
    ext = b""
    if n == 126:
        ext = recv_exactly(s, 2)
        n = int.from_bytes(ext, "big")
    elif n == 127:
        ext = recv_exactly(s, 8)
        n = int.from_bytes(ext, "big")
    return head + ext, recv_exactly(s, n)


def read_text_until(s, marker, timeout=10):
    text = b""
    deadline = time.monotonic() + timeout
    while marker not in text:
        if time.monotonic() > deadline:
            raise TimeoutError(text)
        head, payload = read_frame(s)
        if head[0] == 0x81:
            text += payload
    return text


class WebSocketConsole(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.web = WebBoard(ADDRESS)

    @classmethod
    def tearDownClass(cls):
        cls.web.close()

    def setUp(self):
        self.web.board.buf = b""

    def test_handshake_rfc_example_and_refusals(self):
        s, head = handshake()
        self.assertTrue(head.startswith(b"HTTP/1.1 101 Switching Protocols\r\n"), head)
        self.assertIn(b"Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n", head)
        s.close()
        s, head = handshake(key=None)
        self.assertTrue(head.startswith(b"HTTP/1.1 400 "), head)
        s.close()
        s, head = handshake(auth=False)
        self.assertTrue(head.startswith(b"HTTP/1.1 401 "), head)
        s.close()

    def test_ping_close_and_ignored_frames(self):
        s, _ = handshake()
        s.sendall(masked(9, b"abc"))
        while True:  # the status line comes first, in text frames
            head, payload = read_frame(s)
            if head[0] != 0x81:
                break
        self.assertEqual(head + payload, b"\x8a\x03abc")
        # Binary, pong and continuation frames are dropped whole; text behind them still arrives.
        s.sendall(masked(2, b"\x01\x02\x03") + masked(10, b"zz") + masked(0, b"qq") + masked(1, b"print(3*4)\r"))
        self.assertIn(b"12\r\n", read_text_until(s, b"12\r\n"))
        s.sendall(masked(8, b"\x03\xe8bye"))
        text = b""
        while True:
            head, payload = read_frame(s)
            if head[0] == 0x88:
                break
        self.assertEqual(payload, b"\x03\xe8bye")
        self.assertEqual(s.recv(10), b"")
        s.close()

    def test_frame_header_sizes(self):
        s, _ = handshake()
        for n, header_len in [(125, 2), (126, 4), (70000, 10)]:
            with self.subTest(n=n):
                s.sendall(masked(1, f"import sys; sys.stdout.write('x' * {n})\r".encode()))
                while True:
                    head, payload = read_frame(s)
                    if payload == b"x" * n:
                        break
                self.assertEqual(len(head), header_len)
                self.assertEqual(head[0], 0x81)
                self.web.board.read_until(b"x" * n)  # USB got it as well
                self.web.board.read_until(b">>> ")
        s.close()

    def test_repl_both_ways_with_usb(self):
        async def run():
            async with websockets.connect(f"ws://{ADDRESS}:8080/tw/serial/", ping_interval=0.3,
                                          extra_headers={"Authorization": AUTH}) as ws:
                await asyncio.sleep(1.2)  # a few pings answered by pongs
                await ws.send("print(6*7)\r")
                text = ""
                while "42\r\n" not in text:
                    text += await asyncio.wait_for(ws.recv(), 10)
                self.web.board.read_until(b"42\r\n", timeout=10)  # USB shows it too
                # Typed on USB, seen in the browser.
                self.web.board.write(b"print('from usb')\r")
                while "from usb\r\n" not in text:
                    text += await asyncio.wait_for(ws.recv(), 10)
                self.assertIn("\u00e9", await self.exchange(ws, "print('\\u00e9' * 3)\r", "\u00e9\u00e9\u00e9\r\n"))
        asyncio.run(run())

    async def exchange(self, ws, send, until):
        await ws.send(send)
        text = ""
        while until not in text:
            text += await asyncio.wait_for(ws.recv(), 10)
        return text

    def test_ctrl_c_interrupts_a_running_loop(self):
        async def run():
            async with websockets.connect(f"ws://{ADDRESS}:8080/tw/serial/",
                                          extra_headers={"Authorization": AUTH}) as ws:
                await ws.send("while True: pass\r\r")
                await asyncio.sleep(1)
                await ws.send("\x03")
                await self.exchange(ws, "", "KeyboardInterrupt")
                await self.exchange(ws, "print('after')\r", "after\r\n")
        asyncio.run(run())

    def test_second_client_replaces_the_first(self):
        first, _ = handshake()
        second, _ = handshake("x3JJHMbDL1EzLkh9GBhXDw==")
        first.settimeout(5)
        rest = b""
        while True:
            chunk = first.recv(65536)
            if not chunk:
                break
            rest += chunk
        second.sendall(masked(1, b"print(5*5)\r"))
        self.assertIn(b"25\r\n", read_text_until(second, b"25\r\n"))
        second.close()


if __name__ == "__main__":
    unittest_main()
