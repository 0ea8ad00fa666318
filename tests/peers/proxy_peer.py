#!/usr/bin/env python3
"""A user's HTTP proxy on 127.0.0.1 for proxy tests (standard library only).

Usage: proxy_peer.py --user U --password P --http HOST:PORT --tunnel HOST:PORT
Binds a free port and prints "READY <port>". Each request must carry
"Proxy-Authorization: Basic" for U:P (else 407). An absolute-form request is
passed to the --http server (whatever host it names) in origin form, without
the proxy's headers and with "Via: 1.1 user-proxy" added; a CONNECT is joined
to the --tunnel server (whatever host it names). Each accepted request is
printed as "PROXY <method> <target>", so tests see which requests came this
way.
"""
import argparse
import base64
import socket
import sys
import threading
import urllib.parse


def relay(a, b):
    def one_way(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
            dst.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    other = threading.Thread(target=one_way, args=(b, a), daemon=True)
    other.start()
    one_way(a, b)
    other.join()


def address(text):
    host, port = text.rsplit(":", 1)
    return host, int(port)


def serve(client, args):
    with client:
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = client.recv(4096)
            if not chunk:
                return
            data += chunk
        head, rest = data.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        method, target, version = lines[0].split(" ")
        headers = [line.split(":", 1) for line in lines[1:] if ":" in line]
        expected = "Basic " + base64.b64encode(("%s:%s" % (args.user, args.password)).encode()).decode()
        if not any(n.strip().lower() == "proxy-authorization" and v.strip() == expected for n, v in headers):
            client.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                           b"Proxy-Authenticate: Basic realm=\"user\"\r\nContent-Length: 0\r\n"
                           b"Connection: close\r\n\r\n")
            return
        print("PROXY %s %s" % (method, target), flush=True)
        if method == "CONNECT":
            upstream = socket.create_connection(address(args.tunnel))
            client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            upstream.sendall(rest)
        else:
            url = urllib.parse.urlsplit(target)
            path = (url.path or "/") + ("?" + url.query if url.query else "")
            kept = "".join("%s:%s\r\n" % (n, v) for n, v in headers if not n.strip().lower().startswith("proxy-"))
            kept += "Via: 1.1 user-proxy\r\n"
            upstream = socket.create_connection(address(args.http))
            upstream.sendall(("%s %s %s\r\n%s\r\n" % (method, path, version, kept)).encode("latin-1") + rest)
        with upstream:
            relay(client, upstream)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--http", required=True)
    parser.add_argument("--tunnel", required=True)
    args = parser.parse_args()
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    print("READY %d" % listener.getsockname()[1], flush=True)

    def accept():
        while True:
            client, _ = listener.accept()
            threading.Thread(target=serve, args=(client, args), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    # Ends when the test closes our standard input (or kills us).
    sys.stdin.read()


if __name__ == "__main__":
    main()
