"""Many clients at once, and bulk data through the channel ciphers fast enough that a benchmark
of the client measures the client: the figures are printed (MB/s) and checked against a floor
far below them, so that a slow machine or a parallel test run does not fail the test."""

import os
import socket
import sys
import threading
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

import common
from testgateway import TestGateway, crypto

MB = 1 << 20
FLOOR_MBPS = float(os.environ.get("TESTGW_FLOOR_MBPS", "20"))


def report(name, nbytes, seconds):
    rate = nbytes / MB / seconds
    sys.stderr.write("\n  %-40s %8.1f MB/s (%d MiB in %.2f s)\n"
                     % (name, rate, nbytes // MB, seconds))
    return rate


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
            c = common.client(self.gw)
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

    def test_channel_cipher_alone(self):
        cipher = crypto.StreamCipher(bytes(32), bytes(12), encrypt=True)
        block = bytes(MB)
        t = time.perf_counter()
        for _ in range(256):
            cipher.update(block)
        self.assertGreater(report("gateway channel cipher", 256 * MB, time.perf_counter() - t),
                           FLOOR_MBPS)

    def test_bulk_download_upload_and_relay(self):
        c = common.client(self.gw)
        common.create_session(c, self.gw, self.fx)
        n = 256 * MB
        t = time.perf_counter()
        c.send(b"POST /__testgw/bytes?n=%d HTTP/1.1\r\nContent-Length: 0\r\n\r\n" % n)
        read_body_streaming(c, n)
        down = report("gateway -> client, HTTP body", n, time.perf_counter() - t)

        n = 32 * MB
        chunk = bytes(MB)
        t = time.perf_counter()
        c.send(b"POST /__testgw/sink HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % n)
        for _ in range(n // MB):
            c.send(chunk)
        r = c.response()
        up = report("client -> gateway, HTTP body", n, time.perf_counter() - t)
        self.assertEqual(r.json()["received"], n)

        rates = [down, up, self.relay_down(256 * MB), self.relay_up(256 * MB)]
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
        t = time.perf_counter()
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
        return report("peer -> gateway relay -> client", n, time.perf_counter() - t)

    def relay_up(self, n):
        def sink(s):
            got = 0
            while True:
                data = s.recv(1 << 20)
                if not data:
                    return got
                got += len(data)
        chunk = bytes(MB)
        t = time.perf_counter()
        c, th, result = self.relay_channel(sink)
        for _ in range(n // MB):
            c.send(chunk)
        c.sock.shutdown(socket.SHUT_WR)
        th.join()
        self.assertEqual(result, [n])
        return report("client -> gateway relay -> peer", n, time.perf_counter() - t)


if __name__ == "__main__":
    unittest.main()
