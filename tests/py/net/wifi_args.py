# The wifi module's argument checks and the fixed answers of this board, one line per case.
import wifi

r = wifi.radio


def attempt(label, f):
    try:
        result = f()
        print(label, "->", result)
    except Exception as e:
        print(label, "->", type(e).__name__, e)


def set_hostname(name):
    r.hostname = name
    return r.hostname


print(r.enabled, len(r.mac_address), r.mac_address == r.mac_address_ap, r.hostname.startswith("twk-nordic_nrf7002dk-"))
hostnames = [
    "my-board.local", "a", "board-", "board.", "a" * 63, "-board", ".board", "two..dots", "a" * 64,
    "und_er", "sp ace", "x" * 254, "", b"bytes-name", "a." + "b" * 63 + "." + "c" * 63 + "." + "d" * 63,
]
for name in hostnames:
    attempt("hostname %r" % (name if len(name) < 20 else "%s*%d" % (name[:3], len(name))), lambda: set_hostname(name))

connects = [
    ("short password", lambda: r.connect("net", "12345")),
    ("65-byte password", lambda: r.connect("net", "1" * 65)),
    ("64 hex", lambda: r.connect("net", "0123456789abcdefABCDEF0123456789abcdef0123456789abcdef0123456789")),
    ("64 not hex", lambda: r.connect("net", "g" * 64)),
    ("8 chars", lambda: r.connect("net", "password")),
    ("empty ssid", lambda: r.connect("")),
    ("33-byte ssid", lambda: r.connect("s" * 33)),
    ("5-byte bssid", lambda: r.connect("net", bssid=b"\x01\x02\x03\x04\x05")),
    ("6-byte bssid", lambda: r.connect("net", bssid=b"\x01\x02\x03\x04\x05\x06")),
    ("bad timeout", lambda: r.connect("net", timeout="soon")),
    ("open ap no password", lambda: r.start_ap("ap", authmode=[wifi.AuthMode.OPEN])),
    ("open ap with password", lambda: r.start_ap("ap", "123456789", authmode=[wifi.AuthMode.OPEN])),
    ("wpa2 ap short password", lambda: r.start_ap("ap", "1234", authmode=[wifi.AuthMode.WPA2, wifi.AuthMode.PSK])),
    ("ap default mode", lambda: r.start_ap("ap", "password1")),
    ("ap channel 14", lambda: r.start_ap("ap", channel=14)),
    ("ap authmode not a member", lambda: r.start_ap("ap", authmode=[1])),
    ("scan stop 15", lambda: r.start_scanning_networks(stop_channel=15)),
    ("scan start 0", lambda: r.start_scanning_networks(start_channel=0)),
    ("power UNKNOWN", lambda: setattr(r, "power_management", wifi.PowerManagement.UNKNOWN)),
    ("power MIN", lambda: setattr(r, "power_management", wifi.PowerManagement.MIN)),
    ("power 1", lambda: setattr(r, "power_management", 1)),
    ("ping", lambda: r.ping("127.0.0.1")),
    ("ping bad timeout", lambda: r.ping("127.0.0.1", timeout="x")),
    ("monitor channel 14", lambda: wifi.Monitor(channel=14)),
    ("monitor queue -1", lambda: wifi.Monitor(queue=-1)),
]
for label, f in connects:
    attempt(label, f)

print(r.power_management, r.tx_power, r.ap_active, r.stations_ap, r.connected, r.ap_info, r.ipv4_address, r.dns)
print(wifi.AuthMode.WPA2, wifi.Packet.RSSI, wifi.PowerManagement.NONE)
m = wifi.Monitor()
print(m.channel, m.queue, m.lost(), m.queued())
m.channel = 6
print(m.channel)
attempt("monitor channel = 0", lambda: setattr(m, "channel", 0))
attempt("monitor packet", m.packet)
s = wifi.Station(b"\x01\x02\x03\x04\x05\x06", -40, None)
print(s.mac_address, s.rssi, s.ipv4_address, s[1])
r.enabled = False
attempt("connect disabled", lambda: r.connect("net"))
attempt("scan disabled", lambda: r.start_scanning_networks())
r.enabled = True
attempt("connect enabled", lambda: r.connect("net"))
scan = r.start_scanning_networks(start_channel=11, stop_channel=1)
attempt("second scan", lambda: r.start_scanning_networks())
print(list(scan))
r.stop_scanning_networks()
print(list(r.start_scanning_networks()))
r.stop_scanning_networks()
