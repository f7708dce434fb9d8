"""Agent information: the encrypted agent identity that a connection profile carries.

Two layers, each AES-256-CFB without padding, IV = the 16-character IV string, Base64 outside:
the outer layer under the salted private key of mode 1 holds the JSON
{"agent_uuid": ..., "agent_zavrid": ...}; "agent_zavrid" is the inner layer, under the
salted private key of mode 0, holding the agent's split-key text. Both keys are the salt's
SHA-256 alone (no further data).
"""

import base64
import json

from . import crypto


def _layer(settings, mode, data, encrypt):
    key = crypto.salted_private_key(settings, mode)
    iv = settings.iv_string.encode("ascii")
    return crypto.aes_cfb(key, iv, data, encrypt)


def encrypt_layer(settings, mode, plaintext):
    return base64.b64encode(_layer(settings, mode, plaintext, True)).decode("ascii")


def decrypt_layer(settings, mode, text):
    return _layer(settings, mode, base64.b64decode(text, validate=True), False)


def build(settings, agent_uuid, split_key_text, extra=None):
    inner = encrypt_layer(settings, 0, split_key_text.encode("utf-8"))
    doc = {"agent_uuid": agent_uuid, "agent_zavrid": inner}
    if extra:
        doc.update(extra)
    return encrypt_layer(settings, 1, json.dumps(doc).encode("utf-8"))


def read(settings, agent_info_text):
    """Returns (agent_uuid, split-key text) of an agent information text."""
    doc = json.loads(decrypt_layer(settings, 1, agent_info_text).decode("utf-8"))
    key_text = decrypt_layer(settings, 0, doc["agent_zavrid"]).decode("utf-8")
    return doc["agent_uuid"], key_text
