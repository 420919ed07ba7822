"""Route modules of the maker server.

Each module has ``register(app)``, which adds its routes with
``app.route(methods, pattern, handler)``. To add a server of the maker, write
a module here and add it to MODULES.
"""

from . import analytics
from . import api
from . import echo
from . import files
from . import origins
from . import testing

MODULES = [
    testing,
    origins,
    files,
    echo,
    analytics,
    api,
]


def register_all(app):
    for module in MODULES:
        module.register(app)
