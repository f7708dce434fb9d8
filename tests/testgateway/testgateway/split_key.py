"""Split keys: the client's ten-line text and the gateway's half of the same key.

The gateway issues a split key per agent (application installation) and per user. The
client's text carries its RSA private key and the gateway's RSA public key; the gateway keeps
its RSA private key, the client's public key and the texts both MACs cover.
"""

import base64
import re
import uuid as uuidlib
from dataclasses import asdict, dataclass, field

from . import crypto

UUID_RE = re.compile(r"^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$")
VERSION_MARKER = "V6"


@dataclass
class GatewayKey:
    """The gateway's record of one split key, looked up by UUID in the handshake."""
    uuid: str
    id: str
    label: str
    curve: str
    number: int
    shared_text: str
    gateway_public_key: str        # line 9 of the client's text, as written there
    gateway_private_pem: str
    client_public_pem: str
    kind: str = "agent"            # "agent" or "user"
    user_id: str = ""
    extra_text: str = "-"
    meta: dict = field(default_factory=dict)

    def to_json(self):
        return asdict(self)

    @classmethod
    def from_json(cls, doc):
        known = {k: doc[k] for k in cls.__dataclass_fields__ if k in doc}
        return cls(**known)

    def gateway_private_key(self):
        return crypto.load_private_pem(self.gateway_private_pem.encode("ascii"))

    def client_public_key(self):
        return crypto.load_public_pem(self.client_public_pem.encode("ascii"))


def generate(key_id, label, curve="prime256v1", kind="agent", user_id="", number=1,
             shared_text=None, extra_text="-", key_uuid=None):
    """Returns (client split-key text, GatewayKey)."""
    if not key_id or "\n" in key_id or "\r" in key_id or len(key_id) > 512:
        raise ValueError("key id must be 1..512 characters on one line")
    if not label or len(label) > 32:
        raise ValueError("label must be 1..32 characters")
    crypto.curve_by_name(curve)
    key_uuid = (key_uuid or str(uuidlib.uuid4())).lower()
    client_rsa = crypto.rsa_generate()
    gateway_rsa = crypto.rsa_generate()
    shared_text = shared_text or crypto.random_token(32)
    gw_pub_line = base64.b64encode(crypto.public_pem(gateway_rsa.public_key())).decode("ascii")
    client_priv_line = base64.b64encode(crypto.private_pem(client_rsa)).decode("ascii")
    lines = [key_uuid, key_id, VERSION_MARKER, label, curve, str(number), client_priv_line,
             shared_text, gw_pub_line, extra_text]
    for line in lines:
        # Blank lines are skipped by the reader, so every line must carry text.
        if not line or "\n" in line or "\r" in line:
            raise ValueError("split-key lines must be non-empty single lines")
    text = "\n".join(lines) + "\n"
    gw = GatewayKey(uuid=key_uuid, id=key_id, label=label, curve=curve, number=number,
                    shared_text=shared_text, gateway_public_key=gw_pub_line,
                    gateway_private_pem=crypto.private_pem(gateway_rsa).decode("ascii"),
                    client_public_pem=crypto.public_pem(client_rsa.public_key()).decode("ascii"),
                    kind=kind, user_id=user_id, extra_text=extra_text)
    return text, gw


def parse(text):
    """Parses a version-2 client text into a dict of its ten fields (ValueError otherwise)."""
    lines = [l for l in re.split(r"[\r\n]+", text)]
    if text[:1] in ("\r", "\n"):
        raise ValueError("text starts with a line break")
    # Every one of the ten lines must be followed by a line break.
    if not re.match(r"^(?:[^\r\n]+[\r\n]+){10}", text):
        raise ValueError("fewer than ten terminated lines")
    lines = [l for l in lines if l][:10]
    if not UUID_RE.match(lines[0]):
        raise ValueError("first line is not a UUID")
    if lines[2].upper() != VERSION_MARKER:
        raise ValueError("not a version-2 key")
    names = ["uuid", "id", "version", "label", "curve", "number", "client_private_key",
             "shared_text", "gateway_public_key", "extra_text"]
    out = dict(zip(names, lines))
    out["uuid"] = out["uuid"].lower()
    out["number"] = int(out["number"])
    return out
