"""The path -> handler registry and what a handler gets to work with.

Endpoint modules register their handlers with the @endpoint decorator:

    @endpoint("/createSession.htm")
    async def create_session(ctx):
        ...
        return ctx.ok({"status_code": 100})

A handler returns a Response (http.Response) or None for "no reply" (the connection stays
open and silent). Scripted replies of the scenario apply on top of what it returns.
"""

from .http import Response

_HANDLERS = {}
_FALLBACKS = []
_STREAMING = set()


def endpoint(path, stream_body=False):
    """Registers a handler. With stream_body the request's body is left on the channel
    (request.body_left bytes) for the handler to consume as it arrives."""
    def deco(fn):
        _HANDLERS[path] = fn
        if stream_body:
            _STREAMING.add(path)
        return fn
    return deco


def streams_body(path):
    return path in _STREAMING


def fallback(fn):
    """Registers fn(gateway, path) -> handler or None, asked for paths without a handler of
    their own (paths that the scenario names, such as the challenge submission path)."""
    _FALLBACKS.append(fn)
    return fn


def handler_for(path, gateway=None):
    h = _HANDLERS.get(path)
    if h is None and gateway is not None:
        for fb in _FALLBACKS:
            h = fb(gateway, path)
            if h is not None:
                break
    return h


def paths():
    return sorted(_HANDLERS)


class RequestContext:
    """One request on one connection, with the gateway around it."""

    def __init__(self, gateway, conn, request, record):
        self.gateway = gateway
        self.conn = conn
        self.request = request
        self.record = record
        self.state = gateway.state
        self.config = gateway.scenario.config
        self.problems = record.setdefault("problems", [])
        self._session = None
        self._resolved = False

    # ---- facts about the request
    def problem(self, text):
        self.problems.append(text)

    def require_headers(self, names):
        for n in names:
            if self.request.header(n) is None:
                self.problem("missing header %s" % n)

    def session(self):
        """The session the request belongs to: SESSION-ID, else SSN-TOKEN, else the session
        whose token opened the channel."""
        if not self._resolved:
            self._resolved = True
            r = self.request
            s = self.state.session(r.header("SESSION-ID"))
            if s is None:
                s = self.state.session_by_token(r.header("SSN-TOKEN"))
            if s is None:
                s = self.conn.session
            self._session = s
        return self._session

    def app_session(self):
        r = self.request
        s = self.state.session(r.header("APP-SESSION-ID"))
        if s is None:
            cur = self.session()
            if cur is not None:
                s = cur.app if cur.kind == "user" else cur
        return s

    def check_ssn_token(self):
        token = self.request.header("SSN-TOKEN")
        if token is None:
            self.problem("missing header SSN-TOKEN")
        elif token:
            s = self.state.session_by_token(token)
            if s is None:
                self.problem("SSN-TOKEN is not a token this gateway issued")
            elif s.tokens.get(self.config.server_name) != token:
                self.problem("SSN-TOKEN is the token of another gateway name")

    def template_values(self):
        s = self.session()
        app = self.app_session()
        out = {"ssnid": s.ssnid if s else None, "app_ssnid": app.ssnid if app else None,
               "user_id": s.user_id if s else None,
               "device_id": s.device_id if s else None,
               "agent_uuid": s.agent_uuid if s else None,
               "server_name": self.config.server_name,
               "gateway_host": self.gateway.host, "gateway_port": self.gateway.port,
               "path": self.request.path}
        # ${endpoint_host:N} and ${endpoint_port:N}: the gateway's listeners (0 the main one,
        # then the access endpoints in the scenario's order).
        for i, e in enumerate(self.gateway.endpoints):
            out["endpoint_host:%d" % i] = e["host"]
            out["endpoint_port:%d" % i] = e["port"]
        for name, port in self.gateway.free_ports.items():
            out["free_port:%s" % name] = port
        return out

    # ---- replies
    def ok(self, body, return_code=0):
        return Response(200, body, return_code)

    def fail(self, return_code, body=None):
        return Response(200, body if body is not None else b"", return_code)

    def session_gone(self):
        """The reply to a request whose session is unknown or ended."""
        return self.fail(int(self.config.get("unknown_session_return_code", 35)))
