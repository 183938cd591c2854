"""A test PKI made at test time with python3-cryptography, and openssl s_server on loopback.

PKI(directory) writes PEM files there: root (Tarnwick Test Root), intermediate, a leaf for
tls.test signed by the intermediate (leaf_chain.pem: leaf then intermediate), an expired leaf
signed by the root directly (served alone), an unknown root with a leaf for other.test, and a
self-signed certificate for self.test. Every key is EC P-256.
"""
import datetime
import os
import socket
import subprocess
import time

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

NOW = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
DAY = datetime.timedelta(days=1)


def name(cn):
    return x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Tarnwick Test"),
                      x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def make_cert(subject, key, issuer, issuer_key, ca, dns=None, not_before=None, not_after=None):
    b = (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer)
         .public_key(key.public_key()).serial_number(x509.random_serial_number())
         .not_valid_before(not_before or NOW - DAY).not_valid_after(not_after or NOW + 30 * DAY)
         .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if dns:
        b = b.add_extension(x509.SubjectAlternativeName([x509.DNSName(dns)]), critical=False)
    return b.sign(issuer_key, hashes.SHA256())


def pem(cert):
    return cert.public_bytes(serialization.Encoding.PEM).decode()


def key_pem(key):
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.TraditionalOpenSSL,
                             serialization.NoEncryption()).decode()


class PKI:
    def __init__(self, directory):
        self.dir = directory
        k = {n: ec.generate_private_key(ec.SECP256R1()) for n in
             ("root", "inter", "leaf", "expired", "other_root", "other", "self")}
        root = make_cert(name("Tarnwick Test Root"), k["root"], name("Tarnwick Test Root"), k["root"], True)
        inter = make_cert(name("Tarnwick Test Intermediate"), k["inter"], root.subject, k["root"], True)
        leaf = make_cert(name("tls.test"), k["leaf"], inter.subject, k["inter"], False, "tls.test")
        expired = make_cert(name("tls.test"), k["expired"], root.subject, k["root"], False, "tls.test",
                            NOW - 60 * DAY, NOW - 30 * DAY)
        other_root = make_cert(name("Tarnwick Test Other Root"), k["other_root"],
                               name("Tarnwick Test Other Root"), k["other_root"], True)
        other = make_cert(name("other.test"), k["other"], other_root.subject, k["other_root"], False, "other.test")
        self_signed = make_cert(name("self.test"), k["self"], name("self.test"), k["self"], False, "self.test")
        self.root_pem = pem(root)
        self.files = {
            "root.pem": pem(root),
            "leaf_chain.pem": pem(leaf) + pem(inter), "leaf.key": key_pem(k["leaf"]),
            "inter.pem": pem(inter),
            "expired.pem": pem(expired), "expired.key": key_pem(k["expired"]),
            "other.pem": pem(other), "other.key": key_pem(k["other"]),
            "self.pem": pem(self_signed), "self.key": key_pem(k["self"]),
        }
        for fname, text in self.files.items():
            with open(self.path(fname), "w") as f:
                f.write(text)

    def path(self, fname):
        return os.path.join(self.dir, fname)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class SServer:
    """openssl s_server on 127.0.0.1 with a certificate of the PKI; in -WWW mode it serves the
    files of the PKI's directory ("GET /page.html HTTP/1.0") and closes with a close-notify;
    without it, it keeps each connection open and silent (its input stays open)."""

    def __init__(self, pki, cert, key, www=True, extra=()):
        if cert == "leaf_chain.pem":
            extra = ("-cert_chain", pki.path("inter.pem"), *extra)
        self.port = free_port()
        args = ["openssl", "s_server", "-accept", f"127.0.0.1:{self.port}", "-cert", pki.path(cert),
                "-key", pki.path(key), "-quiet", *extra]
        if www:
            args.append("-WWW")
        self.proc = subprocess.Popen(args, cwd=pki.dir,
                                     stdin=subprocess.DEVNULL if www else subprocess.PIPE, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                if time.monotonic() > deadline or self.proc.poll() is not None:
                    raise RuntimeError("s_server did not start")
                time.sleep(0.02)

    def close(self):
        self.proc.kill()
        self.proc.wait()
        if self.proc.stdin:
            self.proc.stdin.close()
