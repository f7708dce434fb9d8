#!/usr/bin/env python3
"""Writes handshake_vectors.json: known answers of the gateway handshake's key derivations.

Every value is computed with the openssl command line (ECDH with "pkeyutl -derive", digests
with "dgst", HMACs with "mac", RSA-OAEP with "pkeyutl -encrypt", the channel keystream with
"enc -chacha20"); Python only glues the calls together. Keys are made fresh each run, so run it
once and commit the result; the tests read the JSON.
"""
import base64
import json
import os
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))


def run(args, data=None):
    return subprocess.run(["openssl"] + args, input=data, capture_output=True, check=True).stdout


def sha(name, data):
    return run(["dgst", "-" + name, "-binary"], data)


def hmac(digest, key, data):
    return run(["mac", "-digest", digest, "-macopt", "hexkey:" + key.hex(), "-binary", "HMAC"], data)


def main():
    settings = json.load(open(os.path.join(ROOT, "config", "settings.json")))
    prefix = settings["handshake_prefix"]["value"].encode()
    tmp = tempfile.mkdtemp()
    p = lambda n: os.path.join(tmp, n)
    run(["genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", p("client_rsa.pem")])
    run(["pkey", "-in", p("client_rsa.pem"), "-pubout", "-out", p("client_rsa_pub.pem")])
    run(["genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", p("gw_rsa.pem")])
    run(["pkey", "-in", p("gw_rsa.pem"), "-pubout", "-out", p("gw_rsa_pub.pem")])
    for who in ("client", "gw"):
        run(["genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-out", p(who + "_ec.pem")])
        run(["pkey", "-in", p(who + "_ec.pem"), "-pubout", "-out", p(who + "_ec_pub.pem")])
    read = lambda n: open(p(n), "rb").read()
    b64 = lambda b: base64.b64encode(b).decode()

    client_ec_text = b64(read("client_ec_pub.pem"))
    gw_ec_text = b64(read("gw_ec_pub.pem"))
    gateway_public_key = b64(read("gw_rsa_pub.pem"))
    shared_text = "shared-text-of-the-agent-key"
    time_stamp = 1700000000
    alpha = "170141183460469231731687303715884105729"   # 2^127 + 1
    beta = "99999999999999999999999999999999999999"     # 38 digits: smaller although it sorts higher as text
    gw_rand = "GwRand0123456789"
    own_rand = "CliRand012345678"
    beta_plain = ("%d:%s:%s" % (time_stamp + 3, beta, gw_rand)).encode()
    beta_ct = run(["pkeyutl", "-encrypt", "-pubin", "-inkey", p("client_rsa_pub.pem"),
                   "-pkeyopt", "rsa_padding_mode:oaep"], beta_plain)

    shared = run(["pkeyutl", "-derive", "-inkey", p("client_ec.pem"), "-peerkey", p("gw_ec_pub.pem")])
    k1 = sha("sha512", (alpha + beta).encode())          # alpha is the larger number
    k = hmac("SHA512", k1, shared)
    m1 = hmac("SHA512", k1, (gw_ec_text + client_ec_text + shared_text + gateway_public_key).encode())
    m2 = hmac("SHA512", k1, (client_ec_text + gw_ec_text + gateway_public_key + shared_text).encode())
    h = sha("sha512", prefix + k)
    e = hmac("SHA512", h, gw_rand.encode())
    sk = sha("sha256", k)
    mac_own_rand = hmac("SHA512", h, own_rand.encode())
    k1_equal = sha("sha512", (beta + beta).encode())

    # Session form: key and client MAC from a session nonce.
    rnnc = "session-nonce-7f3a"
    cnonce = "123456789012345678901234567890123456789"
    session_key = sha("sha256", prefix + rnnc.encode())
    session_client_mac = hmac("SHA512", rnnc.encode(), cnonce.encode())

    # Channel ciphers: keys from the MACs, IV from their XOR, ChaCha20 keystream starting at
    # block counter 1.
    read_key, write_key = m1[:32], m2[:32]
    iv = bytes(a ^ b for a, b in zip(read_key, write_key))[:12]
    plain = b"POST /createSession.htm HTTP/1.1\r\nHOST: gw\r\n\r\n" * 3
    counter_block = (1).to_bytes(4, "little") + iv
    write_stream = run(["enc", "-chacha20", "-K", write_key.hex(), "-iv", counter_block.hex()], plain)
    read_stream = run(["enc", "-chacha20", "-K", read_key.hex(), "-iv", counter_block.hex()], plain)

    # MACs shorter than the key: the key repeats the MAC from its first byte.
    short_read, short_write = m1[:20], m2[:20]
    cyc = lambda mac: (mac * 2)[:32]
    short_iv = bytes(a ^ b for a, b in zip(cyc(short_read), cyc(short_write)))[:12]
    short_block = (1).to_bytes(4, "little") + short_iv
    short_write_stream = run(["enc", "-chacha20", "-K", cyc(short_write).hex(), "-iv", short_block.hex()], b"hello")

    out = {
        "about": "Written by make_vectors.py with the openssl command line; see there.",
        "client_private_key": b64(read("client_rsa.pem")),
        "gateway_public_key": gateway_public_key,
        "gateway_private_key_pem": read("gw_rsa.pem").decode(),
        "client_ec_private_pem": read("client_ec.pem").decode(),
        "client_ec_text": client_ec_text,
        "gateway_ec_text": gw_ec_text,
        "shared_text": shared_text,
        "time_stamp": time_stamp,
        "alpha": alpha,
        "beta": beta,
        "gateway_rand": gw_rand,
        "own_rand": own_rand,
        "beta_ciphertext": b64(beta_ct),
        "ecdh_secret": shared.hex(),
        "K1": k1.hex(),
        "K": k.hex(),
        "M1": m1.hex(),
        "M2": m2.hex(),
        "H": h.hex(),
        "E": e.hex(),
        "SK": sk.hex(),
        "mac_own_rand": mac_own_rand.hex(),
        "K1_equal_alpha_beta": k1_equal.hex(),
        "session_rnnc": rnnc,
        "session_cnonce": cnonce,
        "session_key": session_key.hex(),
        "session_client_mac": session_client_mac.hex(),
        "channel_plain": b64(plain),
        "channel_write_stream": b64(write_stream),
        "channel_read_stream": b64(read_stream),
        "channel_iv": iv.hex(),
        "short_mac_write_stream": b64(short_write_stream),
    }
    with open(os.path.join(HERE, "handshake_vectors.json"), "w") as f:
        json.dump(out, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
