"""A client of the gateway channel protocol for the gateway's own tests, written from the wire
description alone. It imports nothing of the gateway: its channel cipher and GCM go through
OpenSSL's EVP interface exactly as the client builds them (evp.py)."""

import base64
import hashlib
import hmac
import json
import re
import secrets
import socket
import struct
import time

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding

import evp

CIPHERS = "CHACHA20_POLY1305-32"
OAEP = padding.OAEP(mgf=padding.MGF1(hashes.SHA1()), algorithm=hashes.SHA1(), label=None)
CURVES = {"prime256v1": ec.SECP256R1, "secp384r1": ec.SECP384R1, "secp521r1": ec.SECP521R1}


class GatewayStatus(Exception):
    """The gateway answered a handshake message with status 1 and a number."""

    def __init__(self, number):
        super().__init__("gateway status error %d" % number)
        self.number = number


class HandshakeFault(Exception):
    """Our own check failed; number is what the client sends in its error record."""

    def __init__(self, number, why):
        super().__init__("%d: %s" % (number, why))
        self.number = number


def parse_split_key(text):
    lines = [l for l in re.split(r"[\r\n]+", text) if l]
    names = ("uuid", "id", "version", "label", "curve", "number", "client_private_key",
             "shared_text", "gateway_public_key", "extra_text")
    key = dict(zip(names, lines[:10]))
    key["uuid"] = key["uuid"].lower()
    return key


def hmac512(key, data):
    return hmac.new(key, data, hashlib.sha512).digest()


def rand_text16():
    field = str(int(time.time())).encode().ljust(16, b"\0")
    r = str(secrets.randbits(127) | (1 << 127)).encode()
    return base64.b64encode(hashlib.sha512(field + r).digest())[:16]


def dec39():
    return str(secrets.randbits(127) | (1 << 127))


class Client:
    def __init__(self, host, port, settings, tls=None, timeout=10):
        raw = socket.create_connection((host, port), timeout=timeout)
        self.sock = tls.wrap_socket(raw, server_hostname=host) if tls else raw
        self.prefix = settings["handshake_prefix"].encode()
        self.iv = settings["handshake_gcm_iv"].encode()
        self.rbuf = b""
        self.rc = self.wc = None
        self.server_name = None
        self.sent = []

    # ---- bytes
    def send(self, data):
        if self.wc is not None:
            data = self.wc.update(data)
        self.sock.sendall(data)

    def recv(self, n):
        while len(self.rbuf) < n:
            chunk = self.sock.recv(1 << 18)
            if not chunk:
                raise EOFError("gateway closed")
            self.rbuf += self.rc.update(chunk) if self.rc is not None else chunk
        out, self.rbuf = self.rbuf[:n], self.rbuf[n:]
        return out

    def recv_until(self, sep):
        while sep not in self.rbuf:
            chunk = self.sock.recv(1 << 18)
            if not chunk:
                raise EOFError("gateway closed")
            self.rbuf += self.rc.update(chunk) if self.rc is not None else chunk
        i = self.rbuf.index(sep) + len(sep)
        out, self.rbuf = self.rbuf[:i], self.rbuf[i:]
        return out

    def close(self):
        self.sock.close()

    def __del__(self):
        sock = getattr(self, "sock", None)
        if sock is not None:
            sock.close()

    # ---- handshake framing
    def status(self):
        while True:
            s = self.recv(1)[0]
            two = self.recv(2)
            if s == 0:
                self.rbuf = two + self.rbuf
                return
            if s == 1:
                raise GatewayStatus(struct.unpack(">H", two)[0])
            # any other status: the two bytes are dropped and we wait for the next message

    def message(self):
        self.status()
        (n,) = struct.unpack(">H", self.recv(2))
        return self.recv(n)

    def error_record(self, number):
        self.sock.sendall(bytes([1, number & 0xFF, (number >> 8) & 0xFF]))

    def _install(self, gw_mac, client_mac, choice):
        name, n = choice.split("-")
        n = int(n)
        read_key, write_key = gw_mac[:n], client_mac[:n]
        iv = bytes(a ^ b for a, b in zip(read_key, write_key))[:12]
        self.wc = evp.chacha_stream(write_key, iv, True)
        self.rc = evp.chacha_stream(read_key, iv, False)
        if self.rbuf:
            self.rbuf = self.rc.update(self.rbuf)

    # ---- the two forms
    def handshake_sessionless(self, key_text, flags=0, time_offset=0, corrupt=None):
        key = parse_split_key(key_text)
        self.sock.sendall(bytes([0x02, flags, 0, 0]))
        curve = CURVES[key["curve"]]()
        eck = ec.generate_private_key(curve)
        my_pub = base64.b64encode(eck.public_key().public_bytes(
            serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo))
        alpha = dec39()
        rand = rand_text16()
        now = int(time.time()) + time_offset
        gw_rsa = serialization.load_pem_public_key(base64.b64decode(key["gateway_public_key"]))
        plain = ("%d:%s:%s" % (now, alpha, rand.decode())).encode()
        ct = b"".join(gw_rsa.encrypt(plain[i:i + 214], OAEP) for i in range(0, len(plain), 214))
        self.sock.sendall(struct.pack(">HH", len(my_pub), len(ct)) + key["uuid"].encode()
                          + my_pub + ct)
        # beta
        self.status()
        l1, l2, tol = struct.unpack(">HHH", self.recv(6))
        gw_pub = self.recv(l1)
        beta_ct = self.recv(l2)
        my_rsa = serialization.load_pem_private_key(base64.b64decode(key["client_private_key"]),
                                                    None)
        beta_plain = b"".join(my_rsa.decrypt(beta_ct[i:i + 256], OAEP)
                              for i in range(0, len(beta_ct) - 255, 256)).decode()
        first, last = beta_plain.find(":"), beta_plain.rfind(":")
        if first <= 0 or first == last:
            self.error_record(331)
            raise HandshakeFault(331, "beta lacks two colons")
        gw_time = int(beta_plain[:first])
        if abs(gw_time - now) > tol:
            self.rbuf = b""
            self.error_record(313)
            raise HandshakeFault(313, "gateway time %d s away" % (gw_time - now))
        beta, rand_g = beta_plain[first + 1:last], beta_plain[last + 1:]
        larger, smaller = (alpha, beta) if int(alpha) > int(beta) else (beta, alpha)
        k1 = hashlib.sha512((larger + smaller).encode()).digest()
        peer = serialization.load_pem_public_key(base64.b64decode(gw_pub))
        shared = eck.exchange(ec.ECDH(), peer)
        k = hmac512(k1, shared)
        st, gpk = key["shared_text"].encode(), key["gateway_public_key"].encode()
        m1 = hmac512(k1, gw_pub + my_pub + st + gpk)
        if corrupt == "m1":
            m1 = bytes([m1[0] ^ 1]) + m1[1:]
        self.sock.sendall(b"\x00" + struct.pack(">H", len(m1)) + m1)
        m2 = self.message()
        if not hmac.compare_digest(m2, hmac512(k1, my_pub + gw_pub + gpk + st)):
            self.rbuf = b""
            self.error_record(338)
            raise HandshakeFault(338, "M2 differs")
        h = hashlib.sha512(self.prefix + k).digest()
        e = hmac512(h, rand_g.encode())
        self.sock.sendall(b"\x00" + struct.pack(">H", len(e)) + e)
        mac = self.message()
        if not hmac.compare_digest(mac, hmac512(h, rand)):
            self.error_record(341)
            raise HandshakeFault(341, "MAC over our rand differs")
        cnonce = dec39()
        sk = hashlib.sha256(k).digest()
        c8 = evp.gcm_encrypt(sk, self.iv, ("%s:%s" % (cnonce, CIPHERS)).encode())
        self.sock.sendall(b"\x00" + struct.pack(">H", len(c8)) + c8)
        final = self.message()
        try:
            plain = evp.gcm_decrypt(sk, self.iv, final).decode()
        except evp.EvpError:
            self.error_record(3017)
            raise HandshakeFault(3017, "final message tag")
        parts = [p for p in plain.split(":") if p]
        if len(parts) < 2:
            self.error_record(347)
            raise HandshakeFault(347, "final lacks two parts")
        gwnonce, choice = parts[0], parts[1]
        self._install(hmac512(h, gwnonce.encode()), hmac512(h, cnonce.encode()), choice)
        return {"tolerance": tol, "choice": choice}

    def handshake_session(self, ticket, server_name):
        token = next(t["token"] for t in ticket["ssntoken"] if t["gw_name"] == server_name)
        rnnc = ticket["rnnc"].encode()
        key = hashlib.sha256(self.prefix + rnnc).digest()
        cnonce = dec39()
        ct = evp.gcm_encrypt(key, self.iv, ("%s:%s" % (cnonce, CIPHERS)).encode())
        self.sock.sendall(bytes([0x82, 0, 0, 0]) + struct.pack(">HH", len(token), len(ct))
                          + token.encode() + ct)
        answer = self.message()
        try:
            plain = evp.gcm_decrypt(key, self.iv, answer).decode()
        except evp.EvpError:
            self.error_record(3017)
            raise HandshakeFault(3017, "session answer tag")
        gwnonce, choice = [p for p in plain.split(":") if p][:2]
        self._install(hmac512(rnnc, gwnonce.encode()), hmac512(rnnc, cnonce.encode()), choice)
        return {"choice": choice}

    # ---- HTTP
    def request(self, path, headers=(), body=b"", method="POST"):
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
        lines = ["%s %s HTTP/1.1" % (method, path)] + ["%s: %s" % hv for hv in headers]
        if body:
            lines.append("Content-Length: %d" % len(body))
        self.send(("\r\n".join(lines) + "\r\n\r\n").encode() + body)
        self.sent.append(path)
        return self.response()

    def response(self):
        head = self.recv_until(b"\r\n\r\n").decode("latin-1")
        lines = head.split("\r\n")
        status = int(lines[0].split(" ")[1])
        headers = []
        for l in lines[1:]:
            if l:
                n, _, v = l.partition(":")
                headers.append((n, v.strip()))
        hmap = {n.lower(): v for n, v in headers}
        body = self.recv(int(hmap["content-length"])) if "content-length" in hmap else b""
        if self.server_name is None and hmap.get("auth-server-name"):
            self.server_name = hmap["auth-server-name"]
        return Reply(status, headers, hmap, body)


class Reply:
    def __init__(self, status, headers, hmap, body):
        self.status = status
        self.headers = headers
        self.h = hmap
        self.body = body

    @property
    def return_code(self):
        rc = self.h.get("return-code")
        return int(rc) if rc is not None else None

    def json(self):
        return json.loads(self.body)


def standard_headers(host, port, ssn_token="", session_id=None, app_session_id=None,
                     app_uuid=None, app_id=None, user_id=None, device_id=None,
                     device_details="EMPTY"):
    h = [("HOST", "%s:%d" % (host, port)), ("CLIENT-TIMESTAMP", time.strftime("%Y-%m-%dT%X")),
         ("API-SDK-VERSION", "25.10.03"), ("SSN-TOKEN", ssn_token)]
    for name, v in (("SESSION-ID", session_id), ("APP-SESSION-ID", app_session_id),
                    ("APP-UUID", app_uuid), ("APP-ID", app_id), ("USER-ID", user_id),
                    ("DEVICE-ID", device_id)):
        if v:
            h.append((name, v))
    if device_details is not None:
        h.append(("DEVICE-DETAILS", device_details))
    return h


def settings_values(path):
    with open(path) as f:
        return {k: v["value"] for k, v in json.load(f).items() if isinstance(v, dict)}



