"""Endpoints for tests: upload fixture files into a namespace, read a
namespace's request log, forget a namespace, redirect to an address, check
that the server is up. These requests are not logged themselves."""

from .. import core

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

    def forget(request):
        space = request.params["space"]
        app.store.remove_namespace(space)
        app.log.forget(space)
        return core.Response(204)

    def log(request):
        return core.json_response(app.log.entries(request.params["space"]))

    def redirect(request):
        target = request.query.get("to", "")
        return core.Response(302, b"", headers=[("Location", target)])

    app.route(["GET"], r"/_test/ping", ping)
    app.route(["GET", "POST"], r"/_test/redirect", redirect)
    app.route(["PUT", "POST"], r"/_test/files/%s/(?P<path>.+)" % _SPACE,
              put_file)
    app.route(["DELETE"], r"/_test/files/%s" % _SPACE, forget)
    app.route(["GET"], r"/_test/log/%s" % _SPACE, log)
