"""Login ids ("/manageLoginIds.htm"): a logged-in user adds, edits, deletes and lists the
alternate login ids of his account; before login a user asks for a forgotten login id by an
e-mail address or mobile number. Everything travels in request headers; the request has no
body. The reply is {"status_code", "message", "login_ids"}.

A login id added here logs in like the user's other names from then on.
"""

from ..registry import endpoint
from .session_api import check_standard, live_session, live_user_session

# The headers of each request, in the order the client adds them (after the standard ones).
USER_HEADERS = ["PRIMARY_USER_ID", "PRIMARY_USER_NAME", "LOGIN_ID", "USER_UUID"]
ORDER = {"ADD": USER_HEADERS + ["ACTION"],
         "DELETE": USER_HEADERS + ["ACTION"],
         "EDIT": USER_HEADERS + ["NEW_LOGIN_ID", "ACTION"],
         "LIST": USER_HEADERS + ["GET_ALL_LOGIN_IDS"],
         "FGT_LID": ["ACTION", "FGT_LID_SRCH_DATA_VALUE", "FGT_LID_SRCH_DATA_TYPE"]}
ALL_HEADERS = set(h for hs in ORDER.values() for h in hs)


def _status(ctx, name):
    return ctx.gateway.login.status(name)


def _reply(ctx, status, message, user=None):
    doc = {"status_code": status, "message": message}
    if user is not None:
        doc["login_ids"] = list(user.get("login_ids") or [])
    return ctx.ok(doc)


def _check_headers(ctx, kind):
    """The request's own headers: present, in their order, none of another kind."""
    r = ctx.request
    names = [n.upper() for n, _ in r.headers if n.upper() in ALL_HEADERS]
    want = ORDER[kind]
    optional = {"PRIMARY_USER_NAME"}
    for h in want:
        if h not in names and h not in optional:
            ctx.problem("%s request without header %s" % (kind, h))
    extra = [h for h in names if h not in want]
    if extra:
        ctx.problem("%s request with headers %r" % (kind, extra))
    if names != [h for h in want if h in names]:
        ctx.problem("%s headers %r are not in the order %r" % (kind, names, want))
    if r.body:
        ctx.problem("login-id request with a body")


def _kind(ctx):
    action = ctx.request.header("ACTION")
    if action is None and (ctx.request.header("GET_ALL_LOGIN_IDS") or "") == "true":
        return "LIST"
    return action if action in ORDER and action != "LIST" else None


def _taken(ctx, name):
    return ctx.gateway.directory.find(name) is not None


@endpoint("/manageLoginIds.htm")
async def manage_login_ids(ctx):
    kind = _kind(ctx)
    ctx.record["login_ids"] = {"request": kind}
    if kind == "FGT_LID":
        return _forgot(ctx)
    check_standard(ctx)
    if kind is None:
        ctx.problem("login-id request with ACTION %r" % ctx.request.header("ACTION"))
    s, user = live_user_session(ctx)
    if s is None:
        return ctx.session_gone()
    if user is None or kind is None:
        return _reply(ctx, _status(ctx, "invalid_request"), "Bad request")
    _check_headers(ctx, kind)
    r = ctx.request
    if r.header("PRIMARY_USER_ID") != user.primary_user_id:
        ctx.problem("PRIMARY_USER_ID %r is not the user's %r"
                    % (r.header("PRIMARY_USER_ID"), user.primary_user_id))
    name = user.get("primary_user_name")
    if r.header("PRIMARY_USER_NAME") != name and (name or r.header("PRIMARY_USER_NAME")):
        ctx.problem("PRIMARY_USER_NAME %r is not the user's %r"
                    % (r.header("PRIMARY_USER_NAME"), name))
    if r.header("USER_UUID") != user.key_uuid:
        ctx.problem("USER_UUID is not the user's key UUID")
    ids = user.doc.setdefault("login_ids", [])
    login_id = r.header("LOGIN_ID") or ""
    primary = {user.primary_user_id.lower(), user.login_id.lower(), (name or "").lower()}
    rec = ctx.record["login_ids"]
    rec["login_id"] = login_id
    if kind == "LIST":
        if login_id:
            ctx.problem("a list request names LOGIN_ID %r" % login_id)
        return _reply(ctx, _status(ctx, "ok"), "Success", user)
    if not login_id:
        ctx.problem("%s request without a LOGIN_ID" % kind)
        return _reply(ctx, _status(ctx, "invalid_request"), "No login id", user)
    current = next((i for i in ids if i.lower() == login_id.lower()), None)
    if kind == "ADD":
        if login_id.lower() in primary:
            ctx.problem("ADD of the primary user id or name")
            return _reply(ctx, _status(ctx, "invalid_request"), "Primary id", user)
        if _taken(ctx, login_id):
            return _reply(ctx, _status(ctx, "login_id_exists"), "Login id already in use", user)
        limit = ctx.config.section("login_ids").get("max_login_ids")
        if limit is not None and len(ids) >= int(limit):
            return _reply(ctx, _status(ctx, "login_id_limit"), "Login id limit reached", user)
        ids.append(login_id)
        rec["added"] = login_id
        return _reply(ctx, _status(ctx, "ok"), "Login id added successfully", user)
    if login_id.lower() in primary:
        ctx.problem("%s of the primary user id or name" % kind)
        return _reply(ctx, _status(ctx, "invalid_request"), "Primary id", user)
    if current is None:
        return _reply(ctx, _status(ctx, "login_id_unknown"), "No such login id", user)
    if kind == "DELETE":
        ids.remove(current)
        rec["deleted"] = current
        _rebind(s, current, user.login_id)
        return _reply(ctx, _status(ctx, "ok"), "Login id deleted successfully", user)
    new = r.header("NEW_LOGIN_ID") or ""
    if not new:
        return _reply(ctx, _status(ctx, "invalid_request"), "No new login id", user)
    if new.lower() != current.lower() and _taken(ctx, new):
        return _reply(ctx, _status(ctx, "login_id_exists"), "Login id already in use", user)
    ids[ids.index(current)] = new
    rec["edited"] = [current, new]
    _rebind(s, current, new)
    return _reply(ctx, _status(ctx, "ok"), "Login id updated successfully", user)


def _rebind(session, old, new):
    """A session opened under a login id that went away stays the user's session."""
    if session.user_id.lower() == old.lower():
        session.user_id = new


def _forgot(ctx):
    """A forgotten login id, asked on the application session: the gateway "sends" the login
    ids of the users whose e-mail address or mobile number matches (kept in the record)."""
    check_standard(ctx)
    s = live_session(ctx)
    if s is None:
        return ctx.session_gone()
    if s.kind != "app":
        ctx.problem("a forgotten login id asked on a %s session" % s.kind)
    _check_headers(ctx, "FGT_LID")
    r = ctx.request
    value, kind = r.header("FGT_LID_SRCH_DATA_VALUE"), r.header("FGT_LID_SRCH_DATA_TYPE")
    types = ctx.config.section("login_ids").get("search_types") or {}
    field = next((f for t, f in types.items() if kind and t.lower() == kind.lower()), None)
    users = [u for u in ctx.gateway.directory.users.values()
             if field and value and str(u.get(field) or "").lower() == value.lower()]
    ctx.record["login_ids"].update({"search": [kind, value],
                                    "sent": [u.login_id for u in users]})
    if field is None:
        return _reply(ctx, _status(ctx, "invalid_request"), "Unknown search type")
    if not users:
        return _reply(ctx, _status(ctx, "unknown_user"), "No user found")
    return _reply(ctx, _status(ctx, "ok"), "Your login id has been sent to you")
