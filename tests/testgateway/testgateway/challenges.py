"""The challenge catalogue: how the gateway builds each kind of challenge for a batch and how
it judges the client's answer to it.

A step of a flow names a kind ("pass", "pass:set", "actcode", "secqa", "emailotp", ...) or is an
object {"kind": ..., "set": bool, "digests": [...], "attempts": n, "info": [...],
"prompt": [...], "name": ..., ...}; settings of the kind in the scenario's login.kinds fill
what the step leaves out. An issued challenge remembers what the gateway asked (index, name,
digest names, salt, questions, code) so that the answer is judged against exactly that.
"""

import base64
import copy
import json
import os

from . import engine_crypto as ec
from .policy import violation

# Challenge names on the wire, by kind.
NAMES = {"checkuser": "checkuser", "pass": "pass", "actcode": "actcode", "otp": "otp",
         "secqa": "secqa", "devname": "devname", "devbind": "devbind",
         "verifyauth": "verifyauth", "emailotp": "emailotp", "smsotp": "smsotp",
         "whatsappotp": "whatsappotp", "mobileotp": "mobileotp",
         "serverbiometric": "serverbiometric", "activationtoken": "activationtoken"}
ACCESS_CODE_KINDS = ("emailotp", "smsotp", "whatsappotp", "mobileotp")
CODE_KINDS = ("actcode", "otp") + ACCESS_CODE_KINDS
# The "chlng_type" the gateway puts on a challenge: 1 asks for a known secret, 2 sets one.
TYPE_VERIFY, TYPE_SET = 1, 2

SECURE_STORAGE_MARKER = "DATA_STORED_ON_SECURE_STORAGE"
PASSWORD_FAILED_MARKER = "PASSWORD_VALIDATION_FAILED"


def _salt():
    return base64.b64encode(os.urandom(16)).decode("ascii")


def parse_step(step, kinds):
    """A flow step as a dict with every setting of its kind."""
    if isinstance(step, str):
        kind, _, flag = step.partition(":")
        step = {"kind": kind, "set": flag == "set"}
    step = copy.deepcopy(step)
    kind = step.get("kind")
    if not kind:
        raise ValueError("flow step without a kind: %r" % (step,))
    base = copy.deepcopy((kinds or {}).get(kind + (":set" if step.get("set") else ""),
                                           (kinds or {}).get(kind, {})))
    base.update(step)
    base.setdefault("name", NAMES.get(kind, kind))
    return base


class Issued:
    """One challenge of a batch as the gateway asked it."""

    def __init__(self, step, idx):
        self.step = step
        self.kind = step["kind"]
        self.set = bool(step.get("set"))
        self.name = step["name"]
        self.idx = idx
        self.digests = None
        self.salt = None
        self.pairs = []
        self.prompts = []
        self.info = []
        self.sub_count = 1
        self.per_batch = 1
        self.expect = {}          # what the answer is judged against (not sent)

    def element(self, attempts_left):
        el = {"chlng_name": self.name, "chlng_idx": self.idx, "attempts_left": attempts_left,
              "chlng_type": TYPE_SET if self.set else TYPE_VERIFY,
              "sub_chlng_count": self.sub_count, "chlngs_per_batch": self.per_batch,
              "chlng_resp": copy.deepcopy(self.pairs), "chlng_prompt": copy.deepcopy(self.prompts),
              "chlng_info": copy.deepcopy(self.info)}
        if self.step.get("policy_list"):
            el["challenge_response_policy"] = list(self.step["policy_list"])
        if self.step.get("response_validation") is not None:
            el["chlng_response_validation"] = bool(self.step["response_validation"])
        if self.digests:
            el["chlng_cipher_spec"] = list(self.digests)
            el["chlng_cipher_salt"] = self.salt
        return el

    def describe(self):
        return {"kind": self.kind, "name": self.name, "idx": self.idx, "set": self.set,
                "digests": self.digests, "salt": self.salt, "pairs": self.pairs}


def _info(entries):
    out = []
    for e in entries or []:
        if isinstance(e, dict) and "key" in e:
            v = e.get("value")
            out.append({"key": e["key"], "value": v if isinstance(v, str) or v is None
                        else json.dumps(v, separators=(",", ":"))})
        elif isinstance(e, (list, tuple)) and len(e) == 2:
            v = e[1]
            out.append({"key": e[0], "value": v if isinstance(v, str)
                        else json.dumps(v, separators=(",", ":"))})
    return out


def issue(step, idx, user, login_cfg, extra_info=()):
    """Builds the challenge for `user` (None for "checkuser")."""
    c = Issued(step, idx)
    kind = c.kind
    c.info = _info(step.get("info")) + _info(extra_info)
    digests = step.get("digests")
    digests = [d for d in (digests or []) if isinstance(d, str) and d] or None
    salt = _salt() if digests else None

    if kind == "checkuser":
        c.pairs = [{"challenge": c.name, "response": ""}]
        c.prompts = [step.get("prompt") or ["Enter your login id"]]
    elif kind == "pass":
        c.pairs = [{"challenge": c.name, "response": ""}]
        if c.set:
            c.prompts = [step.get("prompt") or ["Set your password"]]
            policy = step.get("policy", login_cfg.get("password_policy"))
            if policy:
                text = policy if isinstance(policy, str) else json.dumps(policy)
                c.info.append({"key": step.get("policy_key", "ZAVRID_PASSWORD_POLICY"),
                               "value": text})
                c.expect["policy"] = policy
            if digests:
                salt = user.pass_salt
        else:
            c.prompts = [step.get("prompt") or ["Enter your password"]]
            if user is not None and user.get("is_ad_user"):
                # The directory checks the password itself: it travels in clear.
                digests, salt = None, None
            elif user is not None and digests:
                digests, salt = user.password.issue_params(digests, user.pass_salt)
    elif kind in CODE_KINDS:
        c.pairs = [{"challenge": c.name, "response": ""}]
        if kind == "actcode":
            code = user.get("activation_code")
            if not code:
                code = user.doc["activation_code"] = user.issue_code("actcode")
            c.prompts = [step.get("prompt") or ["Enter the activation code"]]
        else:
            code = user.issue_code(kind)
            where = {"emailotp": user.get("email"), "smsotp": user.get("mobile"),
                     "whatsappotp": user.get("mobile"), "mobileotp": user.get("mobile")}.get(kind)
            c.prompts = [step.get("prompt") or
                         ["Enter the code sent to %s" % (where or "you")]]
        c.expect["code"] = code
    elif kind == "secqa":
        if c.set:
            choices = step.get("questions") or user.get("question_choices") or \
                login_cfg.get("question_choices") or []
            n = int(step.get("count", 2))
            c.sub_count = c.per_batch = n
            c.pairs = [{"challenge": "", "response": ""} for _ in range(n)]
            c.prompts = [list(choices)]
            c.expect["choices"] = list(choices)
            # The user may type questions of his own unless the gateway says otherwise; only
            # the refusal is announced, its absence means they are allowed.
            c.expect["custom"] = bool(step.get("custom_questions", True))
            if not c.expect["custom"]:
                c.info.append({"key": "CUSTOM_QUESTIONS_ALLOWED", "value": "false"})
        else:
            if not user.secqa:
                raise ValueError("user %s has no secret questions" % user.login_id)
            q = user.secqa[user.secqa_turn % len(user.secqa)]
            user.secqa_turn += 1
            c.pairs = [{"challenge": q["question"], "response": ""}]
            c.prompts = [[q["question"]]]
            c.expect["question"] = q
            if digests:
                digests, salt = q["answer"].issue_params(digests, q["salt"])
    elif kind == "devname":
        proposed = step.get("proposed", login_cfg.get("proposed_device_name", "Test device"))
        c.pairs = [{"challenge": c.name, "response": proposed}]
        c.prompts = [step.get("prompt") or ["Name this device"]]
    elif kind == "devbind":
        c.pairs = [{"challenge": c.name, "response": ""}]
        c.prompts = [step.get("prompt") or ["Bind this device"]]
    elif kind == "verifyauth":
        c.pairs = [{"challenge": c.name, "response": ""}]
        c.prompts = [step.get("prompt") or ["Approve this login on your other device"]]
    elif kind == "serverbiometric":
        c.pairs = [{"challenge": c.name, "response": ""}]
        c.prompts = [step.get("prompt") or ["Provide your biometric"]]
        groups = step.get("biometric_groups")
        if groups is not None:
            c.info.append({"key": "BIOMETRIC_GROUPS", "value": json.dumps(groups)})
            c.expect["groups"] = list(groups)
    elif kind == "activationtoken":
        c.pairs = [{"challenge": c.name, "response": ""}]
        c.prompts = [step.get("prompt") or ["Activation token"]]
    else:
        # Any other name: a challenge the host answers with its own JSON.
        c.pairs = copy.deepcopy(step.get("pairs") or [{"challenge": kind, "response": ""}])
        c.sub_count = len(c.pairs)
        prompts = step.get("prompt") or [kind]
        c.prompts = [prompts]
        c.per_batch = c.sub_count
        c.expect["responses"] = step.get("expect")
    if step.get("sub_chlng_count") is not None:           # a deliberately broken batch
        c.sub_count = int(step["sub_chlng_count"])
    c.digests, c.salt = (list(digests), salt) if digests else (None, None)
    return c


class Verdict:
    def __init__(self):
        self.ok = True
        self.reasons = []
        self.effects = []          # (name, value) applied when the whole batch passes

    def wrong(self, why):
        self.ok = False
        self.reasons.append(why)


def _responses(el):
    return [p.get("response") for p in el.get("chlng_resp") or [] if isinstance(p, dict)]


def judge(c, el, user, ctx):
    """Judges one answered element against the issued challenge. ctx gives the gateway's
    helpers: problem(text), seal_key_text (the privacy key text new passwords are sealed
    under), settings, activation_token."""
    v = Verdict()
    if el is None:
        v.wrong("challenge %d (%s) missing from the answer" % (c.idx, c.name))
        return v
    if str(el.get("chlng_name", "")).lower() != c.name.lower() and c.kind not in ("custom",):
        ctx.problem("challenge %d came back named %r, not %r" % (c.idx, el.get("chlng_name"),
                                                                c.name))
    pairs = [p for p in el.get("chlng_resp") or [] if isinstance(p, dict)]
    resp = pairs[0].get("response") if pairs else None
    kind = c.kind

    if kind == "pass" and c.set:
        clear = None
        if str(el.get("is_encrypted_password", "")).lower() == "true":
            clear = ec.session_open_text(resp or "", ctx.seal_key_text, ctx.settings.iv_string)
            if clear is None:
                ctx.problem("the new password does not open under the session key")
                v.wrong("the new password does not open under the session key")
                return v
        elif not c.digests:
            clear = resp
        if not resp:
            v.wrong("no new password")
            return v
        known = user.get("new_password")
        if clear is None and c.digests:
            # A digest alone cannot be read, so the policy cannot be applied to it; it can
            # when the gateway knows which clear text to expect: the scenario's new password,
            # or what a verify request of this update sealed under the session key.
            seen = list(ctx.new_password_candidates or [])
            clear = next((t for t in [known] + seen if t is not None and
                          ec.answer_digest(t, c.digests, c.salt) == resp), None)
            if clear is None and known is not None:
                ctx.problem("the new password's digest is not that of the expected new password")
        if clear is not None and c.expect.get("policy"):
            why = violation(c.expect["policy"], clear, user.login_id)
            if why:
                v.wrong("password policy: %s" % why)
                v.effects.append(("policy_failed", why))
                return v
        if clear is not None and known is not None and clear != known:
            ctx.problem("the new password is not the one the scenario expects")
        digests = c.digests if clear is None else None
        v.effects.append(("set_password", (resp if clear is None else clear, digests, c.salt,
                                           clear)))
    elif kind == "pass" and el.get("authenticated_with") == "DEVICE_LDA":
        # A passwordless login answers with the device-authenticator token it registered.
        token = user.lda_tokens.get(ctx.device_id)
        expected = None if token is None else \
            (ec.answer_digest(token, c.digests, c.salt) if c.digests else token)
        if expected is None or resp != expected:
            v.wrong("the device-authenticator token does not match")
    elif kind == "pass":
        if resp == PASSWORD_FAILED_MARKER:
            v.wrong("the client could not open the stored user data with this password")
        elif resp == SECURE_STORAGE_MARKER:
            v.effects.append(("secure_storage", True))
        elif not user.password.matches(resp, c.digests, c.salt):
            v.wrong("wrong password")
    elif kind in CODE_KINDS:
        expected = c.expect["code"]
        ok = resp is not None and (ec.answer_digest(expected, c.digests, c.salt) == resp
                                   if c.digests else expected == resp)
        if not ok:
            v.wrong("wrong %s" % kind)
        elif kind == "actcode":
            v.effects.append(("activated", True))
    elif kind == "secqa" and c.set:
        chosen = []
        for p in pairs[:c.sub_count]:
            q, a = p.get("challenge"), p.get("response")
            if not isinstance(q, str) or not q.strip() or not a:
                v.wrong("a secret question or answer is empty")
                return v
            if not c.expect["custom"] and q not in c.expect["choices"]:
                v.wrong("question %r was not offered" % q)
                return v
            chosen.append((q, a))
        # Two questions that differ only in blanks or letter case ask the same thing.
        distinct = {q.strip().casefold() for q, _ in chosen}
        if len(chosen) != c.sub_count or len(distinct) != len(chosen):
            v.wrong("%d distinct questions expected" % c.sub_count)
            return v
        v.effects.append(("set_secqa", (chosen, c.digests, c.salt)))
    elif kind == "secqa":
        q = c.expect["question"]
        got_q = pairs[0].get("challenge") if pairs else None
        if got_q != q["question"]:
            ctx.problem("secret question came back as %r, not %r" % (got_q, q["question"]))
        if not q["answer"].matches(resp, c.digests, c.salt):
            v.wrong("wrong answer to a secret question")
    elif kind == "devname":
        if not resp:
            v.wrong("empty device name")
        else:
            v.effects.append(("device_name", resp))
    elif kind == "devbind":
        if resp != "true":
            v.wrong("device binding answered %r" % resp)
    elif kind == "verifyauth":
        if not resp:
            v.wrong("no verification answer")
    elif kind == "serverbiometric":
        groups = c.expect.get("groups")
        primary = (user.get("groups") or {}).get("primary")
        if groups and primary and primary.lower() not in [g.lower() for g in groups]:
            if resp != "NON-BIOMETRIC":
                ctx.problem("a user outside the biometric groups answered %r" % resp)
        elif resp != user.get("biometric"):
            v.wrong("biometric does not match")
    elif kind == "activationtoken":
        expected = ctx.activation_token or "NO_ACTIVATION_TOKEN"
        if resp != expected:
            v.wrong("activation token does not match")
    else:
        expected = c.expect.get("responses")
        got = _responses(el)
        if expected is not None and got[:len(expected)] != list(expected):
            v.wrong("custom challenge %s answered %r" % (c.name, got))
    return v
