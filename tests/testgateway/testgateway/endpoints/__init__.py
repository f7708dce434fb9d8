"""Endpoint modules. Importing this package registers every handler with the registry;
a module for new endpoints is added to the import list below."""

from . import diagnostics, session_api

__all__ = ["diagnostics", "session_api"]
