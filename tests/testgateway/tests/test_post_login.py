"""Requests of a logged-in client beside the challenge engine, with the reference client: the
signing certificate uploaded after login, the challenges a post-login use case asks, the
device list with its renames, deletions and cooling period, and the notification lists."""

import base64
import os
import subprocess
import tempfile
import unittest

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa

import reference_engine as ref
from test_login import LoginCase


def signing_upload(cn, signer=None):
    """The upload body as the client builds it: a self-signed certificate for the user (serial
    number 0, made by the openssl command line) and the new key's signature over the Base64
    certificate text."""
    with tempfile.TemporaryDirectory() as d:
        kp, cp = os.path.join(d, "k.pem"), os.path.join(d, "c.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                        kp, "-out", cp, "-subj", "/CN=%s" % cn, "-set_serial", "0", "-days",
                        "365", "-sha256"], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        with open(kp, "rb") as f:
            key = serialization.load_pem_private_key(f.read(), None)
        with open(cp, "rb") as f:
            text = base64.b64encode(f.read()).decode()
    sig = (signer or key).sign(text.encode(), padding.PKCS1v15(), hashes.SHA256())
    return {"certificate": text, "sign_data": base64.b64encode(sig).decode(),
            "timestamp": ref.now_text(), "version": ref.SDK_VERSION}


class PostLogin(LoginCase):
    def test_signing_certificate_upload(self):
        gw = self.gateway()
        c = self.logged_in(gw)
        puid = gw.users("alice")["primary_user_id"]
        other = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        cases = [
            ("the user's own certificate", signing_upload(puid), 100, None),
            ("another user's name", signing_upload(puid + "x"), 400,
             "the signing certificate names"),
            ("signed by another key", signing_upload(puid, signer=other), 400,
             "sign_data is not the certificate key's signature"),
        ]
        for name, body, status, problem in cases:
            with self.subTest(name):
                rc, doc = c.post("/updateCertificate.htm", body, user=True)
                self.assertEqual((rc, doc["status_code"]), (0, status))
                problems = gw.requests(path="/updateCertificate.htm")[-1]["problems"]
                if problem is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertTrue(any(p.startswith(problem) for p in problems), problems)
        self.assertEqual(gw.users("alice")["signing_certs"], [c.init["device_id"]])
        rc, doc = c.post("/updateCertificate.htm", signing_upload(puid))
        self.assertIn("/updateCertificate.htm needs the user session",
                      gw.requests(path="/updateCertificate.htm")[-1]["problems"])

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

    def test_device_list_renames_deletions_and_cooling_period(self):
        gw = self.gateway()
        c = self.logged_in(gw)
        device = c.init["device_id"]

        def body(**more):
            return dict({"user_id": "alice", "timestamp": ref.now_text(),
                         "version": ref.SDK_VERSION}, **more)

        def devices():
            rc, doc = c.post("/getDeviceDetails.htm", body(), user=True)
            self.assertEqual((rc, doc["status_code"]), (0, 100))
            return doc
        doc = devices()
        perm = doc["device_details"]["Permanent"]
        self.assertEqual([(d["devUUID"], d["appUuid"]) for d in perm],
                         [(device, self.fx.agent_uuid)])
        self.assertEqual(doc["device_details"]["Temporary"], [])
        self.assertLessEqual(perm[0]["createdTs"], perm[0]["lastAccessedTs"])
        entry = dict(perm[0], devName="Office laptop", status="Update")
        rc, doc = c.post("/updateDeviceDetails.htm",
                         body(device_details={"Permanent": [entry], "Temporary": []}), user=True)
        self.assertEqual(doc["status_code"], 100)
        self.assertEqual(devices()["device_details"]["Permanent"][0]["devName"], "Office laptop")
        self.assertNoProblems(gw)

        gw.configure(device_management={"cooling_period": {"seconds": 60,
                                                           "message": "Wait a minute"}})
        doc = devices()
        self.assertEqual((doc["dev_mgmt_cooling_period_status_code"],
                          doc["dev_mgmt_cooling_period_status_message"]), (146, "Wait a minute"))
        self.assertGreater(doc["devMgmtCoolingPeriodEndTs"], 0)
        entry["status"] = "Delete"
        rc, doc = c.post("/updateDeviceDetails.htm",
                         body(device_details={"Permanent": [entry], "Temporary": []}), user=True)
        self.assertEqual(doc["status_code"], 146)
        gw.configure(device_management={"cooling_period": None})
        rc, doc = c.post("/updateDeviceDetails.htm",
                         body(device_details={"Permanent": [entry], "Temporary": []}), user=True)
        self.assertEqual(doc["status_code"], 100)
        self.assertEqual(devices()["device_details"]["Permanent"], [])
        self.assertEqual(gw.requests(path="/updateDeviceDetails.htm")[-1]["device_changes"],
                         [{"device": device, "deleted": True}])

    def test_notification_lists(self):
        note = {"notification_uuid": "n-%d", "expiry_timestamp": "2099-01-01T00:00:00",
                "enterprise_id": "bank", "ds_required": "false",
                "body": [{"lng": "en", "subject": "Approve?", "message": "A payment",
                          "label": {"ACCEPT": "Yes", "REJECT": "No"}}],
                "actions": [{"label": "Yes", "action": "ACCEPT", "authlevel": 1}]}
        pending = [dict(note, notification_uuid="n-%d" % i) for i in range(1, 4)]
        pending[2]["enterprise_id"] = "other"
        history = [{"notification_uuid": "h-1", "status": "DONE", "action_performed": "ACCEPT",
                    "body": [{"lng": "en", "subject": "Login", "message": "from Paris"}]},
                   {"notification_uuid": "h-2", "status": "EXPIRED", "action_performed": "",
                    "body": [{"lng": "en", "subject": "Login", "message": "from Rome"}]}]
        gw = self.gateway(notifications={"pending": pending, "history": history})
        c = self.logged_in(gw)
        base = {"timestamp": ref.utc_text(), "version": ref.SDK_VERSION}
        cases = [
            ("/getNotifications.htm", dict(count=10, start=1), ["n-1", "n-2", "n-3"], 3),
            ("/getNotificationsNoSessExt.htm", dict(count=1, start=2), ["n-2"], 3),
            ("/getNotifications.htm", dict(count=0, start=1, enterprise_id="bank"),
             ["n-1", "n-2"], 2),
        ]
        for path, req, uuids, total in cases:
            with self.subTest(path=path, **req):
                rc, doc = c.post(path, dict(base, **req), user=True)
                det = doc["notification_details"]
                self.assertEqual([n["notification_uuid"] for n in det["notifications"]], uuids)
                self.assertEqual((det["total"], det["count"]), (total, len(uuids)))
        rc, doc = c.post("/getNotificationHistory.htm", dict(base, keyword="Rome"), user=True)
        det = doc["notification_history_details"]
        self.assertEqual(([h["notification_uuid"] for h in det["history"]], det["total_count"]),
                         (["h-2"], 1))
        rc, doc = c.post("/getNotificationHistory.htm", dict(base, count=5, start=0,
                                                            status="DONE"), user=True)
        self.assertEqual(doc["notification_history_details"]["history"], history[:1])
        self.assertNoProblems(gw)


if __name__ == "__main__":
    unittest.main()
