"""Transactions of identity verification: the identifier of a new transaction for a use case
("/fetchIDVTransactionID.htm", logged-in users only) and the audit record of the document scan
that ran under it ("/recordIDVRegulaTransaction.htm", during a login or after it).

The fetch reply echoes the request's "reason", "orchestration_use_case", "additional_info" and
"for_user_id" beside "idv_audit_transaction_id"; the record reply echoes "idv_audit_info".
The use case "QORA_IDV_POSTLOGIN_AGENT_KYC" is an agent's check of another user: the session's
user must have the agent role (enrolment.agent_role), and "for_user_id" must name another,
known user.
"""

import uuid

from .. import checks
from ..registry import endpoint
from .session_api import check_standard, live_session

IDENTITY = ["user_id", "device_id", "app_id", "device_uuid", "session_id", "app_uuid",
            "user_uuid", "timestamp", "version"]
FETCH_MEMBERS = IDENTITY + ["reason", "orchestration_use_case", "for_user_id", "additional_info"]
RECORD_MEMBERS = IDENTITY + ["idv_audit_info"]
AGENT_KYC = "QORA_IDV_POSTLOGIN_AGENT_KYC"


def _status(ctx, name):
    return ctx.gateway.login.status(name)


def _request(ctx, order, what, required):
    """The checks both requests share; returns (session, user or None, body) or a reply."""
    check_standard(ctx, ("DEVICE-DETAILS",))
    s = live_session(ctx)
    if s is None:
        return None, None, None, ctx.session_gone()
    body = checks.json_body(ctx)
    if body is None:
        return s, None, None, ctx.ok({"status_code": _status(ctx, "invalid_request"),
                                      "status_message": "Bad request"})
    user = ctx.gateway.directory.find(s.user_id) if s.kind == "user" else None
    checks.members(ctx, body, order, what, required=("timestamp", "version") + required)
    checks.timestamp(ctx, body, what, utc=True)
    expect = {"device_id": s.device_id, "device_uuid": s.device_id, "app_id": s.app_id,
              "session_id": s.ssnid, "app_uuid": s.agent_uuid}
    if user is not None:
        expect["user_uuid"] = user.key_uuid
        if "user_id" in body and not checks.names_user(user, body["user_id"]):
            ctx.problem("%s user_id %r is not the session's user" % (what, body["user_id"]))
    checks.identity(ctx, body, expect, what)
    return s, user, body, None


@endpoint("/fetchIDVTransactionID.htm")
async def fetch_transaction_id(ctx):
    s, user, body, refused = _request(ctx, FETCH_MEMBERS, "transaction-id request",
                                      ("reason", "orchestration_use_case", "additional_info"))
    if refused is not None:
        return refused
    if s.kind != "user" or user is None:
        ctx.problem("a transaction id asked without a logged-in user")
        return ctx.ok({"status_code": _status(ctx, "invalid_request"),
                       "status_message": "Login required"})
    use_case = body.get("orchestration_use_case") or ""
    reply = {"reason": body.get("reason", ""), "orchestration_use_case": use_case,
             "additional_info": body.get("additional_info", "")}
    if "for_user_id" in body:
        reply["for_user_id"] = body["for_user_id"]
    ctx.record["idv_transaction"] = {"kind": "fetch", "use_case": use_case,
                                     "for_user_id": body.get("for_user_id")}
    if use_case.upper() == AGENT_KYC:
        other = body.get("for_user_id")
        agent_role = ctx.config.section("enrolment").get("agent_role", "IDV_AGENT")
        if str(user.get("role") or "").lower() != agent_role.lower():
            return ctx.ok(dict(reply, status_code=_status(ctx, "enrol_forbidden"),
                               status_message="Not an agent"))
        if not other:
            ctx.problem("an agent's check without for_user_id")
            return ctx.ok(dict(reply, status_code=_status(ctx, "invalid_request"),
                               status_message="No user named"))
        if checks.names_user(user, other):
            ctx.problem("an agent's check of the agent himself")
            return ctx.ok(dict(reply, status_code=_status(ctx, "invalid_request"),
                               status_message="An agent cannot check himself"))
        if ctx.gateway.directory.find(other) is None:
            return ctx.ok(dict(reply, status_code=_status(ctx, "unknown_user"),
                               status_message="No such user"))
    txn = ctx.config.section("idv_transactions").get("transaction_id") or str(uuid.uuid4())
    s.facts.setdefault("idv_transactions", {})[txn] = {"use_case": use_case,
                                                       "for_user_id": body.get("for_user_id")}
    ctx.record["idv_transaction"]["transaction_id"] = txn
    return ctx.ok(dict(reply, status_code=_status(ctx, "ok"), status_message="Success",
                       idv_audit_transaction_id=txn))


@endpoint("/recordIDVRegulaTransaction.htm")
async def record_transaction(ctx):
    s, user, body, refused = _request(ctx, RECORD_MEMBERS, "transaction record",
                                      ("idv_audit_info",))
    if refused is not None:
        return refused
    info = body.get("idv_audit_info")
    if info is not None and not isinstance(info, (dict, list)):
        ctx.problem("idv_audit_info is neither JSON nor null")
    ctx.record["idv_transaction"] = {"kind": "record", "audit_info": info,
                                     "during_login": s.kind == "app"}
    s.facts.setdefault("idv_records", []).append(info)
    return ctx.ok({"status_code": _status(ctx, "ok"), "status_message": "Success",
                   "idv_audit_info": info})
