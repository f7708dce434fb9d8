#!/usr/bin/python3
"""Entry point of the test gateway for tests and people: python3 run_gateway.py --help."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from testgateway.cli import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main())
