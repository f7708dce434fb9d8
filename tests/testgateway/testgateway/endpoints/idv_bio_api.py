"""The user's selfie template for identity verification: whether the user has one
("/isUserOptInForIdvSelfieTemplate.htm", the check that comes before every operation on it),
opting in with a captured selfie ("/optInForIdvSelfieTemplate.htm", which also takes the
identity-verification consent use case: see _template_opt_in), opting out
("/optOutIdvSelfieTemplate.htm"), and authenticating the user with a fresh selfie against it
("/idvSelfieBiometricAuthentication.htm").

The check names in "uri" the operation it prepares and answers 100 when the user has a template
and "idv_biometrics.no_template_status" (600) when not. A check for the selfie authentication
opens an authentication with the check's "attempts" (or "idv_biometrics.attempts"): each
submission is answered from "idv_biometrics.auth_statuses" (consumed one by one) or else 100
with a template and the no-template status without; "retry_status" (500) costs an attempt.
"""

import re

from .. import checks
from ..registry import endpoint
from .identity_api import idv_use_case
from .session_api import check_standard, live_user_session

IDENTITY = ["user_id", "app_id", "device_uuid", "session_id", "app_uuid", "user_uuid"]
CHECK_MEMBERS = IDENTITY + ["transaction_id", "purpose", "attempts", "uri"]
TXN_MEMBERS = ("transaction_id", "purpose", "attempts")
CHECK_PATH = "/isUserOptInForIdvSelfieTemplate.htm"
OPT_IN_PATH = "/optInForIdvSelfieTemplate.htm"
OPT_OUT_PATH = "/optOutIdvSelfieTemplate.htm"
AUTH_PATH = "/idvSelfieBiometricAuthentication.htm"
URIS = (CHECK_PATH, OPT_IN_PATH, OPT_OUT_PATH, AUTH_PATH)
TRANSACTION_ID = re.compile(r"^[A-Za-z0-9+/=]{32}$")


def _cfg(ctx):
    return ctx.config.section("idv_biometrics")


def _status(ctx, name):
    return ctx.gateway.login.status(name)


def _request(ctx, what, captured=False):
    """The user session, its user and the JSON body, with the identity members checked (with
    captured: behind the captured data)."""
    check_standard(ctx, ("DEVICE-DETAILS",))
    s, user = live_user_session(ctx)
    if s is None:
        return None, None, None, ctx.session_gone()
    body = checks.json_body(ctx)
    if user is None or body is None:
        return s, user, body, ctx.ok({"status_code": _status(ctx, "invalid_request"),
                                      "status_message": "Bad request"})
    expect = {"app_id": s.app_id, "device_uuid": s.device_id, "session_id": s.ssnid,
              "app_uuid": s.agent_uuid, "user_uuid": user.key_uuid}
    checks.identity(ctx, body, expect, what)
    for k in IDENTITY:
        if k not in body:
            ctx.problem("%s lacks %s" % (what, k))
    if "user_id" in body and not checks.names_user(user, body["user_id"]):
        ctx.problem("%s user_id %r is not the session's user" % (what, body["user_id"]))
    if captured:
        _identity_last(ctx, body, what)
    return s, user, body, None


def _identity_last(ctx, body, what):
    """Captured data with the identity members added behind it, in their order."""
    keys = list(body)
    tail = [k for k in keys if k in IDENTITY]
    if keys[len(keys) - len(tail):] != tail or tail != [k for k in IDENTITY if k in tail]:
        ctx.problem("%s identity members %r are not behind the captured data in the order %r"
                    % (what, tail, IDENTITY))


def _has_template(user):
    return bool(user.get("selfie_template"))


def _prepared(ctx, s, uri):
    """The last template check of the session, when it prepared this operation (else a
    problem): the client runs the operation only after the check allowed it."""
    check = s.facts.get("selfie_check")
    if check is None or check["uri"] != uri:
        ctx.problem("%s without a template check for it" % uri)
        return None
    return check


@endpoint(CHECK_PATH)
async def template_check(ctx):
    s, user, body, refused = _request(ctx, "template check")
    if refused is not None:
        return refused
    checks.members(ctx, body, CHECK_MEMBERS, "template check", required=("uri",))
    uri = body.get("uri")
    if uri not in URIS:
        ctx.problem("template check for uri %r" % uri)
    if uri == CHECK_PATH:
        present = [k for k in TXN_MEMBERS if k in body]
        if present:
            ctx.problem("a template status check carries %r" % present)
    else:
        for k in TXN_MEMBERS:
            if k not in body:
                ctx.problem("template check for %s lacks %s" % (uri, k))
        if not TRANSACTION_ID.match(str(body.get("transaction_id", ""))):
            ctx.problem("transaction_id %r is not 32 characters of the Base64 alphabet"
                        % body.get("transaction_id"))
        if "attempts" in body and not isinstance(body["attempts"], int):
            ctx.problem("attempts is not an integer")
    cfg = _cfg(ctx)
    status = _status(ctx, "ok") if _has_template(user) else int(cfg.get("no_template_status"))
    attempts = body.get("attempts") if isinstance(body.get("attempts"), int) and \
        body["attempts"] > 0 else int(cfg.get("attempts", 3))
    s.facts["selfie_check"] = {"uri": uri, "status": status, "attempts_left": attempts,
                               "purpose": body.get("purpose", ""),
                               "transaction_id": body.get("transaction_id")}
    ctx.record["selfie"] = {"check": uri, "status_code": status}
    return ctx.ok({"status_code": status,
                   "status_message": "Template present" if status == _status(ctx, "ok")
                   else "No template", "attempts_left": attempts,
                   "purpose": body.get("purpose", "")})


def _template_opt_in(ctx):
    """Whether an opt-in request uploads the selfie captured for the template. The same path
    also takes the consent use case, which the client sends directly (no template check before
    it, the host's consent data with the identity members set in it, and for another user its
    "for_user_id"). Only the upload follows a template check that prepared the opt-in, so a
    session with such a check pending and a body that names no other user is the upload;
    anything else is the use case and is answered as one."""
    s = ctx.session()
    if s is None or not s.valid:
        return False
    check = s.facts.get("selfie_check")
    if check is None or check["uri"] != OPT_IN_PATH:
        return False
    body = ctx.request.json_body()
    return not (isinstance(body, dict) and "for_user_id" in body)


@endpoint(OPT_IN_PATH)
async def opt_in(ctx):
    if not _template_opt_in(ctx):
        return await idv_use_case(ctx)
    s, user, body, refused = _request(ctx, "opt-in", captured=True)
    if refused is not None:
        return refused
    check = _prepared(ctx, s, OPT_IN_PATH)
    if check is not None and check["status"] != int(_cfg(ctx).get("no_template_status")):
        ctx.problem("opt-in after a template check that found a template")
    if len(body) <= len([k for k in body if k in IDENTITY]):
        ctx.problem("opt-in without captured data")
    user.doc["selfie_template"] = True
    s.facts.pop("selfie_check", None)
    ctx.record["selfie"] = {"opt_in": True}
    ctx.record["idv"] = {k: v for k, v in body.items() if k not in ("selfie", "document")}
    reply = dict(ctx.config.section("identity").get(OPT_IN_PATH) or {})
    reply.setdefault("status_code", _status(ctx, "ok"))
    reply.setdefault("status_message", "Success")
    return ctx.ok(reply)


@endpoint(OPT_OUT_PATH)
async def opt_out(ctx):
    s, user, body, refused = _request(ctx, "opt-out")
    if refused is not None:
        return refused
    checks.members(ctx, body, IDENTITY, "opt-out")
    check = _prepared(ctx, s, OPT_OUT_PATH)
    if check is not None and check["status"] != _status(ctx, "ok"):
        ctx.problem("opt-out after a template check that found no template")
    user.doc["selfie_template"] = False
    s.facts.pop("selfie_check", None)
    ctx.record["selfie"] = {"opt_out": True}
    return ctx.ok({"status_code": _status(ctx, "ok"), "status_message": "Opted out"})


@endpoint(AUTH_PATH)
async def selfie_authentication(ctx):
    s, user, body, refused = _request(ctx, "selfie authentication", captured=True)
    if refused is not None:
        return refused
    cfg = _cfg(ctx)
    check = _prepared(ctx, s, AUTH_PATH) or {"attempts_left": int(cfg.get("attempts", 3)),
                                             "purpose": "", "status": None}
    if check["status"] not in (None, _status(ctx, "ok")):
        ctx.problem("selfie authentication after a template check that refused it")
    script = list(cfg.get("auth_statuses") or [])
    if script:
        status = int(script.pop(0))
        ctx.gateway.scenario.config.update({"idv_biometrics": {"auth_statuses": script}})
    else:
        status = _status(ctx, "ok") if _has_template(user) else int(cfg["no_template_status"])
    if status == int(cfg.get("retry_status", 500)):
        check["attempts_left"] = max(int(check["attempts_left"]) - 1, 0)
    left = check["attempts_left"]
    if status != int(cfg.get("retry_status", 500)) or left <= 0:
        s.facts.pop("selfie_check", None)      # the authentication ends here
    ctx.record["selfie"] = {"authentication": status, "attempts_left": left}
    return ctx.ok({"status_code": status,
                   "status_message": "Authenticated" if status == _status(ctx, "ok")
                   else "Selfie not matched", "attempts_left": left,
                   "purpose": check.get("purpose", "")})
