"""Endpoint modules. Importing this package registers every handler with the registry;
a module for new endpoints is added to the import list below."""

from . import (account_api, challenge_api, diagnostics, identity_api, postlogin_api,
               session_api)

__all__ = ["account_api", "challenge_api", "diagnostics", "identity_api", "postlogin_api",
           "session_api"]
