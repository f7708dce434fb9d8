"""The gateway's own origins (the web servers behind tunnels): responses byte for byte in each
framing and with their writes cut where the script says, requests recorded as they arrived,
TLS with a certificate for the scripted names, and upstream authentication checked against
real peers (curl's Basic, Digest and NTLM) and known-answer vectors (MD4 of RFC 1320, NTLMv2
of the NTLM specification's example)."""

import base64
import hmac
import os
import socket
import ssl
import struct
import subprocess
import time
import unittest

import common
from testgateway.http_auth import md4, verify_authenticate

USER, PASSWORD = "alice", "S3cret!pw"
CHUNKED = {"framing": "chunked", "chunks": [3], "body": "hello"}
AUTH = {"offer": ["Negotiate", "NTLM", "Digest", "Basic"], "user": USER, "password": PASSWORD,
        "realm": "testgw"}


def scenario():
    return {"origins": {
        "web": {"responses": [
            {"path": "/len", "body": "hello", "headers": [["X-Test", "1"]]},
            {"path": "/chunked", **CHUNKED, "trailers": [["X-Sum", "5"]]},
            {"path": "/cut", **CHUNKED, "split_body": [7], "split_delay_ms": 200},
            {"path": "/close", "framing": "close", "body": "until the end"},
            {"path": "/empty", "status": 204},
            {"path": "/once", "times": 1, "status": 503, "body": ""},
            {"path": "/echo*", "echo": True, "content_type": "text/plain"}]},
        "tls": {"tls": {"names": ["api.example.test"]}},
        "auth": {"auth": AUTH},
        "chunked401": {"auth": dict(AUTH, offer=["Basic"], challenge={
            "framing": "chunked", "chunks": [4], "body": "go away"})},
        "negotiate": {"auth": dict(AUTH, offer=["Negotiate", "Basic"])}}}


def raw(port, data, close=True, timeout=5):
    """Sends data and reads until the origin closes (or, with close False, until nothing more
    came for a moment: an origin on loopback answers at once)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        out = b""
        if not close:
            s.settimeout(0.15)
        try:
            while True:
                d = s.recv(1 << 16)
                if not d:
                    break
                out += d
        except socket.timeout:
            pass
    return out


# ---- an NTLM client of the tests' own, in the message layout the client sends
NEGOTIATE = (b"NTLMSSP\x00" + struct.pack("<II", 1, 0xA2088207) + bytes(16)
             + bytes([6, 3, 0x80, 0x25, 0, 0, 0, 15]))


def authenticate_message(challenge, user, password, domain=""):
    server_challenge = challenge[24:32]
    ti_len, _, ti_off = struct.unpack("<HHI", challenge[40:48])
    target_info = challenge[ti_off:ti_off + ti_len]
    key = hmac.new(md4(password.encode("utf-16-le")), (user.upper() + domain)
                   .encode("utf-16-le"), "md5").digest()
    a, b = os.urandom(8), os.urandom(8)
    stamp = int(time.time()) * 10_000_000 + 116444736000000000
    blob = (b"\x01\x01" + bytes(6) + struct.pack("<Q", stamp) + b + bytes(4) + target_info
            + bytes(4))
    nt = hmac.new(key, server_challenge + blob, "md5").digest() + blob
    lm = hmac.new(key, server_challenge + a, "md5").digest() + a
    name = user.encode("utf-16-le")
    return (b"NTLMSSP\x00" + struct.pack("<I", 3)
            + struct.pack("<HHI", 24, 24, 64) + struct.pack("<HHI", len(nt), len(nt), 88)
            + bytes(8) + struct.pack("<HHI", len(name), len(name), 88 + len(nt)) + bytes(16)
            + struct.pack("<I", 0xA2888205) + lm + nt + name)


class Origins(common.GatewayCase):
    scenario = staticmethod(scenario)

    @classmethod
    def prepare(cls):
        cls.ports = {n: o["port"] for n, o in cls.gw.origins().items()}

    def get(self, origin, path, method="GET", extra=b""):
        return raw(self.ports[origin], b"%s %s HTTP/1.1\r\nHost: x\r\n%s\r\n"
                   % (method.encode(), path.encode(), extra), close=False)

    def test_responses_byte_for_byte_in_each_framing(self):
        ct = b"Content-Type: application/json\r\n"
        cases = [
            ("by length", "/len", "GET",
             b"HTTP/1.1 200 OK\r\nX-Test: 1\r\n" + ct + b"Content-Length: 5\r\n\r\nhello"),
            ("chunked with trailers", "/chunked", "GET",
             b"HTTP/1.1 200 OK\r\n" + ct + b"Transfer-Encoding: chunked\r\n\r\n"
             b"3\r\nhel\r\n2\r\nlo\r\n0\r\nX-Sum: 5\r\n\r\n"),
            ("HEAD: the head alone", "/len", "HEAD",
             b"HTTP/1.1 200 OK\r\nX-Test: 1\r\n" + ct + b"Content-Length: 5\r\n\r\n"),
            ("204 without length or body", "/empty", "GET",
             b"HTTP/1.1 204 No Content\r\n\r\n"),
        ]
        for name, path, method, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.get("web", path, method), expected)
        self.assertEqual(raw(self.ports["web"], b"GET /close HTTP/1.1\r\nHost: x\r\n\r\n"),
                         b"HTTP/1.1 200 OK\r\n" + ct + b"Connection: close\r\n\r\nuntil the end")
        # "times": the second request falls through to the default answer.
        self.assertIn(b"503", self.get("web", "/once"))
        self.assertIn(b'"target": "/once"', self.get("web", "/once"))

    def test_writes_are_cut_where_the_script_says(self):
        # The cut falls between the CR and the LF that end the first chunk's data.
        with socket.create_connection(("127.0.0.1", self.ports["web"]), timeout=5) as s:
            s.sendall(b"GET /cut HTTP/1.1\r\nHost: x\r\n\r\n")
            first = b""
            while not first.endswith(b"hel\r"):
                first += s.recv(1 << 16)
                self.assertLess(len(first), 200, first)
            s.settimeout(0.1)
            with self.assertRaises(socket.timeout):
                s.recv(1)                          # the rest waits for the pause
            s.settimeout(5)
            self.assertEqual(s.recv(1), b"\n")

    def test_requests_are_recorded_as_they_arrived(self):
        port = self.ports["web"]
        raw(port, b"POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
            b"4\r\nabcd\r\n2\r\nef\r\n0\r\n\r\n", close=False)
        raw(port, b"PUT /echo/x?q=1 HTTP/1.1\r\nHost: x\r\nAuthorization: Basic a\r\n"
            b"Authorization: Basic b\r\nContent-Length: 3\r\n\r\nxyz", close=False)
        up, put = self.gw.origin_requests(origin="web")
        self.assertEqual((up["method"], up["framing"], up["body"], up["body_len"]),
                         ("POST", "chunked", "abcdef", 6))
        self.assertEqual(up["headers"], [["Host", "x"], ["Transfer-Encoding", "chunked"]])
        self.assertEqual((put["target"], put["framing"], put["body"],
                          put["authorization_count"]), ("/echo/x?q=1", "length", "xyz", 2))
        self.assertEqual(self.gw.wait("origin_requests", origin="web", count=2), 2)

    def test_tls_with_a_certificate_for_the_scripted_names(self):
        ctx = ssl.create_default_context(cafile=self.fx.tls_file("ca_cert"))
        with socket.create_connection(("127.0.0.1", self.ports["tls"])) as s, \
                ctx.wrap_socket(s, server_hostname="api.example.test") as t:
            t.sendall(b"GET /tls HTTP/1.1\r\nHost: api.example.test\r\nConnection: close\r\n\r\n")
            self.assertTrue(t.recv(100).startswith(b"HTTP/1.1 200 OK"))
        with socket.create_connection(("127.0.0.1", self.ports["tls"])) as s:
            with self.assertRaises(ssl.SSLCertVerificationError):
                ctx.wrap_socket(s, server_hostname="localhost")

    def curl(self, origin, *args):
        out = subprocess.run(["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}"]
                             + list(args) + ["http://127.0.0.1:%d/p" % self.ports[origin]],
                             capture_output=True, text=True, timeout=30)
        return out.stdout

    def test_authentication_against_curl(self):
        cases = [  # name, curl arguments, status, scheme of the last record
            ("Basic", ["--basic", "-u", "%s:%s" % (USER, PASSWORD)], "200", "basic"),
            ("Basic, wrong password", ["--basic", "-u", USER + ":nope"], "401", "basic"),
            ("Digest", ["--digest", "-u", "%s:%s" % (USER, PASSWORD)], "200", "digest"),
            ("Digest, wrong password", ["--digest", "-u", USER + ":nope"], "401", "digest"),
            ("NTLM", ["--ntlm", "-u", "%s:%s" % (USER, PASSWORD)], "200", "ntlm"),
            ("NTLM, wrong password", ["--ntlm", "-u", USER + ":nope"], "401", "ntlm"),
            ("nothing", [], "401", None),
        ]
        for name, args, status, scheme in cases:
            with self.subTest(name):
                self.gw.clear()
                self.assertEqual(self.curl("auth", *args), status)
                records = [r["auth"] for r in self.gw.origin_requests(origin="auth")]
                self.assertEqual((records[-1]["scheme"], records[-1]["ok"]),
                                 (scheme, status == "200"), records)
                if scheme == "ntlm":
                    # A negotiate message first, answered with a challenge on that connection.
                    self.assertEqual([r["ntlm_message"] for r in records], [1, 3])

    def test_a_401_offers_every_scheme_with_its_scripted_body(self):
        resp = self.get("chunked401", "/p")
        self.assertEqual(resp, b'HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic '
                         b'realm="testgw"\r\nContent-Type: text/plain\r\nTransfer-Encoding: '
                         b'chunked\r\n\r\n4\r\ngo a\r\n3\r\nway\r\n0\r\n\r\n')
        offers = [v for n, v in (line.split(": ", 1) for line in
                                 self.get("auth", "/p").split(b"\r\n\r\n")[0]
                                 .decode().split("\r\n")[1:]) if n == "WWW-Authenticate"]
        self.assertEqual([o.split(" ")[0] for o in offers],
                         ["Negotiate", "NTLM", "Digest", "Basic"])
        self.assertIn('qop="auth"', offers[2])

    def test_ntlm_inside_negotiate_authenticates_the_connection(self):
        with socket.create_connection(("127.0.0.1", self.ports["negotiate"]), timeout=5) as s:
            f = s.makefile("rb")

            def exchange(extra=b""):
                s.sendall(b"GET /p HTTP/1.1\r\nHost: x\r\n%s\r\n" % extra)
                head = b""
                while not head.endswith(b"\r\n\r\n"):
                    head += f.readline()
                length = int(head.split(b"Content-Length: ")[1].split(b"\r\n")[0])
                f.read(length)
                return head.decode()
            head = exchange(b"Authorization: Negotiate %s\r\n" % base64.b64encode(NEGOTIATE))
            self.assertTrue(head.startswith("HTTP/1.1 401"))
            token = head.split("WWW-Authenticate: Negotiate ")[1].split("\r\n")[0]
            challenge = base64.b64decode(token)
            self.assertEqual(challenge[:12], b"NTLMSSP\x00\x02\x00\x00\x00")
            msg = authenticate_message(challenge, USER, PASSWORD)
            head = exchange(b"Authorization: Negotiate %s\r\n" % base64.b64encode(msg))
            self.assertTrue(head.startswith("HTTP/1.1 200"), head)
            # The connection is authenticated: the next request needs no header.
            self.assertTrue(exchange().startswith("HTTP/1.1 200"))
        first, second, third = self.gw.origin_requests(origin="negotiate")
        facts = second["auth"]
        self.assertEqual({k: facts[k] for k in ("scheme", "ok", "user", "domain", "flags",
                                                "lm_offset", "nt_offset", "nt_ok", "lm_ok",
                                                "target_info_copied")},
                         {"scheme": "negotiate", "ok": True, "user": USER, "domain": "",
                          "flags": "0xA2888205", "lm_offset": 64, "nt_offset": 88,
                          "nt_ok": True, "lm_ok": True, "target_info_copied": True})
        self.assertNotIn("auth", third)

    def test_refused_schemes_and_a_stale_authenticate_message(self):
        self.gw.configure(origins={"negotiate": {"auth": {"refuse": ["Negotiate"]}}})
        self.addCleanup(self.gw.configure, origins={"negotiate": {"auth": {"refuse": None}}})
        resp = self.get("negotiate", "/p", extra=b"Authorization: Negotiate %s\r\n"
                        % base64.b64encode(NEGOTIATE))
        self.assertTrue(resp.startswith(b"HTTP/1.1 401"))
        self.assertEqual(self.curl("negotiate", "--basic", "-u", "%s:%s" % (USER, PASSWORD)),
                         "200")
        # An authenticate message on a connection that got no challenge is refused.
        self.gw.configure(origins={"negotiate": {"auth": {"refuse": []}}})
        fake = authenticate_message(bytes(24) + os.urandom(8) + bytes(16), USER, PASSWORD)
        resp = self.get("negotiate", "/p", extra=b"Authorization: Negotiate %s\r\n"
                        % base64.b64encode(fake))
        self.assertTrue(resp.startswith(b"HTTP/1.1 401"))
        reasons = [r["auth"].get("reason", "") for r in self.gw.origin_requests()]
        self.assertIn("scheme Negotiate is not accepted", reasons)
        self.assertTrue(any("without a challenge" in r for r in reasons), reasons)


class KnownAnswers(unittest.TestCase):
    def test_md4(self):
        for text, digest in ((b"", "31d6cfe0d16ae931b73c59d7e0c089c0"),
                             (b"abc", "a448017aaf21d8525fc10ae87aa6729d"),
                             (b"message digest", "d9130a8164549fe818874806e1c7014b"),
                             (b"1234567890" * 8, "e33b4ddc9c38f2199c3e7b164fcc0536")):
            self.assertEqual(md4(text).hex(), digest)

    def test_ntlmv2_example_of_the_ntlm_specification(self):
        # User "User", domain "Domain", password "Password", server challenge 0123456789abcdef,
        # client challenge aa.., time 0, target information: domain "Domain", server "Server".
        info = bytes.fromhex("02000c0044006f006d00610069006e00"
                             "01000c005300650072007600650072000000" "0000")
        blob = bytes.fromhex("0101000000000000") + bytes(8) + b"\xaa" * 8 + bytes(4) + info \
            + bytes(4)
        nt = bytes.fromhex("68cd0ab851e51c96aabc927bebef6a1c") + blob
        lm = bytes.fromhex("86c35097ac9cec102554764a57cccc19") + b"\xaa" * 8
        user, dom = "User".encode("utf-16-le"), "Domain".encode("utf-16-le")
        off = 64
        msg = (b"NTLMSSP\x00" + struct.pack("<I", 3)
               + struct.pack("<HHI", len(lm), len(lm), off)
               + struct.pack("<HHI", len(nt), len(nt), off + len(lm))
               + struct.pack("<HHI", len(dom), len(dom), off + len(lm) + len(nt))
               + struct.pack("<HHI", len(user), len(user), off + len(lm) + len(nt) + len(dom))
               + bytes(16) + struct.pack("<I", 0) + lm + nt + dom + user)
        ok, facts = verify_authenticate(msg, bytes.fromhex("0123456789abcdef"), info, "User",
                                        "Password")
        self.assertEqual((facts["nt_ok"], facts["lm_ok"], facts["domain"],
                          facts["target_info_copied"]), (True, True, "Domain", True))
        # Time 0 is centuries away from now: the proof holds, the freshness check does not.
        self.assertFalse(ok)
        self.assertIn("time stamp", facts["reason"])
        wrong, facts = verify_authenticate(msg, bytes.fromhex("0123456789abcdef"), info,
                                           "User", "password")
        self.assertEqual((wrong, facts["nt_ok"]), (False, False))


if __name__ == "__main__":
    unittest.main()
