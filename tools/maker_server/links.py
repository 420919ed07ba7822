"""Links: bandwidth shared by many connections.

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
