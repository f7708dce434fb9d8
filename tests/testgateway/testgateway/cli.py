"""Command line: serve, fixtures, profile, agent-info.

  serve      starts the gateway on a free loopback port and prints one JSON line once it
             listens: {"event": "listening", "host", "port", "control_port", "tls", "pid",
             "fixtures", "profile", "agent_uuid", "server_name", "ca_cert", "plain_port",
             "access_endpoints", "origins", "free_ports"}.
             --plain-port (or the scenario's "plain_http": {"port": P}) also serves the same
             HTTP without the channel handshake and ciphers, for benchmarks that compare a
             gateway channel with plain HTTP to the same server.
             It stops cleanly on SIGTERM, SIGINT, stdin EOF (unless --ignore-stdin) or the
             "shutdown" command. Lines on stdin are commands; their answers go to stdout.
  fixtures   writes a fixture directory (split keys, agent information, TLS material).
  profile    writes a connection profile for a fixture directory and a port.
  agent-info reads an agent information text and prints its UUID and split-key text.
"""

import argparse
import asyncio
import json
import os
import shutil
import signal
import sys
import tempfile
import threading
import time

from . import agent_info, fixtures as fixtures_mod
from .control import ControlServer, execute
from .scenario import Scenario
from .server import Connection, Gateway
from .settings import Settings, default_settings
from .wire import ChannelClosed, ChannelProtocol

_out_lock = threading.Lock()


def emit(doc):
    with _out_lock:
        try:
            sys.stdout.write(json.dumps(doc) + "\n")
            sys.stdout.flush()
        except (OSError, ValueError):
            pass


def _settings(args):
    return Settings(args.settings) if getattr(args, "settings", None) else default_settings()


async def _serve_plain(gw, ch):
    """One plain connection: the gateway's request handling (rules, handlers, records) on
    HTTP/1.1 keep-alive, without a handshake; its record says "plain": true."""
    conn_id = next(gw._ids)
    ch.conn_id = conn_id
    rec = {"conn": conn_id, "peer": ch.peer, "local": ch.local, "tls": False, "plain": True,
           "opened": time.time(),
           "closed": None, "handshake": None, "requests": 0}
    conn = Connection(conn_id, ch, rec)
    gw.conn_records.append(rec)
    try:
        await gw.serve_requests(conn)
    except ChannelClosed:
        pass
    finally:
        ch.close()
        rec["closed"] = time.time()


async def _start_plain(gw, host, port):
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: ChannelProtocol(lambda ch: _serve_plain(gw, ch)),
                                      host, port, backlog=512)
    return server, server.sockets[0].getsockname()[1]


async def _serve(args):
    settings = _settings(args)
    scenario = Scenario.from_file(args.scenario)
    tls_patch = {}
    if args.tls:
        tls_patch["enabled"] = True
    if args.client_cert:
        tls_patch["client_cert"] = args.client_cert
    if tls_patch:
        scenario.config.update({"tls": tls_patch})
    if args.server_name:
        scenario.config.update({"server_name": args.server_name})

    tmp = None
    if args.fixtures:
        fx = fixtures_mod.Fixtures(args.fixtures)
    else:
        tmp = tempfile.mkdtemp(prefix="testgw-fixtures-")
        fx = fixtures_mod.generate(tmp, settings=settings,
                                   users=[u for u in (args.users or "").split(",") if u])
    gw = Gateway(scenario, fx, settings, args.host, args.port)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    control = None
    plain_server, plain_port = None, None
    plain_wanted = args.plain_port
    if plain_wanted is None:
        plain_wanted = scenario.config.section("plain_http").get("port")
    try:
        await gw.start()
        if plain_wanted is not None:
            plain_server, plain_port = await _start_plain(gw, args.host, int(plain_wanted))
        if args.control_port != "none":
            control = ControlServer(gw, stop.set)
            await control.start(args.host, int(args.control_port))
        tls_cfg = scenario.config.section("tls")
        profile = fx.write_profile(args.host, gw.port, path=args.profile_out,
                                   ssl=bool(tls_cfg.get("enabled")),
                                   client_cert=tls_cfg.get("client_cert", "none") != "none")
        for sig in (signal.SIGTERM, signal.SIGINT):
            loop.add_signal_handler(sig, stop.set)
        if not args.ignore_stdin:
            threading.Thread(target=_stdin_commands, args=(loop, gw, stop), daemon=True).start()
        emit({"event": "listening", "host": args.host, "port": gw.port,
              "control_port": control.port if control else None, "tls": gw.tls,
              "pid": os.getpid(), "fixtures": str(fx.dir), "profile": str(profile),
              "agent_uuid": fx.agent_uuid, "agent_info": fx.agent_info,
              "server_name": scenario.config.server_name,
              "ca_cert": fx.tls_file("ca_cert"), "plain_port": plain_port,
              "access_endpoints": gw.endpoints[1:], "origins": gw.origins.describe(),
              "free_ports": gw.free_ports})
        await stop.wait()
    finally:
        if plain_server is not None:
            plain_server.close()
        if control is not None:
            await control.stop()
        await gw.stop()
        if tmp and not args.keep_fixtures:
            shutil.rmtree(tmp, ignore_errors=True)
    return 0


def _stdin_commands(loop, gw, stop):
    for line in sys.stdin:
        if not line.strip():
            continue
        try:
            doc = json.loads(line)
        except ValueError as exc:
            emit({"ok": False, "error": "not JSON: %s" % exc})
            continue
        fut = asyncio.run_coroutine_threadsafe(
            execute(gw, doc, lambda: stop.set()), loop)
        try:
            emit(fut.result())
        except Exception as exc:  # the loop went away while the command ran
            emit({"ok": False, "error": repr(exc)})
            return
    try:
        loop.call_soon_threadsafe(stop.set)
    except RuntimeError:
        pass


def main(argv=None):
    p = argparse.ArgumentParser(prog="run_gateway.py", description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="command", required=True)

    s = sub.add_parser("serve", help="run the gateway")
    s.add_argument("--scenario", help="scenario JSON file")
    s.add_argument("--fixtures", help="fixture directory (default: a fresh temporary one)")
    s.add_argument("--users", help="comma-separated users for generated fixtures")
    s.add_argument("--keep-fixtures", action="store_true")
    s.add_argument("--host", default="127.0.0.1")
    s.add_argument("--port", type=int, default=0)
    s.add_argument("--control-port", default="0", help="port, 0 for a free one, or none")
    s.add_argument("--tls", action="store_true", help="TLS in front of the handshake")
    s.add_argument("--client-cert", choices=("none", "optional", "required"))
    s.add_argument("--server-name", help="the auth-server-name (gw_name of tickets)")
    s.add_argument("--profile-out", help="where to write the connection profile")
    s.add_argument("--settings", help="settings file (default: config/settings.json)")
    s.add_argument("--plain-port", type=int,
                   help="also serve HTTP without the channel handshake on this port (0: a free one)")
    s.add_argument("--ignore-stdin", action="store_true",
                   help="do not read commands from stdin nor stop at its end")

    f = sub.add_parser("fixtures", help="write a fixture directory")
    f.add_argument("--out", required=True)
    f.add_argument("--users", default="")
    f.add_argument("--curve", default="prime256v1")
    f.add_argument("--app-id", default="com.example.qora.testclient")
    f.add_argument("--no-tls", action="store_true")
    f.add_argument("--settings")

    pr = sub.add_parser("profile", help="write a connection profile")
    pr.add_argument("--fixtures", required=True)
    pr.add_argument("--host", default="127.0.0.1")
    pr.add_argument("--port", type=int, required=True)
    pr.add_argument("--ssl", action="store_true")
    pr.add_argument("--no-client-cert", action="store_true")
    pr.add_argument("--out")

    a = sub.add_parser("agent-info", help="decode an agent information text")
    a.add_argument("text", help="the Base64 text, or @file")
    a.add_argument("--settings")

    args = p.parse_args(argv)
    if args.command == "serve":
        return asyncio.run(_serve(args))
    if args.command == "fixtures":
        fx = fixtures_mod.generate(args.out, settings=_settings(args), app_id=args.app_id,
                                   users=[u for u in args.users.split(",") if u],
                                   curve=args.curve, tls=not args.no_tls)
        emit({"fixtures": str(fx.dir), "agent_uuid": fx.agent_uuid, "app_id": fx.app_id})
        return 0
    if args.command == "profile":
        fx = fixtures_mod.Fixtures(args.fixtures)
        path = fx.write_profile(args.host, args.port, path=args.out, ssl=args.ssl,
                                client_cert=not args.no_client_cert)
        emit({"profile": str(path)})
        return 0
    if args.command == "agent-info":
        text = args.text
        if text.startswith("@"):
            with open(text[1:], "r", encoding="utf-8") as fh:
                text = fh.read().strip()
        uuid, key_text = agent_info.read(_settings(args), text)
        emit({"agent_uuid": uuid, "split_key": key_text})
        return 0
    return 2
