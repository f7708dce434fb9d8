"""Many clients at once (handshakes and requests; bulk relays, each client a process of its own),
and bulk data through the channel ciphers fast enough that a benchmark
of the client measures the client: the figures are printed (MB/s) and checked against a floor
far below them, so that a slow machine or a parallel test run does not fail the test."""

import multiprocessing
import os
import socket
import sys
import threading
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

import common
from testgateway import GatewayProcess, TestGateway, crypto
from testgateway import fixtures as fixtures_mod

MB = 1 << 20
FLOOR_MBPS = float(os.environ.get("TESTGW_FLOOR_MBPS", "20"))


def report(name, nbytes, seconds):
    rate = nbytes / MB / seconds
    sys.stderr.write("\n  %-56s %8.1f MB/s (%d MiB in %.2f s)\n"
                     % (name, rate, nbytes // MB, seconds))
    return rate


def cpu_seconds(pid, tid=None):
    """User and system CPU time of a process, or of one of its threads, so far (Linux)."""
    path = "/proc/%d/task/%d/stat" % (pid, tid) if tid else "/proc/%d/stat" % pid
    with open(path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def read_body_streaming(c, n):
    """Reads a response head and n body bytes without keeping them."""
    c.recv_until(b"\r\n\r\n")
    left = n - len(c.rbuf)
    c.rbuf = b""
    buf = bytearray(1 << 20)
    view = memoryview(buf)
    while left > 0:
        k = c.sock.recv_into(view, min(len(buf), left))
        if not k:
            raise EOFError("short body")
        c.rc.update(bytes(view[:k]))
        left -= k


def relay_download_worker(port, fixtures_dir, nbytes, go, out):
    """One client in a process of its own: a session channel switched to a relay whose peer
    sends nbytes; records when its transfer began and ended (after the common start signal)."""
    fx = fixtures_mod.Fixtures(fixtures_dir)
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    chunk = bytes(MB)

    def source():
        s, _ = srv.accept()
        left = nbytes
        while left > 0:
            s.sendall(chunk[:min(left, MB)])
            left -= min(left, MB)
        s.close()
        srv.close()
    threading.Thread(target=source, daemon=True).start()
    c = common.client(_Port(port))
    common.create_session(c, _Port(port), fx)
    go.wait(60)
    t0 = time.perf_counter()
    c.send(b"POST /__testgw/relay?port=%d HTTP/1.1\r\nContent-Length: 0\r\n\r\n"
           % srv.getsockname()[1])
    c.recv_until(b"\r\n\r\n")
    got = len(c.rbuf)
    c.rbuf = b""
    buf = bytearray(MB)
    view = memoryview(buf)
    while True:
        k = c.sock.recv_into(view)
        if not k:
            break
        c.rc.update(bytes(view[:k]))
        got += k
    out.put((got, t0, time.perf_counter()))


class _Port:
    """What the shared test helpers need of a gateway: its port."""

    def __init__(self, port):
        self.port = port


class Throughput(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fx = common.fixtures()
        cls.gw = TestGateway(fixtures=cls.fx).start()

    @classmethod
    def tearDownClass(cls):
        cls.gw.stop()

    def test_many_clients_at_once(self):
        n = 40

        def one(i):
            # A single-threaded gateway takes the handshakes one after the other: on a busy
            # machine the last of forty waits long.
            c = common.client(self.gw, timeout=180)
            init = common.create_session(c, self.gw, self.fx)
            s = common.Session(self.gw, self.fx, init, c.server_name)
            c2 = s.channel()
            r = c2.request("/__testgw/echo", body=b"%d" % i)
            c.close()
            c2.close()
            return init["ticket"]["ssnid"], r.body
        t = time.time()
        with ThreadPoolExecutor(n) as ex:
            results = list(ex.map(one, range(n)))
        sys.stderr.write("\n  %d clients, %d handshakes and %d requests in %.2f s\n"
                         % (n, 2 * n, 2 * n, time.time() - t))
        self.assertEqual(len({sid for sid, _ in results}), n)
        self.assertEqual([b for _, b in results], [b"%d" % i for i in range(n)])

    def test_many_clients_relaying_at_once(self):
        # The gateway as a process of its own and each client in another, as a benchmark
        # runs them: the aggregate rate of one gateway serving many relays at once.
        n, each = 8, 64 * MB
        mp = multiprocessing.get_context("spawn")
        go, out = mp.Event(), mp.Queue()
        with GatewayProcess(["--fixtures", str(self.fx.dir)]) as gp:
            procs = [mp.Process(target=relay_download_worker,
                                args=(gp.port, str(self.fx.dir), each, go, out))
                     for _ in range(n)]
            for p in procs:
                p.start()
            # Every client holds its session before the transfers start together.
            gp.wait("requests", n, path="/createSession.htm", timeout_s=120)
            cpu0 = cpu_seconds(gp.proc.pid)
            go.set()
            results = [out.get(timeout=300) for _ in range(n)]
            cpu1 = cpu_seconds(gp.proc.pid)
            for p in procs:
                p.join(60)
        self.assertEqual([r[0] for r in results], [each] * n)
        span = max(r[2] for r in results) - min(r[1] for r in results)
        report("%d relays at once, aggregate" % n, n * each, span)
        # The gateway's own CPU time is the steadier figure on a busy machine (the clients
        # compete with it for the cores): bytes relayed per CPU second of the gateway.
        rate = report("%d relays, per gateway CPU second" % n, n * each, cpu1 - cpu0)
        self.assertGreater(rate, FLOOR_MBPS)

    def test_channel_cipher_alone(self):
        cipher = crypto.StreamCipher(bytes(32), bytes(12), encrypt=True)
        block = bytes(MB)
        t = time.process_time()
        for _ in range(256):
            cipher.update(block)
        self.assertGreater(report("gateway channel cipher, per CPU second", 256 * MB,
                                  time.process_time() - t), FLOOR_MBPS)

    def phase(self, name, nbytes, run):
        """Runs one transfer; prints its rate by the clock and per CPU second of the gateway's
        thread (the steadier figure on a busy machine) and returns the latter."""
        tid = self.gw._thread.native_id
        cpu0, t0 = cpu_seconds(os.getpid(), tid), time.perf_counter()
        run()
        wall, cpu = time.perf_counter() - t0, cpu_seconds(os.getpid(), tid) - cpu0
        report(name, nbytes, wall)
        return report(name + ", per gateway CPU second", nbytes, max(cpu, 0.01))

    def test_bulk_download_upload_and_relay(self):
        c = common.client(self.gw)
        common.create_session(c, self.gw, self.fx)

        def download(n=256 * MB):
            c.send(b"POST /__testgw/bytes?n=%d HTTP/1.1\r\nContent-Length: 0\r\n\r\n" % n)
            read_body_streaming(c, n)

        def upload(n=64 * MB):
            chunk = bytes(MB)
            c.send(b"POST /__testgw/sink HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % n)
            for _ in range(n // MB):
                c.send(chunk)
            self.assertEqual(c.response().json()["received"], n)
        rates = [self.phase("gateway -> client, HTTP body", 256 * MB, download),
                 self.phase("client -> gateway, HTTP body", 64 * MB, upload),
                 self.phase("peer -> gateway relay -> client", 256 * MB,
                            lambda: self.relay_down(256 * MB)),
                 self.phase("client -> gateway relay -> peer", 256 * MB,
                            lambda: self.relay_up(256 * MB))]
        for rate in rates:
            self.assertGreater(rate, FLOOR_MBPS)

    def relay_channel(self, peer):
        """A channel switched to a raw relay to a loopback peer run by peer(socket)."""
        srv = socket.socket()
        srv.bind(("127.0.0.1", 0))
        srv.listen(1)
        result = []

        def serve():
            s, _ = srv.accept()
            result.append(peer(s))
            s.close()
            srv.close()
        th = threading.Thread(target=serve)
        th.start()
        c = common.client(self.gw)
        common.create_session(c, self.gw, self.fx)
        r = c.request("/__testgw/relay?port=%d" % srv.getsockname()[1])
        self.assertEqual(r.return_code, 0)
        return c, th, result

    def relay_down(self, n):
        chunk = bytes(MB)

        def source(s):
            for _ in range(n // MB):
                s.sendall(chunk)
        c, th, _ = self.relay_channel(source)
        got = len(c.rbuf)
        c.rbuf = b""
        while True:
            data = c.sock.recv(1 << 20)
            if not data:
                break
            c.rc.update(data)
            got += len(data)
        th.join()
        self.assertEqual(got, n)

    def relay_up(self, n):
        def sink(s):
            got = 0
            while True:
                data = s.recv(1 << 20)
                if not data:
                    return got
                got += len(data)
        chunk = bytes(MB)
        c, th, result = self.relay_channel(sink)
        for _ in range(n // MB):
            c.send(chunk)
        c.sock.shutdown(socket.SHUT_WR)
        th.join()
        self.assertEqual(result, [n])


if __name__ == "__main__":
    unittest.main()
