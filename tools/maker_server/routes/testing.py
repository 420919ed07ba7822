"""Endpoints for tests: upload or generate fixture files in a namespace, set a
standing fault on one of its paths or folders, read a namespace's request
log and link record, forget a namespace, redirect to an address, check that
the server is up. These requests are not logged themselves."""

from .. import core
from .. import faults

_SPACE = r"(?P<space>%s)" % core.NAMESPACE_PATTERN


def register(app):
    def ping(request):
        return core.Response(200, b"ok\n")

    def put_file(request):
        space, relative = request.params["space"], request.params["path"]
        if app.store.put(space, relative, request.body) is None:
            return core.error_response(400, "bad namespace or path")
        return core.json_response({"size": len(request.body),
                                   "md5": core.md5_hex(request.body)}, 201)

    def generate(request):
        space, relative = request.params["space"], request.params["path"]
        try:
            size = int(request.query.get("size", ""))
            seed = int(request.query.get("seed", "0"))
        except ValueError:
            return core.error_response(400, "size and seed are integers")
        if size < 0 or size > 1 << 31 or not 0 <= seed < 1 << 32:
            return core.error_response(400, "size or seed out of range")
        data = core.pattern_bytes(size, seed)
        if app.store.put(space, relative, data) is None:
            return core.error_response(400, "bad namespace or path")
        return core.json_response({"size": size, "md5": core.md5_hex(data)},
                                  201)

    def standing_fault(request):
        # Applies to every request of /files/<space>/<path> (files, API and
        # receiver alike) that has no fault of its own. A path ending in "/"
        # (or none: the namespace's root) is a folder, for every request
        # below it without a standing fault nearer to it.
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
        app.standing_faults.set(space, "/files/%s/%s" % (space, relative),
                                text)
        return core.Response(204)

    def forget(request):
        space = request.params["space"]
        app.store.remove_namespace(space)
        app.log.forget(space)
        app.standing_faults.forget(space)
        app.link_buckets.forget(space)
        app.link_stats.forget(space)
        app.origins.forget(space)
        return core.Response(204)

    def log(request):
        return core.json_response(app.log.entries(request.params["space"]))

    def stats(request):
        return core.json_response(app.link_stats.snapshot(
            request.params["space"]))

    def redirect(request):
        target = request.query.get("to", "")
        return core.Response(302, b"", headers=[("Location", target)])

    app.route(["GET"], r"/_test/ping", ping)
    app.route(["GET", "POST"], r"/_test/redirect", redirect)
    app.route(["PUT", "POST"], r"/_test/files/%s/(?P<path>.+)" % _SPACE,
              put_file)
    app.route(["POST"], r"/_test/generate/%s/(?P<path>.+)" % _SPACE,
              generate)
    app.route(["PUT"], r"/_test/fault/%s/(?P<path>.*)" % _SPACE,
              standing_fault)
    app.route(["DELETE"], r"/_test/files/%s" % _SPACE, forget)
    app.route(["GET"], r"/_test/log/%s" % _SPACE, log)
    app.route(["GET"], r"/_test/stats/%s" % _SPACE, stats)
