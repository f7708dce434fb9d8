"""OpenSSL's EVP interface through ctypes, used the way the client uses it: ChaCha20-Poly1305
run with updates only as a stream cipher, and AES-256-GCM with a 12-byte tag behind the
ciphertext. The tests use it as a reference that shares no code with the gateway."""

import ctypes
import ctypes.util

_lib = ctypes.CDLL(ctypes.util.find_library("crypto") or "libcrypto.so.3")
_lib.EVP_CIPHER_CTX_new.restype = ctypes.c_void_p
_lib.EVP_CIPHER_CTX_free.argtypes = [ctypes.c_void_p]
_lib.EVP_chacha20_poly1305.restype = ctypes.c_void_p
_lib.EVP_aes_256_gcm.restype = ctypes.c_void_p
_lib.EVP_CipherInit_ex.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
                                   ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int]
_lib.EVP_CipherUpdate.argtypes = [ctypes.c_void_p, ctypes.c_char_p,
                                  ctypes.POINTER(ctypes.c_int), ctypes.c_char_p, ctypes.c_int]
_lib.EVP_CipherFinal_ex.argtypes = [ctypes.c_void_p, ctypes.c_char_p,
                                    ctypes.POINTER(ctypes.c_int)]
_lib.EVP_CIPHER_CTX_ctrl.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_void_p]

EVP_CTRL_GCM_SET_IVLEN = 0x9
EVP_CTRL_GCM_GET_TAG = 0x10
EVP_CTRL_GCM_SET_TAG = 0x11
TAG = 12


class EvpError(Exception):
    pass


class Ctx:
    def __init__(self, cipher, key, iv, encrypt, gcm=False):
        self._out = None
        self.ctx = _lib.EVP_CIPHER_CTX_new()
        if not self.ctx:
            raise EvpError("EVP_CIPHER_CTX_new")
        if gcm:
            if not _lib.EVP_CipherInit_ex(self.ctx, cipher, None, None, None, int(encrypt)):
                raise EvpError("init")
            if not _lib.EVP_CIPHER_CTX_ctrl(self.ctx, EVP_CTRL_GCM_SET_IVLEN, len(iv), None):
                raise EvpError("ivlen")
            cipher = None
        if not _lib.EVP_CipherInit_ex(self.ctx, cipher, None, key, iv, int(encrypt)):
            raise EvpError("EVP_CipherInit_ex")

    def update(self, data):
        if not data:
            return b""
        if self._out is None or len(self._out) < len(data) + 32:
            self._out = ctypes.create_string_buffer(len(data) + 32)
        n = ctypes.c_int(0)
        if not _lib.EVP_CipherUpdate(self.ctx, self._out, ctypes.byref(n), bytes(data),
                                     len(data)):
            raise EvpError("EVP_CipherUpdate")
        return ctypes.string_at(self._out, n.value)

    def final(self):
        out = ctypes.create_string_buffer(32)
        n = ctypes.c_int(0)
        ok = _lib.EVP_CipherFinal_ex(self.ctx, out, ctypes.byref(n))
        return ok, out.raw[:n.value]

    def ctrl(self, op, arg, buf):
        return _lib.EVP_CIPHER_CTX_ctrl(self.ctx, op, arg, buf)

    def __del__(self):
        if getattr(self, "ctx", None):
            _lib.EVP_CIPHER_CTX_free(self.ctx)
            self.ctx = None


def chacha_stream(key, iv, encrypt):
    """The channel cipher of one direction: ChaCha20-Poly1305, updates only, no AAD."""
    return Ctx(_lib.EVP_chacha20_poly1305(), key, iv, encrypt)


def gcm_encrypt(key, iv, plaintext):
    c = Ctx(_lib.EVP_aes_256_gcm(), key, iv, True, gcm=True)
    ct = c.update(plaintext)
    ok, tail = c.final()
    if not ok:
        raise EvpError("GCM final")
    tag = ctypes.create_string_buffer(16)
    c.ctrl(EVP_CTRL_GCM_GET_TAG, TAG, tag)
    return ct + tail + tag.raw[:TAG]


def gcm_decrypt(key, iv, data):
    if len(data) < TAG:
        raise EvpError("shorter than the tag")
    c = Ctx(_lib.EVP_aes_256_gcm(), key, iv, False, gcm=True)
    pt = c.update(data[:-TAG])
    tag = ctypes.create_string_buffer(data[-TAG:], TAG)
    c.ctrl(EVP_CTRL_GCM_SET_TAG, TAG, tag)
    ok, tail = c.final()
    if not ok:
        raise EvpError("GCM tag does not verify")
    return pt + tail


# ---- the challenge engine's ciphers, through the same interface ---------------------------

_lib.EVP_get_cipherbyname.restype = ctypes.c_void_p
_lib.EVP_get_cipherbyname.argtypes = [ctypes.c_char_p]
_lib.EVP_get_digestbyname.restype = ctypes.c_void_p
_lib.EVP_get_digestbyname.argtypes = [ctypes.c_char_p]
_lib.EVP_CIPHER_CTX_set_padding.argtypes = [ctypes.c_void_p, ctypes.c_int]
_lib.PKCS5_PBKDF2_HMAC.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_int,
                                   ctypes.c_int, ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p]


def aes(mode, key, iv, data, encrypt, padding=False):
    """AES in "cfb", "cbc", "ofb", "ctr" (OpenSSL's aes-<bits>-<mode>; CFB is CFB-128)."""
    name = ("aes-%d-%s" % (len(key) * 8, mode.lower())).encode()
    cipher = _lib.EVP_get_cipherbyname(name)
    if not cipher:
        raise EvpError("no cipher %s" % name)
    c = Ctx(cipher, key, iv, encrypt)
    _lib.EVP_CIPHER_CTX_set_padding(c.ctx, 1 if padding else 0)
    out = c.update(data)
    ok, tail = c.final()
    if not ok:
        raise EvpError("final (padding)")
    return out + tail


def pbkdf2(digest, password, salt, iterations, length):
    md = _lib.EVP_get_digestbyname(digest.encode())
    if not md:
        raise EvpError("no digest %s" % digest)
    out = ctypes.create_string_buffer(length)
    if not _lib.PKCS5_PBKDF2_HMAC(password, len(password), salt, len(salt), iterations, md,
                                  length, out):
        raise EvpError("PKCS5_PBKDF2_HMAC")
    return out.raw
