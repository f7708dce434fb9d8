"""The reference client's challenge engine: a client of the login road and of the requests
after it, written from the wire description alone for the gateway's own tests. It imports
nothing of the gateway; its ciphers and PBKDF2 go through OpenSSL's EVP interface (evp.py).

It does what the client does on the wire: echo the held reply with the answers filled in, send
answers as salted digests where the reply gives a cipher specification, open the user data with
the secret the reply names and close it under a new one, send the extra-verification token,
hand an upgraded credential back, create the user session, and speak the requests after login.
"""

import base64
import copy
import hashlib
import json
import time

import common
import evp

SDK_VERSION = "25.10.03"
DIGESTS = {"MD5": "md5", "SHA-1": "sha1", "SHA-224": "sha224", "SHA-256": "sha256",
           "SHA-384": "sha384", "SHA-512": "sha512"}
ENGINE_NAMES = {"checkuser", "actcode", "pass", "devbind", "devname", "otp", "verifyauth",
                "secqa", "serverbiometric", "emailotp", "smsotp", "whatsappotp", "mobileotp",
                "activationtoken"}


def now_text():
    return time.strftime("%Y-%m-%dT%X")


def utc_text():
    return time.strftime("%Y-%m-%dT%XUTC", time.gmtime())


def digest_chain(text, names, salt_b64):
    try:
        salt = base64.b64decode(salt_b64, validate=True) if salt_b64 else b""
    except ValueError:
        salt = b""
    w = text.encode()
    for n in names:
        if n.upper() in DIGESTS:
            w = hashlib.new(DIGESTS[n.upper()], w + salt).digest()
    return base64.b64encode(w).decode()


def _spec(text):
    cipher, _, digest = text.partition(":")
    alg, bits, mode, pad = cipher.split("/")[:4]
    assert alg.upper() == "AES"
    return int(bits) // 8, mode.lower(), pad.upper() != "NOPADDING", digest.strip()


def _iv(salt):
    return (salt * 16)[:16]


def user_data_close(plain, secret, spec, salt_b64):
    klen, mode, pad, digest = _spec(spec)
    salt = base64.b64decode(salt_b64)
    key = evp.pbkdf2(digest.replace("-", ""), secret.encode(), salt, 5000, klen)
    return base64.b64encode(evp.aes(mode, key, _iv(salt), plain.encode(), True,
                                    pad and mode == "cbc")).decode()


def user_data_open(data_b64, secret, spec, salt_b64):
    klen, mode, pad, digest = _spec(spec)
    salt = base64.b64decode(salt_b64)
    key = evp.pbkdf2(digest.replace("-", ""), secret.encode(), salt, 5000, klen)
    return evp.aes(mode, key, _iv(salt), base64.b64decode(data_b64), False,
                   pad and mode == "cbc")


def seal(text, key_text, iv_string):
    key = hashlib.sha256(key_text.encode() + iv_string.encode()).digest()
    return base64.b64encode(evp.aes("cfb", key, iv_string.encode(), text.encode(), True)).decode()


def totp(seed_b64, t, step=30, digits=6, t0=0, digest="SHA-1", index=None, mask=0x0F):
    """RFC 6238 (RFC 4226 truncation), with the offset read at `index` under `mask`."""
    import hmac
    import struct
    counter = (int(t) - int(t0)) // step
    mac = hmac.new(base64.b64decode(seed_b64), struct.pack(">Q", counter),
                   DIGESTS[digest.upper()]).digest()
    off = mac[len(mac) - 1 if index is None else index] & mask
    value = int.from_bytes(mac[off:off + 4], "big") & 0x7FFFFFFF
    return "%0*d" % (digits, value % 10 ** digits)


def sim_token(app_id, device_id, primary_user_id, epoch, session_key, iv_string):
    """The SIM-binding token: Base64 of AES-256-CFB under SHA-256(session key) of
    Base64(SHA-256(payload || IV string)) ":" epoch."""
    payload = "%s:%s:%s:%s" % (app_id, device_id, primary_user_id, epoch)
    digest = base64.b64encode(hashlib.sha256((payload + iv_string).encode()).digest()).decode()
    key = hashlib.sha256(session_key.encode()).digest()
    plain = ("%s:%s" % (digest, epoch)).encode()
    return base64.b64encode(evp.aes("cfb", key, iv_string.encode(), plain, True)).decode()


def key_version(text):
    """2 for a "V6" key text the engine accepts, None for anything it refuses."""
    lines = [l for l in text.replace("\r", "\n").split("\n") if l]
    if len(lines) < 10 or len(lines[0]) != 36 or lines[2].upper() != "V6" \
            or not text.endswith(("\n", "\r")):
        return None
    return 2


class Outcome:
    def __init__(self, kind, reply=None, status=None, return_code=0, error=None):
        self.kind = kind          # "batch", "session", "failed", "upgrade"
        self.reply = reply
        self.status = status
        self.return_code = return_code
        self.error = error

    def __repr__(self):
        return "Outcome(%s, status=%s, rc=%s, error=%s)" % (self.kind, self.status,
                                                            self.return_code, self.error)


class EngineClient:
    """One client context: an application session and, after a login, a user session."""

    def __init__(self, gw, fx, device_tag="NOT_AVAILABLE"):
        self.gw, self.fx = gw, fx
        self.iv = common.SETTINGS["iv_string"]
        self.channel = common.client(gw)
        init = common.create_session(self.channel, gw, fx, device_tag)
        self._channels = {False: self.channel}
        self.server_name = self.channel.server_name
        self.s = common.Session(gw, fx, init, self.server_name)
        self.init = init
        self.app_key = init["privacy_keys"]["session"]
        checkuser = json.loads(init["init_chlng"])["chlng"][0]
        self.auth = next((i["value"] for i in checkuser.get("chlng_info") or []
                          if i.get("key", "").upper() == "AUTH_TYPE"), None)
        self.user_tokens = {}        # login id -> secret entropy kept on this "device"
        self.key_info = None
        self.user_session = None
        self.user_reply = None
        self.generate_seed = None        # GENERATE_SEED of the user-session request
        self._reset_login()
        self.zspec = self.zsalt = None
        self.uri = None
        self.response_json = json.loads(init["init_chlng"])
        self._parse(self.response_json)

    # ---- state of one login
    def _reset_login(self):
        """What a new login forgets (the reply's own facts stay until the next reply)."""
        self.login_id = None
        self.pending = None
        self.key_info = None
        self.workflow = None
        self.activation_token = None
        self.user_data_ref = None

    def _parse(self, doc):
        """What the engine keeps of a reply."""
        self.specs = {}
        for el in doc.get("chlng") or []:
            names = [n for n in el.get("chlng_cipher_spec") or [] if n]
            if names and "chlng_idx" in el:
                self.specs[el["chlng_idx"]] = (names, el.get("chlng_cipher_salt", ""))
        if doc.get("zavrid_cipher_spec"):
            self.zspec = doc["zavrid_cipher_spec"]
        if doc.get("zavrid_cipher_salt"):
            self.zsalt = doc["zavrid_cipher_salt"]
        self.user_data = None
        self.user_data_ref = None
        for item in doc.get("user_data") or []:
            v = item.get("value") or {}
            if v.get("data") and v.get("challenge"):
                self.user_data = v["data"]
                self.user_data_ref = (item.get("chlng_idx"), v["challenge"])
                break
        self.dec_index = [i for i in doc.get("user_data_decryption_key_index") or []
                          if isinstance(i, int) and (i > 0 or i == -1)]
        self.enc_index = [i for i in doc.get("user_data_encryption_key_index") or []
                          if isinstance(i, int) and i > 0]
        uri = doc.get("uri")
        self.uri = (uri if uri.startswith("/") else "/" + uri) if uri else None
        self.is_ad_user = bool(doc.get("is_ad_user"))
        if doc.get("workflow_name") and not self.workflow:
            self.workflow = doc["workflow_name"]
        self.device_details_required = bool(doc.get("is_device_details_required"))
        if doc.get("activation_token"):
            self.activation_token = doc["activation_token"]

    # ---- requests
    def headers(self, user=False):
        self.s.user = self.user_session if user else None
        self.s.user_id = self.login_id
        return self.s.headers()

    def post(self, path, body, user=False, extra=(), raw=False):
        """One request on the session's channel (kept open between requests, as a pool
        keeps it; a channel the gateway closed is replaced)."""
        h = self.headers(user) + list(extra)
        data = body if isinstance(body, (bytes, str)) else json.dumps(body)
        data = data.encode() if isinstance(data, str) else data
        for attempt in (0, 1):
            c = self._channel(user, fresh=attempt > 0)
            try:
                r = c.request(path, h, body=data)
                break
            except (EOFError, ConnectionError):
                self._channels.pop(user, None)
                if attempt:
                    raise
        return r if raw else (r.return_code, r.json() if r.body else None)

    def _channel(self, user, fresh=False):
        c = self._channels.get(user)
        if c is None or fresh:
            self.s.user = self.user_session if user else None
            c = self.s.channel(use_user=user)
            self._channels[user] = c
        return c

    # ---- the login road
    def token(self):
        entropy = self.user_tokens.get((self.login_id or "").lower())
        if entropy is None:
            return "NO_TOKEN"
        return digest_chain(entropy, ["SHA-256"], base64.b64encode(self.iv.encode()).decode())

    def _answered(self, answers):
        """The reply's "chlng" with the answers: idx -> text, list of texts, or list of
        (question, answer) pairs."""
        out = copy.deepcopy(self.response_json.get("chlng") or [])
        for el in out:
            a = answers.get(el.get("chlng_idx"))
            if a is None:
                continue
            if isinstance(a, dict):          # a custom challenge: the host's own element
                el.clear()
                el.update(a)
                continue
            pairs = el.get("chlng_resp") or []
            vals = a if isinstance(a, list) else [a]
            for p, v in zip(pairs, vals):
                if isinstance(v, tuple):
                    p["challenge"], p["response"] = v
                else:
                    p["response"] = v
        return out

    def submit(self, answers, user_id=None, extra=None, path=None, reset=False):
        R = copy.deepcopy(self.response_json)
        S = self._answered(answers)
        names = {el.get("chlng_idx"): str(el.get("chlng_name", "")).lower() for el in S}
        if "checkuser" in names.values() and reset:
            # A reset request is built apart from the answers: the login's secrets stay, the
            # workflow starts anew.
            self.login_id = S[0]["chlng_resp"][0]["response"]
            self.workflow = None
        elif "checkuser" in names.values():
            idx = next(i for i, n in names.items() if n == "checkuser")
            self._reset_login()
            self.login_id = next(el for el in S if el.get("chlng_idx") == idx)["chlng_resp"][0][
                "response"]
            self.workflow = None
        user_id = user_id or self.login_id
        clear = {el["chlng_idx"]: [p.get("response") for p in el.get("chlng_resp") or []]
                 for el in S if "chlng_idx" in el}
        # The secret that opens the user data, and the one that closes it again.
        for i in self.dec_index:
            if clear.get(i) and clear[i][0]:
                self.pending = clear[i][0]
                break
        if self.enc_index:
            for i in self.enc_index:
                if clear.get(i) and clear[i][0]:
                    assert self.key_info is not None, "asked to close user data it never got"
                    self.pending = clear[i][0]
                    secret = self.pending
                    if self.auth:
                        secret = self.user_tokens.setdefault(self.login_id.lower(),
                                                             "entropy-" + self.login_id)
                    data = user_data_close(self.key_info, secret, self.zspec, self.zsalt)
                    el = next(e for e in S if e.get("chlng_idx") == i)
                    R["user_data"] = [{"chlng_idx": i, "value": {"challenge": el["chlng_name"],
                                                                 "data": data}}]
                    R["is_secure_storage"] = False
                    break
        sealed = set()
        if self.auth and self.response_json.get("is_update_challenge") is True:
            # A new password under the gateway's own policy goes sealed under the application
            # session's key, not as a digest: the gateway checks the policy itself.
            for el in S:
                info = {i.get("key"): i.get("value") for i in el.get("chlng_info") or []}
                if str(el.get("chlng_name", "")).lower() == "pass" and \
                        "ZAVRID_PASSWORD_POLICY" in info:
                    p = el["chlng_resp"][0]
                    p["response"] = seal(p["response"], self.app_key, self.iv)
                    el["is_encrypted_password"] = "true"
                    sealed.add(el["chlng_idx"])
        for el in S:
            spec = self.specs.get(el.get("chlng_idx"))
            if spec is None or str(el.get("chlng_name", "")).lower() not in ENGINE_NAMES \
                    or el.get("chlng_idx") in sealed:
                continue
            for p in el.get("chlng_resp") or []:
                if p.get("response"):
                    if self.pending is None:
                        self.pending = p["response"]
                    p["response"] = digest_chain(p["response"], spec[0], spec[1])
        if self.auth == "ZAVRID_PASSWORDLESS":
            # A passwordless login says which secret answered the password challenge.
            for el in S:
                if str(el.get("chlng_name", "")).lower() == "pass":
                    el.setdefault("authenticated_with", "USER_PSWD")
                    break
        if self.workflow == "activeUserForgetCredentialsState":
            R["generate_forgot_pass_zavrid"] = True
        R["chlng"] = S
        if self.device_details_required:
            R["device_parameters"] = json.loads(common.device_details())
        R["user_id"] = user_id
        R["timestamp"] = now_text()
        R["version"] = SDK_VERSION
        if self.auth and "checkuser" in names.values():
            R["token"] = self.token()
        if extra:
            R.update(extra)
        return self._send(path or self.uri, R)

    def _send(self, path, body):
        rc_, doc = self.post(path, body)
        return self.handle(rc_, doc)

    def handle(self, return_code, doc):
        if return_code != 0 or doc is None:
            return Outcome("failed", doc, None, return_code)
        self.response_json = doc
        self._parse(doc)
        status = doc.get("status_code")
        if status == 118:
            # An expired password: the login goes on, the update follows after it.
            self.deferred_status = 118
            status = 100
        if status == 100 and self.key_info is None and self.user_data:
            if self.dec_index[:1] == [-1]:
                secret = self.app_key
            elif self.auth:
                secret = self.user_tokens.get(self.login_id.lower())
            else:
                secret = self.pending
            if secret is not None:
                error = self._open(secret)
                if error == 257:
                    if self.is_ad_user and self.user_data_ref:
                        return self._upgrade()
                    self.restart()
                    return Outcome("failed", doc, status, 0, 257)
        if doc.get("is_create_session"):
            if self.key_info is None:
                self.restart()
                return Outcome("failed", doc, status, 0, 278)
            self.final_status = doc.get("status_code")
            if (self.uri or "").lower() == "/activateandcreateusersession.htm":
                # The end of an activation: the user data goes back with the user session,
                # closed under the user's own secret.
                return self.create_user_session(self.close_user_data_for_session())
            return self.create_user_session()
        if doc.get("chlng"):
            return Outcome("batch", doc, status)
        self.restart()
        return Outcome("failed", doc, status)

    def restart(self):
        """Back to the session's initial challenge, as after every failed check."""
        self.response_json = json.loads(self.init["init_chlng"])
        self._parse(self.response_json)

    def _open(self, secret):
        try:
            text = user_data_open(self.user_data, secret, self.zspec, self.zsalt).decode()
        except (evp.EvpError, UnicodeDecodeError, ValueError):
            return 257
        if key_version(text) is None:
            return 257
        self.key_info = text
        return 0

    def _upgrade(self):
        idx, name = self.user_data_ref
        body = {"user_id": self.login_id, "timestamp": now_text(), "version": SDK_VERSION,
                "user_data": [{"chlng_idx": idx, "value": {"challenge": name, "data": ""}}]}
        rc_, doc = self.post("/getZavrid.htm", body)
        if rc_ != 0 or not doc:
            return Outcome("failed", doc, None, rc_)
        # The upgraded credential's reply is the held reply now: its echo takes the data back.
        self.response_json = doc
        self._parse(doc)
        if self._open(self.app_key) != 0:
            return Outcome("failed", doc, doc.get("status_code"), 0, 257)
        R = copy.deepcopy(doc)
        data = user_data_close(self.key_info, self.pending, self.zspec, self.zsalt)
        R.update({"user_data": [{"chlng_idx": idx, "value": {"challenge": name, "data": data}}],
                  "user_id": self.login_id, "timestamp": now_text(), "version": SDK_VERSION,
                  "is_secure_storage": False})
        rc_, doc = self.post(self.uri or "/", R)
        if rc_ != 0:
            return Outcome("failed", doc, None, rc_)
        self.upgraded = doc
        self._parse(doc)
        return self.create_user_session()

    def create_user_session(self, user_data=None, totp=None):
        path = self.uri or "/createUserSession.htm"
        totp = self.generate_seed if totp is None else totp
        if totp is None and self.init.get("general_config", {}).get("is_totp_enabled"):
            totp = False
        body = {}
        if user_data:
            body.update(user_data)
        body["sdk_logs"] = {"sdk_logs": []}
        extra = [("HASHF", "[SHA-256]"), ("ZAVRID-VERSION", "V6")]
        if totp is not None:
            extra.append(("GENERATE_SEED", "true" if totp else "false"))
        rc_, doc = self.post(path, body, extra=extra)
        if rc_ != 0 or not doc or doc.get("status_code") != 100:
            return Outcome("failed", doc, doc.get("status_code") if doc else None, rc_)
        self.user_session = json.loads(doc["session_ticket"])
        self.user_reply = doc
        self.user_key = doc["privacy_keys"]["session"]
        return Outcome("session", doc, 100)

    def close_user_data_for_session(self):
        """The user data a user-session request carries after an activation."""
        idx, name = self.user_data_ref or (1, "pass")
        secret = self.user_tokens.setdefault(self.login_id.lower(), "entropy-" + self.login_id) \
            if self.auth else self.pending
        return {"is_secure_storage": False,
                "user_data": [{"chlng_idx": idx, "value": {
                    "challenge": name,
                    "data": user_data_close(self.key_info, secret, self.zspec, self.zsalt)}}],
                "user_id": self.login_id, "timestamp": now_text(), "version": SDK_VERSION,
                "zavrid_cipher_spec": self.zspec, "zavrid_cipher_salt": self.zsalt}

    def login(self, login_id, answer, max_batches=12):
        """Answers the initial challenge with the login id and every batch with answer(el,
        reply) -> the element's answer (see _answered); returns the last Outcome."""
        out = self.submit({1: login_id})
        for _ in range(max_batches):
            if out.kind != "batch":
                return out
            answers = {}
            for el in out.reply["chlng"]:
                a = answer(el, out.reply)
                if a is not None:
                    answers[el["chlng_idx"]] = a
            out = self.submit(answers)
        return out

    def reset(self, login_id, members, workflow=None):
        """A user auth-flow reset: the initial batch with the login id and the reset members."""
        self.restart()
        extra = dict(members)
        if workflow:
            extra["workflow_name"] = workflow
        return self.submit({1: login_id}, extra=extra, reset=True)

    # ---- after login
    def postlogin(self, use_case, reason, payload):
        body = {"user_id": self.login_id, "user_uuid": self.user_uuid(),
                "device_id": self.init["device_id"], "app_id": self.fx.app_id,
                "app_uuid": self.fx.agent_uuid, "session_id": self.user_session["ssnid"],
                "timestamp": utc_text(), "version": SDK_VERSION, "use_case": use_case,
                "reason": reason}
        body.update(payload)
        return self.post("/postLoginAuthentication.htm", body, user=True)

    def get_all_challenges(self):
        body = {"user_id": self.login_id, "get_all_challenges": True, "timestamp": now_text(),
                "version": SDK_VERSION}
        rc_, doc = self.post("/updateCredentials.htm", body, user=True)
        self.update_challenges = doc
        if doc:
            self._parse(doc)
        return rc_, doc

    def update_credential(self, name, answer):
        """Answers the update challenge named `name` (a password text, or secret-question
        pairs) and sends the update."""
        R = copy.deepcopy(self.update_challenges)
        S = [el for el in R["chlng"] if el.get("chlng_name") == name]
        self.response_json = {"chlng": S}
        S = self._answered({el["chlng_idx"]: answer for el in S})
        for el in S:
            if el["chlng_idx"] in self.enc_index and not self.auth:
                new = el["chlng_resp"][0]["response"]
                R["user_data"] = [{"chlng_idx": el["chlng_idx"], "value": {
                    "challenge": el["chlng_resp"][0]["challenge"],
                    "data": user_data_close(self.key_info, new, self.zspec, self.zsalt)}}]
            spec = self.specs.get(el["chlng_idx"])
            if spec:
                for p in el["chlng_resp"]:
                    if p.get("response"):
                        p["response"] = digest_chain(p["response"], spec[0], spec[1])
        R.update({"chlng": S, "chlng_count": len(S), "total_no_of_chlngs": len(S),
                  "user_id": self.login_id, "timestamp": now_text(), "version": SDK_VERSION})
        return self.post("/updateCredentials.htm", R, user=True)

    def user_uuid(self):
        return self.key_info.split("\n", 1)[0] if self.key_info else None

    def seal_user(self, text):
        return seal(text, self.user_key, self.iv)


def answerer(gw, login_id, secrets, **overrides):
    """Answers every challenge kind the way the user would: secrets from the fixture record,
    one-time codes from the gateway's control channel (what the user "received"). overrides
    give an answer (or a function of the element and the reply) by challenge name."""
    def ans(el, reply):
        name = el["chlng_name"]
        if name in overrides:
            v = overrides[name]
            return v(el, reply) if callable(v) else v
        pairs = el.get("chlng_resp") or []
        if name == "pass":
            return secrets.get("new_password") if el.get("chlng_type") == 2 else \
                secrets["password"]
        if name == "secqa":
            if el.get("sub_chlng_count", 1) > 1 or not pairs[0].get("challenge"):
                choices = el["chlng_prompt"][0]
                return [(q, "answer-%d" % i) for i, q in
                        enumerate(choices[:el["sub_chlng_count"]])]
            q = pairs[0]["challenge"]
            return next(x["answer"] for x in secrets["secqa"] if x["question"] == q)
        if name == "actcode":
            return gw.codes(login_id)["activation_code"]
        if name in ("otp", "emailotp", "smsotp", "whatsappotp", "mobileotp"):
            return gw.codes(login_id)[name]
        if name == "devname":
            return pairs[0].get("response") or "My device"
        if name == "devbind":
            return "true"
        if name == "serverbiometric":
            return secrets.get("biometric")
        if name == "activationtoken":
            return reply.get("activation_token", "NO_ACTIVATION_TOKEN")
        if name == "verifyauth":
            return "approved on my phone"
        return None
    return ans


def answer_when_waiting(gw, user, approve, timeout=10):
    """The user's answer on the other device, once the gateway waits for one."""
    end = time.time() + timeout
    while time.time() < end:
        try:
            return gw.verify_auth(user, approve)
        except RuntimeError:            # nothing waits yet
            time.sleep(0.02)
    return None
