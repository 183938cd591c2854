"""The web workflow's HTTP server and file API on the simulated board, driven with curl and raw
sockets on loopback; files it wrote are checked in the flash image with mtools and fsck.fat."""
import gzip
import json
import os
import re
import select
import socket
import subprocess
import tempfile
import time
import unittest

from web_common import PROGRAM, WebBoard, address, mtools  # noqa: F401
from tw_board import unittest_main  # noqa: E402

ADDRESS = address(61)


def request(method, path, headers=(), body=b"", version="HTTP/1.1", auth=True):
    lines = [f"{method} {path} {version}", f"Host: {ADDRESS}:8080"]
    if auth:
        lines.append("Authorization: Basic OnB3")  # ":pw"
    lines += list(headers)
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + body


def status_of(reply):
    return int(reply.split(b" ", 2)[1]) if reply.startswith(b"HTTP/1.1 ") else 0


class Http(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.web = WebBoard(ADDRESS)

    @classmethod
    def tearDownClass(cls):
        cls.web.close()

    def curl(self, *args, auth=True):
        return self.web.curl(*args, auth=auth)

    def put(self, path, data, *headers):
        with tempfile.NamedTemporaryFile() as f:
            f.write(data)
            f.flush()
            extra = []
            for h in headers:
                extra += ["-H", h]
            return self.curl("-X", "PUT", "--data-binary", "@" + f.name, "-H", "Expect:", *extra,
                             self.web.url("/fs" + path))[0]

    def get(self, path, *headers):
        extra = []
        for h in headers:
            extra += ["-H", h]
        return self.curl(*extra, self.web.url(path))

    def listing(self, path="/"):
        status, _, body = self.get("/fs" + path, "Accept: application/json")
        self.assertEqual(status, 200)
        return json.loads(body)

    def names(self, path="/"):
        return {f["name"]: f for f in self.listing(path)["files"]}

    # ---- checks and routing ----
    def test_unauthenticated_gets_401_with_realm_and_cors(self):
        status, head, _ = self.curl(self.web.url("/fs/"), auth=False)
        self.assertEqual(status, 401)
        self.assertIn('WWW-Authenticate: Basic realm="Tarnwick"', head)
        self.assertIn("Access-Control-Allow-Origin: *", head)
        self.assertIn("Access-Control-Allow-Credentials: true", head)
        self.assertEqual(self.curl("-u", ":wrong", self.web.url("/fs/"), auth=False)[0], 401)
        self.assertEqual(self.curl(self.web.url("/tw/serial/"), auth=False)[0], 401)
        self.assertEqual(self.curl(self.web.url("/edit/"), auth=False)[0], 401)

    def test_password_passes_and_listing_parses(self):
        doc = self.listing()
        for key in ("free", "total", "block_size", "writable", "files"):
            self.assertIn(key, doc)
        self.assertIn("code.py", {f["name"] for f in doc["files"]})
        self.assertTrue(doc["writable"])

    def test_http10_gets_one_501_and_is_closed(self):
        self.put("/v10.txt", b"old")
        reply = self.web.raw(request("PUT", "/fs/v10.txt", ["Content-Length: 3"], b"new", version="HTTP/1.0"))
        self.assertEqual(reply, b"HTTP/1.1 501 Not Implemented\r\n\r\n")
        self.assertEqual(self.get("/fs/v10.txt")[2], b"old")

    def test_header_without_space_gets_501_and_is_not_acted_on(self):
        for method, path, extra in [("PUT", "/fs/late.txt", ["Content-Length: 3", "X-Bad:value"]),
                                    ("DELETE", "/fs/code.py", ["X-Bad:value"]),
                                    ("MOVE", "/fs/code.py", ["X-Destination: /fs/moved.py", "X-Bad:value"])]:
            with self.subTest(method=method):
                reply = self.web.raw(request(method, path, extra, b"abc"))
                self.assertEqual(reply, b"HTTP/1.1 501 Not Implemented\r\n\r\n")
        names = self.names()
        self.assertNotIn("late.txt", names)
        self.assertIn("code.py", names)
        self.assertNotIn("moved.py", names)

    def test_limits_method_path_and_header_name(self):
        # A 9-letter method keeps 7 letters (and is then not one we know); a 70-letter header name
        # is cut and ignored.
        reply = self.web.raw(request("GETGETGET", "/tw/version.json"))
        self.assertEqual(status_of(reply), 405)
        reply = self.web.raw(request("GET", "/tw/version.json", ["X" * 70 + ": y"]))
        self.assertEqual(status_of(reply), 200)

    def test_overlong_path_is_refused_not_cut(self):
        directory = "d" * 251
        self.assertIn(self.curl("-X", "PUT", self.web.url("/fs/" + "e" * 8 + "/"))[0], (201, 204))
        reply = self.web.raw(request("DELETE", "/fs/" + directory + "/x.py"))
        self.assertEqual(status_of(reply), 414)
        reply = self.web.raw(request("DELETE", "/fs/" + "e" * 8 + "/" + "x" * 250))
        self.assertEqual(status_of(reply), 414)
        self.assertIn("eeeeeeee", self.names())
        # An overlong destination is refused as well.
        self.put("/keep.txt", b"k")
        reply = self.web.raw(request("MOVE", "/fs/keep.txt", ["X-Destination: /fs/" + "z" * 260]))
        self.assertEqual(status_of(reply), 414)
        self.assertIn("keep.txt", self.names())

    def test_origin_rules(self):
        cases = [("http://evil.example", 403, None),
                 ("http://localhost:5000", 200, "http://localhost:5000"),
                 ("http://localhost", 200, "http://localhost"),
                 (f"http://{ADDRESS}:8080", 200, f"http://{ADDRESS}:8080"),
                 ("https://evil.example", 200, "*")]
        for origin, status, allowed in cases:
            with self.subTest(origin=origin):
                got, head, _ = self.get("/tw/version.json", "Origin: " + origin)
                self.assertEqual(got, status)
                if allowed:
                    self.assertIn("Access-Control-Allow-Origin: " + allowed + "\r\n", head + "\r\n")
        # An http origin needs a Host to compare with.
        reply = self.web.raw(b"GET /tw/version.json HTTP/1.1\r\nOrigin: http://localhost\r\n\r\n")
        self.assertEqual(status_of(reply), 403)
        reply = self.web.raw(b"GET /tw/version.json HTTP/1.1\r\nHost: x\r\nOrigin: http://localhost:1\r\n\r\n")
        self.assertEqual(status_of(reply), 200)

    def test_methods_and_missing_paths(self):
        cases = [("POST", "/welcome.js", 405), ("POST", "/", 405), ("GET", "/nothing", 404),
                 ("GET", "/tw/nothing", 404), ("PUT", "/tw/version.json", 405),
                 ("OPTIONS", "/fs/code.py", 204), ("OPTIONS", "/tw/version.json", 204)]
        for method, path, status in cases:
            with self.subTest(method=method, path=path):
                self.assertEqual(status_of(self.web.raw(request(method, path))), status)
        reply = self.web.raw(request("OPTIONS", "/fs/x", auth=False))
        self.assertIn(b"Access-Control-Allow-Methods:GET, OPTIONS, PUT, DELETE, MOVE\r\n", reply)
        self.assertEqual(status_of(self.web.raw(request("GET", "/", ["Host: tarnwick.local"]))), 404)

    # ---- file API ----
    def test_put_new_and_existing_and_download(self):
        self.assertEqual(self.put("/hundred.txt", b"h" * 100), 201)
        self.assertEqual(self.put("/hundred.txt", b"0123456789"), 204)
        self.assertEqual(self.names()["hundred.txt"]["file_size"], 10)
        data = bytes(range(256)) * 20 + b"tail"
        self.assertEqual(self.put("/blob.bin", data), 201)
        status, head, body = self.get("/fs/blob.bin")
        self.assertEqual(status, 200)
        self.assertEqual(body, data)
        self.assertIn("Content-Type:application/octet-stream", head)
        self.assertIn("Content-Type:text/plain;charset=UTF-8", self.get("/fs/hundred.txt")[1])
        self.assertEqual(self.get("/fs/nothing.txt")[0], 404)

    def test_oversize_put_is_refused_and_keeps_the_old_size(self):
        self.put("/big.txt", b"b" * 50)
        free = self.listing()["free"] * self.listing()["block_size"]
        too_big = str(free + 10 * 1024 * 1024)
        reply = self.web.raw(request("PUT", "/fs/big.txt", ["Content-Length: " + too_big]))
        self.assertEqual(status_of(reply), 413)
        reply = self.web.raw(request("PUT", "/fs/big.txt", ["Content-Length: " + too_big,
                                                              "Expect: 100-continue"]))
        self.assertEqual(status_of(reply), 417)
        reply = self.web.raw(request("PUT", "/fs/new_big.txt", ["Content-Length: " + too_big]))
        self.assertEqual(status_of(reply), 413)
        names = self.names()
        self.assertEqual(names["big.txt"]["file_size"], 50)
        self.assertNotIn("new_big.txt", names)

    def test_expect_continue_upload(self):
        reply = self.web.raw(request("PUT", "/fs/cont.txt", ["Content-Length: 5", "Expect: 100-continue"], b"hello"))
        self.assertTrue(reply.startswith(b"HTTP/1.1 100 Continue\r\n"), reply)
        self.assertIn(b"HTTP/1.1 201 Created\r\n", reply)
        self.assertEqual(self.get("/fs/cont.txt")[2], b"hello")

    def test_directories_move_and_delete(self):
        self.assertEqual(self.curl("-X", "PUT", self.web.url("/fs/t1/t2/"))[0], 201)
        self.assertEqual(self.curl("-X", "PUT", self.web.url("/fs/t1/t2/"))[0], 204)
        self.assertEqual(self.put("/t1/t2/f.py", b"x = 1\n"), 201)
        self.assertEqual(self.get("/fs/t1/", "Accept: application/json")[0], 200)
        self.assertEqual(self.get("/fs/t1/")[0], 404)
        self.assertIn("text/html", self.get("/fs/")[1])
        self.put("/other.py", b"o")
        move = ["-X", "MOVE", "-H"]
        self.assertEqual(self.curl(*move, "X-Destination: /fs/other.py", self.web.url("/fs/t1/t2/f.py"))[0], 412)
        self.assertEqual(self.curl(*move, "X-Destination: /fs/t1/g.py", self.web.url("/fs/t1/t2/f.py"))[0], 201)
        self.assertIn("g.py", self.names("/t1/"))
        self.assertEqual(self.curl(*move, "X-Destination: /fs/x.py", self.web.url("/fs/none.py"))[0], 404)
        self.assertEqual(self.curl("-X", "DELETE", self.web.url("/fs/t1/"))[0], 204)
        self.assertNotIn("t1", self.names())
        self.assertEqual(self.curl("-X", "DELETE", self.web.url("/fs/t1/"))[0], 404)

    def test_move_destination_is_per_request_and_checked(self):
        self.put("/m1.txt", b"1")
        self.put("/m2.txt", b"2")
        self.assertEqual(status_of(self.web.raw(request("MOVE", "/fs/m1.txt", ["X-Destination: /fs/m3.txt"]))), 201)
        # No destination: not the previous request's one.
        self.assertEqual(status_of(self.web.raw(request("MOVE", "/fs/m2.txt"))), 400)
        self.assertEqual(status_of(self.web.raw(request("MOVE", "/fs/m2.txt", ["X-Destination: /f"]))), 400)
        self.assertEqual(status_of(self.web.raw(request("MOVE", "/fs/m2.txt", ["X-Destination: m4.txt"]))), 400)
        names = self.names()
        self.assertIn("m2.txt", names)
        self.assertIn("m3.txt", names)

    def test_percent_decoding(self):
        self.assertEqual(self.put("/with%20space.txt", b"s"), 201)
        self.assertIn("with space.txt", self.names())
        for path in ["/fs/bad%", "/fs/bad%4", "/fs/bad%zz.txt"]:
            with self.subTest(path=path):
                self.assertEqual(status_of(self.web.raw(request("GET", path))), 400)

    def test_broken_upload_keeps_only_what_arrived(self):
        s = socket.create_connection((ADDRESS, 8080), timeout=10)
        s.sendall(request("PUT", "/fs/broken.bin", ["Content-Length: 20000"]) + b"A" * 3000)
        time.sleep(0.5)
        s.close()
        self.wait_log(r"^web: PUT /broken\.bin answered")
        self.assertEqual(self.names()["broken.bin"]["file_size"], 3000)
        self.assertEqual(self.get("/fs/broken.bin")[2], b"A" * 3000)

    def test_silent_client_gives_way_and_console_runs(self):
        silent = socket.create_connection((ADDRESS, 8080), timeout=10)
        start = time.monotonic()
        board = self.web.board
        board.write(b"print(6*7)\r")
        board.read_until(b"42\r\n", timeout=5)
        self.assertLess(time.monotonic() - start, 4)
        status, _, _ = self.get("/tw/version.json")
        self.assertEqual(status, 200)
        self.assertEqual(silent.recv(10), b"")  # closed after its idle time
        silent.close()
        board.read_until(b">>> ")

    def test_many_requests(self):
        for _ in range(200):
            self.assertEqual(status_of(self.web.raw(request("GET", "/tw/devices.json"))), 200)

    def test_port_heap_unchanged_over_200_requests(self):
        # The board logs the port heap's use after each request it answers.
        self.put("/heap.txt", b"h" * 300)
        cases = [(request("GET", "/tw/version.json"), 200), (request("GET", "/tw/diskinfo.json"), 200),
                 (request("GET", "/fs/", ["Accept: application/json"]), 200),
                 (request("GET", "/fs/heap.txt"), 200),
                 (request("PUT", "/fs/heap.txt", ["Content-Length: 5"], b"12345"), 204),
                 (request("DELETE", "/fs/none.txt"), 404), (request("GET", "/fs/", auth=False), 401),
                 (request("GET", "/style.css"), 200), (request("OPTIONS", "/fs/x"), 204),
                 (request("GET", "/fs/bad%4"), 400)]
        log = os.path.join(self.web.board.dir.name, "board.log")
        before = self.heap_figures(log)
        for i in range(200):
            data, status = cases[i % len(cases)]
            self.assertEqual(status_of(self.web.raw(data)), status, data)
        figures = self.heap_figures(log, len(before) + 200)[len(before):]
        self.assertEqual(len(figures), 200)
        self.assertEqual(set(figures), {figures[0]})
        self.assertGreater(figures[0], 0)

    def wait_log(self, pattern, timeout=10):
        """Waits until the board's log has a line matching pattern."""
        log = os.path.join(self.web.board.dir.name, "board.log")
        deadline = time.monotonic() + timeout
        while True:
            with open(log, errors="replace") as f:
                if re.search(pattern, f.read(), re.M):
                    return
            self.assertLess(time.monotonic(), deadline, pattern)
            time.sleep(0.05)

    @staticmethod
    def heap_figures(log, count=0):
        """The port heap figures logged so far, waiting (within a bound) until there are count."""
        deadline = time.monotonic() + 5
        while True:
            with open(log, errors="replace") as f:
                text = f.read()
            # The board logs a request's line after the client has its answer, so it may be on its way.
            figures = [int(m) for m in re.findall(r"^web: .* answered, port heap (\d+) bytes used$", text, re.M)]
            if (len(figures) >= count and text.endswith("\n")) or time.monotonic() > deadline:
                return figures
            time.sleep(0.05)

    # ---- documents and pages ----
    def test_documents(self):
        status, _, body = self.get("/tw/devices.json")
        self.assertEqual(status, 200)
        self.assertEqual(body, b'{"total": 0, "devices": []}')
        raw = self.web.raw(request("GET", "/tw/devices.json"))
        self.assertIn(b"Transfer-Encoding: chunked\r\n", raw)
        self.assertEqual(self.dechunk(raw.partition(b"\r\n\r\n")[2]), body)
        self.assertTrue(raw.endswith(b"\r\n0\r\n\r\n"))
        doc = json.loads(self.get("/tw/version.json")[2], object_pairs_hook=list)
        keys = [k for k, _ in doc]
        self.assertEqual(keys, ["web_api_version", "version", "build_date", "board_name", "mcu_name", "board_id",
                                "creator_id", "creation_id", "hostname", "port", "UID", "ip"])
        d = dict(doc)
        self.assertEqual(d["web_api_version"], 4)
        self.assertEqual((d["board_name"], d["mcu_name"], d["board_id"]), ("", "nrf5340", "nordic_nrf7002dk"))
        self.assertEqual((d["hostname"], d["port"], d["ip"]), ("", 8080, ADDRESS))
        self.assertRegex(d["UID"], "^[0-9A-F]{16}$")
        disks = json.loads(self.get("/tw/diskinfo.json")[2])
        self.assertEqual(len(disks), 1)
        self.assertEqual(disks[0]["root"], "/")
        self.assertEqual(disks[0]["writable"], True)

    @staticmethod
    def dechunk(body):
        out = b""
        while body:
            size, _, body = body.partition(b"\r\n")
            n = int(size, 16)
            if n == 0:
                break
            out += body[:n]
            body = body[n + 2:]
        return out

    def test_static_pages_are_gzip(self):
        for path, auth in [("/", False), ("/welcome.js", False), ("/directory.js", False), ("/edit.js", False),
                           ("/serial.js", False), ("/style.css", False), ("/favicon.ico", False),
                           ("/code/", False), ("/edit/", True), ("/fs/", True), ("/tw/serial/", True)]:
            with self.subTest(path=path):
                status, head, body = self.curl(self.web.url(path), auth=auth)
                self.assertEqual(status, 200)
                self.assertIn("Content-Encoding: gzip", head)
                self.assertIn(f"Content-Length: {len(body)}\r\n", head + "\r\n")
                check = subprocess.run(["gzip", "-t"], input=body)
                self.assertEqual(check.returncode, 0)
                text = gzip.decompress(body)
                self.assertNotIn(b"<script src=\"http", text)


class Image(unittest.TestCase):
    """Files written over the web, checked on the stopped board's flash image."""

    def test_names_sizes_and_time_stamps(self):
        web = WebBoard(address(62))
        try:
            stamp = 1700000000000  # 2023-11-14 22:13:20 UTC
            web.curl("-X", "PUT", "--data-binary", "hello web", "-H", f"X-Timestamp: {stamp}",
                     web.url("/fs/stamped.txt"))
            web.curl("-X", "PUT", "-H", f"X-Timestamp: {stamp}", web.url("/fs/newdir/"))
            web.curl("-X", "PUT", "--data-binary", "x" * 5000, web.url("/fs/newdir/five.bin"))
        finally:
            web.stop()
        listing = web.image_listing()
        self.assertRegex(listing, r"stamped\s+txt\s+9 2023-11-14\s+22:13")
        self.assertRegex(listing, r"newdir\s+<DIR>\s+2023-11-14\s+22:13")
        self.assertIn("5 000", web.image_listing("::/newdir").replace("5000", "5 000"))
        self.assertEqual(web.image_read("stamped.txt"), b"hello web")
        check = subprocess.run(["fsck.fat", "-n", web.flash], capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        known = ("fsck.fat", "", "Leaving filesystem unchanged.", web.flash + ":")
        problems = [line for line in check.stdout.splitlines() if not line.startswith(known)]
        self.assertEqual(problems, [], check.stdout)
        self.assertIn(" files, ", check.stdout)
        web.close()


class RunningProgram(unittest.TestCase):
    """With code.py running: a silent client does not stop it, and a PUT refused because the USB
    host holds the drive still makes autoreload start it again."""

    def setUp(self):
        self.sock = os.path.join(tempfile.mkdtemp(), "usb.sock")
        code = b"n = 0\nwhile True:\n    n += 1\n    if n % 20000 == 0:\n        print('tick', n // 20000)\n"
        self.web = WebBoard(address(66), extra_files=[("code.py", code)], extra=["--usb-disk", self.sock],
                            ready=b"tick 1\r\n")

    def tearDown(self):
        self.web.close()

    def test_silent_client_does_not_stop_the_program(self):
        silent = socket.create_connection((self.web.address, 8080), timeout=10)
        self.web.board.read_until(b"tick 10\r\n", timeout=10)
        self.assertEqual(self.web.curl(self.web.url("/tw/devices.json"))[0], 200)
        silent.close()

    def test_slow_client_does_not_stop_the_program(self):
        slow = socket.create_connection((self.web.address, 8080), timeout=10)
        self.drain()
        self.web.board.buf = b""
        for byte in request("GET", "/tw/devices.json"):
            slow.sendall(bytes([byte]))
            time.sleep(0.02)
        reply = slow.recv(65536)
        self.assertEqual(status_of(reply), 200)
        slow.close()
        self.drain()
        self.assertGreater(self.web.board.buf.count(b"tick"), 3)  # ticks went on while the request trickled in

    def drain(self):
        """Takes in what the board printed so far (it prints all the time: half a second of it)."""
        board = self.web.board
        fd = board.proc.stdout.fileno()
        end = time.monotonic() + 0.5
        while time.monotonic() < end and select.select([fd], [], [], 0.1)[0]:
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            board.buf += chunk

    def test_put_while_usb_holds_the_drive(self):
        subprocess.run(["nbdinfo", f"nbd+unix:///?socket={self.sock}"], check=True, capture_output=True)
        status, _, body = self.web.curl("-X", "PUT", "--data-binary", "abc", self.web.url("/fs/usb.txt"))
        self.assertEqual((status, body), (409, b"USB storage active."))
        self.assertEqual(self.web.curl("-X", "DELETE", self.web.url("/fs/code.py"))[0], 409)
        self.assertEqual(self.web.curl("-X", "PUT", self.web.url("/fs/dir/"))[0], 409)
        status, _, body = self.web.curl("-H", "Accept: application/json", self.web.url("/fs/"))
        self.assertFalse(json.loads(body)["writable"])
        self.web.board.read_until(b"soft reboot", timeout=10)
        self.web.board.read_until(b"code.py output:", timeout=10)
        self.web.board.read_until(b"tick 1\r\n", timeout=10)


class Settings(unittest.TestCase):
    """Start-up from the settings: which passwords serve, and the status line."""

    def test_empty_password_serves_nothing(self):
        web = WebBoard(address(63), password="")
        try:
            with self.assertRaises(OSError):
                socket.create_connection((web.address, 8080), timeout=2).close()
        finally:
            web.close()

    def test_long_password_is_encoded(self):
        password = "p" * 60
        web = WebBoard(address(64), password=password)
        try:
            self.assertEqual(web.curl("-u", ":" + password, web.url("/fs/"), auth=False)[0], 200)
            literal = f"Authorization: Basic :{password}"
            self.assertEqual(web.curl("-H", literal, web.url("/fs/"), auth=False)[0], 401)
            web.board.write(b"\x04")
            line = web.board.read_until(b"\x1b\\", timeout=10)
            self.assertIn(web.address.encode() + b":8080", line)
        finally:
            web.close()

    @unittest.skipUnless(os.geteuid() == 0, "port 80 needs root on this machine")
    def test_port_80_status_line_shows_the_address_alone(self):
        web = WebBoard(address(65), port=80)
        try:
            self.assertEqual(web.curl(web.url("/tw/devices.json"))[0], 200)
            web.board.write(b"\x04")
            line = web.board.read_until(b" | ", timeout=10)
            self.assertTrue(line.endswith(web.address.encode() + b" | "), line)
        finally:
            web.close()


SD_CODE = b"""import board, sdcardio, storage, time
sd = sdcardio.SDCard(board.SPI(), board.D10)
storage.mount(storage.VfsFat(sd), '/sd')
print('mounted')
while True:
    time.sleep(1)
"""


class SdCard(unittest.TestCase):
    """A running code.py keeps an SD card mounted at /sd: the documents and the file API reach it
    as a second volume."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.image = os.path.join(self.dir.name, "card.img")
        with open(self.image, "wb") as f:
            f.truncate(32 * 1024 * 1024)
        subprocess.run(["mkfs.fat", "-F", "16", "-n", "CARD", self.image], check=True, capture_output=True)
        hello = os.path.join(self.dir.name, "hello.txt")
        with open(hello, "wb") as f:
            f.write(b"from the computer\n")
        mtools("mcopy", "-i", self.image, hello, "::/HELLO.TXT")
        self.web = None

    def start(self, code):
        self.web = WebBoard(address(67), extra_files=[("code.py", code)],
                            extra=["--dev", "spi4:sdcard,cs=D10,image=" + self.image], ready=b"mounted\r\n")
        return self.web

    def tearDown(self):
        if self.web is not None:
            self.web.close()
        self.dir.cleanup()

    def test_diskinfo_lists_the_card_and_the_file_api_reaches_it(self):
        web = self.start(SD_CODE)
        status, _, body = web.curl(web.url("/tw/diskinfo.json"))
        self.assertEqual(status, 200)
        disks = json.loads(body)
        self.assertEqual(sorted(d["root"] for d in disks), ["/", "/sd"])  # in the mount table's order
        card = next(d for d in disks if d["root"] == "/sd")
        # mkfs.fat's cluster size, as mtools reads it from the image.
        info = mtools("minfo", "-i", self.image).stdout.decode()
        cluster_sectors = int(re.search(r"cluster size: (\d+) sectors", info).group(1))
        self.assertEqual(card["block_size"], cluster_sectors * 512)
        self.assertLessEqual(card["total"] * card["block_size"], 32 * 1024 * 1024)
        self.assertGreater(card["total"] * card["block_size"], 31 * 1024 * 1024)
        self.assertLessEqual(card["free"], card["total"])
        self.assertTrue(card["writable"])
        status, _, body = web.curl("-H", "Accept: application/json", web.url("/fs/sd/"))
        self.assertEqual(status, 200)
        self.assertIn("HELLO.TXT", {f["name"] for f in json.loads(body)["files"]})
        self.assertEqual(web.curl(web.url("/fs/sd/HELLO.TXT"))[2], b"from the computer\n")
        # A move between volumes is refused: both paths must lie on one volume.
        self.assertEqual(web.curl("-X", "MOVE", "-H", "X-Destination: /fs/sd/code.py", web.url("/fs/code.py"))[0], 404)
        status = web.curl("-X", "PUT", "--data-binary", "x" * 3000, "-H", "Expect:", web.url("/fs/sd/web.bin"))[0]
        self.assertEqual(status, 201)
        web.board.read_until(b"mounted\r\n", timeout=20)  # the change reloaded code.py
        web.stop()
        self.assertEqual(mtools("mtype", "-i", self.image, "::/web.bin").stdout, b"x" * 3000)
        fsck = subprocess.run(["fsck.fat", "-n", self.image], capture_output=True, text=True)
        self.assertEqual(fsck.returncode, 0, fsck.stdout + fsck.stderr)

    def test_no_request_while_a_display_bus_beside_the_card_is_busy(self):
        # A FourWire display bus on the card's SPI bus, held by the program: the server waits.
        code = SD_CODE.replace(b"while True:", b"""import fourwire
spi = board.SPI()
bus = fourwire.FourWire(spi, command=board.D9, chip_select=board.D5)
spi.try_lock()
print('locked')
time.sleep(2)
spi.unlock()
print('unlocked')
while True:""")
        web = self.start(code)
        web.board.read_until(b"locked\r\n")
        status, _, body = web.curl(web.url("/tw/diskinfo.json"))
        self.assertEqual(status, 200)
        self.assertIn(b"unlocked\r\n", web.board.read_until(b"unlocked\r\n", timeout=0.5))
        self.assertEqual(len(json.loads(body)), 2)

    def test_requests_while_the_program_writes_the_card(self):
        # The card's transfers run background work while they wait; the server must not enter the
        # FAT engine in the middle of the program's own operation.
        code = SD_CODE.replace(b"while True:", b"""for i in range(300):
    with open('/sd/log%d.txt' % (i % 3), 'w') as f:
        f.write(('%d,' % i) * 700)
    os.listdir('/sd')
print('written')
while True:""").replace(b"import board,", b"import os, board,")
        web = self.start(code)
        answered = 0
        fd = web.board.proc.stdout.fileno()
        while b"written" not in web.board.buf:
            for path, headers in (("/tw/diskinfo.json", ()), ("/fs/sd/", ("Accept: application/json",))):
                reply = web.raw(request(path=path, method="GET", headers=headers).replace(
                    ADDRESS.encode(), web.address.encode()))
                self.assertEqual(status_of(reply), 200)
                answered += 1
            while select.select([fd], [], [], 0)[0]:
                chunk = os.read(fd, 65536)
                if not chunk:
                    break
                web.board.buf += chunk
        out = web.board.read_until(b"written\r\n")
        self.assertNotIn(b"Traceback", out)
        self.assertGreaterEqual(answered, 2)  # at least one of each while the program wrote
        web.stop()
        fsck = subprocess.run(["fsck.fat", "-n", self.image], capture_output=True, text=True)
        self.assertEqual(fsck.returncode, 0, fsck.stdout + fsck.stderr)
        for k, last in enumerate((297, 298, 299)):
            self.assertEqual(mtools("mtype", "-i", self.image, "::/log%d.txt" % k).stdout, b"%d," % last * 700)


if __name__ == "__main__":
    unittest_main()
