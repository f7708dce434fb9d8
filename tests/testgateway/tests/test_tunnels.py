"""Tunnels with the reference client: "/createTunnel.htm" on session channels to each of the
gateway's listeners, the relay under the channel cipher in both directions, every scripted
reply as a client sees it, the refusals, the records and counts by service, the plain relay
port, the command line's view of all of it, and the access log of "/auditInfo.htm"."""

import json
import os
import select
import socket
import ssl
import struct
import tempfile
import threading
import time
import unittest

import common
from testgateway import GatewayProcess, TestGateway

SVC = ("svc.example.test", 8443)
WEB = ("web.example.test", 80)


class EchoPeer:
    """A loopback service behind the gateway: echoes every byte and keeps what each of its
    connections received."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        self.received = []
        self.lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                a, _ = self.sock.accept()
            except OSError:
                return
            slot = bytearray()
            with self.lock:
                self.received.append(slot)
            threading.Thread(target=self._echo, args=(a, slot), daemon=True).start()

    @staticmethod
    def _echo(a, slot):
        with a:
            while True:
                try:
                    d = a.recv(1 << 16)
                except OSError:
                    return
                if not d:
                    return
                slot += d
                a.sendall(d)

    def close(self):
        self.sock.close()


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def scenario(peer):
    return {"access_endpoints": ["127.0.0.2", {"host": "127.0.0.3", "port": 0}],
            "extra_gateway_names": ["access-a"],
            "tunnels": {"targets": {"SVC.example.test:8443": peer.port,
                                    "%s:%d" % WEB: {"origin": "web"},
                                    "dead.example.test:7": "127.0.0.1:%d" % closed_port(),
                                    "outside.example.test:80": "192.0.2.1:80"}},
            "origins": {"web": {}}}


class Tunnels(common.GatewayCase):
    @classmethod
    def scenario(cls):
        cls.peer = EchoPeer()
        cls.addClassCleanup(cls.peer.close)
        return scenario(cls.peer)

    @classmethod
    def prepare(cls):
        cls.s, _ = common.app_session(cls.gw, cls.fx)

    def tunnel(self, service=SVC, **kw):
        return common.open_tunnel(self.s, service[0], service[1], **kw)

    def closed(self, c):
        """Closes the client's side and returns the (only) tunnel record once the gateway saw
        the end."""
        c.close()
        tunnels = polled(lambda: self.gw.tunnels()[0], lambda t: t and t[-1]["closed"] is not None)
        return tunnels[-1] if tunnels else None

    def test_a_granted_tunnel_relays_both_ways_under_the_channel_cipher(self):
        end = self.gw.endpoints[1]
        early = b"sent before the grant;"
        c, r = self.tunnel(endpoint=end, token_name="access-a", early=early)
        self.assertEqual((r.status, r.return_code, r.h["content-length"]), (200, 0, "0"))
        # The bytes that waited behind the request come back first, then a bulk exchange in
        # both directions at once (the peer echoes while we still send).
        self.assertEqual(c.recv(len(early)), early)
        bulk = os.urandom(3 << 20)
        t = threading.Thread(target=c.send, args=(bulk,))
        t.start()
        self.assertEqual(c.recv(len(bulk)), bulk)
        t.join()
        self.closed(c)
        (rec,), counts = self.gw.tunnels()
        self.assertEqual(
            {k: rec[k] for k in ("source_host", "source_port", "target", "endpoint",
                                 "token_name", "outcome", "return_code", "session_kind",
                                 "bytes_up", "bytes_down", "closed_by", "open")},
            {"source_host": SVC[0], "source_port": str(SVC[1]),
             "target": "%s:%d" % SVC, "endpoint": "127.0.0.2:%d" % end["port"],
             "token_name": "access-a", "outcome": "granted", "return_code": 0,
             "session_kind": "app", "bytes_up": len(early) + len(bulk),
             "bytes_down": len(early) + len(bulk), "closed_by": "client", "open": False})
        self.assertEqual(rec["to"], "127.0.0.1:%d" % self.peer.port)
        self.assertEqual(bytes(self.peer.received[-1]), early + bulk)
        self.assertEqual(counts["%s:%d" % SVC], {"requests": 1, "granted": 1, "open": 0})
        self.assertEqual(self.gw.requests(path="/createTunnel.htm")[0]["problems"], [])

    def test_every_access_endpoint_reaches_the_same_gateway(self):
        for i, end in enumerate(self.gw.endpoints):
            c, r = self.tunnel(endpoint=end)
            self.assertEqual(r.return_code, 0)
            c.send(b"ping %d" % i)
            self.assertEqual(c.recv(6), b"ping %d" % i)
            self.closed(c)
        self.assertEqual([e["host"] for e in self.gw.endpoints],
                         ["127.0.0.1", "127.0.0.2", "127.0.0.3"])
        self.assertEqual([t["endpoint"] for t in self.gw.tunnels()[0]],
                         ["%(host)s:%(port)d" % e for e in self.gw.endpoints])

    def test_scripted_tunnel_replies_as_the_client_sees_them(self):
        banner = "SSH-2.0-banner\r\n"
        cases = [  # name, rule, expected return code, relay expected
            ("bytes behind the grant", {"after_bytes": banner}, 0, True),
            ("session expired (35)", {"return_code": 35}, 35, False),
            ("session expired (59)", {"return_code": 59}, 59, False),
            ("refused (7)", {"return_code": 7}, 7, False),
            ("grant after a delay", {"delay_ms": 300}, 0, True),
        ]
        for name, rule, code, relays in cases:
            with self.subTest(name):
                self.gw.clear()
                received = len(self.peer.received)
                self.gw.reply(path="/createTunnel.htm", times=1, **rule)
                t0 = time.monotonic()
                c, r = self.tunnel()
                self.assertEqual((r.status, r.return_code), (200, code))
                if rule.get("delay_ms"):
                    self.assertGreaterEqual(time.monotonic() - t0, 0.29)
                if "after_bytes" in rule:
                    # Nothing was sent yet: these bytes came with the grant, before the service.
                    self.assertEqual(c.recv(len(banner)), banner.encode())
                c.send(b"after the reply")
                if relays:
                    self.assertEqual(c.recv(15), b"after the reply")
                rec = self.closed(c)
                self.assertEqual(rec["return_code"], code)
                self.assertEqual(rec["outcome"], "granted" if relays else "refused")
                if relays:
                    self.assertEqual(bytes(self.peer.received[-1]), b"after the reply")
                else:
                    # A refused tunnel relays nothing; what the client still sent is counted.
                    self.assertEqual(rec["bytes_after_refusal"], 15)
                    self.assertEqual(rec["bytes_up"], 0)
                    self.assertTrue(all(not p for p in self.peer.received[received:]))

    def test_no_reply_and_a_head_that_does_not_parse(self):
        self.gw.reply(path="/createTunnel.htm", times=1, action="silence")
        c, _ = self.tunnel(read_reply=False)
        c.sock.settimeout(0.3)
        with self.assertRaises(socket.timeout):
            c.recv(1)
        c.close()
        raw = "HTTP/1.1 200 OK\r\nbroken header\r\n\r\n"
        self.gw.reply(path="/createTunnel.htm", times=1, raw=raw)
        c, _ = self.tunnel(read_reply=False)
        self.assertEqual(c.recv_until(b"\r\n\r\n"), raw.encode())
        c.close()
        self.assertEqual([r["response"]["action"] for r in
                          self.gw.requests(path="/createTunnel.htm")], ["silence", "raw"])

    def test_refusals_of_the_gateway_itself(self):
        cases = [  # name, service, extra headers, return code, outcome, problem
            ("unmapped service", ("nowhere.example.test", 443), (), 7, "unmapped", None),
            ("peer not listening", ("dead.example.test", 7), (), 7, "unreachable", None),
            ("peer outside loopback", ("outside.example.test", 80), (), 7, "unmapped", None),
            ("port not a number", ("svc.example.test", "84x3"), (), 7, "bad_request",
             "x-source-port"),
            ("a HOST header", SVC, [("HOST", "127.0.0.1:1")], 0, "granted", "HOST header"),
        ]
        for name, service, extra, code, outcome, problem in cases:
            with self.subTest(name):
                self.gw.clear()
                c, r = common.open_tunnel(
                    self.s, service[0], service[1],
                    request=common.tunnel_request(self.s, service[0], service[1], extra=extra))
                self.assertEqual(r.return_code, code)
                self.assertEqual(self.closed(c)["outcome"], outcome)
                problems = self.gw.requests(path="/createTunnel.htm")[0]["problems"]
                if problem is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertTrue(any(problem in p for p in problems), problems)

    def test_a_scripted_answer_checks_the_request_without_reaching_the_service(self):
        received = len(self.peer.received)
        cases = [  # service, extra headers, what the gateway finds wrong
            (SVC, [("HOST", "127.0.0.1:1")], "tunnel request with a HOST header"),
            (("svc.example.test", "84x3"), (),
             "x-source-host 'svc.example.test' / x-source-port '84x3' do not name a service"),
        ]
        for service, extra, problem in cases:
            self.gw.reply(path="/createTunnel.htm", times=1, return_code=7, body="")
            c, r = common.open_tunnel(
                self.s, service[0], service[1],
                request=common.tunnel_request(self.s, service[0], service[1], extra=extra))
            self.assertEqual(r.return_code, 7)
            c.close()
        self.assertEqual([p["problem"] for p in self.gw.problems()], [p for _, _, p in cases])
        # A tunnel the gateway grants itself: the service sees that connection, and none for
        # the checks before it; only that tunnel has a record.
        c, r = self.tunnel()
        c.send(b"ping")
        self.assertEqual(c.recv(4), b"ping")
        self.assertEqual(len(self.peer.received), received + 1)
        self.closed(c)
        self.assertEqual(len(self.gw.tunnels()[0]), 1)

    def test_a_session_that_ended_on_an_open_channel_gets_35(self):
        s, _ = common.app_session(self.gw, self.fx)
        c = s.channel()
        self.gw.end_session(ssnid=s.app["ssnid"])
        c.send(common.tunnel_request(s, *SVC))
        self.assertEqual(c.response().return_code, 35)
        self.assertEqual(self.closed(c)["outcome"], "session_gone")

    def test_counts_by_service_and_open_tunnels(self):
        clients = [self.tunnel()[0] for _ in range(2)] + [self.tunnel(WEB)[0]]
        self.tunnel(("nowhere.example.test", 443))[0].close()
        self.assertEqual(self.gw.wait("open_tunnels", count=3), 3)
        _, counts = self.gw.tunnels()
        self.assertEqual(counts, {"%s:%d" % SVC: {"requests": 2, "granted": 2, "open": 2},
                                  "%s:%d" % WEB: {"requests": 1, "granted": 1, "open": 1},
                                  "nowhere.example.test:443": {"requests": 1, "granted": 0,
                                                               "open": 0}})
        self.assertEqual(len(self.gw.tunnels(target="SVC.example.test:8443")[0]), 2)
        for c in clients:
            c.close()
        self.assertEqual(self.gw.wait("open_tunnels", count=0, at_most=True), 0)
        # Closed: the three granted ones and the refused one the client closed at once.
        self.assertEqual(self.gw.wait("closed_tunnels", count=4), 4)

    def test_a_tunnel_to_an_origin_carries_keep_alive_http(self):
        c, r = self.tunnel(WEB)
        self.assertEqual(r.return_code, 0)
        for method, body in (("GET", b""), ("POST", b"form=1")):
            c.send(b"%s /page HTTP/1.1\r\nHost: web.example.test\r\nContent-Length: %d\r\n\r\n"
                   % (method.encode(), len(body)) + body)
            resp = c.response()
            self.assertEqual(resp.status, 200)
            self.assertEqual((resp.json()["method"], resp.json()["body_len"]),
                             (method, len(body)))
        self.closed(c)
        reqs = self.gw.origin_requests(origin="web")
        self.assertEqual([(q["method"], q["target"], q["conn"]) for q in reqs],
                         [("GET", "/page", reqs[0]["conn"]), ("POST", "/page", reqs[0]["conn"])])

    def test_the_plain_relay_port_relays_without_handshake_or_cipher(self):
        port = self.gw.plain_relay(target="svc.example.test:8443")
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.sendall(b"GET / HTTP/1.0\r\n\r\n")       # any bytes: no handshake is expected
            got = b""
            while len(got) < 18:
                got += s.recv(100)
        self.assertEqual(got, b"GET / HTTP/1.0\r\n\r\n")
        self.gw.wait("closed_connections", count=1)
        rec = [c for c in self.gw.connections() if c.get("plain_relay")][-1]
        self.assertEqual((rec["to"], rec["bytes_up"], rec["bytes_down"], rec["handshake"]),
                         ("127.0.0.1:%d" % self.peer.port, 18, 18, None))
        with self.assertRaises(Exception):
            self.gw.plain_relay(to="192.0.2.1:80")

    def test_a_side_that_does_not_read_holds_the_other_back(self):
        """The relay takes no more from one side than the other side takes: bytes for a side
        that does not read stay in the kernel's buffers instead of piling up in the gateway,
        and every byte arrives, in order, once it reads. Both directions, through the same relay
        code that carries granted tunnels."""
        total = 128 << 20
        for direction in ("client to peer", "peer to client"):
            with self.subTest(direction=direction):
                listener = socket.socket()
                listener.bind(("127.0.0.1", 0))
                listener.listen(1)
                port = self.gw.plain_relay(to=listener.getsockname()[1])
                client = socket.create_connection(("127.0.0.1", port))
                peer, _ = listener.accept()
                listener.close()
                sender, receiver = ((client, peer) if direction == "client to peer"
                                    else (peer, client))
                with sender, receiver:
                    sender.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 16)
                    receiver.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 16)
                    sent = push_until_held(sender, total)
                    # The gateway's own two sockets may hold up to their largest kernel
                    # buffers (32 + 4 MiB here); everything beyond would be in its memory.
                    self.assertLess(sent, total // 2, "the relay kept reading a side whose "
                                    "bytes the other side did not take")
                    rest = threading.Thread(target=send_pattern, args=(sender, sent, total))
                    rest.start()
                    got = receive_pattern(receiver, total)
                    rest.join()
                    self.assertEqual(got, (total, True))

    def test_a_client_reset_ends_the_relay_of_a_peer_that_keeps_sending(self):
        """A client connection reset while the peer floods it ends the relay at once (the peer's
        connection closed, the record says the client ended it), not after the linger meant for
        a peer that has not closed after the client's orderly end."""
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        to = "127.0.0.1:%d" % listener.getsockname()[1]
        port = self.gw.plain_relay(to=listener.getsockname()[1])
        client = socket.create_connection(("127.0.0.1", port))
        peer, _ = listener.accept()
        listener.close()

        def flood():
            try:
                while True:
                    peer.sendall(b"x" * 65536)
            except OSError:
                pass
        with peer:
            flooding = threading.Thread(target=flood, daemon=True)
            flooding.start()
            client.recv(1 << 16)
            client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            client.close()
            reset_at = time.time()
            flooding.join(10)
            self.assertFalse(flooding.is_alive(), "the gateway kept the peer's connection")
            self.assertLess(time.time() - reset_at, 1.0)
        recs = polled(lambda: [c for c in self.gw.connections()
                               if c.get("to") == to and c.get("ended_at")], bool)
        self.assertEqual([r["closed_by"] for r in recs], ["client"])


def polled(fetch, done, timeout=10):
    """fetch() every 20 ms until done(value) holds or timeout seconds have passed; the last
    value."""
    deadline = time.time() + timeout
    while True:
        value = fetch()
        if done(value) or time.time() > deadline:
            return value
        time.sleep(0.02)


PATTERN = bytes(range(251)) * 4180            # a prime period: a lost or doubled piece shows


def pattern_at(offset, n):
    start = offset % 251
    return PATTERN[start:start + n]


def push_until_held(sock, total, held_s=0.5):
    """Sends the pattern without blocking until nothing more is taken for held_s (or total
    bytes went). Returns the bytes sent."""
    sock.setblocking(False)
    sent = 0
    try:
        while sent < total:
            try:
                sent += sock.send(pattern_at(sent, min(1 << 20, total - sent)))
            except BlockingIOError:
                _, writable, _ = select.select([], [sock], [], held_s)
                if not writable:
                    break
    finally:
        sock.setblocking(True)
    return sent


def send_pattern(sock, offset, total):
    while offset < total:
        offset += sock.send(pattern_at(offset, min(1 << 20, total - offset)))


def receive_pattern(sock, total, timeout_s=30):
    """(bytes received, whether they were the pattern) once total bytes came or the time ran out."""
    sock.settimeout(timeout_s)
    got, same = 0, True
    while got < total:
        data = sock.recv(1 << 20)
        if not data:
            break
        same = same and data == pattern_at(got, len(data))
        got += len(data)
    return got, same


def tls_through(c, server_name, cafile, request):
    """TLS inside a granted tunnel (as the client runs it for https and CONNECT): the records
    travel through the channel. Returns the whole answer up to the server's close."""
    inc, out = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = ssl.create_default_context(cafile=cafile).wrap_bio(inc, out,
                                                             server_hostname=server_name)

    def pump():
        data = out.read()
        if data:
            c.send(data)

    def feed():
        if c.rbuf:
            data, c.rbuf = c.rbuf, b""
        else:
            chunk = c.sock.recv(1 << 16)
            if not chunk:
                return False
            data = c.rc.update(chunk)
        inc.write(data)
        return True
    while True:
        try:
            tls.do_handshake()
            break
        except ssl.SSLWantReadError:
            pump()
            if not feed():
                raise EOFError("tunnel closed during the TLS handshake")
    tls.write(request)
    pump()
    answer = b""
    while True:
        try:
            data = tls.read(1 << 16)
            if not data:
                return answer
            answer += data
        except ssl.SSLWantReadError:
            pump()
            if not feed():
                return answer
        except ssl.SSLZeroReturnError:
            return answer


class TunnelsScenarioFile(unittest.TestCase):
    def test_each_service_reaches_its_origin_on_its_own_access_endpoint(self):
        fx = common.fixtures()
        with TestGateway(scenario=common.scenario_file("tunnels.json"), fixtures=fx) as gw:
            s, init = common.app_session(gw, fx)
            names = [t["gw_name"] for t in init["ticket"]["ssntoken"]]
            nt = json.loads(init["vunt_config"]["non_tunnel_config"])
            self.assertEqual((nt["default_access"], nt["deny"]), ("allow", ["*.blocked.example"]))
            tc = json.loads(init["vunt_config"]["tunnel_config"])
            answers = {}
            for i, access in enumerate(tc["tunnel_access"], start=1):
                end = gw.endpoints[i]
                self.assertIn(access["access_name"], names)
                self.assertEqual(access["access_hnip_port"],
                                 [{"access_hnip": end["host"], "access_port": str(end["port"])}])
                for svc in access["tunnel_list"]:
                    host = svc["masked_hnip"]
                    t, r = common.open_tunnel(s, host, svc["masked_port"], endpoint=end,
                                              token_name=access["access_name"])
                    self.assertEqual(r.return_code, 0, svc["service_name"])
                    req = b"GET / HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" \
                        % host.encode()
                    if svc["service_name"] == "webmail":
                        answer = tls_through(t, host, fx.tls_file("ca_cert"), req)
                    else:
                        t.send(req)
                        answer = b""
                        try:
                            while True:
                                answer += t.recv(1)
                        except EOFError:
                            pass
                    answers[svc["service_name"]] = answer.split(b"\r\n")[0]
                    t.close()
            self.assertEqual(answers, {"intranet": b"HTTP/1.1 200 OK",
                                       "webmail": b"HTTP/1.1 200 OK",
                                       "api": b"HTTP/1.1 200 OK",
                                       "sso": b"HTTP/1.1 401 Unauthorized",
                                       "kdc": b"HTTP/1.1 200 OK"})
            self.assertEqual(sorted({t["endpoint"] for t in gw.tunnels()[0]}),
                             sorted("%(host)s:%(port)d" % e for e in gw.endpoints[1:]))
            self.assertEqual([r["problems"] for r in gw.requests()], [[]] * 6)


class CommandLine(unittest.TestCase):
    def test_listening_line_control_commands_and_templates(self):
        peer = EchoPeer()
        self.addCleanup(peer.close)
        sc = scenario(peer)
        sc["create_session"] = {"vunt_config": {"tunnel_config": {"tunnel_access": [
            {"access_name": "access-a", "access_hnip_port": [
                {"access_hnip": "${endpoint_host:2}", "access_port": "${endpoint_port:2}"}],
             "tunnel_list": [{"service_name": "svc", "masked_hnip": SVC[0],
                              "masked_port": str(SVC[1]), "service_type": "portf",
                              "portf_port": "${free_port:forward}"}]}]}}}
        # A button of the configuration that opens the forwarded port names the same port.
        sc["get_config"] = {"status_code": 100, "config": [
            {"key": "button", "value": "http://127.0.0.1:${free_port:forward}/"}]}
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            json.dump(sc, f)
        self.addCleanup(os.unlink, f.name)
        fx = common.fixtures()
        p = GatewayProcess(["--fixtures", str(fx.dir), "--scenario", f.name]).start()
        try:
            info = p.info
            self.assertEqual([e["host"] for e in info["access_endpoints"]],
                             ["127.0.0.2", "127.0.0.3"])
            self.assertEqual(sorted(info["origins"]), ["web"])
            s, init = common.app_session(p, fx)
            tc = json.loads(init["vunt_config"]["tunnel_config"])
            self.assertEqual(tc["tunnel_access"][0]["access_hnip_port"],
                             [{"access_hnip": "127.0.0.3",
                               "access_port": str(info["access_endpoints"][1]["port"])}])
            # ${free_port:NAME}: one loopback port per name, chosen at the start, free then,
            # named in the listening line and wherever the scenario names it; a name that a
            # later "configure" brings gets its own.
            forward = info["free_ports"]["forward"]
            self.assertNotIn(forward, [e["port"] for e in [info] + info["access_endpoints"]])
            with socket.socket() as probe:
                probe.bind(("127.0.0.1", forward))
            self.assertEqual(tc["tunnel_access"][0]["tunnel_list"][0]["portf_port"],
                             str(forward))
            r = s.channel(use_user=False).request("/getConfig.htm", s.headers(use_user=False),
                                                  body=b"{}")
            self.assertEqual(r.json()["config"][0]["value"],
                             "http://127.0.0.1:%d/" % forward)
            p.command({"cmd": "configure", "set": {"get_config": {"config": [
                {"key": "b", "value": "${free_port:forward} ${free_port:more}"}]}}})
            ports = p.command({"cmd": "info"})["free_ports"]
            self.assertEqual((sorted(ports), ports["forward"]), (["forward", "more"], forward))
            self.assertNotEqual(ports["more"], forward)
            t, r = common.open_tunnel(s, *SVC, endpoint=info["access_endpoints"][1],
                                      token_name="access-a")
            t.send(b"abc")
            self.assertEqual((r.return_code, t.recv(3)), (0, b"abc"))
            t.close()
            self.assertEqual(p.wait("closed_tunnels"), 1)
            relay = p.command({"cmd": "plain_relay", "to": peer.port})
            self.assertEqual((relay["ok"], relay["to"]), (True, "127.0.0.1:%d" % peer.port))
            self.assertEqual(p.command({"cmd": "info"})["plain_relays"][0]["port"],
                             relay["port"])
            _, counts = p.tunnels()
            self.assertEqual(counts["%s:%d" % SVC]["granted"], 1)
        finally:
            self.assertEqual(p.stop(), 0)


class AccessLog(common.GatewayCase):

    def session(self, user=None):
        s, _ = common.app_session(self.gw, self.fx)
        if user:
            s.user_id = user
            r = s.channel(use_user=False).request(
                "/createUserSession.htm", s.headers(),
                body={"user_id": user, "sdk_logs": {"sdk_logs": []}})
            s.user = json.loads(r.json()["session_ticket"])
        return s

    def send(self, s, records, channel=None):
        body = json.dumps({"non-tunnel-log": records}, separators=(",", ":"))
        return (channel or s.channel()).request("/auditInfo.htm", s.headers(),
                                                body=body.encode())

    @staticmethod
    def record(accessor, host, port="443", access="ALLOW", when="2024-05-01T14:03:09"):
        return {"accessor_id": accessor, "hnip": host, "port": port, "time": when,
                "access": access}

    def test_records_are_kept_in_the_order_sent(self):
        s = self.session("alice")
        app = self.session()
        first = [self.record("alice", "intranet.corp.example"),
                 self.record("alice", "host.example.org", "80", "DENY")]
        r1 = self.send(s, first)
        r2 = self.send(app, [self.record(self.fx.app_id, "later.example.org")])
        self.assertEqual((r1.return_code, r1.json()["status_code"], r2.return_code),
                         (0, 100, 0))
        log = self.gw.access_log()
        first_req, second_req = [r["index"] for r in self.gw.requests(path="/auditInfo.htm")]
        self.assertEqual([(x["accessor_id"], x["hnip"], x["port"], x["access"], x["request"])
                          for x in log],
                         [("alice", "intranet.corp.example", "443", "ALLOW", first_req),
                          ("alice", "host.example.org", "80", "DENY", first_req),
                          (self.fx.app_id, "later.example.org", "443", "ALLOW", second_req)])
        self.assertEqual([r["problems"] for r in self.gw.requests(path="/auditInfo.htm")],
                         [[], []])
        self.assertEqual(self.gw.wait("access_log", count=3), 3)

    def test_records_out_of_form_are_problems(self):
        s = self.session("alice")
        cases = [  # name, record, fragment of the problem
            ("port as a number", dict(self.record("alice", "h"), port=443), "port"),
            ("members out of order", {"hnip": "h", "accessor_id": "alice", "port": "1",
                                      "time": "2024-05-01T14:03:09", "access": "DENY"},
             "members"),
            ("access in lower case", self.record("alice", "h", access="allow"), "access"),
            ("time with a zone", self.record("alice", "h", when="2024-05-01T14:03:09Z"),
             "time"),
            ("someone else's accessor", self.record("mallory", "h"), "accessor_id"),
            ("no host", self.record("alice", ""), "host"),
        ]
        for name, rec, fragment in cases:
            with self.subTest(name):
                self.gw.clear()
                self.assertEqual(self.send(s, [rec]).return_code, 0)
                problems = self.gw.requests(path="/auditInfo.htm")[0]["problems"]
                self.assertTrue(problems and all(fragment in p for p in problems), problems)

    def test_records_on_an_ended_session_are_kept_and_answered_35(self):
        s = self.session()
        c = s.channel()
        self.gw.end_session(ssnid=s.app["ssnid"])
        r = self.send(s, [self.record(self.fx.app_id, "x.example.org", access="DENY")], c)
        self.assertEqual(r.return_code, 35)
        self.assertEqual([x["hnip"] for x in self.gw.access_log()], ["x.example.org"])

    def test_other_audit_bodies_are_answered_without_records(self):
        s = self.session()
        r = s.channel().request("/auditInfo.htm", s.headers(), body={"event": "logoff"})
        self.assertEqual((r.return_code, r.json()["status_code"]), (0, 100))
        self.assertEqual(self.gw.access_log(), [])


if __name__ == "__main__":
    unittest.main()
