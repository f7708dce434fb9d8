"""Identity verification, digital identity, one-time passwords, security events and SIM
binding: "/idvDocAndSelfieMatch.htm", "/idvKyc.htm" (and the consent use case of
"/optInForIdvSelfieTemplate.htm"), "/InitiateDigitalIdentity.htm",
"/generateOTP.htm", "/validateOTP.htm", "/logSIEMEvent.htm", "/simBindingConsent.htm" and
"/initiateSimBinding.htm".

Replies come from the scenario ("identity", "otp", "sim_binding"); reply rules change them
further (body_patch) for the failure paths.
"""

import base64
import json
import os
import time

from .. import engine_crypto as ec
from ..registry import endpoint
from .session_api import check_standard, live_session

# The consent use case shares its path with the selfie-template opt-in: idv_bio_api owns the
# path and hands the direct requests to idv_use_case.
IDV_PATHS = ("/idvDocAndSelfieMatch.htm", "/idvKyc.htm")
# The texts that go with the device's SIM-binding error codes.
SIM_ERRORS = {
    0: "Sim binding SMS token sent",
    1001: "Failed to send sim binding token SMS: Read phone state permission not provided",
    1002: "Failed to send sim binding token SMS: Telephony manager service not available",
    1003: "Sim type unknown", 1004: "Sim type unknown",
    1005: "Failed to send sim binding token SMS: Airplane mode turned on",
    1006: "User cancelled sim binding process",
    1007: "Failed to send sim binding token SMS: SMS sending operation timeout during "
          "initiating sim binding process",
    1008: "Failed to send sim binding token SMS: SMS operation not supported or not available",
    1009: "Failed to send sim binding token SMS: Failed to launch SMS dispatcher UI",
    1010: "Failed to send sim binding token SMS: SMS payload empty",
    1011: "Failed to send sim binding token SMS: SMS recipients list empty empty",
    1012: "SB_SIM_ERR_INVALID_PARAMETERS", 1013: "SB_SIM_ERR_NETWORK_UNAVAILABLE",
    1014: "SB_SIM_ERR_DEVICE_NOT_SUPPORTED", 1015: "SB_SIM_ERR_AUTHENTICATION_FAILED",
    1016: "Generic error during initiating sim binding process",
}


def _body(ctx):
    body = ctx.request.json_body()
    if body is None:
        ctx.problem("%s body is not a JSON object" % ctx.request.path)
    return body


def _compact(ctx, body):
    """The SIM-binding requests are written compactly, with "/" left unescaped."""
    raw = ctx.request.body.decode("utf-8", "replace")
    if raw != json.dumps(body, separators=(",", ":"), ensure_ascii=False):
        ctx.problem("%s body is not compact JSON" % ctx.request.path)


def _status(ctx, name):
    return ctx.gateway.login.status(name)


# ---- identity verification -------------------------------------------------------------

async def idv_use_case(ctx):
    """An identity-verification use case sent directly after login: the host's result with the
    session's identity members set in it, answered from the scenario, with the request's
    "for_user_id" handed back so that the client can tell whom the outcome is for."""
    check_standard(ctx, ("DEVICE-DETAILS",))
    s = live_session(ctx)
    if s is None:
        return ctx.session_gone()
    body = _body(ctx) or {}
    if s.kind != "user":
        ctx.problem("identity verification use case before login")
    else:
        user = ctx.gateway.directory.find(s.user_id)
        expect = {"user_id": s.user_id, "app_id": s.app_id, "device_uuid": s.device_id,
                  "session_id": s.ssnid, "app_uuid": s.agent_uuid,
                  "user_uuid": user.key_uuid if user else None}
        for k, v in expect.items():
            if body.get(k) != v:
                ctx.problem("%s is %r, not %r" % (k, body.get(k), v))
    ctx.record["idv"] = {k: v for k, v in body.items() if k not in ("selfie", "document")}
    reply = dict(ctx.config.section("identity").get(ctx.request.path) or {"status_code": 100})
    if "for_user_id" in body:
        reply.setdefault("for_user_id", body["for_user_id"])
    return ctx.ok(reply)


for _p in IDV_PATHS:
    endpoint(_p)(idv_use_case)


@endpoint("/InitiateDigitalIdentity.htm")
async def digital_identity(ctx):
    check_standard(ctx, ("DEVICE-DETAILS",))
    if live_session(ctx) is None:
        return ctx.session_gone()
    body = _body(ctx) or {}
    if list(body) != ["payload"] or not isinstance(body.get("payload"), str):
        ctx.problem("digital identity body is not {\"payload\": text}")
    _compact(ctx, body)
    reply = dict(ctx.config.section("identity").get("/InitiateDigitalIdentity.htm") or {})
    reply.setdefault("status_code", 100)
    return ctx.ok(reply)


# ---- one-time passwords ----------------------------------------------------------------

@endpoint("/generateOTP.htm")
async def generate_otp(ctx):
    check_standard(ctx, ("DEVICE-DETAILS",))
    s = live_session(ctx)
    if s is None:
        return ctx.session_gone()
    body = _body(ctx)
    if body is None:
        body = {}
    extra = set(body) - {"mobile_number"}
    if extra:
        ctx.problem("generate request with members %s" % sorted(extra))
    user_id = ctx.request.header("USER-ID")
    user = ctx.gateway.directory.find(user_id) if user_id else None
    mobile = body.get("mobile_number") or (user.get("mobile") if user else None)
    if user is None and not body.get("mobile_number"):
        ctx.problem("one-time password for nobody: no known USER-ID and no mobile number")
    code = ctx.config.section("otp").get("code") or "%06d" % (int.from_bytes(os.urandom(4),
                                                                             "big") % 10 ** 6)
    otp_uuid = base64.urlsafe_b64encode(os.urandom(12)).decode("ascii")
    s.facts.setdefault("otp", {})[otp_uuid] = {"code": code, "mobile": mobile,
                                              "user": user.login_id if user else user_id,
                                              "time": time.time()}
    ctx.record["otp_uuid"] = otp_uuid
    return ctx.ok({"status_code": _status(ctx, "ok"), "message": "OTP sent",
                   "otp_uuid": otp_uuid})


@endpoint("/validateOTP.htm")
async def validate_otp(ctx):
    check_standard(ctx, ("DEVICE-DETAILS",))
    s = live_session(ctx)
    if s is None:
        return ctx.session_gone()
    body = _body(ctx) or {}
    if sorted(body) != ["otp_uuid", "otp_value"]:
        ctx.problem("validate request members %r" % sorted(body))
    issued = (s.facts.get("otp") or {}).get(body.get("otp_uuid"))
    if issued is None:
        ctx.problem("otp_uuid %r was never issued on this session" % body.get("otp_uuid"))
        return ctx.ok({"status_code": _status(ctx, "otp_wrong"), "message": "Invalid OTP"})
    if body.get("otp_value") != ec.otp_value(issued["code"]):
        issued["wrong"] = issued.get("wrong", 0) + 1
        return ctx.ok({"status_code": _status(ctx, "otp_wrong"), "message": "Invalid OTP"})
    # The scenario may refuse the first right codes of a session as if they were wrong, so
    # that the client's retries (a new code each time) can be played without a wrong code.
    refused = s.facts.get("otp_refused", 0)
    if refused < int(ctx.config.section("otp").get("reject_first") or 0):
        s.facts["otp_refused"] = refused + 1
        issued["refused"] = True
        ctx.record["otp_refused"] = True
        return ctx.ok({"status_code": _status(ctx, "otp_wrong"), "message": "Invalid OTP"})
    issued["validated"] = True
    return ctx.ok({"status_code": _status(ctx, "ok"), "message": "OTP validated"})


# ---- security events ---------------------------------------------------------------------

@endpoint("/logSIEMEvent.htm")
async def log_siem_event(ctx):
    check_standard(ctx, ("DEVICE-DETAILS",))
    if live_session(ctx) is None:
        return ctx.session_gone()
    body = _body(ctx) or {}
    raw = ctx.request.body.decode("utf-8", "replace")
    if not raw.startswith("{ "):
        ctx.problem("security event is not in the spaced JSON form")
    keys = [k for k in body]
    expected = ["event_id", "event_logs"] + (["for_user_id"] if "for_user_id" in body else []) \
        + ["additional_info"]
    if keys != expected:
        ctx.problem("security event members %r, expected %r" % (keys, expected))
    info = body.get("additional_info")
    if not isinstance(info, dict) or not isinstance(info.get("usecase"), str):
        ctx.problem("additional_info without its usecase")
        info = info if isinstance(info, dict) else {}
    logs = body.get("event_logs")
    if not (isinstance(logs, list) and len(logs) == 1 and isinstance(logs[0], str)):
        ctx.problem("event_logs is not a list of one text")
    if "for_user_id" in body and info.get("for_user_id") != body["for_user_id"]:
        ctx.problem("for_user_id differs from the one inside additional_info")
    ctx.gateway.siem_events.append(body)
    return ctx.ok({"status_code": _status(ctx, "ok"), "message": "Event logged",
                   "additional_info": info, "event_id": body.get("event_id")})


# ---- SIM binding -----------------------------------------------------------------------

def _check_error_pair(ctx, body):
    if body.get("result") == "false" or "error_code" in body:
        code, text = body.get("error_code"), body.get("error_message")
        if not isinstance(code, int):
            ctx.problem("error_code %r is not an integer" % code)
        elif text != SIM_ERRORS.get(code, SIM_ERRORS[1016]):
            ctx.problem("error_message %r does not go with error_code %d" % (text, code))


@endpoint("/simBindingConsent.htm")
async def sim_binding_consent(ctx):
    check_standard(ctx, ("DEVICE-DETAILS",))
    s = live_session(ctx)
    if s is None:
        return ctx.session_gone()
    body = _body(ctx) or {}
    _compact(ctx, body)
    step = body.get("consent_step")
    if step not in ("USER_CONSENT", "SIM_SLOT_SELECTED"):
        ctx.problem("consent_step %r" % step)
    if body.get("result") not in ("true", "false"):
        ctx.problem("result %r is not the text true or false" % body.get("result"))
    if "mobile_number" not in body:
        ctx.problem("consent request without mobile_number")
    if step == "SIM_SLOT_SELECTED" and "error_code" not in body:
        ctx.problem("SIM-slot step without error_code and error_message")
    _check_error_pair(ctx, body)
    s.facts.setdefault("sim_binding", []).append(
        {"step": step, "result": body.get("result"), "mobile": body.get("mobile_number"),
         "error_code": body.get("error_code")})
    return ctx.ok({"status_code": _status(ctx, "ok"), "message": "Success"})


@endpoint("/initiateSimBinding.htm")
async def initiate_sim_binding(ctx):
    check_standard(ctx, ("DEVICE-DETAILS",))
    s = live_session(ctx)
    if s is None:
        return ctx.session_gone()
    body = _body(ctx) or {}
    _compact(ctx, body)
    cfg = ctx.config.section("sim_binding")
    iv = ctx.gateway.settings.iv_string
    mobile = body.get("mobile_number")
    users = ctx.gateway.directory.by_mobile(mobile) if mobile else []
    record = {"result": body.get("result"), "mobile": mobile, "token_ok": False}
    token = body.get("sb_token")
    if body.get("result") not in ("true", "false"):
        ctx.problem("result %r is not the text true or false" % body.get("result"))
    _check_error_pair(ctx, body)
    if body.get("result") == "true":
        record["token_ok"] = _check_token(ctx, s, token, users, cfg, iv)
        if cfg.get("require_sms") and not _sms_seen(ctx, token, cfg):
            ctx.problem("no SMS with this token reached the gateway")
            record["token_ok"] = False
    s.facts.setdefault("sim_binding", []).append(dict(record, step="INITIATED"))
    if not record["token_ok"]:
        return ctx.ok({"status_code": _status(ctx, "invalid_request"),
                       "message": "SIM binding failed", "users": []})
    return ctx.ok({"status_code": int(cfg.get("initiate_status", 100)), "message": "Success",
                   "users": [u.login_id for u in users]})


def _check_token(ctx, s, token, users, cfg, iv):
    if not token or token == "NO_TOKEN":
        ctx.problem("binding initiated without a SIM-binding token")
        return False
    # Before login the application session's key, after it the user session's.
    key = s.privacy_keys.get("session", "")
    try:
        digest, epoch = ec.sim_token_open(token, key, iv)
    except ec.EngineCryptoError as exc:
        ctx.problem("SIM-binding token does not open under the session key: %s" % exc)
        return False
    if abs(int(epoch) - time.time()) > float(cfg.get("epoch_tolerance_s", 300)):
        ctx.problem("SIM-binding token time %s is outside the tolerance" % epoch)
    candidates = [""] + [u.primary_user_id for u in users]
    sb_user = ctx.request.json_body().get("user_id") if ctx.request.json_body() else None
    u = ctx.gateway.directory.find(sb_user) if sb_user else None
    if u is not None:
        candidates.append(u.primary_user_id)
    for puid in candidates:
        payload = ec.sim_payload(s.app_id, s.device_id, puid, epoch)
        if ec.sim_payload_digest(payload, iv) == digest:
            ctx.record["sim_binding_payload"] = payload
            return True
    ctx.problem("SIM-binding token's digest matches no payload of this device")
    return False


def _sms_seen(ctx, token, cfg):
    key = cfg.get("sms_key")
    sep = cfg.get("sms_key_content_separator") or " "
    want = (key + sep + token) if key else token
    return any(m["text"] == want for m in ctx.gateway.sms_inbox)
