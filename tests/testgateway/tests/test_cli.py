"""The command line as C++ tests use it: start on a free port, one JSON line, the control port,
commands on stdin, a clean end on SIGTERM and on stdin EOF; the fixture and profile commands."""

import base64
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import unittest

import common
from testgateway import GatewayProcess, agent_info
from testgateway.settings import Settings

RUN = os.path.join(common.GATEWAY_DIR, "run_gateway.py")


def run(*args):
    out = subprocess.run([sys.executable, RUN] + list(args), stdout=subprocess.PIPE, check=True)
    return json.loads(out.stdout)


class CommandLine(unittest.TestCase):
    def test_serve_with_a_scenario_file_and_stop_on_sigterm(self):
        fx = common.fixtures()
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            json.dump({"server_name": "gw-from-file", "replies": [
                {"path": "/createSession.htm", "return_code": 1114, "times": 1}]}, f)
        self.addCleanup(os.unlink, f.name)
        p = GatewayProcess(["--fixtures", str(fx.dir), "--scenario", f.name]).start()
        try:
            info = p.info
            self.assertEqual((info["event"], info["host"], info["tls"]),
                             ("listening", "127.0.0.1", False))
            self.assertEqual(info["agent_uuid"], fx.agent_uuid)
            with open(info["profile"]) as pf:
                profile = json.load(pf)
            self.assertEqual(profile["Profiles"][0]["Port"], str(info["port"]))
            self.assertEqual(profile["Zavrids"][0]["Zavrid"], fx.agent_info)
            c = common.client(p)
            c.handshake_sessionless(fx.agent_split_key_text())
            r = c.request("/createSession.htm", [("HOST", "x")])
            self.assertEqual((r.return_code, r.h["auth-server-name"]), (1114, "gw-from-file"))
            self.assertEqual(p.wait_requests("/createSession.htm"), 1)
            self.assertEqual(p.requests()[0]["headers"], [["HOST", "x"]])
            self.assertEqual(p.command({"cmd": "nonsense"})["ok"], False)
        finally:
            rc = p.stop("sigterm")
        self.assertEqual(rc, 0)

    def test_stdin_commands_and_exit_on_stdin_close(self):
        proc = subprocess.Popen([sys.executable, RUN, "serve", "--tls", "--client-cert",
                                 "optional", "--control-port", "none"],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            info = json.loads(proc.stdout.readline())
            self.assertTrue(info["tls"])
            self.assertIsNone(info["control_port"])
            proc.stdin.write(b'{"cmd": "ping"}\n{"cmd": "info"}\nnot json\n')
            proc.stdin.flush()
            answers = [json.loads(proc.stdout.readline()) for _ in range(3)]
            self.assertEqual([a["ok"] for a in answers], [True, True, False])
            self.assertIn("/createSession.htm", answers[1]["paths"])
            # TLS with the generated test CA: the profile carries the client certificate.
            ctx = ssl.create_default_context(cafile=info["ca_cert"])
            with socket.create_connection(("127.0.0.1", info["port"])) as s:
                with ctx.wrap_socket(s, server_hostname="localhost") as t:
                    self.assertTrue(t.version().startswith("TLS"))
            with open(info["profile"]) as pf:
                profile = json.load(pf)
            self.assertEqual(profile["SSL"][0]["Enable"], 1)
            fixtures_dir = info["fixtures"]
            self.assertTrue(os.path.isdir(fixtures_dir))
        finally:
            proc.stdin.close()
            rc = proc.wait(20)
            proc.stdout.close()
        self.assertEqual(rc, 0)
        self.assertFalse(os.path.exists(fixtures_dir))   # generated fixtures are removed

    def test_plain_port_serves_keep_alive_http_without_a_handshake(self):
        p = GatewayProcess(["--plain-port", "0"]).start()
        try:
            port = p.info["plain_port"]
            self.assertNotEqual(port, p.info["port"])
            with socket.create_connection(("127.0.0.1", port)) as s:
                f = s.makefile("rb")
                for body in (b"one", b"second"):  # one connection, two requests
                    s.sendall(b"POST /__testgw/echo HTTP/1.1\r\nHOST: x\r\nContent-Length: %d\r\n\r\n%s"
                              % (len(body), body))
                    self.assertEqual(f.readline(), b"HTTP/1.1 200 OK\r\n")
                    length = None
                    for line in iter(f.readline, b"\r\n"):
                        name, _, value = line.partition(b":")
                        if name.strip().lower() == b"content-length":
                            length = int(value)
                    self.assertEqual(f.read(length), body)
            reqs = p.requests("/__testgw/echo")
            self.assertEqual(len(reqs), 2)
            self.assertEqual(reqs[0]["conn"], reqs[1]["conn"])
            self.assertIsNone(reqs[0]["handshake_form"])
            conns = [c for c in p.connections() if c["conn"] == reqs[0]["conn"]]
            self.assertTrue(conns and conns[0].get("plain"))
        finally:
            self.assertEqual(p.stop("sigterm"), 0)
        q = GatewayProcess().start()
        try:
            self.assertIsNone(q.info["plain_port"])
        finally:
            q.stop("sigterm")

    def test_fixture_profile_and_agent_info_commands(self):
        with tempfile.TemporaryDirectory() as d:
            out = run("fixtures", "--out", d, "--users", "bob,carol", "--curve", "secp384r1")
            with open(os.path.join(d, "manifest.json")) as f:
                manifest = json.load(f)
            self.assertEqual(sorted(manifest["users"]), ["bob", "carol"])
            self.assertEqual(manifest["agent"]["curve"], "secp384r1")
            uuid_, text = agent_info.read(Settings(common.SETTINGS_FILE),
                                          manifest["agent"]["agent_info"])
            self.assertEqual(uuid_, out["agent_uuid"])
            with open(os.path.join(d, "agent_split_key.txt")) as f:
                self.assertEqual(text, f.read())
            prof = run("profile", "--fixtures", d, "--port", "4443", "--ssl", "--out",
                       os.path.join(d, "p.json"))
            with open(prof["profile"]) as f:
                p = json.load(f)
            self.assertEqual(p["Profiles"][0]["SSLCertificate"], p["SSL"][0]["Name"])
            self.assertEqual(p["SSL"][0]["password"],
                             manifest["tls"]["client_p12_password"])
            decoded = run("agent-info", "@" + os.path.join(d, "agent_info.txt"))
            self.assertEqual(decoded["agent_uuid"], out["agent_uuid"])
            # The bundle opens with its password and carries the CA for the trust store.
            with tempfile.NamedTemporaryFile() as der:
                der.write(base64.b64decode(p["SSL"][0]["certificate"]))
                der.flush()
                info = subprocess.run(["openssl", "pkcs12", "-in", der.name, "-nokeys",
                                       "-passin", "pass:" + p["SSL"][0]["password"]],
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
                self.assertEqual(info.stdout.count(b"BEGIN CERTIFICATE"), 2)


if __name__ == "__main__":
    unittest.main()
