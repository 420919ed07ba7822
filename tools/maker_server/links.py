"""Links: bandwidth shared by many connections, and the record of what went
over them (connections open at once, body bytes per path), per namespace.

A download spread over several connections is only slowed as a whole when
the connections share one budget; ``rate:B`` limits each connection on its
own, a ``LinkBucket`` limits all of them together.
"""

import threading
import time

# The most a link sends at once after standing idle.
MAX_BURST = 64 * 1024


class LinkBucket:
    """A link of ``rate`` bytes a second: a token bucket holding at most
    ``burst`` bytes. A sender takes tokens for a block before it sends the
    block. When the bucket is short, the tokens are borrowed from the time
    to come and the sender waits until they would have arrived; senders
    thereby queue behind each other, and whatever the number of connections,
    the link never carries more than ``burst + rate * seconds``."""

    def __init__(self, rate, burst=None):
        if rate <= 0:
            raise ValueError("a link's rate is positive")
        self.rate = rate
        self.burst = burst or max(1, min(MAX_BURST, rate // 10))
        self._lock = threading.Lock()
        self._tokens = float(self.burst)
        self._last = time.monotonic()

    @property
    def block(self):
        """The largest block worth taking at once."""
        return self.burst

    def take(self, count):
        """Takes ``count`` bytes' worth of tokens; returns the seconds to
        wait before sending them."""
        with self._lock:
            now = time.monotonic()
            self._tokens = min(float(self.burst),
                               self._tokens + (now - self._last) * self.rate)
            self._last = now
            self._tokens -= count
            if self._tokens >= 0:
                return 0.0
            return -self._tokens / self.rate


class LinkBuckets:
    """The links of the ``linkrate`` switch: one per namespace and rate, so
    every request of a namespace that carries ``linkrate:B`` shares one
    budget of B bytes a second."""

    def __init__(self):
        self._lock = threading.Lock()
        self._buckets = {}

    def get(self, namespace, rate):
        with self._lock:
            bucket = self._buckets.get((namespace, rate))
            if bucket is None:
                bucket = self._buckets[(namespace, rate)] = LinkBucket(rate)
            return bucket

    def forget(self, namespace):
        with self._lock:
            for key in [key for key in self._buckets if key[0] == namespace]:
                del self._buckets[key]


class SpaceRecord:
    """What went over the links of one namespace. Changed only under the
    lock of its LinkStats."""

    def __init__(self):
        self.open = 0
        self.max = 0
        self.body_bytes = {}


class LinkStats:
    """Per namespace: the connections open now and the most open at once (a
    connection counts from its first request of the namespace until it
    closes, idle keep-alive time included), and the body bytes sent per
    path.

    Forgetting a namespace starts a new record. A connection that still
    holds the old one gives it back when it closes, without touching the new
    one, and counts again in the new record with its next request there."""

    def __init__(self):
        self._lock = threading.Lock()
        self._spaces = {}

    def record(self, namespace):
        """The namespace's current record (made when missing)."""
        with self._lock:
            record = self._spaces.get(namespace)
            if record is None:
                record = self._spaces[namespace] = SpaceRecord()
            return record

    def opened(self, record):
        with self._lock:
            record.open += 1
            record.max = max(record.max, record.open)

    def closed(self, record):
        with self._lock:
            record.open -= 1

    def add_bytes(self, record, path, count):
        with self._lock:
            record.body_bytes[path] = record.body_bytes.get(path, 0) + count

    def snapshot(self, namespace):
        with self._lock:
            record = self._spaces.get(namespace) or SpaceRecord()
            return {
                "max_connections": record.max,
                "open_connections": record.open,
                "body_bytes": dict(record.body_bytes),
            }

    def forget(self, namespace):
        with self._lock:
            self._spaces.pop(namespace, None)
