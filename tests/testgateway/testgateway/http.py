"""HTTP/1.1 over a gateway channel: reading requests (keep-alive), building responses with the
headers the client insists on, and cutting a response into separate writes."""

import json

from .wire import ChannelClosed, LateClientError

REASONS = {200: "OK", 400: "Bad Request", 404: "Not Found", 413: "Payload Too Large",
           500: "Internal Server Error", 503: "Service Unavailable"}


class BadRequest(Exception):
    """A request that does not parse. It carries what was read of it, so that the gateway can
    record the request with the reason instead of forgetting it."""

    def __init__(self, reason, head=b"", request=None):
        super().__init__(reason)
        self.head = head                  # the bytes of the head read so far
        self.request = request            # the Request when its head parsed


class Request:
    def __init__(self, method, target, version, headers, body):
        self.method = method
        self.target = target
        self.version = version
        self.headers = headers            # [(name, value)] in the order received
        self.body = body
        self.body_left = 0                # bytes of a streamed body still on the channel
        self.path, _, self.query = target.partition("?")

    @property
    def body_len(self):
        return len(self.body) + self.body_left

    def header(self, name):
        lname = name.lower()
        for n, v in self.headers:
            if n.lower() == lname:
                return v
        return None

    def json_body(self):
        if not self.body:
            return None
        try:
            doc = json.loads(self.body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            return None
        return doc if isinstance(doc, dict) else None

    def wants_close(self):
        c = (self.header("connection") or "").lower()
        return c == "close" or (self.version == "HTTP/1.0" and c != "keep-alive")


HEAD_LIMIT = 256 * 1024


async def read_request(ch, max_body, streams=None):
    """Reads one request; None when the peer closed between requests. When streams(path) is
    true a Content-Length body is left on the channel for the handler (body_left). A request
    that does not parse raises BadRequest with what was read of it."""
    try:
        head = await ch.read_until(b"\r\n\r\n", limit=HEAD_LIMIT)
    except LateClientError:
        raise
    except ChannelClosed as exc:
        if len(ch.buf) > HEAD_LIMIT:
            raise BadRequest("no end of the request head within %d bytes" % HEAD_LIMIT,
                             bytes(ch.buf[:4096])) from exc
        if ch.buf:
            raise BadRequest("connection closed inside a request head", bytes(ch.buf)) from exc
        return None
    lines = head[:-4].split(b"\r\n")
    try:
        method, target, version = lines[0].decode("latin-1").split(" ", 2)
    except ValueError as exc:
        raise BadRequest("bad request line %r" % lines[0][:200], head) from exc
    headers = []
    for line in lines[1:]:
        name, sep, value = line.decode("latin-1").partition(":")
        if not sep or not name or name != name.strip():
            raise BadRequest("bad header line %r" % line[:200], head,
                             Request(method, target, version.strip(), headers, b""))
        headers.append((name, value.strip()))
    req = Request(method, target, version.strip(), headers, b"")
    try:
        te = (req.header("transfer-encoding") or "").lower()
        if "chunked" in te:
            req.body = await _read_chunked(ch, max_body)
        else:
            cl = req.header("content-length")
            n = 0
            if cl is not None:
                try:
                    n = int(cl)
                except ValueError:
                    raise BadRequest("bad content-length %r" % cl) from None
            if n < 0 or n > max_body:
                raise BadRequest("content-length %d outside 0..%d" % (n, max_body))
            if n and streams is not None and streams(req.path):
                req.body_left = n
            else:
                req.body = await ch.read_exact(n) if n else b""
    except BadRequest as exc:
        exc.head, exc.request = head, req
        raise
    except LateClientError:
        raise
    except ChannelClosed as exc:
        # The head announced a body that never came whole: a request cut short is one the
        # gateway cannot take either.
        raise BadRequest("request body cut short (%s)" % exc, head, req) from exc
    return req


async def _read_chunked(ch, max_body):
    body = bytearray()
    while True:
        line = await ch.read_until(b"\r\n", limit=1024)
        try:
            size = int(line.split(b";")[0].strip() or b"0", 16)
        except ValueError:
            raise BadRequest("bad chunk size line %r" % line[:100]) from None
        if size < 0:
            raise BadRequest("bad chunk size line %r" % line[:100])
        if size == 0:
            while (await ch.read_until(b"\r\n", limit=8192)) != b"\r\n":
                pass                      # trailer fields are read and dropped
            return bytes(body)
        if len(body) + size > max_body:
            raise BadRequest("chunked body too large")
        body += await ch.read_exact(size)
        await ch.read_exact(2)


class Response:
    """A response before it is written. return_code None leaves the header out."""

    def __init__(self, status=200, body=b"", return_code=0, reason=None):
        self.status = status
        self.reason = reason
        self.return_code = return_code
        self.body = body if isinstance(body, bytes) else _body_bytes(body)
        self.extra_headers = []
        self.omit = set()
        self.content_length = None        # an override of the announced length
        self.server_name = None
        self.cuts = ()
        self.split_delay_ms = 0
        self.delay_ms = 0
        self.close_after = False
        self.after = []                   # callables run once the response is written
        self.stream = None                # async iterator of body bytes after self.body
        self.takeover = None              # coroutine fn(conn) that owns the connection after
        self.after_bytes = b""            # written right behind the body, in the same write

    def json(self):
        try:
            doc = json.loads(self.body.decode("utf-8")) if self.body else None
        except (UnicodeDecodeError, ValueError):
            return None
        return doc if isinstance(doc, dict) else None

    def head(self):
        reason = self.reason or REASONS.get(self.status, "Status")
        headers = []
        if self.return_code is not None:
            headers.append(("return-code", str(self.return_code)))
        length = len(self.body) if self.content_length is None else self.content_length
        headers.append(("content-length", str(length)))
        if self.server_name:
            headers.append(("auth-server-name", self.server_name))
        headers.append(("content-type", "application/json"))
        headers = [(n, v) for n, v in headers if n.lower() not in self.omit]
        headers += self.extra_headers
        text = "HTTP/1.1 %d %s\r\n" % (self.status, reason)
        text += "".join("%s: %s\r\n" % (n, v) for n, v in headers)
        return (text + "\r\n").encode("latin-1"), headers

    def wire(self):
        head, headers = self.head()
        return head + self.body + self.after_bytes, head, headers

    def cut_offsets(self, head_len, total):
        if self.cuts == "head":
            return [head_len]
        if self.cuts == "head_body":
            return [head_len // 2, head_len, head_len + (total - head_len) // 2]
        if isinstance(self.cuts, int) and self.cuts > 0:
            return list(range(self.cuts, total, self.cuts))
        return list(self.cuts or ())


def _body_bytes(body):
    if body is None:
        return b""
    if isinstance(body, str):
        return body.encode("utf-8")
    return json.dumps(body, separators=(",", ":")).encode("utf-8")


def text_value(v):
    """A value the wire carries as JSON text: objects become their JSON, texts stay."""
    if v is None or isinstance(v, str):
        return v
    return json.dumps(v, separators=(",", ":"))
