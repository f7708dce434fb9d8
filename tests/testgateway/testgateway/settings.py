"""The shared settings file (config/settings.json) as the gateway reads it.

The client compiles the same file in. Each entry is {"value": ..., "doc": ...}; a file named
by CORE_SETTINGS_FILE may override single entries, exactly as on the client side, so a test
that shortens or changes a value for the client changes it for the gateway too.
"""

import json
import os
from pathlib import Path

_REPO_ROOT = Path(__file__).resolve().parents[3]
DEFAULT_SETTINGS_FILE = _REPO_ROOT / "config" / "settings.json"


def _entries(path):
    with open(path, "r", encoding="utf-8") as f:
        doc = json.load(f)
    out = {}
    for key, entry in doc.items():
        if key.startswith("_"):
            continue
        if isinstance(entry, dict) and "value" in entry:
            out[key] = entry["value"]
    return out


class Settings:
    """Read-only view of the shared values, with the same override rule as the client."""

    def __init__(self, path=None, override_path=None):
        self.path = Path(path) if path else DEFAULT_SETTINGS_FILE
        self._values = _entries(self.path)
        if override_path is None:
            override_path = os.environ.get("CORE_SETTINGS_FILE")
        if override_path:
            try:
                self._values.update(_entries(override_path))
            except (OSError, ValueError):
                # An unreadable override keeps the built-in values, as the client does.
                pass

    def get(self, key):
        if key not in self._values:
            raise KeyError("missing setting \"%s\" in %s" % (key, self.path))
        return self._values[key]

    def string(self, key):
        value = self.get(key)
        if not isinstance(value, str):
            raise TypeError("setting \"%s\" is not a string" % key)
        return value

    # The values the gateway needs, named after what they are for.
    @property
    def iv_string(self):
        return self.string("iv_string")

    @property
    def salt_agent(self):
        return self.string("salt_agent")

    @property
    def salt_private(self):
        return self.string("salt_private")

    @property
    def handshake_prefix(self):
        return self.string("handshake_prefix")

    @property
    def handshake_gcm_iv(self):
        return self.string("handshake_gcm_iv")

    @property
    def pkcs12_password_b64(self):
        return self.string("pkcs12_password_b64")


_default = None


def default_settings():
    global _default
    if _default is None:
        _default = Settings()
    return _default
