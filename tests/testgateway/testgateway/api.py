"""Python API: the gateway in a background thread of this process (TestGateway) or as a
subprocess driven through its control port (GatewayProcess). Both offer the same commands."""

import asyncio
import json
import signal
import socket
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

from . import fixtures as fixtures_mod
from .control import ControlServer, execute
from .scenario import Scenario
from .server import Gateway

RUN_GATEWAY = Path(__file__).resolve().parents[1] / "run_gateway.py"


class GatewayError(RuntimeError):
    pass


class Commands:
    """Convenience calls over command(); every call raises GatewayError when "ok" is false."""

    def command(self, doc):
        raise NotImplementedError

    def ok(self, doc):
        out = self.command(doc)
        if not out.get("ok"):
            raise GatewayError("%s: %s" % (doc.get("cmd"), out.get("error", out)))
        return out

    def reply(self, **rule):
        return self.ok({"cmd": "reply", "rule": rule})["ids"][0]

    def fault(self, **rule):
        return self.ok({"cmd": "fault", "rule": rule})["ids"][0]

    def configure(self, **patch):
        self.ok({"cmd": "configure", "set": patch})

    def clear(self, what="all"):
        self.ok({"cmd": "clear", "what": what})

    def requests(self, path=None, since=0):
        return self.ok({"cmd": "requests", "path": path, "since": since})["requests"]

    def problems(self, path=None, since=0):
        """What the gateway found wrong in the requests: [{"index", "path", "problem"}]."""
        return self.ok({"cmd": "problems", "path": path, "since": since})["problems"]

    def handshakes(self, since=0):
        return self.ok({"cmd": "handshakes", "since": since})["handshakes"]

    def connections(self):
        return self.ok({"cmd": "connections"})["connections"]

    def events(self):
        return self.ok({"cmd": "events"})["events"]

    def rules(self):
        return self.ok({"cmd": "rules"})

    def state(self):
        return self.ok({"cmd": "state"})

    def wait(self, what="requests", count=1, timeout_s=10, **kw):
        doc = dict(kw, cmd="wait", what=what, count=count, timeout_s=timeout_s)
        return self.ok(doc)["count"]

    def wait_requests(self, path=None, count=1, timeout_s=10):
        return self.wait("requests", count, timeout_s, path=path)

    def push(self, message, ssnid=None, kind=None):
        return self.ok({"cmd": "push", "message": message, "ssnid": ssnid,
                        "kind": kind})["pushed"]

    def end_session(self, ssnid=None, kind=None, reason="ended by the test", push=None):
        return self.ok({"cmd": "end_session", "ssnid": ssnid, "kind": kind,
                        "reason": reason, "push": push})["ended"]

    def users(self, user=None):
        out = self.ok({"cmd": "users", "user": user})
        return out["user"] if user else out["users"]

    def set_user(self, user, replace=False, **settings):
        return self.ok({"cmd": "set_user", "user": user, "set": settings,
                        "replace": replace})["user"]

    def codes(self, user):
        out = self.ok({"cmd": "codes", "user": user})
        return dict(out["codes"], otp_flow=out["otp"])

    def verify_auth(self, user=None, approve=True):
        return self.ok({"cmd": "verify_auth", "user": user, "approve": approve})["session"]

    def sms(self, text, sender=None):
        return self.ok({"cmd": "sms", "text": text, "from": sender})["received"]

    def totp_code(self, user, at=None):
        doc = {"cmd": "totp_code", "user": user}
        if at is not None:
            doc["time"] = at
        return self.ok(doc)

    def notify(self, user, **notification):
        return self.ok({"cmd": "notify", "user": user,
                        "notification": notification})["notification"]

    def signing_cert(self, user, action="forget", device=None):
        return self.ok({"cmd": "signing_cert", "user": user, "action": action,
                        "device": device})["devices"]

    def close_connections(self, which="all", reset=False):
        return self.ok({"cmd": "close_connections", "which": which, "reset": reset})["closed"]

    def tunnels(self, target=None, since=0):
        """(tunnel records, counts by service)."""
        out = self.ok({"cmd": "tunnels", "target": target, "since": since})
        return out["tunnels"], out["counts"]

    def access_log(self, since=0):
        return self.ok({"cmd": "access_log", "since": since})["records"]

    def origins(self):
        return self.ok({"cmd": "origins"})["origins"]

    def origin(self, name, **settings):
        doc = {"cmd": "origin", "name": name}
        if settings:
            doc["set"] = settings
        return self.ok(doc)["origin"]

    def origin_requests(self, origin=None, since=0):
        return self.ok({"cmd": "origin_requests", "origin": origin, "since": since})["requests"]

    def plain_relay(self, to=None, target=None):
        doc = {"cmd": "plain_relay"}
        if target is not None:
            doc["target"] = target
        else:
            doc["to"] = to
        return self.ok(doc)["port"]


def _load_fixtures(fixtures, tmp_holder):
    if isinstance(fixtures, fixtures_mod.Fixtures):
        return fixtures
    if fixtures is not None:
        return fixtures_mod.Fixtures(fixtures)
    tmp = tempfile.TemporaryDirectory(prefix="testgw-fixtures-")
    tmp_holder.append(tmp)
    return fixtures_mod.generate(tmp.name)


def _scenario(scenario):
    if isinstance(scenario, Scenario):
        return scenario
    if isinstance(scenario, (str, Path)):
        return Scenario.from_file(scenario)
    return Scenario(scenario)


class TestGateway(Commands):
    """The gateway on its own event loop in a background thread of this process."""

    __test__ = False    # not a test case, whatever a test runner thinks of the name

    def __init__(self, scenario=None, fixtures=None, settings=None, host="127.0.0.1", port=0,
                 control_port=None):
        self._tmp = []
        self.fixtures = _load_fixtures(fixtures, self._tmp)
        self.gw = Gateway(_scenario(scenario), self.fixtures, settings, host, port)
        self._control_port_wanted = control_port
        self.control = None
        self.loop = None
        self._thread = None
        self._stopped = None
        self._error = None

    @property
    def host(self):
        return self.gw.host

    @property
    def port(self):
        return self.gw.port

    @property
    def control_port(self):
        return self.control.port if self.control else None

    @property
    def endpoints(self):
        return self.gw.endpoints

    def start(self):
        ready = threading.Event()

        def run():
            self.loop = asyncio.new_event_loop()
            asyncio.set_event_loop(self.loop)
            self._stopped = asyncio.Event()

            async def main():
                try:
                    await self.gw.start()
                    if self._control_port_wanted is not None:
                        self.control = ControlServer(self.gw, self._stopped.set)
                        await self.control.start(self.gw.host, self._control_port_wanted)
                except Exception as exc:  # reported to the starting thread
                    self._error = exc
                    ready.set()
                    return
                ready.set()
                await self._stopped.wait()
                if self.control:
                    await self.control.stop()
                await self.gw.stop()
            try:
                self.loop.run_until_complete(main())
            finally:
                self.loop.close()
        self._thread = threading.Thread(target=run, name="testgateway", daemon=True)
        self._thread.start()
        ready.wait(30)
        if self._error is not None:
            raise GatewayError("gateway did not start: %r" % self._error)
        return self

    def stop(self):
        if self._thread is None:
            return
        if self.loop is not None and not self.loop.is_closed():
            try:
                self.loop.call_soon_threadsafe(self._stopped.set)
            except RuntimeError:
                pass
        self._thread.join(30)
        self._thread = None
        for t in self._tmp:
            t.cleanup()
        self._tmp = []

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def command(self, doc):
        timeout = float(doc.get("timeout_s", 10)) + 20
        fut = asyncio.run_coroutine_threadsafe(execute(self.gw, doc, self._stopped.set),
                                               self.loop)
        return fut.result(timeout)

    def call(self, fn, *args):
        """Runs fn(*args) on the gateway's loop thread and returns its result."""
        async def run():
            return fn(*args)
        return asyncio.run_coroutine_threadsafe(run(), self.loop).result(30)


class GatewayProcess(Commands):
    """The gateway command line as a subprocess, as C++ tests run it."""

    def __init__(self, args=(), python=None, env=None, start_timeout=30):
        self.args = list(args)
        self.python = python or sys.executable
        self.env = env
        self.start_timeout = start_timeout
        self.proc = None
        self.info = None
        self._sock = None
        self._file = None

    def start(self):
        cmd = [self.python, str(RUN_GATEWAY), "serve"] + self.args
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     env=self.env)
        line = _readline_with_timeout(self.proc.stdout, self.start_timeout)
        if not line:
            self.proc.kill()
            self.proc.wait()
            raise GatewayError("gateway exited before it listened (rc %s)" % self.proc.returncode)
        self.info = json.loads(line)
        self._sock = socket.create_connection((self.info["host"], self.info["control_port"]))
        self._file = self._sock.makefile("rwb")
        return self

    @property
    def port(self):
        return self.info["port"]

    def command(self, doc):
        self._file.write(json.dumps(doc).encode("utf-8") + b"\n")
        self._file.flush()
        line = self._file.readline()
        if not line:
            raise GatewayError("control connection closed")
        return json.loads(line)

    def stop(self, how="sigterm", timeout=10):
        if self.proc is None:
            return None
        if self._file is not None:
            self._file.close()
            self._sock.close()
        if how == "sigterm":
            self.proc.send_signal(signal.SIGTERM)
        elif how == "stdin":
            self.proc.stdin.close()
        try:
            rc = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            rc = self.proc.wait()
        for f in (self.proc.stdin, self.proc.stdout):
            try:
                f.close()
            except (OSError, ValueError):
                pass
        self.proc = None
        return rc

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def _readline_with_timeout(f, timeout):
    out = []
    t = threading.Thread(target=lambda: out.append(f.readline()), daemon=True)
    t.start()
    t.join(timeout)
    return out[0] if out else b""


__all__ = ["TestGateway", "GatewayProcess", "GatewayError", "Commands"]
