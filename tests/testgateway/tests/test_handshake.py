"""Both handshake forms against an independent client, HTTP over the channel ciphers, TLS in
front, and every scripted handshake fault as the client sees it."""

import json
import socket
import ssl
import unittest

import common
import reference_client as rc
from testgateway import TestGateway
from testgateway import wire


class Handshake(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fx = common.fixtures()
        cls.gw = TestGateway(fixtures=cls.fx).start()

    @classmethod
    def tearDownClass(cls):
        cls.gw.stop()

    def setUp(self):
        self.gw.clear()

    def last_handshake(self, outcome_count=1):
        self.gw.wait("handshakes", outcome_count, timeout_s=10)
        return self.gw.handshakes()[-1]

    def test_both_forms_carry_http_over_the_channel_ciphers(self):
        c = common.client(self.gw)
        init = common.create_session(c, self.gw, self.fx)
        self.assertEqual(c.server_name, "testgw-1")
        # A second request on the same channel: keep-alive and a continuous keystream.
        r = c.request("/__testgw/echo", body=b"x" * 70000)
        self.assertEqual(r.body, b"x" * 70000)
        s = common.Session(self.gw, self.fx, init, c.server_name)
        c2 = s.channel()
        for i in range(3):
            r = c2.request("/auditInfo.htm", s.headers(), body={"n": i})
            self.assertEqual((r.status, r.return_code), (200, 0))
        hs = self.gw.handshakes()
        self.assertEqual([h["form"] for h in hs], ["sessionless", "session"])
        self.assertEqual(hs[0]["uuid"], self.fx.agent_uuid)
        self.assertEqual(hs[1]["ssnid"], init["ticket"]["ssnid"])
        self.assertTrue(all(h["outcome"] == "ok" for h in hs))
        reqs = self.gw.requests(path="/auditInfo.htm")
        self.assertEqual([json.loads(r["body"])["n"] for r in reqs], [0, 1, 2])
        self.assertEqual(reqs[0]["problems"], [])
        self.assertEqual([n for n, _ in reqs[0]["headers"]][:4],
                         ["HOST", "CLIENT-TIMESTAMP", "API-SDK-VERSION", "SSN-TOKEN"])

    def test_user_key_and_key_upgrade_flag(self):
        c = common.client(self.gw)
        c.handshake_sessionless(self.fx.user_split_key_text("alice"), flags=0x40)
        hs = self.last_handshake()
        self.assertEqual((hs["key_kind"], hs["flags"], hs["outcome"]), ("user", 0x40, "ok"))

    def test_gateway_refusals(self):
        cases = [
            ("unknown key", dict(key="unknown"), 10),
            ("client clock off", dict(time_offset=-1000), 12),
            ("wrong M1", dict(corrupt="m1"), 13),
        ]
        for name, kw, number in cases:
            with self.subTest(name):
                self.gw.clear("records")
                c = common.client(self.gw)
                text = self.fx.agent_split_key_text()
                if kw.pop("key", None):
                    text = "00000000-0000-4000-8000-000000000000" + text[36:]
                with self.assertRaises(rc.GatewayStatus) as cm:
                    c.handshake_sessionless(text, **kw)
                self.assertEqual(cm.exception.number, number)
                c.close()
                hs = self.last_handshake()
                self.assertEqual((hs["outcome"], hs["error_sent"]), ("failed", number))

    def test_unknown_session_token_is_a_timed_out_session(self):
        c = common.client(self.gw)
        ticket = {"rnnc": "nope", "ssntoken": [{"gw_name": "testgw-1", "token": "forged"}]}
        with self.assertRaises(rc.GatewayStatus) as cm:
            c.handshake_session(ticket, "testgw-1")
        self.assertEqual(cm.exception.number, 35)

    def test_scripted_faults_as_the_client_sees_them(self):
        # (fault rule, form, what the reference client raises, number, client error record)
        cases = [
            (dict(fault="error", at="beta", error=43), "sessionless", rc.GatewayStatus, 43, None),
            (dict(fault="error", at="final", error=7), "sessionless", rc.GatewayStatus, 7, None),
            (dict(fault="wrong_m2"), "sessionless", rc.HandshakeFault, 338, 338),
            (dict(fault="m2_length"), "sessionless", rc.HandshakeFault, 338, 338),
            (dict(fault="wrong_mac_e"), "sessionless", rc.HandshakeFault, 341, 341),
            (dict(fault="time_skew", skew_s=10), "sessionless", rc.HandshakeFault, 313, 313),
            (dict(fault="beta_plaintext", text="1700000000:123"), "sessionless",
             rc.HandshakeFault, 331, 331),
            (dict(fault="bad_tag", at="final"), "sessionless", rc.HandshakeFault, 3017, 3017),
            (dict(fault="bad_tag", at="session_answer"), "session", rc.HandshakeFault, 3017,
             3017),
            (dict(fault="error", error=59), "session", rc.GatewayStatus, 59, None),
        ]
        c0 = common.client(self.gw)
        init = common.create_session(c0, self.gw, self.fx)
        for spec, form, exc, number, record in cases:
            with self.subTest(spec):
                # Only c0 is left open: the connection of the row before has been seen to end,
                # so the one closed below is this row's own.
                self.gw.wait("open_connections", 1, at_most=True)
                self.gw.clear()
                self.gw.fault(form=form, times=1, **spec)
                if spec["fault"] == "time_skew":
                    self.gw.configure(time_tolerance_s=5)
                c = common.client(self.gw)
                with self.assertRaises(exc) as cm:
                    if form == "session":
                        c.handshake_session(init["ticket"], "testgw-1")
                    else:
                        c.handshake_sessionless(self.fx.agent_split_key_text())
                self.assertEqual(cm.exception.number, number)
                c.close()
                # The record is complete once the gateway has seen the connection end.
                self.gw.wait("closed_connections", 1)
                hs = self.last_handshake()
                self.assertEqual(hs.get("client_error"), record)
                self.assertNotEqual(hs["outcome"], "ok")
                self.gw.configure(time_tolerance_s=300)

    def test_noise_and_split_messages_still_complete(self):
        self.gw.fault(fault="noise", times=1)
        self.gw.fault(fault="split", cuts=[1, 3, 5], delay_ms=30, times=1)
        c = common.client(self.gw)
        init = common.create_session(c, self.gw, self.fx)
        self.gw.fault(fault="split", at="session_answer", delay_ms=50, times=1)
        c2 = common.client(self.gw)
        c2.handshake_session(init["ticket"], "testgw-1")
        self.assertEqual(c2.request("/__testgw/echo", body=b"abc").body, b"abc")

    def test_silence_and_close(self):
        self.gw.fault(fault="silence", at="m2", times=1)
        c = common.client(self.gw)
        c.sock.settimeout(0.5)
        with self.assertRaises(socket.timeout):
            c.handshake_sessionless(self.fx.agent_split_key_text())
        c.close()
        hs = self.last_handshake()
        self.assertEqual((hs["failed_at"], hs["outcome"]), ("m2", "failed"))
        self.gw.clear()
        self.gw.fault(fault="close", at="beta", times=1)
        c = common.client(self.gw)
        with self.assertRaises((EOFError, ConnectionError)):
            c.handshake_sessionless(self.fx.agent_split_key_text())


class TlsInFront(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fx = common.fixtures()

    def context(self, with_cert):
        ctx = ssl.create_default_context(cafile=self.fx.tls_file("ca_cert"))
        if with_cert:
            ctx.load_cert_chain(self.fx.tls_file("client_cert"), self.fx.tls_file("client_key"))
        return ctx

    def test_client_certificate_modes(self):
        # mode -> (the certificate seen with one, whether a client without one gets in)
        cases = {"none": (None, True), "optional": ("test-client", True),
                 "required": ("test-client", False)}
        for mode, (seen, anonymous_ok) in cases.items():
            with self.subTest(mode), TestGateway(fixtures=self.fx, scenario={
                    "tls": {"enabled": True, "client_cert": mode}}) as gw:
                c = common.client(gw, tls=self.context(True))
                common.create_session(c, gw, self.fx)
                conn = gw.connections()[-1]
                self.assertTrue(conn["tls"])
                self.assertEqual((conn["client_cert"] or {}).get("commonName"), seen)
                if anonymous_ok:
                    c = common.client(gw, tls=self.context(False))
                    common.create_session(c, gw, self.fx)
                    self.assertIsNone(gw.connections()[-1]["client_cert"])
                    continue
                with self.assertRaises((ssl.SSLError, ConnectionError, EOFError)):
                    c = common.client(gw, tls=self.context(False))
                    c.handshake_sessionless(self.fx.agent_split_key_text())
                self.assertIn("PEER_DID_NOT_RETURN_A_CERTIFICATE",
                              " ".join(e.get("exception") or "" for e in gw.events()))


class ErrorRecordAfterTheLastMessage(unittest.TestCase):
    """The first piece after the ciphers are installed is either the client's error record (in
    clear) or the start of a request (enciphered); a record whose bytes happen to decipher to
    capitals is still a record."""

    class _Transport:
        def get_extra_info(self, name):
            return None

        def pause_reading(self):
            pass

        def resume_reading(self):
            pass

    class _Cipher:
        def __init__(self, plain):
            self.plain = plain

        def update(self, data):
            return self.plain[:len(data)]

    def test_the_first_piece_is_a_record_unless_it_deciphers_to_a_method(self):
        record = bytes([0x01, 3021 & 0xff, 3021 >> 8])
        # (raw piece, what it deciphers to, the record's number or None for request bytes)
        cases = [
            (record, b"\x8f\x12\xe0", 3021),
            (record, b"QXZ", 3021),
            (record, b"GET", None),
            (b"\x01" + b"\x00" * 17, b"POST / HTTP/1.1\r\n", None),
            (b"\x02" + b"\x00" * 17, b"\x8f" * 18, None),
        ]
        for raw, plain, number in cases:
            with self.subTest(plain=plain):
                ch = wire.Channel(self._Transport(), None)
                ch.install_ciphers(self._Cipher(b""), self._Cipher(plain))
                ch._received(memoryview(raw))
                if number is None:
                    self.assertIsNone(ch._end)
                    self.assertEqual(b"".join(ch._pieces), plain)
                else:
                    self.assertIsInstance(ch._end, wire.LateClientError)
                    self.assertEqual(ch._end.number, number)


if __name__ == "__main__":
    unittest.main()
