"""The user's signing key as the gateway sees it: the certificate the client uploads after a
login or when it has no valid key ("/updateCertificate.htm"), and the record of data the
client signed with that key ("/SignDataRequest.htm").

The gateway keeps the last accepted certificate per user and device; signed notification
answers and sign-data requests are judged against it (signing.py). The scenario's "signing"
section scripts refused uploads and names the statuses of refused signatures.
"""

import uuid

from .. import checks
from .. import signing
from ..registry import endpoint

CERT_MEMBERS = ["certificate", "sign_data", "timestamp", "version"]
SIGN_MEMBERS = ["reason", "pub_key", "signature", "signature_len", "user_id", "user_uuid",
                "STEP_UP_AUTH_LEVEL", "STEP_UP_AUTH_CRED_NAME"]
CRED_NAMES = ("IDVServerBiometric", "Password", "DeviceLDA", "NONE")


def _scripted_failure(ctx):
    """The next upload the scenario refuses (signing.upload_failures counts them down): the
    reply with its return code, else None."""
    cfg = ctx.config.section("signing")
    left = int(cfg.get("upload_failures") or 0)
    if left <= 0:
        return None
    ctx.gateway.scenario.config.update({"signing": {"upload_failures": left - 1}})
    ctx.record["signing_certificate"] = {"accepted": False, "scripted_failure": True}
    return ctx.fail(cfg.get("upload_failure_return_code", 1),
                    {"status_code": ctx.gateway.login.status("invalid_request"),
                     "message": "Certificate upload failed"})


@endpoint("/updateCertificate.htm")
async def update_certificate(ctx):
    s, user, body, refused = checks.user_request(
        ctx, order=CERT_MEMBERS, what="certificate upload", utc=False, required=CERT_MEMBERS)
    if refused is not None:
        return refused
    engine = ctx.gateway.login
    failed = _scripted_failure(ctx)
    if failed is not None:
        return failed
    cert = signing.load_certificate_b64(body.get("certificate"))
    if cert is None or signing.b64decode(body.get("sign_data")) is None:
        ctx.problem("certificate upload does not decode")
        ctx.record["signing_certificate"] = {"accepted": False}
        return ctx.ok({"status_code": engine.status("invalid_request"),
                       "message": "Unreadable certificate"})
    refuse, remarks = signing.certificate_findings(cert, user.primary_user_id,
                                                   body["certificate"], body["sign_data"])
    for p in refuse + remarks:
        ctx.problem(p)
    ctx.record["signing_certificate"] = {
        "subject": [a.value for a in cert.subject], "serial": cert.serial_number,
        "version": cert.version.name, "accepted": not refuse}
    if refuse:
        return ctx.ok({"status_code": engine.status("invalid_request"),
                       "message": "Certificate refused"})
    user.signing_certs[s.device_id] = body["certificate"]
    return ctx.ok({"status_code": engine.status("ok"), "message": "Certificate updated"})


@endpoint("/SignDataRequest.htm")
async def sign_data_request(ctx):
    s, user, body, refused = checks.user_request(
        ctx, order=SIGN_MEMBERS, what="sign-data request",
        required=("reason", "pub_key", "signature", "signature_len", "STEP_UP_AUTH_LEVEL",
                  "STEP_UP_AUTH_CRED_NAME"))
    if refused is not None:
        return refused
    engine = ctx.gateway.login
    sig = body.get("signature")
    if sig and body.get("signature_len") != len(sig):
        ctx.problem("signature_len %r is not the length of the Base64 signature (%d)"
                    % (body.get("signature_len"), len(sig)))
    if sig and signing.b64decode(sig) is None:
        ctx.problem("the signature is not Base64")
    if not isinstance(body.get("STEP_UP_AUTH_LEVEL"), int):
        ctx.problem("STEP_UP_AUTH_LEVEL is not an integer")
    if body.get("STEP_UP_AUTH_CRED_NAME") not in CRED_NAMES:
        ctx.problem("STEP_UP_AUTH_CRED_NAME %r" % body.get("STEP_UP_AUTH_CRED_NAME"))
    name = user.get("primary_user_name")
    if body.get("user_id") is not None and \
            (body["user_id"] != name if name else not checks.names_user(user, body["user_id"])):
        ctx.problem("sign-data user_id %r is not the user's primary user name %r"
                    % (body["user_id"], name))
    if body.get("user_uuid") not in (None, user.key_uuid):
        ctx.problem("sign-data user_uuid is not the user's key UUID")
    # The data itself never reaches the gateway: it can only hold the key to the certificate
    # it accepted for this user and device.
    outcome = "missing" if not sig else \
        signing.same_public_key(user, s.device_id, body.get("pub_key"))
    record = {"reason": body.get("reason"), "level": body.get("STEP_UP_AUTH_LEVEL"),
              "cred_name": body.get("STEP_UP_AUTH_CRED_NAME"), "key": outcome}
    ctx.record["sign_data"] = record
    refusal = signing.refusal_status(ctx.config, outcome)
    if refusal is not None:
        return ctx.ok({"status_code": refusal, "message": "Signature refused (%s)" % outcome})
    record["signature_id"] = str(uuid.uuid4())
    reply = {"status_code": engine.status("ok"), "message": "Success",
             "signature_id": record["signature_id"]}
    for k in ("pub_key", "signature", "signature_len", "reason", "user_id", "user_uuid"):
        if k in body:
            reply[k] = body[k]
    return ctx.ok(reply)

