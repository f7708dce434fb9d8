"""What the gateway remembers between requests: split keys, sessions with their tickets,
devices, privacy keys and token pairs. Everything it hands out is consistent across requests:
a device keeps its id and key, an agent its key, a user its key; a ticket's tokens lead back
to its session in the handshake and in headers."""

import base64
import hashlib
import hmac
import json
import os
import time
import uuid as uuidlib

from . import crypto


def _b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def _privacy_key():
    return base64.b64encode(os.urandom(32)).decode("ascii")


class Session:
    def __init__(self, kind, ssnid, rnnc, hashf, tokens):
        self.kind = kind                  # "app" or "user"
        self.ssnid = ssnid
        self.rnnc = rnnc
        self.hashf = hashf
        self.tokens = tokens              # gateway name -> token
        self.valid = True
        self.end_reason = None
        self.created = time.time()
        self.last_activity = self.created
        self.idle_timeout_s = None        # the time-outs its reply announced (expiry.py)
        self.hard_timeout_s = None
        self.agent_uuid = ""
        self.app_id = ""
        self.device_id = ""
        self.user_id = ""
        self.key_uuid = ""
        self.app = None                   # the application session of a user session
        self.privacy_keys = {}
        self.access_token = None
        self.refresh_token = None
        self.push_channels = []
        self.init_doc = None              # the initial challenge batch this session was given
        self.login = None                 # the login in progress on an application session
        self.update = None                # the credential update offered to a user session
        self.facts = {}                   # what the session's flows noted (OTP ids, SIM binding)

    def ticket(self):
        doc = {"hashf": self.hashf, "ssnid": self.ssnid, "rnnc": self.rnnc,
               "ssntoken": [{"gw_name": n, "token": t} for n, t in self.tokens.items()]}
        return doc

    def describe(self):
        return {"kind": self.kind, "ssnid": self.ssnid, "rnnc": self.rnnc, "hashf": self.hashf,
                "tokens": dict(self.tokens), "valid": self.valid, "end_reason": self.end_reason,
                "agent_uuid": self.agent_uuid, "app_id": self.app_id,
                "device_id": self.device_id, "user_id": self.user_id,
                "key_uuid": self.key_uuid,
                "app_ssnid": self.app.ssnid if self.app else None,
                "privacy_keys": dict(self.privacy_keys),
                "access_token": self.access_token, "refresh_token": self.refresh_token,
                "push_channels": [c.conn_id for c in self.push_channels if not c.closed],
                "login": self.login.describe() if self.login is not None else None,
                "facts": dict(self.facts)}


class State:
    def __init__(self, config):
        self.config = config
        self.keys = {}
        self.sessions = {}
        self.by_token = {}
        self.devices = {}                 # device id -> {"agent_uuid", "key"}
        self.agent_keys = {}
        self.user_keys = {}
        self.by_access = {}
        self.by_refresh = {}
        self._jwt_secret = os.urandom(32)

    # ---- split keys
    def add_keys(self, keys):
        for k in keys:
            self.keys[k.uuid.lower()] = k

    def key(self, key_uuid):
        return self.keys.get(key_uuid.lower())

    # ---- sessions
    def _names(self):
        names = [self.config.server_name] + list(self.config.get("extra_gateway_names", []))
        return list(dict.fromkeys(n for n in names if n))

    def _new_session(self, kind):
        ssnid = str(uuidlib.uuid4())
        rnnc = crypto.random_token(int(self.config.get("rnnc_bytes", 24)))
        tokens = {n: crypto.random_token(24) for n in self._names()}
        s = Session(kind, ssnid, rnnc, self.config.get("ticket_hashf", "SHA-256"), tokens)
        self.sessions[ssnid] = s
        for t in tokens.values():
            self.by_token[t] = s
        return s

    def device(self, agent_uuid, device_tag):
        """The device id for a request: an id this gateway issued before stays the same."""
        fixed = self.config.get("device_id")
        now_ms = int(time.time() * 1000)
        if fixed:
            dev = self.devices.setdefault(fixed, {"agent_uuid": agent_uuid, "key": _privacy_key(),
                                                  "created_ms": now_ms})
        elif device_tag and device_tag in self.devices:
            fixed, dev = device_tag, self.devices[device_tag]
        else:
            fixed = str(uuidlib.uuid4())
            dev = {"agent_uuid": agent_uuid, "key": _privacy_key(), "created_ms": now_ms}
            self.devices[fixed] = dev
        dev["last_access_ms"] = now_ms
        return fixed, dev

    def new_app_session(self, agent_uuid, app_id, device_tag):
        s = self._new_session("app")
        s.agent_uuid = agent_uuid
        s.app_id = app_id
        s.device_id, dev = self.device(agent_uuid, device_tag)
        agent_key = self.agent_keys.setdefault(agent_uuid, _privacy_key())
        s.privacy_keys = {"session": _privacy_key(), "device": dev["key"], "agent": agent_key}
        return s

    def new_user_session(self, app, user_id, key_uuid=""):
        s = self._new_session("user")
        s.app = app
        s.agent_uuid, s.app_id, s.device_id = app.agent_uuid, app.app_id, app.device_id
        s.user_id = user_id
        s.key_uuid = key_uuid
        user_key = self.user_keys.setdefault(user_id.lower(), _privacy_key())
        s.privacy_keys = {"session": _privacy_key(), "user": user_key}
        self.issue_tokens(s, rotate_refresh=True)
        return s

    def session(self, ssnid):
        return self.sessions.get(ssnid) if ssnid else None

    def session_by_token(self, token):
        return self.by_token.get(token) if token else None

    def invalidate(self, session, reason):
        if not session.valid:
            return
        session.valid = False
        session.end_reason = reason
        if session.kind == "app":
            for s in self.sessions.values():
                if s.app is session:
                    self.invalidate(s, reason)

    # ---- tokens of user sessions
    def _jwt(self, session):
        now = int(time.time())
        header = _b64url(json.dumps({"alg": "HS256", "typ": "JWT"}).encode())
        payload = _b64url(json.dumps({
            "sub": session.user_id, "sid": session.ssnid, "iat": now,
            "exp": now + int(self.config.get("access_token_lifetime_s", 900)),
            "jti": crypto.random_token(9)}).encode())
        sig = hmac.new(self._jwt_secret, ("%s.%s" % (header, payload)).encode(),
                       hashlib.sha256).digest()
        return "%s.%s.%s" % (header, payload, _b64url(sig))

    def issue_tokens(self, session, rotate_refresh):
        if session.access_token:
            self.by_access.pop(session.access_token, None)
        session.access_token = self._jwt(session)
        self.by_access[session.access_token] = session
        if rotate_refresh or not session.refresh_token:
            if session.refresh_token:
                self.by_refresh.pop(session.refresh_token, None)
            session.refresh_token = crypto.random_token(32)
            self.by_refresh[session.refresh_token] = session

    def describe(self):
        return {"sessions": [s.describe() for s in self.sessions.values()],
                "devices": {d: {"agent_uuid": v["agent_uuid"], "key": v["key"]}
                            for d, v in self.devices.items()},
                "keys": {u: {"kind": k.kind, "id": k.id, "user_id": k.user_id}
                         for u, k in self.keys.items()}}
