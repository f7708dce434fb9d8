"""Configuration, user enrolment and the registration of time-based codes:
"/getConfig.htm", "/manageZAVRIDUser.htm" and "/validateTOTP.htm"."""

import json
import time

from .. import engine_crypto as ec
from ..registry import endpoint
from ..scenario import expand
from .session_api import check_standard, live_session

ENROL_MEMBERS = ("userId", "firstName", "lastName", "emailId", "mobileNumber")


@endpoint("/getConfig.htm")
async def get_config(ctx):
    check_standard(ctx, ("DEVICE-DETAILS",))
    if live_session(ctx) is None:
        return ctx.session_gone()
    if not ctx.request.body:
        ctx.problem("configuration request without a body")
    else:
        try:
            ctx.record["config_request"] = json.loads(ctx.request.body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            ctx.record["config_request"] = None
    # Its texts may name the gateway's own addresses and ports (${free_port:NAME}), as the
    # session replies' tunnel configuration does: a button that opens a forwarded port.
    return ctx.ok(expand(ctx.config.section("get_config"), ctx))


@endpoint("/manageZAVRIDUser.htm")
async def manage_user(ctx):
    check_standard(ctx, ("DEVICE-DETAILS",))
    s = live_session(ctx)
    if s is None:
        return ctx.session_gone()
    engine = ctx.gateway.login
    cfg = ctx.config.section("enrolment")
    if ctx.request.header("API-URL") != "enrollUser.htm":
        ctx.problem("user management with API-URL %r" % ctx.request.header("API-URL"))
        return ctx.ok({"status_code": engine.status("invalid_request"),
                       "message": "Unknown user-management operation"})
    body = ctx.request.json_body()
    if body is None:
        ctx.problem("enrolment body is not a JSON object")
        return ctx.ok({"status_code": engine.status("invalid_request"), "message": "Bad request"})
    keys = list(body)
    expected = list(ENROL_MEMBERS) + (["groupName"] if "groupName" in body else []) + \
        ["isAgentBasedEnrollUser"]
    if keys != expected:
        ctx.problem("enrolment members %r, expected %r" % (keys, expected))
    claims_agent = body.get("isAgentBasedEnrollUser")
    if claims_agent not in ("true", "false"):
        ctx.problem("isAgentBasedEnrollUser is %r, not the text true or false" % claims_agent)
    # The right to enrol is the gateway's to check: an agent's session, or self-enrolment
    # before login when the scenario allows it.
    agent_role = (cfg.get("agent_role") or "IDV_AGENT").lower()
    if s.kind == "user":
        caller = ctx.gateway.directory.find(s.user_id)
        is_agent = caller is not None and (caller.get("role") or "").lower() == agent_role
        if claims_agent == "true" and not is_agent:
            ctx.problem("a session that is no agent's claims agent enrolment")
        if is_agent and claims_agent != "true":
            ctx.problem("an agent's enrolment says isAgentBasedEnrollUser %r" % claims_agent)
        allowed = is_agent
    else:
        if claims_agent == "true":
            ctx.problem("agent enrolment claimed without a logged-in agent")
        allowed = claims_agent != "true" and bool(cfg.get("self_enrolment", True))
    if not allowed:
        return ctx.ok({"status_code": engine.status("enrol_forbidden"),
                       "message": "Not allowed to enrol users", "user_id": body.get("userId")})
    user_id = body.get("userId")
    if not user_id:
        ctx.problem("enrolment without userId")
        return ctx.ok({"status_code": engine.status("invalid_request"), "message": "No user id"})
    if ctx.gateway.directory.find(user_id) is not None:
        return ctx.ok({"status_code": engine.status("enrol_exists"),
                       "message": "User already exists", "user_id": user_id})
    doc = {"state": "inactive", "email": body.get("emailId") or None,
           "mobile": body.get("mobileNumber") or None, "first_name": body.get("firstName"),
           "last_name": body.get("lastName"), "enrolled_by": s.user_id or "self"}
    if body.get("groupName"):
        doc["groups"] = {"primary": body["groupName"]}
    u = ctx.gateway.directory.add(user_id, doc)
    ctx.gateway.state.add_keys(ctx.gateway.directory.new_keys)
    u.doc["activation_code"] = u.issue_code("actcode")
    ctx.record["enrolled"] = user_id
    return ctx.ok({"status_code": engine.status("ok"), "message": "User enrolled successfully",
                   "user_id": user_id})


@endpoint("/validateTOTP.htm")
async def validate_totp(ctx):
    check_standard(ctx)
    s = live_session(ctx)
    if s is None:
        return ctx.session_gone()
    engine = ctx.gateway.login
    if ctx.request.body:
        ctx.problem("time-based-code registration with a body")
    code = ctx.request.header("TOTP")
    puid = ctx.request.header("USER-ID")
    user = ctx.gateway.directory.find(puid) if puid else None
    if user is None:
        ctx.problem("USER-ID %r names no user" % puid)
        return ctx.ok({"status_code": engine.status("invalid_request"), "message": "No user"})
    if puid != user.primary_user_id:
        ctx.problem("USER-ID is %r, not the primary user id %r" % (puid, user.primary_user_id))
    if s.kind == "user" and s.user_id.lower() not in [n.lower() for n in user.names()]:
        ctx.problem("time-based code of another user than the session's")
    totp = ctx.config.section("totp")
    cfg = dict(totp.get("defaults") or {})
    cfg.update(user.get("totp") or {})
    if not code or not cfg.get("seed"):
        ctx.problem("no TOTP header or no seed issued to the user")
        return ctx.ok({"status_code": engine.status("totp_time_mismatch"),
                       "message": "Time mismatch"})
    now = time.time()
    window = int(totp.get("window_steps", 1))
    step = int(cfg["timeStepSize"])
    ok = any(ec.totp_code_from_config(cfg, now - k * step)[0] == code
             for k in range(0, window + 1))
    ctx.record["totp_accepted"] = ok
    if not ok:
        return ctx.ok({"status_code": engine.status("totp_time_mismatch"),
                       "message": "Time mismatch between the device and the gateway"})
    user.doc["totp_registered"] = True
    return ctx.ok({"status_code": engine.status("ok"), "message": "Success"})
