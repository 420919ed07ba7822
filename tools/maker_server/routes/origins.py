"""Endpoints for tests: the origins of a namespace (see origins.py). An
origin is made listening on a free port of its own and answers there as
the server does; a test changes its faults, its link and whether it
listens while a client runs. These requests are not logged themselves, and
may go to any port of the server (an origin that is down has none)."""

from .. import core
from .. import faults
from .. import origins

_SPACE = r"(?P<space>%s)" % core.NAMESPACE_PATTERN
_NAME = r"(?P<name>%s)" % core.NAMESPACE_PATTERN


def _switch(value, name):
    """A 0/1 switch of the query."""
    if value not in ("0", "1"):
        raise ValueError("%s wants 0 or 1" % name)
    return value == "1"


def _count(value, name):
    """A byte count of the query: "" and 0 for none."""
    if value == "":
        return 0
    number = int(value)
    if number < 0:
        raise ValueError("%s wants a byte count" % name)
    return number


def register(app):
    def origin_of(request):
        return app.origins.get(request.params["space"],
                               request.params["name"])

    def make(request):
        origin, made = app.origins.create(request.params["space"],
                                          request.params["name"])
        return core.json_response(origin.state(), 201 if made else 200)

    def change(request):
        origin = origin_of(request)
        if origin is None:
            return core.error_response(404, "no such origin")
        query = request.query
        try:
            up = _switch(query["up"], "up") if "up" in query else None
            rate = (_count(query["linkrate"], "linkrate")
                    if "linkrate" in query else None)
            cut = (_count(query["cutafter"], "cutafter")
                   if "cutafter" in query else None)
            # "switches", as for standing faults: a "fault" of the query
            # would break this request itself.
            origin.set(up=up, fault=query.get("switches"), link_rate=rate,
                       cut_after=cut)
        except (ValueError, faults.FaultError) as error:
            return core.error_response(400, str(error))
        except origins.OriginError as error:
            return core.error_response(409, str(error))
        return core.json_response(origin.state())

    def state(request):
        origin = origin_of(request)
        if origin is None:
            return core.error_response(404, "no such origin")
        return core.json_response(origin.state())

    def remove(request):
        if not app.origins.remove(request.params["space"],
                                  request.params["name"]):
            return core.error_response(404, "no such origin")
        return core.Response(204)

    def standing_fault(request):
        # As /_test/fault/<space>/<path>, for the requests that reach this
        # origin only.
        origin = origin_of(request)
        if origin is None:
            return core.error_response(404, "no such origin")
        space, relative = request.params["space"], request.params["path"]
        if relative and core.safe_relative_path(
                relative[:-1] if relative.endswith("/") else relative) is None:
            return core.error_response(400, "bad path")
        text = request.query.get("switches", "")
        if text:
            try:
                faults.Fault(text)
            except faults.FaultError as error:
                return core.error_response(400, str(error))
        origin.standing_faults.set(space, "/files/%s/%s" % (space, relative),
                                   text)
        return core.Response(204)

    base = r"/_test/origin/%s/%s" % (_SPACE, _NAME)
    app.route(["POST"], base, make)
    app.route(["PUT"], base, change)
    app.route(["GET"], base, state)
    app.route(["DELETE"], base, remove)
    app.route(["PUT"], base + r"/fault/(?P<path>.*)", standing_fault)
