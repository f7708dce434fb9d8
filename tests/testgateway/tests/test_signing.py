"""The user's signing key as the gateway judges it, with keys, certificates and signatures made
by the openssl command line (never by the gateway's own library calls): the certificate upload,
notification lists and answers (signed, unsigned, refused), and sign-data requests."""

import atexit
import base64
import json
import os
import re
import subprocess
import tempfile
import unittest

import reference_engine as ref
from test_login import LoginCase


def openssl(*args, data=None):
    return subprocess.run(["openssl"] + list(args), input=data, check=True,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout


class KeyMaterial:
    """A user's signing key and certificate as the client makes them: RSA 2048, X.509 version
    3, serial number 0, subject CN the primary user id, issuer O=ZELKOR INC/CN=ZAVRID,
    SHA-256, signed by the key itself."""

    def __init__(self, cn, issuer="/O=ZELKOR INC/CN=ZAVRID"):
        self.dir = tempfile.mkdtemp(prefix="testgw-sign-")
        self.key = self._path("key.pem")
        openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                "-out", self.key)
        csr, iss, ext = self._path("csr.pem"), self._path("issuer.pem"), self._path("ext.cnf")
        openssl("req", "-new", "-key", self.key, "-subj", "/CN=%s" % cn, "-out", csr)
        openssl("req", "-x509", "-key", self.key, "-subj", issuer, "-days", "1", "-out", iss)
        with open(ext, "w") as f:
            f.write("basicConstraints=CA:FALSE\n")
        cert = self._path("cert.pem")
        openssl("x509", "-req", "-in", csr, "-CA", iss, "-CAkey", self.key, "-set_serial", "0",
                "-days", "365", "-sha256", "-extfile", ext, "-out", cert)
        with open(cert, "rb") as f:
            self.cert_b64 = base64.b64encode(f.read()).decode()
        self.pub_b64 = base64.b64encode(openssl("pkey", "-in", self.key, "-pubout")).decode()

    def _path(self, name):
        return os.path.join(self.dir, name)

    def sign(self, text):
        return base64.b64encode(openssl("dgst", "-sha256", "-sign", self.key,
                                        data=text.encode())).decode()

    def upload(self, signer=None):
        return {"certificate": self.cert_b64, "sign_data": (signer or self).sign(self.cert_b64),
                "timestamp": ref.now_text(), "version": ref.SDK_VERSION}

    def cleanup(self):
        subprocess.run(["rm", "-rf", self.dir], check=False)


_KEYS = {}


def keys(name):
    """One key per name for the whole module (key generation is the slow part); "NAME:own-issuer"
    is a certificate that names itself as its issuer."""
    if name not in _KEYS:
        cn = name.split(":")[0]
        issuer = "/CN=%s" % cn if name.endswith(":own-issuer") else "/O=ZELKOR INC/CN=ZAVRID"
        _KEYS[name] = KeyMaterial(cn, issuer)
        atexit.register(_KEYS[name].cleanup)
    return _KEYS[name]


class SigningCase(LoginCase):
    keys = staticmethod(keys)

    def uploaded(self, gw, name="alice"):
        """A logged-in client whose certificate the gateway holds."""
        c = self.logged_in(gw, name)
        puid = gw.users(name)["primary_user_id"]
        rc, doc = c.post("/updateCertificate.htm", self.keys(puid).upload(), user=True)
        self.assertEqual((rc, doc["status_code"]), (0, 100))
        return c, self.keys(puid)

    def last(self, gw, path):
        return gw.requests(path=path)[-1]


class CertificateUpload(SigningCase):
    def test_upload_accepted_refused_and_remarked(self):
        gw = self.gateway()
        c = self.logged_in(gw)
        puid = gw.users("alice")["primary_user_id"]
        own, other = self.keys(puid), self.keys("mallory")
        cases = [
            ("the user's own certificate", own.upload(), 100, None),
            ("another user's name", other.upload(), 400, "the signing certificate names"),
            ("signed by another key", own.upload(signer=other), 400,
             "sign_data is not the certificate key's signature"),
            ("another issuer (remarked, kept)", self.keys(puid + ":own-issuer").upload(), 100,
             "the signing certificate's issuer is"),
            ("members in another order",
             dict(reversed(list(own.upload().items()))), 100, "certificate upload members"),
        ]
        for name, body, status, problem in cases:
            with self.subTest(name):
                rc, doc = c.post("/updateCertificate.htm", body, user=True)
                self.assertEqual((rc, doc["status_code"]), (0, status))
                problems = self.last(gw, "/updateCertificate.htm")["problems"]
                if problem is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertTrue(any(p.startswith(problem) for p in problems), problems)
        self.assertEqual(gw.users("alice")["signing_certs"], [c.init["device_id"]])
        rec = gw.requests(path="/updateCertificate.htm")[0]["signing_certificate"]
        self.assertEqual((rec["serial"], rec["version"], rec["accepted"]), (0, "v3", True))

    def test_scripted_upload_failures_then_success(self):
        gw = self.gateway(signing={"upload_failures": 2, "upload_failure_return_code": 1114})
        c = self.logged_in(gw)
        body = self.keys(gw.users("alice")["primary_user_id"]).upload()
        outcomes = [c.post("/updateCertificate.htm", body, user=True, raw=True).return_code
                    for _ in range(3)]
        self.assertEqual(outcomes, [1114, 1114, 0])
        self.assertEqual(gw.users("alice")["signing_certs"], [c.init["device_id"]])
        self.assertEqual([r["signing_certificate"].get("scripted_failure", False)
                          for r in gw.requests(path="/updateCertificate.htm")],
                         [True, True, False])
        self.assertNoProblems(gw)


NOTE = {"notification_uuid": "n-1", "expiry_timestamp": "2099-01-01T00:00:00",
        "enterprise_id": "bank", "ds_required": False,
        "body": [{"lng": "en", "subject": "Approve?", "message": "A payment",
                  "label": {"ACCEPT": "Yes", "REJECT": "No"}}],
        "actions": [{"label": "Yes", "action": "ACCEPT", "authlevel": 0},
                    {"label": "No", "action": "REJECT", "authlevel": 3,
                     "authenticator": "Password"}]}


def answer_body(element, action, sign=None):
    """An answer as the client sends it: the served element with its action, Base64 JSON, and
    the signature over that Base64 text when sign is a key."""
    text = base64.b64encode(json.dumps(dict(element, action_performed=action)).encode()).decode()
    body = {"timestamp": ref.utc_text(), "version": ref.SDK_VERSION, "notifications": text}
    if sign is not None:
        body["sign_data"] = sign.sign(text)
    return body


class Notifications(SigningCase):
    def fetch(self, c, path="/getNotifications.htm", **req):
        body = {"timestamp": ref.utc_text(), "version": ref.SDK_VERSION, "count": 0}
        if "enterprise_id" in req:
            body["enterprise_id"] = req.pop("enterprise_id")
        body["start"] = req.pop("start", 1)
        rc, doc = c.post(path, body, user=True)
        return doc["notification_details"]

    def history(self, c, **req):
        rc, doc = c.post("/getNotificationHistory.htm",
                         dict({"timestamp": ref.utc_text(), "version": ref.SDK_VERSION}, **req),
                         user=True)
        return doc["notification_history_details"]

    def test_lists_per_user_with_a_notification_added_during_the_session(self):
        pending = [dict(NOTE, notification_uuid="n-%d" % i) for i in range(1, 4)]
        pending[2]["enterprise_id"] = "other"
        history = [{"notification_uuid": "h-1", "status": "DONE", "action_performed": "ACCEPT",
                    "update_ts": "2023-11-14 22:14:50 EST",
                    "body": [{"lng": "en", "subject": "Login", "message": "from Paris"}]},
                   {"notification_uuid": "h-2", "status": "EXPIRED", "action_performed": "",
                    "expiry_timestamp": 1700000090000,
                    "body": [{"lng": "en", "subject": "Login", "message": "from Rome"}]}]
        gw = self.gateway(notifications={"pending": pending, "history": history},
                          users={"bob": {"notifications": [dict(NOTE, notification_uuid="b-1")]}})
        c = self.logged_in(gw)
        cases = [
            ("/getNotifications.htm", dict(start=1), ["n-1", "n-2", "n-3"], 3),
            ("/getNotificationsNoSessExt.htm", dict(start=2), ["n-2", "n-3"], 3),
            ("/getNotifications.htm", dict(start=1, enterprise_id="bank"), ["n-1", "n-2"], 2),
        ]
        for path, req, uuids, total in cases:
            with self.subTest(path=path, **req):
                det = self.fetch(c, path, **req)
                self.assertEqual([n["notification_uuid"] for n in det["notifications"]], uuids)
                self.assertEqual((det["total"], det["count"]), (total, len(uuids)))
        added = gw.notify("alice", enterprise_id="bank")
        self.assertEqual([n["notification_uuid"] for n in self.fetch(c)["notifications"]],
                         ["n-1", "n-2", "n-3", added["notification_uuid"]])
        self.assertEqual([a["action"] for a in added["actions"]], ["ACCEPT", "REJECT"])
        bob = self.logged_in(gw, "bob")
        self.assertEqual([n["notification_uuid"] for n in self.fetch(bob)["notifications"]],
                         ["n-1", "n-2", "n-3", "b-1"])
        det = self.history(c, keyword="Rome")
        self.assertEqual(([h["notification_uuid"] for h in det["history"]], det["total_count"]),
                         (["h-2"], 1))
        # A scenario's time stamp in milliseconds goes out in the history's text form.
        self.assertEqual(det["history"][0]["expiry_timestamp"], "2023-11-14 22:14:50 UTC")
        self.assertEqual(self.history(c, count=5, start=0, status="DONE")["history"],
                         history[:1])
        self.assertNoProblems(gw)
        # A local time stamp, and the enterprise id behind the start record.
        c.post("/getNotifications.htm", {"timestamp": ref.now_text(), "version": "1",
                                         "count": 1, "start": 1, "enterprise_id": "bank"},
               user=True)
        problems = self.last(gw, "/getNotifications.htm")["problems"]
        self.assertEqual([p.split(" ")[:2] for p in problems],
                         [["notification", "request"]] * 2, problems)

    def test_answers_signed_unsigned_and_refused(self):
        signed = dict(NOTE, notification_uuid="s-1", ds_required=True)
        gw = self.gateway(notifications={"pending": [NOTE, signed]})
        c, key = self.uploaded(gw)
        stranger = self.keys("mallory")
        cases = [
            # (name, element, action, signer, scripted change, status, signature, then in
            # the history)
            ("signature missing", signed, "ACCEPT", None, None, 3568, "missing", False),
            ("another key's signature", signed, "ACCEPT", stranger, None, 3569, "bad", False),
            ("no certificate held", signed, "ACCEPT", key, "forget", 3570, "unknown", False),
            ("the held certificate is another key's", signed, "ACCEPT", key, "replace", 3569,
             "bad", False),
            ("signed with the uploaded key", signed, "ACCEPT", key, "upload", 100, "valid", True),
            ("unsigned where none is needed", NOTE, "reject", None, None, 100, None, True),
            ("answered twice", NOTE, "ACCEPT", None, None, 400, None, True),
        ]
        for name, el, action, signer, change, status, signature, in_history in cases:
            with self.subTest(name):
                if change == "upload":
                    c.post("/updateCertificate.htm", key.upload(), user=True)
                elif change:
                    gw.signing_cert("alice", change)
                rc, doc = c.post("/updateNotification.htm", answer_body(el, action, signer),
                                 user=True)
                self.assertEqual((doc["status_code"], doc["notification_uuid"]),
                                 (status, el["notification_uuid"]))
                rec = self.last(gw, "/updateNotification.htm")["notification_update"]
                self.assertEqual(rec.get("signature"), signature)
                uuids = [h["notification_uuid"] for h in self.history(c)["history"]]
                self.assertEqual(el["notification_uuid"] in uuids, in_history)
        self.assertEqual(self.fetch(c)["notifications"], [])
        top = self.history(c)["history"]
        self.assertEqual([(h["notification_uuid"], h["action_performed"], h["signing_status"],
                           h["action_device_uuid"]) for h in top],
                         [("n-1", "reject", "NOT_SIGNED", c.init["device_id"]),
                          ("s-1", "ACCEPT", "SIGNED", c.init["device_id"])])
        # An answered notification is "Updated", its times "2026-12-15 13:45:12 UTC".
        stamp = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC$")
        for h in top:
            self.assertEqual(h["status"], "Updated")
            self.assertRegex(h["update_ts"], stamp)
            self.assertRegex(h["create_ts"], stamp)
            self.assertEqual(h["expiry_timestamp"], "2099-01-01 00:00:00 UTC")
        self.assertNoProblems(gw)

    def test_a_later_notification_arrives_after_the_login(self):
        # Listed once its time after the user's login has come, as the same notification at
        # every fetch; an answered one does not come back at the next login.
        later = {"notification_uuid": "later-1", "ds_required": True,
                 "body": [{"lng": "en", "subject": "New payee", "message": "Add a payee?"}]}
        gw = self.gateway(notifications={"pending": [NOTE]}, users={"alice": {
            "later_notifications": [{"after_login_s": 3600, "notification": later},
                                    {"after_login_s": 0}]}})
        c, key = self.uploaded(gw)
        first = [n["notification_uuid"] for n in self.fetch(c)["notifications"]]
        self.assertEqual(len(first), 2)
        self.assertEqual(first[0], "n-1")
        unnamed = first[1]
        self.assertEqual([n["notification_uuid"] for n in self.fetch(c)["notifications"]],
                         first)
        # Its time shortened: at the next fetch it is there, with the answerable defaults.
        gw.set_user("alice", later_notifications=[
            {"after_login_s": 0, "notification": later},
            gw.users("alice")["later_notifications"][1]])
        listed = self.fetch(c)["notifications"]
        self.assertEqual([n["notification_uuid"] for n in listed], ["n-1", unnamed, "later-1"])
        arrived = listed[2]
        self.assertEqual(([a["action"] for a in arrived["actions"]], arrived["ds_required"],
                          arrived["body"][0]["subject"]), (["ACCEPT", "REJECT"], True,
                                                           "New payee"))
        rc, doc = c.post("/updateNotification.htm", answer_body(arrived, "ACCEPT", key),
                         user=True)
        self.assertEqual(doc["status_code"], 100)
        c2 = self.logged_in(gw)
        self.assertEqual([n["notification_uuid"] for n in self.fetch(c2)["notifications"]],
                         ["n-1", unnamed])
        self.assertNoProblems(gw)

    def test_answers_the_gateway_finds_fault_with(self):
        signed = dict(NOTE, notification_uuid="s-1", ds_required="true")
        gw = self.gateway(notifications={"pending": [NOTE, signed]})
        c, key = self.uploaded(gw)
        changed = dict(NOTE, enterprise_id="elsewhere")
        cases = [
            ("an action the notification lacks", answer_body(NOTE, "MAYBE"), 400,
             "action_performed 'MAYBE' is none of"),
            ("an element other than the one served", answer_body(changed, "ACCEPT"), 100,
             "the answered notification is not the one served"),
            ("no signing support, yet signed",
             answer_body(signed, "DS_NOT_SUPPORTED", key), 100,
             "an answer without signing support carries sign_data"),
            ("members out of order", dict(reversed(list(answer_body(NOTE, "ACCEPT").items()))),
             400, "notification answer members"),
        ]
        for name, body, status, problem in cases:
            with self.subTest(name):
                rc, doc = c.post("/updateNotification.htm", body, user=True)
                self.assertEqual(doc["status_code"], status)
                problems = self.last(gw, "/updateNotification.htm")["problems"]
                self.assertTrue(any(p.startswith(problem) for p in problems), problems)
        self.assertEqual(self.history(c)["history"][0]["signing_status"], "DS_NOT_SUPPORTED")

    def test_step_up_checks_before_an_answer_are_recorded(self):
        gw = self.gateway(notifications={"pending": [NOTE]})
        c = self.logged_in(gw)
        pw = self.secrets("alice")["password"]
        c.postlogin("verify_password", "AUTHORIZE_NOTIFICATION", {
            "current_password": c.seal_user(pw), "action": "VERIFY",
            "authenticated_with": "USER_PSWD"})
        c.post("/updateNotification.htm", answer_body(NOTE, "REJECT"), user=True)
        self.assertEqual(self.last(gw, "/updateNotification.htm")["notification_update"]["step_up"],
                         [{"use_case": "verify_password", "reason": "AUTHORIZE_NOTIFICATION",
                           "status_code": 100, "result": "true"}])
        self.assertNoProblems(gw)


class SignDataRequests(SigningCase):
    def request(self, key, **over):
        sig = base64.b64encode(b"\x01" * 256).decode()
        body = {"reason": "Pay 10", "pub_key": key.pub_b64, "signature": sig,
                "signature_len": len(sig), "user_id": "Alice A.", "user_uuid": None,
                "STEP_UP_AUTH_LEVEL": 3, "STEP_UP_AUTH_CRED_NAME": "Password"}
        body.update(over)
        return {k: v for k, v in body.items() if v is not None}

    def test_public_key_judged_against_the_held_certificate(self):
        gw = self.gateway(users={"alice": {"primary_user_name": "Alice A."}})
        c, key = self.uploaded(gw)
        uuid = c.user_uuid()
        cases = [
            ("the certificate's key", dict(user_uuid=uuid), None, 100, "valid"),
            ("another key", dict(pub_key=self.keys("mallory").pub_b64), None, 3569, "bad"),
            ("no signature", dict(signature=None, signature_len=None), None, 3568, "missing"),
            ("no certificate held", {}, "forget", 3570, "unknown"),
        ]
        for name, over, change, status, outcome in cases:
            with self.subTest(name):
                if change:
                    gw.signing_cert("alice", change)
                body = self.request(key, **over)
                rc, doc = c.post("/SignDataRequest.htm", body, user=True)
                self.assertEqual(doc["status_code"], status)
                self.assertEqual(self.last(gw, "/SignDataRequest.htm")["sign_data"]["key"],
                                 outcome)
                if status == 100:
                    self.assertTrue(doc["signature_id"])
                    self.assertEqual({k: doc[k] for k in ("pub_key", "signature",
                                                          "signature_len", "reason",
                                                          "user_id", "user_uuid")},
                                     {k: body[k] for k in ("pub_key", "signature",
                                                           "signature_len", "reason",
                                                           "user_id", "user_uuid")})
                else:
                    self.assertNotIn("signature_id", doc)
        self.assertEqual([r["problems"] for r in gw.requests(path="/SignDataRequest.htm")][:2],
                         [[], []])

    def test_members_the_gateway_finds_fault_with(self):
        gw = self.gateway(users={"alice": {"primary_user_name": "Alice A."}})
        c, key = self.uploaded(gw)
        cases = [
            ("a length that is not the signature's", dict(signature_len=12), "signature_len 12"),
            ("the login id for the primary user name", dict(user_id="alice"),
             "sign-data user_id 'alice'"),
            ("an unknown credential name", dict(STEP_UP_AUTH_CRED_NAME="Retina"),
             "STEP_UP_AUTH_CRED_NAME 'Retina'"),
            ("the level as text", dict(STEP_UP_AUTH_LEVEL="3"), "STEP_UP_AUTH_LEVEL is not"),
            ("members out of order", "reversed", "sign-data request members"),
        ]
        for name, over, problem in cases:
            with self.subTest(name):
                body = self.request(key) if over == "reversed" else self.request(key, **over)
                if over == "reversed":
                    body = dict(reversed(list(body.items())))
                c.post("/SignDataRequest.htm", body, user=True)
                problems = self.last(gw, "/SignDataRequest.htm")["problems"]
                self.assertTrue(any(p.startswith(problem) for p in problems), problems)


if __name__ == "__main__":
    unittest.main()
