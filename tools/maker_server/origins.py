"""Origins: more listening ports of one server, each playing another server
of the maker (a primary download server, a mirror, a CDN region), with
faults and a link of its own that a test sets and changes while a client
runs.

An origin serves what the server serves (every route, every namespace's
files), so a tree published once is served by every origin at the same
paths; a test that wants another tree on one origin publishes it in another
namespace. What is the origin's own:

    up          it listens on its port; down, the port is closed (a
                connection is refused) and every connection it has open is
                cut, as when a server stops
    faults      fault switches for every request that reaches it (the
                namespace's own standing faults still apply below them),
                and standing faults of its own on paths and folders
    link        a link of its own, shared by every answer it sends
    cut         after N more body bytes (all its connections together) it
                cuts every connection and goes down: a server that fails
                mid-transfer and then refuses

An origin belongs to one namespace: it goes when the namespace is forgotten.
Its requests are logged in the namespace they name, with the origin's name.

Locks: an Origin's lock guards its state; Origins' lock guards the table.
Neither is held while a server starts or stops, which waits for its thread.
"""

import socket
import threading

from . import faults
from . import links


class OriginError(ValueError):
    """A change an origin cannot make (its port is taken)."""


class Origin:
    def __init__(self, maker, namespace, name, factory):
        self.maker = maker
        self.namespace = namespace
        self.name = name
        # Makes the listening server: factory(address, origin).
        self._factory = factory
        self._lock = threading.Lock()
        self._server = None
        self._thread = None
        self._port = 0
        self._connections = set()
        # Standing faults of the origin: "/" covers every request.
        self.standing_faults = faults.StandingFaults()
        self._fault_text = ""
        self.fault_counter = faults.FaultCounter()
        self.link_bucket = None
        self._link_rate = 0
        self._cut_left = None
        self._body_bytes = 0
        self._requests = 0
        self.start()

    # ---------------------------------------------------------------- up

    @property
    def port(self):
        return self._port

    @property
    def url(self):
        return "http://%s:%d" % (self.maker.server_address[0], self._port)

    @property
    def up(self):
        with self._lock:
            return self._server is not None

    def start(self):
        """Listens again, on the port it had (a free one the first time)."""
        with self._lock:
            if self._server is not None:
                return
            if self._cut_left == 0:
                self._cut_left = None  # spent: up again, it cuts no more
            try:
                server = self._factory((self.maker.server_address[0],
                                        self._port), self)
            except OSError as error:
                raise OriginError("cannot listen on port %d: %s"
                                  % (self._port, error))
            self._port = server.server_address[1]
            self._server = server
            self._thread = threading.Thread(
                target=server.serve_forever, kwargs={"poll_interval": 0.05},
                name="origin-%s-%s" % (self.namespace, self.name),
                daemon=True)
            self._thread.start()

    def stop(self):
        """Stops listening and cuts every connection of the origin."""
        with self._lock:
            server, thread = self._server, self._thread
            self._server = self._thread = None
            connections = list(self._connections)
        if server is None:
            return
        server.shutdown()
        server.server_close()
        if thread is not threading.current_thread():
            thread.join()
        for connection in connections:
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def opened(self, connection):
        """Counts a connection the origin accepted; False when it went down
        meanwhile (the connection is then not served)."""
        with self._lock:
            if self._server is None:
                return False
            self._connections.add(connection)
            return True

    def closed(self, connection):
        with self._lock:
            self._connections.discard(connection)

    # ---------------------------------------------------------------- faults

    def set(self, up=None, fault=None, link_rate=None, cut_after=None):
        """Changes what is given (None leaves it): up, the fault text for
        every request ("" removes it), the link's rate (0: none), the bytes
        after which it cuts (0 or "": never)."""
        if fault is not None:
            if fault:
                faults.Fault(fault)  # a bad text raises FaultError
            self.standing_faults.set(self.namespace, "/", fault)
            with self._lock:
                self._fault_text = fault
        with self._lock:
            if link_rate is not None:
                self._link_rate = link_rate
                self.link_bucket = (links.LinkBucket(link_rate)
                                    if link_rate else None)
            if cut_after is not None:
                self._cut_left = cut_after or None
        if up is True:
            self.start()
        elif up is False:
            self.stop()

    def fault_text(self, path):
        """The origin's fault text for a request path: the nearest standing
        fault of its own, else the one for every request; None for none."""
        return self.standing_faults.get(path)

    @property
    def cuts(self):
        with self._lock:
            return self._cut_left is not None

    def take(self, count):
        """Of ``count`` body bytes about to be sent, how many may go before
        the origin cuts, and whether it cuts once they are sent (the caller
        then sends them and calls stop)."""
        with self._lock:
            if self._cut_left is None:
                return count, False
            # Once spent, every answer still on its way ends too.
            allowed = min(count, self._cut_left)
            self._cut_left -= allowed
            return allowed, self._cut_left == 0

    # ---------------------------------------------------------------- record

    def served(self, body_bytes):
        with self._lock:
            self._requests += 1
            self._body_bytes += body_bytes

    def state(self):
        with self._lock:
            return {
                "name": self.name,
                "namespace": self.namespace,
                "url": "http://%s:%d" % (self.maker.server_address[0],
                                         self._port),
                "port": self._port,
                "up": self._server is not None,
                "fault": self._fault_text,
                "link_rate": self._link_rate,
                "cut_left": self._cut_left,
                "requests": self._requests,
                "body_bytes": self._body_bytes,
                "open_connections": len(self._connections),
            }


class Origins:
    """The origins of a server, by namespace and name."""

    def __init__(self, maker, factory):
        self._maker = maker
        self._factory = factory
        self._lock = threading.Lock()
        self._origins = {}

    def get(self, namespace, name):
        with self._lock:
            return self._origins.get((namespace, name))

    def create(self, namespace, name):
        """The origin of that name, made and listening when it is new;
        (origin, made)."""
        with self._lock:
            origin = self._origins.get((namespace, name))
            if origin is not None:
                return origin, False
        made = Origin(self._maker, namespace, name, self._factory)
        with self._lock:
            origin = self._origins.setdefault((namespace, name), made)
        if origin is not made:
            made.stop()
            return origin, False
        return origin, True

    def remove(self, namespace, name):
        with self._lock:
            origin = self._origins.pop((namespace, name), None)
        if origin is not None:
            origin.stop()
        return origin is not None

    def forget(self, namespace):
        with self._lock:
            gone = [key for key in self._origins if key[0] == namespace]
            origins = [self._origins.pop(key) for key in gone]
        for origin in origins:
            origin.stop()

    def close(self):
        with self._lock:
            origins = list(self._origins.values())
            self._origins = {}
        for origin in origins:
            origin.stop()
