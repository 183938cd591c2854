"""Bluetooth LE between simulated boards on one air (build/tarnwick-air), with test helpers acting
as other devices: advertising, scanning, the one connection, the module's checks and messages, and
runs that end while the radio is busy.

usage: ble_air.py BOARD_PROGRAM AIR_PROGRAM"""
import os
import sys
import time
import unittest
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from tw_board import Board, PRESS_ANY_KEY, unittest_main  # noqa: E402
from air import Air, board_identity  # noqa: E402

PROGRAM = sys.argv.pop(1) if len(sys.argv) > 1 else "build/tarnwick"
AIR = sys.argv.pop(1) if len(sys.argv) > 1 else "build/tarnwick-air"
GONE = "Connection has been disconnected and can no longer be used. Create a new connection."


def addr_bytes(text):
    """b'...' literal (least significant byte first) of an "AA:BB:..." address."""
    return "bytes([%s])" % ", ".join(str(int(p, 16)) for p in reversed(text.split(":")))


class BoardOnAir:
    def __init__(self, air):
        self.board = Board(PROGRAM, "--air", air.path)
        self.board.enter_raw()
        self.log = os.path.join(self.board.dir.name, "board.log")

    def run(self, code):
        out, err = self.board.exec_raw(code)
        return out.decode().replace("\r\n", "\n"), err.decode().replace("\r\n", "\n")

    def ok(self, test, code):
        out, err = self.run(code)
        test.assertEqual(err, "", out)
        return out

    def log_text(self):
        with open(self.log, "rb") as f:
            return f.read().decode(errors="replace")

    def close(self):
        self.board.close()


class TwoBoards(unittest.TestCase):
    def setUp(self):
        self.air = Air(AIR)
        self.a = BoardOnAir(self.air)
        self.b = BoardOnAir(self.air)

    def tearDown(self):
        self.a.close()
        self.b.close()
        self.air.close()

    def wait_until(self, board, condition):
        return board.ok(self, "for _ in range(200000):\n    if %s:\n        break\nprint(%s)" % (condition, condition))

    def test_advertise_scan_connect_refuse_disconnect(self):
        a, b = self.a, self.b
        a.ok(self, "import _bleio\nad = _bleio.adapter\nad.name = 'board A'\n"
                   "ad.start_advertising(b'\\x02\\x01\\x06\\x08\\x09board A', tx_power=-4)\nprint(ad.advertising)")
        a_addr = board_identity(a.log)
        # B finds A: its address (random static), the signal after 40 dB of path loss, its data.
        out = b.ok(self, "import _bleio\nbd = _bleio.adapter\nfound = None\n"
                         "for e in bd.start_scan(timeout=3, active=False):\n"
                         "    if e.address.address_bytes == %s:\n        found = e\n        bd.stop_scan()\n"
                         "print(found.address, found.address.type, found.rssi, found.connectable, found.advertisement_bytes)"
                         % addr_bytes(a_addr))
        self.assertEqual(out, "<Address %s> 1 -44 True b'\\x02\\x01\\x06\\x08\\tboard A'\n" % a_addr.lower())
        out = b.ok(self, "c = bd.connect(found.address, timeout=5)\n"
                         "print(c.connected, bd.connected, bd.connections == (c,), c.max_packet_length, c.paired)")
        self.assertEqual(out, "True True True 20 False\n")
        self.assertEqual(self.wait_until(a, "ad.connected"), "True\n")
        self.assertEqual(a.ok(self, "ca = ad.connections[0]\nprint(ad.advertising, ca.connected)"), "False True\n")

        # A third device (a helper central) is refused while A's slot is taken: reason 0x09.
        helper = self.air.device("C0:11:22:33:44:55")
        a.ok(self, "ad.start_advertising(b'\\x02\\x01\\x06')")
        helper.send(f"CONNECT {a_addr} 1")
        link = int(helper.expect("CONNECTED ").split()[1])
        self.assertEqual(helper.expect(f"DISCONNECTED {link} "), f"DISCONNECTED {link} 9")
        self.assertEqual(a.ok(self, "print(ad.connections == (ca,), ca.connected)"), "True True\n")
        a.ok(self, "ad.stop_advertising()")

        # Connection methods that need GATT or pairing.
        out = b.ok(self, "for f in (lambda: c.pair(bond=False), lambda: c.pair(), lambda: c.discover_remote_services(),\n"
                         "          lambda: c.connection_interval):\n"
                         "    try:\n        f()\n    except Exception as e:\n        print(type(e).__name__, e)")
        self.assertEqual(out, "NotImplementedError bond=False\nNotImplementedError \nNotImplementedError \n"
                              "NotImplementedError \n")

        # A disconnect from B: both sides see the link gone.
        b.ok(self, "c.disconnect()")
        self.assertEqual(self.wait_until(b, "not c.connected"), "True\n")
        self.assertEqual(self.wait_until(a, "not ca.connected"), "True\n")
        for side, name in ((b, "c"), (a, "ca")):
            out = side.ok(self, f"try:\n    {name}.max_packet_length\nexcept ConnectionError as e:\n    print(e)\n"
                                f"print({name}.connected, _bleio.adapter.connected, _bleio.adapter.connections)")
            self.assertEqual(out, GONE + "\nFalse False ()\n")

        # Again, and this time A (the peripheral) disconnects.
        a.ok(self, "ad.start_advertising(b'\\x02\\x01\\x06')")
        b.ok(self, "c = bd.connect(found.address, timeout=5)")
        self.assertEqual(self.wait_until(a, "ad.connected"), "True\n")
        a.ok(self, "ca = ad.connections[0]\nca.disconnect()")
        self.assertEqual(self.wait_until(b, "not c.connected"), "True\n")
        self.assertEqual(self.wait_until(a, "not ca.connected"), "True\n")
        out = b.ok(self, f"try:\n    c.max_packet_length\nexcept ConnectionError as e:\n    print(e)")
        self.assertEqual(out, GONE + "\n")
        self.assertIn("disconnected 0x", a.log_text())
        helper.close()

    def test_mtu_and_connect_timeout(self):
        a = self.a
        a.ok(self, "import _bleio\nad = _bleio.adapter\nad.start_advertising(b'\\x02\\x01\\x06')")
        helper = self.air.device("C0:11:22:33:44:66", mtu=185)
        link = helper.connect(board_identity(a.log))
        self.assertEqual(self.wait_until(a, "ad.connected"), "True\n")
        # The adapter's cached tuple and the slot's Connection object are the collector's roots: a
        # program that keeps neither finds the same object after a collection and heap churn.
        out = a.ok(self, "import gc\nx = id(ad.connections[0])\ngc.collect()\n"
                         "junk = [bytearray(64) for i in range(300)]\nca = ad.connections[0]\n"
                         "print(id(ca) == x, ca.connected, ca.max_packet_length)")
        self.assertEqual(out, "True True 20\n")
        self.assertEqual(helper.exchange_mtu(link), 185)
        self.assertEqual(self.wait_until(a, "ca.max_packet_length == 182"), "True\n")
        helper.disconnect(link)
        self.assertEqual(self.wait_until(a, "not ca.connected"), "True\n")
        # Nobody advertises at this address: the attempt times out.
        out = a.ok(self, "try:\n    ad.connect(_bleio.Address(bytes(6), 1), timeout=0.3)\n"
                         "except _bleio.BluetoothError as e:\n    print(e)")
        self.assertEqual(out, "Failed to connect: timeout\n")
        helper.close()


# The module's checks and messages on one board; reports injected by a helper where needed.
CASES = r"""
import _bleio
ad = _bleio.adapter
def t(f):
    try:
        r = f()
        print('ok', r)
    except Exception as e:
        print(type(e).__name__, e)
ad.name = 'n' * 40
print(ad.name, len(ad.name))
ad.name = 'a' + '\u00e9' * 14
print(ad.name == 'a' + '\u00e9' * 13, len(ad.name))
t(lambda: ad.start_advertising(b'\x02\x01\x06\x05\xff\x01'))
t(lambda: ad.start_advertising(bytes(32), connectable=False))
t(lambda: ad.start_advertising(bytes(32), scan_response=b'\x02\x01\x06'))
t(lambda: ad.start_advertising(b'\x02\x01\x06', connectable=False, directed_to=_bleio.Address(bytes(6))))
t(lambda: ad.start_advertising(b'\x02\x01\x06', interval=0.01))
t(lambda: ad.start_advertising(b'\x02\x01\x06', timeout=-1))
t(lambda: ad.start_advertising(b'\x02\x01\x06', timeout=5))
t(lambda: ad.start_advertising(b'\x02\x01\x06\x03\x09ab\x00', tx_power=-8))
t(lambda: ad.start_advertising(b'\x02\x01\x06'))
print(ad.advertising)
ad.stop_advertising()
print(ad.advertising)
t(lambda: ad.start_scan(interval=0.001))
t(lambda: ad.start_scan(interval=41))
t(lambda: ad.start_scan(timeout=0.05, interval=0.1))
t(lambda: ad.start_scan(window=0.2, interval=0.1))
t(lambda: ad.start_scan(buffer_size=0))
t(lambda: ad.start_scan(prefixes='len'))
t(lambda: ad.connect(_bleio.Address(bytes(6)), timeout=-1))
t(lambda: _bleio.UUID(0x180F))
print(_bleio.UUID(0x180F) == _bleio.UUID('0000180f-0000-1000-8000-00805f9b34fb'))
print(len({_bleio.UUID(0x180F), _bleio.UUID('0000180F-0000-1000-8000-00805F9B34FB')}))
print({_bleio.UUID(0x2A19): 'battery'}.get(_bleio.UUID('00002a19-0000-1000-8000-00805f9b34fb')))
u = _bleio.UUID('12345678-9abc-def0-1234-56789abcdef0')
print(u, u.size, u.uuid16, u.uuid128)
print(_bleio.UUID(u.uuid128) == u, _bleio.UUID(0x180F).uuid16, _bleio.UUID(0x180F).size)
t(lambda: _bleio.UUID(0x180F).uuid128)
t(lambda: _bleio.UUID(70000))
t(lambda: _bleio.UUID('12345678-9abc-def01234-56789abcdef0-'))
t(lambda: _bleio.UUID('1234567x-9abc-def0-1234-56789abcdef0'))
t(lambda: _bleio.UUID(b'short'))
t(lambda: _bleio.UUID(1.5))
b = bytearray(4)
_bleio.UUID(0x180F).pack_into(b, offset=1)
print(b)
t(lambda: u.pack_into(bytearray(16), offset=1))
t(lambda: u.pack_into(bytearray(16), offset=17))
a1 = _bleio.Address(bytes([1, 2, 3, 4, 5, 6]))
print(a1, a1.type, a1.address_bytes, a1 == _bleio.Address(bytes([1, 2, 3, 4, 5, 6])), a1 == _bleio.Address(bytes([1, 2, 3, 4, 5, 6]), 1))
print(hash(a1) == hash(_bleio.Address(bytes([1, 2, 3, 4, 5, 6]))), a1 == 5)
t(lambda: _bleio.Address(bytes(5)))
t(lambda: _bleio.Address(bytes(6), 4))
print(_bleio.Address.PUBLIC, _bleio.Address.RANDOM_STATIC, _bleio.Address.RANDOM_PRIVATE_RESOLVABLE, _bleio.Address.RANDOM_PRIVATE_NON_RESOLVABLE)
A = _bleio.Attribute
print(A.NO_ACCESS, A.OPEN, A.SIGNED_NO_MITM, A.ENCRYPT_NO_MITM, A.SIGNED_WITH_MITM, A.ENCRYPT_WITH_MITM, A.LESC_ENCRYPT_WITH_MITM)
C = _bleio.Characteristic
print(C.BROADCAST, C.INDICATE, C.NOTIFY, C.READ, C.WRITE, C.WRITE_NO_RESPONSE)
t(lambda: C.add_to_service(None, u, properties=64))
t(lambda: C.add_to_service(None, u, read_perm=5))
t(lambda: C.add_to_service(None, u, max_length=4, fixed_length=True, initial_value=b'abc'))
t(lambda: C.add_to_service(None, u, max_length=4, initial_value=b'abcde'))
t(lambda: C.add_to_service(None, u, user_description=5))
t(lambda: C.add_to_service(None, u, properties=C.READ))
t(lambda: _bleio.Descriptor.add_to_characteristic(None, u, write_perm=3))
t(lambda: _bleio.Service(5))
t(lambda: _bleio.Service(u))
t(lambda: _bleio.CharacteristicBuffer(None))
t(lambda: _bleio.PacketBuffer(None, buffer_size=1))
t(lambda: _bleio.set_adapter(ad))
t(lambda: _bleio.Adapter())
t(lambda: ad.address)
t(lambda: ad.erase_bonding())
print(issubclass(_bleio.RoleError, _bleio.BluetoothError), issubclass(_bleio.SecurityError, _bleio.BluetoothError))
print(repr(_bleio.BluetoothError('x', 1)), _bleio.BluetoothError('y').args)
ad.enabled = False
print(ad.enabled, ad.connections, ad.connected)
ad.enabled = True
print(ad.enabled)
"""

CASES_OUT = """nnnnnnnnnnnnnnnnnnnnnnnnnnnn 28
True 14
ValueError Invalid advertising data
NotImplementedError 
BluetoothError Cannot have scan responses for extended, connectable advertisements.
BluetoothError Only connectable advertisements can be directed
ValueError interval must be in range 0.02-10.24
ValueError timeout must be >= 0
NotImplementedError 
ok None
OSError [Errno 120] EALREADY
True
False
ValueError interval must be in range 0.0025-40.959375
ValueError interval must be in range 0.0025-40.959375
ValueError non-zero timeout must be >= interval
ValueError window must be <= interval
ValueError buffer_size must be >= 1
ValueError Prefix buffer must be on the heap
ValueError timeout must be >= 0
ok UUID(0x180f)
True
1
battery
UUID('12345678-9abc-def0-1234-56789abcdef0') 128 0 UUID_BYTES
True 6159 16
AttributeError not a 128-bit UUID
ValueError value must be 0-65535
ValueError UUID string not 'xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx'
ValueError UUID string not 'xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx'
ValueError value length must be 16
ValueError UUID value is not str, int or byte buffer
bytearray(b'\\x00\\x0f\\x18\\x00')
ValueError buffer length must be >= 16
ValueError offset must be 0-16
<Address 06:05:04:03:02:01> 0 b'\\x01\\x02\\x03\\x04\\x05\\x06' True False
True False
ValueError address length must be 6
ValueError address_type must be 0-3
0 1 2 3
0 17 18 33 34 49 65
1 2 4 8 16 32
ValueError Invalid properties
ValueError Invalid security_mode
ValueError initial_value length must be 4
ValueError initial_value length must be <= 4
TypeError user_description must be of type str, not int
TypeError service must be of type Service, not NoneType
ValueError Invalid security_mode
TypeError uuid must be of type UUID, not int
NotImplementedError 
TypeError characteristic must be of type Characteristic, not NoneType
TypeError characteristic must be of type Characteristic, not NoneType
NotImplementedError Read-only
NotImplementedError Cannot create a new Adapter; use _bleio.adapter;
NotImplementedError 
NotImplementedError 
True True
BluetoothError('x', 1) ('y',)
False () False
True
"""


class OneBoard(unittest.TestCase):
    def setUp(self):
        self.air = Air(AIR)
        self.a = BoardOnAir(self.air)
        self.helper = self.air.device("C0:00:00:00:00:01")

    def tearDown(self):
        self.helper.close()
        self.a.close()
        self.air.close()

    def test_cases(self):
        u = uuid.UUID("12345678-9abc-def0-1234-56789abcdef0")
        want = CASES_OUT.replace("UUID_BYTES", repr(u.bytes[::-1]))
        out, err = self.a.run(CASES)
        self.assertEqual(err, "")
        self.maxDiff = None
        self.assertEqual(out.splitlines(), want.splitlines())
        self.assertIn("bt: hci 0E FC 04 00 00 00 F8", self.a.log_text())
        self.assertIn("bt: adv start options 0x3 interval 48-96", self.a.log_text())

    def test_uncaught_error_names_module(self):
        out, err = self.a.run("import _bleio\nraise _bleio.BluetoothError('lost')")
        self.assertTrue(err.endswith("_bleio.BluetoothError: lost\n"), err)
        out, err = self.a.run("class E(_bleio.RoleError):\n    pass\nraise E('mine')")
        self.assertTrue(err.endswith("E: mine\n") and "_bleio.E" not in err, err)

    def scan_filtered(self, start, reports, count):
        """Starts a scan on the board, injects the reports in order, and returns the first count
        entries the board reads (a report wrongly kept shows up in place of a later one)."""
        self.a.ok(self, "import _bleio\nad = _bleio.adapter\nr = " + start)
        for address, address_type, rssi, props, data in reports:
            self.helper.inject(address, address_type, rssi, props, data)
        out = self.a.ok(self, "got = []\nfor e in r:\n"
                              "    got.append((str(e.address), e.address.type, e.rssi, e.connectable, e.scan_response, len(e.advertisement_bytes)))\n"
                              "    if len(got) == %d:\n        break\nad.stop_scan()\nprint(list(r))\nfor g in got:\n    print(g)" % count)
        lines = out.splitlines()
        self.assertEqual(lines[0], "[]")  # nothing left after stop_scan
        return lines[1:]

    def test_scan_records_and_filters(self):
        cases = [
            ("ring of 40 bytes: 20 data bytes fit (39), 25 do not (44)",
             "ad.start_scan(buffer_size=40)",
             [("01:00:00:00:00:01", 0, -50, 0, bytes(25)), ("01:00:00:00:00:02", 0, -51, 0, bytes(20))],
             ["('<Address 01:00:00:00:00:02>', 0, -51, False, False, 20)"]),
            ("minimum RSSI -80 keeps -80 and drops -81",
             "ad.start_scan(minimum_rssi=-80)",
             [("01:00:00:00:00:04", 0, -81, 0, b"\x02\x01\x06"), ("01:00:00:00:00:05", 0, -80, 1, b"\x02\x01\x06"),
              ("01:00:00:00:00:06", 0, -33, 0, b"")],
             ["('<Address 01:00:00:00:00:05>', 0, -80, True, False, 3)", "('<Address 01:00:00:00:00:06>', 0, -33, False, False, 0)"]),
            ("address types from the top two bits of a random address",
             "ad.start_scan()",
             [("41:00:00:00:00:07", 1, -40, 0, b""), ("01:00:00:00:00:08", 1, -40, 8, b""),
              ("C1:00:00:00:00:09", 1, -40, 0, b""), ("81:00:00:00:00:0A", 3, -40, 0, b""),
              ("C1:00:00:00:00:0B", 0, -40, 0, b""), ("01:00:00:00:00:0C", 0, -33, 0, b"")],
             ["('<Address 41:00:00:00:00:07>', 2, -40, False, False, 0)",
              "('<Address 01:00:00:00:00:08>', 3, -40, False, True, 0)",
              "('<Address c1:00:00:00:00:09>', 1, -40, False, False, 0)",
              "('<Address 81:00:00:00:00:0a>', 1, -40, False, False, 0)",
              "('<Address c1:00:00:00:00:0b>', 0, -40, False, False, 0)",
              "('<Address 01:00:00:00:00:0c>', 0, -33, False, False, 0)"]),
            ("prefix 03 FF 12 34 matches the field 05 FF 12 34 01 02 only",
             "ad.start_scan(prefixes=bytearray(b'\\x03\\xff\\x12\\x34'))",
             [("01:00:00:00:00:0D", 0, -40, 0, b"\x02\x01\x06\x05\xff\x12\x34\x01\x02"),
              ("01:00:00:00:00:0E", 0, -40, 0, b"\x05\xff\x12\x35\x01\x02"),
              ("01:00:00:00:00:0F", 0, -40, 0, b"\x02\xff\x12"), ("01:00:00:00:00:10", 0, -33, 0, b"\x03\xff\x12\x34")],
             ["('<Address 01:00:00:00:00:0d>', 0, -40, False, False, 9)",
              "('<Address 01:00:00:00:00:10>', 0, -33, False, False, 4)"]),
        ]
        for name, start, reports, want in cases:
            with self.subTest(name):
                self.assertEqual(self.scan_filtered(start, reports, len(want)), want)

    def test_prefix_buffer_is_copied(self):
        self.a.ok(self, "import _bleio\nad = _bleio.adapter\np = bytearray(b'\\x03\\xff\\x12\\x34')\n"
                        "r = ad.start_scan(prefixes=p)\np[2] = 0x99\np.extend(bytes(2000))")
        self.helper.inject("01:00:00:00:00:11", 0, -33, 0, b"\x03\xff\x12\x34")
        out = self.a.ok(self, "for e in r:\n    print(e.address)\n    break\nad.stop_scan()")
        self.assertEqual(out, "<Address 01:00:00:00:00:11>\n")

    def test_buffered_entries_after_stop(self):
        self.a.ok(self, "import _bleio\nad = _bleio.adapter\nr = ad.start_scan()")
        self.helper.inject("01:00:00:00:00:14", 0, -40, 0, b"\x02\x01\x06")
        self.helper.inject("01:00:00:00:00:15", 0, -41, 0, b"")
        deadline = time.monotonic() + 30
        while "bt: report from 01:00:00:00:00:15 delivered" not in self.a.log_text():
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.02)
        out = self.a.ok(self, "ad.stop_scan()\nprint([(str(e.address), e.rssi) for e in r], list(r))")
        self.assertEqual(out, "[('<Address 01:00:00:00:00:14>', -40), ('<Address 01:00:00:00:00:15>', -41)] []\n")

    def test_matches(self):
        out = self.a.ok(self, "import _bleio\nad = _bleio.adapter\nr = ad.start_scan()")
        self.helper.inject("01:00:00:00:00:12", 0, -33, 0, b"\x02\x01\x06\x05\xff\x12\x34\x01\x02")
        out = self.a.ok(self, "e = next(r)\nad.stop_scan()\nboth = b'\\x02\\x01\\x06\\x03\\xff\\x12\\x34'\n"
                              "one = b'\\x02\\x01\\x05\\x03\\xff\\x12\\x34'\n"
                              "print(e.matches(both), e.matches(one), e.matches(one, match_all=False), e.matches(b''),"
                              " e.matches(b'\\x02\\x01\\x05', match_all=False))")
        self.assertEqual(out, "True False True True False\n")


class RunEnds(unittest.TestCase):
    """A run that ends while connected, scanning and advertising leaves nothing of its heap in the
    adapter: the peer disconnecting and reports arriving during the wait after the run touch no
    freed memory, and the next run starts clean."""

    def test_code_py_ends_while_busy(self):
        air = Air(AIR)
        board = BoardOnAir(air)
        helper = air.device("C0:00:00:00:00:02")
        try:
            code = ("import _bleio\nad = _bleio.adapter\nad.start_advertising(b'\\x02\\x01\\x06')\n"
                    "while not ad.connected:\n    pass\nc = ad.connections[0]\n"
                    "r = ad.start_scan(buffer_size=64)\nad.start_advertising(b'\\x02\\x01\\x06', connectable=False)\n"
                    "print('busy', c.connected, ad.advertising)\n")
            board.ok(self, "import storage\nstorage.remount('/', readonly=False)\n"
                           "with open('/code.py', 'w') as f:\n    f.write(%r)" % code)
            b = board.board
            b.write(b"\x02")  # friendly REPL
            b.read_until(b">>> ")
            b.write(b"\x04")  # soft reboot: code.py runs
            link = helper.connect(board_identity(board.log))
            out = b.read_until(PRESS_ANY_KEY).decode()
            self.assertIn("busy True True", out)
            # The wait after the run: the program's heap is gone, the link still up.
            helper.inject("01:00:00:00:00:13", 0, -40, 0, b"\x02\x01\x06", wait_scanner=False)
            helper.disconnect(link)
            b.write(b"\r")
            b.read_until(b">>> ")
            b.write(b"import _bleio\r")
            b.read_until(b">>> ")
            b.write(b"print(_bleio.adapter.connected, _bleio.adapter.connections, _bleio.adapter.advertising)\r")
            self.assertIn(b"False () False", b.read_until(b">>> "))
            self.assertIn("disconnected 0x", board.log_text())
            self.assertNotIn("outlived the heap", board.log_text())
        finally:
            helper.close()
            board.close()
            air.close()


if __name__ == "__main__":
    unittest_main()
