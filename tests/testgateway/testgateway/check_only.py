"""Check-only runs of a handler: when a scripted reply answers a request in the handler's
place, the handler still runs for its checks, so that the request's record names what is wrong
with it, on failure paths as well.

The handler works on a copy of the gateway's state and on a stand-in of the connection; its
answer and everything it changed are dropped, and only its problems join the record. It runs
one step, synchronously: where it would wait (for the other device), touch the connection or
reach outside the gateway (a relay's peer, a tunnel's target), it is stopped, and what it
found until then counts.
"""

import asyncio
import contextlib
import copy
import time

from .registry import RequestContext, handler_for

# The gateway's plumbing, shared with a check-only run as it is: the listener, connections,
# records, fixtures and settings. Every other attribute of the gateway is what handlers know
# and change (sessions, logins, users, devices, inboxes): a check-only run gets a copy of it.
# A new attribute that holds plumbing (a listener, live connections) belongs in this list.
SHARED = ("fixtures", "settings", "endpoint_modules", "host", "requested_port", "server",
          "port", "tls", "endpoints", "_endpoint_servers", "origins", "plain_relays",
          "connections", "conn_records", "handshakes", "requests", "events", "_ids",
          "_changed", "_tasks")

# What a handler could reach outside the gateway through the event loop: a check-only run
# stops before any of it.
_OUTSIDE = ("create_connection", "create_server", "create_datagram_endpoint",
            "create_unix_connection", "create_unix_server", "connect_accepted_socket",
            "sock_connect", "sock_accept", "getaddrinfo", "getnameinfo", "run_in_executor",
            "subprocess_exec", "subprocess_shell", "start_tls")


class _Acting(BaseException):
    """Ends a check-only run where the handler starts to act beyond the request (not an
    Exception, so that no handler's own error handling takes it for a failure to work
    around)."""


class _NoChannel:
    """The channel of a check-only run: what is known of the connection (its addresses, TLS)
    reads as on the real channel; a handler that reads or writes the connection is acting,
    not checking."""

    FACTS = ("conn_id", "peer", "local", "tls", "tls_version", "client_cert_subject")
    ended = False
    closed = False

    def __init__(self, channel):
        for name in self.FACTS:
            if hasattr(channel, name):
                setattr(self, name, getattr(channel, name))

    def __getattr__(self, name):
        raise _Acting(name)


class _CheckConnection:
    """The connection as a check-only run sees it: the same facts (its handshake, the session
    whose token opened it) from the copied state, no channel."""

    def __init__(self, conn, memo):
        self.conn_id = conn.conn_id
        self.channel = _NoChannel(conn.channel)
        self.record = copy.deepcopy(conn.record, memo)
        self.session = copy.deepcopy(conn.session, memo)
        self.handshake = copy.deepcopy(conn.handshake, memo)
        self.requests = conn.requests
        self.push_for = None
        self.write_lock = None

    @property
    def closed(self):
        return False


@contextlib.contextmanager
def _kept_inside(loop):
    """The loop refuses to reach outside while the handler runs its step (nothing else runs on
    the loop meanwhile: the step is synchronous)."""
    def refuse(*args, **kwargs):
        raise _Acting("outside")
    for name in _OUTSIDE:
        setattr(loop, name, refuse)
    try:
        yield
    finally:
        for name in _OUTSIDE:
            loop.__dict__.pop(name, None)


@contextlib.contextmanager
def _no_new_tasks():
    """Tasks the handler started during its step (a connection it waits for with a time-out,
    say) are cancelled before they run: they would act after the check."""
    before = asyncio.all_tasks()
    try:
        yield
    finally:
        for task in asyncio.all_tasks() - before:
            task.cancel()


def _copy_of(gw):
    """A gateway that shares gw's plumbing and holds copies of everything else. Objects that
    point back at gw (the login engine) point at the copy."""
    shadow = type(gw).__new__(type(gw))
    memo = {id(gw): shadow}
    for name in SHARED:
        value = gw.__dict__.get(name)
        memo[id(value)] = value
        setattr(shadow, name, value)
    for name, value in gw.__dict__.items():
        if name not in SHARED:
            setattr(shadow, name, copy.deepcopy(value, memo))
    return shadow, memo


def check_only(gw, conn, req, rec):
    """Runs the handler of req's path for its checks alone; its problems join rec."""
    handler = handler_for(req.path, gw)
    if handler is None:
        return              # the scripted reply stands in for a path this gateway lacks
    try:
        shadow, memo = _copy_of(gw)
        stand_in = _CheckConnection(conn, memo)
    except Exception as exc:  # a state that cannot be copied: say so, do not guess
        gw.events.append({"time": time.time(), "conn": conn.conn_id,
                          "message": "request not checked", "index": rec["index"],
                          "exception": repr(exc)})
        return
    # The handler sees the request's record as it is so far, and writes into a copy of it.
    scratch = copy.deepcopy(rec)
    scratch["problems"] = []
    coro = handler(RequestContext(shadow, stand_in, req, scratch))
    try:
        with _kept_inside(asyncio.get_running_loop()), _no_new_tasks():
            awaited = coro.send(None)
    except (StopIteration, _Acting):
        pass
    except Exception as exc:  # a fault in the handler: keep it for the test to see
        gw.events.append({"time": time.time(), "conn": conn.conn_id,
                          "message": "request check failed", "index": rec["index"],
                          "exception": repr(exc)})
    else:
        # It waits for something outside the request: stop it there, and let what it waited
        # on (a timer, say) clean up after itself.
        if isinstance(awaited, asyncio.Future):
            awaited.cancel()
        try:
            coro.close()
        except RuntimeError as exc:   # it would not stop: its problems so far still count
            gw.events.append({"time": time.time(), "conn": conn.conn_id,
                              "message": "request check failed", "index": rec["index"],
                              "exception": repr(exc)})
    rec["problems"].extend(scratch["problems"])
    rec["checked"] = True
