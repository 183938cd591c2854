# Names other than "sha1" and "sha256" are refused (CPython knows more of them).
import hashlib

for name in ("md5", "SHA256", "sha224", "sha512", ""):
    try:
        hashlib.new(name)
        print(name, "accepted")
    except ValueError as e:
        print(repr(name), "ValueError", e)
try:
    hashlib.new(b"sha1")
except TypeError:
    print("bytes name TypeError")
