"""Checks shared by the requests of a logged-in client: the live user session with its user
and JSON body, members present and in their order, time stamps, identity members that must be
the session's. Findings go to the request's "problems"; none of them refuses a request on its
own."""

import re

LOCAL_TIME = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}$")
UTC_TIME = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}UTC$")


def json_body(ctx):
    body = ctx.request.json_body()
    if body is None:
        ctx.problem("%s body is not a JSON object" % ctx.request.path)
    return body


def user_request(ctx, extra_headers=(), order=None, what=None, required=(), utc=None):
    """The standard checks, then the live user session, its user and the JSON body. The last
    member is the reply to give instead (None to go on): session gone, or bad request. With
    order the body's members are checked (see members), with utc (True or False) its time
    stamp and version."""
    from .endpoints.session_api import check_standard, live_user_session
    check_standard(ctx, extra_headers)
    s, user = live_user_session(ctx)
    if s is None:
        return None, None, None, ctx.session_gone()
    body = json_body(ctx)
    if user is None or body is None:
        return s, user, body, ctx.ok({"status_code": ctx.gateway.login.status("invalid_request"),
                                      "message": "Bad request"})
    if order is not None:
        members(ctx, body, order, what, required=required)
    if utc is not None:
        timestamp(ctx, body, what, utc)
    return s, user, body, None


def members(ctx, body, order, what, required=(), others=False):
    """The body's members appear in the given order (those present); every required one is
    there; with others false no member outside the order is."""
    keys = list(body)
    known = [k for k in keys if k in order]
    if known != sorted(known, key=order.index):
        ctx.problem("%s members %r are not in the order %r" % (what, known, list(order)))
    if not others:
        extra = [k for k in keys if k not in order]
        if extra:
            ctx.problem("%s has unexpected members %r" % (what, extra))
    for k in required:
        if k not in body:
            ctx.problem("%s lacks %s" % (what, k))


def timestamp(ctx, body, what, utc):
    ts = body.get("timestamp")
    pattern, form = (UTC_TIME, "%Y-%m-%dT%XUTC") if utc else (LOCAL_TIME, "%Y-%m-%dT%X")
    if not isinstance(ts, str) or not pattern.match(ts):
        ctx.problem("%s timestamp %r is not %s" % (what, ts, form))
    if not body.get("version"):
        ctx.problem("%s lacks version" % what)


def identity(ctx, body, expect, what):
    """Members that, when present, must be the session's values (expect: name -> value)."""
    for k, v in expect.items():
        if k in body and body[k] != v:
            ctx.problem("%s %s is %r, not %r" % (what, k, body[k], v))


def names_user(user, name):
    """Whether a text names the user: a login id, the primary user id or name."""
    if not isinstance(name, str) or not name:
        return False
    names = user.names() + [user.primary_user_id, user.get("primary_user_name") or ""]
    return name.lower() in [n.lower() for n in names if n]
