"""Raw byte relays between a client connection and a loopback peer. Granted tunnels, the
gateway's own relay endpoint and the plain relay ports all move bytes through relay(), so a
benchmark that compares a tunnel with a plain relay port measures the channel cipher and the
client, not two different relays."""

import asyncio
import time

from .wire import ChannelClosed, ChannelProtocol, WriteFlow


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


class Peer(WriteFlow, asyncio.Protocol):
    """The loopback peer's end of a relay. What it sends is kept until attach() names where it
    goes, and from then on handed over as it arrives."""

    HELD_MAX = 256 * 1024                 # kept unattached bytes above which reading pauses

    def __init__(self):
        super().__init__()
        self.transport = None
        self._pieces = []
        self._held = 0
        self._end = None                  # (exc,) once the peer's side has ended
        self._on_data = None
        self._on_end = None

    # ---- from the transport
    def connection_made(self, transport):
        self.transport = transport

    def data_received(self, data):
        if self._on_data is not None:
            self._on_data(data)
            return
        self._pieces.append(data)
        self._held += len(data)
        if self._held > self.HELD_MAX:
            self.transport.pause_reading()

    def eof_received(self):
        self._ended(None)
        return True                       # half open: the client's bytes may still go out

    def connection_lost(self, exc):
        self._ended(exc)
        self.resume_writing()

    def _ended(self, exc):
        if self._end is None:
            self._end = (exc,)
        if self._on_end is not None:
            on_end, self._on_end = self._on_end, None
            on_end(exc)

    # ---- for the relay
    def attach(self, on_data, on_end):
        """on_data(bytes) for every piece the peer sends, on_end(exc or None) once after them
        (None: the peer closed in order)."""
        pieces, self._pieces = self._pieces, []
        self._on_data, self._on_end = on_data, on_end
        if self._held > self.HELD_MAX and not self.transport.is_closing():
            self.transport.resume_reading()
        self._held = 0
        for piece in pieces:
            on_data(piece)
        if self._end is not None:
            self._ended(self._end[0])

    def write(self, data):
        if self.transport.is_closing():
            raise ConnectionResetError("the peer's connection is closed")
        self.transport.write(data)

    async def drain(self):
        if self.transport.is_closing():
            raise ConnectionResetError("the peer's connection is closed")
        await super().drain()

    def write_eof(self):
        if self.transport.can_write_eof() and not self.transport.is_closing():
            self.transport.write_eof()

    def close(self):
        self.transport.close()


async def relay(ch, peer, counts=None, linger_s=2.0):
    """Moves bytes both ways between a channel and a loopback peer until both ends are done.
    Bytes the client sent before the relay started (still in the channel's buffer) go first.
    The client's end is passed on as a half close; a peer that does not close within linger_s
    after that is closed by the gateway. The peer's end closes the client's connection once
    everything before it was written.
    Each piece is passed on in the callback that received it; a side whose writes pile up
    stops the other side's reading until they have gone out."""
    counts = counts if counts is not None else RelayCounts()
    loop = asyncio.get_running_loop()
    up_done = loop.create_future()
    down_done = asyncio.Event()
    holds = {}                            # transport not read -> task that resumes it

    def ended(who):
        if counts.closed_by is None:
            counts.closed_by = who

    def hold(transport, drain):
        if transport in holds:
            return
        transport.pause_reading()

        async def release():
            try:
                await drain()
            except (ChannelClosed, ConnectionError, OSError):
                pass
            finally:
                del holds[transport]
                if not transport.is_closing():
                    transport.resume_reading()
        holds[transport] = asyncio.ensure_future(release())

    def up_ends():
        if not up_done.done():
            up_done.set_result(None)

    def from_client(data):
        if up_done.done():
            return
        counts.bytes_up += len(data)
        try:
            peer.write(data)
        except (ConnectionError, OSError, RuntimeError):
            up_ends()
            return
        if peer.write_paused:
            hold(ch.transport, peer.drain)

    def client_gone():
        if not ch.closed:                 # the client ended, not our own close below
            counts.client_closed_at = time.time()
            ended("client")

    def client_ended(_exc):
        client_gone()
        up_ends()

    def down_ends():
        down_done.set()
        ch.close()

    def from_peer(data):
        if down_done.is_set():
            return
        counts.bytes_down += len(data)
        if ch.transport.is_closing():     # the client's connection is gone: nothing goes down
            client_gone()                 # (its end may not have been reported yet)
            down_ends()
            return
        ch.write(data)
        if ch.write_paused:
            hold(peer.transport, ch.drain)

    def peer_ended(exc):
        if down_done.is_set():
            return
        if exc is None:
            counts.peer_closed_at = time.time()
            ended("peer")
        down_ends()

    try:
        peer.attach(from_peer, peer_ended)
        ch.divert(from_client, client_ended)
        await up_done
        try:
            peer.write_eof()
        except (OSError, RuntimeError):
            pass
        try:
            await asyncio.wait_for(down_done.wait(), linger_s)
        except asyncio.TimeoutError:
            ended("gateway")
            peer.close()
        await down_done.wait()
    finally:
        for task in list(holds.values()):
            task.cancel()
        peer.close()
        counts.ended_at = time.time()
    return counts


async def open_peer(host, port, timeout_s):
    """A plain connection to a loopback peer (a Peer), or an OSError."""
    loop = asyncio.get_running_loop()
    try:
        _, peer = await asyncio.wait_for(loop.create_connection(Peer, host, port), timeout_s)
    except asyncio.TimeoutError as exc:
        raise OSError("connect to %s:%s timed out" % (host, port)) from exc
    return peer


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
                peer = await open_peer(to_host, to_port, 5.0)
            except OSError as exc:
                conn.record["error"] = str(exc)
                return
            counts = await relay(ch, peer)
            conn.record.update(counts.to_json())

    def close(self):
        for s in self.servers:
            s.close()
        self.servers = []
