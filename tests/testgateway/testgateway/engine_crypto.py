"""Crypto of the challenge engine as the gateway checks it: salted answer digests, the
extra-verification token, the user data (the user's key information under a secret of the
user), texts sealed under a session privacy key, the client's secrets at rest, time-based codes,
one-time-password values and the SIM-binding token.

Everything follows the wire as this gateway reads it (README, "The challenge engine as this
gateway speaks it"); python3-cryptography and hashlib do the work, nothing is shared with the
client.
"""

import base64
import binascii
import hashlib
import hmac
import struct

from cryptography.hazmat.primitives import padding as sym_padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

from . import crypto

# Digest names of the engine's digest table and the hashlib names behind them. Names hashlib
# cannot compute on this machine (MD4 without the legacy provider) are left out of the table:
# the client skips unknown names, so the gateway never issues them.
_DIGEST_NAMES = {"MD4": "md4", "MD5": "md5", "MD5-SHA1": "md5-sha1", "SHA-1": "sha1",
                 "SHA-224": "sha224", "SHA-256": "sha256", "SHA-384": "sha384",
                 "SHA-512": "sha512"}
PBKDF2_ITERATIONS = 5000
TOTP_DIGESTS = {"SHA-1": ("sha1", 16), "SHA-256": ("sha256", 28), "SHA-512": ("sha512", 60)}


class EngineCryptoError(ValueError):
    pass


def _hashlib_name(name):
    hl = _DIGEST_NAMES.get((name or "").upper())
    if hl is None:
        return None
    try:
        hashlib.new(hl)
    except ValueError:
        return None
    return hl


def digest_known(name):
    return _hashlib_name(name) is not None


def b64(data):
    return base64.b64encode(data).decode("ascii")


def unb64(text):
    """Standard Base64 with padding; line breaks skipped; anything else is refused."""
    if text is None:
        raise EngineCryptoError("no Base64 text")
    if isinstance(text, str):
        text = text.encode("ascii", "strict")
    text = text.replace(b"\r", b"").replace(b"\n", b"")
    try:
        out = base64.b64decode(text, validate=True)
    except (binascii.Error, ValueError) as exc:
        raise EngineCryptoError("not Base64") from exc
    if not out:
        raise EngineCryptoError("Base64 of nothing")
    return out


# ---- salted answer digests ---------------------------------------------------------------

def answer_digest(text, names, salt_b64):
    """The digest chain of an answer: w = text; for each known digest name in order,
    w = H(w || salt); the result is Base64(w) (Base64 of the text itself when no name is known).
    A salt that is not Base64 counts as no salt."""
    salt = b""
    if salt_b64:
        try:
            salt = unb64(salt_b64)
        except EngineCryptoError:
            salt = b""
    w = text.encode("utf-8") if isinstance(text, str) else bytes(text)
    for name in names or ():
        hl = _hashlib_name(name)
        if hl is None:
            continue
        w = hashlib.new(hl, w + salt).digest()
    return b64(w)


def extra_verification_token(entropy, settings):
    """The token that proves the client holds the user's secret entropy of this device."""
    return answer_digest(entropy, ["SHA-256"], b64(settings.iv_string.encode("ascii")))


# ---- cipher specifications -------------------------------------------------------------

class CipherSpec:
    """"AES/<bits>/<mode>/<padding>[:<digest>]" as the engine writes it."""

    MODES = ("ECB", "CBC", "CFB", "OFB", "CTR")
    PADDINGS = ("NOPADDING", "PKCS7PADDING", "ISO78164PADDING", "ANSIX.923PADDING",
                "ISO10126PADDING", "PADDINGZEROS")

    def __init__(self, text):
        self.text = text
        cipher, _, digest = (text or "").partition(":")
        digest = digest.split()[0] if digest.strip() else ""
        fields = cipher.split("/")
        if len(fields) < 4 or fields[0].upper() != "AES":
            raise EngineCryptoError("cipher specification %r" % text)
        try:
            bits = int(fields[1])
        except ValueError as exc:
            raise EngineCryptoError("key bits of %r" % text) from exc
        if bits not in (128, 192, 256):
            raise EngineCryptoError("key bits of %r" % text)
        mode = fields[2].upper()
        pad = fields[3].split()[0].upper() if fields[3].strip() else ""
        if mode not in self.MODES or pad not in self.PADDINGS:
            raise EngineCryptoError("mode or padding of %r" % text)
        if digest and not digest_known(digest):
            raise EngineCryptoError("digest of %r" % text)
        self.key_len = bits // 8
        self.mode = mode
        self.padded = pad != "NOPADDING"
        self.digest = digest or None

    def _cipher(self, key, iv):
        alg = algorithms.AES(key)
        m = {"CBC": lambda: modes.CBC(iv), "CFB": lambda: crypto.CFB(iv),
             "OFB": lambda: modes.OFB(iv), "CTR": lambda: modes.CTR(iv),
             "ECB": lambda: modes.ECB()}[self.mode]()
        return Cipher(alg, m)

    @property
    def block_mode(self):
        return self.mode in ("ECB", "CBC")

    def encrypt(self, key, iv, data):
        if self.block_mode:
            if self.padded:
                p = sym_padding.PKCS7(128).padder()
                data = p.update(data) + p.finalize()
            elif len(data) % 16:
                raise EngineCryptoError("block mode without padding needs whole blocks")
        enc = self._cipher(key, iv).encryptor()
        return enc.update(data) + enc.finalize()

    def decrypt(self, key, iv, data):
        dec = self._cipher(key, iv).decryptor()
        try:
            out = dec.update(data) + dec.finalize()
        except ValueError as exc:
            raise EngineCryptoError("cipher: %s" % exc) from exc
        if self.block_mode and self.padded:
            u = sym_padding.PKCS7(128).unpadder()
            try:
                out = u.update(out) + u.finalize()
            except ValueError as exc:
                raise EngineCryptoError("bad padding") from exc
        return out


def iv_from_salt(salt, length=16):
    """The salt repeated from its start until the IV length is filled."""
    if not salt:
        raise EngineCryptoError("no salt for the IV")
    return (salt * (length // len(salt) + 1))[:length]


# ---- user data -------------------------------------------------------------------------

def _user_data_key(spec, secret, salt):
    if spec.digest is None:
        raise EngineCryptoError("the user data's specification names no digest")
    if not secret or not salt:
        raise EngineCryptoError("no secret or salt for the user data")
    secret = secret.encode("utf-8") if isinstance(secret, str) else secret
    return hashlib.pbkdf2_hmac(_hashlib_name(spec.digest), secret, salt, PBKDF2_ITERATIONS,
                               spec.key_len)


def user_data_encrypt(plaintext, secret, spec_text, salt_b64):
    """Base64 of the key information encrypted under the secret: key = PBKDF2-HMAC(spec digest,
    secret, salt, 5000 iterations, key length), IV = the salt repeated, no tag."""
    spec = CipherSpec(spec_text)
    salt = unb64(salt_b64)
    data = plaintext.encode("utf-8") if isinstance(plaintext, str) else plaintext
    ct = spec.encrypt(_user_data_key(spec, secret, salt), iv_from_salt(salt), data)
    return b64(ct)


def user_data_decrypt(text, secret, spec_text, salt_b64):
    spec = CipherSpec(spec_text)
    salt = unb64(salt_b64)
    return spec.decrypt(_user_data_key(spec, secret, salt), iv_from_salt(salt), unb64(text))


# ---- texts sealed under a session privacy key ------------------------------------------

def _session_key(key_text, iv_string):
    k = key_text.encode("utf-8") if isinstance(key_text, str) else key_text
    return crypto.sha256(k, iv_string.encode("ascii"))


def session_seal(text, key_text, iv_string):
    """AES-256-CFB under SHA-256(privacy key text || IV string), IV = the IV string, no tag,
    Base64: how the client hands passwords and device tokens over inside a session."""
    data = text.encode("utf-8") if isinstance(text, str) else text
    return b64(crypto.aes_cfb(_session_key(key_text, iv_string), iv_string.encode("ascii"),
                              data, True))


def session_open(text, key_text, iv_string):
    return crypto.aes_cfb(_session_key(key_text, iv_string), iv_string.encode("ascii"),
                          unb64(text), False)


def session_open_text(text, key_text, iv_string):
    """A sealed text, or None when it does not open to printable text: without a tag, text
    sealed under another key opens to noise, which this tells apart."""
    try:
        out = session_open(text, key_text, iv_string).decode("utf-8")
    except (EngineCryptoError, UnicodeDecodeError):
        return None
    return out if out and out.isprintable() else None


# ---- the client's secrets at rest ------------------------------------------------------

def _secret_data_key(settings):
    return crypto.salted_private_key(settings, 0, settings.iv_string.encode("ascii"))


def secret_data_seal(text, settings):
    data = text.encode("utf-8") if isinstance(text, str) else text
    return b64(crypto.aes_cfb(_secret_data_key(settings), settings.iv_string.encode("ascii"),
                              data, True))


def secret_data_open(text, settings):
    return crypto.aes_cfb(_secret_data_key(settings), settings.iv_string.encode("ascii"),
                          unb64(text), False)


# ---- time-based codes --------------------------------------------------------------------

def totp_code(seed_b64, now, step=30, digits=6, t0=0, digest="SHA-1", index=None, mask=15):
    """RFC 6238 with the engine's configurable truncation: the offset is the digest byte at
    `index` AND `mask` (index None: the last byte, as in RFC 4226). Returns (code, seconds
    left in the step)."""
    name = (digest or "").upper()
    if name not in TOTP_DIGESTS:
        raise EngineCryptoError("digest %r is not a time-based-code digest" % digest)
    hl, max_offset = TOTP_DIGESTS[name]
    if step <= 0 or digits < 1:
        raise EngineCryptoError("time step and digits must be positive")
    elapsed = int(now) - int(t0)
    counter = elapsed // step
    left = step - (elapsed % step)
    mac = hmac.new(unb64(seed_b64), struct.pack(">q", counter), hl).digest()
    if index is None:
        index = len(mac) - 1
    if not 0 <= index < len(mac):
        raise EngineCryptoError("offset index beyond the digest")
    offset = mac[index] & mask
    if offset > max_offset or offset + 4 > len(mac):
        raise EngineCryptoError("offset beyond the digest")
    value = struct.unpack(">I", mac[offset:offset + 4])[0] & 0x7FFFFFFF
    return str(value % (10 ** digits)).zfill(digits), left


def totp_code_from_config(cfg, now):
    return totp_code(cfg["seed"], now, int(cfg["timeStepSize"]), int(cfg["totpOutputLength"]),
                     int(cfg["startOffsetTime"]), cfg["hmacDigestName"],
                     int(cfg["hmacIndexVal"]), int(cfg["hashLengthForOffset"]))


# ---- one-time passwords and SIM binding ------------------------------------------------

def otp_value(code):
    return b64(hashlib.sha256(code.encode("utf-8")).digest())


def sim_payload(app_id, device_id, primary_user_id, epoch, template=None):
    t = template or "__AGENTNAME__:__DEVICEUUID__:__USERUUID__:__EPOCH__"
    return (t.replace("__AGENTNAME__", app_id or "").replace("__DEVICEUUID__", device_id or "")
            .replace("__USERUUID__", primary_user_id or "").replace("__EPOCH__", str(epoch)))


def sim_payload_digest(payload, iv_string):
    return b64(hashlib.sha256(payload.encode("utf-8") + iv_string.encode("ascii")).digest())


def sim_token_make(payload_digest_b64, epoch, session_key_text, iv_string):
    plain = ("%s:%s" % (payload_digest_b64, epoch)).encode("ascii")
    key = hashlib.sha256(session_key_text.encode("utf-8")).digest()
    return b64(crypto.aes_cfb(key, iv_string.encode("ascii"), plain, True))


def sim_token_open(token_b64, session_key_text, iv_string):
    """Returns (payload digest text, epoch text) of a SIM-binding token."""
    key = hashlib.sha256(session_key_text.encode("utf-8")).digest()
    plain = crypto.aes_cfb(key, iv_string.encode("ascii"), unb64(token_b64), False)
    try:
        text = plain.decode("ascii")
    except UnicodeDecodeError as exc:
        raise EngineCryptoError("token does not open to text") from exc
    digest, sep, epoch = text.rpartition(":")
    if not sep or not epoch.isdigit():
        raise EngineCryptoError("token is not digest:epoch")
    return digest, epoch


# ---- key information of another version ------------------------------------------------

def legacy_key_text(uuid, key_id, label="user"):
    """A key text of the older, pre-"V6" form: the current engine reads it as version 1."""
    return "\n".join([uuid, key_id, label, "1z", "3f:10001", "a1:b2", "c3", "d4", "e5"]) + "\n"
