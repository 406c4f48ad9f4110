"""kavro.cytext: whole texts segmented without the GIL, and segment's rules.

The module is native, and lives in the library of kavro.cykavro: that one
shared object holds both modules' init functions, so that the two share one
state (one set of caches, one count of index generations, one free list).
This file only loads the module ``kavro.cytext`` from kavro.cykavro's file
and puts it in its own place in ``sys.modules``; the interpreter opens a
library once per path, so the module's code is kavro.cykavro's own. (A
second file name for the library would be a second copy, loaded apart, with
globals of its own.) Its names are those of kavro/cytext.pyi.
"""

import sys
from importlib.machinery import ExtensionFileLoader
from importlib.util import module_from_spec, spec_from_file_location

from . import cykavro as _cykavro


def _load():
    loader = ExtensionFileLoader(__name__, _cykavro.__file__)
    spec = spec_from_file_location(__name__, _cykavro.__file__, loader=loader)
    module = module_from_spec(spec)
    sys.modules[__name__] = module
    try:
        loader.exec_module(module)
    except BaseException:
        del sys.modules[__name__]
        raise


_load()
