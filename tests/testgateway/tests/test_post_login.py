"""Requests of a logged-in client beside the challenge engine, with the reference client: the
challenges a post-login use case asks and scripted post-login statuses, the device list with
its renames, deletions and cooling period, login ids, transaction identifiers, the selfie
template, and the access-code service on the plain port."""

import http.client
import json
import unittest

import common
import reference_engine as ref
from test_login import LoginCase
from testgateway import GatewayProcess


def body(**more):
    return dict({"user_id": "alice", "timestamp": ref.now_text(), "version": ref.SDK_VERSION},
                **more)


class PostLoginChecks(LoginCase):
    def test_challenges_of_a_use_case(self):
        gw = self.gateway(post_login_challenges={"AUTHORIZE_NOTIFICATION": ["pass", "secqa"]})
        c = self.logged_in(gw)

        def ask(use_case):
            rc, doc = c.post("/postLoginAuthentication.htm", {
                "user_id": "alice", "use_case": use_case, "verify_chlng_request": True,
                "timestamp": ref.now_text(), "version": ref.SDK_VERSION}, user=True)
            self.assertEqual((rc, doc["status_code"], doc["use_case"]), (0, 100, use_case))
            return doc
        doc = ask("LDA_MANAGEMENT")
        self.assertEqual([e["chlng_name"] for e in doc["chlng"]], ["pass"])
        self.assertEqual(doc["chlng"][0]["chlng_cipher_spec"], ["SHA-256"])
        self.assertEqual((doc["is_update_challenge"], doc["is_ad_user"]), (False, False))
        doc = ask("AUTHORIZE_NOTIFICATION")
        self.assertEqual([e["chlng_name"] for e in doc["chlng"]], ["pass", "secqa"])
        self.assertNoProblems(gw)

    def test_scripted_statuses_by_use_case_and_findings(self):
        gw = self.gateway()
        c = self.logged_in(gw)
        pw = self.secrets("alice")["password"]
        gw.reply(path="/postLoginAuthentication.htm", use_handler=True, times=1,
                 match_body={"use_case": "verify_password", "reason": "idv_bio_opt_in"},
                 body_patch={"result": "false", "attempts_left": 1})
        verify = {"current_password": c.seal_user(pw), "action": "VERIFY",
                  "authenticated_with": "USER_PSWD"}
        cases = [
            # A reason of another use is not scripted; the scripted one answers false once.
            ("AUTHORIZE_NOTIFICATION", ("true", 3)),
            ("IDV_BIO_OPT_IN", ("false", 1)),
            ("IDV_BIO_OPT_IN", ("true", 3)),
        ]
        for reason, outcome in cases:
            with self.subTest(reason):
                rc, doc = c.postlogin("verify_password", reason, verify)
                self.assertEqual((doc["result"], doc["attempts_left"]), outcome)
        self.assertNoProblems(gw)
        self.assertEqual([r["post_login"]["reason"]
                          for r in gw.requests(path="/postLoginAuthentication.htm")],
                         ["AUTHORIZE_NOTIFICATION", "IDV_BIO_OPT_IN", "IDV_BIO_OPT_IN"])

        # The payload ahead of the standard members, and no DEVICE-DETAILS.
        rc, doc = c.postlogin("check_if_password_present", "CORE_STEPUP_AUTH", {
            "authenticated_with": "USER_PSWD"})
        good = json.loads(gw.requests(path="/postLoginAuthentication.htm")[-1]["body"])
        bad = dict([("authenticated_with", "USER_PSWD")] +
                   [(k, v) for k, v in good.items() if k != "authenticated_with"])
        headers = [h for h in c.headers(user=True) if h[0] != "DEVICE-DETAILS"]
        c._channel(True).request("/postLoginAuthentication.htm", headers,
                                 json.dumps(bad).encode())
        problems = gw.requests(path="/postLoginAuthentication.htm")[-1]["problems"]
        self.assertEqual(sorted(p.split(" ")[1] for p in problems), ["members", "request"],
                         problems)


class DeviceList(LoginCase):
    OTHER = {"devName": "Phone", "devUUID": "aaaaaaaa-1111-2222-3333-444444444444",
             "createdTs": 5, "lastAccessedTs": 6, "appUuid": "app-2"}

    def devices(self, c):
        rc, doc = c.post("/getDeviceDetails.htm", body(), user=True)
        self.assertEqual((rc, doc["status_code"]), (0, 100))
        return doc

    def update(self, c, *entries):
        rc, doc = c.post("/updateDeviceDetails.htm",
                         body(device_details={"Permanent": list(entries), "Temporary": []}),
                         user=True)
        return doc["status_code"]

    @staticmethod
    def sent(entry, status):
        """An entry as the client writes it back: the members in their order, the status."""
        keys = ["devName", "createdTs", "devUUID", "lastAccessedTs", "appUuid"]
        return dict([(k, entry[k]) for k in keys] + [("status", status)])

    def test_renames_and_deletions_of_this_and_another_device(self):
        gw = self.gateway(users={"alice": {"other_devices": [self.OTHER]}},
                          device_management={"uuid_case": "upper"})
        c = self.logged_in(gw)
        device = c.init["device_id"]
        perm = self.devices(c)["device_details"]["Permanent"]
        self.assertEqual([(d["devUUID"], d["appUuid"], d["status"]) for d in perm],
                         [(device.upper(), self.fx.agent_uuid, "Active"),
                          (self.OTHER["devUUID"].upper(), "app-2", "Active")])
        # Dates are UTC texts with milliseconds; the scenario's numbers are milliseconds.
        self.assertRegex(perm[0]["createdTs"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
        self.assertLessEqual(perm[0]["createdTs"], perm[0]["lastAccessedTs"])
        self.assertEqual((perm[1]["createdTs"], perm[1]["lastAccessedTs"]),
                         ("1970-01-01T00:00:00.005Z", "1970-01-01T00:00:00.006Z"))
        cases = [
            ("rename this device", self.sent(dict(perm[0], devName="Office"), "Update"),
             ["Office", "Phone"]),
            ("rename the other device",
             self.sent(dict(perm[1], devName="Tablet", devUUID=perm[1]["devUUID"].lower()),
                       "Update"), ["Office", "Tablet"]),
            ("delete the other device", self.sent(perm[1], "Delete"), ["Office"]),
            ("delete this device", self.sent(perm[0], "Delete"), []),
        ]
        for name, entry, names in cases:
            with self.subTest(name):
                self.assertEqual(self.update(c, entry), 100)
                now = self.devices(c)["device_details"]["Permanent"]
                self.assertEqual([d["devName"] for d in now], names)
        self.assertNoProblems(gw)
        self.assertEqual(gw.users("alice")["devices"], [])

    def test_cooling_period_and_findings(self):
        gw = self.gateway(device_management={"cooling_period": {"seconds": 60}})
        c = self.logged_in(gw)
        doc = self.devices(c)
        self.assertEqual(doc["dev_mgmt_cooling_period_status_code"], 146)
        self.assertIn("__TIME__", doc["dev_mgmt_cooling_period_status_message"])
        self.assertGreater(doc["devMgmtCoolingPeriodEndTs"], 0)
        entry = self.sent(doc["device_details"]["Permanent"][0], "Delete")
        self.assertEqual(self.update(c, entry), 146)
        gw.configure(device_management={"cooling_period": None})
        findings = [
            ("the gateway's status word sent back", dict(entry, status="Active"),
             "device status 'Active'"),
            ("members out of order", dict(reversed(list(entry.items()))),
             "a device entry members"),
            ("a device of nobody", dict(entry, devUUID="nobody"), "device 'nobody' is not"),
        ]
        for name, bad, problem in findings:
            with self.subTest(name):
                self.update(c, bad)
                problems = gw.requests(path="/updateDeviceDetails.htm")[-1]["problems"]
                self.assertTrue(any(p.startswith(problem) for p in problems), problems)
        self.assertEqual(self.update(c, entry), 100)
        self.assertEqual(self.devices(c)["device_details"]["Permanent"], [])


class LoginIds(LoginCase):
    def manage(self, c, *headers, user=True, payload=b""):
        h = list(headers)
        r = c.post("/manageLoginIds.htm", payload, user=user, extra=h, raw=True)
        return json.loads(r.body)

    def user_headers(self, gw, login_id="", uuid=None):
        u = gw.users("alice")
        return [("PRIMARY_USER_ID", u["primary_user_id"]), ("LOGIN_ID", login_id),
                ("USER_UUID", uuid or u["key_uuid"])]

    def test_add_edit_delete_and_list(self):
        gw = self.gateway(users={"bob": {"login_ids": ["bobby"]}})
        c = self.logged_in(gw)
        h = self.user_headers
        cases = [
            ("add", h(gw, "al-1") + [("ACTION", "ADD")], 100, ["al-1"]),
            ("add a second", h(gw, "al-2") + [("ACTION", "ADD")], 100, ["al-1", "al-2"]),
            ("add one in use", h(gw, "bobby") + [("ACTION", "ADD")], 409, ["al-1", "al-2"]),
            ("edit", h(gw, "al-2") + [("NEW_LOGIN_ID", "al-3"), ("ACTION", "EDIT")], 100,
             ["al-1", "al-3"]),
            ("delete", h(gw, "AL-1") + [("ACTION", "DELETE")], 100, ["al-3"]),
            ("delete an unknown one", h(gw, "al-9") + [("ACTION", "DELETE")], 404, ["al-3"]),
            ("list", h(gw) + [("GET_ALL_LOGIN_IDS", "true")], 100, ["al-3"]),
        ]
        for name, headers, status, ids in cases:
            with self.subTest(name):
                doc = self.manage(c, *headers)
                self.assertEqual((doc["status_code"], doc["login_ids"]), (status, ids))
        self.assertNoProblems(gw)
        # The added id logs in as alice.
        again = ref.EngineClient(gw, self.fx)
        out = again.login("al-3", ref.answerer(gw, "al-3", self.secrets("alice")))
        self.assertEqual(out.kind, "session", out)

    def test_findings_in_the_headers(self):
        gw = self.gateway()
        c = self.logged_in(gw)
        h = self.user_headers
        cases = [
            ("ACTION before the user headers", [("ACTION", "ADD")] + h(gw, "x-1"),
             "ADD headers"),
            ("a body", h(gw, "x-2") + [("ACTION", "ADD")], "login-id request with a body"),
            ("another user's uuid", h(gw, "x-3", uuid="0000") + [("ACTION", "ADD")],
             "USER_UUID is not"),
            ("a list naming a login id", h(gw, "x-4") + [("GET_ALL_LOGIN_IDS", "true")],
             "a list request names LOGIN_ID"),
            ("an edit without its new id", h(gw, "x-1") + [("ACTION", "EDIT")],
             "EDIT request without header NEW_LOGIN_ID"),
        ]
        for name, headers, problem in cases:
            with self.subTest(name):
                self.manage(c, *headers, payload=b"{}" if name == "a body" else b"")
                problems = gw.requests(path="/manageLoginIds.htm")[-1]["problems"]
                self.assertTrue(any(p.startswith(problem) for p in problems), problems)

    def test_forgotten_login_id_before_login(self):
        gw = self.gateway()
        c = ref.EngineClient(gw, self.fx)
        email = self.secrets("alice")["email"]
        cases = [
            ("by e-mail", email.upper(), "EMAILID", 100, ["alice"]),
            ("by mobile number", self.secrets("bob")["mobile"], "MOBILE", 100, ["bob"]),
            ("nobody's address", "none@example.test", "EMAILID", 117, []),
        ]
        for name, value, kind, status, sent in cases:
            with self.subTest(name):
                doc = self.manage(c, ("ACTION", "FGT_LID"), ("FGT_LID_SRCH_DATA_VALUE", value),
                                  ("FGT_LID_SRCH_DATA_TYPE", kind), user=False)
                self.assertEqual(doc["status_code"], status)
                rec = gw.requests(path="/manageLoginIds.htm")[-1]["login_ids"]
                self.assertEqual(rec["sent"], sent)
        self.assertNoProblems(gw)


class Transactions(LoginCase):
    def identity(self, c, user=True):
        session = c.user_session if user else c.s.app
        doc = {"user_id": "carol", "device_id": c.init["device_id"],
               "app_id": self.fx.app_id, "device_uuid": c.init["device_id"],
               "session_id": session["ssnid"], "app_uuid": self.fx.agent_uuid}
        if user:
            doc["user_uuid"] = c.user_uuid()
        doc.update({"timestamp": ref.utc_text(), "version": ref.SDK_VERSION})
        return doc

    def test_fetch_for_use_cases_and_agents(self):
        gw = self.gateway("post_login")
        c = self.logged_in(gw, "carol")
        cases = [
            ("own check", "QORA_IDV_POSTLOGIN_KYC", None, 100),
            ("an agent's check of another user", "qora_idv_postlogin_agent_kyc", "bob", 100),
            ("an agent's check of an unknown user", "QORA_IDV_POSTLOGIN_AGENT_KYC", "zed", 117),
            ("an agent's check of himself", "QORA_IDV_POSTLOGIN_AGENT_KYC", "CAROL", 400),
        ]
        for name, use_case, for_user, status in cases:
            with self.subTest(name):
                req = dict(self.identity(c), reason="kyc", orchestration_use_case=use_case)
                if for_user:
                    req["for_user_id"] = for_user
                req["additional_info"] = "{\"x\":1}"
                rc, doc = c.post("/fetchIDVTransactionID.htm", req, user=True)
                self.assertEqual(doc["status_code"], status)
                self.assertEqual({k: doc.get(k) for k in ("reason", "orchestration_use_case",
                                                          "for_user_id", "additional_info")},
                                 {"reason": "kyc", "orchestration_use_case": use_case,
                                  "for_user_id": for_user, "additional_info": "{\"x\":1}"})
                self.assertEqual(bool(doc.get("idv_audit_transaction_id")), status == 100)
        problems = [r["problems"] for r in gw.requests(path="/fetchIDVTransactionID.htm")]
        self.assertEqual(problems[:3], [[], [], []])
        self.assertEqual(problems[3], ["an agent's check of the agent himself"])
        # A user who is no agent.
        bob = self.logged_in(gw, "bob")
        req = dict(self.identity(bob), user_id="bob", reason="", for_user_id="carol",
                   orchestration_use_case="QORA_IDV_POSTLOGIN_AGENT_KYC", additional_info="")
        req["user_uuid"] = bob.user_uuid()
        rc, doc = bob.post("/fetchIDVTransactionID.htm", req, user=True)
        self.assertEqual(doc["status_code"], 403)

    def test_record_during_the_login_and_after_it_and_findings(self):
        gw = self.gateway("post_login")
        c = ref.EngineClient(gw, self.fx)
        info = {"scan": "passport", "result": "ok"}
        rc, doc = c.post("/recordIDVRegulaTransaction.htm",
                         dict(self.identity(c, user=False), idv_audit_info=info))
        self.assertEqual((doc["status_code"], doc["idv_audit_info"]), (100, info))
        self.assertTrue(gw.requests(path="/recordIDVRegulaTransaction.htm")[-1][
            "idv_transaction"]["during_login"])
        out = c.login("carol", ref.answerer(gw, "carol", self.secrets("carol")))
        self.assertEqual(out.kind, "session", out)
        rc, doc = c.post("/recordIDVRegulaTransaction.htm",
                         dict(self.identity(c), idv_audit_info=None), user=True)
        self.assertEqual((doc["status_code"], doc["idv_audit_info"]), (100, None))
        self.assertNoProblems(gw)
        findings = [
            ("a fetch during the login", "/fetchIDVTransactionID.htm", False,
             dict(reason="", orchestration_use_case="QORA_IDV_POSTLOGIN_KYC",
                  additional_info=""), "a transaction id asked without a logged-in user"),
            ("a local time stamp", "/recordIDVRegulaTransaction.htm", True,
             dict(timestamp=ref.now_text(), idv_audit_info=None), "transaction record timestamp"),
            ("another device", "/recordIDVRegulaTransaction.htm", True,
             dict(device_uuid="other", idv_audit_info=None), "transaction record device_uuid"),
        ]
        fresh = ref.EngineClient(gw, self.fx)
        for name, path, user, more, problem in findings:
            with self.subTest(name):
                client = c if user else fresh
                client.post(path, dict(self.identity(client, user), **more), user=user)
                problems = gw.requests(path=path)[-1]["problems"]
                self.assertTrue(any(p.startswith(problem) for p in problems), problems)


class SelfieTemplate(LoginCase):
    def idv(self, c, **more):
        doc = {"user_id": "alice", "app_id": self.fx.app_id, "device_uuid": c.init["device_id"],
               "session_id": c.user_session["ssnid"], "app_uuid": self.fx.agent_uuid,
               "user_uuid": c.user_uuid()}
        doc.update(more)
        return doc

    def check(self, c, uri, attempts=None):
        req = self.idv(c)
        if uri != "/isUserOptInForIdvSelfieTemplate.htm":
            req.update(transaction_id="A" * 30 + "+/", purpose="IDV_OPT_IN",
                       attempts=attempts or 0)
        req["uri"] = uri
        rc, doc = c.post("/isUserOptInForIdvSelfieTemplate.htm", req, user=True)
        return doc

    def captured(self, c, path):
        # The captured data first, the identity members added behind it.
        req = dict({"selfie": "face-1", "liveness": True}, **self.idv(c))
        rc, doc = c.post(path, req, user=True)
        return doc

    def test_opt_in_authenticate_and_opt_out(self):
        gw = self.gateway(idv_biometrics={"auth_statuses": [500, 100]})
        c = self.logged_in(gw)
        auth = "/idvSelfieBiometricAuthentication.htm"
        steps = [
            ("status without a template",
             lambda: self.check(c, "/isUserOptInForIdvSelfieTemplate.htm"), (600, None)),
            ("opt-in check", lambda: self.check(c, "/optInForIdvSelfieTemplate.htm"), (600, 3)),
            ("opt-in", lambda: self.captured(c, "/optInForIdvSelfieTemplate.htm"), (100, None)),
            ("authentication check", lambda: self.check(c, auth, attempts=2), (100, 2)),
            ("a selfie not matched", lambda: self.captured(c, auth), (500, 1)),
            ("the next one matched", lambda: self.captured(c, auth), (100, 1)),
            ("opt-out check", lambda: self.check(c, "/optOutIdvSelfieTemplate.htm"), (100, 3)),
            ("opt-out", lambda: c.post("/optOutIdvSelfieTemplate.htm", self.idv(c),
                                       user=True)[1], (100, None)),
            ("status after the opt-out",
             lambda: self.check(c, "/isUserOptInForIdvSelfieTemplate.htm"), (600, None)),
        ]
        for name, step, (status, left) in steps:
            with self.subTest(name):
                doc = step()
                self.assertEqual(doc["status_code"], status)
                if left is not None:
                    self.assertEqual(doc["attempts_left"], left)
        self.assertNoProblems(gw)

    def test_consent_use_case_sent_directly(self):
        # The consent use case shares the opt-in path but comes without a template check: it is
        # answered from the scenario with its "for_user_id" handed back and leaves the template
        # alone; while an opt-in check is pending, one for another user does not take the check
        # from the upload.
        opt_in = "/optInForIdvSelfieTemplate.htm"
        gw = self.gateway(identity={opt_in: {"status_code": 100, "status_message": "Kept"}})
        c = self.logged_in(gw)

        def consent(expect_for_user, req):
            rc, doc = c.post(opt_in, req, user=True)
            rec = gw.requests(path=opt_in)[-1]
            self.assertEqual((doc["status_code"], doc["status_message"], doc.get("for_user_id")),
                             (100, "Kept", expect_for_user))
            self.assertNotIn("selfie", rec)
            self.assertEqual(rec["idv"]["consent"], "true")
        cases = [
            ("for the session's user", None, dict({"consent": "true"}, **self.idv(c))),
            ("for another user", "carol",
             dict({"consent": "true", "for_user_id": "carol"}, **self.idv(c))),
            # Identity members the host already sent keep their place when they are set.
            ("identity ahead of the consent", None, dict(self.idv(c), consent="true")),
        ]
        for name, for_user, req in cases:
            with self.subTest(name):
                consent(for_user, req)
        self.assertEqual(self.check(c, "/isUserOptInForIdvSelfieTemplate.htm")["status_code"],
                         600)
        self.assertEqual(self.check(c, opt_in)["status_code"], 600)
        consent("carol", dict({"consent": "true", "for_user_id": "carol"}, **self.idv(c)))
        self.assertEqual(self.captured(c, opt_in)["status_code"], 100)
        self.assertEqual(gw.requests(path=opt_in)[-1]["selfie"], {"opt_in": True})
        self.assertEqual(self.check(c, "/isUserOptInForIdvSelfieTemplate.htm")["status_code"],
                         100)
        self.assertNoProblems(gw)
        consent(None, dict({"consent": "true"}, **self.idv(c, user_id="someone-else")))
        self.assertIn("user_id is 'someone-else', not 'alice'",
                      gw.requests(path=opt_in)[-1]["problems"])

    def test_attempts_run_out_and_findings(self):
        gw = self.gateway(users={"alice": {"selfie_template": True}},
                          idv_biometrics={"auth_statuses": [500, 500]})
        c = self.logged_in(gw)
        auth = "/idvSelfieBiometricAuthentication.htm"
        self.check(c, auth, attempts=2)
        self.assertEqual([(d["status_code"], d["attempts_left"])
                          for d in (self.captured(c, auth), self.captured(c, auth))],
                         [(500, 1), (500, 0)])
        self.assertNoProblems(gw)
        findings = [
            ("a submission after the authentication ended",
             lambda: self.captured(c, auth), auth, "/idvSelfieBiometricAuthentication.htm without"),
            ("an opt-out without its check",
             lambda: c.post("/optOutIdvSelfieTemplate.htm", self.idv(c), user=True),
             "/optOutIdvSelfieTemplate.htm", "/optOutIdvSelfieTemplate.htm without"),
            ("a short transaction id",
             lambda: c.post("/isUserOptInForIdvSelfieTemplate.htm", self.idv(
                 c, transaction_id="short", purpose="", attempts=0, uri=auth), user=True),
             "/isUserOptInForIdvSelfieTemplate.htm", "transaction_id 'short'"),
            ("the uri ahead of the identity",
             lambda: c.post("/isUserOptInForIdvSelfieTemplate.htm",
                            dict({"uri": "/isUserOptInForIdvSelfieTemplate.htm"}, **self.idv(c)),
                            user=True),
             "/isUserOptInForIdvSelfieTemplate.htm", "template check members"),
            ("identity ahead of the captured data",
             lambda: c.post(auth, dict(self.idv(c), selfie="x"), user=True), auth,
             "selfie authentication identity members"),
        ]
        for name, step, path, problem in findings:
            with self.subTest(name):
                step()
                problems = gw.requests(path=path)[-1]["problems"]
                self.assertTrue(any(p.startswith(problem) for p in problems), problems)


class AccessCode(unittest.TestCase):
    """The access-code service of the gateway host, on the plain port of the command line."""

    def test_codes_and_scripted_status_headers(self):
        fx = common.fixtures()
        with GatewayProcess(["--fixtures", str(fx.dir), "--plain-port", "0"]) as gw:
            port = gw.info["plain_port"]

            def ask(user="alice", content_type="application/octet-stream"):
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
                conn.request("POST", "/WSH/rest/generateOTP.htm", body=b"",
                             headers={"Content-Length": "0", "Content-Type": content_type,
                                      "userId": user})
                r = conn.getresponse()
                out = (r.getheader("status-code"), r.read())
                conn.close()
                return out
            status, code = ask()
            self.assertEqual(status, "0")
            self.assertRegex(code.decode(), r"^\d{6}$")
            self.assertEqual(gw.codes("alice")["access_code"], code.decode())
            cases = [
                ({"status_code": "00", "code": "424242"}, ("00", b"424242")),
                ({"status_code": None, "body": "77\u0000tail"}, (None, b"77\x00tail")),
            ]
            for setting, expected in cases:
                with self.subTest(setting):
                    gw.configure(access_code=setting)
                    self.assertEqual(ask(), expected)
            recs = gw.requests(path="/WSH/rest/generateOTP.htm")
            self.assertEqual([r["problems"] for r in recs], [[], [], []])
            self.assertEqual(recs[0]["access_code"]["user_id"], "alice")
            ask(content_type="text/plain")
            self.assertEqual(gw.requests(path="/WSH/rest/generateOTP.htm")[-1]["problems"],
                             ["access-code request with Content-Type 'text/plain'"])


if __name__ == "__main__":
    unittest.main()
