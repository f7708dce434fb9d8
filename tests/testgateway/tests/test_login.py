"""The login road with the reference client: every challenge kind to a user session, wrong
answers until the user is blocked, an expired password through the credential update, the
session running out mid-login, the credential upgrade, an activation with a new password, split
replies and a reply without its return code, and what the gateway says about a bad echo."""

import copy
import json
import os
import threading
import time
import unittest

import common
import reference_engine as ref
from testgateway import TestGateway
from testgateway.scenario import deep_merge


class LoginCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fx = common.fixtures()

    def gateway(self, file=None, **scenario):
        """A gateway of its own for the test: the scenario file (scenarios/NAME.json) with
        the given settings merged over it."""
        doc = {}
        if file:
            with open(os.path.join(common.GATEWAY_DIR, "scenarios", file + ".json")) as f:
                doc = json.load(f)
        gw = TestGateway(scenario=deep_merge(doc, scenario), fixtures=self.fx).start()
        self.addCleanup(gw.stop)
        return gw

    def secrets(self, name, **more):
        return dict(self.fx.user(name), **more)

    def assertNoProblems(self, gw):
        bad = [(r["path"], r["problems"]) for r in gw.requests() if r["problems"]]
        self.assertEqual(bad, [])

    def logged_in(self, gw, name="alice", **secrets):
        c = ref.EngineClient(gw, self.fx)
        out = c.login(name, ref.answerer(gw, name, self.secrets(name, **secrets)))
        self.assertEqual(out.kind, "session", out)
        return c

    def replies(self, gw, path="/checkChallenges.htm"):
        return [json.loads(r["response"]["body"]) for r in gw.requests(path=path)]


class LoginRoad(LoginCase):
    def test_full_login_through_every_challenge_kind(self):
        # The verification on the other device is approved through the control channel here.
        gw = self.gateway("login_every_kind", login={"verifyauth_auto_approve_ms": None})
        every_kind = gw.gw.scenario.config.section("login")["flows"]["login"]
        threading.Thread(target=ref.answer_when_waiting, args=(gw, "alice", True),
                         daemon=True).start()
        c = ref.EngineClient(gw, self.fx)
        custom = {"favouriteNumber": lambda el, r: dict(el, chlng_resp=[
            {"challenge": "favouriteNumber", "response": "42"}])}
        out = c.login("alice", ref.answerer(gw, "alice", self.secrets("alice"), **custom))
        self.assertEqual(out.kind, "session", out)
        self.assertNoProblems(gw)
        replies = self.replies(gw)
        names = [[e["chlng_name"] for e in r.get("chlng", [])] for r in replies]
        self.assertEqual(names[:-1], [[s if isinstance(s, str) else s["name"] for s in b]
                                      for b in every_kind])
        first = replies[0]
        self.assertEqual(first["workflow_name"], "activeUserBoundState")
        pass_el = first["chlng"][0]
        self.assertEqual((pass_el["chlng_cipher_spec"], first["user_data_decryption_key_index"]),
                         (["SHA-256"], [1]))
        self.assertIn("activation_token", replies[3])
        final = replies[-1]
        self.assertTrue(final["is_create_session"])
        self.assertEqual(final["user_data"][0]["chlng_idx"], 1)
        st = gw.state()
        app = next(s for s in st["sessions"] if s["kind"] == "app")
        self.assertEqual(app["login"]["stage"], "session")
        user = gw.users("alice")
        self.assertIn(app["device_id"], user["devices"])
        # Every answer travelled the way the reply asked: digests where a specification was
        # given, clear text elsewhere.
        sub = json.loads(gw.requests(path="/checkChallenges.htm")[1]["body"])
        self.assertNotEqual(sub["chlng"][0]["chlng_resp"][0]["response"],
                            self.secrets("alice")["password"])
        sub = json.loads(gw.requests(path="/checkChallenges.htm")[4]["body"])
        self.assertEqual(sub["chlng"][1]["chlng_resp"][0]["response"], "true")

    def test_wrong_password_until_blocked(self):
        gw = self.gateway()
        c = ref.EngineClient(gw, self.fx)
        out = c.submit({1: "bob"})
        self.assertEqual(out.reply["chlng"][0]["attempts_left"], 3)
        for left in (2, 1):
            out = c.submit({1: "not-the-password"})
            self.assertEqual((out.kind, out.status, out.reply["message"]),
                             ("batch", 103, "Invalid credentials"))
            self.assertEqual(out.reply["chlng"][0]["attempts_left"], left)
        out = c.submit({1: "still-not-it"})
        self.assertEqual((out.kind, out.status, out.reply.get("chlng")), ("failed", 141, None))
        self.assertEqual(out.reply["user_id"], "bob")
        self.assertEqual(gw.users("bob")["state"], "blocked")
        # The right password is no help any more.
        out = c.login("bob", ref.answerer(gw, "bob", self.secrets("bob")))
        self.assertEqual((out.kind, out.status, out.reply["message"]),
                         ("failed", 141, "User is blocked"))
        self.assertNoProblems(gw)

    def test_one_wrong_answer_then_the_right_one(self):
        gw = self.gateway()
        c = ref.EngineClient(gw, self.fx)
        c.submit({1: "alice"})
        self.assertEqual(c.submit({1: "wrong"}).status, 103)
        out = c.submit({1: self.secrets("alice")["password"]})
        self.assertEqual(out.kind, "session", out)
        self.assertEqual(gw.users("alice")["attempts"], {})
        self.assertNoProblems(gw)

    def test_unknown_user(self):
        gw = self.gateway()
        out = ref.EngineClient(gw, self.fx).submit({1: "nobody"})
        self.assertEqual((out.kind, out.status), ("failed", 117))

    def test_expired_password_goes_through_the_credential_update(self):
        gw = self.gateway("activation")
        sec = self.secrets("carol")
        c = ref.EngineClient(gw, self.fx)
        out = c.login("carol", ref.answerer(gw, "carol", sec))
        self.assertEqual((out.kind, c.final_status), ("session", 118))
        rc, doc = c.get_all_challenges()
        self.assertEqual([e["chlng_name"] for e in doc["chlng"]], ["pass", "secqa"])
        self.assertEqual((doc["is_update_challenge"], doc["user_data_encryption_key_index"]),
                         (True, [1]))
        rc, chk = c.postlogin("check_if_password_present", "CORE_STEPUP_AUTH_FALLBACK_CHK_FROM_LDA",
                              {"authenticated_with": "USER_PSWD"})
        self.assertEqual((chk["status_code"], chk["use_case"]),
                         (100, "check_if_password_present"))
        rc, upd = c.update_credential("pass", "Fresh-9x!")
        self.assertEqual((rc, upd["status_code"]), (0, 100))
        self.assertFalse(gw.users("carol")["password_expired"])
        self.assertNoProblems(gw)
        # The next login takes the new password, and the user data closed under it opens.
        c2 = ref.EngineClient(gw, self.fx, device_tag=c.init["device_id"])
        out = c2.login("carol", ref.answerer(gw, "carol", dict(sec, password="Fresh-9x!")))
        self.assertEqual((out.kind, c2.final_status), ("session", 100))
        self.assertEqual(c2.key_info, c.key_info)
        self.assertNoProblems(gw)

    def test_session_runs_out_mid_login(self):
        gw = self.gateway(unknown_session_return_code=59)
        c = ref.EngineClient(gw, self.fx)
        c.submit({1: "alice"})
        gw.reply(path="/checkChallenges.htm", end_session=True, times=1)
        out = c.submit({1: self.secrets("alice")["password"]})
        self.assertEqual((out.kind, out.return_code), ("failed", 59))
        rec = gw.requests(path="/checkChallenges.htm")[-1]
        self.assertEqual(rec["ended_session"], c.init["ticket"]["ssnid"])
        # The gateway's own end of a session: return code 35 from then on.
        c2 = ref.EngineClient(gw, self.fx)
        c2.submit({1: "alice"})
        gw.configure(unknown_session_return_code=35)
        gw.end_session(ssnid=c2.init["ticket"]["ssnid"])
        out = c2.submit({1: self.secrets("alice")["password"]})
        self.assertEqual((out.kind, out.return_code), ("failed", 35))

    def test_credential_upgrade(self):
        for kind in ("legacy", "stale"):
            with self.subTest(kind):
                gw = self.gateway("upgrade")
                name = {"legacy": "dave", "stale": "carol"}[kind]
                c = ref.EngineClient(gw, self.fx)
                out = c.login(name, ref.answerer(gw, name, self.secrets(name)))
                self.assertEqual(out.kind, "session", out)
                paths = [r["path"] for r in gw.requests()][1:]
                self.assertEqual(paths, ["/checkChallenges.htm", "/checkChallenges.htm",
                                         "/getZavrid.htm", "/checkChallenges.htm",
                                         "/createUserSession.htm"])
                upgraded = json.loads(gw.requests(path="/getZavrid.htm")[0]["response"]["body"])
                handed_back = json.loads(gw.requests(path="/checkChallenges.htm")[-1]["body"])
                self.assertEqual(handed_back["login_txn"], upgraded["login_txn"])
                self.assertNotEqual(handed_back["user_data"], upgraded["user_data"])
                pass_reply = self.replies(gw)[0]
                self.assertNotIn("chlng_cipher_spec", pass_reply["chlng"][0])
                sub = json.loads(gw.requests(path="/checkChallenges.htm")[1]["body"])
                self.assertEqual(sub["chlng"][0]["chlng_resp"][0]["response"],
                                 self.secrets(name)["password"])
                u = gw.users(name)
                self.assertEqual((u["upgrade"], u["user_data_devices"]), (None, ["*"]))
                self.assertNoProblems(gw)

    def test_activation_with_a_new_password(self):
        gw = self.gateway("activation")
        sec = self.secrets("dave", new_password="Activ8ted")
        c = ref.EngineClient(gw, self.fx)
        out = c.login("dave", ref.answerer(gw, "dave", sec))
        self.assertEqual(out.kind, "session", out)
        replies = self.replies(gw)
        self.assertEqual(replies[0]["workflow_name"], "inactiveUserState")
        set_reply = replies[1]
        self.assertEqual((set_reply["user_data_decryption_key_index"],
                          set_reply["user_data_encryption_key_index"],
                          set_reply["is_update_challenge"]), ([-1], [1], True))
        self.assertEqual([e["chlng_type"] for e in set_reply["chlng"]], [2, 2])
        self.assertNotIn("user_data", replies[-1])
        u = gw.users("dave")
        self.assertEqual((u["state"], u["user_data_devices"]), ("active", ["*"]))
        self.assertEqual([q["question"] for q in u["secqa"]], set_reply["chlng"][1][
            "chlng_prompt"][0][:2])
        self.assertNoProblems(gw)
        # The next login on the device: the new password, and the user data the client closed
        # under it comes back to it.
        c2 = ref.EngineClient(gw, self.fx, device_tag=c.init["device_id"])
        out = c2.login("dave", ref.answerer(gw, "dave", dict(sec, password="Activ8ted")))
        self.assertEqual(out.kind, "session", out)
        closed = json.loads(gw.requests(path="/checkChallenges.htm")[2]["body"])["user_data"]
        self.assertEqual(self.replies(gw)[-1]["user_data"][0]["value"]["data"],
                         closed[0]["value"]["data"])
        self.assertNoProblems(gw)

    def test_token_user_activation_under_the_gateway_password_policy(self):
        gw = self.gateway("token_activation")
        policy = gw.gw.scenario.config.section("login")["password_policy"]
        sec = self.secrets("dave")
        tries = iter(["short", "Activ8ted"])
        c = ref.EngineClient(gw, self.fx)
        self.assertEqual(c.auth, "ZAVRID_MANUAL_ONLY")
        out = c.login("dave", ref.answerer(gw, "dave", sec, **{"pass": lambda el, r: next(tries)}))
        self.assertEqual(out.kind, "session", out)
        replies = self.replies(gw)
        info = {i["key"]: i["value"] for i in replies[1]["chlng"][0]["chlng_info"]}
        self.assertEqual(json.loads(info["ZAVRID_PASSWORD_POLICY"]), policy)
        self.assertNotIn("user_data", replies[1])
        self.assertEqual((replies[2]["status_code"], replies[2]["message"]),
                         (119, "Eight characters with a digit"))
        subs = [json.loads(r["body"]) for r in gw.requests(path="/checkChallenges.htm")]
        self.assertEqual((subs[0]["token"], subs[2]["chlng"][0]["is_encrypted_password"]),
                         ("NO_TOKEN", "true"))
        final = replies[-1]
        self.assertEqual((final["uri"], final["user_data_decryption_key_index"]),
                         ("/activateAndCreateUserSession.htm", [-1]))
        created = gw.requests(path="/activateAndCreateUserSession.htm")
        self.assertEqual(len(created), 1)
        self.assertIn("user_data", json.loads(created[0]["body"]))
        u = gw.users("dave")
        self.assertEqual(u["password"]["clear"], "Activ8ted")
        self.assertEqual((u["state"], u["user_data_devices"]), ("active", [c.init["device_id"]]))
        self.assertNoProblems(gw)
        # The next login on the device proves the device token and opens the data with it.
        c2 = ref.EngineClient(gw, self.fx, device_tag=c.init["device_id"])
        c2.user_tokens = c.user_tokens
        out = c2.login("dave", ref.answerer(gw, "dave", dict(sec, password="Activ8ted")))
        self.assertEqual(out.kind, "session", out)
        token = json.loads(gw.requests(path="/checkChallenges.htm")[-2]["body"])["token"]
        self.assertEqual(gw.users("dave")["tokens"][c.init["device_id"]], token)
        self.assertNoProblems(gw)
        # A device that proves another token is refused.
        c3 = ref.EngineClient(gw, self.fx, device_tag=c.init["device_id"])
        c3.user_tokens = {"dave": "some other entropy"}
        out = c3.submit({1: "dave"})
        self.assertEqual((out.kind, out.status), ("failed", 162))

    def test_split_reply_and_reply_without_return_code(self):
        gw = self.gateway()
        gw.reply(path="/checkChallenges.htm", split=7, split_delay_ms=1, times=1)
        c = ref.EngineClient(gw, self.fx)
        out = c.login("alice", ref.answerer(gw, "alice", self.secrets("alice")))
        self.assertEqual(out.kind, "session", out)
        c = ref.EngineClient(gw, self.fx)
        gw.reply(path="/checkChallenges.htm", omit_headers=["return-code"], times=1)
        out = c.submit({1: "alice"})
        self.assertEqual((out.kind, out.return_code), ("failed", None))
        heads = [n for n, _ in gw.requests(path="/checkChallenges.htm")[-1]["response"]["headers"]]
        self.assertNotIn("return-code", heads)
        self.assertNoProblems(gw)


class Passwordless(LoginCase):
    def test_a_registered_device_token_answers_the_password_challenge(self):
        gw = self.gateway(login={"auth_type": "ZAVRID_PASSWORDLESS"})
        c = self.logged_in(gw)
        token = "DeviceLDA-token-0123456789abcdef"
        rc, doc = c.postlogin("manageldaauth", "ENABLING_LDA_FOR_LOGIN_DURING_ACTIVATION", {
            "action": "ADD", "lda_token": token, "authenticated_with": "DEVICE_LDA"})
        self.assertEqual(doc["status_code"], 100)
        c2 = ref.EngineClient(gw, self.fx, device_tag=c.init["device_id"])
        c2.user_tokens = c.user_tokens
        # The answer travels as the digest of the token (the client digests it).
        tag = {"pass": lambda el, r: dict(el, authenticated_with="DEVICE_LDA", chlng_resp=[
            {"challenge": "pass", "response": token}])}
        out = c2.login("alice", ref.answerer(gw, "alice", self.secrets("alice"), **tag))
        self.assertEqual(out.kind, "session", out)
        # Another device's token is a wrong answer.
        c3 = ref.EngineClient(gw, self.fx)
        c3.submit({1: "alice"})
        el = c3.response_json["chlng"][0]
        out = c3.submit({1: dict(el, authenticated_with="DEVICE_LDA", chlng_resp=[
            {"challenge": "pass", "response": token}])})
        self.assertEqual(out.status, 103)
        self.assertNoProblems(gw)


class ReplyContents(LoginCase):
    def test_identity_groups_and_login_ids_in_the_replies(self):
        gw = self.gateway(users={"bob": {
            "primary_user_id": "puid-bob-1", "primary_user_name": "Bob B.",
            "login_ids": ["bob.b", "b123"], "role": "IDV_AGENT",
            "groups": {"primary": "tellers", "secondary": ["branch-1", "branch-2"]}}},
            login={"available_groups": [{"groupName": "tellers",
                                         "groupDescription": "Front desk"}]})
        c = ref.EngineClient(gw, self.fx)
        out = c.login("b123", ref.answerer(gw, "b123", self.secrets("bob")))
        self.assertEqual(out.kind, "session", out)
        first = self.replies(gw)[0]
        self.assertEqual((first["user_id"], first["primary_user_Id"], first["primary_user_name"],
                          first["login_ids"], first["primary_group_name"],
                          first["secondary_group_names"], first["user_role"]),
                         ("b123", "puid-bob-1", "Bob B.", ["bob.b", "b123"], "tellers",
                          ["branch-1", "branch-2"], "IDV_AGENT"))
        self.assertEqual(first["available_group_names"][0]["groupName"], "tellers")
        self.assertEqual(out.reply["user_role"], "IDV_AGENT")
        self.assertNoProblems(gw)

    def test_every_scenario_file_plays(self):
        names = sorted(f[:-5] for f in os.listdir(os.path.join(common.GATEWAY_DIR, "scenarios"))
                       if f.endswith(".json"))
        self.assertIn("login_every_kind", names)
        for name in names:
            with self.subTest(name):
                gw = self.gateway(name)
                c = ref.EngineClient(gw, self.fx)
                out = c.submit({1: "alice"})
                self.assertEqual((out.kind, out.status), ("batch", 100))
                self.assertEqual(c.uri, "/checkChallenges.htm")
                self.assertNoProblems(gw)

    def test_fixture_users_carry_their_secrets_and_key_information(self):
        doc = self.fx.users_document()
        self.assertEqual(sorted(doc), sorted(common.USERS))
        for name, u in doc.items():
            self.assertTrue(u["password"] and u["activation_code"] and u["totp"]["seed"])
            self.assertEqual(len(u["secqa"]), 2)
            self.assertEqual(u["key_text"].split("\n")[1:3], [name, "V6"])
            self.assertEqual(u["key_text"].split("\n")[0], u["key_uuid"])


class EchoChecks(LoginCase):
    def test_the_gateway_names_a_changed_echo_and_a_stale_batch(self):
        gw = self.gateway()
        c = ref.EngineClient(gw, self.fx)
        c.submit({1: "alice"})
        held = c.response_json
        c.submit({1: "wrong"}, extra={"primary_user_Id": "mallory", "surprise": 1})
        problems = gw.requests(path="/checkChallenges.htm")[-1]["problems"]
        self.assertIn("the echo changed primary_user_Id", problems)
        self.assertIn("the submission adds unknown member surprise", problems)
        c.response_json = held                   # answer the batch before the last reply
        out = c.submit({1: self.secrets("alice")["password"]})
        self.assertEqual(out.status, 400)
        self.assertIn("answers to a batch that is no longer current",
                      gw.requests(path="/checkChallenges.htm")[-1]["problems"])

    def test_a_scripted_reply_to_an_answer_checks_it_and_leaves_the_login_where_it_was(self):
        gw = self.gateway()
        c = ref.EngineClient(gw, self.fx)
        c.submit({1: "alice"})

        def login_state():
            app = next(s for s in gw.state()["sessions"] if s["kind"] == "app")
            return app["login"], gw.users("alice")["attempts"]
        before = login_state()
        # The session runs out in the client's eyes; behind the reply the gateway still
        # names what was wrong with the answer, and a wrong password is not one of those.
        gw.reply(path="/checkChallenges.htm", times=1, return_code=59,
                 body={"status_code": 59, "message": "Session timed out"})
        out = c.submit({1: "wrong"}, extra={"surprise": 1})
        self.assertEqual((out.kind, out.return_code), ("failed", 59))
        self.assertEqual(gw.problems(),
                         [{"index": 2, "path": "/checkChallenges.htm",
                           "problem": "the submission adds unknown member surprise"}])
        # Neither the batch nor the attempts moved: the held reply is still the one to answer.
        self.assertEqual(login_state(), before)
        out = c.submit({1: self.secrets("alice")["password"]})
        self.assertEqual(out.kind, "session", out)
        self.assertEqual(gw.problems(since=3), [])

    def test_a_scripted_reply_to_a_discard_leaves_the_verification_waiting(self):
        gw = self.gateway(login={"flows": {"login": [["pass"], ["verifyauth"]]}})
        c = ref.EngineClient(gw, self.fx)
        c.submit({1: "alice"})
        c.submit({1: self.secrets("alice")["password"]})
        waiting = []
        t = threading.Thread(target=lambda: waiting.append(c.submit({1: "waiting"})))
        t.start()
        self.addCleanup(t.join, 15)
        gw.wait_requests("/checkChallenges.htm", count=3)
        while not gw.state()["sessions"][0]["login"]["verifyauth_pending"]:
            time.sleep(0.01)
        # The same application session discards the verification, on a channel of its own;
        # a scripted reply answers, so the gateway only checks the discard.
        gw.reply(path="/checkChallenges.htm", times=1, body={"status_code": 100})
        other = copy.copy(c)
        other._channels = {}
        other.reset("alice", {"discard_verifyauth": True})
        self.assertEqual(gw.requests()[-1]["checked"], True)
        gw.verify_auth("alice")         # still waiting: approved on the other device now
        t.join(15)
        self.assertEqual(waiting[0].kind, "session", waiting)
        self.assertNoProblems(gw)


if __name__ == "__main__":
    unittest.main()
