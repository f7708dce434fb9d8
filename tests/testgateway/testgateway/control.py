"""Commands through which tests script the gateway and read its records.

One command is one JSON object with "cmd"; the answer is one JSON object with "ok". The same
commands arrive through the Python API, the line-JSON control port (one object per line each
way) and, for a gateway started as a subprocess, its stdin (answers on stdout).
"""

import asyncio
import json
import time

from .registry import paths
from .scenario import ScenarioError
from .tunnels import TargetError


class CommandError(Exception):
    pass


def _since(items, doc):
    return items[int(doc.get("since", 0)):]


def _count_requests(gw, doc):
    path = doc.get("path")
    since = int(doc.get("since", 0))
    return sum(1 for r in gw.requests[since:] if path is None or r["path"] == path)


def _count_handshakes(gw, doc):
    outcome = doc.get("outcome")
    since = int(doc.get("since", 0))
    return sum(1 for h in gw.handshakes[since:]
               if h.get("outcome") is not None and (outcome is None or h["outcome"] == outcome))


def _measure(gw, doc):
    what = doc.get("what", "requests")
    if what == "requests":
        return _count_requests(gw, doc)
    if what == "responses":
        path = doc.get("path")
        return sum(1 for r in gw.requests[int(doc.get("since", 0)):]
                   if "response" in r and (path is None or r["path"] == path))
    if what == "handshakes":
        return _count_handshakes(gw, doc)
    if what == "push_channels":
        return len(gw.push_targets(doc.get("ssnid"), doc.get("kind")))
    if what == "open_connections":
        return len(gw.connections)
    if what == "closed_connections":
        return sum(1 for c in gw.conn_records if c["closed"] is not None)
    if what in ("tunnels", "closed_tunnels", "open_tunnels"):
        return gw.tunnels.measure(what, doc.get("target"), doc.get("since", 0))
    if what == "access_log":
        return len(gw.access_log[int(doc.get("since", 0)):])
    if what == "origin_requests":
        origin = doc.get("origin")
        return sum(1 for r in gw.origins.requests[int(doc.get("since", 0)):]
                   if origin is None or r["origin"] == origin)
    raise CommandError("unknown wait target %r" % what)


async def execute(gw, doc, on_shutdown=None):
    try:
        if not isinstance(doc, dict) or "cmd" not in doc:
            raise CommandError("a command is an object with \"cmd\"")
        out = await _execute(gw, doc, on_shutdown)
        out.setdefault("ok", True)
        return out
    except (CommandError, ScenarioError, TargetError, OSError, KeyError, ValueError,
            TypeError) as exc:
        return {"ok": False, "error": "%s: %s" % (type(exc).__name__, exc)}


async def _execute(gw, doc, on_shutdown):
    cmd = doc["cmd"]
    sc = gw.scenario
    if cmd == "ping":
        return {"time": time.time()}
    if cmd == "info":
        return {"host": gw.host, "port": gw.port, "tls": gw.tls,
                "server_name": sc.config.server_name,
                "agent_uuid": gw.fixtures.agent_uuid if gw.fixtures else None,
                "paths": paths(), "endpoints": gw.endpoints, "origins": gw.origins.describe(),
                "plain_relays": gw.plain_relays.ports, "free_ports": gw.free_ports}
    if cmd == "reply":
        rules = doc.get("rules") or [doc["rule"]]
        return {"ids": [sc.add_reply(r).id for r in rules]}
    if cmd == "fault":
        rules = doc.get("rules") or [doc["rule"]]
        return {"ids": [sc.add_fault(r).id for r in rules]}
    if cmd == "rules":
        return {"replies": [r.describe() for r in sc.replies],
                "faults": [r.describe() for r in sc.faults]}
    if cmd == "clear":
        what = doc.get("what", "all")
        if what in ("all", "replies", "faults"):
            sc.clear(what)
        if what in ("all", "records"):
            gw.requests.clear()
            gw.handshakes.clear()
            gw.events.clear()
            gw.conn_records[:] = [c for c in gw.conn_records if c["closed"] is None]
            gw.tunnels.clear()
            gw.access_log.clear()
            gw.origins.requests.clear()
        return {}
    if cmd == "configure":
        sc.config.update(doc["set"])
        gw.claim_free_ports()
        for name in (doc["set"].get("origins") or {}):
            gw.origins.reset_counters(name)      # new responses count from the start
        return {}
    if cmd == "requests":
        items = _since(gw.requests, doc)
        if doc.get("path"):
            items = [r for r in items if r["path"] == doc["path"]]
        return {"requests": items, "next": len(gw.requests)}
    if cmd == "problems":
        items = _since(gw.requests, doc)
        if doc.get("path"):
            items = [r for r in items if r["path"] == doc["path"]]
        return {"problems": [{"index": r["index"], "path": r["path"], "problem": p}
                             for r in items for p in r["problems"]],
                "next": len(gw.requests)}
    if cmd == "handshakes":
        return {"handshakes": _since(gw.handshakes, doc), "next": len(gw.handshakes)}
    if cmd == "connections":
        return {"connections": gw.conn_records}
    if cmd == "events":
        return {"events": _since(gw.events, doc)}
    if cmd == "state":
        return gw.state.describe()
    if cmd == "tunnels":
        return {"tunnels": gw.tunnels.describe(doc.get("since", 0), doc.get("target")),
                "counts": gw.tunnels.counts(), "next": len(gw.tunnels.tunnels)}
    if cmd == "access_log":
        return {"records": _since(gw.access_log, doc), "next": len(gw.access_log)}
    if cmd == "origins":
        return {"origins": gw.origins.describe()}
    if cmd == "origin":
        name = doc["name"]
        if doc.get("set") is not None:
            sc.config.update({"origins": {name: doc["set"]}})
        gw.origins.reset_counters(name)
        entry = await gw.origins.ensure(name)
        if entry is None:
            raise CommandError("no origin %r" % name)
        return {"origin": entry}
    if cmd == "origin_requests":
        items = _since(gw.origins.requests, doc)
        if doc.get("origin"):
            items = [r for r in items if r["origin"] == doc["origin"]]
        return {"requests": items, "next": len(gw.origins.requests)}
    if cmd == "plain_relay":
        if doc.get("target"):
            host, _, port = str(doc["target"]).rpartition(":")
            to_host, to_port, _ = await gw.tunnels.resolve(host, int(port))
        else:
            to_host, to_port, _ = await gw.tunnels.peer(doc["to"])
        return await gw.plain_relays.open(to_host, to_port, doc.get("host", "127.0.0.1"),
                                          int(doc.get("port", 0)))
    if cmd == "wait":
        count = int(doc.get("count", 1))
        timeout = float(doc.get("timeout_s", 10))
        at_most = bool(doc.get("at_most", False))

        def done():
            n = _measure(gw, doc)
            return n <= count if at_most else n >= count
        try:
            await gw.wait_until(done, timeout)
            return {"ok": True, "count": _measure(gw, doc)}
        except asyncio.TimeoutError:
            return {"ok": False, "error": "timeout", "count": _measure(gw, doc)}
    if cmd == "push":
        pushed = await gw.push(doc.get("message", {}), doc.get("ssnid"), doc.get("kind"))
        return {"pushed": pushed}
    if cmd == "end_session":
        ended = []
        for s in list(gw.state.sessions.values()):
            if doc.get("ssnid") and s.ssnid != doc["ssnid"]:
                continue
            if doc.get("kind") and s.kind != doc["kind"]:
                continue
            if s.valid:
                children = [u.ssnid for u in gw.state.sessions.values()
                            if u.app is s and u.valid]
                gw.state.invalidate(s, doc.get("reason", "ended by the test"))
                ended += [s.ssnid] + children
        # Optionally the gateway says so on the ended sessions' push channels, as when it
        # ends them itself: true sends the message of session_expiry.push.
        message = doc.get("push")
        if message is True:
            message = gw.scenario.config.section("session_expiry").get("push") or {}
        pushed = []
        if message:
            for ssnid in ended:
                pushed += await gw.push(message, ssnid=ssnid)
        return {"ended": ended, "pushed": pushed}
    if cmd == "close_connections":
        which = doc.get("which", "all")
        closed = []
        for conn in list(gw.connections.values()):
            if which == "push" and conn.push_for is None:
                continue
            if isinstance(which, list) and conn.conn_id not in which:
                continue
            (conn.channel.abort if doc.get("reset") else conn.channel.close)()
            closed.append(conn.conn_id)
        return {"closed": closed}
    if cmd == "users":
        d = gw.directory.describe()
        if doc.get("user"):
            u = gw.directory.find(doc["user"])
            if u is None:
                raise CommandError("no user %r" % doc["user"])
            return {"user": u.to_json()}
        return {"users": d}
    if cmd == "set_user":
        name = doc["user"]
        u = gw.directory.find(name)
        patch = doc.get("set") or {}
        if u is None or doc.get("replace"):
            u = gw.directory.add(name, patch)
            gw.state.add_keys(gw.directory.new_keys)
        else:
            _patch_user(u, patch)
        return {"user": u.to_json()}
    if cmd == "codes":
        u = gw.directory.find(doc.get("user", ""))
        if u is None:
            raise CommandError("no user %r" % doc.get("user"))
        out = {k: v["code"] for k, v in u.doc["codes"].items()}
        out["activation_code"] = u.get("activation_code")
        return {"codes": out, "otp": _otp_codes(gw, u)}
    if cmd == "verify_auth":
        ssnid = gw.login.verify_auth(doc.get("user"), bool(doc.get("approve", True)))
        if ssnid is None:
            raise CommandError("no verification waits for %r" % doc.get("user"))
        return {"session": ssnid}
    if cmd == "sms":
        gw.sms_inbox.append({"from": doc.get("from"), "text": doc.get("text", ""),
                             "time": time.time()})
        return {"received": len(gw.sms_inbox)}
    if cmd == "totp_code":
        from .engine_crypto import totp_code_from_config
        u = gw.directory.find(doc.get("user", ""))
        if u is None or not (u.get("totp") or {}).get("seed"):
            raise CommandError("no time-based-code seed for %r" % doc.get("user"))
        cfg = dict(gw.scenario.config.section("totp").get("defaults") or {})
        cfg.update(u.get("totp"))
        code, left = totp_code_from_config(cfg, doc.get("time", time.time()))
        return {"code": code, "seconds_left": left}
    if cmd == "notify":
        from . import notification_store
        u = _user(gw, doc)
        n = notification_store.new_notification(doc.get("notification"))
        notification_store.add(u, n)
        return {"notification": n}
    if cmd == "signing_cert":
        from . import signing
        u = _user(gw, doc)
        devices = [doc["device"]] if doc.get("device") else \
            sorted(set(u.signing_certs) | u.devices)
        action = doc.get("action", "forget")
        if action not in ("forget", "replace"):
            raise CommandError("signing_cert action %r (forget or replace)" % action)
        for d in devices:
            if action == "forget":
                u.signing_certs.pop(d, None)
            else:
                u.signing_certs[d] = signing.stranger_certificate(u.primary_user_id)
        return {"devices": devices}
    if cmd == "shutdown":
        if on_shutdown is not None:
            asyncio.get_running_loop().call_soon(on_shutdown)
        return {}
    raise CommandError("unknown command %r" % cmd)


def _user(gw, doc):
    u = gw.directory.find(doc.get("user", ""))
    if u is None:
        raise CommandError("no user %r" % doc.get("user"))
    return u


def _patch_user(u, patch):
    """Deep-merges settings into a user; "password" and "secqa" replace the user's secrets."""
    from .directory import Secret
    from .scenario import deep_merge
    patch = dict(patch)
    if "password" in patch:
        u.password = Secret(patch.pop("password"))
    if "secqa" in patch:
        u.secqa = [{"question": q.get("question"), "answer": Secret(q.get("answer")),
                    "salt": u.pass_salt} for q in patch.pop("secqa") or []]
    u.doc = deep_merge(u.doc, patch)


def _otp_codes(gw, user):
    out = {}
    for s in gw.state.sessions.values():
        for uuid, o in (s.facts.get("otp") or {}).items():
            if o.get("user") in user.names() or (o.get("mobile") and
                                                 o.get("mobile") == user.get("mobile")):
                out[uuid] = o["code"]
    return out


class ControlServer:
    """Line-JSON commands on a loopback port."""

    def __init__(self, gw, on_shutdown):
        self.gw = gw
        self.on_shutdown = on_shutdown
        self.server = None
        self.port = None
        self._clients = set()

    async def start(self, host, port=0):
        self.server = await asyncio.start_server(self._client, host, port, limit=16 << 20)
        self.port = self.server.sockets[0].getsockname()[1]
        return self.port

    async def _client(self, reader, writer):
        task = asyncio.current_task()
        self._clients.add(task)
        try:
            while True:
                line = await reader.readline()
                if not line:
                    break
                if not line.strip():
                    continue
                try:
                    doc = json.loads(line)
                except ValueError as exc:
                    out = {"ok": False, "error": "not JSON: %s" % exc}
                else:
                    out = await execute(self.gw, doc, self.on_shutdown)
                writer.write(json.dumps(out).encode("utf-8") + b"\n")
                await writer.drain()
        except (ConnectionError, OSError, asyncio.CancelledError):
            pass
        finally:
            self._clients.discard(task)
            writer.close()

    async def stop(self):
        if self.server is not None:
            self.server.close()
        for t in list(self._clients):
            t.cancel()
        if self.server is not None:
            await self.server.wait_closed()
