#!/usr/bin/env python3
"""Writes crypto_vectors.json: known answers for the crypto tests, computed once with tools
that share no code with ours (the openssl command line, Python's hashlib/hmac and the
cryptography package), then committed. Run it again only on purpose:

    python3 tests/base/crypto/make_vectors.py

The values of config/settings.json that the vectors depend on are copied into the file, and
the tests pin the settings to those copies, so a later change of the settings file does not
silently change what the vectors prove.
"""

import base64
import hashlib
import hmac
import json
import os
import subprocess
import sys
import tempfile

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms
from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
OUT = os.path.join(HERE, "crypto_vectors.json")

LEGACY = ["-provider", "legacy", "-provider", "default"]

# Table names -> names the openssl command line and hashlib use.
OPENSSL_DIGEST = {
    "MD4": "MD4", "MD5": "MD5", "MD5-SHA1": "MD5-SHA1", "SHA-1": "SHA1",
    "SHA-224": "SHA224", "SHA-256": "SHA256", "SHA-384": "SHA384", "SHA-512": "SHA512",
}
HASHLIB = {"MD5": "md5", "SHA-1": "sha1", "SHA-224": "sha224", "SHA-256": "sha256",
           "SHA-384": "sha384", "SHA-512": "sha512"}
MODE_NAME = {1: "ecb", 2: "cbc", 3: "cfb", 4: "ofb", 5: "ctr"}


def run(args, data=None):
    done = subprocess.run(["openssl"] + args, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0:
        sys.stderr.write(done.stderr.decode(errors="replace"))
        raise SystemExit("openssl %s failed" % " ".join(args))
    return done.stdout


def tmpfile(tmp, name, data):
    path = os.path.join(tmp, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def pattern(n, seed=3):
    return bytes((i * 7 + seed) % 256 for i in range(n))


def key_bytes(label, n):
    out = b""
    counter = 0
    while len(out) < n:
        out += hashlib.sha256(("%s-%d" % (label, counter)).encode()).digest()
        counter += 1
    return out[:n]


def openssl_enc(bits, mode, key, iv, data, pad):
    args = ["enc", "-aes-%d-%s" % (bits, MODE_NAME[mode]), "-K", key.hex()]
    if mode != 1:
        args += ["-iv", iv.hex()]
    if not pad:
        args.append("-nopad")
    return run(args, data)


def openssl_digest(name, data):
    extra = LEGACY if name == "MD4" else []
    out = run(["dgst", "-" + OPENSSL_DIGEST[name].lower()] + extra, data).decode()
    return out.strip().split("= ")[-1]


def openssl_hmac(tmp, name, key, data):
    path = tmpfile(tmp, "hmac.in", data)
    extra = LEGACY if name == "MD4" else []
    out = run(["mac", "-digest", OPENSSL_DIGEST[name], "-macopt", "hexkey:" + key.hex(), "-in", path]
              + extra + ["HMAC"])
    return out.decode().strip().lower()


def openssl_pbkdf2(name, password, salt, key_len, iterations=5000):
    out = run(["kdf", "-keylen", str(key_len), "-kdfopt", "digest:" + OPENSSL_DIGEST[name],
               "-kdfopt", "hexpass:" + password.hex(), "-kdfopt", "hexsalt:" + salt.hex(),
               "-kdfopt", "iter:%d" % iterations, "PBKDF2"])
    return out.decode().strip().replace(":", "").lower()


def cipher_vectors(settings):
    rows = []
    pt = pattern(37)
    iv16 = b"vector-iv-16byte"
    for mode in (1, 2, 3, 4, 5):
        for bits in (128, 192, 256):
            key = key_bytes("aes-%d" % bits, bits // 8)
            pads = (1, 0) if mode in (1, 2) else (0,)
            for pad in pads:
                if pad:
                    ct = openssl_enc(bits, mode, key, iv16, pt, True)
                else:
                    usable = pt if mode not in (1, 2) else pt[: len(pt) // 16 * 16]
                    ct = openssl_enc(bits, mode, key, iv16, usable, False)
                rows.append({"name": "AES", "key_bits": bits, "mode": mode, "padding": pad, "kind": 1,
                             "key": key.hex(), "iv": iv16.hex() if mode != 1 else "",
                             "plain": pt.hex(), "cipher": ct.hex(), "source": "openssl enc"})
    # GCM: the IV is a text whose length is the IV length; the core carries 12 bytes of tag.
    for iv_text in (settings["handshake_gcm_iv"], settings["iv_string"]):
        for bits in (128, 192, 256):
            key = key_bytes("gcm-%d" % bits, bits // 8)
            sealed = AESGCM(key).encrypt(iv_text.encode(), pt, None)
            ct = sealed[:-16] + sealed[-16:-4]
            rows.append({"name": "AES", "key_bits": bits, "mode": 6, "padding": 0, "kind": 1,
                         "key": key.hex(), "iv_text": iv_text, "plain": pt.hex(), "cipher": ct.hex(),
                         "source": "python cryptography AESGCM, tag cut to 12 bytes"})
    return rows


def chacha_vector(tmp):
    """ChaCha20-Poly1305 used as a tag-less stream: three sources must agree."""
    key = key_bytes("chacha-key", 32)
    nonce = key_bytes("chacha-nonce", 12)
    pt = pattern(150, seed=11)
    aead = ChaCha20Poly1305(key).encrypt(nonce, pt, None)[:-16]
    counter1 = (1).to_bytes(4, "little") + nonce
    raw = Cipher(algorithms.ChaCha20(key, counter1), mode=None).encryptor().update(pt)
    cli = run(["enc", "-chacha20", "-K", key.hex(), "-iv", counter1.hex()], pt)
    assert aead == raw == cli, "ChaCha20 sources disagree"
    counter0 = (0).to_bytes(4, "little") + nonce
    from_zero = Cipher(algorithms.ChaCha20(key, counter0), mode=None).encryptor().update(pt)
    return {"name": "CHACHA20_POLY1305", "key_bits": 256, "mode": 0, "padding": 0, "kind": 2,
            "key": key.hex(), "iv": nonce.hex(), "plain": pt.hex(), "cipher": aead.hex(),
            "cipher_from_counter_0": from_zero.hex(),
            "source": "RFC 8439 AEAD ciphertext without tag (python cryptography) == ChaCha20 "
                      "counter 1 (python cryptography, openssl enc -chacha20)"}


def digest_vectors():
    rows = []
    for data in (b"abc", pattern(1000, seed=5)):
        for name in OPENSSL_DIGEST:
            rows.append({"name": name, "data": data.hex(), "digest": openssl_digest(name, data)})
    return rows


def hmac_vectors(tmp):
    rows = []
    data = b"what do ya want for nothing?"
    for name in OPENSSL_DIGEST:
        for key in (b"Jefe", key_bytes("hmac-long", 150)):
            rows.append({"name": name, "key": key.hex(), "data": data.hex(),
                         "mac": openssl_hmac(tmp, name, key, data)})
    return rows


def pbkdf2_vectors():
    rows = []
    for name, key_len in (("SHA-256", 32), ("SHA-1", 20), ("SHA-512", 64), ("MD5", 16), ("SHA-256", 50)):
        password = b"user passphrase"
        salt = b"f3JffIRfw7TaU9p2"
        rows.append({"digest": name, "password": password.hex(), "salt": salt.hex(), "key_len": key_len,
                     "key": openssl_pbkdf2(name, password, salt, key_len)})
    return rows


def salted_key_vectors(settings):
    rows = []
    for km, salt in ((b"user-secret-material", settings["iv_string"].encode()), (b"k", b"abcde"),
                     (key_bytes("salted", 48), b"")):
        rows.append({"key_material": km.hex(), "salt": salt.hex(), "key": hashlib.sha256(km + salt).hexdigest()})
    return rows


def derive(form, pbkdf2, digest, km, salt, key_len):
    if pbkdf2:
        return bytes.fromhex(openssl_pbkdf2(digest, km, salt, key_len))
    if form == 1:
        return hashlib.sha256(km).digest()
    if form in (2, None):
        return hashlib.sha256(km + salt).digest()
    return km


def tagged_vectors(settings):
    """Encrypt-then-HMAC of the core's symmetric layer, built from openssl enc and hmac."""
    iv_string = settings["iv_string"].encode()
    cases = [
        # spec, key material, salt, plaintext, pbkdf2, base64, key form (None: plain operation)
        ("AES/256/CFB/NoPadding:SHA-256", b"user-secret-material", iv_string, b"0123456789", 0, 0, None),
        ("AES/256/CFB/NoPadding:SHA-256", b"user-secret-material", iv_string, pattern(100), 0, 1, None),
        ("AES/256/CFB/NoPadding:SHA-256", b"k", b"abcde", b"short salt, repeated IV", 0, 0, None),
        ("aes/128/cbc/pkcs7padding:SHA-1", b"another key", iv_string, pattern(33), 0, 1, None),
        ("AES/256/CBC/ANSIX.923Padding:MD5", b"another key", iv_string, pattern(16), 0, 0, None),
        ("AES/192/CTR/NoPadding", b"ctr key material", iv_string, pattern(21), 0, 0, None),
        ("AES/256/OFB/ISO10126Padding:SHA-512", b"ofb key material", iv_string, pattern(40), 0, 1, None),
        ("AES/256/CFB/NoPadding:SHA-512", b"credential secret", iv_string, b"{\"user\":\"alice\"}", 1, 1, None),
        ("AES/128/CFB/NoPadding:SHA-256", b"credential secret", b"0123456789abcdef0123", pattern(9), 1, 0, None),
        ("AES/256/CFB/NoPadding:SHA-256", b"hashed key material", iv_string, pattern(30), 0, 1, 1),
        ("AES/256/CFB/NoPadding:SHA-256", b"hashed key material", iv_string, pattern(30), 0, 1, 2),
        ("AES/256/CFB/NoPadding:SHA-256", key_bytes("raw-key", 32), iv_string, pattern(30), 0, 0, 0),
        ("AES/128/CFB/NoPadding", key_bytes("raw-key", 40), b"", pattern(30), 0, 0, 0),
        ("AES/256/CBC/PKCS7Padding:SHA-256", b"hashed key material", b"", pattern(30), 0, 0, 1),
        ("AES/256/CFB/NoPadding:SHA-256", b"hashed key material", iv_string, pattern(30), 1, 1, 1),
    ]
    rows = []
    for spec, km, salt, pt, pbkdf2, b64, form in cases:
        cipher_part, _, digest = spec.partition(":")
        _, bits, mode, padding = cipher_part.split("/")
        bits = int(bits)
        mode = {"cbc": 2, "cfb": 3, "ofb": 4, "ctr": 5}[mode.lower()]
        pad = padding.lower() != "nopadding"
        key = derive(form, pbkdf2, digest.upper() if digest else None, km, salt, bits // 8)[: bits // 8]
        iv = (salt * 16)[:16] if salt else bytes(16)
        ct = openssl_enc(bits, mode, key, iv, pt, pad and mode == 2)
        tag = hmac.new(km, ct, HASHLIB[digest.upper()]).digest() if digest else b""
        out = ct + tag
        rows.append({"spec": spec, "key_material": km.hex(), "salt": salt.hex(), "plain": pt.hex(),
                     "pbkdf2": pbkdf2, "base64": b64, "key_form": -1 if form is None else form,
                     "tag_len": len(tag),
                     "output": base64.b64encode(out).decode() if b64 else out.hex()})
    return rows


def storage_vectors(settings):
    iv = settings["iv_string"]
    lists = [
        ["3f0c9a52-8d1e-4b7a-9c55-0d2e6f1a7b3c", "USERLIST"],
        ["3f0c9a52-8d1e-4b7a-9c55-0d2e6f1a7b3c", "userlist"],
        ["3f0c9a52-8d1e-4b7a-9c55-0d2e6f1a", "7b3cUSERLIST"],
        ["3f0c9a52-8d1e-4b7a-9c55-0d2e6f1a7b3c", "alice@example.com", "USERDATA", "FingerPrint"],
        ["3f0c9a52-8d1e-4b7a-9c55-0d2e6f1a7b3c", "alice@example.com", ":", "token"],
        ["SimbindingToken:", "3f0c9a52-8d1e-4b7a-9c55-0d2e6f1a7b3c", ":", "alice@example.com"],
        ["3f0c9a52-8d1e-4b7a-9c55-0d2e6f1a7b3c", "Alice", "LID"],
    ]
    rows = []
    for parts in lists:
        digest = hashlib.sha256(("".join(parts) + iv).encode()).digest()
        rows.append({"parts": parts, "name": base64.b64encode(digest).decode()})
    seeds = []
    for seed in ("device-seed-42", "x"):
        text = seed + ":" + seed[::-1]
        seeds.append({"seed": seed, "key": base64.b64encode(hashlib.sha256((text + iv).encode()).digest()).decode()})
    return rows, seeds


def asymmetric_vectors(tmp):
    priv = os.path.join(tmp, "rsa.pem")
    run(["genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", priv])
    pub = run(["pkey", "-in", priv, "-pubout"])
    pub_path = tmpfile(tmp, "rsa_pub.pem", pub)
    pkcs1 = run(["rsa", "-pubin", "-in", pub_path, "-RSAPublicKey_out"])
    message = b"sign_data over the Base64 certificate text"
    msg_path = tmpfile(tmp, "msg", message)
    sig = run(["dgst", "-sha256", "-sign", priv, msg_path])
    plain = pattern(500, seed=17)
    blocks = b""
    for start in range(0, len(plain), 214):
        chunk_path = tmpfile(tmp, "chunk", plain[start:start + 214])
        blocks += run(["pkeyutl", "-encrypt", "-pubin", "-inkey", pub_path, "-pkeyopt",
                       "rsa_padding_mode:oaep", "-in", chunk_path])
    rsa = {"private_pem": open(priv).read(), "public_pem": pub.decode(), "public_pkcs1_pem": pkcs1.decode(),
           "message": message.hex(), "signature_b64": base64.b64encode(sig).decode(),
           "oaep_plain": plain.hex(), "oaep_cipher": blocks.hex()}

    ec = []
    for curve, size in (("prime256v1", 32), ("secp384r1", 48)):
        keys = {}
        for side in ("a", "b"):
            path = os.path.join(tmp, "%s_%s.pem" % (curve, side))
            run(["genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:" + curve, "-out", path])
            keys[side] = (open(path).read(), run(["pkey", "-in", path, "-pubout"]).decode(), path)
        b_pub = tmpfile(tmp, "peer.pem", keys["b"][1].encode())
        shared = run(["pkeyutl", "-derive", "-inkey", keys["a"][2], "-peerkey", b_pub])
        assert len(shared) == size
        ec.append({"curve": curve, "a_private_pem": keys["a"][0], "a_public_pem": keys["a"][1],
                   "b_private_pem": keys["b"][0], "b_public_pem": keys["b"][1], "shared": shared.hex()})

    ed_path = os.path.join(tmp, "ed.pem")
    run(["genpkey", "-algorithm", "ED25519", "-out", ed_path])
    ed = {"private_pem": open(ed_path).read(), "public_pem": run(["pkey", "-in", ed_path, "-pubout"]).decode()}
    return rsa, ec, ed


def main():
    with open(os.path.join(ROOT, "config", "settings.json")) as f:
        raw = json.load(f)
    settings = {k: raw[k]["value"] for k in ("iv_string", "handshake_gcm_iv")}
    with tempfile.TemporaryDirectory() as tmp:
        ciphers = cipher_vectors(settings)
        ciphers.append(chacha_vector(tmp))
        names, seeds = storage_vectors(settings)
        rsa, ec, ed = asymmetric_vectors(tmp)
        doc = {
            "_about": "Known answers for tests/base/crypto, written by make_vectors.py from the openssl "
                      "command line, hashlib/hmac and python cryptography. Byte strings are hex.",
            "openssl": run(["version"]).decode().strip(),
            "settings": settings,
            "ciphers": ciphers,
            "digests": digest_vectors(),
            "hmac": hmac_vectors(tmp),
            "pbkdf2": pbkdf2_vectors(),
            "salted_keys": salted_key_vectors(settings),
            "tagged": tagged_vectors(settings),
            "storage_names": names,
            "generated_keys": seeds,
            "rsa": rsa,
            "ec": ec,
            "ed25519": ed,
        }
    with open(OUT, "w") as f:
        json.dump(doc, f, indent=1)
        f.write("\n")
    print("wrote", OUT)
    return 0


if __name__ == "__main__":
    sys.exit(main())
