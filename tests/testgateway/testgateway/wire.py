"""One client connection as the gateway sees it: received pieces deciphered as they arrive,
buffered reads, and writes that can be cut into pieces with pauses between them.

Bytes go from the socket straight into one reused buffer and are deciphered from there into a
new piece (one copy per byte on the way in), which keeps bulk relays fast.
"""

import asyncio
import collections
import ctypes
import socket
import struct

READ_CHUNK = 256 * 1024
HIGH_WATER = 8 * READ_CHUNK      # queued input above which the socket is not read
# The first three bytes of each request method a client may send.
METHOD_HEADS = frozenset(m[:3].encode("ascii") for m in (
    "GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"))


def keep_freed_memory():
    """Lets glibc keep freed memory for reuse instead of handing it back to the kernel (and
    serves blocks up to 32 MiB from the heap): bulk transfers allocate and free a buffer per
    piece, and fresh pages cost a page fault each, which on some virtualised hosts is slower
    than the cipher itself. Best effort: nothing happens where there is no glibc."""
    try:
        libc = ctypes.CDLL("libc.so.6")
    except OSError:
        return False
    m_trim_threshold, m_top_pad, m_mmap_threshold = -1, -2, -3
    return all(libc.mallopt(opt, value) == 1 for opt, value in (
        (m_mmap_threshold, 32 << 20), (m_trim_threshold, 1 << 30), (m_top_pad, 16 << 20)))


class ChannelClosed(Exception):
    pass


class LateClientError(ChannelClosed):
    """The client refused the gateway's last handshake message: its error record arrives in
    clear because its own ciphers were never installed."""

    def __init__(self, number):
        super().__init__("client error record %d after the handshake" % number)
        self.number = number


class WriteFlow:
    """A protocol's side of its transport's write flow control: drain() waits while the
    transport holds more unsent bytes than its high-water mark."""

    def __init__(self):
        self._paused_writing = False
        self._drain_waiters = []

    @property
    def write_paused(self):
        """The transport holds more unsent bytes than its high-water mark."""
        return self._paused_writing

    def pause_writing(self):
        self._paused_writing = True

    def resume_writing(self):
        self._paused_writing = False
        waiters, self._drain_waiters = self._drain_waiters, []
        for w in waiters:
            if not w.done():
                w.set_result(None)

    async def drain(self):
        if self._paused_writing:
            w = asyncio.get_running_loop().create_future()
            self._drain_waiters.append(w)
            await w


class ChannelProtocol(WriteFlow, asyncio.BufferedProtocol):
    """Feeds a Channel; on_open(channel) runs as a task once the connection is made."""

    def __init__(self, on_open):
        super().__init__()
        self.on_open = on_open
        self.channel = None
        self._rbuf = bytearray(READ_CHUNK)
        self._view = memoryview(self._rbuf)

    def connection_made(self, transport):
        self.channel = Channel(transport, self)
        asyncio.ensure_future(self.on_open(self.channel))

    def get_buffer(self, sizehint):
        return self._view

    def buffer_updated(self, nbytes):
        self.channel._received(self._view[:nbytes])

    def eof_received(self):
        self.channel._ended(None)
        return False

    def connection_lost(self, exc):
        self.channel._ended(exc)
        self.resume_writing()


class Channel:
    def __init__(self, transport, protocol):
        self.transport = transport
        self.protocol = protocol
        self.conn_id = None
        self.buf = bytearray()          # received bytes not consumed yet (plaintext once ciphered)
        self.read_cipher = None
        self.write_cipher = None
        self.bytes_in = 0
        self.bytes_out = 0
        self.closed = False
        self.eof = False                # nothing more will arrive
        self._pieces = collections.deque()
        self._queued = 0
        self._end = None                # the exception to raise once the pieces are consumed
        self._waiter = None
        self._paused = False
        self._watch_error_record = False
        self._sink = None               # divert(): where received pieces go instead
        self._sink_end = None
        sock = transport.get_extra_info("socket")
        if sock is not None:
            try:
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            except OSError:
                pass
        peer = transport.get_extra_info("peername")
        self.peer = "%s:%s" % (peer[0], peer[1]) if peer else "?"
        local = transport.get_extra_info("sockname")
        self.local = "%s:%s" % (local[0], local[1]) if local else "?"   # which listener
        ssl_obj = transport.get_extra_info("ssl_object")
        self.tls = ssl_obj is not None
        self.tls_version = ssl_obj.version() if ssl_obj else None
        cert = transport.get_extra_info("peercert") if ssl_obj else None
        self.client_cert_subject = None
        if cert:
            self.client_cert_subject = dict(x[0] for x in cert.get("subject", ()))

    @property
    def ended(self):
        """Closed here, or nothing more will arrive from the peer."""
        return self.closed or self._end is not None

    # ---- from the protocol
    def _received(self, view):
        self.bytes_in += len(view)
        if self.read_cipher is not None:
            data = self.read_cipher.update(view)
            if self._watch_error_record:
                self._watch_error_record = False
                # A request starts with a method name; an error record with 0x01 and its
                # number, which deciphers to noise. Noise spells a method's first three letters
                # about once in two million records (any three capitals: once in a thousand).
                head = bytes(data[:3])
                if view[0] == 1 and len(view) >= 3 and head not in METHOD_HEADS:
                    self._ended(LateClientError(view[1] | (view[2] << 8)))
                    return
        else:
            data = bytes(view)
        if self._sink is not None:
            self._sink(data)
            return
        self._pieces.append(data)
        self._queued += len(data)
        if self._queued > HIGH_WATER and not self._paused:
            self._paused = True
            self.transport.pause_reading()
        self._wake()

    def _ended(self, exc):
        if self._end is None:
            if isinstance(exc, ChannelClosed):
                self._end = exc
            elif exc is not None:
                self._end = ChannelClosed(str(exc))
            else:
                self._end = ChannelClosed("peer closed")
        self._wake()
        self._tell_end()

    def _tell_end(self):
        if self._sink_end is not None and self._end is not None:
            end, self._sink_end = self._sink_end, None
            end(self._end)

    def _wake(self):
        w, self._waiter = self._waiter, None
        if w is not None and not w.done():
            w.set_result(None)

    @property
    def write_paused(self):
        return self.protocol.write_paused

    # ---- reading
    def divert(self, on_data, on_end):
        """From now on every received piece goes to on_data(piece) as soon as it is deciphered,
        with no reading task in between (a relay's round trip is one callback, not a task switch
        per piece); on_end(exc) follows once, when nothing more will arrive. Bytes received
        before go first. The reading methods are not used after this."""
        pending = bytes(self.buf) + b"".join(self._pieces)
        self.buf.clear()
        self._pieces.clear()
        self._queued = 0
        self._sink, self._sink_end = on_data, on_end
        if self._paused:
            self._paused = False
            self.transport.resume_reading()
        if pending:
            on_data(pending)
        self._tell_end()

    async def _next(self):
        """The next received piece, deciphered once the channel has its ciphers."""
        while not self._pieces:
            if self._end is not None:
                self.eof = True
                raise self._end
            self._waiter = asyncio.get_running_loop().create_future()
            await self._waiter
        data = self._pieces.popleft()
        self._queued -= len(data)
        if self._paused and self._queued <= HIGH_WATER // 2:
            self._paused = False
            self.transport.resume_reading()
        return data

    async def _fill(self):
        self.buf += await self._next()

    async def read_exact(self, n):
        if len(self.buf) < n and n > READ_CHUNK:
            # Large bodies: collect the pieces and join them once.
            parts, have = [bytes(self.buf)], len(self.buf)
            self.buf.clear()
            while have < n:
                piece = await self._next()
                parts.append(piece)
                have += len(piece)
            out = b"".join(parts)
            self.buf += out[n:]
            return out[:n] if have > n else out
        while len(self.buf) < n:
            await self._fill()
        out = bytes(self.buf[:n])
        del self.buf[:n]
        return out

    async def discard(self, n):
        """Consumes n bytes without keeping them."""
        while n > 0:
            if self.buf:
                k = min(n, len(self.buf))
                del self.buf[:k]
                n -= k
                continue
            piece = await self._next()
            if len(piece) > n:
                self.buf += piece[n:]
                return
            n -= len(piece)

    async def read_until(self, sep, limit=1 << 20):
        start = 0
        while True:
            i = self.buf.find(sep, start)
            if i >= 0:
                end = i + len(sep)
                out = bytes(self.buf[:end])
                del self.buf[:end]
                return out
            if len(self.buf) > limit:
                raise ChannelClosed("no %r within %d bytes" % (sep, limit))
            start = max(0, len(self.buf) - len(sep) + 1)
            await self._fill()

    async def read_some(self):
        if self.buf:
            out = bytes(self.buf)
            self.buf.clear()
            return out
        return await self._next()

    async def wait_closed_by_peer(self, timeout):
        """Reads and drops input until the peer closes or the time runs out."""
        try:
            await asyncio.wait_for(self._drain_input(), timeout)
        except (asyncio.TimeoutError, ChannelClosed):
            pass

    async def _drain_input(self):
        self.buf.clear()
        while True:
            await self._next()

    # ---- ciphers
    def install_ciphers(self, write_cipher, read_cipher):
        """From now on every byte is enciphered. Bytes already received beyond the handshake
        arrived after the client switched, so they are deciphered now."""
        self.write_cipher = write_cipher
        self.read_cipher = read_cipher
        pending = bytes(self.buf) + b"".join(self._pieces)
        self._pieces.clear()
        self._queued = 0
        self._watch_error_record = not pending
        self.buf = bytearray(read_cipher.update(pending)) if pending else bytearray()

    # ---- writing
    def write(self, data):
        if self.closed or not data:
            return
        if self.write_cipher is not None:
            data = self.write_cipher.update(data)
        self.bytes_out += len(data)
        self.transport.write(data)

    async def drain(self):
        if self.transport.is_closing():
            raise ChannelClosed("connection closed")
        await self.protocol.drain()
        if self.transport.is_closing():
            raise ChannelClosed("connection closed")

    async def send(self, data, cuts=(), delay_ms=0):
        """Writes data, as separate TCP writes at the given offsets with a pause between."""
        offsets = sorted(set(c for c in cuts if 0 < c < len(data)))
        last = 0
        for c in offsets + [len(data)]:
            self.write(data[last:c])
            await self.drain()
            last = c
            if c != len(data) and delay_ms:
                await asyncio.sleep(delay_ms / 1000.0)

    def close(self):
        if self.closed:
            return
        self.closed = True
        try:
            self.transport.close()
        except (ConnectionError, OSError, RuntimeError):
            pass

    def abort(self, reset=True):
        """Closes at once, by default with a TCP reset (SO_LINGER 0): the peer's next read
        fails instead of seeing an orderly end. Bytes still queued in the transport are
        dropped."""
        self.closed = True
        sock = self.transport.get_extra_info("socket") if reset else None
        if sock is not None:
            try:
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            except OSError:
                pass
        try:
            self.transport.abort()
        except (ConnectionError, OSError, RuntimeError, AttributeError):
            self.close()

    async def reset_after_flush(self):
        """Hands every written byte to the kernel, then resets the connection."""
        if not self.closed and not self.transport.is_closing():
            self.transport.set_write_buffer_limits(high=0)
            try:
                await self.protocol.drain()
            except (ConnectionError, OSError):
                pass
        self.abort()
