"""The login road as the gateway plays it: the initial batch of an application session, the
answers to each batch posted to the path the gateway named in "uri", the replies (next batch,
wrong answer, blocked user, expired password, success with the user's data), the reset
requests, and the credential upgrade.

One login runs per application session (`Session.login`, a Txn). Every reply carries the member
"login_txn"; the client echoes the whole reply back with its answers, and the gateway checks
that the echo is the reply it sent (README, "The challenge engine as this gateway speaks it").
"""

import asyncio
import base64
import copy
import os
import re

from . import challenges as ch
from . import engine_crypto as ec
from .directory import Secret

WORKFLOWS = {"login": "activeUserBoundState",
             "new_device": "ActiveUserNewDeviceRegistrationState",
             "new_device_fallback": "ActiveUserNewDeviceRegistrationState",
             "activation": "inactiveUserState",
             "forgot": "activeUserForgetCredentialsState",
             "unblock": "activeUserBoundState",
             "onboarding": "UserOnboardingState"}
# Members the client adds to, or replaces in, the echo of a reply.
CLIENT_MEMBERS = {"chlng", "user_data", "is_secure_storage", "device_parameters", "user_id",
                  "timestamp", "version", "token", "sb_token", "discard_verifyauth",
                  "generate_forgot_pass_zavrid", "is_update_challenge", "forgot_creds",
                  "reset_user_device", "reset_reason", "resend_activation_code",
                  "SELF_RESET_BLOCKED_USER", "resend_access_code", "workflow_name"}
ELEMENT_CLIENT_MEMBERS = {"chlng_resp", "authenticated_with", "is_encrypted_password"}
RESET_MEMBERS = ("forgot_creds", "reset_user_device", "discard_verifyauth",
                 "resend_activation_code", "SELF_RESET_BLOCKED_USER", "resend_access_code")
TIMESTAMP = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}$")


def _ref():
    return base64.urlsafe_b64encode(os.urandom(9)).decode("ascii")


def _truthy(v):
    return v is True or (isinstance(v, str) and v.lower() == "true")


class Txn:
    """One login on one application session."""

    def __init__(self, session):
        self.session = session
        self.user = None
        self.login_id = None
        self.flow = None
        self.workflow = None
        self.remaining = []
        self.batch = []              # Issued challenges of the current batch
        self.batch_steps = []
        self.reply = None            # the last reply body sent
        # checkuser, challenges, done (the user session may come), upgrade, upgrade_set,
        # session (the user session exists), failed
        self.stage = "checkuser"
        self.secret_idx = None       # the challenge whose answer opens or closes the user data
        self.key_opened = False      # the client holds the user's key information already
        self.activation_token = None
        self.va_future = None        # a verification on another device under way
        self.upgrade = None
        self.final_status = None
        self.history = []
        self.unblock = False         # the login ends a blocked user's own reset
        self.new_password_clear = None   # a new password the gateway could read
        self.dd_asked = False        # "is_device_details_required" was asked once

    def __deepcopy__(self, memo):
        # A copy of the login (a check-only run of a handler) must not answer or discard the
        # real login's verification on another device: it waits on a future of its own,
        # already settled when the real one is.
        out = Txn.__new__(Txn)
        memo[id(self)] = out
        for k, v in self.__dict__.items():
            if k != "va_future":
                setattr(out, k, copy.deepcopy(v, memo))
        out.va_future = None
        if self.va_future is not None:
            out.va_future = asyncio.get_running_loop().create_future()
            if self.va_future.done() and not self.va_future.cancelled():
                out.va_future.set_result(self.va_future.result())
        return out

    def describe(self):
        return {"stage": self.stage, "login_id": self.login_id, "flow": self.flow,
                "workflow": self.workflow, "batch": [c.describe() for c in self.batch],
                "remaining": self.remaining, "history": list(self.history),
                "upgrade": self.upgrade, "final_status": self.final_status,
                "verifyauth_pending": self.va_future is not None and not self.va_future.done()}


class LoginEngine:
    def __init__(self, gateway):
        self.gw = gateway

    # ---- configuration
    @property
    def cfg(self):
        return self.gw.scenario.config.section("login")

    @property
    def directory(self):
        return self.gw.directory

    def status(self, name):
        return int(self.cfg.get("status", {}).get(name))

    def kinds(self):
        return self.cfg.get("kinds", {})

    def flow_steps(self, user, name):
        flows = dict(self.cfg.get("flows", {}))
        if user is not None:
            flows.update(user.get("flows") or {})
        if name not in flows:
            raise ValueError("no flow %r" % name)
        return [list(batch) for batch in flows[name]]

    def uri(self):
        u = self.cfg.get("uri") or "/checkChallenges.htm"
        return u

    def zspec(self):
        return self.cfg.get("zavrid_cipher_spec", "AES/256/CFB/NoPadding:SHA-256")

    def zsalt(self, user):
        salt = user.get("zavrid_salt")
        if not salt:
            salt = base64.b64encode(os.urandom(16)).decode("ascii")
            user.doc["zavrid_salt"] = salt
        return salt

    # ---- the initial batch
    def init_doc(self, session):
        cfg = self.cfg
        info = list(cfg.get("checkuser_info") or [])
        if cfg.get("auth_type"):
            info.append({"key": "AUTH_TYPE", "value": cfg["auth_type"]})
        step = ch.parse_step({"kind": "checkuser", "info": info}, self.kinds())
        c = ch.issue(step, 1, None, cfg)
        doc = {"version": cfg.get("gateway_version", "25.10.03"), "status_code": 100,
               "message": "Success", "chlng": [c.element(int(cfg.get("attempts", 3)))],
               "uri": self.uri(), "login_txn": "init"}
        doc.update(copy.deepcopy(cfg.get("init_extra") or {}))
        session.init_doc = doc
        return doc

    # ---- helpers
    def app_key(self, session):
        return session.privacy_keys.get("session", "")

    def _reply(self, txn, status, message, batch=None, **extra):
        u = txn.user
        cfg = self.cfg
        doc = {"version": cfg.get("gateway_version", "25.10.03"), "status_code": status,
               "message": message, "login_txn": _ref()}
        if u is not None:
            doc["user_id"] = txn.login_id or u.login_id
            doc["primary_user_Id"] = u.primary_user_id
            if u.get("primary_user_name"):
                doc["primary_user_name"] = u.get("primary_user_name")
            if u.get("login_ids"):
                doc["login_ids"] = list(u.get("login_ids"))
            groups = u.get("groups") or {}
            if groups.get("primary"):
                doc["primary_group_name"] = groups["primary"]
                if groups.get("secondary"):
                    doc["secondary_group_names"] = list(groups["secondary"])
            if cfg.get("available_groups"):
                doc["available_group_names"] = copy.deepcopy(cfg["available_groups"])
            if txn.workflow:
                doc["workflow_name"] = txn.workflow
            doc["is_ad_user"] = bool(u.get("is_ad_user"))
            doc["is_user_pass_set"] = u.password.known
            doc["is_lda_token_set"] = bool(u.lda_tokens)
            if u.get("role"):
                doc["user_role"] = u.get("role")
        if batch:
            attempts = int(cfg.get("attempts", 3))
            doc["chlng"] = [c.element(u.attempts_left(c.kind, attempts) if u else attempts)
                            for c in batch]
            doc["uri"] = self.uri()
            doc["is_update_challenge"] = any(c.set for c in batch)
        doc.update(extra)
        txn.reply = doc
        return doc

    def _user_data_member(self, idx, challenge, data):
        return [{"chlng_idx": idx, "value": {"challenge": challenge, "data": data}}]

    # ---- checks shared by every submission
    def check_common(self, ctx, body):
        for k in ("user_id", "timestamp", "version"):
            if not body.get(k):
                ctx.problem("submission lacks %s" % k)
        ts = body.get("timestamp")
        if isinstance(ts, str) and not TIMESTAMP.match(ts):
            ctx.problem("timestamp %r is not %%Y-%%m-%%dT%%X" % ts)
        dp = body.get("device_parameters", "absent")
        if dp != "absent" and dp is not None and not isinstance(dp, dict):
            ctx.problem("device_parameters is neither JSON nor null")

    def check_echo(self, ctx, sent, body):
        for k, v in sent.items():
            if k in CLIENT_MEMBERS:
                continue
            if k not in body:
                ctx.problem("the echo lacks %s" % k)
            elif body[k] != v:
                ctx.problem("the echo changed %s" % k)
        for k in body:
            if k not in sent and k not in CLIENT_MEMBERS:
                ctx.problem("the submission adds unknown member %s" % k)
        sent_els = {e.get("chlng_idx"): e for e in sent.get("chlng") or []}
        for el in body.get("chlng") or []:
            if not isinstance(el, dict):
                ctx.problem("a chlng element is not an object")
                continue
            orig = sent_els.get(el.get("chlng_idx"))
            if orig is None:
                ctx.problem("chlng element with unknown chlng_idx %r" % el.get("chlng_idx"))
                continue
            if orig.get("chlng_name") not in ch.NAMES.values():
                continue            # a custom challenge comes back as the host wrote it
            for k, v in orig.items():
                if k not in ELEMENT_CLIENT_MEMBERS and el.get(k) != v:
                    ctx.problem("the echo changed %s of challenge %s" % (k, orig.get("chlng_idx")))
            pairs = el.get("chlng_resp") or []
            if len(pairs) != len(orig.get("chlng_resp") or []):
                ctx.problem("challenge %s came back with %d pairs" % (orig.get("chlng_idx"),
                                                                       len(pairs)))

    # ---- the submission path
    async def submit(self, ctx, session, body):
        txn = session.login
        elements = [e for e in body.get("chlng") or [] if isinstance(e, dict)]
        checkuser = next((e for e in elements
                          if str(e.get("chlng_name", "")).lower() == "checkuser"), None)
        self.check_common(ctx, body)
        if checkuser is not None:
            self.check_echo(ctx, session.init_doc or {}, body)
            return await self._start(ctx, session, body, checkuser, txn)
        if txn is None or txn.reply is None:
            ctx.problem("answers without a login in progress")
            return self._invalid(ctx, "No login in progress")
        if body.get("login_txn") != txn.reply.get("login_txn"):
            ctx.problem("answers to a batch that is no longer current")
            return self._invalid(ctx, "Stale challenge answers")
        self.check_echo(ctx, txn.reply, body)
        if txn.stage == "upgrade_set":
            return self._upgrade_set(ctx, txn, body)
        if _truthy(body.get("forgot_creds")):
            return self._begin_flow(ctx, txn, "forgot", "Success")
        if txn.stage != "challenges":
            ctx.problem("answers while the login is %s" % txn.stage)
            return self._invalid(ctx, "No challenges pending")
        return await self._answers(ctx, txn, body, elements)

    def _invalid(self, ctx, message):
        return {"status_code": self.status("invalid_request"), "message": message}

    # ---- checkuser and the reset requests
    async def _start(self, ctx, session, body, el, old):
        pairs = el.get("chlng_resp") or []
        login_id = pairs[0].get("response") if pairs and isinstance(pairs[0], dict) else None
        txn = Txn(session)
        session.login = txn
        resets = [k for k in RESET_MEMBERS if _truthy(body.get(k))]
        if old is not None and old.va_future is not None and not old.va_future.done():
            old.va_future.set_result("discarded")
        txn.history.append({"checkuser": login_id, "resets": resets})
        if not login_id:
            ctx.problem("checkuser answered without a login id")
            return self._invalid(ctx, "No login id")
        if body.get("user_id") and body["user_id"].lower() != login_id.lower() and \
                "SELF_RESET_BLOCKED_USER" not in resets:
            ctx.problem("user_id %r differs from the login id %r" % (body["user_id"], login_id))
        txn.login_id = login_id
        user = self.directory.find(login_id)
        txn.user = user
        if user is None:
            txn.stage = "failed"
            return self._reply(txn, self.status("unknown_user"), "User not found")
        device = session.device_id
        if self.cfg.get("auth_type"):
            bad = self._check_token(ctx, user, device, body.get("token"))
            if bad:
                txn.stage = "failed"
                return self._reply(txn, self.status("token_mismatch"), bad)
        if resets:
            return self._reset(ctx, txn, resets[0], body, old)
        if user.state == "blocked":
            txn.stage = "failed"
            return self._reply(txn, self.status("blocked"), "User is blocked")
        if user.state == "inactive":
            flow = "activation"
        elif user.state == "onboarding":
            flow = "onboarding"
        elif not user.device_bound(device):
            flow = "new_device"
        else:
            flow = "login"
        return self._begin_flow(ctx, txn, flow, "Success")

    def _check_token(self, ctx, user, device, token):
        if token is None:
            ctx.problem("no token although the application has an authentication type")
            return None
        known = user.tokens.get(device)
        if token == "NO_TOKEN":
            if known is not None:
                # The device lost its records: it registers again.
                user.forget_device(device)
            return None
        if known is None:
            user.tokens[device] = token
            return None
        if not ec.crypto.equal(known.encode(), token.encode()):
            ctx.problem("extra-verification token differs from the one this device proved before")
            return "Device verification failed"
        return None

    def _reset(self, ctx, txn, kind, body, old):
        user = txn.user
        device = txn.session.device_id
        if kind == "forgot_creds":
            if not _truthy(body.get("generate_forgot_pass_zavrid")):
                ctx.problem("forgot-credentials request without generate_forgot_pass_zavrid")
            return self._begin_flow(ctx, txn, "forgot", "Success")
        if kind == "reset_user_device":
            txn.history.append({"reset_reason": body.get("reset_reason")})
            user.forget_device(device)
            return self._begin_flow(ctx, txn, "new_device", "Success")
        if kind == "discard_verifyauth":
            return self._begin_flow(ctx, txn, "new_device_fallback", "Success")
        if kind == "resend_activation_code":
            if user.state != "inactive":
                ctx.problem("activation code asked again for a user who is not inactive")
            user.doc["activation_code"] = None
            user.doc["activation_code"] = user.issue_code("actcode")
            return self._begin_flow(ctx, txn, "activation", "Activation code sent")
        if kind == "SELF_RESET_BLOCKED_USER":
            if user.state != "blocked":
                txn.stage = "failed"
                return self._reply(txn, self.status("invalid_request"), "User is not blocked")
            txn.unblock = True
            return self._begin_flow(ctx, txn, "unblock", "Success")
        if kind == "resend_access_code":
            if old is None or not old.batch_steps:
                ctx.problem("access code asked again without a batch that sent one")
                return self._invalid(ctx, "No access code pending")
            if body.get("workflow_name") not in (None, old.workflow):
                ctx.problem("resend_access_code names workflow %r, not %r"
                            % (body.get("workflow_name"), old.workflow))
            txn.flow, txn.workflow = old.flow, old.workflow
            txn.remaining = [list(old.batch_steps)] + [list(b) for b in old.remaining]
            txn.key_opened, txn.secret_idx = old.key_opened, old.secret_idx
            return self._next(ctx, txn, "Access code sent")
        return self._invalid(ctx, "Unknown reset")

    def _begin_flow(self, ctx, txn, flow, message):
        txn.flow = flow
        txn.workflow = WORKFLOWS.get(flow, "activeUserBoundState")
        txn.remaining = self.flow_steps(txn.user, flow)
        txn.key_opened = False
        txn.secret_idx = None
        return self._next(ctx, txn, message)

    # ---- batches
    def _next(self, ctx, txn, message, status=None):
        if not txn.remaining:
            return self._final(ctx, txn)
        steps = txn.remaining.pop(0)
        return self._issue(ctx, txn, steps, message, status)

    def _issue(self, ctx, txn, steps, message, status=None, reuse=None):
        user = txn.user
        cfg = self.cfg
        if reuse is None:
            batch = []
            for i, s in enumerate(steps):
                batch.append(ch.issue(ch.parse_step(s, self.kinds()), i + 1, user, cfg))
        else:
            batch = reuse
        txn.batch, txn.batch_steps, txn.stage = batch, list(steps), "challenges"
        extra = {}
        auth0 = not cfg.get("auth_type")
        verify_pass = next((c for c in batch if c.kind == "pass" and not c.set), None)
        set_pass = next((c for c in batch if c.kind == "pass" and c.set), None)
        activate_and_create = bool(cfg.get("activate_and_create")) and txn.flow == "activation"
        if set_pass is not None and activate_and_create:
            # The user data comes with the end of the activation, and goes back closed under
            # the new secret with the user-session request.
            txn.secret_idx = set_pass.idx
        elif set_pass is not None:
            # The client must hold the key information to close it under the new secret: it
            # opens it here with the application session's key.
            if not txn.key_opened:
                extra["user_data"] = self._user_data_member(
                    set_pass.idx, set_pass.name,
                    ec.user_data_encrypt(user.key_text, self.app_key(txn.session), self.zspec(),
                                         self.zsalt(user)))
                extra["user_data_decryption_key_index"] = [-1]
                txn.key_opened = True
            extra["user_data_encryption_key_index"] = [set_pass.idx]
            extra["zavrid_cipher_spec"] = self.zspec()
            extra["zavrid_cipher_salt"] = self.zsalt(user)
            txn.secret_idx = set_pass.idx
        elif verify_pass is not None and auth0 and not txn.key_opened:
            extra["user_data_decryption_key_index"] = [verify_pass.idx]
            txn.secret_idx = verify_pass.idx
        if any(c.kind == "activationtoken" for c in batch):
            if txn.activation_token is None and cfg.get("issue_activation_token", True):
                txn.activation_token = base64.urlsafe_b64encode(os.urandom(18)).decode("ascii")
            if txn.activation_token:
                extra["activation_token"] = txn.activation_token
        if cfg.get("device_details_required") and not txn.dd_asked:
            extra["is_device_details_required"] = True
            txn.dd_asked = True
        return self._reply(txn, status if status is not None else self.status("ok"), message,
                           batch, **extra)

    async def _answers(self, ctx, txn, body, elements):
        user = txn.user
        by_idx = {}
        for e in elements:
            by_idx.setdefault(e.get("chlng_idx"), e)
        if body.get("user_id") and body["user_id"].lower() not in \
                [n.lower() for n in user.names() + [user.primary_user_id]]:
            ctx.problem("user_id %r is not the user of this login" % body["user_id"])
        verdicts = []
        helper = _JudgeContext(ctx, self.app_key(txn.session), self.gw.settings,
                               txn.activation_token, txn.session.device_id)
        for c in txn.batch:
            verdicts.append((c, ch.judge(c, by_idx.get(c.idx), user, helper)))
        for c in txn.batch:
            el = by_idx.get(c.idx)
            if c.kind == "pass" and not c.set and el is not None and \
                    self.cfg.get("auth_type") == "ZAVRID_PASSWORDLESS":
                aw = el.get("authenticated_with")
                if aw not in ("USER_PSWD", "DEVICE_LDA"):
                    ctx.problem("password answer without authenticated_with")
        policy = next((v for _, v in verdicts for e in v.effects if e[0] == "policy_failed"), None)
        if policy is not None:
            why = next(e[1] for e in policy.effects if e[0] == "policy_failed")
            return self._issue(ctx, txn, txn.batch_steps, why, self.status("password_policy"),
                               reuse=txn.batch)
        wrong = [(c, v) for c, v in verdicts if not v.ok]
        if wrong:
            txn.history.append({"wrong": [r for _, v in wrong for r in v.reasons]})
            exhausted = False
            for c, _ in wrong:
                if user.spend_attempt(c.kind, int(self.cfg.get("attempts", 3))) <= 0:
                    exhausted = True
            if exhausted:
                user.set_state("blocked")
                txn.stage = "failed"
                return self._reply(txn, self.status("attempts_exhausted"),
                                   "Attempts exhausted, the user is blocked")
            return self._issue(ctx, txn, txn.batch_steps, "Invalid credentials",
                               self.status("wrong_answer"), reuse=txn.batch)
        if any(c.kind == "verifyauth" for c in txn.batch):
            outcome = await self._await_verifyauth(txn)
            if outcome != "approved":
                txn.stage = "failed"
                return self._reply(txn, self.status("verifyauth_denied"),
                                   "Verification %s" % outcome)
        for c, v in verdicts:
            if self.cfg.get("reset_attempts_on_success", True):
                user.reset_attempts(c.kind)
            for name, value in v.effects:
                self._apply(ctx, txn, name, value)
        if body.get("user_data") is not None:
            self._receive_user_data(ctx, txn, body)
        return self._next(ctx, txn, "Success")

    def _apply(self, ctx, txn, name, value):
        user = txn.user
        if name == "set_password":
            resp, digests, salt, clear = value
            user.password.set_from_answer(resp, digests, salt, clear)
            user.doc["password_expired"] = False
            txn.new_password_clear = clear
        elif name == "set_secqa":
            chosen, digests, salt = value
            user.secqa = []
            for q, a in chosen:
                user.secqa.append({"question": q, "answer": Secret.from_answer(a, digests, salt),
                                   "salt": salt or ""})
        elif name == "device_name":
            user.doc["device_name"] = value
            user.doc.setdefault("device_names", {})[txn.session.device_id] = value
        elif name == "secure_storage":
            txn.history.append({"secure_storage": True})

    def _receive_user_data(self, ctx, txn, body):
        """User data the client closed under a new secret: checked when the gateway knows the
        secret in clear, kept either way for the next login."""
        items = body.get("user_data")
        if not isinstance(items, list) or not items or not isinstance(items[0], dict):
            ctx.problem("user_data is not a list of objects")
            return
        item = items[0]
        value = item.get("value") or {}
        data = value.get("data")
        idx = item.get("chlng_idx")
        if idx != txn.secret_idx:
            ctx.problem("user_data for challenge %r, not %r" % (idx, txn.secret_idx))
        if not data:
            ctx.problem("user_data without data")
            return
        if data == ch.SECURE_STORAGE_MARKER:
            txn.history.append({"user_data": "on the device's secure storage"})
            return
        self.store_user_data(ctx, txn.user, txn.session.device_id, data, idx,
                             value.get("challenge"), txn.new_password_clear)

    def store_user_data(self, ctx, user, device, data, idx, challenge, secret):
        auth0 = not self.cfg.get("auth_type")
        # With an authentication type of its own the client closes the data under its device
        # token, which the gateway never learns: such data is kept as it came.
        secret = (secret if secret is not None else user.password.clear) if auth0 else None
        checked = False
        if secret is not None:
            try:
                plain = ec.user_data_decrypt(data, secret, self.zspec(), self.zsalt(user))
            except ec.EngineCryptoError as exc:
                ctx.problem("user data does not open with the user's secret: %s" % exc)
                return False
            if plain.decode("utf-8", "replace") != user.key_text:
                ctx.problem("user data does not hold the user's key information")
                return False
            checked = True
        user.user_data["*" if auth0 else device] = {
            "data": data, "idx": idx, "challenge": challenge, "checked": checked}
        return True

    async def _await_verifyauth(self, txn):
        loop = asyncio.get_running_loop()
        txn.va_future = loop.create_future()
        auto = self.cfg.get("verifyauth_auto_approve_ms")
        if auto is not None:
            loop.call_later(float(auto) / 1000.0,
                            lambda f=txn.va_future: f.done() or f.set_result("approved"))
        try:
            return await asyncio.wait_for(asyncio.shield(txn.va_future),
                                          float(self.cfg.get("verifyauth_timeout_s", 30)))
        except asyncio.TimeoutError:
            return "timed out"

    def verify_auth(self, login_id, approve=True):
        """The user's answer on the other device (control command): the first login of that
        user (of anyone without a login id) that waits for it."""
        for s in self.gw.state.sessions.values():
            t = s.login
            if t is None or t.va_future is None or t.va_future.done() or t.user is None:
                continue
            if login_id and login_id.lower() not in [n.lower() for n in t.user.names()]:
                continue
            t.va_future.set_result("approved" if approve else "denied")
            return s.ssnid
        return None

    # ---- the end of a login
    def _final(self, ctx, txn):
        user = txn.user
        cfg = self.cfg
        device = txn.session.device_id
        extra = {"is_create_session": True, "zavrid_cipher_spec": self.zspec(),
                 "zavrid_cipher_salt": self.zsalt(user)}
        status, message = self.status("ok"), "Success"
        if user.get("password_expired") and txn.flow in ("login", "new_device", "unblock"):
            status, message = self.status("password_expired"), "Your password has expired"
        upgrade = user.get("upgrade") if txn.flow in ("login", "new_device") else None
        idx = txn.secret_idx or 1
        name = "pass"
        if upgrade:
            secret = user.password.clear or "unknown"
            if upgrade == "legacy":
                text = ec.legacy_key_text(user.key_uuid, user.login_id)
            else:
                text, secret = user.key_text, "stale-" + secret
            extra["user_data"] = self._user_data_member(
                idx, name, ec.user_data_encrypt(text, secret, self.zspec(), self.zsalt(user)))
            txn.upgrade = {"idx": idx, "challenge": name, "kind": upgrade}
        elif not txn.key_opened:
            auth0 = not cfg.get("auth_type")
            stored = user.stored_user_data(device)
            if stored is not None and (not auth0 or txn.secret_idx is not None):
                # What the client closed at an earlier login: it opens it with the password of
                # this login (or, without an authentication type of its own, its device token).
                extra["user_data"] = self._user_data_member(txn.secret_idx or stored["idx"],
                                                            stored["challenge"] or name,
                                                            stored["data"])
            elif auth0 and user.password.clear and txn.secret_idx is not None and \
                    not (txn.flow == "activation" and cfg.get("activate_and_create")):
                data = ec.user_data_encrypt(user.key_text, user.password.clear, self.zspec(),
                                            self.zsalt(user))
                extra["user_data"] = self._user_data_member(idx, name, data)
            else:
                data = ec.user_data_encrypt(user.key_text, self.app_key(txn.session),
                                            self.zspec(), self.zsalt(user))
                extra["user_data"] = self._user_data_member(idx, name, data)
                extra["user_data_decryption_key_index"] = [-1]
        if txn.flow == "activation" and cfg.get("activate_and_create"):
            extra["uri"] = "/activateAndCreateUserSession.htm"
        elif "uri" not in extra and cfg.get("final_uri"):
            extra["uri"] = cfg["final_uri"]
        if txn.unblock:
            user.set_state("active")
            user.reset_attempts()
        txn.stage = "upgrade" if upgrade else "done"
        txn.final_status = status
        txn.remaining, txn.batch = [], []
        return self._reply(txn, status, message, None, **extra)

    # ---- the credential upgrade
    def get_zavrid(self, ctx, session, body):
        txn = session.login
        if txn is None or txn.stage != "upgrade":
            ctx.problem("upgraded credential asked without a login that needs one")
            return {"status_code": self.status("invalid_request"), "message": "No upgrade due"}
        user = txn.user
        for k in ("user_id", "timestamp", "version"):
            if not body.get(k):
                ctx.problem("upgrade request lacks %s" % k)
        if (body.get("user_id") or "").lower() not in [n.lower() for n in user.names()]:
            ctx.problem("upgrade request for %r, not %r" % (body.get("user_id"), user.login_id))
        items = body.get("user_data")
        want = (txn.upgrade["idx"], txn.upgrade["challenge"])
        try:
            item = items[0]
            got = (item["chlng_idx"], item["value"]["challenge"])
            if item["value"].get("data") != "":
                ctx.problem("upgrade request carries data")
        except (TypeError, KeyError, IndexError):
            got = None
        if got != want:
            ctx.problem("upgrade request names %r, not %r" % (got, want))
        txn.stage = "upgrade_set"
        data = ec.user_data_encrypt(user.key_text, self.app_key(session), self.zspec(),
                                    self.zsalt(user))
        # The client hands the data back, closed again, as the echo of this reply on the path
        # it names.
        return self._reply(txn, self.status("ok"), "Success", None,
                           uri=self.uri(), zavrid_cipher_spec=self.zspec(),
                           zavrid_cipher_salt=self.zsalt(user),
                           user_data=self._user_data_member(want[0], want[1], data))

    def _upgrade_set(self, ctx, txn, body):
        user = txn.user
        items = body.get("user_data")
        if not isinstance(items, list) or not items:
            ctx.problem("upgraded credential handed back without user_data")
            return self._invalid(ctx, "No user data")
        value = (items[0] or {}).get("value") or {}
        if (items[0].get("chlng_idx"), value.get("challenge")) != \
                (txn.upgrade["idx"], txn.upgrade["challenge"]):
            ctx.problem("upgraded credential for another challenge")
        data = value.get("data")
        if data == ch.SECURE_STORAGE_MARKER:
            txn.history.append({"user_data": "on the device's secure storage"})
        elif not self.store_user_data(ctx, user, txn.session.device_id, data,
                                      txn.upgrade["idx"], txn.upgrade["challenge"], None):
            return {"status_code": self.status("invalid_request"),
                    "message": "Upgraded credential refused"}
        user.doc["upgrade"] = None
        txn.stage = "done"
        txn.upgrade = None
        return {"status_code": self.status("ok"), "message": "Success"}

    # ---- the user session ends a login
    def user_session_for(self, ctx, app):
        """The user of the login that this application session completed, or None."""
        txn = app.login
        if txn is None:
            return None
        if txn.stage in ("upgrade", "upgrade_set"):
            ctx.problem("user session asked before the credential upgrade finished")
        elif txn.stage not in ("done", "session"):
            ctx.problem("user session asked without a completed login (%s)" % txn.stage)
            return None
        return txn


class _JudgeContext:
    def __init__(self, ctx, seal_key_text, settings, activation_token, device_id=None):
        self.problem = ctx.problem
        self.seal_key_text = seal_key_text
        self.settings = settings
        self.activation_token = activation_token
        self.device_id = device_id
        self.new_password_candidates = []    # clear texts a credential update's verify revealed

