"""The session API over real channels: what it hands out stays consistent across requests, and
scripted replies change exactly what they say."""

import json
import socket
import time
import unittest

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.x509.oid import NameOID

import common
import reference_client as rc
from testgateway import TestGateway


def make_csr(cn):
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    csr = (x509.CertificateSigningRequestBuilder()
           .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)]))
           .sign(key, hashes.SHA256()))
    return csr.public_bytes(serialization.Encoding.PEM).decode()


class ServiceList(unittest.TestCase):
    def test_both_session_replies_carry_the_tunnelled_services(self):
        fx = common.fixtures()
        with TestGateway(scenario=common.scenario_file("services.json"), fixtures=fx) as gw:
            s, init = common.app_session(gw, fx)
            s.user_id = "alice"
            r = s.channel(use_user=False).request(
                "/createUserSession.htm", s.headers(),
                body={"user_id": "alice", "sdk_logs": {"sdk_logs": []}})
            for doc, names in ((init, ["intranet", "webmail", "api"]),
                               (r.json(), ["intranet", "webmail", "api", "reports"])):
                # The configuration travels as JSON text inside the object.
                tc = json.loads(doc["vunt_config"]["tunnel_config"])
                access = tc["tunnel_access"][0]
                self.assertEqual([t["service_name"] for t in access["tunnel_list"]], names)
                self.assertEqual(access["access_hnip_port"],
                                 [{"access_hnip": "127.0.0.1", "access_port": str(gw.port)}])
                self.assertEqual([t["service_type"] for t in access["tunnel_list"][:3]],
                                 ["portf", "proxy", "rest"])
                # A tunnel channel's handshake presents the token named like its access
                # server: the tickets must carry one.
                ticket = json.loads(doc["session_ticket"])
                self.assertIn(access["access_name"],
                              [t["gw_name"] for t in ticket["ssntoken"]])


class SessionApi(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fx = common.fixtures()
        cls.gw = TestGateway(fixtures=cls.fx).start()

    @classmethod
    def tearDownClass(cls):
        cls.gw.stop()

    def setUp(self):
        self.gw.clear()

    def app_session(self, tag="NOT_AVAILABLE"):
        c = common.client(self.gw)
        init = common.create_session(c, self.gw, self.fx, tag)
        return common.Session(self.gw, self.fx, init, c.server_name), init, c

    def user_session(self, s, user="alice", csr=None):
        s.user_id = user
        c = s.channel(use_user=False)
        body = {"user_id": user, "timestamp": "now", "sdk_logs": {"sdk_logs": []}}
        if csr:
            body["mtls_csr_info"] = csr
        h = s.headers() + [("HASHF", "[SHA-256]"), ("ZAVRID-VERSION", "V6")]
        r = c.request("/createUserSession.htm", h, body=body)
        self.assertEqual((r.status, r.return_code), (200, 0), r.body)
        doc = r.json()
        s.user = json.loads(doc["session_ticket"])
        return doc, c

    def test_devices_agents_and_users_keep_their_ids_and_keys(self):
        s1, init1, _ = self.app_session()
        s2, init2, _ = self.app_session(tag=init1["device_id"])
        s3, init3, _ = self.app_session()
        self.assertEqual(init2["device_id"], init1["device_id"])
        self.assertNotEqual(init3["device_id"], init1["device_id"])
        k1, k2, k3 = init1["privacy_keys"], init2["privacy_keys"], init3["privacy_keys"]
        self.assertEqual(k1["device"], k2["device"])
        self.assertNotEqual(k1["device"], k3["device"])
        self.assertEqual(k1["agent"], k3["agent"])
        self.assertNotEqual(k1["session"], k2["session"])
        for init in (init1, init2):
            t = init["ticket"]
            self.assertEqual(sorted(t), ["hashf", "rnnc", "ssnid", "ssntoken"])
            self.assertEqual(t["ssntoken"][0]["gw_name"], "testgw-1")
            self.assertEqual(json.loads(init["init_chlng"])["chlng"][0]["chlng_name"],
                             "checkuser")
        u1, _ = self.user_session(s1)
        u2, _ = self.user_session(s2)
        self.assertEqual(u1["privacy_keys"]["user"], u2["privacy_keys"]["user"])
        self.assertNotEqual(u1["privacy_keys"]["session"], u2["privacy_keys"]["session"])
        self.assertEqual([r["problems"] for r in self.gw.requests()], [[]] * 5)

    def test_user_session_signs_the_certificate_request(self):
        s, _, _ = self.app_session()
        doc, _ = self.user_session(s, csr=make_csr("alice"))
        signed = json.loads(doc["mtls_signed_cert"])
        cert = x509.load_pem_x509_certificate(signed["signed_cert"].encode())
        ca = x509.load_pem_x509_certificate(signed["mtls_ca_cert_chain"][0].encode())
        ca.public_key().verify(cert.signature, cert.tbs_certificate_bytes, padding.PKCS1v15(),
                               cert.signature_hash_algorithm)
        self.assertEqual(cert.subject.get_attributes_for_oid(NameOID.COMMON_NAME)[0].value,
                         "alice")
        self.assertIn("mtls_cert_signing_ts", signed)
        tokens = doc["token_response"]
        self.assertTrue(tokens["access_token"].count(".") == 2 and tokens["refresh_token"])
        rec = self.gw.requests(path="/createUserSession.htm")[0]
        self.assertEqual(json.loads(rec["body"])["mtls_csr_info"][:35],
                         "-----BEGIN CERTIFICATE REQUEST-----")
        self.assertEqual(rec["session_kind"], "app")

    def test_user_channel_push_refresh_and_log_off(self):
        s, init, _ = self.app_session()
        doc, _ = self.user_session(s)
        push = s.channel()                      # session form with the user's ticket
        r = push.request("/subscribeForServerEvents.htm", s.headers() + [
            ("CONNECTION", "keep-alive"), ("REGISTER-CHANNEL", "true"),
            ("UPDATE-IDLE-TIMEOUT", "false")])
        self.assertEqual(r.json()["status_code"], 100)
        self.gw.wait("push_channels", 1)
        pushed = self.gw.push({"body": {"status_code": 100, "message": "bye",
                                        "req_type": "cache_cleanup"}}, kind="user")
        self.assertEqual(len(pushed), 1)
        m = push.response()
        self.assertEqual((m.return_code, m.json()["req_type"]), (0, "cache_cleanup"))

        c = s.channel()
        r = c.request("/subscribeForServerEvents.htm", s.headers() + [
            ("REGISTER-CHANNEL", "false"), ("UPDATE-IDLE-TIMEOUT", "true")])
        self.assertEqual(r.json()["status_code"], 100)
        r = c.request("/deviceDetails.htm", s.headers())
        self.assertEqual(r.json()["status_code"], 100)

        old = doc["token_response"]["refresh_token"]
        body = {"client_timestamp": "t", "api_sdk_version": "25.10.03",
                "session_id": s.user["ssnid"], "device_details": "EMPTY",
                "refresh_token": old, "refresh_reason": "UNSPECIFIED"}
        hdr = [("HOST", "127.0.0.1:%d" % self.gw.port),
               ("SSN-TOKEN", common.token(s.user, "testgw-1"))]
        r = c.request("/requestAccessTokenByRefreshToken.htm", hdr, body=body)
        fresh = r.json()
        self.assertEqual(fresh["status_code"], 100)
        self.assertNotEqual(fresh["access_token"], doc["token_response"]["access_token"])
        self.assertNotEqual(fresh["refresh_token"], old)
        r = c.request("/requestAccessTokenByRefreshToken.htm", hdr, body=body)
        self.assertEqual(r.json()["status_code"], 401)     # the old one was replaced

        r = c.request("/invalidateUserSession.htm",
                      s.headers() + [("ACCESS-TOKEN", fresh["access_token"])])
        self.assertEqual((r.return_code, r.h["content-length"], r.body), (0, "0", b""))
        with self.assertRaises(rc.GatewayStatus) as cm:
            s.channel()
        self.assertEqual(cm.exception.number, 35)
        app = s.channel(use_user=False)
        s.user = None
        self.assertEqual(app.request("/auditInfo.htm", s.headers()).return_code, 0)
        r = app.request("/invalidateAppSession.htm", s.headers())
        self.assertEqual(r.return_code, 0)
        self.assertEqual(app.request("/auditInfo.htm", s.headers()).return_code, 35)
        st = self.gw.state()
        ended = {x["ssnid"]: x["valid"] for x in st["sessions"]}
        self.assertFalse(ended[init["ticket"]["ssnid"]])

    def test_scripted_replies(self):
        s, _, c = self.app_session()
        hdr = s.headers()
        cases = [
            ("return code", dict(return_code=59), lambda r: r.return_code == 59),
            ("return code 1114", dict(return_code=1114), lambda r: r.return_code == 1114),
            ("http 413", dict(status=413), lambda r: r.status == 413),
            ("no return code", dict(omit_headers=["return-code"]),
             lambda r: "return-code" not in r.h),
            ("no server name", dict(omit_headers=["auth-server-name"]),
             lambda r: "auth-server-name" not in r.h),
            ("canned template", dict(body={"sid": "${ssnid}", "h": "${header:APP-ID}"}),
             lambda r: r.json() == {"sid": s.app["ssnid"], "h": self.fx.app_id}),
            ("patched body", dict(body_patch={"status_code": 7, "message": None}),
             lambda r: r.json() == {"status_code": 7}),
            ("split head", dict(split="head", split_delay_ms=20),
             lambda r: r.json()["status_code"] == 100),
            ("split everywhere", dict(split=5, split_delay_ms=1),
             lambda r: r.json()["status_code"] == 100),
            ("extra header", dict(headers=[["x-test", "${path}"]]),
             lambda r: r.h["x-test"] == "/auditInfo.htm"),
        ]
        for name, spec, check in cases:
            with self.subTest(name):
                self.gw.clear("replies")
                self.gw.reply(path="/auditInfo.htm", times=1, **spec)
                r = c.request("/auditInfo.htm", hdr)
                self.assertTrue(check(r), (r.status, r.headers, r.body))
                r = c.request("/auditInfo.htm", hdr)           # times=1: back to normal
                self.assertEqual((r.return_code, r.json()["status_code"]), (0, 100))

    def test_skip_delay_and_close(self):
        s, _, c = self.app_session()
        self.gw.reply(path="/auditInfo.htm", skip=1, times=1, return_code=36)
        codes = [c.request("/auditInfo.htm", s.headers()).return_code for _ in range(3)]
        self.assertEqual(codes, [0, 36, 0])
        self.gw.reply(path="/auditInfo.htm", delay_ms=300, close_after=True, times=1)
        t = time.time()
        self.assertEqual(c.request("/auditInfo.htm", s.headers()).return_code, 0)
        self.assertGreaterEqual(time.time() - t, 0.28)
        with self.assertRaises((EOFError, ConnectionError)):
            c.request("/auditInfo.htm", s.headers())
        self.gw.reply(path="/deviceDetails.htm", action="close", times=1)
        c = s.channel()
        with self.assertRaises((EOFError, ConnectionError)):
            c.request("/deviceDetails.htm", s.headers())
        rec = self.gw.requests(path="/deviceDetails.htm")[-1]
        self.assertEqual(rec["response"], {"action": "close"})

    def test_unreadable_replies(self):
        # What a client's read-error paths need: a head that does not parse, and a body cut
        # short by a connection reset.
        s, _, _ = self.app_session()
        self.gw.reply(path="/getConfig.htm", times=1, raw="HTTP/1.1 200 OK\r\nbroken\r\n\r\n")
        c = s.channel()
        c.send(b"POST /getConfig.htm HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}")
        self.assertEqual(c.recv_until(b"\r\n\r\n"), b"HTTP/1.1 200 OK\r\nbroken\r\n\r\n")
        # The connection stays usable after raw bytes.
        self.assertEqual(c.request("/auditInfo.htm", s.headers()).return_code, 0)
        self.gw.reply(path="/getConfig.htm", times=1, use_handler=True, content_length=4096,
                      reset_after=True)
        c.send(b"POST /getConfig.htm HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}")
        head = c.recv_until(b"\r\n\r\n")
        self.assertIn(b"content-length: 4096", head)
        with self.assertRaises(ConnectionResetError):
            while True:
                if not c.sock.recv(65536):
                    self.fail("orderly end instead of a reset")
        # A reset instead of any answer.
        self.gw.reply(path="/deviceDetails.htm", times=1, action="reset")
        c = s.channel()
        with self.assertRaises(ConnectionResetError):
            c.request("/deviceDetails.htm", s.headers())
        recs = self.gw.requests(path="/getConfig.htm")
        self.assertEqual(recs[0]["response"], {"action": "raw", "bytes": 27})
        self.assertEqual(recs[1]["response"]["headers"][1], ["content-length", "4096"])

    def test_push_after_subscription_and_unknown_paths(self):
        s, _, _ = self.app_session()
        self.gw.reply(path="/subscribeForServerEvents.htm", use_handler=True, times=1,
                      push_after=[{"body": {"req_type": "sb_cache_cleanup"}, "delay_ms": 50}])
        c = s.channel()
        r = c.request("/subscribeForServerEvents.htm", s.headers() + [
            ("REGISTER-CHANNEL", "true"), ("UPDATE-IDLE-TIMEOUT", "false")])
        self.assertEqual(r.json()["status_code"], 100)
        self.assertEqual(c.response().json()["req_type"], "sb_cache_cleanup")
        r = c.request("/noSuchThing.htm", s.headers())
        self.assertEqual((r.status, r.return_code), (404, 404))
        self.assertIn("no handler for /noSuchThing.htm",
                      self.gw.requests(path="/noSuchThing.htm")[0]["problems"])

    def test_problems_name_what_the_client_got_wrong(self):
        s, _, c = self.app_session()
        h = [(n, v) for n, v in s.headers() if n != "CLIENT-TIMESTAMP"]
        h = [(n, "forged" if n == "SSN-TOKEN" else v) for n, v in h]
        c.request("/auditInfo.htm", h)
        problems = self.gw.requests(path="/auditInfo.htm")[0]["problems"]
        self.assertIn("missing header CLIENT-TIMESTAMP", problems)
        self.assertIn("SSN-TOKEN is not a token this gateway issued", problems)


class SessionEnds(unittest.TestCase):
    """Sessions the gateway ends: by their time-outs and by the test's end_session."""
    setUpClass = classmethod(SessionApi.setUpClass.__func__)
    tearDownClass = classmethod(SessionApi.tearDownClass.__func__)
    app_session = SessionApi.app_session
    user_session = SessionApi.user_session

    def setUp(self):
        self.gw.clear()
        self.addCleanup(self.gw.configure, create_session={"general_config": {
            "session_idle_timeout": 0, "session_timeout": 0}})

    def logged_in_with_push_channel(self, idle=0, hard=0):
        self.gw.configure(create_session={"general_config": {
            "session_idle_timeout": idle, "session_timeout": hard}})
        s, init, _ = self.app_session()
        self.user_session(s)
        push = s.channel()
        r = push.request("/subscribeForServerEvents.htm", s.headers() + [
            ("CONNECTION", "keep-alive"), ("REGISTER-CHANNEL", "true"),
            ("UPDATE-IDLE-TIMEOUT", "false")])
        self.assertEqual(r.json()["status_code"], 100)
        return s, init, push

    def expired(self, ssnid):
        return [e for e in self.gw.events()
                if e.get("message") == "session expired" and e["ssnid"] == ssnid]

    def test_idle_and_hard_time_outs(self):
        cases = [
            # (time-outs, path sent every 0.3 s, ended after the 1.5 s of requests, reason)
            ("requests keep an idle session", 1, 0, "/auditInfo.htm", False, None),
            ("device-details uploads do not", 1, 0, "/deviceDetails.htm", True,
             "idle time-out"),
            ("the hard time-out ends a busy session", 0, 1, "/auditInfo.htm", True,
             "session time-out"),
        ]
        for name, idle, hard, path, ends, reason in cases:
            with self.subTest(name):
                s, init, push = self.logged_in_with_push_channel(idle, hard)
                c = s.channel()
                codes = []
                for _ in range(5):
                    time.sleep(0.3)
                    codes.append(c.request(path, s.headers()).return_code)
                self.assertEqual(35 in codes, ends, codes)
                app = init["ticket"]["ssnid"]
                if not ends:
                    self.assertEqual(self.expired(app), [])
                    continue
                m = push.response()        # the gateway says so on the push channel
                self.assertEqual(m.json()["req_type"], "cache_cleanup")
                (event,) = self.expired(app)
                self.assertEqual((event["reason"], event["sessions"]),
                                 (reason, [app, s.user["ssnid"]]))
                with self.assertRaises(rc.GatewayStatus) as cm:
                    s.channel()
                self.assertEqual(cm.exception.number, 35)

    def test_end_session_with_the_push_message(self):
        s, init, push = self.logged_in_with_push_channel()
        ended = self.gw.end_session(ssnid=init["ticket"]["ssnid"], push=True)
        self.assertEqual(ended, [init["ticket"]["ssnid"], s.user["ssnid"]])
        m = push.response()
        self.assertEqual((m.return_code, m.json()["req_type"]), (0, "cache_cleanup"))


class EveryRequestIsRecorded(common.GatewayCase):
    """Requests the handlers never answer still reach the records with what is wrong in them:
    one that does not parse, and one a scripted reply answers."""

    def setUp(self):
        super().setUp()
        self.s, _ = common.app_session(self.gw, self.fx)

    def wrong_headers(self):
        """The application session's headers with a forged token and no time stamp."""
        return [(n, "forged" if n == "SSN-TOKEN" else v) for n, v in self.s.headers()
                if n != "CLIENT-TIMESTAMP"]

    def test_a_request_that_does_not_parse_is_recorded_with_the_reason(self):
        cases = [  # what the client sends, the path recorded, the reason
            (b"POST /auditInfo.htm HTTP/1.1\r\nHOST 127.0.0.1\r\n\r\n", "/auditInfo.htm",
             "bad header line b'HOST 127.0.0.1'"),
            (b"POST\r\n\r\n", None, "bad request line b'POST'"),
            (b"POST /getConfig.htm HTTP/1.1\r\nContent-Length: 2x\r\n\r\n{}",
             "/getConfig.htm", "bad content-length '2x'"),
            (b"POST /getConfig.htm HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
             "/getConfig.htm", "bad chunk size line b'zz\\r\\n'"),
        ]
        for data, path, reason in cases:
            with self.subTest(reason=reason):
                self.gw.clear("records")
                c = self.s.channel()
                c.send(data)
                self.assertEqual(c.response().status, 400)
                self.assertEqual(self.gw.problems(),
                                 [{"index": 0, "path": path,
                                   "problem": "request does not parse: " + reason}])
                rec = self.gw.requests()[0]
                self.assertEqual((rec["head"].encode("latin-1"), rec["response"]["status"]),
                                 (data[:len(rec["head"])], 400))
        # A body that never comes whole: the client ends its side after part of it.
        self.gw.clear("records")
        c = self.s.channel()
        c.send(b"POST /getConfig.htm HTTP/1.1\r\nContent-Length: 10\r\n\r\n{}")
        c.sock.shutdown(socket.SHUT_WR)
        self.gw.wait_requests()
        self.assertEqual(self.gw.problems(),
                         [{"index": 0, "path": "/getConfig.htm",
                           "problem": "request does not parse: request body cut short "
                                      "(peer closed)"}])

    def test_a_request_answered_by_a_scripted_reply_still_passes_the_checks(self):
        expected = ["missing header CLIENT-TIMESTAMP",
                    "SSN-TOKEN is not a token this gateway issued"]
        cases = [  # the rule, whether the request gets an answer, the headers, the problems
            ({"body": {"status_code": 100, "message": "scripted"}}, True, "wrong", expected),
            ({"body_b64": "e30="}, True, "wrong", expected),
            ({"raw": "HTTP/1.1 200 OK\r\nreturn-code: 0\r\ncontent-length: 0\r\n\r\n"},
             True, "wrong", expected),
            ({"action": "close"}, False, "wrong", expected),
            # A request without fault stays without problems behind a scripted reply, also
            # when the reply ends its session: the checks see the request as it came.
            ({"body": {"status_code": 100}, "return_code": 59, "end_session": True}, True,
             "right", []),
        ]
        for rule, answered, headers, problems in cases:
            with self.subTest(rule=rule, headers=headers):
                self.gw.clear("records")
                self.gw.reply(path="/auditInfo.htm", times=1, **rule)
                c = self.s.channel()
                h = self.wrong_headers() if headers == "wrong" else self.s.headers()
                if answered:
                    self.assertEqual(c.request("/auditInfo.htm", h).status, 200)
                else:
                    with self.assertRaises((EOFError, ConnectionError)):
                        c.request("/auditInfo.htm", h)
                self.assertEqual([p["problem"] for p in self.gw.problems()], problems)
                self.assertTrue(self.gw.requests()[0]["checked"])
        self.assertEqual(self.gw.events(), [])

    def test_the_checks_of_a_scripted_reply_change_nothing(self):
        # The handler would end the session and register the channel for pushes: behind a
        # scripted reply neither happens.
        for path, extra in (("/invalidateAppSession.htm", []),
                            ("/subscribeForServerEvents.htm",
                             [("REGISTER-CHANNEL", "true"), ("UPDATE-IDLE-TIMEOUT", "false")])):
            with self.subTest(path=path):
                self.gw.reply(path=path, times=1, body={"status_code": 100})
                c = self.s.channel()
                self.assertEqual(c.request(path, self.s.headers() + extra).status, 200)
        app = next(x for x in self.gw.state()["sessions"] if x["ssnid"] == self.s.app["ssnid"])
        self.assertEqual((app["valid"], app["push_channels"]), (True, []))
        self.assertEqual(self.gw.problems(), [])


if __name__ == "__main__":
    unittest.main()
