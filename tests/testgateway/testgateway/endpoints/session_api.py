"""The session API: application and user sessions, their end, server push, device details,
and token refresh (audit records: access_log_api)."""

import base64
import json
import os
import time

from .. import expiry
from .. import notification_store
from .. import pki
from ..http import text_value
from ..registry import endpoint
from ..scenario import expand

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


def live_user_session(ctx):
    """The live user session of the request and its directory user (None, None when the
    request has none; the caller answers with the session-gone reply)."""
    s = live_session(ctx)
    if s is None:
        return None, None
    if s.kind != "user":
        ctx.problem("%s needs the user session" % ctx.request.path)
        return s, None
    user = ctx.gateway.directory.find(s.user_id)
    if user is None:
        ctx.problem("the user session's user %r is not in the directory" % s.user_id)
    return s, user


def _texts(section, keys):
    """Copies the keys of a reply section, turning objects into the JSON text the wire needs."""
    out = {}
    for k in keys:
        if k in section and section[k] is not None:
            out[k] = text_value(section[k])
    return out


def _vunt_config(ctx, section):
    """The gateway configuration of a session reply; its texts may name the gateway's own
    address (${gateway_host}, ${gateway_port}), e.g. as the access server of tunnels."""
    vc = expand(section.get("vunt_config", {}) or {}, ctx)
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
    general = sec.get("general_config", {})
    totp = ctx.config.section("totp")
    if totp.get("enabled"):
        general = dict(general, is_totp_enabled=True)
        if sec.get("totpConfig") is None:
            sec["totpConfig"] = {"modifiedTimeStamp": int(totp.get("modified_ts", 1))}
    if sec.get("init_chlng") is None:
        init = ctx.gateway.login.init_doc(session)
    else:
        init = sec["init_chlng"] if isinstance(sec["init_chlng"], dict) else \
            json.loads(sec["init_chlng"])
        session.init_doc = init
    sec["init_chlng"] = init
    expiry.announce(session, general)
    body = {"status_code": 100, "message": "Success",
            "session_ticket": json.dumps(session.ticket(), separators=(",", ":")),
            "vunt_config": _vunt_config(ctx, sec),
            "device_id": session.device_id,
            "privacy_keys": dict(session.privacy_keys),
            "general_config": general}
    body.update(_texts(sec, ("init_chlng", "app_settings", "sdk_app_settings", "totpConfig")))
    return ctx.ok(body)


@endpoint("/createUserSession.htm")
async def user_session_path(ctx):
    body = ctx.request.json_body()
    if isinstance(body, dict) and ("login_txn" in body or "chlng" in body):
        # The echo of a final reply (an upgraded credential handed back) on the path that
        # reply named.
        from .challenge_api import submission
        return await submission(ctx)
    return await create_user_session(ctx)


@endpoint("/activateAndCreateUserSession.htm")
async def activate_and_create_user_session(ctx):
    return await user_session_path(ctx)


async def create_user_session(ctx):
    r = ctx.request
    check_standard(ctx, ("DEVICE-DETAILS",) + SESSION_META)
    device_tag(ctx)
    app = ctx.app_session()
    if app is None or not app.valid or app.kind != "app":
        ctx.problem("no live application session for the user session")
        return ctx.session_gone()
    body_in = r.json_body() or {}
    if "sdk_logs" not in body_in or not isinstance(body_in.get("sdk_logs"), dict):
        ctx.problem("user-session body without its sdk_logs object")
    hs = ctx.conn.handshake
    key = ctx.state.key(hs["key_uuid"]) if hs.get("key_uuid") else None
    txn = ctx.gateway.login.user_session_for(ctx, app)
    user = txn.user if txn is not None else None
    user_id = (r.header("USER-ID") or body_in.get("user_id")
               or (key.user_id if key is not None and key.kind == "user" else "")
               or ctx.config.get("default_user"))
    if user is not None:
        if user_id.lower() not in [n.lower() for n in user.names() + [user.primary_user_id]]:
            ctx.problem("user session for %r after a login of %r" % (user_id, txn.login_id))
        user_id = txn.login_id
        _take_user_data(ctx, app, user, body_in, txn)
    elif r.path == "/activateAndCreateUserSession.htm":
        ctx.problem("activation path without a completed login")
    session = ctx.state.new_user_session(app, user_id,
                                         key.uuid if key and key.kind == "user" else "")
    ctx.record["created_session"] = session.ssnid
    if user is not None:
        txn.stage = "session"
        user.bind_device(app.device_id)
        notification_store.logged_in(user)
        if user.state in ("inactive", "onboarding"):
            user.set_state("active")
    sec = ctx.config.section("create_user_session")
    if user is not None and user.get("role") is not None:
        sec["user_role"] = user.get("role")
    body = {"status_code": 100, "message": "Success",
            "session_ticket": json.dumps(session.ticket(), separators=(",", ":")),
            "vunt_config": _vunt_config(ctx, sec),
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
    elif user is not None and ctx.config.section("totp").get("enabled"):
        # A host that keeps no records sends no GENERATE_SEED at all; only "true" asks.
        ctx.record["generate_seed"] = r.header("GENERATE_SEED")
        if generate_seed or sec.get("totp_always"):
            body["totpConfig"] = json.dumps(totp_config_for(ctx, user), separators=(",", ":"))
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


def _take_user_data(ctx, app, user, body, txn):
    """User data in a user-session request (after an activation, or an upgrade): checked with
    the secret the gateway knows, kept for the next login."""
    items = body.get("user_data")
    if not items:
        if ctx.request.path == "/activateAndCreateUserSession.htm":
            ctx.problem("activation path without user_data")
        return
    try:
        item = items[0]
        data = item["value"]["data"]
    except (TypeError, KeyError, IndexError):
        ctx.problem("user_data is not [{chlng_idx, value: {challenge, data}}]")
        return
    for k in ("zavrid_cipher_spec", "zavrid_cipher_salt"):
        if body.get(k) not in (None, (txn.reply or {}).get(k)):
            ctx.problem("%s is not the one the login used" % k)
    if data == "DATA_STORED_ON_SECURE_STORAGE":
        if body.get("is_secure_storage") is not True:
            ctx.problem("secure-storage marker without is_secure_storage true")
        return
    ctx.gateway.login.store_user_data(ctx, user, app.device_id, data, item.get("chlng_idx"),
                                      item["value"].get("challenge"), None)


def totp_config_for(ctx, user):
    """The user's time-based-code configuration: the user's own "totp" settings over the
    scenario's defaults, with a seed made once per user."""
    totp = ctx.config.section("totp")
    cfg = dict(totp.get("defaults") or {})
    cfg.update(user.get("totp") or {})
    if not cfg.get("seed"):
        cfg["seed"] = base64.b64encode(os.urandom(20)).decode("ascii")
    user.doc["totp"] = dict(user.get("totp") or {}, seed=cfg["seed"])
    cfg.setdefault("modifiedTimeStamp", int(totp.get("modified_ts", 1)))
    if totp.get("short_keys"):
        short = {"seed": "s", "timeStepSize": "tss", "totpOutputLength": "tol",
                 "startOffsetTime": "sot", "hmacDigestName": "h", "hmacIndexVal": "hmi",
                 "hashLengthForOffset": "hlo", "modifiedTimeStamp": "mts"}
        cfg = {short.get(k, k): v for k, v in cfg.items()}
    return cfg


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
