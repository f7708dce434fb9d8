"""Endpoint modules. Importing this package registers every handler with the registry;
a module for new endpoints is added to the import list below."""

from . import (access_code_api, access_log_api, account_api, challenge_api, diagnostics,
               identity_api, idv_bio_api, login_id_api, notification_api, postlogin_api,
               session_api, signing_api, transaction_api, tunnel_api)

__all__ = ["access_code_api", "access_log_api", "account_api", "challenge_api", "diagnostics",
           "identity_api", "idv_bio_api", "login_id_api", "notification_api", "postlogin_api",
           "session_api", "signing_api", "transaction_api", "tunnel_api"]
