"""The gateway's side of tunnels: where a tunnel request's service lives (the scenario maps the
service's host and port to a loopback peer or to one of the gateway's own origins), and the
record of every tunnel with what it relayed."""

import ipaddress
import itertools
import time

from .relay import RelayCounts

TUNNEL_PATH = "/createTunnel.htm"


class TargetError(Exception):
    """The tunnel cannot be granted; reason is the record's "outcome"."""

    def __init__(self, reason, text):
        super().__init__(text)
        self.reason = reason


def target_key(host, port):
    return "%s:%s" % ((host or "").lower(), port)


def _loopback(host):
    if host == "localhost":
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


def parse_address(value):
    """A peer as the scenario writes it: a port (127.0.0.1), "host:port", {"host", "port"}
    or {"origin": name}. Returns (host, port, origin name)."""
    if isinstance(value, bool):
        raise ValueError("not an address: %r" % value)
    if isinstance(value, int):
        return "127.0.0.1", value, None
    if isinstance(value, str):
        host, sep, port = value.rpartition(":")
        if not sep:
            host, port = "127.0.0.1", value
        return host.strip("[]") or "127.0.0.1", int(port), None
    if isinstance(value, dict):
        if value.get("origin"):
            return None, None, str(value["origin"])
        return str(value.get("host", "127.0.0.1")), int(value["port"]), None
    raise ValueError("not an address: %r" % (value,))


class Tunnel:
    def __init__(self, tid, ctx, source_host, source_port):
        conn = ctx.conn
        self.id = tid
        self.request = ctx.record
        self.conn_record = conn.record
        self.doc = {
            "id": tid, "request": ctx.record["index"], "conn": conn.conn_id,
            "time": time.time(), "source_host": source_host, "source_port": source_port,
            "target": target_key(source_host, source_port), "to": None, "origin": None,
            "endpoint": conn.channel.local,
            "token_name": conn.handshake.get("token_name"),
            "channel_session": conn.session.ssnid if conn.session else None,
            "session": None, "session_kind": None, "outcome": None, "reason": None,
            "granted_at": None, "closed": None, "bytes_after_refusal": 0}
        self.counts = RelayCounts()
        self.open = False

    def to_json(self):
        doc = dict(self.doc)
        resp = self.request.get("response") or {}
        doc["return_code"] = resp.get("return_code")
        doc["response_action"] = resp.get("action")
        doc.update(self.counts.to_json())
        if doc["closed"] is None and self.conn_record.get("closed") is not None:
            doc["closed"] = self.conn_record["closed"]
        doc["open"] = self.open
        return doc


class TunnelBook:
    def __init__(self, gw):
        self.gw = gw
        self.tunnels = []
        self.live = set()
        self._ids = itertools.count(1)

    @property
    def settings(self):
        return self.gw.scenario.config.section("tunnels")

    def new(self, ctx, source_host, source_port):
        t = Tunnel(next(self._ids), ctx, source_host, source_port)
        self.tunnels.append(t)
        return t

    async def resolve(self, source_host, source_port):
        """(host, port, origin name) of the peer for a service, or TargetError."""
        cfg = self.settings
        key = target_key(source_host, source_port)
        value = None
        for k, v in (cfg.get("targets") or {}).items():
            if k.lower() == key:
                value = v
                break
        if value is None:
            value = cfg.get("default_target")
        if value is None:
            raise TargetError("unmapped", "no target for %s" % key)
        return await self.peer(value, key)

    async def peer(self, value, what="the relay"):
        """(host, port, origin name) of a peer as the scenario writes it, or TargetError."""
        try:
            host, port, origin = parse_address(value)
        except (ValueError, KeyError, TypeError) as exc:
            raise TargetError("unmapped", "target of %s: %s" % (what, exc)) from exc
        if origin is not None:
            entry = await self.gw.origins.ensure(origin)
            if entry is None:
                raise TargetError("unmapped", "no origin %r" % origin)
            return entry["host"], entry["port"], origin
        if not _loopback(host):
            # The gateway only ever reaches loopback peers: tests never leave the machine.
            raise TargetError("unmapped", "target %s of %s is not a loopback address"
                              % (host, what))
        return host, port, None

    def counts(self):
        """Per service ("host:port", host in lower case): tunnel requests, granted tunnels,
        and tunnels still relaying."""
        out = {}

        def slot(key):
            return out.setdefault(key, {"requests": 0, "granted": 0, "open": 0})
        for r in self.gw.requests:
            if r["path"] != TUNNEL_PATH:
                continue
            h = {n.lower(): v for n, v in r["headers"]}
            slot(target_key(h.get("x-source-host"), h.get("x-source-port")))["requests"] += 1
        for t in self.tunnels:
            if t.doc["granted_at"] is not None:
                slot(t.doc["target"])["granted"] += 1
        for t in self.live:
            slot(t.doc["target"])["open"] += 1
        return out

    def describe(self, since=0, target=None):
        items = self.tunnels[int(since):]
        if target:
            items = [t for t in items if t.doc["target"] == target.lower()]
        return [t.to_json() for t in items]

    def measure(self, what, target=None, since=0):
        items = self.tunnels[int(since):]
        if target:
            items = [t for t in items if t.doc["target"] == target.lower()]
        if what == "tunnels":
            return sum(1 for t in items if t.doc["granted_at"] is not None)
        if what == "closed_tunnels":
            return sum(1 for t in items if t.to_json()["closed"] is not None)
        return sum(1 for t in self.live if not target or t.doc["target"] == target.lower())

    def clear(self):
        # Tunnels still relaying go on counting as open; their records are forgotten.
        self.tunnels = []
