"""The server side of HTTP authentication for the gateway's origins: Basic, Digest (RFC 2617:
MD5 and MD5-sess, with or without qop "auth") and NTLM (NTLMv2 responses, also inside
Negotiate). OpenSSL no longer offers MD4 here, so NTLM's password hash uses the small MD4
below (RFC 1320)."""

import base64
import hashlib
import hmac
import os
import struct
import time

NTLM_SIGNATURE = b"NTLMSSP\x00"
FILETIME_1970 = 116444736000000000       # 100-ns units from 1601 to 1970


# ---- MD4 (RFC 1320)
def _rotl(x, n):
    x &= 0xFFFFFFFF
    return ((x << n) | (x >> (32 - n))) & 0xFFFFFFFF


_MD4_ROUNDS = (
    (lambda x, y, z: (x & y) | (~x & z), 0, tuple(range(16)), (3, 7, 11, 19)),
    (lambda x, y, z: (x & y) | (x & z) | (y & z), 0x5A827999,
     tuple((i % 4) * 4 + i // 4 for i in range(16)), (3, 5, 9, 13)),
    (lambda x, y, z: x ^ y ^ z, 0x6ED9EBA1,
     (0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15), (3, 9, 11, 15)),
)


def md4(data):
    msg = bytearray(data)
    bit_len = (8 * len(data)) & 0xFFFFFFFFFFFFFFFF
    msg.append(0x80)
    while len(msg) % 64 != 56:
        msg.append(0)
    msg += struct.pack("<Q", bit_len)
    state = [0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476]
    for off in range(0, len(msg), 64):
        x = struct.unpack("<16I", msg[off:off + 64])
        a, b, c, d = state
        for fn, add, order, shifts in _MD4_ROUNDS:
            for i in range(16):
                # Each step updates the first register; turning the four registers by one
                # makes the next step's "d" the first (the [abcd] [dabc] [cdab] [bcda] order).
                a = _rotl(a + fn(b, c, d) + x[order[i]] + add, shifts[i % 4])
                a, b, c, d = d, a, b, c
        state = [(v + w) & 0xFFFFFFFF for v, w in zip(state, (a, b, c, d))]
    return struct.pack("<4I", *state)


# ---- NTLM
def ntowf_v2(password, user, domain):
    nt_hash = md4(password.encode("utf-16-le"))
    return hmac.new(nt_hash, (user.upper() + domain).encode("utf-16-le"), "md5").digest()


def av_pairs(pairs):
    out = b""
    for av_id, value in pairs:
        out += struct.pack("<HH", av_id, len(value)) + value
    return out + struct.pack("<HH", 0, 0)


def challenge_message(server_challenge, target_name="TESTGW", target_info=None):
    """An NTLM challenge (type 2) with a target name and target information."""
    name = target_name.encode("utf-16-le")
    if target_info is None:
        target_info = default_target_info()
    # 56-bit, key exchange, 128-bit, version, target info, extended session security, target
    # type domain, always sign, NTLM, sign, request target, Unicode
    flags = 0xE2898215
    head_len = 56
    info_off = head_len + len(name)
    return (NTLM_SIGNATURE + struct.pack("<I", 2)
            + struct.pack("<HHI", len(name), len(name), head_len) + struct.pack("<I", flags)
            + server_challenge + bytes(8)
            + struct.pack("<HHI", len(target_info), len(target_info), info_off)
            + bytes([10, 0]) + struct.pack("<H", 19041) + bytes([0, 0, 0, 15])
            + name + target_info)


def default_target_info(now=None):
    filetime = int((time.time() if now is None else now) * 10_000_000) + FILETIME_1970
    u = lambda t: t.encode("utf-16-le")                           # noqa: E731
    return av_pairs([(2, u("TESTGW")), (1, u("ORIGIN")), (4, u("testgw.test")),
                     (3, u("origin.testgw.test")), (7, struct.pack("<Q", filetime))])


def message_type(data):
    if len(data) < 12 or data[:8] != NTLM_SIGNATURE:
        return None
    return struct.unpack("<I", data[8:12])[0]


def _buffer(msg, at):
    length, _, offset = struct.unpack("<HHI", msg[at:at + 8])
    if offset + length > len(msg):
        raise ValueError("security buffer at %d runs past the message" % at)
    return msg[offset:offset + length], offset


def parse_authenticate(msg):
    """The fields of an NTLM authenticate (type 3) message, with the offsets of the buffers."""
    if message_type(msg) != 3 or len(msg) < 64:
        raise ValueError("not an NTLM authenticate message")
    out = {}
    for name, at in (("lm", 12), ("nt", 20), ("domain", 28), ("user", 36),
                     ("workstation", 44), ("session_key", 52)):
        out[name], out[name + "_offset"] = _buffer(msg, at)
    out["flags"] = struct.unpack("<I", msg[60:64])[0]
    return out


def verify_authenticate(msg, server_challenge, target_info, user, password, tolerance_s=300):
    """Checks an NTLMv2 authenticate message independently of whoever built it. Returns
    (ok, facts); facts says what was found (for the record)."""
    facts = {}
    try:
        m = parse_authenticate(msg)
    except (ValueError, struct.error) as exc:
        return False, {"reason": str(exc)}
    m_user = m["user"].decode("utf-16-le", "replace")
    m_domain = m["domain"].decode("utf-16-le", "replace")
    facts.update({"user": m_user, "domain": m_domain,
                  "workstation": m["workstation"].decode("utf-16-le", "replace"),
                  "flags": "0x%08X" % m["flags"], "lm_offset": m["lm_offset"],
                  "nt_offset": m["nt_offset"], "user_offset": m["user_offset"],
                  "lm_len": len(m["lm"]), "nt_len": len(m["nt"])})
    nt = m["nt"]
    if len(nt) < 16 + 28 + 4:
        facts["reason"] = "NT response of %d bytes is no NTLMv2 response" % len(nt)
        return False, facts
    proof, blob = nt[:16], nt[16:]
    facts["blob_header_ok"] = blob[:2] == b"\x01\x01"
    stamp = struct.unpack("<Q", blob[8:16])[0]
    facts["time_skew_s"] = round((stamp - FILETIME_1970) / 1e7 - time.time(), 3)
    facts["target_info_copied"] = blob[28:28 + len(target_info)] == target_info
    key = ntowf_v2(password, m_user, m_domain)
    facts["nt_ok"] = hmac.compare_digest(
        hmac.new(key, server_challenge + blob, "md5").digest(), proof)
    lm = m["lm"]
    facts["lm_ok"] = len(lm) == 24 and hmac.compare_digest(
        hmac.new(key, server_challenge + lm[16:24], "md5").digest(), lm[:16])
    if m_user.lower() != user.lower():
        facts["reason"] = "user %r is not %r" % (m_user, user)
    elif not facts["nt_ok"]:
        facts["reason"] = "NTLMv2 proof does not verify"
    elif abs(facts["time_skew_s"]) > tolerance_s:
        facts["reason"] = "blob time stamp %.0f s off" % facts["time_skew_s"]
    return "reason" not in facts, facts


def new_server_challenge():
    return os.urandom(8)


# ---- Basic and Digest
def check_basic(token, user, password):
    try:
        text = base64.b64decode(token, validate=True).decode("utf-8")
    except (ValueError, UnicodeDecodeError):
        return False, {"reason": "Basic credentials are not Base64 of UTF-8"}
    name, sep, secret = text.partition(":")
    facts = {"user": name}
    if not sep:
        facts["reason"] = "Basic credentials without a colon"
    elif name != user or secret != password:
        facts["reason"] = "wrong user name or password"
    return "reason" not in facts, facts


def parse_digest(value):
    """Name=value items of a Digest header (values unquoted)."""
    out = {}
    rest = value.strip()
    while rest:
        name, sep, rest = rest.partition("=")
        if not sep:
            break
        name = name.strip().lstrip(",").strip().lower()
        rest = rest.lstrip()
        if rest.startswith('"'):
            end = rest.find('"', 1)
            if end < 0:
                end = len(rest)
            val, rest = rest[1:end], rest[end + 1:]
        else:
            val, _, rest = rest.partition(",")
            val = val.strip()
        out[name] = val
        rest = rest.lstrip().lstrip(",")
    return out


def _md5_hex(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def check_digest(params, method, target, user, password, realm, nonces):
    facts = {"user": params.get("username"), "algorithm": params.get("algorithm"),
             "qop": params.get("qop"), "uri": params.get("uri")}
    algo = (params.get("algorithm") or "MD5").lower()
    path = target.split("?", 1)[0]
    if params.get("username") != user:
        facts["reason"] = "user %r is not %r" % (params.get("username"), user)
    elif params.get("realm") != realm:
        facts["reason"] = "realm %r" % params.get("realm")
    elif params.get("nonce") not in nonces:
        facts["reason"] = "a nonce this origin never issued"
    elif params.get("uri") not in (target, path):
        facts["reason"] = "uri %r is not the request's %r" % (params.get("uri"), target)
    elif algo not in ("md5", "md5-sess"):
        facts["reason"] = "algorithm %r" % params.get("algorithm")
    if "reason" in facts:
        return False, facts
    ha1 = _md5_hex("%s:%s:%s" % (user, realm, password))
    if algo == "md5-sess":
        ha1 = _md5_hex("%s:%s:%s" % (ha1, params["nonce"], params.get("cnonce", "")))
    ha2 = _md5_hex("%s:%s" % (method, params["uri"]))
    if params.get("qop"):
        expect = _md5_hex("%s:%s:%s:%s:%s:%s" % (ha1, params["nonce"], params.get("nc", ""),
                                                 params.get("cnonce", ""), params["qop"], ha2))
    else:
        expect = _md5_hex("%s:%s:%s" % (ha1, params["nonce"], ha2))
    if not hmac.compare_digest(expect, params.get("response", "")):
        facts["reason"] = "response does not verify"
    return "reason" not in facts, facts
