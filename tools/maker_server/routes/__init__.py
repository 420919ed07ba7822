"""Route modules of the maker server.

Each module has ``register(app)``, which adds its routes with
``app.route(methods, pattern, handler)``. To add a server of the maker, write
a module here and add it to MODULES.
"""

from . import analytics
from . import echo
from . import files
from . import testing

MODULES = [
    testing,
    files,
    echo,
    analytics,
]


def register_all(app):
    for module in MODULES:
        module.register(app)
