#!/usr/bin/env python3
"""A small HTTPS server of misbehaving answers for the profile-import tests.

    profile_import_server.py CERT KEY [FOLDER]

Listens on a free loopback port, prints it on one line, and answers by path:
  /notfound  404 with the reason phrase "Not Found"
  /huge      200 announcing 200,000,000 bytes, then a few bytes and silence
  /chunked   200 with chunked encoding that never ends
  /stall     200 announcing 1000 bytes, then 10 bytes and silence
  /slow?ms=N a whole small profile document after N milliseconds
  /delay/N/F the file F of FOLDER after N milliseconds
Ends when stdin closes.
"""
import os
import socket
import ssl
import sys
import threading
import time


FOLDER = sys.argv[3] if len(sys.argv) > 3 else None


def answer(conn):
    try:
        request = b""
        while b"\r\n\r\n" not in request:
            data = conn.recv(4096)
            if not data:
                return
            request += data
        path = request.split(b" ", 2)[1].decode("latin-1")
        if path == "/notfound":
            conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found")
        elif path == "/huge":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 200000000\r\n\r\n{\"Profiles\"")
            time.sleep(30)
        elif path == "/chunked":
            conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
            piece = b" " * (1 << 20)
            chunk = b"%x\r\n" % len(piece) + piece + b"\r\n"
            while True:
                conn.sendall(chunk)
        elif path == "/stall":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{\"Profiles\"")
            time.sleep(30)
        elif path.startswith("/delay/") and FOLDER:
            _, _, ms, name = path.split("/", 3)
            time.sleep(int(ms) / 1000.0)
            with open(os.path.join(FOLDER, os.path.basename(name)), "rb") as f:
                body = f.read()
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body)
        elif path.startswith("/slow"):
            ms = int(path.split("ms=", 1)[1]) if "ms=" in path else 500
            time.sleep(ms / 1000.0)
            body = b'{"Profiles": [{"Name": "slow", "Host": "slow.test", "Port": 443}]}'
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body)
        else:
            conn.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
    except (OSError, ssl.SSLError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)

    def serve():
        while True:
            raw, _ = listener.accept()

            def handshake_and_answer(raw=raw):
                try:
                    conn = context.wrap_socket(raw, server_side=True)
                except (OSError, ssl.SSLError):
                    raw.close()
                    return
                answer(conn)

            threading.Thread(target=handshake_and_answer, daemon=True).start()

    threading.Thread(target=serve, daemon=True).start()
    sys.stdin.read()


if __name__ == "__main__":
    main()
