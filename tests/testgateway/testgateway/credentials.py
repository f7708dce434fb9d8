"""Credential updates after login: the list of updatable challenges ("get_all_challenges"),
the update itself on "/updateCredentials.htm", and the checks of the post-login password
requests that guard it (verify_password, check_if_password_present, set_Password,
verify_lda, manageldaauth on "/postLoginAuthentication.htm").

The update batch is built from the scenario's login.update_flow (default: a new password and
new secret questions); the client answers one kind of it and echoes the rest of the list. The
client keeps the list it last fetched and builds every later update of the session from it, so
the list stays on offer after an update until the next fetch replaces it.
"""

import re

from . import challenges as ch
from . import engine_crypto as ec
from .directory import Secret
from .login import CLIENT_MEMBERS, _JudgeContext, _ref

UPDATE_MEMBERS = CLIENT_MEMBERS | {"chlng_count", "total_no_of_chlngs"}
UTC_TIMESTAMP = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}UTC$")
LDA_REASONS = ("ENABLING_LDA_FOR_LOGIN_DURING_ACTIVATION", "ENABLING_LDA_FOR_LOGIN_VIA_MANAGE_LDA",
               "DISBLING_LDA_FOR_LOGIN_VIA_MANAGE_LDA")


class UpdateOffer:
    def __init__(self, batch, reply):
        self.batch = batch
        self.reply = reply
        self.new_password_candidates = []    # what a verify request's new password opens to


def user_key(session):
    return session.privacy_keys.get("session", "")


def get_all_challenges(engine, ctx, session, user, body):
    for k in ("user_id", "timestamp", "version"):
        if not body.get(k):
            ctx.problem("get-all-challenges request lacks %s" % k)
    cfg = engine.cfg
    steps = cfg.get("update_flow") or ["pass:set", "secqa:set"]
    batch = [ch.issue(ch.parse_step(s, engine.kinds()), i + 1, user, cfg)
             for i, s in enumerate(steps)]
    attempts = int(cfg.get("attempts", 3))
    doc = {"version": cfg.get("gateway_version", "25.10.03"), "status_code": engine.status("ok"),
           "message": "Success", "user_id": session.user_id,
           "primary_user_Id": user.primary_user_id,
           "chlng": [c.element(user.attempts_left(c.kind, attempts)) for c in batch],
           "is_update_challenge": True, "zavrid_cipher_spec": engine.zspec(),
           "zavrid_cipher_salt": engine.zsalt(user), "login_txn": _ref()}
    set_pass = next((c for c in batch if c.kind == "pass"), None)
    if set_pass is not None and not cfg.get("auth_type"):
        doc["user_data_encryption_key_index"] = [set_pass.idx]
    session.update = UpdateOffer(batch, doc)
    return doc


def update_credentials(engine, ctx, session, user, body):
    offer = session.update
    if offer is None:
        ctx.problem("credential update without the list of updatable challenges")
        return {"status_code": engine.status("invalid_request"), "message": "No update offered"}
    for k in ("user_id", "timestamp", "version"):
        if not body.get(k):
            ctx.problem("update request lacks %s" % k)
    for k, v in offer.reply.items():
        if k not in UPDATE_MEMBERS and body.get(k) != v:
            ctx.problem("the update echo changed %s" % k)
    answered = [e for e in body.get("chlng") or [] if isinstance(e, dict)]
    if body.get("chlng_count") != len(answered) or body.get("total_no_of_chlngs") != len(answered):
        ctx.problem("chlng_count/total_no_of_chlngs do not count the answered challenges")
    by_idx = {c.idx: c for c in offer.batch}
    helper = _JudgeContext(ctx, user_key(session), engine.gw.settings, None, session.device_id)
    new_clear = None
    verdicts = []
    for el in answered:
        c = by_idx.get(el.get("chlng_idx"))
        if c is None:
            ctx.problem("update answers an unknown challenge %r" % el.get("chlng_idx"))
            continue
        if c.kind == "pass" and not c.set:
            continue
        helper.new_password_candidates = offer.new_password_candidates
        verdicts.append((c, ch.judge(c, el, user, helper)))
    if not verdicts:
        ctx.problem("update request answers no challenge")
        return {"status_code": engine.status("invalid_request"), "message": "Nothing to update"}
    for c, v in verdicts:
        if not v.ok:
            policy = next((e[1] for e in v.effects if e[0] == "policy_failed"), None)
            return {"status_code": engine.status("password_policy" if policy else "wrong_answer"),
                    "message": policy or "; ".join(v.reasons)}
    for c, v in verdicts:
        for name, value in v.effects:
            if name == "set_password":
                resp, digests, salt, clear = value
                user.password.set_from_answer(resp, digests if clear is None else None, salt,
                                              clear)
                if clear is not None and digests:
                    user.password.hash = {"digests": list(digests), "salt": salt, "value": resp}
                user.doc["password_expired"] = False
                new_clear = clear
            elif name == "set_secqa":
                chosen, digests, salt = value
                user.secqa = [{"question": q, "answer": Secret.from_answer(a, digests, salt),
                               "salt": salt or ""} for q, a in chosen]
    items = body.get("user_data")
    if items:
        try:
            item = items[0]
            data = item["value"]["data"]
        except (TypeError, KeyError, IndexError):
            ctx.problem("update user_data is not [{chlng_idx, value: {challenge, data}}]")
        else:
            if data != ch.SECURE_STORAGE_MARKER:
                engine.store_user_data(ctx, user, session.device_id, data, item.get("chlng_idx"),
                                       item["value"].get("challenge"), new_clear)
    elif any(c.kind == "pass" for c, _ in verdicts) and not engine.cfg.get("auth_type") \
            and offer.reply.get("user_data_encryption_key_index"):
        ctx.problem("password update without the user data closed under the new password")
    # The offer stays: a second update echoes the same list. What a verify request revealed
    # belongs to this update alone.
    offer.new_password_candidates = []
    return {"status_code": engine.status("ok"), "message": "Success"}


# ---- post-login authentication ------------------------------------------------------------

POSTLOGIN_ORDER = ["user_id", "user_uuid", "device_id", "app_id", "app_uuid", "session_id",
                   "timestamp", "version", "use_case", "reason"]


def check_postlogin_order(ctx, body):
    """The standard members come first, in their order; the payload's members follow."""
    keys = list(body)
    head = [k for k in keys if k in POSTLOGIN_ORDER]
    if keys[:len(head)] != head or head != sorted(head, key=POSTLOGIN_ORDER.index):
        ctx.problem("post-login members %r are not the standard ones in the order %r followed "
                    "by the payload" % (keys, POSTLOGIN_ORDER))
    for k in ("user_id", "session_id", "timestamp", "version", "use_case"):
        if k not in body:
            ctx.problem("post-login request lacks %s" % k)


def check_postlogin_fields(ctx, session, user, body, gw):
    if body.get("user_id") and user is not None and \
            body["user_id"].lower() not in [n.lower() for n in user.names()]:
        ctx.problem("post-login request for user %r" % body.get("user_id"))
    expect = {"device_id": session.device_id, "app_id": session.app_id,
              "app_uuid": session.agent_uuid, "session_id": session.ssnid}
    for k, v in expect.items():
        if body.get(k) != v:
            ctx.problem("post-login %s is %r, not %r" % (k, body.get(k), v))
    if user is not None and body.get("user_uuid") not in (None, user.key_uuid):
        ctx.problem("post-login user_uuid is not the user's key UUID")
    ts = body.get("timestamp")
    if not isinstance(ts, str) or not UTC_TIMESTAMP.match(ts):
        ctx.problem("post-login timestamp %r is not %%Y-%%m-%%dT%%XUTC" % ts)
    if not body.get("version"):
        ctx.problem("post-login request lacks version")


def postlogin(engine, ctx, session, user, body):
    use_case = body.get("use_case")
    gw = engine.gw
    iv = gw.settings.iv_string
    check_postlogin_fields(ctx, session, user, body, gw)
    if use_case != "manageldaauth":
        check_postlogin_order(ctx, body)
    ok = engine.status("ok")
    reply = {"status_code": ok, "message": "Success", "use_case": use_case}
    attempts = int(engine.cfg.get("attempts", 3))

    def opened(member):
        return ec.session_open_text(body.get(member) or "", user_key(session), iv)

    if use_case == "manageldaauth":
        action = body.get("action")
        if body.get("reason") not in LDA_REASONS:
            ctx.problem("manageldaauth reason %r" % body.get("reason"))
        elif (body["reason"].startswith("DISBLING")) != (action == "DELETE"):
            ctx.problem("manageldaauth reason %r does not go with action %r"
                        % (body["reason"], action))
        if body.get("authenticated_with") != "DEVICE_LDA":
            ctx.problem("manageldaauth without authenticated_with DEVICE_LDA")
        if body.get("device_uuid", session.device_id) != session.device_id:
            ctx.problem("manageldaauth device_uuid is not the session's device")
        if action == "ADD":
            if not body.get("lda_token"):
                ctx.problem("manageldaauth ADD without lda_token")
                return dict(reply, status_code=engine.status("invalid_request"),
                            message="No device token")
            user.lda_tokens[session.device_id] = body["lda_token"]
        elif action == "DELETE":
            user.lda_tokens.pop(session.device_id, None)
        else:
            ctx.problem("manageldaauth action %r" % action)
            return dict(reply, status_code=engine.status("invalid_request"), message="Bad action")
        return reply
    if use_case == "verify_password":
        if body.get("action") != "VERIFY" or body.get("authenticated_with") != "USER_PSWD":
            ctx.problem("verify_password without action VERIFY / authenticated_with USER_PSWD")
        clear = opened("current_password")
        if clear is None:
            ctx.problem("current_password does not open under the user session key")
        good = user.password.matches_clear(clear)
        if "new_password" in body and session.update is not None:
            # Sealed under the session key (a policy the gateway checks) or in the client's
            # at-rest form (the gateway shares its settings): the update's digest tells which.
            candidates = [opened("new_password")]
            try:
                at_rest = ec.secret_data_open(body["new_password"], gw.settings).decode("utf-8")
                candidates.append(at_rest if at_rest.isprintable() else None)
            except (ec.EngineCryptoError, UnicodeDecodeError):
                pass
            session.update.new_password_candidates = [c for c in candidates if c]
        if good:
            user.reset_attempts("verify_password")
            return dict(reply, result="true", attempts_left=attempts)
        left = user.spend_attempt("verify_password", attempts)
        if left <= 0:
            user.set_state("blocked")
            return dict(reply, status_code=engine.status("blocked"), result="false",
                        message="Attempts exhausted, the user is blocked", attempts_left=0)
        return dict(reply, result="false", message="Invalid credentials", attempts_left=left)
    if use_case == "check_if_password_present":
        if body.get("authenticated_with") != "USER_PSWD":
            ctx.problem("check_if_password_present without authenticated_with USER_PSWD")
        if not user.password.known:
            return dict(reply, status_code=engine.status("no_password"),
                        message="No password set", attempts_left=attempts)
        return dict(reply, attempts_left=user.attempts_left("verify_password", attempts))
    if use_case == "set_Password":
        new = opened("new_password")
        if new is None:
            ctx.problem("new_password does not open under the user session key")
            return dict(reply, status_code=engine.status("invalid_request"),
                        message="Unreadable password")
        policy = engine.cfg.get("password_policy")
        if policy:
            from .policy import violation
            why = violation(policy, new, user.login_id)
            if why:
                return dict(reply, status_code=engine.status("password_policy"), message=why)
        user.password.clear, user.password.hash = new, None
        return reply
    if use_case == "verify_lda":
        token = opened("lda_token")
        known = user.lda_tokens.get(session.device_id)
        if token is None or known is None or token != known:
            ctx.problem("verify_lda token does not match the registered device token")
            return dict(reply, result="false", message="Invalid credentials")
        return dict(reply, result="true")
    ctx.problem("unknown post-login use case %r" % use_case)
    return dict(reply, status_code=engine.status("invalid_request"), message="Unknown use case")

