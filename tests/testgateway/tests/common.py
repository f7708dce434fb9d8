"""Shared pieces of the gateway's own tests: import paths, one fixture directory per test
process, the shared settings values, and a reference-client session flow."""

import atexit
import json
import os
import shutil
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
GATEWAY_DIR = os.path.dirname(HERE)
REPO = os.path.dirname(os.path.dirname(GATEWAY_DIR))
SETTINGS_FILE = os.path.join(REPO, "config", "settings.json")
for p in (GATEWAY_DIR, HERE):
    if p not in sys.path:
        sys.path.insert(0, p)

import reference_client as rc  # noqa: E402
from testgateway import fixtures as fixtures_mod  # noqa: E402

SETTINGS = rc.settings_values(SETTINGS_FILE)
_fixtures = None


USERS = ["alice", "bob", "carol", "dave"]


def fixtures():
    """One fixture directory (agent, users, TLS material) for the whole test process."""
    global _fixtures
    if _fixtures is None:
        d = tempfile.mkdtemp(prefix="testgw-test-")
        atexit.register(shutil.rmtree, d, True)
        _fixtures = fixtures_mod.generate(d, users=USERS)
    return _fixtures


def client(gw, tls=None, timeout=10):
    return rc.Client("127.0.0.1", gw.port, SETTINGS, tls=tls, timeout=timeout)


def device_details(tag="NOT_AVAILABLE"):
    return json.dumps({"AppName": "qora", "AppVersion": "1.0", "OsVersion": "Debian 12",
                       "Device_Tag": tag})


def create_session(c, gw, fx, tag="NOT_AVAILABLE"):
    """Sessionless handshake with the agent key and "/createSession.htm" as the client sends it."""
    c.handshake_sessionless(fx.agent_split_key_text())
    h = [("DEVICE-DETAILS", device_details(tag)), ("HOST", "127.0.0.1:%d" % gw.port),
         ("APP-UUID", fx.agent_uuid), ("CLIENT-TIMESTAMP", time.strftime("%Y-%m-%dT%X")),
         ("API-SDK-VERSION", "25.10.03"), ("AUTH-SERVER", "127.0.0.1"), ("APP-ID", fx.app_id),
         ("ZAVRID-VERSION", "V6"),
         ("HASHF", "[MD4,MD5,MD5-SHA1,SHA-1,SHA-224,SHA-256,SHA-384,SHA-512]")]
    r = c.request("/createSession.htm", h)
    assert r.status == 200 and r.return_code == 0, (r.status, r.headers, r.body)
    doc = r.json()
    doc["ticket"] = json.loads(doc["session_ticket"])
    return doc


def token(ticket, name):
    return next(t["token"] for t in ticket["ssntoken"] if t["gw_name"] == name)


class Session:
    """Header values of a logged-in context, kept like the client keeps them."""

    def __init__(self, gw, fx, init, server_name):
        self.gw, self.fx, self.server_name = gw, fx, server_name
        self.app = init["ticket"]
        self.device_id = init["device_id"]
        self.user = None
        self.user_id = None

    def headers(self, use_user=True, **extra):
        t = self.user if (self.user and use_user) else self.app
        h = rc.standard_headers("127.0.0.1", self.gw.port, ssn_token=token(t, self.server_name),
                                session_id=(self.user or self.app)["ssnid"],
                                app_session_id=self.app["ssnid"], app_uuid=self.fx.agent_uuid,
                                app_id=self.fx.app_id, user_id=self.user_id,
                                device_id=self.device_id, device_details=device_details())
        return h + list(extra.items())

    def channel(self, use_user=True):
        c = client(self.gw)
        c.handshake_session(self.user if (self.user and use_user) else self.app,
                            self.server_name)
        return c


def app_session(gw, fx=None):
    """A new application session through the reference client: (Session, init reply)."""
    fx = fx or fixtures()
    c = client(gw)
    init = create_session(c, gw, fx)
    return Session(gw, fx, init, c.server_name), init


def scenario_file(name):
    return os.path.join(GATEWAY_DIR, "scenarios", name)


def tunnel_request(s, host, port, use_user=True, extra=()):
    """The bytes of "/createTunnel.htm" for host:port as the client asks for a tunnel: its
    standard headers without HOST, "x-source-host" and "x-source-port", no body."""
    h = [hv for hv in s.headers(use_user) if hv[0] != "HOST"]
    h += [("x-source-host", host), ("x-source-port", str(port))] + list(extra)
    return ("POST /createTunnel.htm HTTP/1.1\r\n" + "".join("%s: %s\r\n" % hv for hv in h)
            + "\r\n").encode("latin-1")


def open_tunnel(s, host, port, endpoint=None, token_name=None, early=b"", use_user=True,
                request=None, read_reply=True):
    """A session channel to one of the gateway's listeners (endpoint: {"host", "port"}, the
    main one by default) presenting the token of token_name, with the tunnel request and
    `early` bytes right behind it. Returns (client, reply or None)."""
    e = endpoint or {"host": "127.0.0.1", "port": s.gw.port}
    c = rc.Client(e["host"], e["port"], SETTINGS)
    c.handshake_session(s.user if (s.user and use_user) else s.app,
                        token_name or s.server_name)
    c.send((request if request is not None else tunnel_request(s, host, port, use_user))
           + early)
    return c, (c.response() if read_reply else None)


class GatewayCase(unittest.TestCase):
    """One gateway for all tests of a class, its records and rules cleared before each test;
    a class sets up its scenario in scenario() (a classmethod) and more in prepare()."""

    @classmethod
    def scenario(cls):
        return None

    @classmethod
    def prepare(cls):
        pass

    @classmethod
    def setUpClass(cls):
        from testgateway import TestGateway
        cls.fx = fixtures()
        cls.gw = TestGateway(scenario=cls.scenario(), fixtures=cls.fx).start()
        cls.addClassCleanup(cls.gw.stop)
        cls.prepare()

    def setUp(self):
        self.gw.clear()
