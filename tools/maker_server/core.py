"""Core of the local maker server: HTTP/1.1 serving, routing, byte ranges,
fault switches, the uploaded-file store, the request log, and the origins
(more listening ports of the same server, see origins.py).

Route modules (see routes/__init__.py) call ``app.route(...)`` with a
handler that takes a Request and returns a Response. The core then applies
the request's fault switches and byte ranges to that answer and sends it.
"""

import hashlib
import itertools
import http.server
import json
import os
import re
import select
import shutil
import socket
import tempfile
import threading
import time
import urllib.parse

from . import faults
from . import links
from . import origins

# A namespace keeps one test's files, fault counters and request log apart
# from every other test's, so tests can run in parallel on one server.
NAMESPACE_PATTERN = r"[A-Za-z0-9][A-Za-z0-9._-]{0,127}"
_NAMESPACE_RE = re.compile(r"^%s$" % NAMESPACE_PATTERN)
_SEND_BLOCK = 64 * 1024


def valid_namespace(name):
    return bool(_NAMESPACE_RE.match(name or ""))


def path_text(raw):
    """A path's bytes as the routes see them: decoded as UTF-8, each byte
    that is not part of valid UTF-8 kept as a lone surrogate
    (surrogateescape), so that path_bytes gives back exactly these bytes.
    Names in a code page such as 936 thereby reach the disk unchanged."""
    return raw.decode("utf-8", "surrogateescape")


def path_bytes(text):
    return text.encode("utf-8", "surrogateescape")


def shown_path(text):
    """How the log and the stats show a path: as text when its bytes are
    valid UTF-8, otherwise percent-encoded (every byte other than A-Z a-z
    0-9 - . _ ~ / as %XX, upper-case), which is an address of the same
    bytes."""
    raw = path_bytes(text)
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return urllib.parse.quote(raw, safe="/")


def _holds_backslash(part):
    """True when a path component holds a backslash of its own. In a name
    that is not UTF-8, a byte from 0x81 up starts a two-byte character of a
    double-byte code page (936 and its kin), whose second byte may be 0x5C
    without being a backslash."""
    raw = path_bytes(part)
    if b"\\" not in raw:
        return False
    try:
        raw.decode("utf-8")
        return True
    except UnicodeDecodeError:
        pass
    index = 0
    while index < len(raw):
        if raw[index] >= 0x81:
            index += 2
            continue
        if raw[index] == 0x5C:
            return True
        index += 1
    return False


def safe_relative_path(path):
    """The components of a relative path, or None when the path could leave
    its folder (absolute, '..', empty or odd components)."""
    parts = path.split("/")
    for part in parts:
        if part in ("", ".", "..") or "\0" in part or _holds_backslash(part):
            return None
    return parts


def disk_path(folder, parts):
    """The bytes path of the components ``parts`` below ``folder``: the
    file's name on disk is the bytes of the request's path."""
    return os.path.join(os.fsencode(folder), *(path_bytes(part)
                                               for part in parts))


# ---------------------------------------------------------------- answers

class Entity:
    """The body of an answer: bytes in memory or a file on disk."""

    def __init__(self, data=b"", path=None, size=None):
        self.data = data
        self.path = path
        self.size = size if size is not None else (
            os.path.getsize(path) if path is not None else len(data))

    def read(self, offset, count):
        if self.path is None:
            return bytes(self.data[offset:offset + count])
        with open(self.path, "rb") as stream:
            stream.seek(offset)
            return stream.read(count)


class FlippedEntity(Entity):
    """An entity with the byte at ``offset`` inverted: a damaged copy of
    the same size."""

    def __init__(self, inner, offset):
        super().__init__(size=inner.size)
        self.inner = inner
        self.offset = offset

    def read(self, offset, count):
        data = self.inner.read(offset, count)
        if offset <= self.offset < offset + len(data):
            index = self.offset - offset
            data = data[:index] + bytes([data[index] ^ 0xFF]) + \
                data[index + 1:]
        return data


class ResizedEntity(Entity):
    """An entity cut or padded (with 'x' bytes) to another size."""

    def __init__(self, inner, size):
        super().__init__(size=size)
        self.inner = inner

    def read(self, offset, count):
        end = min(offset + count, self.size)
        if offset >= end:
            return b""
        own = b""
        if offset < self.inner.size:
            own = self.inner.read(offset, min(end, self.inner.size) - offset)
        return own + b"x" * (end - offset - len(own))


class Response:
    """What a route answers. ``ranges`` lets the core serve byte ranges of
    a 200 answer to GET and HEAD."""

    def __init__(self, status=200, body=b"", content_type="text/plain",
                 headers=None, path=None, ranges=False):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.status = status
        self.entity = Entity(path=path) if path is not None else Entity(body)
        self.content_type = content_type
        self.headers = list(headers or [])
        self.ranges = ranges


def json_response(value, status=200):
    return Response(status, json.dumps(value, indent=1).encode("utf-8"),
                    "application/json")


def error_response(status, message=None):
    reason = http.server.BaseHTTPRequestHandler.responses.get(
        status, ("Error",))[0]
    page = "<html><head><title>%d %s</title></head><body><h1>%d %s</h1>" \
           "<p>%s</p></body></html>\n" % (status, reason, status, reason,
                                            message or reason)
    return Response(status, page, "text/html")


class Request:
    """One request as the routes see it. ``raw_path`` is the path's bytes
    with percent escapes undone; ``path`` is the same as text (see
    path_text), ``shown_path`` as the log shows it (see shown_path)."""

    def __init__(self, method, target, headers, body):
        self.method = method
        self.target = target
        parsed = urllib.parse.urlsplit(target)
        # The request line arrives as ISO-8859-1 text: encoding it back
        # gives its bytes unchanged, escapes or not.
        self.raw_path = urllib.parse.unquote_to_bytes(
            parsed.path.encode("latin-1"))
        self.path = path_text(self.raw_path)
        self.shown_path = shown_path(self.path)
        self.query_string = parsed.query
        self.query = dict(urllib.parse.parse_qsl(parsed.query,
                                                 keep_blank_values=True))
        self.headers = headers
        self.body = body
        self.params = {}
        self.namespace = None
        self.fault = None
        # The serial number of the connection it came on (MakerServer).
        self.connection = None
        # The origin it reached (origins.Origin), None for the server's own
        # port.
        self.origin = None


# ---------------------------------------------------------------- state

class RequestLog:
    """Every request of a namespace, with start and end times (seconds on
    the server's monotonic clock)."""

    def __init__(self):
        self._lock = threading.Lock()
        self._entries = {}

    def add(self, namespace, record):
        with self._lock:
            self._entries.setdefault(namespace, []).append(record)

    def update(self, record, **values):
        with self._lock:
            record.update(values)

    def entries(self, namespace):
        with self._lock:
            return [dict(record) for record in self._entries.get(namespace, [])]

    def forget(self, namespace):
        with self._lock:
            self._entries.pop(namespace, None)


class FileStore:
    """Files uploaded by tests, one folder per namespace, in a temporary
    folder that is removed when the server stops."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="korvel-maker-server-")

    def path(self, namespace, relative):
        """The bytes path of a file of the namespace (see disk_path), or
        None when the namespace or the relative path is not allowed."""
        if not valid_namespace(namespace):
            return None
        parts = safe_relative_path(relative)
        if parts is None:
            return None
        return disk_path(os.path.join(self.root, namespace), parts)

    def put(self, namespace, relative, data):
        target = self.path(namespace, relative)
        if target is None:
            return None
        os.makedirs(os.path.dirname(target), exist_ok=True)
        temporary = target + b".part-%d" % threading.get_ident()
        with open(temporary, "wb") as stream:
            stream.write(data)
        os.replace(temporary, target)
        return target

    def remove_namespace(self, namespace):
        if valid_namespace(namespace):
            shutil.rmtree(os.path.join(self.root, namespace),
                          ignore_errors=True)

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


def read_settings(path):
    """The NAME=value lines of a settings profile, as a dict."""
    values = {}
    if not path or not os.path.exists(path):
        return values
    with open(path, encoding="utf-8") as stream:
        for line in stream:
            line = line.rstrip("\r\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            name, sep, value = line.partition("=")
            if sep:
                values[name.strip()] = value
    return values


# ---------------------------------------------------------------- server

class Route:
    def __init__(self, methods, pattern, handler):
        self.methods = tuple(methods)
        self.regex = re.compile("^%s$" % pattern)
        self.handler = handler


class MakerServer(http.server.ThreadingHTTPServer):
    """The server: routes, store, log and fault counters."""

    daemon_threads = True
    # Stopping must not wait for stalled answers or idle keep-alive
    # connections.
    block_on_close = False
    # Many range connections may open at once; a short backlog would make
    # the kernel drop connection attempts and cost the client seconds.
    request_queue_size = 256

    def __init__(self, address, settings=None, mounts=(), verbose=False,
                 link_rate=None):
        # What the handlers serve for: this server, also on its origins'
        # ports.
        self.maker = self
        self.origin = None
        self.origins = origins.Origins(self, OriginServer)
        self.routes = []
        self.store = FileStore()
        self.log = RequestLog()
        self.fault_counter = faults.FaultCounter()
        self.standing_faults = faults.StandingFaults()
        self.link_buckets = links.LinkBuckets()
        self.link_stats = links.LinkStats()
        # One link for every answer but the /_test/ ones (a slow server for
        # the demo); None for none.
        self.link_bucket = links.LinkBucket(link_rate) if link_rate else None
        self.settings = settings or {}
        self.mounts = list(mounts)
        self.verbose = verbose
        self.started = time.monotonic()
        self.last_request = self.started
        self._connection_serials = itertools.count(1)
        self._serial_lock = threading.Lock()
        super().__init__(address, Handler)

    def next_connection_serial(self):
        """A number for a new connection, never given before in the
        server's life, so a client's requests show which connection each
        came on."""
        with self._serial_lock:
            return next(self._connection_serials)

    @property
    def base_url(self):
        host, port = self.server_address[:2]
        return "http://%s:%d" % (host, port)

    def route(self, methods, pattern, handler):
        """Registers ``handler(request) -> Response`` for the methods and
        the path pattern (a regular expression matched against the whole
        decoded path; named groups become ``request.params``, and a group
        named ``ns`` is the request's namespace)."""
        self.routes.append(Route(methods, pattern, handler))

    def now(self):
        return time.monotonic() - self.started

    def server_close(self):
        self.origins.close()
        super().server_close()
        self.store.close()


class OriginServer(http.server.ThreadingHTTPServer):
    """The listening port of one origin: served by the same handlers, for
    the same MakerServer (``maker``), with the origin's faults and link."""

    daemon_threads = True
    block_on_close = False
    request_queue_size = 256

    def __init__(self, address, origin):
        self.maker = origin.maker
        self.origin = origin
        super().__init__(address, Handler)


class ClientGone(ConnectionError):
    """The client closed its connection while its answer waited."""


class OriginCut(ConnectionError):
    """The origin cut its connections in the middle of this answer."""


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KorvelMakerServer/1"
    # An answer goes out as a header write and a body write. With Nagle's
    # algorithm the second waits for the client's delayed acknowledgement
    # of the first, about 40 ms on every request of a kept-alive
    # connection.
    disable_nagle_algorithm = True

    def log_message(self, format, *args):
        if self.maker.verbose:
            super().log_message(format, *args)

    def setup(self):
        super().setup()
        # The server this is for, whichever port it came on; the origin of
        # that port (None for the server's own).
        self.maker = self.server.maker
        self.origin = self.server.origin
        # The namespaces this connection counts as open in (namespace ->
        # its record in the server's LinkStats).
        self.link_records = {}
        self.connection_serial = self.maker.next_connection_serial()
        # An origin that went down while this connection was accepted
        # does not serve it.
        self.served = self.origin is None or self.origin.opened(
            self.connection)

    def handle(self):
        if not self.served:
            return
        try:
            super().handle()
        except OSError:
            # The client reset or broke the connection between requests;
            # finish() below still closes the books on it.
            pass

    def finish(self):
        try:
            super().finish()
        except OSError:
            pass
        finally:
            for record in self.link_records.values():
                self.maker.link_stats.closed(record)
            self.link_records = {}
            if self.origin is not None:
                self.origin.closed(self.connection)

    def do_GET(self):
        self._dispatch()

    do_HEAD = do_POST = do_PUT = do_DELETE = do_GET

    def _read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            chunks = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip(), 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(chunks)
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _dispatch(self):
        server = self.maker
        server.last_request = time.monotonic()
        start = server.now()
        try:
            body = self._read_body()
        except (ValueError, OSError):
            self.close_connection = True
            return
        request = Request(self.command, self.path, self.headers, body)
        request.connection = self.connection_serial
        request.origin = self.origin
        response = self._route(request)
        # Logged on arrival, so a test sees a request whose answer its
        # client cut short even while the server is still sending; status,
        # bytes and end follow when the answer is done (end null until then).
        record = {
            "method": request.method,
            "path": request.shown_path,
            "query": request.query_string,
            "range": self.headers.get("Range"),
            "start": start,
            "status": response.status,
            "bytes": 0,
            "end": None,
            "connection": self.connection_serial,
            "origin": self.origin.name if self.origin is not None else None,
        }
        link_record = None
        if request.namespace is not None:
            server.log.add(request.namespace, record)
            link_record = self._count_connection(request.namespace)
        self.body_sent, self.answer_status = 0, response.status
        try:
            self._send(request, response)
        except (ConnectionError, socket.timeout, OSError):
            self.close_connection = True
        if link_record is not None:
            server.link_stats.add_bytes(link_record, request.shown_path,
                                        self.body_sent)
        if self.origin is not None:
            self.origin.served(self.body_sent)
        server.log.update(record, status=self.answer_status,
                          bytes=self.body_sent, end=server.now())

    def _count_connection(self, namespace):
        """Counts this connection as open in the namespace from its first
        request there; returns the namespace's record."""
        stats = self.maker.link_stats
        record = stats.record(namespace)
        held = self.link_records.get(namespace)
        if held is not record:
            if held is not None:
                # The namespace was forgotten since: the old record gets
                # its connection back, the new one counts it from now.
                stats.closed(held)
            stats.opened(record)
            self.link_records[namespace] = record
        return record

    def _route(self, request):
        path_known = False
        for route in self.maker.routes:
            match = route.regex.match(request.path)
            if not match:
                continue
            path_known = True
            if request.method not in route.methods and not (
                    request.method == "HEAD" and "GET" in route.methods):
                continue
            request.params = match.groupdict()
            request.namespace = request.params.get("ns")
            # The request's own fault, else its origin's, else the
            # namespace's standing fault. The origin's count their times
            # on their own.
            fault_text = request.query.get("fault")
            counter = self.maker.fault_counter
            if not fault_text and self.origin is not None and \
                    not request.path.startswith("/_test/"):
                fault_text = self.origin.fault_text(request.path)
                counter = self.origin.fault_counter
            if not fault_text:
                fault_text = self.maker.standing_faults.get(request.path)
                counter = self.maker.fault_counter
            if fault_text:
                try:
                    fault = faults.Fault(fault_text)
                except faults.FaultError as error:
                    return error_response(400, str(error))
                if counter.active(request.namespace, request.path, fault):
                    request.fault = fault
            try:
                return route.handler(request)
            except Exception as error:  # a route's bug must not kill serving
                return error_response(500, "%s: %s" % (type(error).__name__,
                                                       error))
        return error_response(405 if path_known else 404)

    def _wait(self, seconds):
        """Waits, but ends the answer at once (ClientGone) when the client
        closes its connection meanwhile, so that a stalled or slowed answer
        does not keep a connection counted open that is gone."""
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return
            readable, _, _ = select.select([self.connection], [], [], left)
            if not readable:
                return
            try:
                waiting = self.connection.recv(1, socket.MSG_PEEK)
            except BlockingIOError:
                continue
            if not waiting:
                raise ClientGone()
            # The client sent its next request early; it waits its turn.
            time.sleep(max(0.0, deadline - time.monotonic()))
            return

    def _write(self, block):
        """Sends a block, counting each byte the socket took. An origin
        that cuts after so many bytes lets only those go, and this answer
        then ends with its connection (OriginCut)."""
        view = memoryview(block)
        cut = False
        if self.origin is not None:
            allowed, cut = self.origin.take(len(view))
            view = view[:allowed]
        while view:
            count = self.connection.send(view)
            self.body_sent += count
            view = view[count:]
        if cut:
            # Every connection of the origin ends here, this one too.
            self.origin.stop()
            raise OriginCut()

    def _write_file(self, path, offset, count):
        """Sends part of a file with sendfile, counting as it goes."""
        with open(path, "rb") as stream:
            if not hasattr(os, "sendfile") or \
                    self.connection.gettimeout() is not None:
                self.body_sent += self.connection.sendfile(stream, offset,
                                                           count)
                return
            while count > 0:
                done = os.sendfile(self.connection.fileno(), stream.fileno(),
                                   offset, min(count, 1 << 20))
                if done == 0:
                    return
                self.body_sent += done
                offset += done
                count -= done

    def _links(self, request, fault):
        """The shared links this answer's body goes over."""
        buckets = []
        if fault is not None and fault.linkrate:
            buckets.append(self.maker.link_buckets.get(request.namespace,
                                                       fault.linkrate))
        if not request.path.startswith("/_test/"):
            if self.maker.link_bucket is not None:
                buckets.append(self.maker.link_bucket)
            origin_link = (self.origin.link_bucket
                           if self.origin is not None else None)
            if origin_link is not None:
                buckets.append(origin_link)
        return buckets

    def _send(self, request, response):
        """Sends the answer with the request's faults and range applied,
        keeping the body bytes sent in ``body_sent`` and the status in
        ``answer_status`` as it goes."""
        fault = request.fault
        if fault is not None and fault.delay:
            self._wait(fault.delay)
        if fault is not None and fault.loop:
            # The address as the client sent it, query and all, so that the
            # client is sent back to the same answer.
            response = Response(302, b"", headers=[("Location", self.path)])
        elif fault is not None and fault.status is not None:
            response = error_response(fault.status)
            if fault.retryafter is not None:
                response.headers.append(("Retry-After",
                                         str(fault.retryafter)))

        entity = response.entity
        if fault is not None and fault.flip is not None:
            entity = FlippedEntity(entity, fault.flip)
        if fault is not None and fault.size is not None:
            entity = ResizedEntity(entity, fault.size)
        elif fault is not None and fault.pad:
            entity = ResizedEntity(entity, entity.size + fault.pad)

        status = response.status
        headers = list(response.headers)
        first, count = 0, entity.size
        honour_ranges = response.ranges and not (fault and fault.norange)
        if honour_ranges and status == 200 and request.method in ("GET",
                                                                 "HEAD"):
            headers.append(("Accept-Ranges", "bytes"))
            wanted = parse_range(self.headers.get("Range"), entity.size)
            if wanted == "unsatisfiable":
                headers = [("Content-Range", "bytes */%d" % entity.size)]
                response = error_response(416)
                entity = response.entity
                status, first, count = 416, 0, entity.size
            elif wanted is not None:
                first, last = wanted
                status, count = 206, last - first + 1
                headers.append(("Content-Range", "bytes %d-%d/%d" % (
                    first, last, entity.size)))

        announced = count
        if fault is not None and fault.length is not None:
            announced = fault.length
        self.answer_status = status
        self.send_response(status)
        self.send_header("Content-Type", response.content_type)
        self.send_header("Content-Length", str(announced))
        for name, value in headers:
            self.send_header(name, value)
        if fault is not None and fault.closes_connection:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if request.method == "HEAD":
            return

        # drop:N holds for every request it applies to, ranged ones too:
        # each gets at most N body bytes, then the connection closes.
        limit = count
        if fault is not None and fault.drop is not None:
            limit = min(count, fault.drop)
        stall_at = None
        if fault is not None and fault.stall:
            stall_at = min(fault.stallat, limit)

        rate = fault.rate if fault is not None and fault.rate else None
        buckets = self._links(request, fault)
        sent = 0
        started = time.monotonic()
        cuts = self.origin is not None and self.origin.cuts
        if stall_at is None and rate is None and not buckets and \
                limit == count and entity.path is not None and \
                type(entity) is Entity and not cuts:
            self._write_file(entity.path, first, count)
        else:
            while sent < limit or stall_at == sent:
                if stall_at == sent:
                    self._wait(fault.stall)
                    stall_at = None
                    continue
                step = min(_SEND_BLOCK, limit - sent)
                if stall_at is not None:
                    step = min(step, stall_at - sent)
                if rate is not None:
                    # Blocks of a tenth of a second, each sent when the
                    # bytes before it have had their time.
                    step = max(1, min(step, rate // 10))
                    due = started + sent / rate
                    now = time.monotonic()
                    if due > now:
                        self._wait(due - now)
                for bucket in buckets:
                    step = min(step, bucket.block)
                block = entity.read(first + sent, step)
                if not block:
                    break
                for bucket in buckets:
                    self._wait(bucket.take(len(block)))
                self._write(block)
                sent += len(block)
        if fault is not None and fault.drop is not None and limit < count:
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def parse_range(header, size):
    """(first, last) of a single "bytes=" range, "unsatisfiable", or None
    when there is no usable Range header (the whole body is served)."""
    if not header:
        return None
    match = re.match(r"^\s*bytes\s*=\s*(\d*)\s*-\s*(\d*)\s*$", header)
    if not match or (match.group(1) == "" and match.group(2) == ""):
        return None
    if match.group(1) == "":
        suffix = int(match.group(2))
        if suffix == 0:
            return "unsatisfiable"
        return max(size - suffix, 0), size - 1
    first = int(match.group(1))
    last = int(match.group(2)) if match.group(2) else size - 1
    if match.group(2) and last < first:
        return None
    if first >= size:
        return "unsatisfiable"
    return first, min(last, size - 1)


PATTERN_PERIOD = 65521  # a prime: no power of two is a multiple of it


def pattern_bytes(size, seed):
    """Test content that needs no upload: a block of PATTERN_PERIOD bytes
    from a xorshift32 stream, repeated. A piece moved by any power-of-two
    offset (a range put in the wrong place, the file's start sent for every
    range) differs from the true content. tests/support has the same."""
    x = (seed * 2654435761 + 1) & 0xFFFFFFFF or 1
    block = bytearray(PATTERN_PERIOD)
    for index in range(PATTERN_PERIOD):
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        block[index] = x & 0xFF
    whole, rest = divmod(size, PATTERN_PERIOD)
    return bytes(block) * whole + bytes(block[:rest])


def md5_hex(data):
    return hashlib.md5(data).hexdigest()
