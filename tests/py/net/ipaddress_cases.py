# ipaddress: text, int and packed forms, printing, equality and hashing, and the refused texts.
import ipaddress

for value in ("192.168.0.1", "0.0.0.0", "255.255.255.255", "1.2.3.4", "010.1.1.1", 1, 0x04030201, -1):
    a = ipaddress.ip_address(value)
    print(repr(value), a, repr(a), a.packed)
print(ipaddress.IPv4Address(b"\x0a\x00\x00\x01"), ipaddress.IPv4Address(bytearray(b"\x7f\x00\x00\x02")))
print(ipaddress.IPv4Address("10.0.0.1") == ipaddress.IPv4Address(b"\x0a\x00\x00\x01"))
print(ipaddress.IPv4Address("10.0.0.1") == ipaddress.IPv4Address("10.0.0.2"))
print(ipaddress.IPv4Address("10.0.0.1") == "10.0.0.1")
print(hash(ipaddress.IPv4Address("10.0.0.1")) == hash(b"\x0a\x00\x00\x01"))
print(len({ipaddress.ip_address("1.1.1.1"), ipaddress.ip_address("1.1.1.1"), ipaddress.ip_address("1.1.1.2")}))
for text in ("1.2.3", "1.2.3.4.5", "1..2.3", "256.1.1.1", "1.2.3.256", " 1.2.3.4", "1.2.3.4 ", "+1.2.3.4",
             "1_0.1.1.1", "1.2.3.0001", "", "a.b.c.d", "1.2.3.-4"):
    try:
        print(repr(text), ipaddress.ip_address(text))
    except ValueError as e:
        print(repr(text), "ValueError", e)
for bad in (1.5, None, b"1.2.3.4"):
    try:
        ipaddress.ip_address(bad)
    except ValueError as e:
        print(repr(bad), "ValueError", e)
try:
    ipaddress.IPv4Address(b"\x01\x02\x03\x04\x05")
except ValueError as e:
    print("5 bytes ValueError", e)
