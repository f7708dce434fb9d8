"""Audit records: "/auditInfo.htm". A body {"non-tunnel-log": [...]} carries the client's
decisions on web traffic outside the tunnels (allowed or denied); the gateway keeps every
record in the order received and checks its form."""

import json
import time

from ..checks import LOCAL_TIME
from ..registry import endpoint
from .session_api import check_standard, live_session

MEMBERS = ["accessor_id", "hnip", "port", "time", "access"]


def _accessors(ctx, s):
    """The identifiers a record may name: the application's, and every name of the users of
    the application session's user sessions (a record made while a user was logged in may
    travel just before or after the user session ends)."""
    app = s.app if s.kind == "user" else s
    names = {app.app_id}
    directory = ctx.gateway.directory
    for other in ctx.state.sessions.values():
        if other.kind == "user" and other.app is app:
            names.add(other.user_id)
            user = directory.find(other.user_id)
            if user is not None:
                names.update(user.names() + [user.primary_user_id])
    return {n.lower() for n in names if n}


def _check(ctx, i, item, accessors):
    if not isinstance(item, dict):
        ctx.problem("non-tunnel-log[%d] is not an object" % i)
        return {"members": None}
    if list(item) != MEMBERS:
        ctx.problem("non-tunnel-log[%d] has members %s, not %s" % (i, list(item), MEMBERS))
    for k in MEMBERS:
        if not isinstance(item.get(k), str):
            ctx.problem("non-tunnel-log[%d].%s is not a text" % (i, k))
    port = item.get("port")
    if not (isinstance(port, str) and port.isdigit() and 0 < int(port) < 65536):
        ctx.problem("non-tunnel-log[%d].port %r is not a port in decimal text" % (i, port))
    if not item.get("hnip"):
        ctx.problem("non-tunnel-log[%d] names no host" % i)
    if not LOCAL_TIME.match(str(item.get("time", ""))):
        ctx.problem("non-tunnel-log[%d].time %r is not %%Y-%%m-%%dT%%X" % (i, item.get("time")))
    if item.get("access") not in ("ALLOW", "DENY"):
        ctx.problem("non-tunnel-log[%d].access %r" % (i, item.get("access")))
    if accessors is not None and str(item.get("accessor_id", "")).lower() not in accessors:
        ctx.problem("non-tunnel-log[%d].accessor_id %r is neither the application's nor a "
                    "logged-in user's" % (i, item.get("accessor_id")))
    out = {k: item.get(k) for k in MEMBERS}
    out["members"] = list(item)
    return out


def take_access_log(ctx, s):
    """Records the access-log records of the request (if its body is an access log)."""
    try:
        doc = json.loads(ctx.request.body.decode("utf-8")) if ctx.request.body else None
    except (UnicodeDecodeError, ValueError):
        return None
    if not isinstance(doc, dict) or "non-tunnel-log" not in doc:
        return None
    if list(doc) != ["non-tunnel-log"]:
        ctx.problem("access log document with members %s" % list(doc))
    items = doc["non-tunnel-log"]
    if not isinstance(items, list):
        ctx.problem("non-tunnel-log is not an array")
        return None
    if not items:
        ctx.problem("an empty access log was sent")
    accessors = _accessors(ctx, s) if s is not None else None
    now = time.time()
    taken = []
    for i, item in enumerate(items):
        rec = _check(ctx, i, item, accessors)
        rec.update({"request": ctx.record["index"], "conn": ctx.conn.conn_id, "received": now,
                    "session": s.ssnid if s is not None else None})
        taken.append(rec)
    ctx.gateway.access_log.extend(taken)
    ctx.record["access_log"] = taken
    return taken


@endpoint("/auditInfo.htm")
async def audit_info(ctx):
    check_standard(ctx)
    s = live_session(ctx)
    # Records that arrive on an ended session are kept too: the test sees what was sent.
    take_access_log(ctx, s)
    if s is None:
        return ctx.session_gone()
    return ctx.ok({"status_code": 100, "message": "Success"})
