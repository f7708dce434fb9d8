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
import reference_engine as ref
from testgateway import agent_info, crypto, split_key
from testgateway import engine_crypto as ec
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


# RFC 6238, appendix B: the seeds (ASCII) and the 8-digit codes at each time.
RFC6238_SEEDS = {"SHA-1": b"12345678901234567890", "SHA-256": b"12345678901234567890123456789012",
                 "SHA-512": b"1234567890123456789012345678901234567890123456789012345678901234"}
RFC6238 = [(59, "94287082", "46119246", "90693936"),
           (1111111109, "07081804", "68084774", "25091201"),
           (1111111111, "14050471", "67062674", "99943326"),
           (1234567890, "89005924", "91819424", "93441116"),
           (2000000000, "69279037", "90698825", "38618901"),
           (20000000000, "65353130", "77737706", "47863826")]


class EngineKnownAnswers(unittest.TestCase):
    """The challenge engine's derivations, the gateway's and the reference client's, against
    the openssl vectors and RFC 6238."""

    @classmethod
    def setUpClass(cls):
        cls.v = load_vectors()
        cls.s = Settings(common.SETTINGS_FILE)

    def test_answer_digests_and_the_extra_verification_token(self):
        v = self.v
        for names, want in ((["SHA-256"], "answer_digest_sha256"),
                            (["SHA-256", "SHA-512"], "answer_digest_sha256_sha512"),
                            (["NO-SUCH", "SHA-256", "MD2"], "answer_digest_sha256")):
            self.assertEqual(ec.answer_digest(v["engine_answer"], names, v["engine_salt_b64"]),
                             v[want], names)
            self.assertEqual(ref.digest_chain(v["engine_answer"], names, v["engine_salt_b64"]),
                             v[want], names)
        # A salt that is not Base64 counts as none; no known digest gives the text itself.
        self.assertEqual(ec.answer_digest(v["engine_answer"], ["SHA-1"], "not base64!"),
                         v["answer_digest_unsalted_sha1"])
        self.assertEqual(ec.answer_digest("abc", ["NO-SUCH"], v["engine_salt_b64"]),
                         base64.b64encode(b"abc").decode())
        self.assertEqual(ec.extra_verification_token(v["engine_entropy"], self.s),
                         v["extra_verification_token"])

    def test_user_data_both_ways(self):
        v = self.v
        text = base64.b64decode(v["split_key_b64"]).decode()
        for spec, want in (("AES/256/CFB/NoPadding:SHA-256", "user_data_cfb"),
                           ("AES/128/CBC/PKCS7Padding:SHA-1", "user_data_cbc")):
            self.assertEqual(ec.user_data_encrypt(text, v["engine_secret"], spec,
                                                  v["engine_salt_b64"]), v[want], spec)
            self.assertEqual(ref.user_data_close(text, v["engine_secret"], spec,
                                                 v["engine_salt_b64"]), v[want], spec)
            self.assertEqual(ec.user_data_decrypt(v[want], v["engine_secret"], spec,
                                                  v["engine_salt_b64"]).decode(), text)
        with self.assertRaises(ec.EngineCryptoError):      # PBKDF2 needs the spec's digest
            ec.user_data_encrypt(text, "x", "AES/256/CFB/NoPadding", v["engine_salt_b64"])
        with self.assertRaises(ec.EngineCryptoError):
            ec.user_data_decrypt(v["user_data_cbc"], "wrong", "AES/128/CBC/PKCS7Padding:SHA-1",
                                 v["engine_salt_b64"])

    def test_sealed_texts_otp_value_and_sim_token(self):
        v, iv = self.v, self.s.iv_string
        self.assertEqual(ec.session_seal(v["engine_secret"], v["engine_session_key"], iv),
                         v["session_sealed"])
        self.assertEqual(ref.seal(v["engine_secret"], v["engine_session_key"], iv),
                         v["session_sealed"])
        self.assertEqual(ec.session_open(v["session_sealed"], v["engine_session_key"], iv),
                         v["engine_secret"].encode())
        self.assertEqual(ec.secret_data_seal(v["engine_secret"], self.s), v["secret_data_sealed"])
        self.assertEqual(ec.otp_value(v["engine_otp_code"]), v["otp_value"])
        app_id, device, puid, epoch = v["sim_payload"].split(":")
        self.assertEqual(ec.sim_payload(app_id, device, puid, epoch), v["sim_payload"])
        self.assertEqual(ec.sim_payload_digest(v["sim_payload"], iv), v["sim_payload_digest"])
        self.assertEqual(ec.sim_token_make(v["sim_payload_digest"], epoch,
                                           v["engine_session_key"], iv), v["sim_token"])
        self.assertEqual(ref.sim_token(app_id, device, puid, epoch, v["engine_session_key"], iv),
                         v["sim_token"])
        self.assertEqual(ec.sim_token_open(v["sim_token"], v["engine_session_key"], iv),
                         (v["sim_payload_digest"], epoch))

    def test_time_based_codes_against_rfc_6238(self):
        for t, *codes in RFC6238:
            for (digest, seed), want in zip(RFC6238_SEEDS.items(), codes):
                b64 = base64.b64encode(seed).decode()
                got, left = ec.totp_code(b64, t, 30, 8, 0, digest)
                self.assertEqual(got, want, (digest, t))
                self.assertEqual(ref.totp(b64, t, 30, 8, 0, digest), want, (digest, t))
                self.assertEqual(left, 30 - t % 30)
        # The usual SHA-1 configuration (offset byte 19, mask 15) is plain RFC 6238; the first
        # and the last second of a step.
        b64 = base64.b64encode(RFC6238_SEEDS["SHA-1"]).decode()
        self.assertEqual(ec.totp_code(b64, 59, 30, 8, 0, "SHA-1", 19, 15)[0], "94287082")
        self.assertEqual(ec.totp_code(b64, 60, 30, 6, 0)[1], 30)
        self.assertEqual(ec.totp_code(b64, 89, 30, 6, 0)[1], 1)
        # An offset that would read past the digest is refused, not computed.
        with self.assertRaises(ec.EngineCryptoError):
            ec.totp_code(b64, 59, 30, 6, 0, "SHA-1", 19, 0xFF)
        with self.assertRaises(ec.EngineCryptoError):
            ec.totp_code(b64, 59, 30, 6, 0, "MD5")


if __name__ == "__main__":
    unittest.main()
