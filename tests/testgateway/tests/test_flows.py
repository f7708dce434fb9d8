"""The flows beside the plain login, one happy path each (and the refusals that matter) with
the reference client: forgot password, resent activation and access codes, a blocked user's
own reset, a device reset, the fall-back from a verification on another device, credential
updates after login, configuration, enrolment with the agent check, time-based codes, the
post-login checks and device-authenticator registration, identity verification, one-time
passwords, security events and SIM binding."""

import json
import os
import threading
import time
import unittest

import common
import reference_engine as ref
from test_login import LoginCase


class ResetFlows(LoginCase):
    def test_forgot_password(self):
        gw = self.gateway(users={"alice": {"new_password": "Reset-Pass-7"}})
        sec = self.secrets("alice", new_password="Reset-Pass-7")
        c = ref.EngineClient(gw, self.fx)
        out = c.reset("alice", {"forgot_creds": True, "generate_forgot_pass_zavrid": True})
        self.assertEqual(out.reply["workflow_name"], "activeUserForgetCredentialsState")
        ans = ref.answerer(gw, "alice", sec)
        while out.kind == "batch":
            out = c.submit({el["chlng_idx"]: ans(el, out.reply) for el in out.reply["chlng"]})
        self.assertEqual(out.kind, "session", out)
        subs = [json.loads(r["body"]) for r in gw.requests(path="/checkChallenges.htm")]
        self.assertTrue(all(s.get("generate_forgot_pass_zavrid") for s in subs[1:]))
        self.assertEqual([[e["chlng_name"] for e in json.loads(r["response"]["body"])
                           .get("chlng", [])] for r in gw.requests(path="/checkChallenges.htm")],
                         [["secqa"], ["emailotp"], ["pass"], []])
        self.assertEqual(gw.users("alice")["password"]["clear"], "Reset-Pass-7")
        self.assertNoProblems(gw)

    def test_forgot_password_from_the_password_challenge(self):
        # The older entry: the held reply itself, marked "forgot_creds".
        gw = self.gateway(users={"alice": {"new_password": "Reset-Pass-7"}})
        c = ref.EngineClient(gw, self.fx)
        c.submit({1: "alice"})
        out = c.submit({}, extra={"forgot_creds": True})
        self.assertEqual((out.reply["workflow_name"], out.reply["chlng"][0]["chlng_name"]),
                         ("activeUserForgetCredentialsState", "secqa"))
        self.assertNoProblems(gw)

    def test_activation_code_sent_again(self):
        gw = self.gateway(users={"dave": {"state": "inactive", "new_password": "Activ8ted"}})
        c = ref.EngineClient(gw, self.fx)
        out = c.submit({1: "dave"})
        old = gw.codes("dave")["activation_code"]
        out = c.reset("dave", {"resend_activation_code": True})
        self.assertEqual((out.kind, out.reply["message"]), ("batch", "Activation code sent"))
        new = gw.codes("dave")["activation_code"]
        self.assertNotEqual(new, old)
        self.assertEqual(out.reply["chlng"][0]["chlng_name"], "actcode")
        self.assertEqual(c.submit({1: old}).status, 103)
        out = c.submit({1: new})
        self.assertEqual((out.status, out.reply["chlng"][0]["chlng_name"]), (100, "pass"))
        self.assertNoProblems(gw)

    def test_blocked_user_resets_the_account(self):
        gw = self.gateway(users={"bob": {"state": "blocked"}})
        c = ref.EngineClient(gw, self.fx)
        out = c.submit({1: "bob"})
        self.assertEqual((out.status, out.reply["user_id"]), (141, "bob"))
        out = c.reset("bob", {"SELF_RESET_BLOCKED_USER": True})
        self.assertEqual([e["chlng_name"] for e in out.reply["chlng"]], ["emailotp"])
        ans = ref.answerer(gw, "bob", self.secrets("bob"))
        while out.kind == "batch":
            out = c.submit({el["chlng_idx"]: ans(el, out.reply) for el in out.reply["chlng"]})
        self.assertEqual(out.kind, "session", out)
        self.assertEqual(gw.users("bob")["state"], "active")
        self.assertNoProblems(gw)

    def test_access_code_sent_again_on_a_new_device(self):
        gw = self.gateway(users={"carol": {"bound_devices": []}})
        c = ref.EngineClient(gw, self.fx)
        sec = self.secrets("carol")
        out = c.submit({1: "carol"})
        self.assertEqual(out.reply["workflow_name"], "ActiveUserNewDeviceRegistrationState")
        out = c.submit({1: sec["password"]})
        self.assertEqual(out.reply["chlng"][0]["chlng_name"], "emailotp")
        old = gw.codes("carol")["emailotp"]
        out = c.reset("carol", {"resend_access_code": True},
                      workflow="ActiveUserNewDeviceRegistrationState")
        self.assertEqual((out.reply["message"], out.reply["chlng"][0]["chlng_name"]),
                         ("Access code sent", "emailotp"))
        self.assertNotEqual(gw.codes("carol")["emailotp"], old)
        ans = ref.answerer(gw, "carol", sec)
        while out.kind == "batch":
            out = c.submit({el["chlng_idx"]: ans(el, out.reply) for el in out.reply["chlng"]})
        self.assertEqual(out.kind, "session", out)
        self.assertIn(c.init["device_id"], gw.users("carol")["bound_devices"])
        self.assertNoProblems(gw)

    def test_device_reset_and_the_fallback_from_verification(self):
        gw = self.gateway(login={"flows": {"new_device": [["pass"], ["verifyauth"]]}})
        sec = self.secrets("alice")
        c = ref.EngineClient(gw, self.fx)
        self.assertEqual(c.login("alice", ref.answerer(gw, "alice", sec)).kind, "session")
        c2 = ref.EngineClient(gw, self.fx, device_tag=c.init["device_id"])
        out = c2.reset("alice", {"reset_user_device": True,
                                 "reset_reason": "User local bio domain data change detected"})
        self.assertEqual(out.reply["workflow_name"], "ActiveUserNewDeviceRegistrationState")
        self.assertNotIn(c.init["device_id"], gw.users("alice")["devices"])
        out = c2.submit({1: sec["password"]})
        self.assertEqual(out.reply["chlng"][0]["chlng_name"], "verifyauth")
        # The other device says no (as soon as the gateway waits for it).
        threading.Thread(target=ref.answer_when_waiting, args=(gw, "alice", False),
                         daemon=True).start()
        out = c2.submit({1: "waiting"})
        self.assertEqual((out.status, out.reply["message"]), (163, "Verification denied"))
        # The user falls back to the activation of a new device without the other device.
        out = c2.reset("alice", {"discard_verifyauth": True})
        self.assertEqual([e["chlng_name"] for e in out.reply["chlng"]], ["emailotp"])
        ans = ref.answerer(gw, "alice", sec)
        while out.kind == "batch":
            out = c2.submit({el["chlng_idx"]: ans(el, out.reply) for el in out.reply["chlng"]})
        self.assertEqual(out.kind, "session", out)
        self.assertNoProblems(gw)


class AfterLogin(LoginCase):
    def test_secret_questions_updated_and_asked_at_the_next_login(self):
        gw = self.gateway("post_login")
        c = self.logged_in(gw)
        rc, doc = c.get_all_challenges()
        secqa = next(e for e in doc["chlng"] if e["chlng_name"] == "secqa")
        chosen = [(q, "new-answer-%d" % i) for i, q in enumerate(secqa["chlng_prompt"][0][1:3])]
        rc, upd = c.update_credential("secqa", chosen)
        self.assertEqual(upd["status_code"], 100)
        body = json.loads(gw.requests(path="/updateCredentials.htm")[-1]["body"])
        self.assertEqual((body["chlng_count"], body["total_no_of_chlngs"]), (1, 1))
        self.assertNotEqual(body["chlng"][0]["chlng_resp"][0]["response"], "new-answer-0")
        self.assertEqual([q["question"] for q in gw.users("alice")["secqa"]],
                         [q for q, _ in chosen])
        answers = [{"question": q, "answer": a} for q, a in chosen]
        c2 = ref.EngineClient(gw, self.fx, device_tag=c.init["device_id"])
        out = c2.login("alice", ref.answerer(gw, "alice", self.secrets("alice", secqa=answers)))
        self.assertEqual(out.kind, "session", out)
        self.assertNoProblems(gw)

    def test_own_secret_questions_unless_the_gateway_forbids_them(self):
        # (custom questions allowed, the questions typed, the status of the update)
        cases = [
            (True, ["My own question?", "Another one of mine?"], 100),
            (True, ["My own question?", "Name of your first pet?"], 100),
            (True, ["My own question?", "  my OWN question? "], 103),
            (True, ["My own question?", "   "], 103),
            (False, ["My own question?", "Name of your first pet?"], 103),
            (False, ["Name of your first pet?", "City you were born in?"], 100),
        ]
        for allowed, questions, status in cases:
            with self.subTest(allowed=allowed, questions=questions):
                gw = self.gateway("post_login", login={"kinds": {"secqa:set": {
                    "custom_questions": allowed}}})
                c = self.logged_in(gw)
                rc, doc = c.get_all_challenges()
                secqa = next(e for e in doc["chlng"] if e["chlng_name"] == "secqa")
                info = {i["key"]: i["value"] for i in secqa["chlng_info"]}
                self.assertEqual(info.get("CUSTOM_QUESTIONS_ALLOWED"),
                                 None if allowed else "false")
                before = gw.users("alice")["secqa"]
                chosen = [(q, "answer-%d" % i) for i, q in enumerate(questions)]
                rc, upd = c.update_credential("secqa", chosen)
                self.assertEqual(upd["status_code"], status, upd)
                self.assertNoProblems(gw)
                if status != 100:
                    self.assertEqual(gw.users("alice")["secqa"], before)
                    continue
                self.assertEqual([q["question"] for q in gw.users("alice")["secqa"]],
                                 questions)
                # The next login asks the questions as the user typed them.
                answers = [{"question": q, "answer": a} for q, a in chosen]
                c2 = ref.EngineClient(gw, self.fx, device_tag=c.init["device_id"])
                out = c2.login("alice", ref.answerer(gw, "alice", self.secrets(
                    "alice", secqa=answers)))
                self.assertEqual(out.kind, "session", out)
                self.assertNoProblems(gw)

    def test_several_updates_in_one_session_from_one_list(self):
        # The client builds every update from the list it fetched last: the password twice and
        # then the secret questions from one list, a password again after a new fetch.
        gw = self.gateway("post_login")
        c = self.logged_in(gw)
        c.get_all_challenges()
        first_txn = c.update_challenges["login_txn"]
        for pw in ("Second-Pass-1", "Third-Pass-2"):
            rc, upd = c.update_credential("pass", pw)
            self.assertEqual((rc, upd["status_code"]), (0, 100), pw)
        secqa = next(e for e in c.update_challenges["chlng"] if e["chlng_name"] == "secqa")
        chosen = [(q, "answer-%d" % i) for i, q in enumerate(secqa["chlng_prompt"][0][:2])]
        rc, upd = c.update_credential("secqa", chosen)
        self.assertEqual(upd["status_code"], 100)
        c.get_all_challenges()
        self.assertNotEqual(c.update_challenges["login_txn"], first_txn)
        rc, upd = c.update_credential("pass", "Fourth-Pass-3")
        self.assertEqual(upd["status_code"], 100)
        self.assertNoProblems(gw)
        answers = [{"question": q, "answer": a} for q, a in chosen]
        c2 = ref.EngineClient(gw, self.fx, device_tag=c.init["device_id"])
        out = c2.login("alice", ref.answerer(gw, "alice", self.secrets(
            "alice", password="Fourth-Pass-3", secqa=answers)))
        self.assertEqual(out.kind, "session", out)
        self.assertEqual(c2.key_info, c.key_info)     # the user data closed under the newest
        self.assertNoProblems(gw)

    def test_update_echoing_a_replaced_list_is_a_problem(self):
        gw = self.gateway("post_login")
        c = self.logged_in(gw)
        c.get_all_challenges()
        old = c.update_challenges
        c.get_all_challenges()
        c.update_challenges = old
        c.update_credential("pass", "Second-Pass-1")
        self.assertIn("the update echo changed login_txn",
                      gw.requests(path="/updateCredentials.htm")[-1]["problems"])

    def test_digest_new_password_checked_against_the_policy_once_its_text_is_known(self):
        # No sealed password: the update brings a digest. The verify request before it sealed
        # the new password under the session key, so the gateway can apply its policy.
        gw = self.gateway("post_login", login={"password_policy": {"minL": 10,
                                                                   "msg": "Ten at least"}})
        c = self.logged_in(gw)
        c.get_all_challenges()
        pw = self.secrets("alice")["password"]
        for new, outcome in (("Short-1", (119, "Ten at least")),
                             ("Long-enough-1", (100, "Success"))):
            c.postlogin("verify_password", "PASSWORD_UPDATE", {
                "current_password": c.seal_user(pw), "new_password": c.seal_user(new),
                "action": "VERIFY", "authenticated_with": "USER_PSWD"})
            rc, upd = c.update_credential("pass", new)
            self.assertEqual((upd["status_code"], upd["message"]), outcome, new)
        self.assertEqual(gw.users("alice")["password"]["clear"], "Long-enough-1")
        self.assertNoProblems(gw)

    def test_post_login_checks_and_device_authenticator(self):
        gw = self.gateway()
        c = self.logged_in(gw)
        pw = self.secrets("alice")["password"]
        rc, doc = c.postlogin("verify_password", "PASSWORD_UPDATE", {
            "current_password": c.seal_user(pw), "new_password": c.seal_user("Next-Pass-3"),
            "action": "VERIFY", "authenticated_with": "USER_PSWD"})
        self.assertEqual((doc["status_code"], doc["result"], doc["use_case"]),
                         (100, "true", "verify_password"))
        rc, doc = c.postlogin("verify_password", "AUTHORIZE_NOTIFICATION", {
            "current_password": c.seal_user("wrong"), "action": "VERIFY",
            "authenticated_with": "USER_PSWD"})
        self.assertEqual((doc["result"], doc["attempts_left"]), ("false", 2))
        token = "T0ken-of-this-device-abcdefghijk"
        rc, doc = c.postlogin("manageldaauth", "ENABLING_LDA_FOR_LOGIN_VIA_MANAGE_LDA", {
            "action": "ADD", "lda_token": token, "authenticated_with": "DEVICE_LDA"})
        self.assertEqual(doc["status_code"], 100)
        self.assertEqual(gw.users("alice")["lda_tokens"], {c.init["device_id"]: token})
        rc, doc = c.postlogin("verify_lda", "DISABLE_DEVICE_AUTH", {
            "lda_token": c.seal_user(token), "action": "VERIFY",
            "authenticated_with": "DEVICE_LDA"})
        self.assertEqual(doc["result"], "true")
        rc, doc = c.postlogin("manageldaauth", "DISBLING_LDA_FOR_LOGIN_VIA_MANAGE_LDA", {
            "action": "DELETE", "authenticated_with": "DEVICE_LDA"})
        self.assertEqual((doc["status_code"], gw.users("alice")["lda_tokens"]), (100, {}))
        self.assertNoProblems(gw)
        c.postlogin("manageldaauth", "SOMETHING_ELSE", {"action": "ADD",
                                                          "authenticated_with": "DEVICE_LDA"})
        self.assertIn("manageldaauth reason 'SOMETHING_ELSE'",
                      gw.requests(path="/postLoginAuthentication.htm")[-1]["problems"])

    def test_configuration_before_and_after_login(self):
        gw = self.gateway("post_login")
        c = ref.EngineClient(gw, self.fx)
        rc, doc = c.post("/getConfig.htm", {"chlng": ""})
        self.assertEqual(doc["config"], {"control_panel": "basic"})
        c = self.logged_in(gw)
        rc, doc = c.post("/getConfig.htm", {"chlng": "alice"}, user=True)
        self.assertEqual((rc, doc["status_code"]), (0, 100))
        self.assertEqual(gw.requests(path="/getConfig.htm")[-1]["config_request"],
                         {"chlng": "alice"})
        self.assertNoProblems(gw)

    def test_enrolment_and_the_agent_check(self):
        gw = self.gateway("post_login")
        hdr = [("API-URL", "enrollUser.htm")]

        def body(uid, agent, group=None):
            b = {"userId": uid, "firstName": "F", "lastName": "", "emailId": uid + "@x.test",
                 "mobileNumber": ""}
            if group:
                b["groupName"] = group
            b["isAgentBasedEnrollUser"] = agent
            return b
        c = ref.EngineClient(gw, self.fx)
        rc, doc = c.post("/manageZAVRIDUser.htm", body("erin", "false"), extra=hdr)
        self.assertEqual((doc["status_code"], doc["user_id"]), (100, "erin"))
        self.assertEqual(gw.users("erin")["state"], "inactive")
        self.assertTrue(gw.codes("erin")["activation_code"])
        rc, doc = c.post("/manageZAVRIDUser.htm", body("erin", "false"), extra=hdr)
        self.assertEqual(doc["status_code"], 409)
        self.assertNoProblems(gw)
        rc, doc = c.post("/manageZAVRIDUser.htm", body("mallory", "true"), extra=hdr)
        self.assertEqual(doc["status_code"], 403)
        self.assertIn("agent enrolment claimed without a logged-in agent",
                      gw.requests(path="/manageZAVRIDUser.htm")[-1]["problems"])
        gw.clear("records")
        agent = self.logged_in(gw, "carol")
        rc, doc = agent.post("/manageZAVRIDUser.htm", body("frank", "true", "branch-7"),
                             user=True, extra=hdr)
        self.assertEqual(doc["status_code"], 100)
        self.assertEqual(gw.users("frank")["groups"], {"primary": "branch-7"})
        user = self.logged_in(gw, "alice")
        rc, doc = user.post("/manageZAVRIDUser.htm", body("grace", "false"), user=True, extra=hdr)
        self.assertEqual(doc["status_code"], 403)
        self.assertNoProblems(gw)

    def test_time_based_code_registration(self):
        gw = self.gateway("post_login")
        c = ref.EngineClient(gw, self.fx)
        self.assertTrue(c.init["general_config"]["is_totp_enabled"])
        self.assertEqual(json.loads(c.init["totpConfig"]), {"modifiedTimeStamp": 1})
        c.generate_seed = True
        out = c.login("alice", ref.answerer(gw, "alice", self.secrets("alice")))
        self.assertEqual(out.kind, "session", out)
        cfg = json.loads(out.reply["totpConfig"])
        self.assertEqual((cfg["seed"], cfg["hmacDigestName"], cfg["timeStepSize"]),
                         (self.secrets("alice")["totp"]["seed"], "SHA-1", 30))
        now = time.time()
        code = ref.totp(cfg["seed"], now, cfg["timeStepSize"], cfg["totpOutputLength"],
                        cfg["startOffsetTime"], cfg["hmacDigestName"], cfg["hmacIndexVal"],
                        cfg["hashLengthForOffset"])
        self.assertEqual(code, gw.totp_code("alice", now)["code"])
        wrong = "%06d" % ((int(code) + 1) % 10 ** 6)
        for sent, status in ((code, 100), (wrong, 101)):
            # The registration carries the primary user id and the code in headers, no body.
            rc, doc = c.post("/validateTOTP.htm", b"", user=True, extra=[("TOTP", sent)])
            self.assertEqual(doc["status_code"], status)
        # A reply without a status (the client counts the registration as failed).
        gw.reply(path="/validateTOTP.htm", use_handler=True, times=1,
                 body_patch={"status_code": None})
        rc, doc = c.post("/validateTOTP.htm", b"", user=True, extra=[("TOTP", code)])
        self.assertEqual((rc, doc), (0, {"message": "Success"}))
        self.assertNoProblems(gw)


class Periphery(LoginCase):
    def test_identity_verification_and_digital_identity(self):
        gw = self.gateway(identity={"/idvKyc.htm": {"status_code": 100,
                                                    "status_message": "KYC done"}})
        c = self.logged_in(gw)
        facts = {"user_id": "alice", "app_id": self.fx.app_id, "device_uuid": c.init["device_id"],
                 "session_id": c.user_session["ssnid"], "app_uuid": self.fx.agent_uuid,
                 "user_uuid": c.user_uuid()}
        for path in ("/idvDocAndSelfieMatch.htm", "/idvKyc.htm"):
            rc, doc = c.post(path, dict(facts, for_user_id="client-7", selfie="..."), user=True)
            self.assertEqual((doc["status_code"], doc["for_user_id"]), (100, "client-7"))
        self.assertEqual(doc["status_message"], "KYC done")
        rc, doc = c.post("/InitiateDigitalIdentity.htm",
                         json.dumps({"payload": "{\"doc\":\"x/y\"}"}, separators=(",", ":")),
                         user=True)
        self.assertEqual(doc["status_code"], 100)
        self.assertNoProblems(gw)
        c.post("/idvKyc.htm", dict(facts, user_id="someone-else"), user=True)
        self.assertIn("user_id is 'someone-else', not 'alice'",
                      gw.requests(path="/idvKyc.htm")[-1]["problems"])

    def test_one_time_password_with_a_wrong_code_first(self):
        gw = self.gateway()
        c = ref.EngineClient(gw, self.fx)
        mobile = self.secrets("alice")["mobile"]
        rc, doc = c.post("/generateOTP.htm", {"mobile_number": mobile},
                         extra=[("USER-ID", "alice")])
        self.assertEqual(doc["status_code"], 100)
        uuid = doc["otp_uuid"]
        code = gw.codes("alice")["otp_flow"][uuid]
        rc, doc = c.post("/validateOTP.htm", {"otp_uuid": uuid,
                                              "otp_value": ref.digest_chain("000000x", [], "")})
        self.assertEqual(doc["status_code"], 12117)
        value = __import__("base64").b64encode(
            __import__("hashlib").sha256(code.encode()).digest()).decode()
        rc, doc = c.post("/validateOTP.htm", {"otp_uuid": uuid, "otp_value": value})
        self.assertEqual(doc["status_code"], 100)
        self.assertNoProblems(gw)

    def test_right_codes_refused_for_the_retries(self):
        # otp.reject_first: the first right codes of a session get 12117, each retry asks a
        # new code (as the client does after 12117), the next right one is accepted.
        gw = self.gateway(otp={"reject_first": 2})
        c = ref.EngineClient(gw, self.fx)
        statuses = []
        for _ in range(3):
            rc, doc = c.post("/generateOTP.htm", {}, extra=[("USER-ID", "alice")])
            uuid = doc["otp_uuid"]
            value = __import__("base64").b64encode(__import__("hashlib").sha256(
                gw.codes("alice")["otp_flow"][uuid].encode()).digest()).decode()
            rc, doc = c.post("/validateOTP.htm", {"otp_uuid": uuid, "otp_value": value})
            statuses.append(doc["status_code"])
        self.assertEqual(statuses, [12117, 12117, 100])
        self.assertEqual([r.get("otp_refused", False) for r in
                          gw.requests(path="/validateOTP.htm")], [True, True, False])
        self.assertNoProblems(gw)

    def test_security_event(self):
        gw = self.gateway()
        c = ref.EngineClient(gw, self.fx)
        body = {"event_id": "SIM_BINDING_CANCELLED_BY_USER",
                "event_logs": ["User aborted SIM binding registration process from "
                               "User consent for Sim Binding"],
                "for_user_id": 7, "additional_info": {"for_user_id": 7, "usecase": "SIM_BINDING"}}
        text = json.dumps(body, separators=(", ", ": ")).replace("{", "{ ").replace("}", " }")
        rc, doc = c.post("/logSIEMEvent.htm", text)
        self.assertEqual((doc["status_code"], doc["event_id"], doc["additional_info"]["usecase"]),
                         (100, "SIM_BINDING_CANCELLED_BY_USER", "SIM_BINDING"))
        self.assertNoProblems(gw)

    def test_sim_binding(self):
        gw = self.gateway("sim_binding")
        c = ref.EngineClient(gw, self.fx)
        info = {i["key"]: i["value"] for i in
                json.loads(c.init["init_chlng"])["chlng"][0]["chlng_info"]}
        self.assertEqual(json.loads(info["SIM_BINDING_CONFIG"])["enforce_smsotp"], "POST_SB")
        mobile = self.secrets("bob")["mobile"]
        compact = {"separators": (",", ":")}
        rc, doc = c.post("/simBindingConsent.htm", json.dumps(
            {"consent_step": "USER_CONSENT", "result": "true", "mobile_number": ""}, **compact))
        self.assertEqual(doc["status_code"], 100)
        rc, doc = c.post("/simBindingConsent.htm", json.dumps(
            {"consent_step": "SIM_SLOT_SELECTED", "result": "true", "mobile_number": mobile,
             "error_code": 0, "error_message": "Sim binding SMS token sent"}, **compact))
        self.assertEqual(doc["status_code"], 100)
        epoch = int(time.time())
        token = ref.sim_token(self.fx.app_id, c.init["device_id"], "", epoch, c.app_key,
                              common.SETTINGS["iv_string"])
        gw.sms("QORA-SB " + token, mobile)
        rc, doc = c.post("/initiateSimBinding.htm", json.dumps(
            {"result": "true", "sb_token": token, "user_id": "", "mobile_number": mobile},
            **compact))
        self.assertEqual((doc["status_code"], doc["users"]), (100, ["bob"]))
        self.assertNoProblems(gw)
        forged = ref.sim_token(self.fx.app_id, "another-device", "", epoch, c.app_key,
                               common.SETTINGS["iv_string"])
        rc, doc = c.post("/initiateSimBinding.htm", json.dumps(
            {"result": "true", "sb_token": forged, "user_id": "", "mobile_number": mobile},
            **compact))
        self.assertEqual((doc["status_code"], doc["users"]), (400, []))
        problems = gw.requests(path="/initiateSimBinding.htm")[-1]["problems"]
        self.assertIn("SIM-binding token's digest matches no payload of this device", problems)


class ControlChannel(LoginCase):
    def test_the_commands_a_cpp_test_uses(self):
        from testgateway import GatewayProcess
        scenario = os.path.join(common.GATEWAY_DIR, "scenarios", "activation.json")
        with GatewayProcess(["--fixtures", str(self.fx.dir), "--scenario", scenario]) as p:
            users = p.users()
            self.assertEqual((users["dave"]["state"], users["bob"]["state"]),
                             ("inactive", "blocked"))
            self.assertEqual(users["alice"]["password"]["clear"],
                             self.fx.user("alice")["password"])
            u = p.set_user("bob", state="active", email="bob@other.test")
            self.assertEqual((u["state"], u["email"]), ("active", "bob@other.test"))
            u = p.set_user("zoe", password="Zoe-1", mobile="+15550009999")
            self.assertEqual((u["login_id"], u["password"]["clear"]), ("zoe", "Zoe-1"))
            c = ref.EngineClient(p, self.fx)
            out = c.submit({1: "zoe"})
            self.assertEqual(out.reply["chlng"][0]["chlng_name"], "pass")
            self.assertEqual(p.codes("dave")["activation_code"], self.fx.user("dave")[
                "activation_code"])
            self.assertEqual(p.sms("QORA-SB token", "+1"), 1)
            with self.assertRaises(Exception):
                p.verify_auth("alice")
            self.assertEqual(len(p.totp_code("alice", 59)["code"]), 6)
            self.assertEqual(p.requests(path="/checkChallenges.htm")[0]["problems"], [])


if __name__ == "__main__":
    unittest.main()
