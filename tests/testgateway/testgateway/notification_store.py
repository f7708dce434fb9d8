"""The notifications the gateway keeps for each user: what waits for an answer and what was
answered.

Pending notifications are the scenario's "notifications.pending" (for every user) followed by
the user's own "notifications" (scenario users section, or added during a session with the
control command "notify"), less those the user answered. The user's "later_notifications"
({"after_login_s", "notification"}) join the user's own ones that many seconds after a login
(a user session), as a notification the bank sends while the user works. An answered notification moves to the
top of the user's history, ahead of the scenario's "notifications.history". The scenario's
lists are read at each request, so "configure" changes them at run time.
"""

import copy
import time
import uuid

from . import timestamps

TIME_MEMBERS = ("create_ts", "update_ts", "expiry_timestamp")


def _answered(user):
    return user.doc.setdefault("notifications_answered", [])


def _uuid(n):
    return str(n.get("notification_uuid", ""))


def _later(user):
    """(seconds after the login, notification) of the user's later notifications; each gets its
    uuid the first time it is seen, so that it stays the same one however often it is listed
    and however often the user logs in."""
    for item in user.get("later_notifications") or []:
        if isinstance(item, dict):
            n = item.setdefault("notification", {})
            n.setdefault("notification_uuid", str(uuid.uuid4()))
            yield float(item.get("after_login_s", 0)), n


def logged_in(user):
    """A login of the user completed: the clock of the later notifications starts again."""
    user.logged_in_at = time.time()


def _arrive(user):
    """Moves the later notifications whose time has come to the user's own ones."""
    since = getattr(user, "logged_in_at", None)
    if since is None:
        return
    have = {_uuid(n).lower() for n in user.get("notifications") or []} | \
        {_uuid(h).lower() for h in _answered(user)}
    for after, n in _later(user):
        if _uuid(n).lower() not in have and time.time() >= since + after:
            add(user, new_notification(n))
            have.add(_uuid(n).lower())


def pending(config, user):
    _arrive(user)
    done = {_uuid(h).lower() for h in _answered(user)}
    items = list(config.section("notifications").get("pending") or []) + \
        copy.deepcopy(user.get("notifications") or [])
    return [n for n in items if _uuid(n).lower() not in done]


def history(config, user):
    items = list(reversed(copy.deepcopy(_answered(user)))) + \
        copy.deepcopy(list(config.section("notifications").get("history") or []))
    for h in items:
        if isinstance(h, dict):
            for k in TIME_MEMBERS:
                if k in h:
                    h[k] = timestamps.history(h[k])
    return items


def find_pending(config, user, notification_uuid):
    """The pending notification with that uuid (exact, else in another letter case)."""
    items = pending(config, user)
    for n in items:
        if _uuid(n) == notification_uuid:
            return n
    for n in items:
        if _uuid(n).lower() == str(notification_uuid).lower():
            return n
    return None


def is_true(value):
    """A "ds_required" value: the boolean true or the text "true" in any letter case."""
    return value is True or (isinstance(value, str) and value.lower() == "true")


def new_notification(doc=None):
    """A notification for "notify": the given members over an answerable default (a fresh
    uuid, one day to answer, ACCEPT and REJECT without step-up, no signature)."""
    now = time.time()
    n = {"notification_uuid": str(uuid.uuid4()),
         "expiry_timestamp": time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(now + 86400)),
         "enterprise_id": "", "ds_required": False,
         "body": [{"lng": "en", "subject": "Approval needed", "message": "Approve the request?",
                   "label": {"ACCEPT": "Accept", "REJECT": "Reject"}}],
         "actions": [{"label": "Accept", "action": "ACCEPT", "authlevel": 0},
                     {"label": "Reject", "action": "REJECT", "authlevel": 0}]}
    n.update(copy.deepcopy(doc or {}))
    return n


def add(user, notification):
    user.doc.setdefault("notifications", []).append(notification)


def answer(config, user, notification, action, device_id, device_name, signing_status):
    """Moves an answered notification to the user's history, with the status of an answered
    notification ("Updated") and its time stamps in the history's form."""
    now = timestamps.history(timestamps.now_ms())
    entry = {"notification_uuid": _uuid(notification),
             "status": config.section("notifications").get("answered_status") or "Updated",
             "action_performed": action, "device_alias": device_name,
             "action_device_uuid": device_id,
             "create_ts": now, "update_ts": now,
             "expiry_timestamp": timestamps.history(notification.get("expiry_timestamp", ""),
                                                    from_iso=True),
             "enterprise_id": notification.get("enterprise_id", ""),
             "signing_status": signing_status, "delivery_status": "DELIVERED",
             "body": [{k: b.get(k, "") for k in ("lng", "subject", "message")}
                      for b in notification.get("body") or [] if isinstance(b, dict)]}
    _answered(user).append(entry)
    return entry
