"""Requests a logged-in client sends beside the challenge engine: the signing certificate it
uploads after every login ("/updateCertificate.htm"), the post-login challenges of a use case
(a "verify_chlng_request" on "/postLoginAuthentication.htm"), the user's device list
("/getDeviceDetails.htm", "/updateDeviceDetails.htm") and the notification lists
("/getNotifications.htm", "/getNotificationsNoSessExt.htm", "/getNotificationHistory.htm",
from the scenario's "notifications"; answering a notification is not served here).

The device list is the devices on which the user completed a login at this gateway (their
names from the device-name challenge or a rename), under "Permanent"; the scenario's
"device_management" adds "Temporary" entries and a cooling period.
"""

import base64
import binascii
import time
import warnings

from cryptography import x509
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.x509.oid import NameOID

from .. import challenges as ch
from ..registry import endpoint
from .session_api import check_standard, live_user_session

CERT_MEMBERS = ["certificate", "sign_data", "timestamp", "version"]


def _body(ctx):
    body = ctx.request.json_body()
    if body is None:
        ctx.problem("%s body is not a JSON object" % ctx.request.path)
    return body


# ---- the signing certificate ------------------------------------------------------------

@endpoint("/updateCertificate.htm")
async def update_certificate(ctx):
    check_standard(ctx)
    s, user = live_user_session(ctx)
    if s is None:
        return ctx.session_gone()
    engine = ctx.gateway.login
    body = _body(ctx) or {}
    if list(body) != CERT_MEMBERS:
        ctx.problem("certificate upload members %r, expected %r" % (list(body), CERT_MEMBERS))
    try:
        pem = base64.b64decode(body.get("certificate") or "", validate=True)
        with warnings.catch_warnings():
            # The client's certificate has serial number 0, which newer python3-cryptography
            # only warns about for now.
            warnings.simplefilter("ignore")
            cert = x509.load_pem_x509_certificate(pem)
        signature = base64.b64decode(body.get("sign_data") or "", validate=True)
    except (ValueError, binascii.Error) as exc:
        ctx.problem("certificate upload does not decode: %s" % exc)
        return ctx.ok({"status_code": engine.status("invalid_request"),
                       "message": "Unreadable certificate"})
    key = cert.public_key()
    problems = []
    if not isinstance(key, rsa.RSAPublicKey):
        problems.append("the signing certificate's key is not RSA")
    else:
        try:
            # The upload proves the key: its signature over the Base64 certificate text.
            key.verify(signature, body["certificate"].encode("ascii"), padding.PKCS1v15(),
                       hashes.SHA256())
        except InvalidSignature:
            problems.append("sign_data is not the certificate key's signature over the "
                            "certificate text")
        try:
            key.verify(cert.signature, cert.tbs_certificate_bytes, padding.PKCS1v15(),
                       cert.signature_hash_algorithm)
        except InvalidSignature:
            problems.append("the signing certificate is not self-signed by its key")
    cn = [a.value for a in cert.subject.get_attributes_for_oid(NameOID.COMMON_NAME)]
    if user is not None and cn != [user.primary_user_id]:
        problems.append("the signing certificate names %r, not the primary user id %r"
                        % (cn, user.primary_user_id))
    for p in problems:
        ctx.problem(p)
    ctx.record["signing_certificate"] = {"subject": cn, "serial": cert.serial_number,
                                         "accepted": not problems}
    if problems:
        return ctx.ok({"status_code": engine.status("invalid_request"),
                       "message": "Certificate refused"})
    if user is not None:
        user.signing_certs[s.device_id] = body["certificate"]
    return ctx.ok({"status_code": engine.status("ok"), "message": "Certificate updated"})


# ---- post-login challenges ---------------------------------------------------------------

def post_login_challenges(ctx, session, user, body):
    """The challenges a use case asks of a logged-in user: the scenario's
    post_login_challenges by use case ("*" for any other), a list of steps as in a flow's
    batch (default: the password)."""
    engine = ctx.gateway.login
    for k in ("user_id", "use_case", "timestamp", "version"):
        if not body.get(k):
            ctx.problem("post-login challenge request lacks %s" % k)
    table = ctx.config.section("post_login_challenges")
    use_case = body.get("use_case")
    steps = table.get(use_case, table.get("*", ["pass"]))
    cfg = engine.cfg
    batch = [ch.issue(ch.parse_step(st, engine.kinds()), i + 1, user, cfg)
             for i, st in enumerate(steps)]
    attempts = int(cfg.get("attempts", 3))
    ctx.record["post_login_challenges"] = [c.name for c in batch]
    return {"version": cfg.get("gateway_version", "25.10.03"),
            "status_code": engine.status("ok"), "message": "Success", "use_case": use_case,
            "user_id": session.user_id, "primary_user_Id": user.primary_user_id,
            "chlng": [c.element(user.attempts_left(c.kind, attempts)) for c in batch],
            "is_update_challenge": any(c.set for c in batch),
            "is_ad_user": bool(user.get("is_ad_user"))}


# ---- the device list ---------------------------------------------------------------------

def _device_list(ctx, user):
    devices = ctx.gateway.state.devices
    names = user.doc.setdefault("device_names", {})
    permanent = []
    for did in sorted(user.devices):
        dev = devices.get(did, {})
        permanent.append({"devName": names.get(did) or user.get("device_name") or "Device",
                          "createdTs": dev.get("created_ms", 0),
                          "devUUID": did,
                          "lastAccessedTs": dev.get("last_access_ms", 0),
                          "appUuid": dev.get("agent_uuid", "")})
    temporary = ctx.config.section("device_management").get("temporary") or []
    return {"Permanent": permanent, "Temporary": temporary}


def _cooling(ctx):
    """The cooling period of device management, when the scenario sets one that has not
    ended: (end in milliseconds, message)."""
    cp = ctx.config.section("device_management").get("cooling_period") or {}
    end = cp.get("end_ms")
    if end is None and cp.get("seconds") is not None:
        end = int((time.time() + float(cp["seconds"])) * 1000)
        ctx.gateway.scenario.config.update(
            {"device_management": {"cooling_period": {"end_ms": end, "seconds": None}}})
    if end is None or end <= time.time() * 1000:
        return None
    return int(end), cp.get("message") or "Device management is in a cooling period"


def _user_request(ctx, extra_headers=()):
    """The standard checks, then the live user session, its user and the JSON body. The last
    member is the reply to give instead (None to go on): session gone, or bad request."""
    check_standard(ctx, extra_headers)
    s, user = live_user_session(ctx)
    if s is None:
        return None, None, None, ctx.session_gone()
    body = _body(ctx)
    if user is None or body is None:
        return s, user, body, ctx.ok({"status_code": ctx.gateway.login.status("invalid_request"),
                                      "message": "Bad request"})
    return s, user, body, None


def _device_request(ctx):
    s, user, body, refused = _user_request(ctx, ("DEVICE-DETAILS",))
    if refused is not None:
        return s, user, body, refused
    for k in ("user_id", "timestamp", "version"):
        if not body.get(k):
            ctx.problem("device request lacks %s" % k)
    if body.get("user_id") and body["user_id"].lower() not in \
            [n.lower() for n in user.names() + [user.primary_user_id]]:
        ctx.problem("device request for %r, not the session's user" % body["user_id"])
    return s, user, body, None


@endpoint("/getDeviceDetails.htm")
async def get_device_details(ctx):
    s, user, body, refused = _device_request(ctx)
    if refused is not None:
        return refused
    engine = ctx.gateway.login
    reply = {"status_code": engine.status("ok"), "message": "Success",
             "device_details": _device_list(ctx, user)}
    cooling = _cooling(ctx)
    if cooling is not None:
        reply["dev_mgmt_cooling_period_status_code"] = engine.status("cooling_period")
        reply["dev_mgmt_cooling_period_status_message"] = cooling[1]
        reply["devMgmtCoolingPeriodEndTs"] = cooling[0]
    return ctx.ok(reply)


@endpoint("/updateDeviceDetails.htm")
async def update_device_details(ctx):
    s, user, body, refused = _device_request(ctx)
    if refused is not None:
        return refused
    engine = ctx.gateway.login
    cooling = _cooling(ctx)
    if cooling is not None:
        ctx.problem("device update during the cooling period")
        return ctx.ok({"status_code": engine.status("cooling_period"), "message": cooling[1]})
    details = body.get("device_details")
    if not isinstance(details, dict) or "device_details" in details:
        ctx.problem("device_details is not the device list object")
        return ctx.ok({"status_code": engine.status("invalid_request"),
                       "message": "Bad device list"})
    names = user.doc.setdefault("device_names", {})
    changes = []
    for entry in details.get("Permanent") or []:
        if not isinstance(entry, dict):
            ctx.problem("a Permanent entry is not an object")
            continue
        did, status = entry.get("devUUID"), entry.get("status")
        if did not in user.devices:
            ctx.problem("device %r is not one of the user's devices" % did)
            continue
        if status == "Update":
            names[did] = entry.get("devName") or names.get(did)
            changes.append({"device": did, "renamed": names[did]})
        elif status == "Delete":
            user.forget_device(did)
            names.pop(did, None)
            changes.append({"device": did, "deleted": True})
        elif status is not None:
            ctx.problem("device status %r is neither Update nor Delete" % status)
    ctx.record["device_changes"] = changes
    return ctx.ok({"status_code": engine.status("ok"), "message": "Device details updated"})


# ---- notifications -----------------------------------------------------------------------

def _page(items, start, count):
    """Records start (1-based) onwards, at most count of them (count 0: all)."""
    begin = max(int(start or 1), 1) - 1
    return items[begin:begin + int(count)] if count else items[begin:]


async def _notifications(ctx):
    s, user, body, refused = _user_request(ctx)
    if refused is not None:
        return refused
    engine = ctx.gateway.login
    for k in ("timestamp", "version", "count", "start"):
        if k not in body:
            ctx.problem("notification request lacks %s" % k)
    if not isinstance(body.get("count", 0), int) or not isinstance(body.get("start", 1), int):
        ctx.problem("count and start of a notification request are not integers")
    cfg = ctx.config.section("notifications")
    items = [n for n in cfg.get("pending") or []
             if not body.get("enterprise_id") or n.get("enterprise_id") == body["enterprise_id"]]
    page = _page(items, body.get("start", 1), body.get("count", 0))
    ctx.record["notifications"] = [n.get("notification_uuid") for n in page]
    return ctx.ok({"status_code": engine.status("ok"), "message": "Success",
                   "notification_details": {"start": body.get("start", 1), "total": len(items),
                                            "count": len(page), "notifications": page}})


endpoint("/getNotifications.htm")(_notifications)
endpoint("/getNotificationsNoSessExt.htm")(_notifications)


@endpoint("/getNotificationHistory.htm")
async def notification_history(ctx):
    s, user, body, refused = _user_request(ctx)
    if refused is not None:
        return refused
    engine = ctx.gateway.login
    for k in ("timestamp", "version"):
        if k not in body:
            ctx.problem("history request lacks %s" % k)
    items = ctx.config.section("notifications").get("history") or []
    for key, field in (("enterprise_id", "enterprise_id"), ("status", "status"),
                       ("action", "action_performed"), ("device_uuid", "action_device_uuid")):
        if body.get(key):
            items = [h for h in items if h.get(field) == body[key]]
    if body.get("keyword"):
        items = [h for h in items if any(body["keyword"] in (b.get("subject", "") +
                                                             b.get("message", ""))
                                         for b in h.get("body") or [])]
    # The client sends "start" from 0 on; 0 and 1 both mean the first record.
    page = _page(items, body.get("start") or 1, body.get("count", 0))
    return ctx.ok({"status_code": engine.status("ok"), "message": "Success",
                   "notification_history_details": {"total_count": len(page),
                                                    "history": page}})
