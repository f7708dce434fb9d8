"""The session time-outs the gateway announced ("general_config" of the application-session
reply: "session_idle_timeout" and "session_timeout", in seconds; 0 or less: none), kept by
the gateway as well: an application session ends, with its user sessions, once it has had no
request for the idle time or once the hard time has passed since it was created.

A request on the session or on one of its user sessions counts as activity, except the
device-details upload, which the client sends on a timer of its own and which must not keep a
session alive. When a session runs out, its push channels get the scenario's
"session_expiry.push" message (by default one that says the session is over), and its tokens
are refused from then on (35), like any ended session.
"""

import asyncio
import time

# Paths that do not extend the idle time (the client's own timer sends them).
KEEP_IDLE_PATHS = {"/deviceDetails.htm"}
SWEEP_S = 0.1


def _seconds(value):
    try:
        v = float(value)
    except (TypeError, ValueError):
        return None
    return v if v > 0 else None


def announce(session, general_config):
    """Notes the time-outs an application-session reply told the client."""
    session.idle_timeout_s = _seconds(general_config.get("session_idle_timeout"))
    session.hard_timeout_s = _seconds(general_config.get("session_timeout"))


def _root(session):
    return session.app if session.kind == "user" and session.app is not None else session


def touch(session, path, now=None):
    if session is not None and path not in KEEP_IDLE_PATHS:
        _root(session).last_activity = time.time() if now is None else now


def _reason(session, now):
    hard, idle = getattr(session, "hard_timeout_s", None), getattr(session, "idle_timeout_s", None)
    if hard is not None and now - session.created >= hard:
        return "session time-out"
    if idle is not None and now - session.last_activity >= idle:
        return "idle time-out"
    return None


async def expire_due(gw):
    """Ends every application session whose time ran out; returns their ids."""
    now = time.time()
    due = [(s, r) for s in list(gw.state.sessions.values())
           if s.kind == "app" and s.valid for r in [_reason(s, now)] if r]
    ended = []
    for s, reason in due:
        ids = [s.ssnid] + [u.ssnid for u in gw.state.sessions.values() if u.app is s and u.valid]
        gw.state.invalidate(s, reason)
        message = gw.scenario.config.section("session_expiry").get("push")
        pushed = []
        if message:
            for ssnid in ids:
                pushed += await gw.push(message, ssnid=ssnid)
        gw.events.append({"time": now, "message": "session expired", "ssnid": s.ssnid,
                          "sessions": ids, "reason": reason, "pushed": pushed})
        ended.append(s.ssnid)
    return ended


async def sweep(gw):
    """Runs for the gateway's life: ends sessions as their time runs out."""
    while True:
        await asyncio.sleep(SWEEP_S)
        if await expire_due(gw):
            await gw._notify()
