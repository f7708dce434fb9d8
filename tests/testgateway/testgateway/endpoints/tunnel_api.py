"""The tunnel request: "/createTunnel.htm" names a service by "x-source-host" and
"x-source-port"; the gateway connects to the peer the scenario maps it to and answers with a
head whose "return-code" grants (0) or refuses the tunnel. After a grant the same channel
carries the service's bytes both ways, under the channel cipher."""

import time

from ..registry import endpoint
from ..relay import open_peer, relay
from ..tunnels import TUNNEL_PATH, TargetError
from ..wire import ChannelClosed
from .session_api import live_session


def _port(text):
    if text is None or not text.isdigit():
        return None
    n = int(text)
    return n if 0 < n < 65536 else None


@endpoint(TUNNEL_PATH)
async def create_tunnel(ctx):
    r = ctx.request
    gw = ctx.gateway
    book = gw.tunnels
    cfg = book.settings
    refused = int(cfg.get("refused_return_code", 7))
    ctx.require_headers(("CLIENT-TIMESTAMP", "API-SDK-VERSION"))
    ctx.check_ssn_token()
    if r.header("HOST") is not None:
        ctx.problem("tunnel request with a HOST header")
    if r.method != "POST":
        ctx.problem("tunnel request with method %s" % r.method)
    if r.body_len:
        ctx.problem("tunnel request with a body of %d bytes" % r.body_len)
    host, port_text = r.header("x-source-host"), r.header("x-source-port")
    t = book.new(ctx, host, port_text)
    ctx.record["tunnel"] = t.id
    peer = None
    s = live_session(ctx)
    if s is None:
        t.doc["outcome"] = "session_gone"
        resp = ctx.session_gone()
    elif not host or _port(port_text) is None:
        ctx.problem("x-source-host %r / x-source-port %r do not name a service"
                    % (host, port_text))
        t.doc["outcome"] = "bad_request"
        resp = ctx.fail(refused)
    else:
        t.doc["session"], t.doc["session_kind"] = s.ssnid, s.kind
        try:
            to_host, to_port, origin = await book.resolve(host, _port(port_text))
            t.doc["to"], t.doc["origin"] = "%s:%d" % (to_host, to_port), origin
            peer = await open_peer(to_host, to_port, float(cfg.get("connect_timeout_s", 5)))
        except TargetError as exc:
            t.doc["outcome"], t.doc["reason"] = exc.reason, str(exc)
        except OSError as exc:
            t.doc["outcome"], t.doc["reason"] = "unreachable", str(exc)
        resp = ctx.ok(b"") if peer is not None else ctx.fail(refused)

    async def takeover(conn):
        # Reply rules may have changed the return code after the handler: the code that went
        # out decides.
        if peer is not None and str(resp.return_code) == "0":
            await _relay(gw, t, conn, peer, float(cfg.get("linger_s", 2)))
            return
        if peer is not None:
            peer.close()
        if t.doc["outcome"] is None:
            t.doc["outcome"] = "refused"
        await _wait_for_close(gw, t, conn)
    resp.takeover = takeover
    return resp


async def _relay(gw, t, conn, peer, linger_s):
    t.doc["outcome"], t.doc["granted_at"] = "granted", time.time()
    t.open = True
    gw.tunnels.live.add(t)
    await gw._notify()
    try:
        await relay(conn.channel, peer, t.counts, linger_s)
    finally:
        t.open = False
        gw.tunnels.live.discard(t)
        t.doc["closed"] = time.time()
        await gw._notify()


async def _wait_for_close(gw, t, conn):
    """A refused tunnel is the client's to close; whatever it still sends is counted (a client
    that relays into a refused tunnel shows up as bytes_after_refusal)."""
    ch = conn.channel
    try:
        while True:
            t.doc["bytes_after_refusal"] += len(await ch.read_some())
    except ChannelClosed:
        pass
    finally:
        t.doc["closed"] = time.time()
        await gw._notify()
