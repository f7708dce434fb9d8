"""The gateway's key derivations against vectors computed with the openssl command line
(kat/make_vectors.sh), and the channel cipher against OpenSSL's EVP ChaCha20-Poly1305 run the
way the client runs it."""

import base64
import json
import os
import subprocess
import tempfile
import unittest

import common
import evp
from testgateway import agent_info, crypto, split_key
from testgateway.settings import Settings

KAT = os.path.join(common.GATEWAY_DIR, "kat")
INPUTS = os.path.join(KAT, "inputs")


def load_vectors():
    with open(os.path.join(KAT, "vectors.json")) as f:
        return json.load(f)


def pem(name):
    with open(os.path.join(INPUTS, name), "rb") as f:
        return f.read()


class KnownAnswers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.v = load_vectors()
        cls.s = Settings(common.SETTINGS_FILE)

    def hx(self, name):
        return bytes.fromhex(self.v[name])

    def test_vectors_belong_to_the_current_settings(self):
        # Vectors made with other settings would compare against the wrong values.
        self.assertEqual(self.v["iv_hex"], self.s.iv_string.encode().hex(),
                         "settings changed: run kat/make_vectors.sh again")
        self.assertEqual(self.v["gcm_iv_hex"], self.s.handshake_gcm_iv.encode().hex())

    def test_salted_private_keys(self):
        self.assertEqual(crypto.salted_private_key(self.s, 1), self.hx("salted_key_mode1"))
        self.assertEqual(crypto.salted_private_key(self.s, 0), self.hx("salted_key_mode0"))
        self.assertEqual(crypto.salted_private_key(self.s, 2), self.hx("salted_key_mode0"))
        self.assertEqual(crypto.salted_private_key(self.s, 0, self.s.iv_string.encode()),
                         self.hx("secret_data_key"))

    def test_agent_information_both_ways(self):
        text = base64.b64decode(self.v["split_key_b64"]).decode()
        self.assertEqual(agent_info.encrypt_layer(self.s, 0, text.encode()), self.v["agent_zavrid"])
        plain = base64.b64decode(self.v["agent_json_b64"])
        self.assertEqual(agent_info.encrypt_layer(self.s, 1, plain), self.v["agent_info"])
        uuid, key_text = agent_info.read(self.s, self.v["agent_info"])
        self.assertEqual((uuid, key_text), (self.v["key_uuid"], text))
        parsed = split_key.parse(key_text)
        self.assertEqual(parsed["id"], self.v["key_id"])
        self.assertEqual(parsed["gateway_public_key"], self.v["gateway_public_key_field"])

    def test_key_agreement_without_session(self):
        v = self.v
        gw_ec = crypto.load_private_pem(pem("gateway_ec.pem"))
        client_pub = crypto.load_public_pem(base64.b64decode(v["client_pub_text"]))
        shared = crypto.ecdh(gw_ec, client_pub)
        self.assertEqual(shared, self.hx("ecdh_shared"))
        self.assertEqual(crypto.pem_text(gw_ec.public_key()).decode(), v["gateway_pub_text"])
        k1 = crypto.sha512(v["alpha"].encode(), v["beta"].encode())
        self.assertEqual(k1, self.hx("k1"))
        k = crypto.hmac_sha512(k1, shared)
        self.assertEqual(k, self.hx("k"))
        gp, cp = v["gateway_pub_text"].encode(), v["client_pub_text"].encode()
        st, gk = v["shared_text"].encode(), v["gateway_public_key_field"].encode()
        self.assertEqual(crypto.hmac_sha512(k1, gp, cp, st, gk), self.hx("m1"))
        self.assertEqual(crypto.hmac_sha512(k1, cp, gp, gk, st), self.hx("m2"))
        h = crypto.sha512(self.s.handshake_prefix.encode(), k)
        self.assertEqual(h, self.hx("h"))
        self.assertEqual(crypto.hmac_sha512(h, v["rand_g"].encode()), self.hx("mac_e"))
        self.assertEqual(crypto.hmac_sha512(h, v["rand_c"].encode()),
                         self.hx("mac_over_client_rand"))
        sk = crypto.sha256(k)
        self.assertEqual(sk, self.hx("sk"))
        iv = self.s.handshake_gcm_iv.encode()
        for nonce, body in ((v["cnonce"], "nonce_body"), (v["gwnonce"], "final_body")):
            sealed = crypto.gcm_encrypt(sk, iv, ("%s:%s" % (nonce, v["cipher_list"])).encode())
            self.assertEqual(sealed[:-12], self.hx(body))
            # The 12-byte tag verifies in OpenSSL's own GCM, as the client checks it.
            self.assertEqual(evp.gcm_decrypt(sk, iv, sealed),
                             ("%s:%s" % (nonce, v["cipher_list"])).encode())
        self.assertEqual(crypto.hmac_sha512(h, v["cnonce"].encode()), self.hx("client_mac"))
        self.assertEqual(crypto.hmac_sha512(h, v["gwnonce"].encode()), self.hx("gateway_mac"))

    def check_channel(self, client_mac, gateway_mac, iv_name, c2g, g2c):
        # The gateway writes with its own MAC's key and reads with the client's.
        write_key, read_key, iv = crypto.channel_keys(client_mac, gateway_mac,
                                                      self.v["cipher_list"])
        self.assertEqual(iv, self.hx(iv_name))
        gw_write = crypto.StreamCipher(read_key, iv, encrypt=True)
        gw_read = crypto.StreamCipher(write_key, iv, encrypt=False)
        zeros = bytes(300)
        self.assertEqual(gw_write.update(zeros[:7]) + gw_write.update(zeros[7:]), self.hx(g2c))
        self.assertEqual(gw_read.update(zeros[:100]) + gw_read.update(zeros[100:]), self.hx(c2g))
        # OpenSSL's ChaCha20-Poly1305 run with updates only gives the same streams, in pieces
        # of odd sizes as well, which pins the block counter the data starts at.
        ev = evp.chacha_stream(write_key, iv, True)
        self.assertEqual(b"".join(ev.update(zeros[i:i + 37]) for i in range(0, 300, 37)),
                         self.hx(c2g))

    def test_channel_ciphers_without_session(self):
        v = self.v
        self.assertEqual(self.v["client_write_key"], v["client_mac"][:64])
        self.check_channel(self.hx("client_mac"), self.hx("gateway_mac"), "channel_iv",
                           "keystream_client_to_gateway", "keystream_gateway_to_client")

    def test_session_form(self):
        v = self.v
        rnnc = v["rnnc"].encode()
        key = crypto.sha256(self.s.handshake_prefix.encode(), rnnc)
        self.assertEqual(key, self.hx("session_key"))
        iv = self.s.handshake_gcm_iv.encode()
        frame = evp.gcm_encrypt(key, iv, ("%s:%s" % (v["cnonce"], v["cipher_list"])).encode())
        self.assertEqual(frame[:-12], self.hx("session_frame_body"))
        self.assertEqual(crypto.gcm_decrypt(key, iv, frame).decode().split(":")[0], v["cnonce"])
        answer = crypto.gcm_encrypt(key, iv, ("%s:%s" % (v["gwnonce"], v["cipher_list"])).encode())
        self.assertEqual(answer[:-12], self.hx("session_answer_body"))
        cm = crypto.hmac_sha512(rnnc, v["cnonce"].encode())
        gm = crypto.hmac_sha512(rnnc, v["gwnonce"].encode())
        self.assertEqual((cm, gm), (self.hx("session_client_mac"), self.hx("session_gateway_mac")))
        self.check_channel(cm, gm, "session_channel_iv", "session_keystream_client_to_gateway",
                           "session_keystream_gateway_to_client")

    def test_gcm_tag_mismatch_is_refused(self):
        key, iv = self.hx("sk"), self.s.handshake_gcm_iv.encode()
        sealed = bytearray(crypto.gcm_encrypt(key, iv, b"1:CHACHA20_POLY1305-32"))
        sealed[-1] ^= 1
        with self.assertRaises(crypto.CryptoError):
            crypto.gcm_decrypt(key, iv, bytes(sealed))

    def test_rand_text(self):
        self.assertEqual(crypto.random_text16(int(self.v["alpha_time"]), self.v["rand_decimal"]),
                         self.v["rand_text"].encode())

    def test_rsa_oaep_chunks_both_ways(self):
        gw_rsa = crypto.load_private_pem(pem("gateway_rsa.pem"))
        self.assertEqual(crypto.rsa_oaep_decrypt(gw_rsa, self.hx("random_alpha_ciphertext")),
                         self.v["alpha_plain"].encode())
        self.assertEqual(crypto.rsa_oaep_decrypt(gw_rsa, self.hx("random_long_ciphertext")),
                         b"r" * 500)
        # Ours: 500 bytes are three blocks (214 + 214 + 72), each opened by openssl pkeyutl.
        client_rsa = crypto.load_private_pem(pem("client_rsa.pem"))
        data = bytes(range(250)) * 2
        sealed = crypto.rsa_oaep_encrypt(client_rsa.public_key(), data)
        self.assertEqual(len(sealed), 768)
        out = b""
        for i in range(0, 768, 256):
            out += subprocess.run(
                ["openssl", "pkeyutl", "-decrypt", "-inkey", os.path.join(INPUTS, "client_rsa.pem"),
                 "-pkeyopt", "rsa_padding_mode:oaep"], input=sealed[i:i + 256],
                stdout=subprocess.PIPE, check=True).stdout
        self.assertEqual(out, data)

    def test_committed_vectors_are_what_the_script_makes(self):
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "v.json")
            subprocess.run(["bash", os.path.join(KAT, "make_vectors.sh"), out], check=True,
                           stdout=subprocess.DEVNULL)
            with open(out) as f:
                fresh = json.load(f)
        for k, want in self.v.items():
            if not k.startswith("random_") and k != "openssl":
                self.assertEqual(fresh[k], want, k)


if __name__ == "__main__":
    unittest.main()
