"""Notifications of a logged-in user: the pending list ("/getNotifications.htm",
"/getNotificationsNoSessExt.htm"), the history ("/getNotificationHistory.htm") and the answer
("/updateNotification.htm").

An answer carries the notification as it was served, with "action_performed" added, as Base64
JSON in "notifications"; a notification with "ds_required" needs "sign_data", the user's RSA
SHA-256 signature over that Base64 text, which the gateway checks with the certificate it holds
for the user and device. An accepted answer moves the notification to the user's history.
"""

import base64
import binascii
import json

from .. import checks
from .. import notification_store as store
from .. import signing
from ..registry import endpoint

FETCH_MEMBERS = ["timestamp", "version", "count", "enterprise_id", "start", "start_date",
                 "end_date"]
HISTORY_MEMBERS = FETCH_MEMBERS + ["status", "action", "keyword", "device_uuid"]
UPDATE_MEMBERS = ["timestamp", "version", "notifications", "sign_data"]
NOT_SUPPORTED = "DS_NOT_SUPPORTED"


def _page(items, start, count):
    """Records start (1-based) onwards, at most count of them (count 0: all)."""
    begin = max(int(start or 1), 1) - 1
    return items[begin:begin + int(count)] if count else items[begin:]


async def _notifications(ctx):
    s, user, body, refused = checks.user_request(
        ctx, order=FETCH_MEMBERS, what="notification request", utc=True,
        required=("timestamp", "version", "count", "start"))
    if refused is not None:
        return refused
    engine = ctx.gateway.login
    if not isinstance(body.get("count", 0), int) or not isinstance(body.get("start", 1), int):
        ctx.problem("count and start of a notification request are not integers")
    items = [n for n in store.pending(ctx.config, user)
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
    s, user, body, refused = checks.user_request(
        ctx, order=HISTORY_MEMBERS, what="history request", utc=True,
        required=("timestamp", "version"))
    if refused is not None:
        return refused
    engine = ctx.gateway.login
    items = store.history(ctx.config, user)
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
    ctx.record["notification_history"] = [h.get("notification_uuid") for h in page]
    return ctx.ok({"status_code": engine.status("ok"), "message": "Success",
                   "notification_history_details": {"total_count": len(page),
                                                    "history": page}})


def _element(ctx, text):
    """The answered notification inside "notifications" (Base64 of its JSON), or None."""
    try:
        doc = json.loads(base64.b64decode(text or "", validate=True).decode("utf-8"))
    except (binascii.Error, ValueError, UnicodeDecodeError):
        doc = None
    if not isinstance(doc, dict):
        ctx.problem("notifications is not Base64 of a JSON object")
        return None
    return doc


def _step_ups(session):
    """The post-login checks of the session since its last notification answer."""
    seen = session.facts.get("post_login_checks") or []
    start = session.facts.get("post_login_checks_answered", 0)
    session.facts["post_login_checks_answered"] = len(seen)
    return seen[start:]


@endpoint("/updateNotification.htm")
async def update_notification(ctx):
    s, user, body, refused = checks.user_request(
        ctx, order=UPDATE_MEMBERS, what="notification answer", utc=True,
        required=("timestamp", "version", "notifications"))
    if refused is not None:
        return refused
    engine = ctx.gateway.login
    record = {"step_up": _step_ups(s)}
    ctx.record["notification_update"] = record
    el = _element(ctx, body.get("notifications"))
    if el is None:
        return ctx.ok({"status_code": engine.status("invalid_request"),
                       "message": "Unreadable notification"})
    uid, action = el.get("notification_uuid"), el.get("action_performed")
    record.update({"uuid": uid, "action": action})
    served = store.find_pending(ctx.config, user, uid)
    if served is None:
        return ctx.ok({"status_code": engine.status("invalid_request"),
                       "message": "No such notification waits for an answer",
                       "notification_uuid": uid})
    if {k: v for k, v in el.items() if k != "action_performed"} != served:
        ctx.problem("the answered notification is not the one served")
    required = store.is_true(served.get("ds_required"))
    actions = [a.get("action") for a in served.get("actions") or [] if isinstance(a, dict)]
    if not isinstance(action, str) or (
            action.lower() not in [str(a).lower() for a in actions] and
            not (action == NOT_SUPPORTED and required)):
        ctx.problem("action_performed %r is none of the notification's actions %r"
                    % (action, actions))
        return ctx.ok({"status_code": engine.status("invalid_request"),
                       "message": "Unknown action", "notification_uuid": uid})
    sign = body.get("sign_data")
    if action == NOT_SUPPORTED:
        if sign is not None:
            ctx.problem("an answer without signing support carries sign_data")
        outcome, signing_status = None, NOT_SUPPORTED
    elif required or sign is not None:
        # A signature that comes must hold even where none is required.
        outcome = signing.judge(user, s.device_id, body["notifications"].encode("ascii"), sign)
        signing_status = "SIGNED"
    else:
        outcome, signing_status = None, "NOT_SIGNED"
    record.update({"ds_required": required, "signature": outcome})
    refusal = signing.refusal_status(ctx.config, outcome) if outcome else None
    if refusal is not None:
        record["status"] = refusal
        return ctx.ok({"status_code": refusal, "message": "Signature refused (%s)" % outcome,
                       "notification_uuid": uid})
    names = user.doc.get("device_names") or {}
    store.answer(ctx.config, user, served, action, s.device_id,
                 names.get(s.device_id) or user.get("device_name") or "Device", signing_status)
    record["status"] = engine.status("ok")
    return ctx.ok({"status_code": engine.status("ok"), "message": "Notification updated",
                   "notification_uuid": uid})
