"""The gateway: a loopback listener (optionally TLS), the handshake on every connection, then
HTTP/1.1 keep-alive requests dispatched through the scenario and the handler registry, with a
record of every connection, handshake and request."""

import asyncio
import base64
import contextlib
import itertools
import socket
import ssl
import time

from . import expiry
from .check_only import check_only
from .endpoints import __all__ as ENDPOINT_MODULES  # importing registers the handlers
from .handshake import HandshakeEnded, ServerHandshake
from .http import BadRequest, Response, read_request
from .directory import Directory
from .login import LoginEngine
from .origin import Origins
from .registry import RequestContext, handler_for, streams_body
from .relay import PlainRelays
from .scenario import deep_merge, expand, free_port_names
from .settings import default_settings
from .state import State
from .tunnels import TunnelBook
from .wire import ChannelClosed, ChannelProtocol, LateClientError, keep_freed_memory


class Connection:
    def __init__(self, conn_id, channel, record):
        self.conn_id = conn_id
        self.channel = channel
        self.record = record
        self.session = None               # the session whose token opened the channel
        self.write_lock = asyncio.Lock()
        self.requests = 0
        self.push_for = None
        self.handshake = {}

    @property
    def closed(self):
        return self.channel.ended

    def __deepcopy__(self, memo):
        # A connection is the gateway's plumbing, not what it knows: copies of the gateway's
        # state (a check-only run of a handler) keep pointing at the live one.
        return self


class _RecordingSSLObject(ssl.SSLObject):
    """Reports refused TLS handshakes (asyncio drops them silently) to its context's owner."""

    def do_handshake(self):
        try:
            return super().do_handshake()
        except (ssl.SSLWantReadError, ssl.SSLWantWriteError):
            raise
        except ssl.SSLError as exc:
            report = getattr(self.context, "on_failure", None)
            if report is not None:
                report(exc)
            raise


class _TlsContext(ssl.SSLContext):
    sslobject_class = _RecordingSSLObject


class Gateway:
    def __init__(self, scenario, fixtures=None, settings=None, host="127.0.0.1", port=0):
        self.scenario = scenario
        self.fixtures = fixtures
        self.endpoint_modules = ENDPOINT_MODULES
        self.settings = settings or default_settings()
        self.host = host
        self.requested_port = port
        self.state = State(scenario.config)
        if fixtures is not None:
            self.state.add_keys(fixtures.gateway_keys())
        self.directory = Directory(fixtures, scenario.config.get("users"))
        self.state.add_keys(self.directory.new_keys)
        self.login = LoginEngine(self)
        self.sms_inbox = []               # SIM-binding texts the devices "sent" (control: sms)
        self.siem_events = []
        self.server = None
        self.port = None
        self.tls = False
        self.endpoints = []               # every listener of the gateway: [{"host", "port"}]
        self.free_ports = {}              # ${free_port:NAME} -> a loopback port nobody used
        self._endpoint_servers = []
        self.tunnels = TunnelBook(self)
        self.access_log = []              # access-log records of "/auditInfo.htm", in order
        self.origins = Origins(self)
        self.plain_relays = PlainRelays(self)
        self.connections = {}
        self.conn_records = []
        self.handshakes = []
        self.requests = []
        self.events = []
        self._ids = itertools.count(1)
        self._changed = None
        self._tasks = set()

    # ---- life
    def _ssl_context(self):
        t = self.scenario.config.section("tls")
        if not t.get("enabled"):
            return None
        fx = self.fixtures
        cert = t.get("cert") or (fx.tls_file("server_cert") if fx else None)
        key = t.get("key") or (fx.tls_file("server_key") if fx else None)
        if not cert or not key:
            raise ValueError("TLS needs a server certificate and key (fixtures or tls.cert/key)")
        ctx = _TlsContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.on_failure = lambda exc: self.events.append(
            {"time": time.time(), "message": "TLS handshake refused", "exception": repr(exc)})
        ctx.load_cert_chain(cert, key)
        mode = t.get("client_cert", "none")
        if mode in ("optional", "required"):
            ca = t.get("client_ca") or (fx.tls_file("ca_cert") if fx else None)
            ctx.load_verify_locations(ca)
            ctx.verify_mode = ssl.CERT_REQUIRED if mode == "required" else ssl.CERT_OPTIONAL
        return ctx

    async def start(self):
        keep_freed_memory()
        self._changed = asyncio.Condition()
        loop = asyncio.get_running_loop()
        loop.set_exception_handler(self._loop_exception)
        ctx = self._ssl_context()
        self.tls = ctx is not None
        self.server = await loop.create_server(lambda: ChannelProtocol(self._on_channel),
                                               self.host, self.requested_port, ssl=ctx,
                                               backlog=512)
        self.port = self.server.sockets[0].getsockname()[1]
        self.endpoints = [{"host": self.host, "port": self.port}]
        # More access endpoints of the same gateway (other loopback addresses, such as
        # 127.0.0.2): tunnel channels pick their endpoint from the access-server list.
        for e in self.scenario.config.get("access_endpoints") or []:
            host, port = (e, 0) if isinstance(e, str) else (e["host"], int(e.get("port", 0)))
            srv = await loop.create_server(lambda: ChannelProtocol(self._on_channel), host,
                                           port, ssl=ctx, backlog=512)
            self._endpoint_servers.append(srv)
            self.endpoints.append({"host": host, "port": srv.sockets[0].getsockname()[1]})
        self.claim_free_ports()
        await self.origins.start_all()
        sweeper = loop.create_task(expiry.sweep(self))
        self._tasks.add(sweeper)
        return self.port

    def claim_free_ports(self):
        """Picks a free loopback port for every ${free_port:NAME} of the scenario that has none
        yet: a listener the client opens (a port forward on a port of the scenario's choosing)
        gets a port that is known before the client starts and free on this machine."""
        for name in free_port_names(self.scenario.config.doc):
            if name not in self.free_ports:
                with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
                    s.bind((self.host, 0))
                    self.free_ports[name] = s.getsockname()[1]
        return self.free_ports

    async def stop(self):
        if self.server is not None:
            self.server.close()
        for srv in self._endpoint_servers:
            srv.close()
        self.origins.close()
        self.plain_relays.close()
        for conn in list(self.connections.values()):
            conn.channel.abort(reset=False)
        for task in list(self._tasks):
            task.cancel()
        if self._tasks:
            await asyncio.gather(*self._tasks, return_exceptions=True)
        if self.server is not None:
            await self.server.wait_closed()

    def _loop_exception(self, loop, context):
        # TLS handshakes refused by either side and peers that vanish are part of the tests.
        exc = context.get("exception")
        self.events.append({"time": time.time(), "message": context.get("message"),
                            "exception": repr(exc) if exc else None})

    async def _notify(self):
        async with self._changed:
            self._changed.notify_all()

    async def wait_until(self, predicate, timeout):
        async def waiter():
            async with self._changed:
                await self._changed.wait_for(predicate)
        await asyncio.wait_for(waiter(), timeout)

    # ---- one connection
    @contextlib.asynccontextmanager
    async def tracked(self, ch, **fields):
        """Registers a connection (its record in `connections`, its task for stop) for the
        time of the block and records its end."""
        task = asyncio.current_task()
        self._tasks.add(task)
        conn_id = next(self._ids)
        ch.conn_id = conn_id
        rec = {"conn": conn_id, "peer": ch.peer, "local": ch.local, "tls": ch.tls}
        rec.update(fields)
        rec.update({"opened": time.time(), "closed": None, "handshake": None, "requests": 0})
        conn = Connection(conn_id, ch, rec)
        self.connections[conn_id] = conn
        self.conn_records.append(rec)
        try:
            yield conn
        finally:
            ch.close()
            rec["closed"] = time.time()
            rec["bytes_in"], rec["bytes_out"] = ch.bytes_in, ch.bytes_out
            self.connections.pop(conn_id, None)
            self._tasks.discard(task)
            await self._notify()

    async def _on_channel(self, ch):
        async with self.tracked(ch, tls_version=ch.tls_version,
                                client_cert=ch.client_cert_subject) as conn:
            try:
                await self._serve(conn)
            except asyncio.CancelledError:
                pass
            except Exception as exc:  # a fault in the gateway itself: keep it for the test
                self.events.append({"time": time.time(), "conn": conn.conn_id,
                                    "message": "connection failed", "exception": repr(exc)})

    async def _serve(self, conn):
        ch = conn.channel
        hs = {"conn": conn.conn_id, "time": time.time(), "outcome": None}
        self.handshakes.append(hs)
        conn.handshake = hs
        conn.record["handshake"] = hs
        try:
            conn.session = await ServerHandshake(self, ch, hs).run()
            hs["outcome"] = "ok"
        except HandshakeEnded as exc:
            hs["outcome"] = "client_error" if "client_error" in hs else "failed"
            hs.setdefault("reason", str(exc))
            await self._notify()
            return
        except ChannelClosed as exc:
            hs["outcome"] = "closed"
            hs["reason"] = str(exc)
            await self._notify()
            return
        await self._notify()
        await self.serve_requests(conn)

    async def serve_requests(self, conn):
        """HTTP/1.1 keep-alive on an open connection until either side ends it. A request
        that does not parse is recorded with the reason as its problem and answered 400."""
        ch = conn.channel
        idle = self.scenario.config.get("idle_close_s")
        while not ch.closed:
            try:
                if idle:
                    req = await asyncio.wait_for(self._read(conn), float(idle))
                else:
                    req = await self._read(conn)
            except asyncio.TimeoutError:
                self.events.append({"time": time.time(), "conn": conn.conn_id,
                                    "message": "closed idle connection"})
                return
            except BadRequest as exc:
                rec = self._record_bad_request(conn, exc)
                await self._notify()
                await self._write(conn, Response(400, b"", None), rec)
                return
            except LateClientError as exc:
                conn.handshake["outcome"] = "client_error"
                conn.handshake["client_error"] = exc.number
                conn.handshake["client_error_at"] = "after_last_message"
                await self._notify()
                return
            except ChannelClosed:
                return
            if req is None:
                return
            keep = await self._dispatch(conn, req)
            if not keep:
                return
            if req.body_left:
                # A streamed body its handler did not consume: the next request follows it.
                await conn.channel.discard(req.body_left)
                req.body_left = 0

    async def _read(self, conn):
        return await read_request(conn.channel, int(self.scenario.config.get("max_body_bytes")),
                                  streams_body)

    # ---- one request
    def _record_request(self, conn, req):
        limit = int(self.scenario.config.get("record_body_limit", 1 << 20))
        body = req.body[:limit]
        rec = {"index": len(self.requests), "conn": conn.conn_id, "time": time.time(),
               "method": req.method, "path": req.path, "target": req.target,
               "version": req.version, "headers": [[n, v] for n, v in req.headers],
               "body_len": req.body_len, "handshake_form": conn.handshake.get("form"),
               "channel_session": conn.session.ssnid if conn.session else None,
               "problems": []}
        if conn.record.get("plain"):
            rec["plain"] = True
        try:
            rec["body"] = body.decode("utf-8")
        except UnicodeDecodeError:
            rec["body"] = None
            rec["body_b64"] = base64.b64encode(body).decode("ascii")
        if len(body) < len(req.body):
            rec["body_truncated"] = True
        self.requests.append(rec)
        conn.requests += 1
        conn.record["requests"] = conn.requests
        return rec

    def _record_bad_request(self, conn, exc):
        """A request that does not parse: what was read of it, and the reason as its problem."""
        req = exc.request
        rec = {"index": len(self.requests), "conn": conn.conn_id, "time": time.time(),
               "method": req.method if req else None, "path": req.path if req else None,
               "target": req.target if req else None, "version": req.version if req else None,
               "headers": [[n, v] for n, v in req.headers] if req else [],
               "body": None, "body_len": 0, "handshake_form": conn.handshake.get("form"),
               "channel_session": conn.session.ssnid if conn.session else None,
               "session": None, "session_kind": None, "rule": None,
               "parse_error": str(exc), "head": exc.head[:4096].decode("latin-1"),
               "problems": ["request does not parse: %s" % exc]}
        if conn.record.get("plain"):
            rec["plain"] = True
        self.requests.append(rec)
        conn.requests += 1
        conn.record["requests"] = conn.requests
        return rec

    async def _dispatch(self, conn, req):
        rec = self._record_request(conn, req)
        ctx = RequestContext(self, conn, req, rec)
        # A session whose time ran out ends before its request is looked at; any other
        # request on it counts as activity.
        await expiry.expire_due(self)
        session = ctx.session()
        if session is not None and session.valid:
            expiry.touch(session, req.path)
        rec["session"] = session.ssnid if session else None
        rec["session_kind"] = session.kind if session else None
        rule = self.scenario.match_reply(req, rec["session_kind"])
        spec = rule.spec if rule else {}
        rec["rule"] = rule.id if rule else None
        canned = ("body" in spec or "body_b64" in spec) and not spec.get("use_handler", False)
        if canned or "raw" in spec or "raw_b64" in spec or \
                spec.get("action", "respond") != "respond":
            # The handler does not answer, yet the request must still pass its checks: on
            # the state the request found, before the rule ends a session or time passes.
            check_only(self, conn, req, rec)
        await self._notify()

        if spec.get("delay_ms"):
            await asyncio.sleep(float(spec["delay_ms"]) / 1000.0)
        if spec.get("end_session") and session is not None:
            # The session runs out while the request is on its way.
            self.state.invalidate(session.app if session.kind == "user" else session,
                                  "ended by a reply rule")
            rec["ended_session"] = session.ssnid
        action = spec.get("action", "respond")
        if action != "respond":
            rec["response"] = {"action": action}
            await self._notify()
            if action == "close":
                conn.channel.close()
            elif action == "reset":
                conn.channel.abort()
            else:
                await conn.channel.wait_closed_by_peer(float(spec.get("timeout_s", 3600)))
            return False

        if "raw" in spec or "raw_b64" in spec:
            # Bytes of the test's own instead of a response (a head that does not parse, a
            # truncated message): they still travel through the channel cipher.
            raw = base64.b64decode(spec["raw_b64"]) if "raw_b64" in spec else \
                expand(spec["raw"], ctx).encode("latin-1")
            rec["response"] = {"action": "raw", "bytes": len(raw)}
            try:
                async with conn.write_lock:
                    conn.channel.write(raw)
                    await conn.channel.drain()
            except ChannelClosed:
                rec["response"]["write_failed"] = True
                return False
            finally:
                await self._notify()
            if spec.get("reset_after"):
                await conn.channel.reset_after_flush()
                return False
            return not spec.get("close_after") and not req.wants_close()
        if canned:
            if "body_b64" in spec:
                body = base64.b64decode(spec["body_b64"])
            else:
                body = spec["body"]
                if spec.get("template", True):
                    body = expand(body, ctx)
            resp = Response(200, body, 0)
        else:
            handler = handler_for(req.path, self)
            if handler is None:
                u = self.scenario.config.section("unknown_path")
                ctx.problem("no handler for %s" % req.path)
                resp = Response(int(u.get("status", 404)), b"", u.get("return_code", 404))
            else:
                resp = await handler(ctx)
                if resp is None:            # the handler chose not to answer
                    rec["response"] = {"action": "silence"}
                    await conn.channel.wait_closed_by_peer(3600)
                    return False
        self._apply_overrides(resp, spec, ctx)
        keep = await self._write(conn, resp, rec)
        if spec.get("reset_after"):
            # The peer sees the connection reset right behind what was written (with a
            # content_length above the body's: a read error in the middle of the body).
            await conn.channel.reset_after_flush()
            return False
        if resp.close_after or req.wants_close():
            return False
        if resp.takeover is not None:
            await resp.takeover(conn)
            return False
        return keep

    def _apply_overrides(self, resp, spec, ctx):
        if "status" in spec:
            resp.status = int(spec["status"])
        if "reason" in spec:
            resp.reason = spec["reason"]
        if "return_code" in spec:
            resp.return_code = spec["return_code"]
        if "body_patch" in spec:
            doc = resp.json() or {}
            resp.body = Response(200, deep_merge(doc, expand(spec["body_patch"], ctx))).body
        resp.server_name = self.scenario.config.server_name
        if self.scenario.config.get("send_auth_server_name", True) is False:
            resp.server_name = None
        for n, v in spec.get("headers", []):
            resp.extra_headers.append((n, expand(v, ctx)))
        resp.omit |= {h.lower() for h in spec.get("omit_headers", [])}
        if "content_length" in spec:
            resp.content_length = int(spec["content_length"])
        if "split" in spec:
            resp.cuts = spec["split"]
            resp.split_delay_ms = int(spec.get("split_delay_ms", 50))
        if spec.get("close_after"):
            resp.close_after = True
        if "after_bytes" in spec or "after_bytes_b64" in spec:
            # Bytes behind the response in the same write: for a tunnel, the first bytes of
            # the service's stream arriving together with the grant.
            if "after_bytes_b64" in spec:
                resp.after_bytes = base64.b64decode(spec["after_bytes_b64"])
            else:
                resp.after_bytes = expand(spec["after_bytes"], ctx).encode("latin-1")
        for push in spec.get("push_after", []):
            resp.after.append(lambda conn, p=push: self.push_on(conn, p))

    async def _write(self, conn, resp, rec):
        data, head, headers = resp.wire()
        cuts = resp.cut_offsets(len(head), len(data)) if resp.cuts else ()
        info = {"status": resp.status, "return_code": resp.return_code,
                "headers": [[n, v] for n, v in headers], "body_len": len(resp.body)}
        if len(resp.body) <= 65536 and resp.stream is None:
            info["body"] = resp.body.decode("utf-8", "replace")
        if resp.after_bytes:
            info["after_bytes"] = len(resp.after_bytes)
        rec["response"] = info
        try:
            async with conn.write_lock:
                if cuts:
                    await conn.channel.send(data, cuts, resp.split_delay_ms)
                else:
                    conn.channel.write(data)
                    await conn.channel.drain()
                if resp.stream is not None:
                    async for chunk in resp.stream:
                        conn.channel.write(chunk)
                        await conn.channel.drain()
        except ChannelClosed:
            info["write_failed"] = True
            return False
        finally:
            await self._notify()
        for fn in resp.after:
            r = fn(conn)
            if asyncio.iscoroutine(r):
                await r
        return True

    # ---- pushes
    def make_push(self, spec, ctx=None):
        body = spec.get("body", {})
        resp = Response(int(spec.get("status", 200)), body, spec.get("return_code", 0))
        resp.server_name = self.scenario.config.server_name
        for n, v in spec.get("headers", []):
            resp.extra_headers.append((n, v))
        resp.omit |= {h.lower() for h in spec.get("omit_headers", [])}
        if "split" in spec:
            resp.cuts = spec["split"]
            resp.split_delay_ms = int(spec.get("split_delay_ms", 50))
        return resp

    async def push_on(self, conn, spec):
        if spec.get("delay_ms"):
            await asyncio.sleep(float(spec["delay_ms"]) / 1000.0)
        rec = {"push": True, "conn": conn.conn_id, "time": time.time()}
        ok = await self._write(conn, self.make_push(spec), rec)
        self.events.append({"time": rec["time"], "conn": conn.conn_id, "message": "push",
                            "ok": ok, "response": rec.get("response")})
        if spec.get("close_after"):
            conn.channel.close()
        return ok

    def push_targets(self, ssnid=None, kind=None):
        out = []
        for conn in list(self.connections.values()):
            s = conn.push_for
            if s is None or conn.closed:
                continue
            if ssnid and s.ssnid != ssnid:
                continue
            if kind and s.kind != kind:
                continue
            out.append(conn)
        return out

    async def push(self, spec, ssnid=None, kind=None):
        targets = self.push_targets(ssnid, kind)
        results = await asyncio.gather(*(self.push_on(c, spec) for c in targets))
        return [c.conn_id for c, ok in zip(targets, results) if ok]
