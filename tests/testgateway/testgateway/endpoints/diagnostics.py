"""Endpoints of the test gateway itself (paths under /__testgw/), for benchmarks and for tests
of the channel: echo, a byte source, a byte sink and a raw relay to a loopback peer."""

from ..http import Response
from ..registry import endpoint
from ..relay import open_peer, relay as relay_bytes

CHUNK = 1 << 20


def _query(ctx):
    out = {}
    for part in ctx.request.query.split("&"):
        k, _, v = part.partition("=")
        if k:
            out[k] = v
    return out


@endpoint("/__testgw/echo")
async def echo(ctx):
    return ctx.ok(ctx.request.body)


@endpoint("/__testgw/sink", stream_body=True)
async def sink(ctx):
    """Takes the body as it arrives and drops it: a bulk upload costs no more memory than a
    piece."""
    req = ctx.request
    n = req.body_left
    await ctx.conn.channel.discard(n)
    req.body_left = 0
    return ctx.ok({"status_code": 100, "received": n})


@endpoint("/__testgw/bytes")
async def source(ctx):
    n = int(_query(ctx).get("n", "0"))
    resp = Response(200, b"", 0)
    resp.content_length = n
    block = bytes(CHUNK)

    async def chunks():
        left = n
        while left > 0:
            k = min(left, CHUNK)
            yield block[:k]
            left -= k
    resp.stream = chunks()
    return resp


@endpoint("/__testgw/relay")
async def relay(ctx):
    """After a 200 answer the channel carries raw bytes to and from 127.0.0.1:<port> (query
    "port"), both directions through the channel ciphers, until either side closes."""
    port = int(_query(ctx).get("port", "0"))
    try:
        peer = await open_peer("127.0.0.1", port, 5.0)
    except OSError as exc:
        ctx.problem("relay target refused: %s" % exc)
        return ctx.fail(503)
    resp = ctx.ok(b"")

    async def takeover(conn):
        await relay_bytes(conn.channel, peer)
    resp.takeover = takeover
    return resp
