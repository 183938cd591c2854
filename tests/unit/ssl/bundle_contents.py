"""The generated root-certificate bundle against the certificate store it was made from: the
header's count, entries back to back up to the bundle's exact end in memcmp order of their names,
every name and key a DER item that openssl parses, every entry the subject and key of one of the
store's certificates (read with python3-cryptography) and every certificate there, and no test
subject among them."""
import glob
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from tw_board import unittest_main  # noqa: E402

BUNDLE = sys.argv.pop(1) if len(sys.argv) > 1 else "build/gen/x509_crt_bundle.bin"
STORE = sys.argv.pop(1) if len(sys.argv) > 1 else "/usr/share/ca-certificates/mozilla"

try:
    from cryptography import x509
    from cryptography.hazmat.primitives import serialization
except ImportError:
    x509 = None


def entries(data):
    count = int.from_bytes(data[:2], "big")
    at = 2
    out = []
    for _ in range(count):
        name_len = int.from_bytes(data[at:at + 2], "big")
        key_len = int.from_bytes(data[at + 2:at + 4], "big")
        name = data[at + 4:at + 4 + name_len]
        key = data[at + 4 + name_len:at + 4 + name_len + key_len]
        out.append((name, key))
        at += 4 + name_len + key_len
    return count, at, out


class Bundle(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(BUNDLE, "rb") as f:
            cls.data = f.read()
        cls.count, cls.end, cls.entries = entries(cls.data)

    def test_count_and_length(self):
        self.assertGreater(self.count, 100)
        self.assertLessEqual(self.count, 200)
        self.assertEqual(self.end, len(self.data))
        names = [n for n, _ in self.entries]
        self.assertEqual(names, sorted(names))

    def test_every_item_parses_with_openssl(self):
        with tempfile.TemporaryDirectory() as tmp:
            for i, (name, key) in enumerate(self.entries):
                for kind, der in (("name", name), ("key", key)):
                    path = os.path.join(tmp, f"{i}.{kind}")
                    with open(path, "wb") as f:
                        f.write(der)
                    p = subprocess.run(["openssl", "asn1parse", "-inform", "DER", "-in", path],
                                       capture_output=True, text=True)
                    self.assertEqual(p.returncode, 0, f"entry {i} {kind}: {p.stderr}")
                    self.assertIn("SEQUENCE", p.stdout.splitlines()[0])

    @unittest.skipIf(x509 is None, "python3-cryptography not installed")
    def test_matches_the_store(self):
        store = set()
        for path in glob.glob(os.path.join(STORE, "*.crt")):
            with open(path, "rb") as f:
                for cert in [x509.load_pem_x509_certificate(f.read())]:
                    key = cert.public_key().public_bytes(serialization.Encoding.DER,
                                                         serialization.PublicFormat.SubjectPublicKeyInfo)
                    store.add((cert.subject.public_bytes(), key))
        self.assertEqual(set(self.entries), store)
        self.assertEqual(len(self.entries), len(store))

    def test_no_test_subject(self):
        for name, _ in self.entries:
            self.assertNotIn(b"Tarnwick", name)


if __name__ == "__main__":
    unittest_main()
