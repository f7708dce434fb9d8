"""The gateway's side of the channel handshake, both forms, with injectable faults.

Start message from the client: 0x02, flags, 0, 0 (no session: key agreement over the split
key) or 0x82, 0, 0, 0 (with a session: one exchange over the session nonce). Gateway messages
start with a status byte: 0 and the body, or 1 and a 16-bit big-endian error number. Client
messages after the alpha message start with 0 and a 16-bit length; a client that fails sends
its error record instead: 1 and a 16-bit little-endian number.
"""

import asyncio
import base64
import struct
import time

from . import crypto

SUPPORTED_CIPHER = "CHACHA20_POLY1305"


class HandshakeEnded(Exception):
    """The handshake did not complete; the record says why."""


class ClientError(HandshakeEnded):
    def __init__(self, number):
        super().__init__("client error record %d" % number)
        self.number = number


class ServerHandshake:
    def __init__(self, gateway, ch, record):
        self.gw = gateway
        self.ch = ch
        self.rec = record
        self.cfg = gateway.scenario.config
        self.settings = gateway.settings
        self.faults = []
        self.first_sent = False
        self.gcm_iv = self.settings.handshake_gcm_iv.encode("ascii")
        self.prefix = self.settings.handshake_prefix.encode("utf-8")

    # ---- configuration
    def err(self, name):
        return int(self.cfg.get("handshake_errors", {}).get(name, 1))

    def fault(self, kind, step=None):
        for f in self.faults:
            if f["fault"] != kind:
                continue
            at = f.get("at", "any")
            if step is None or at == step or at == "any":
                return f
        return None

    # ---- framing
    async def read_client_message(self, step):
        status = (await self.ch.read_exact(1))[0]
        if status == 1:
            lo, hi = await self.ch.read_exact(2)
            number = lo | (hi << 8)
            self.rec["client_error"] = number
            self.rec["client_error_at"] = step
            raise ClientError(number)
        if status != 0:
            raise HandshakeEnded("client message %s starts with status %d" % (step, status))
        (n,) = struct.unpack(">H", await self.ch.read_exact(2))
        return await self.ch.read_exact(n)

    async def fail(self, step, name_or_number, why):
        number = name_or_number if isinstance(name_or_number, int) else self.err(name_or_number)
        self.rec["error_sent"] = number
        self.rec["failed_at"] = step
        self.rec["reason"] = why
        self.ch.write(b"\x01" + struct.pack(">H", number & 0xFFFF))
        await self.ch.drain()
        await self.ch.wait_closed_by_peer(float(self.cfg.get("linger_s", 5)))
        raise HandshakeEnded(why)

    async def send(self, step, payload):
        """Sends one gateway message (status 0 and payload), applying the faults of the step."""
        first = not self.first_sent
        self.first_sent = True
        for kind in ("error", "silence", "close"):
            f = self.fault(kind, step)
            if f is None or (f.get("at", "any") == "any" and not first):
                continue
            self.rec.setdefault("faults_applied", []).append("%s@%s" % (kind, step))
            if kind == "error":
                await self.fail(step, int(f.get("error", 1)), "scripted error")
            if kind == "close":
                self.rec["failed_at"] = step
                self.ch.close()
                raise HandshakeEnded("scripted close")
            self.rec["failed_at"] = step
            await self.ch.wait_closed_by_peer(float(f.get("timeout_s", 3600)))
            raise HandshakeEnded("scripted silence")
        delay = self.fault("delay", step)
        if delay:
            await asyncio.sleep(float(delay.get("delay_ms", 100)) / 1000.0)
        data = b"\x00" + payload
        noise = self.fault("noise", step)
        if noise:
            # A status other than 0 and 1 with two bytes: the client drops them and waits.
            data = bytes([int(noise.get("status", 2)), 0, 0]) + data
        split = self.fault("split", step)
        if split:
            cuts = split.get("cuts", [len(data) - len(payload) + 2])
            await self.ch.send(data, cuts, int(split.get("delay_ms", 50)))
        else:
            self.ch.write(data)
            await self.ch.drain()

    # ---- the run
    async def run(self):
        """Returns the session the channel is bound to (None without a session)."""
        start = await self.ch.read_exact(4)
        self.rec["start"] = start.hex()
        if start[0] == 0x02:
            self.rec["form"] = "sessionless"
            self.rec["flags"] = start[1]
            return await self._sessionless()
        if start[0] == 0x82:
            self.rec["form"] = "session"
            return await self._session_form()
        self.rec["form"] = "unknown"
        await self.fail("start", "unsupported_start", "start message %s" % start.hex())

    def _choose(self, offered):
        for entry in offered.replace(";", ",").split(","):
            name, _, n = entry.strip().rpartition("-")
            if name.upper() == SUPPORTED_CIPHER and n.isdigit():
                return entry.strip()
        return None

    def _choice_text(self, chosen):
        f = self.fault("cipher_choice")
        return f.get("choice", SUPPORTED_CIPHER) if f else chosen

    def _install(self, gw_mac, client_mac, choice):
        write_key, read_key, iv = crypto.channel_keys(gw_mac, client_mac, choice)
        self.ch.install_ciphers(crypto.StreamCipher(write_key, iv, encrypt=True),
                                crypto.StreamCipher(read_key, iv, encrypt=False))
        self.rec["cipher"] = choice

    async def _session_form(self):
        lt, lc = struct.unpack(">HH", await self.ch.read_exact(4))
        token = (await self.ch.read_exact(lt)).decode("utf-8", "replace")
        frame = await self.ch.read_exact(lc)
        self.faults = self.gw.scenario.match_faults("session")
        self.rec["faults"] = [f["fault"] for f in self.faults]
        session = self.gw.state.session_by_token(token)
        if session is None or not session.valid:
            self.rec["token"] = token
            await self.fail("session_answer", self.cfg.get("unknown_session_status", 35),
                            "unknown or ended session token")
        self.rec["ssnid"] = session.ssnid
        self.rec["session_kind"] = session.kind
        # Tunnel channels present the token of their access server's name: the record says
        # which of the ticket's names the client chose.
        self.rec["token_name"] = next((n for n, t in session.tokens.items() if t == token), None)
        rnnc = session.rnnc.encode("utf-8")
        key = crypto.sha256(self.prefix, rnnc)
        try:
            plain = crypto.gcm_decrypt(key, self.gcm_iv, frame).decode("utf-8")
        except (crypto.CryptoError, UnicodeDecodeError):
            await self.fail("session_answer", "session_frame", "session frame does not decrypt")
        parts = [p for p in plain.split(":") if p]
        if len(parts) < 2:
            await self.fail("session_answer", "session_frame", "session frame lacks two parts")
        cnonce, offered = parts[0], parts[1]
        chosen = self._choose(offered)
        if chosen is None:
            await self.fail("session_answer", "no_cipher", "no common cipher in %r" % offered)
        gwnonce = crypto.random_decimal39()
        choice = self._choice_text(chosen)
        answer = crypto.gcm_encrypt(key, self.gcm_iv, ("%s:%s" % (gwnonce, choice)).encode())
        if self.fault("bad_tag", "session_answer"):
            answer = answer[:-1] + bytes([answer[-1] ^ 0x01])
        await self.send("session_answer", struct.pack(">H", len(answer)) + answer)
        client_mac = crypto.hmac_sha512(rnnc, cnonce.encode("ascii"))
        gw_mac = crypto.hmac_sha512(rnnc, gwnonce.encode("ascii"))
        self._install(gw_mac, client_mac, chosen)
        return session

    async def _sessionless(self):
        lp, lc = struct.unpack(">HH", await self.ch.read_exact(4))
        key_uuid = (await self.ch.read_exact(36)).decode("ascii", "replace")
        client_pub_text = await self.ch.read_exact(lp)
        alpha_ct = await self.ch.read_exact(lc)
        self.rec["uuid"] = key_uuid
        self.faults = self.gw.scenario.match_faults("sessionless", key_uuid)
        self.rec["faults"] = [f["fault"] for f in self.faults]
        key = self.gw.state.key(key_uuid)
        if key is None:
            await self.fail("beta", "unknown_key", "no split key %s" % key_uuid)
        self.rec["key_kind"] = key.kind
        try:
            plain = crypto.rsa_oaep_decrypt(key.gateway_private_key(), alpha_ct).decode("ascii")
            first, last = plain.index(":"), plain.rindex(":")
            if first == 0 or first == last:
                raise ValueError("alpha lacks two separate colons")
            client_time, alpha, rand_c = int(plain[:first]), plain[first + 1:last], plain[last + 1:]
            if not alpha.isdigit():
                raise ValueError("alpha is not decimal")
            client_pub = crypto.load_public_pem(base64.b64decode(client_pub_text, validate=True))
        except (crypto.CryptoError, ValueError, UnicodeDecodeError) as exc:
            await self.fail("beta", "bad_alpha", "alpha: %s" % exc)
        tolerance = int(self.cfg.get("time_tolerance_s", 300))
        tf = self.fault("tolerance")
        if tf:
            tolerance = int(tf.get("tolerance", tolerance))
        now = int(time.time())
        if self.cfg.get("check_client_time", True) and abs(now - client_time) > tolerance:
            await self.fail("beta", "client_time", "client time %d is %d s away" %
                            (client_time, client_time - now))

        # Beta: our EC key, and time, beta and our rand under the client's RSA key.
        gw_ec = crypto.ec_generate(key.curve)
        gw_pub_text = crypto.pem_text(gw_ec.public_key())
        beta = crypto.random_decimal39()
        rand_g = crypto.random_text16(now).decode("ascii")
        skew = self.fault("time_skew")
        gw_time = now + (int(skew.get("skew_s", tolerance + 10)) if skew else 0)
        beta_plain = "%d:%s:%s" % (gw_time, beta, rand_g)
        bp = self.fault("beta_plaintext")
        if bp:
            beta_plain = bp.get("text", beta_plain)
        beta_ct = crypto.rsa_oaep_encrypt(key.client_public_key(), beta_plain.encode("ascii"))
        await self.send("beta", struct.pack(">HHH", len(gw_pub_text), len(beta_ct), tolerance)
                        + gw_pub_text + beta_ct)

        shared = crypto.ecdh(gw_ec, client_pub)
        a, b = int(alpha), int(beta)
        # The larger number's digits first; with equal numbers beta comes first.
        larger, smaller = (alpha, beta) if a > b else (beta, alpha)
        k1 = crypto.sha512(larger.encode("ascii"), smaller.encode("ascii"))
        k = crypto.hmac_sha512(k1, shared)
        shared_text = key.shared_text.encode("utf-8")
        gw_pub_field = key.gateway_public_key.encode("ascii")

        m1 = await self.read_client_message("m1")
        expected_m1 = crypto.hmac_sha512(k1, gw_pub_text, client_pub_text, shared_text,
                                         gw_pub_field)
        if not crypto.equal(m1, expected_m1):
            await self.fail("m2", "bad_m1", "M1 does not verify")
        m2 = crypto.hmac_sha512(k1, client_pub_text, gw_pub_text, gw_pub_field, shared_text)
        if self.fault("wrong_m2"):
            m2 = m2[:-1] + bytes([m2[-1] ^ 0x01])
        if self.fault("m2_length"):
            m2 = m2[:63]
        await self.send("m2", struct.pack(">H", len(m2)) + m2)

        h = crypto.sha512(self.prefix, k)
        e = await self.read_client_message("e")
        if not crypto.equal(e, crypto.hmac_sha512(h, rand_g.encode("ascii"))):
            await self.fail("mac_e", "bad_e", "E does not verify")
        mac_c = crypto.hmac_sha512(h, rand_c.encode("ascii"))
        if self.fault("wrong_mac_e"):
            mac_c = mac_c[:-1] + bytes([mac_c[-1] ^ 0x01])
        await self.send("mac_e", struct.pack(">H", len(mac_c)) + mac_c)

        sk = crypto.sha256(k)
        msg8 = await self.read_client_message("nonce")
        try:
            plain = crypto.gcm_decrypt(sk, self.gcm_iv, msg8).decode("utf-8")
        except (crypto.CryptoError, UnicodeDecodeError):
            await self.fail("final", "bad_nonce", "client nonce message does not decrypt")
        parts = [p for p in plain.split(":") if p]
        if len(parts) < 2:
            await self.fail("final", "bad_nonce", "client nonce message lacks two parts")
        cnonce, offered = parts[0], parts[1]
        chosen = self._choose(offered)
        if chosen is None:
            await self.fail("final", "no_cipher", "no common cipher in %r" % offered)
        gwnonce = crypto.random_decimal39()
        final = crypto.gcm_encrypt(sk, self.gcm_iv,
                                   ("%s:%s" % (gwnonce, self._choice_text(chosen))).encode())
        if self.fault("bad_tag", "final"):
            final = final[:-1] + bytes([final[-1] ^ 0x01])
        await self.send("final", struct.pack(">H", len(final)) + final)
        self._install(crypto.hmac_sha512(h, gwnonce.encode("ascii")),
                      crypto.hmac_sha512(h, cnonce.encode("ascii")), chosen)
        self.rec["key_uuid"] = key.uuid
        return None
