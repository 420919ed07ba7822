"""Echo: answers any request with a JSON description of what arrived, so
tests can check request lines, header lines (in order, repeats kept) and
bodies. /echo/<namespace>/... logs the request in that namespace."""

import base64

from .. import core


def register(app):
    def echo(request):
        body = request.body
        return core.json_response({
            "method": request.method,
            "path": request.shown_path,
            "query": request.query_string,
            "headers": [[name, value] for name, value in
                        request.headers.items()],
            "body": body.decode("utf-8", errors="replace"),
            "body_base64": base64.b64encode(body).decode("ascii"),
            "body_length": len(body),
            "body_md5": core.md5_hex(body),
        })

    app.route(["GET", "POST", "PUT", "DELETE"],
              r"/echo(?:/(?P<ns>%s)(?:/.*)?)?" % core.NAMESPACE_PATTERN, echo)
