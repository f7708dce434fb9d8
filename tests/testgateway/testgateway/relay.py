"""Raw byte relays between a client connection and a loopback peer. Granted tunnels, the
gateway's own relay endpoint and the plain relay ports all move bytes through relay(), so a
benchmark that compares a tunnel with a plain relay port measures the channel cipher and the
client, not two different relays."""

import asyncio
import time

from .wire import ChannelClosed, ChannelProtocol

CHUNK = 1 << 20


class RelayCounts:
    """What one relay moved and how it ended (times are seconds since 1970)."""

    def __init__(self):
        self.bytes_up = 0                 # client -> peer
        self.bytes_down = 0               # peer -> client
        self.closed_by = None             # "client", "peer" or "gateway"
        self.client_closed_at = None
        self.peer_closed_at = None
        self.ended_at = None

    def to_json(self):
        return {"bytes_up": self.bytes_up, "bytes_down": self.bytes_down,
                "closed_by": self.closed_by, "client_closed_at": self.client_closed_at,
                "peer_closed_at": self.peer_closed_at, "ended_at": self.ended_at}


async def relay(ch, reader, writer, counts=None, linger_s=2.0):
    """Moves bytes both ways between a channel and a plain stream until both ends are done.
    Bytes the client sent before the relay started (still in the channel's buffer) go first.
    The client's end is passed on as a half close; a peer that does not close within linger_s
    after that is closed by the gateway. The peer's end closes the client's connection once
    everything before it was written."""
    counts = counts if counts is not None else RelayCounts()
    down_done = asyncio.Event()

    def ended(who):
        if counts.closed_by is None:
            counts.closed_by = who

    async def up():
        try:
            while True:
                data = await ch.read_some()
                counts.bytes_up += len(data)
                writer.write(data)
                await writer.drain()
        except ChannelClosed:
            if not ch.closed:             # the client ended, not our own close below
                counts.client_closed_at = time.time()
                ended("client")
        except (ConnectionError, OSError):
            pass
        try:
            if writer.can_write_eof():
                writer.write_eof()
        except (OSError, RuntimeError):
            pass
        try:
            await asyncio.wait_for(down_done.wait(), linger_s)
        except asyncio.TimeoutError:
            ended("gateway")
            writer.close()

    async def down():
        try:
            while True:
                data = await reader.read(CHUNK)
                if not data:
                    counts.peer_closed_at = time.time()
                    ended("peer")
                    break
                counts.bytes_down += len(data)
                ch.write(data)
                await ch.drain()
        except (ChannelClosed, ConnectionError, OSError):
            pass
        finally:
            down_done.set()
            ch.close()

    tasks = [asyncio.ensure_future(up()), asyncio.ensure_future(down())]
    try:
        await asyncio.gather(*tasks)
    finally:
        for t in tasks:
            t.cancel()
        writer.close()
        counts.ended_at = time.time()
    return counts


async def open_peer(host, port, timeout_s):
    """A plain connection to a loopback peer (asyncio streams), or an OSError."""
    try:
        return await asyncio.wait_for(asyncio.open_connection(host, port), timeout_s)
    except asyncio.TimeoutError as exc:
        raise OSError("connect to %s:%s timed out" % (host, port)) from exc


class PlainRelays:
    """Loopback ports without handshake or cipher whose every connection is relayed to one
    fixed peer, as a reference for what the relay costs without the gateway channel."""

    def __init__(self, gw):
        self.gw = gw
        self.servers = []
        self.ports = []                   # [{"host", "port", "to"}]

    async def open(self, to_host, to_port, host="127.0.0.1", port=0):
        loop = asyncio.get_running_loop()

        def opened(ch):
            return self._serve(ch, to_host, to_port)
        server = await loop.create_server(lambda: ChannelProtocol(opened), host, port,
                                          backlog=512)
        self.servers.append(server)
        p = server.sockets[0].getsockname()[1]
        entry = {"host": host, "port": p, "to": "%s:%d" % (to_host, to_port)}
        self.ports.append(entry)
        return entry

    async def _serve(self, ch, to_host, to_port):
        async with self.gw.tracked(ch, plain_relay=True,
                                   to="%s:%d" % (to_host, to_port)) as conn:
            try:
                reader, writer = await open_peer(to_host, to_port, 5.0)
            except OSError as exc:
                conn.record["error"] = str(exc)
                return
            counts = await relay(ch, reader, writer)
            conn.record.update(counts.to_json())

    def close(self):
        for s in self.servers:
            s.close()
        self.servers = []
