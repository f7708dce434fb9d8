"""The gateway's user directory: who may log in, with which secrets, in which state, on which
devices; what the gateway learnt from the client (salted hashes of new secrets, user data the
client re-encrypted, device tokens); and the one-time codes it "sent".

Users come from the fixture directory (users.json, written by the fixture generator with each
user's key information) and from the scenario's "users" section, deep-merged in that order.
A user without key information in the fixtures gets a fresh split key when the gateway starts.

Secrets are kept the way a gateway keeps them: a clear value when the scenario names one, and
a salted hash (digest names, salt, value) once the client set a new secret that the gateway only
saw as a digest. Either form checks an answer.
"""

import base64
import copy
import os
import random
import time

from . import engine_crypto as ec
from . import split_key

DEFAULT_ATTEMPTS = 3


def _salt():
    return base64.b64encode(os.urandom(16)).decode("ascii")


class Secret:
    """One secret of a user: clear text and/or a salted hash of it."""

    def __init__(self, doc=None):
        doc = doc if isinstance(doc, dict) else ({"clear": doc} if doc is not None else {})
        self.clear = doc.get("clear")
        self.hash = doc.get("hash")          # {"digests": [...], "salt": b64, "value": b64}

    @property
    def known(self):
        return self.clear is not None or self.hash is not None

    def issue_params(self, digests, salt):
        """The digest names and salt to ask for this secret with: those of its hash when only
        the hash is known, else the given ones."""
        if self.clear is None and self.hash is not None:
            return list(self.hash["digests"]), self.hash["salt"]
        return digests, salt

    def matches(self, response, digests, salt):
        if response is None:
            return False
        if self.clear is not None:
            expected = ec.answer_digest(self.clear, digests, salt) if digests else self.clear
            return ec.crypto.equal(expected.encode(), response.encode())
        if self.hash is not None and digests:
            if list(self.hash["digests"]) == list(digests) and self.hash["salt"] == salt:
                return ec.crypto.equal(self.hash["value"].encode(), response.encode())
        return False

    def matches_clear(self, text):
        """Whether a secret the gateway received in clear is this one."""
        if text is None:
            return False
        if self.clear is not None:
            return ec.crypto.equal(self.clear.encode("utf-8"), text.encode("utf-8"))
        if self.hash is not None:
            h = self.hash
            return ec.crypto.equal(ec.answer_digest(text, h["digests"], h["salt"]).encode(),
                                   h["value"].encode())
        return False

    @classmethod
    def from_answer(cls, response, digests, salt, clear=None):
        s = cls()
        s.set_from_answer(response, digests, salt, clear)
        return s

    def set_from_answer(self, response, digests, salt, clear=None):
        """A new secret as the client set it: the digest it sent (and the clear text when the
        gateway knows it)."""
        self.clear = clear
        self.hash = {"digests": list(digests), "salt": salt, "value": response} if digests \
            else None
        if not digests and clear is None:
            self.clear = response

    def to_json(self):
        return {"clear": self.clear, "hash": self.hash}


class User:
    FIELDS_WITH_DEFAULTS = {
        "state": "active", "password_expired": False, "is_ad_user": False, "role": "user",
        "bound_devices": "any", "upgrade": None, "email": None, "mobile": None,
        "biometric": None, "new_password": None, "device_name": None,
    }

    def __init__(self, login_id, doc):
        self.login_id = login_id
        self.doc = copy.deepcopy(doc)
        d = self.doc
        for k, v in self.FIELDS_WITH_DEFAULTS.items():
            d.setdefault(k, v)
        d.setdefault("primary_user_id", login_id)
        d.setdefault("login_ids", [])
        d.setdefault("attempts", {})
        d.setdefault("codes", {})
        d.setdefault("flows", {})
        d.setdefault("groups", {})
        self.password = Secret(d.pop("password", None))
        self.pass_salt = d.get("pass_salt") or _salt()
        d["pass_salt"] = self.pass_salt
        self.secqa = []
        for q in d.pop("secqa", []) or []:
            self.secqa.append({"question": q.get("question"),
                               "answer": Secret(q.get("answer", q.get("secret"))),
                               "salt": q.get("salt") or _salt()})
        self.user_data = {}      # device id (or "*") -> {"data", "idx", "challenge", "secret"}
        self.tokens = {}         # device id -> extra-verification token digest
        self.lda_tokens = {}     # device id -> device-authenticator token
        self.signing_certs = {}  # device id -> the signing certificate uploaded (Base64 PEM)
        self.devices = set()     # devices on which a login completed
        self.secqa_turn = 0
        self.key_uuid = d.get("key_uuid")
        self.key_text = d.get("key_text")

    # ---- identity
    @property
    def primary_user_id(self):
        return self.doc["primary_user_id"]

    def names(self):
        return [self.login_id] + list(self.doc.get("login_ids") or [])

    def get(self, key, default=None):
        return self.doc.get(key, default)

    # ---- state
    @property
    def state(self):
        return self.doc["state"]

    def set_state(self, state):
        self.doc["state"] = state

    def device_bound(self, device_id):
        bound = self.doc.get("bound_devices")
        if bound == "any":
            return True
        return device_id in self.devices or device_id in (bound or [])

    def bind_device(self, device_id):
        self.devices.add(device_id)
        bound = self.doc.get("bound_devices")
        if isinstance(bound, list) and device_id not in bound:
            bound.append(device_id)

    def forget_device(self, device_id):
        self.devices.discard(device_id)
        bound = self.doc.get("bound_devices")
        if isinstance(bound, list) and device_id in bound:
            bound.remove(device_id)
        if bound == "any":
            self.doc["bound_devices"] = [d for d in self.devices]
        self.tokens.pop(device_id, None)
        self.user_data.pop(device_id, None)
        self.lda_tokens.pop(device_id, None)
        self.signing_certs.pop(device_id, None)

    # ---- attempts
    def attempts_left(self, kind, default):
        return int(self.doc["attempts"].get(kind, default))

    def spend_attempt(self, kind, default):
        left = self.attempts_left(kind, default) - 1
        self.doc["attempts"][kind] = max(left, 0)
        return left

    def reset_attempts(self, kind=None):
        if kind is None:
            self.doc["attempts"] = {}
        else:
            self.doc["attempts"].pop(kind, None)

    # ---- one-time codes the gateway "sends"
    def issue_code(self, kind, fixed=None):
        code = fixed or self.doc.get("fixed_codes", {}).get(kind) or \
            "%06d" % random.SystemRandom().randrange(10 ** 6)
        self.doc["codes"][kind] = {"code": code, "time": time.time()}
        return code

    def code(self, kind):
        c = self.doc["codes"].get(kind)
        return c["code"] if c else None

    # ---- user data
    def stored_user_data(self, device_id):
        return self.user_data.get(device_id) or self.user_data.get("*")

    def to_json(self):
        out = copy.deepcopy(self.doc)
        out["login_id"] = self.login_id
        out["password"] = self.password.to_json()
        out["secqa"] = [{"question": q["question"], "answer": q["answer"].to_json(),
                         "salt": q["salt"]} for q in self.secqa]
        out["devices"] = sorted(self.devices)
        out["tokens"] = dict(self.tokens)
        out["lda_tokens"] = dict(self.lda_tokens)
        out["signing_certs"] = sorted(self.signing_certs)
        out["user_data_devices"] = sorted(self.user_data)
        out["key_uuid"] = self.key_uuid
        out.pop("key_text", None)
        return out


class Directory:
    def __init__(self, fixtures=None, scenario_users=None):
        self.users = {}
        base = {}
        if fixtures is not None:
            base = copy.deepcopy(fixtures.users_document())
        for login_id, doc in (scenario_users or {}).items():
            if doc is None:
                base.pop(login_id, None)
                continue
            merged = copy.deepcopy(base.get(login_id, {}))
            merged.update(copy.deepcopy(doc))
            base[login_id] = merged
        self.new_keys = []
        for login_id, doc in base.items():
            self.add(login_id, doc)

    def add(self, login_id, doc):
        u = User(login_id, doc)
        if not u.key_text:
            text, gw = split_key.generate(login_id, "user", kind="user", user_id=login_id)
            u.key_text, u.key_uuid = text, gw.uuid
            self.new_keys.append(gw)
        self.users[login_id.lower()] = u
        return u

    def find(self, name):
        if not name:
            return None
        u = self.users.get(name.lower())
        if u is not None:
            return u
        for u in self.users.values():
            if any(n.lower() == name.lower() for n in u.names()) or \
                    u.primary_user_id.lower() == name.lower():
                return u
        return None

    def by_mobile(self, number):
        return [u for u in self.users.values() if number and u.get("mobile") == number]

    def describe(self):
        return {u.login_id: u.to_json() for u in self.users.values()}
