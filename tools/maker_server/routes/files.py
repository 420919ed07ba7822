"""Files with byte ranges: the files that tests uploaded into a namespace,
at /files/<namespace>/<path>, and folders given with --mount PREFIX=FOLDER
(for the demo), at PREFIX/<path>. A file's name on disk is the bytes of
its address with the percent escapes undone, whatever their encoding."""

import os
import re

from .. import core


def _file_response(path):
    if path is None or not os.path.isfile(path):
        return core.error_response(404)
    return core.Response(200, path=path, ranges=True,
                         content_type="application/octet-stream")


def register(app):
    def uploaded(request):
        return _file_response(app.store.path(request.params["ns"],
                                             request.params["path"]))

    app.route(["GET"], r"/files/(?P<ns>%s)/(?P<path>.+)" %
              core.NAMESPACE_PATTERN, uploaded)

    for prefix, folder in app.mounts:
        def mounted(request, folder=folder):
            parts = core.safe_relative_path(request.params["path"])
            if parts is None:
                return core.error_response(404)
            return _file_response(core.disk_path(folder, parts))

        app.route(["GET"], r"%s/(?P<path>.+)" % re.escape(prefix.rstrip("/")),
                  mounted)
