"""The session API: application and user sessions, their end, server push, device details,
token refresh and audit records."""

import json
import time

from .. import pki
from ..http import text_value
from ..registry import endpoint

STANDARD = ("HOST", "CLIENT-TIMESTAMP", "API-SDK-VERSION")
SESSION_META = ("ZAVRID-VERSION", "HASHF")


def check_standard(ctx, extra=()):
    ctx.require_headers(STANDARD + tuple(extra))
    ctx.check_ssn_token()


def device_tag(ctx):
    """The "Device_Tag" of the DEVICE-DETAILS JSON (None when it is not JSON or lacks it)."""
    dd = ctx.request.header("DEVICE-DETAILS")
    if dd is None:
        ctx.problem("missing header DEVICE-DETAILS")
        return None
    try:
        doc = json.loads(dd)
    except ValueError:
        return None
    if not isinstance(doc, dict):
        return None
    if "Device_Tag" not in doc:
        ctx.problem("DEVICE-DETAILS JSON without Device_Tag")
        return None
    return doc["Device_Tag"]


def live_session(ctx, kind=None):
    s = ctx.session()
    if s is None:
        ctx.problem("request names no session this gateway knows")
        return None
    if not s.valid:
        ctx.problem("session %s has ended (%s)" % (s.ssnid, s.end_reason))
        return None
    if kind and s.kind != kind:
        ctx.problem("session %s is a %s session, not %s" % (s.ssnid, s.kind, kind))
        return None
    return s


def _texts(section, keys):
    """Copies the keys of a reply section, turning objects into the JSON text the wire needs."""
    out = {}
    for k in keys:
        if k in section and section[k] is not None:
            out[k] = text_value(section[k])
    return out


def _vunt_config(section):
    vc = section.get("vunt_config", {}) or {}
    return {k: text_value(v) for k, v in vc.items() if v is not None}


@endpoint("/createSession.htm")
async def create_session(ctx):
    r = ctx.request
    ctx.require_headers(("DEVICE-DETAILS", "HOST", "APP-UUID", "CLIENT-TIMESTAMP",
                         "API-SDK-VERSION", "AUTH-SERVER", "APP-ID") + SESSION_META)
    agent_uuid = (r.header("APP-UUID") or "").lower()
    hs_uuid = ctx.conn.handshake.get("key_uuid")
    key = ctx.state.key(agent_uuid) if agent_uuid else None
    if key is None and hs_uuid:
        key = ctx.state.key(hs_uuid)
        agent_uuid = agent_uuid or hs_uuid
    if key is None:
        ctx.problem("APP-UUID names no agent key")
    elif key.kind != "agent":
        ctx.problem("APP-UUID names a %s key" % key.kind)
    if hs_uuid and agent_uuid and hs_uuid != agent_uuid:
        ctx.problem("APP-UUID differs from the key that opened the channel")
    app_id = r.header("APP-ID") or (key.id if key else "")
    if key is not None and app_id != key.id:
        ctx.problem("APP-ID differs from the agent key's id")
    if r.header("ZAVRID-VERSION") not in (None, "V6"):
        ctx.problem("ZAVRID-VERSION is %r" % r.header("ZAVRID-VERSION"))

    session = ctx.state.new_app_session(agent_uuid, app_id, device_tag(ctx))
    ctx.record["created_session"] = session.ssnid
    sec = ctx.config.section("create_session")
    body = {"status_code": 100, "message": "Success",
            "session_ticket": json.dumps(session.ticket(), separators=(",", ":")),
            "vunt_config": _vunt_config(sec),
            "device_id": session.device_id,
            "privacy_keys": dict(session.privacy_keys),
            "general_config": sec.get("general_config", {})}
    body.update(_texts(sec, ("init_chlng", "app_settings", "sdk_app_settings", "totpConfig")))
    return ctx.ok(body)


@endpoint("/createUserSession.htm")
async def create_user_session(ctx):
    r = ctx.request
    check_standard(ctx, ("DEVICE-DETAILS",) + SESSION_META)
    device_tag(ctx)
    app = ctx.app_session()
    if app is None or not app.valid or app.kind != "app":
        ctx.problem("no live application session for the user session")
        return ctx.session_gone()
    body_in = r.json_body() or {}
    hs = ctx.conn.handshake
    key = ctx.state.key(hs["key_uuid"]) if hs.get("key_uuid") else None
    user_id = (r.header("USER-ID") or body_in.get("user_id")
               or (key.user_id if key is not None and key.kind == "user" else "")
               or ctx.config.get("default_user"))
    session = ctx.state.new_user_session(app, user_id,
                                         key.uuid if key and key.kind == "user" else "")
    ctx.record["created_session"] = session.ssnid
    sec = ctx.config.section("create_user_session")
    body = {"status_code": 100, "message": "Success",
            "session_ticket": json.dumps(session.ticket(), separators=(",", ":")),
            "vunt_config": _vunt_config(sec),
            "privacy_keys": dict(session.privacy_keys),
            "token_response": {"access_token": session.access_token,
                               "refresh_token": session.refresh_token,
                               "token_type": "Bearer",
                               "expires_in": int(ctx.config.get("access_token_lifetime_s", 900))}}
    body.update(_texts(sec, ("user_settings", "sdk_user_settings", "config")))
    if sec.get("user_role") is not None:
        body["user_role"] = sec["user_role"]
    generate_seed = (r.header("GENERATE_SEED") or "").lower() == "true"
    if sec.get("totpConfig") is not None and (generate_seed or sec.get("totp_always")):
        body["totpConfig"] = text_value(sec["totpConfig"])
    csr = body_in.get("mtls_csr_info")
    if csr:
        ca = ctx.gateway.fixtures.ca() if ctx.gateway.fixtures is not None else None
        if ca is None:
            ctx.problem("certificate request but no test CA in the fixtures")
        else:
            try:
                cert = ca.sign_csr(csr, days=int(sec.get("mtls_cert_days", 365)))
            except ValueError as exc:
                ctx.problem("certificate request refused: %s" % exc)
            else:
                signed = {"signed_cert": pki.cert_pem(cert).decode("ascii"),
                          "mtls_ca_cert_chain": [pki.cert_pem(ca.cert).decode("ascii")],
                          "mtls_cert_signing_ts": int(time.time() * 1000)}
                body["mtls_signed_cert"] = json.dumps(signed)
                ctx.record["signed_certificate_serial"] = cert.serial_number
    return ctx.ok(body)


async def _invalidate(ctx, kind):
    check_standard(ctx)
    s = live_session(ctx, kind)
    if s is None:
        return ctx.session_gone()
    access = ctx.request.header("ACCESS-TOKEN")
    if kind == "user" and access is not None and access != s.access_token:
        ctx.problem("ACCESS-TOKEN is not the session's access token")
    ctx.state.invalidate(s, "invalidated by the client")
    ctx.record["ended_session"] = s.ssnid
    return ctx.ok(b"")


@endpoint("/invalidateUserSession.htm")
async def invalidate_user_session(ctx):
    return await _invalidate(ctx, "user")


@endpoint("/invalidateAppSession.htm")
async def invalidate_app_session(ctx):
    return await _invalidate(ctx, "app")


@endpoint("/subscribeForServerEvents.htm")
async def subscribe(ctx):
    r = ctx.request
    check_standard(ctx)
    s = live_session(ctx)
    if s is None:
        return ctx.session_gone()
    register = (r.header("REGISTER-CHANNEL") or "").lower() == "true"
    extend = (r.header("UPDATE-IDLE-TIMEOUT") or "").lower() == "true"
    if register == extend:
        ctx.problem("REGISTER-CHANNEL and UPDATE-IDLE-TIMEOUT do not name one action")
    if extend:
        ctx.record["idle_timeout_extended"] = s.ssnid
        return ctx.ok({"status_code": 100, "message": "Session idle timeout extended"})
    resp = ctx.ok({"status_code": 100, "message": "Channel registered"})

    def register_channel(conn, session=s):
        conn.push_for = session
        session.push_channels.append(conn)
    resp.after.append(register_channel)
    ctx.record["registered_push_channel"] = s.ssnid
    return resp


@endpoint("/deviceDetails.htm")
async def device_details(ctx):
    check_standard(ctx, ("DEVICE-DETAILS",))
    s = live_session(ctx)
    if s is None:
        return ctx.session_gone()
    return ctx.ok({"status_code": 100, "message": "Success"})


@endpoint("/requestAccessTokenByRefreshToken.htm")
async def refresh_token(ctx):
    ctx.require_headers(("HOST", "SSN-TOKEN"))
    ctx.check_ssn_token()
    doc = ctx.request.json_body()
    if doc is None:
        ctx.problem("body is not a JSON object")
        return ctx.ok({"status_code": 400, "message": "Bad request"})
    for k in ("client_timestamp", "api_sdk_version", "session_id", "device_details",
              "refresh_token", "refresh_reason"):
        if k not in doc:
            ctx.problem("body lacks %s" % k)
    s = ctx.state.by_refresh.get(doc.get("refresh_token") or "")
    if s is None or not s.valid:
        ctx.problem("refresh token unknown or its session ended")
        return ctx.ok({"status_code": int(ctx.config.get("invalid_refresh_status", 401)),
                       "message": "Invalid refresh token"})
    if doc.get("session_id") != s.ssnid:
        ctx.problem("session_id is not the refresh token's session")
    ctx.state.issue_tokens(s, rotate_refresh=bool(ctx.config.get("rotate_refresh_token", True)))
    return ctx.ok({"status_code": 100, "message": "Success", "access_token": s.access_token,
                   "refresh_token": s.refresh_token, "token_type": "Bearer",
                   "expires_in": int(ctx.config.get("access_token_lifetime_s", 900))})


@endpoint("/auditInfo.htm")
async def audit_info(ctx):
    check_standard(ctx)
    if live_session(ctx) is None:
        return ctx.session_gone()
    return ctx.ok({"status_code": 100, "message": "Success"})
