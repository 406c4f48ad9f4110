"""``python -m kavro``: the kavro command line (see kavro.cli)."""

import sys

from .cli import main

if __name__ == "__main__":
    sys.exit(main())
