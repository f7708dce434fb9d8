"""Fixture generator: split keys, agent information, TLS material and connection profiles.

One directory holds everything a test run needs; manifest.json names the files:

  manifest.json            what is where, plus the agent's UUID and application id
  gateway_keys.json        the gateway's halves of every split key (read by the gateway)
  agent_split_key.txt      the agent's split-key text (the client's half)
  agent_info.txt           the agent information for profiles (Base64, two CFB layers)
  users/<name>.split_key.txt  split-key texts of users (their key information)
  users.json               the users' secrets and settings for the gateway's directory:
                           password, activation code, secret questions, e-mail, mobile number,
                           biometric template, time-based-code seed
  tls/ca.pem, ca.key       the test CA (also signs the certificate requests of user sessions)
  tls/server.pem, .key     the gateway's TLS certificate (localhost, 127.0.0.1, ::1)
  tls/client.pem, .key     a TLS client certificate
  tls/client.p12.b64       that certificate as Base64 DER PKCS#12 with the CA, for profiles
  profile.json             a connection profile (written when a port is known)
"""

import base64
import json
import os
import secrets
from pathlib import Path

from . import agent_info, pki, split_key
from .settings import default_settings

MANIFEST = "manifest.json"


def _write(path, data, mode=0o600):
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    fd = os.open(str(path), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
    with os.fdopen(fd, "wb") as f:
        f.write(data)


def generate(out_dir, settings=None, app_id="com.example.qora.testclient", users=(),
             curve="prime256v1", tls=True, server_names=("localhost", "127.0.0.1", "::1"),
             host="127.0.0.1", port=None):
    """Writes a fresh fixture directory and returns it loaded."""
    settings = settings or default_settings()
    out = Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    manifest = {"version": 1, "settings_file": str(settings.path)}

    text, gw_key = split_key.generate(app_id, "agent", curve=curve, kind="agent")
    _write(out / "agent_split_key.txt", text)
    info = agent_info.build(settings, gw_key.uuid, text)
    _write(out / "agent_info.txt", info + "\n")
    keys = [gw_key]
    manifest["agent"] = {"uuid": gw_key.uuid, "app_id": app_id, "curve": curve,
                         "split_key_file": "agent_split_key.txt",
                         "agent_info_file": "agent_info.txt", "agent_info": info}

    manifest["users"] = {}
    directory = {}
    for i, name in enumerate(users):
        utext, ukey = split_key.generate(name, "user", curve=curve, kind="user", user_id=name)
        rel = "users/%s.split_key.txt" % name
        _write(out / rel, utext)
        keys.append(ukey)
        manifest["users"][name] = {"uuid": ukey.uuid, "id": name, "split_key_file": rel}
        directory[name] = user_record(name, i)
    _write(out / "users.json", json.dumps(directory, indent=1))
    manifest["users_file"] = "users.json"

    _write(out / "gateway_keys.json",
           json.dumps({"keys": [k.to_json() for k in keys]}, indent=1))
    manifest["gateway_keys_file"] = "gateway_keys.json"

    ca = pki.CertificateAuthority.create()
    _write(out / "tls/ca.pem", pki.cert_pem(ca.cert), 0o644)
    _write(out / "tls/ca.key", pki.key_pem(ca.key))
    tls_doc = {"ca_cert": "tls/ca.pem", "ca_key": "tls/ca.key"}
    if tls:
        skey, scert = ca.server_certificate(tuple(server_names))
        _write(out / "tls/server.pem", pki.cert_pem(scert), 0o644)
        _write(out / "tls/server.key", pki.key_pem(skey))
        ckey, ccert = ca.client_certificate("test-client")
        _write(out / "tls/client.pem", pki.cert_pem(ccert), 0o644)
        _write(out / "tls/client.key", pki.key_pem(ckey))
        password = pki.random_password()
        p12 = pki.pkcs12_b64(ckey, ccert, password, cas=[ca.cert])
        _write(out / "tls/client.p12.b64", p12 + "\n")
        tls_doc.update({"server_cert": "tls/server.pem", "server_key": "tls/server.key",
                        "client_cert": "tls/client.pem", "client_key": "tls/client.key",
                        "client_p12_file": "tls/client.p12.b64",
                        "client_p12_password": password, "server_names": list(server_names)})
    manifest["tls"] = tls_doc
    _write(out / MANIFEST, json.dumps(manifest, indent=1))
    fx = Fixtures(out)
    if port:
        fx.write_profile(host=host, port=port)
    return fx


def user_record(name, n=0):
    """Secrets and settings of one generated user (random where a real user would choose)."""
    return {
        "password": "Pw-%s-%s" % (name, secrets.token_hex(4)),
        "activation_code": "%06d" % secrets.randbelow(10 ** 6),
        "secqa": [{"question": "Name of your first pet?", "answer": "pet-" + secrets.token_hex(3)},
                  {"question": "City you were born in?", "answer": "city-" + secrets.token_hex(3)}],
        "email": "%s@example.test" % name,
        "mobile": "+1555%07d" % (1000000 + n),
        "biometric": "template-" + secrets.token_hex(8),
        "totp": {"seed": base64.b64encode(os.urandom(20)).decode("ascii")},
    }


class Fixtures:
    def __init__(self, directory):
        self.dir = Path(directory)
        with open(self.dir / MANIFEST, "r", encoding="utf-8") as f:
            self.manifest = json.load(f)

    def path(self, rel):
        return self.dir / rel

    # ---- what the gateway reads
    def gateway_keys(self):
        with open(self.path(self.manifest["gateway_keys_file"]), "r", encoding="utf-8") as f:
            return [split_key.GatewayKey.from_json(k) for k in json.load(f)["keys"]]

    def users_document(self):
        """The generated users for the gateway's directory, each with its key information."""
        doc = {}
        rel = self.manifest.get("users_file")
        if rel and self.path(rel).exists():
            with open(self.path(rel), "r", encoding="utf-8") as f:
                doc = json.load(f)
        for name, u in self.manifest.get("users", {}).items():
            entry = doc.setdefault(name, {})
            entry["key_uuid"] = u["uuid"]
            entry["key_text"] = self.path(u["split_key_file"]).read_text(encoding="utf-8")
        return doc

    def user(self, name):
        """One generated user's record (secrets in clear), for tests that play the client."""
        return self.users_document()[name]

    def ca(self):
        t = self.manifest["tls"]
        return pki.CertificateAuthority.load(self.path(t["ca_key"]).read_bytes(),
                                             self.path(t["ca_cert"]).read_bytes())

    def tls_file(self, name):
        rel = self.manifest["tls"].get(name)
        return str(self.path(rel)) if rel else None

    # ---- what the client side reads
    @property
    def agent_uuid(self):
        return self.manifest["agent"]["uuid"]

    @property
    def app_id(self):
        return self.manifest["agent"]["app_id"]

    @property
    def agent_info(self):
        return self.manifest["agent"]["agent_info"]

    def agent_split_key_text(self):
        return self.path(self.manifest["agent"]["split_key_file"]).read_text(encoding="utf-8")

    def user_split_key_text(self, name):
        return self.path(self.manifest["users"][name]["split_key_file"]).read_text(
            encoding="utf-8")

    def client_p12(self):
        t = self.manifest["tls"]
        if "client_p12_file" not in t:
            return None, None
        return self.path(t["client_p12_file"]).read_text().strip(), t["client_p12_password"]

    def profile_document(self, host, port, name="TestGateway", ssl=False, client_cert=True):
        doc = {"Zavrids": [{"Name": name, "Zavrid": self.agent_info}],
               "Profiles": [{"Name": name, "Host": host, "Port": str(port), "Zavrid": name}]}
        if ssl:
            p12, password = self.client_p12() if client_cert else ("EMPTY", "")
            doc["SSL"] = [{"Name": name + "-ssl", "certificate": p12 or "EMPTY",
                           "password": password or "", "Enable": 1}]
            doc["Profiles"][0]["SSLCertificate"] = name + "-ssl"
        return doc

    def write_profile(self, host, port, path=None, **kw):
        path = Path(path) if path else self.dir / "profile.json"
        _write(path, json.dumps(self.profile_document(host, port, **kw), indent=1))
        return path
