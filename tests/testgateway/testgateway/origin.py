"""The gateway's own web servers behind tunnels ("origins"): plain HTTP/1.1 (optionally TLS
with a certificate of the test CA for the names the scenario gives) on loopback ports, with
scripted responses (framing by length, chunked or by close, cut into separate writes),
upstream authentication (Basic, Digest, NTLM and NTLM inside Negotiate) and a record of every
request as it arrived after its trip through the client and the tunnel."""

import asyncio
import base64
import itertools
import json
import os
import shutil
import ssl
import tempfile
import time

from . import http_auth, pki
from .http import BadRequest, _read_chunked
from .scenario import deep_merge
from .wire import ChannelClosed, ChannelProtocol

REASONS = {100: "Continue", 200: "OK", 201: "Created", 204: "No Content",
           301: "Moved Permanently", 302: "Found", 304: "Not Modified", 400: "Bad Request",
           401: "Unauthorized", 403: "Forbidden", 404: "Not Found", 500: "Internal Server Error",
           502: "Bad Gateway", 503: "Service Unavailable"}
MATCH = {"method", "path", "header", "skip", "times", "id"}
SCHEMES = ("basic", "digest", "ntlm", "negotiate")


class OriginRequest:
    def __init__(self, method, target, version, headers):
        self.method, self.target, self.version, self.headers = method, target, version, headers
        self.body = b""
        self.framing = "none"
        self.path = target.split("?", 1)[0]

    def header(self, name):
        return next((v for n, v in self.headers if n.lower() == name.lower()), None)

    def all(self, name):
        return [v for n, v in self.headers if n.lower() == name.lower()]

    def keep_alive(self):
        c = (self.header("connection") or "").lower()
        return c != "close" and (self.version != "HTTP/1.0" or c == "keep-alive")


async def read_origin_request(ch, max_body):
    try:
        head = await ch.read_until(b"\r\n\r\n", limit=256 * 1024)
    except ChannelClosed:
        if ch.buf:
            raise BadRequest("connection closed inside a request head")
        return None
    lines = head[:-4].decode("latin-1").split("\r\n")
    try:
        method, target, version = lines[0].split(" ", 2)
    except ValueError as exc:
        raise BadRequest("bad request line %r" % lines[0][:200]) from exc
    headers = []
    for line in lines[1:]:
        name, sep, value = line.partition(":")
        if not sep or not name or name != name.strip():
            raise BadRequest("bad header line %r" % line[:200])
        headers.append((name, value.strip()))
    req = OriginRequest(method, target, version.strip(), headers)
    te = (req.header("transfer-encoding") or "").lower()
    if te:
        if te.rsplit(",", 1)[-1].strip() != "chunked":
            raise BadRequest("transfer-encoding %r" % te)
        req.framing = "chunked"
        req.body = await _read_chunked(ch, max_body)
    elif req.header("content-length") is not None:
        cl = req.header("content-length")
        if not cl.isdigit() or int(cl) > max_body:
            raise BadRequest("content-length %r" % cl)
        req.framing = "length"
        req.body = await ch.read_exact(int(cl))
    return req


def _body_of(spec, req, name):
    if spec.get("echo"):
        return req.body
    if "body_b64" in spec:
        return base64.b64decode(spec["body_b64"])
    if "body_size" in spec:
        n = int(spec["body_size"])
        return (b"0123456789abcdef" * (n // 16 + 1))[:n]
    if "body" in spec:
        b = spec["body"]
        return b if isinstance(b, bytes) else (b.encode("utf-8") if isinstance(b, str) else
                                               json.dumps(b).encode("utf-8"))
    # The default answer says what arrived, so a test sees the request end to end.
    return json.dumps({"origin": name, "method": req.method, "target": req.target,
                       "headers": [[n, v] for n, v in req.headers],
                       "body_len": len(req.body)}).encode("utf-8")


def build_response(spec, req, name):
    """(bytes, offset of the body, facts) of a scripted response."""
    status = int(spec.get("status", 200))
    reason = spec.get("reason") or REASONS.get(status, "Status")
    body = _body_of(spec, req, name)
    framing = spec.get("framing", "length")
    no_body = req.method == "HEAD" or status < 200 or status in (204, 304)
    headers = [tuple(h) for h in spec.get("headers", [])]
    if not any(n.lower() == "content-type" for n, _ in headers) and status >= 200 and \
            status not in (204, 304):
        headers.append(("Content-Type", spec.get("content_type", "application/json")))
    if framing == "length" and status >= 200 and status not in (204, 304):
        headers.append(("Content-Length", str(len(body))))
    elif framing == "chunked":
        headers.append(("Transfer-Encoding", "chunked"))
    if framing == "close" or spec.get("close_after") or not req.keep_alive():
        if framing == "close" or not any(n.lower() == "connection" for n, _ in headers):
            headers.append(("Connection", "close"))
    head = ("HTTP/1.1 %d %s\r\n" % (status, reason)
            + "".join("%s: %s\r\n" % (n, v) for n, v in headers) + "\r\n").encode("latin-1")
    wire_body = b""
    if not no_body and framing == "chunked":
        sizes = list(spec.get("chunks") or [])
        pos = 0
        for n in sizes + [len(body)]:
            piece = body[pos:pos + int(n)]
            pos += len(piece)
            if piece:
                wire_body += b"%x\r\n" % len(piece) + piece + b"\r\n"
        wire_body += b"0\r\n"
        for n, v in spec.get("trailers", []):
            wire_body += ("%s: %s\r\n" % (n, v)).encode("latin-1")
        wire_body += b"\r\n"
    elif not no_body and framing in ("length", "close"):
        wire_body = body
    facts = {"status": status, "framing": framing, "body_len": len(body) if not no_body else 0,
             "head_len": len(head)}
    return head + wire_body, len(head), facts


def _cuts(spec, head_len, total):
    split = spec.get("split")
    if split == "head":
        cuts = [head_len]
    elif isinstance(split, int) and split > 0:
        cuts = list(range(split, total, split))
    else:
        cuts = list(split or ())
    cuts += [head_len + int(c) for c in spec.get("split_body", ())]
    return sorted(set(c for c in cuts if 0 < c < total))


class Origin:
    def __init__(self, origins, name):
        self.origins = origins
        self.name = name
        self.server = None
        self.host = "127.0.0.1"
        self.port = None
        self.tls = False
        self.names = []
        self.used = {}                    # rule index -> [seen, used]
        self.nonces = set()
        self._conn_ids = itertools.count(1)

    @property
    def cfg(self):
        return self.origins.gw.scenario.config.section("origins", self.name)

    async def start(self):
        cfg = self.cfg
        ctx = None
        if cfg.get("tls"):
            ctx = self.origins.tls_context(self.name, cfg["tls"])
            self.tls = True
            self.names = self.origins.names_of(cfg["tls"])
        self.host = cfg.get("host", "127.0.0.1")
        loop = asyncio.get_running_loop()
        self.server = await loop.create_server(lambda: ChannelProtocol(self._serve), self.host,
                                               int(cfg.get("port", 0)), ssl=ctx, backlog=256)
        self.port = self.server.sockets[0].getsockname()[1]

    def describe(self):
        return {"host": self.host, "port": self.port, "tls": self.tls, "names": self.names}

    def match(self, req):
        for i, spec in enumerate(self.cfg.get("responses") or []):
            if "method" in spec and spec["method"].upper() != req.method.upper():
                continue
            p = spec.get("path")
            if p is not None and not (req.path.startswith(p[:-1]) if p.endswith("*")
                                      else req.path == p):
                continue
            wanted = spec.get("header") or {}
            if any(req.header(n) != v for n, v in wanted.items()):
                continue
            seen = self.used.setdefault(i, [0, 0])
            if spec.get("times") is not None and seen[1] >= int(spec["times"]):
                continue
            seen[0] += 1
            if seen[0] <= int(spec.get("skip", 0)):
                continue
            seen[1] += 1
            return spec.get("id", "response-%d" % i), spec
        return None, {}

    async def _serve(self, ch):
        gw = self.origins.gw
        task = asyncio.current_task()
        gw._tasks.add(task)
        conn = {"id": next(self._conn_ids), "ntlm": None, "authenticated": None}
        try:
            while not ch.closed:
                try:
                    req = await read_origin_request(ch, int(gw.scenario.config.get(
                        "max_body_bytes")))
                except (BadRequest, ValueError) as exc:     # ValueError: a bad chunk size
                    self._record(ch, conn, None, {"problem": str(exc)})
                    ch.write(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n"
                             b"Connection: close\r\n\r\n")
                    return
                if req is None:
                    return
                if not await self._answer(ch, conn, req):
                    return
        except ChannelClosed:
            pass
        finally:
            ch.close()
            gw._tasks.discard(task)
            await gw._notify()

    def _record(self, ch, conn, req, extra):
        gw = self.origins.gw
        rec = {"index": len(self.origins.requests), "origin": self.name, "conn": conn["id"],
               "peer": ch.peer, "time": time.time()}
        if req is not None:
            limit = int(gw.scenario.config.get("record_body_limit", 1 << 20))
            rec.update({"method": req.method, "target": req.target, "version": req.version,
                        "headers": [[n, v] for n, v in req.headers], "framing": req.framing,
                        "body_len": len(req.body),
                        "authorization_count": len(req.all("authorization"))})
            try:
                rec["body"] = req.body[:limit].decode("utf-8")
            except UnicodeDecodeError:
                rec["body_b64"] = base64.b64encode(req.body[:limit]).decode("ascii")
        rec.update(extra)
        self.origins.requests.append(rec)
        return rec

    async def _answer(self, ch, conn, req):
        cfg = self.cfg
        rec = self._record(ch, conn, req, {})
        auth = cfg.get("auth")
        if auth and not (conn["authenticated"] and auth.get("per_connection", True)):
            challenge = self._authenticate(conn, req, auth, rec)
            if challenge is not None:
                return await self._write(ch, req, rec, challenge, "auth")
        rule, spec = self.match(req)
        rec["rule"] = rule
        return await self._write(ch, req, rec, spec, rule)

    def _offers(self, auth, conn, ntlm_reply=None):
        out = []
        realm = auth.get("realm", "testgw")
        for scheme in auth.get("offer", ["Basic"]):
            s = scheme.lower()
            if ntlm_reply is not None:
                if s == ntlm_reply[0]:
                    out.append(("WWW-Authenticate", "%s %s" % (scheme, ntlm_reply[1])))
                continue
            if s == "basic":
                out.append(("WWW-Authenticate", 'Basic realm="%s"' % realm))
            elif s == "digest":
                nonce = base64.b64encode(os.urandom(18)).decode("ascii")
                self.nonces.add(nonce)
                d = auth.get("digest") or {}
                items = ['realm="%s"' % realm, 'nonce="%s"' % nonce]
                if d.get("qop", "auth"):
                    items.append('qop="%s"' % d.get("qop", "auth"))
                if d.get("algorithm"):
                    items.append("algorithm=%s" % d["algorithm"])
                items.append('opaque="%s"' % d.get("opaque", "testgw-opaque"))
                out.append(("WWW-Authenticate", "Digest " + ", ".join(items)))
            else:
                out.append(("WWW-Authenticate", scheme))
        return out

    def _challenge(self, auth, conn, ntlm_reply=None):
        spec = deep_merge({"status": 401, "body": "authentication required",
                           "content_type": "text/plain"}, auth.get("challenge") or {})
        spec["headers"] = self._offers(auth, conn, ntlm_reply) + [
            tuple(h) for h in spec.get("headers", [])]
        return spec

    def _authenticate(self, conn, req, auth, rec):
        """None when the request may pass, else the 401 response to send."""
        values = req.all("authorization")
        if not values:
            rec["auth"] = {"scheme": None, "ok": False, "reason": "no Authorization"}
            return self._challenge(auth, conn)
        scheme, _, token = values[0].strip().partition(" ")
        s = scheme.lower()
        token = token.strip()
        offered = [o.lower() for o in auth.get("offer", ["Basic"])]
        user, password = auth.get("user", ""), auth.get("password", "")
        facts = {"scheme": s}
        ok = False
        if s not in offered or s in [r.lower() for r in auth.get("refuse", [])]:
            facts["reason"] = "scheme %s is not accepted" % scheme
        elif s == "basic":
            ok, more = http_auth.check_basic(token, user, password)
            facts.update(more)
        elif s == "digest":
            ok, more = http_auth.check_digest(http_auth.parse_digest(token), req.method,
                                              req.target, user, password,
                                              auth.get("realm", "testgw"), self.nonces)
            facts.update(more)
        else:                                                # NTLM, or NTLM inside Negotiate
            try:
                msg = base64.b64decode(token, validate=True)
            except ValueError:
                msg = b""
            kind = http_auth.message_type(msg)
            facts["ntlm_message"] = kind
            if kind == 1:
                server_challenge = http_auth.new_server_challenge()
                info = http_auth.default_target_info()
                conn["ntlm"] = (server_challenge, info)
                facts["reason"] = "negotiate message: challenge sent"
                facts["ok"] = False
                rec["auth"] = facts
                reply = base64.b64encode(http_auth.challenge_message(server_challenge,
                                                                     target_info=info))
                return self._challenge(auth, conn, (s, reply.decode("ascii")))
            if kind == 3 and conn["ntlm"] is not None:
                server_challenge, info = conn["ntlm"]
                ok, more = http_auth.verify_authenticate(msg, server_challenge, info, user,
                                                         password)
                facts.update(more)
                conn["ntlm"] = None
            else:
                facts["reason"] = ("an authenticate message without a challenge on this "
                                   "connection" if kind == 3 else "not an NTLM message")
        facts["ok"] = ok
        rec["auth"] = facts
        if ok:
            conn["authenticated"] = facts.get("user") if s in ("ntlm", "negotiate") else None
            return None
        return self._challenge(auth, conn)

    async def _write(self, ch, req, rec, spec, rule):
        if spec.get("delay_ms"):
            await asyncio.sleep(float(spec["delay_ms"]) / 1000.0)
        action = spec.get("action", "respond")
        if action != "respond":
            rec["response"] = {"action": action}
            if action == "reset":
                ch.abort()
            elif action == "silence":
                await ch.wait_closed_by_peer(float(spec.get("timeout_s", 3600)))
            ch.close()
            return False
        if "raw" in spec or "raw_b64" in spec:
            data = base64.b64decode(spec["raw_b64"]) if "raw_b64" in spec else \
                spec["raw"].encode("latin-1")
            head_len, facts = len(data), {"action": "raw", "bytes": len(data)}
        else:
            data, head_len, facts = build_response(spec, req, self.name)
        rec["response"] = facts
        await ch.send(data, _cuts(spec, head_len, len(data)),
                      int(spec.get("split_delay_ms", 50)))
        await self.origins.gw._notify()
        if spec.get("framing") == "close" or spec.get("close_after") or not req.keep_alive():
            await ch.drain()
            ch.close()
            return False
        return True


class Origins:
    def __init__(self, gw):
        self.gw = gw
        self.running = {}
        self.requests = []
        self._tmp = None

    def names_of(self, tls):
        if isinstance(tls, dict) and tls.get("names"):
            return list(tls["names"])
        return ["localhost", "127.0.0.1"]

    def tls_context(self, name, tls):
        fx = self.gw.fixtures
        if fx is None:
            raise ValueError("origin %s: TLS needs the fixtures' test CA" % name)
        key, cert = fx.ca().server_certificate(tuple(self.names_of(tls)))
        if self._tmp is None:
            self._tmp = tempfile.mkdtemp(prefix="testgw-origins-")
        cert_file = os.path.join(self._tmp, "%s.pem" % name)
        key_file = os.path.join(self._tmp, "%s.key" % name)
        with open(cert_file, "wb") as f:
            f.write(pki.cert_pem(cert))
        with os.fdopen(os.open(key_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600),
                       "wb") as f:
            f.write(pki.key_pem(key))
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert_file, key_file)
        return ctx

    async def ensure(self, name):
        """The running origin of that name (started on first use), or None when the scenario
        has no such origin."""
        if name in self.running:
            return self.running[name].describe()
        if not isinstance(self.gw.scenario.config.get("origins", {}).get(name), dict):
            return None
        o = Origin(self, name)
        await o.start()
        self.running[name] = o
        return o.describe()

    async def start_all(self):
        for name in list(self.gw.scenario.config.get("origins", {}) or {}):
            await self.ensure(name)

    def reset_counters(self, name=None):
        for n, o in self.running.items():
            if name is None or n == name:
                o.used.clear()

    def describe(self):
        return {n: o.describe() for n, o in self.running.items()}

    def close(self):
        for o in self.running.values():
            o.server.close()
        self.running = {}
        if self._tmp is not None:
            shutil.rmtree(self._tmp, ignore_errors=True)
            self._tmp = None
