"""Crypto building blocks of the gateway channel protocol, over python3-cryptography.

Everything here follows the wire as the gateway speaks it: texts without terminators,
AES-256-GCM with the 12-byte tag behind the ciphertext, RSA-OAEP (SHA-1, MGF1-SHA-1) in
214-byte chunks that become 256-byte blocks, raw ECDH (the x-coordinate), and the per-direction
channel cipher (ChaCha20 as the AEAD construction runs it, without the tag).
"""

import base64
import hashlib
import hmac
import os
import secrets
import time

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

try:  # newer python3-cryptography keeps CFB among the "decrepit" modes
    from cryptography.hazmat.decrepit.ciphers.modes import CFB
except ImportError:
    CFB = modes.CFB

GCM_TAG_LEN = 12
OAEP_BLOCK = 256
OAEP_OVERHEAD = 42  # 2 * SHA-1 length + 2
CIPHER_LIST = "CHACHA20_POLY1305-32"
CHANNEL_IV_LEN = 12


class CryptoError(Exception):
    pass


# ---- digests and MACs -------------------------------------------------------------------

def sha256(*parts):
    h = hashlib.sha256()
    for p in parts:
        h.update(p)
    return h.digest()


def sha512(*parts):
    h = hashlib.sha512()
    for p in parts:
        h.update(p)
    return h.digest()


def hmac_sha512(key, *parts):
    m = hmac.new(key, digestmod=hashlib.sha512)
    for p in parts:
        m.update(p)
    return m.digest()


def equal(a, b):
    return hmac.compare_digest(a, b)


# ---- keys from the shared settings --------------------------------------------------------

def salted_private_key(settings, mode, data=b""):
    """SHA-256 over the mode's 256-character salt, then the data (when there is any).

    Mode 1 takes the agent salt; every other mode the private salt.
    """
    salt = settings.salt_agent if mode == 1 else settings.salt_private
    return sha256(salt.encode("ascii"), data or b"")


# ---- symmetric ciphers -------------------------------------------------------------------

def aes_cfb(key, iv, data, encrypt):
    c = Cipher(algorithms.AES(key), CFB(iv))
    op = c.encryptor() if encrypt else c.decryptor()
    return op.update(data) + op.finalize()


def gcm_encrypt(key, iv, plaintext):
    """AES-256-GCM, no AAD; the first 12 bytes of the tag follow the ciphertext."""
    enc = Cipher(algorithms.AES(key), modes.GCM(iv)).encryptor()
    ct = enc.update(plaintext) + enc.finalize()
    return ct + enc.tag[:GCM_TAG_LEN]


def gcm_decrypt(key, iv, data):
    if len(data) < GCM_TAG_LEN:
        raise CryptoError("GCM input shorter than its tag")
    ct, tag = data[:-GCM_TAG_LEN], data[-GCM_TAG_LEN:]
    dec = Cipher(algorithms.AES(key), modes.GCM(iv, tag, min_tag_length=GCM_TAG_LEN)).decryptor()
    try:
        return dec.update(ct) + dec.finalize()
    except InvalidTag as exc:
        raise CryptoError("GCM tag does not verify") from exc


class StreamCipher:
    """One direction of a channel: a continuous ChaCha20 keystream.

    The client runs the ChaCha20-Poly1305 AEAD context with updates only (no AAD, no tag).
    That construction spends keystream block 0 on the Poly1305 key, so the data starts at
    block counter 1 with the 12-byte IV as nonce; the keystream continues across updates.
    """

    def __init__(self, key, iv, encrypt):
        if len(key) != 32 or len(iv) != CHANNEL_IV_LEN:
            raise CryptoError("channel cipher needs a 32-byte key and a 12-byte IV")
        nonce = (1).to_bytes(4, "little") + iv
        c = Cipher(algorithms.ChaCha20(key, nonce), mode=None)
        self._op = c.encryptor() if encrypt else c.decryptor()

    def update(self, data):
        n = len(data)
        if n <= 16384:
            return self._op.update(data)
        # Large pieces go through a fresh buffer: one-shot update() allocates in a way that
        # costs page faults per call and runs some thirty times slower on big buffers.
        out = bytearray(n + 64)
        k = self._op.update_into(data, out)
        del out[k:]
        return out


def channel_keys(my_mac, peer_mac, choice):
    """Keys and IV of both directions from the two MACs and the cipher choice "NAME-n".

    Returns (write_key, read_key, iv) for the side whose MAC is my_mac: it writes with the
    first n bytes of its own MAC and reads with the first n bytes of the peer's.
    """
    name, _, n_text = choice.rpartition("-")
    if not name or not n_text.isdigit():
        raise CryptoError("cipher choice without name or key length: %r" % choice)
    n = int(n_text)

    def take(mac):
        out = bytearray()
        while len(out) < n:
            out += mac[: n - len(out)]
        return bytes(out)

    write_key, read_key = take(my_mac), take(peer_mac)
    material = bytes(a ^ b for a, b in zip(read_key, write_key))
    iv = bytearray()
    while len(iv) < CHANNEL_IV_LEN:
        iv += material[: CHANNEL_IV_LEN - len(iv)]
    return write_key, read_key, bytes(iv)


# ---- RSA ---------------------------------------------------------------------------------

_OAEP = padding.OAEP(mgf=padding.MGF1(algorithm=hashes.SHA1()), algorithm=hashes.SHA1(), label=None)


def rsa_generate(bits=2048):
    return rsa.generate_private_key(public_exponent=65537, key_size=bits)


def private_pem(key):
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption())


def public_pem(key):
    return key.public_bytes(serialization.Encoding.PEM,
                            serialization.PublicFormat.SubjectPublicKeyInfo)


def load_private_pem(pem):
    return serialization.load_pem_private_key(pem, password=None)


def load_public_pem(pem):
    return serialization.load_pem_public_key(pem)


def rsa_oaep_encrypt(public_key, data):
    chunk = public_key.key_size // 8 - OAEP_OVERHEAD
    out = bytearray()
    for i in range(0, len(data), chunk):
        out += public_key.encrypt(data[i:i + chunk], _OAEP)
    return bytes(out)


def rsa_oaep_decrypt(private_key, data):
    """Joins the plaintexts of every complete 256-byte block; trailing bytes are ignored."""
    block = private_key.key_size // 8
    out = bytearray()
    for i in range(0, len(data) - block + 1, block):
        try:
            out += private_key.decrypt(data[i:i + block], _OAEP)
        except ValueError as exc:
            raise CryptoError("RSA-OAEP block does not decrypt") from exc
    return bytes(out)


# ---- elliptic curves ---------------------------------------------------------------------

_CURVES = {
    "prime256v1": ec.SECP256R1, "secp256r1": ec.SECP256R1,
    "secp384r1": ec.SECP384R1, "secp521r1": ec.SECP521R1,
    "secp256k1": ec.SECP256K1, "secp224r1": ec.SECP224R1,
    "prime192v1": ec.SECP192R1, "secp192r1": ec.SECP192R1,
}


def curve_by_name(name):
    try:
        return _CURVES[name.strip().lower()]()
    except KeyError as exc:
        raise CryptoError("unknown curve %r" % name) from exc


def ec_generate(curve_name):
    return ec.generate_private_key(curve_by_name(curve_name))


def pem_text(public_key):
    """The key text of the handshake: Base64 of the SubjectPublicKeyInfo PEM."""
    return base64.b64encode(public_pem(public_key))


def ecdh(private_key, peer_public_key):
    if not isinstance(peer_public_key, ec.EllipticCurvePublicKey):
        raise CryptoError("peer key is not an EC key")
    try:
        return private_key.exchange(ec.ECDH(), peer_public_key)
    except ValueError as exc:
        raise CryptoError("ECDH failed: %s" % exc) from exc


# ---- random texts ------------------------------------------------------------------------

def random_decimal39():
    """39 decimal digits: a random 128-bit number whose top bit is set."""
    return str(secrets.randbits(127) | (1 << 127))


def random_text16(now=None, decimal=None):
    """16 characters of Base64(SHA-512(16-byte zero-filled time text || random decimal))."""
    t = str(int(now if now is not None else time.time())).encode("ascii")
    field = t[:16].ljust(16, b"\0")
    digest = sha512(field, (decimal or random_decimal39()).encode("ascii"))
    return base64.b64encode(digest)[:16]


def random_token(nbytes=24):
    return base64.urlsafe_b64encode(os.urandom(nbytes)).rstrip(b"=").decode("ascii")
