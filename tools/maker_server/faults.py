"""Fault switches, given per request in the query parameter ``fault``.

The value is a comma-separated list of ``name:value`` items, for example
``fault=drop:1000,times:1``. Every switch applies to the answer of any
route, so a test can break exactly the request it wants without disturbing
the others.

    status:N    answer with status N and a small HTML page instead
    retryafter:S  with ``status``, a Retry-After header of S seconds
    delay:S     wait S seconds (a decimal) before answering
    drop:N      send the headers and N body bytes, then close the connection
    stall:S     stop for S seconds after ``stallat`` body bytes (default 0)
    stallat:N   where a stall happens
    rate:B      send the body at most B bytes per second on this connection
    linkrate:B  send the body over a link of B bytes per second that every
                request of the namespace carrying linkrate:B shares
    norange     ignore the Range header (answer 200 with the whole body)
    loop        answer 302 with the request's own address as its Location:
                a redirect loop
    size:N      serve the body cut or padded to N bytes (headers agree)
    pad:N       serve N bytes more than the body (headers agree)
    flip:N      serve the body with its byte at offset N inverted: a damaged
                copy of the same size (ranges cut from the damaged body)
    length:N    announce Content-Length N whatever is sent, then close
    times:K     apply the switches to the first K requests only (counted per
                namespace, path and fault text); later requests are served
                normally
"""

import threading

_INT_SWITCHES = ("status", "drop", "stallat", "size", "pad", "length", "times",
                 "rate", "linkrate", "retryafter", "flip")
_FLOAT_SWITCHES = ("delay", "stall")
_FLAG_SWITCHES = ("norange", "loop")


class FaultError(ValueError):
    """A fault text that cannot be read."""


class Fault:
    """The switches of one request."""

    def __init__(self, text):
        self.text = text
        self.status = None
        self.delay = 0.0
        self.drop = None
        self.stall = 0.0
        self.stallat = 0
        self.norange = False
        self.loop = False
        self.size = None
        self.pad = 0
        self.length = None
        self.times = None
        self.rate = None
        self.linkrate = None
        self.retryafter = None
        self.flip = None
        for item in text.split(","):
            item = item.strip()
            if not item:
                continue
            name, _, value = item.partition(":")
            try:
                if name in _INT_SWITCHES:
                    number = int(value)
                    if number < 0:
                        raise ValueError(value)
                    setattr(self, name, number)
                elif name in _FLOAT_SWITCHES:
                    number = float(value)
                    if number < 0:
                        raise ValueError(value)
                    setattr(self, name, number)
                elif name in _FLAG_SWITCHES and value in ("", "1"):
                    setattr(self, name, True)
                else:
                    raise FaultError("unknown fault switch: %r" % item)
            except ValueError as error:
                raise FaultError("bad fault switch %r: %s" % (item, error))

    @property
    def closes_connection(self):
        return self.drop is not None or self.length is not None


class StandingFaults:
    """Fault texts that a test set for a path or a folder of its namespace,
    applied to every request below them that carries no ``fault`` of its
    own. For requests whose address the program builds itself, where a test
    cannot add a query (the installer's download manifest, for one), and
    for breaking every file of a folder at once."""

    def __init__(self):
        self._lock = threading.Lock()
        self._texts = {}  # path or folder -> (namespace, text)

    def set(self, namespace, path, text):
        """Sets the fault text of the request path ``path`` (as the routes
        see it, decoded), kept under ``namespace``; a path ending in "/" is
        a folder and covers every path below it. An empty text removes
        it."""
        with self._lock:
            if text:
                self._texts[path] = (namespace, text)
            else:
                self._texts.pop(path, None)

    def get(self, path):
        """The text of ``path`` itself, else of the nearest folder above
        it that has one, else None."""
        with self._lock:
            entry = self._texts.get(path)
            end = len(path)
            while entry is None and end > 0:
                end = path.rfind("/", 0, end)
                if end < 0:
                    break
                entry = self._texts.get(path[:end + 1])
        return entry[1] if entry is not None else None

    def forget(self, namespace):
        with self._lock:
            self._texts = {path: entry for path, entry in self._texts.items()
                           if entry[0] != namespace}


class FaultCounter:
    """Counts the requests that carried a fault with ``times``."""

    def __init__(self):
        self._lock = threading.Lock()
        self._counts = {}

    def active(self, namespace, path, fault):
        """True when the fault applies to this request."""
        if fault.times is None:
            return True
        key = (namespace, path, fault.text)
        with self._lock:
            count = self._counts.get(key, 0) + 1
            self._counts[key] = count
        return count <= fault.times
