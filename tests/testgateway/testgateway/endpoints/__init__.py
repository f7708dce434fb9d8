"""Endpoint modules. Importing this package registers every handler with the registry;
a module for new endpoints is added to the import list below."""

from . import (access_log_api, account_api, challenge_api, diagnostics, identity_api,
               postlogin_api, session_api, tunnel_api)

__all__ = ["access_log_api", "account_api", "challenge_api", "diagnostics", "identity_api",
           "postlogin_api", "session_api", "tunnel_api"]
