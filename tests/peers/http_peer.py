#!/usr/bin/env python3
"""A small web service on 127.0.0.1 for HTTP client tests (standard library only).

Usage: http_peer.py [--cert PEM --key PEM [--client-ca PEM]]
Binds a free port (HTTPS when a certificate is given) and prints "READY <port>".
With --client-ca every client must show a certificate that CA issued; the
summary's "client" is the common name of the client's certificate ("" for none).
Every request is also printed as one line "REQ <json>" (method, path, headers
in arrival order, body as hex up to 2 KiB, multipart parts) so tests can see requests whose
reply the client drops.

Paths:
  /echo                 200, the request summary as JSON
  /redirect?to=U&code=C a redirect (default 302) to U, body "redirect body"
  /bytes?n=N            N bytes of a fixed pattern
  /slow?chunks=K&size=S&delay=D   K blocks of S bytes, D seconds apart
  /empty                200 without a body
  /silent               never answers
  /interim              an interim "100 Continue", then the final answer
  /note                 headers around one whose value holds the word HTTP
  /type?ct=T            200 with Content-Type T (also for HEAD)
  /html?text=T          200, T as an HTML page
  /png?size=N&rgb=RRGGBB  200, an N x N PNG of one colour
"""
import argparse
import email.parser
import email.policy
import http.server
import json
import ssl
import struct
import sys
import threading
import time
import urllib.parse
import zlib


def pattern(n):
    # One period built byte by byte, the rest repeated: large bodies come at once.
    period = bytes((i * 7 + 3) % 256 for i in range(256))
    return (period * (n // 256 + 1))[:n]


def png(size, rgb):
    """An opaque size x size PNG of one colour."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    row = b"\x00" + bytes.fromhex(rgb) * size
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(row * size)) + chunk(b"IEND", b""))


def client_name(connection):
    """The common name of the client's certificate, "" when it showed none."""
    cert = connection.getpeercert() if isinstance(connection, ssl.SSLSocket) else None
    for rdn in (cert or {}).get("subject", ()):
        for key, value in rdn:
            if key == "commonName":
                return value
    return ""


def multipart_parts(content_type, body):
    if not content_type.startswith("multipart/form-data"):
        return None
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n" + body)
    parts = []
    for part in message.iter_parts():
        parts.append({
            "name": part.get_param("name", header="content-disposition"),
            "filename": part.get_filename(),
            "data": (part.get_payload(decode=True) or b"").hex(),
        })
    return parts


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip(), 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length", "0"))
        return self.rfile.read(length) if length else b""

    def reply(self, code, body=b"", headers=(), content_type="application/octet-stream"):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        body = self.read_body()
        summary = {
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.hex(),
            "parts": multipart_parts(self.headers.get("Content-Type", ""), body),
            "client": client_name(self.connection),
        }
        # Large bodies stay out of the line: nobody may be reading our output.
        logged = dict(summary)
        if len(body) > 2048:
            logged["body"] = "%d bytes" % len(body)
        print("REQ " + json.dumps(logged), flush=True)
        route = url.path
        if route == "/echo":
            self.reply(200, json.dumps(summary).encode(), content_type="application/json")
        elif route == "/redirect":
            self.reply(int(query.get("code", "302")), b"redirect body", [("Location", query["to"])],
                       content_type="text/plain")
        elif route == "/bytes":
            self.reply(200, pattern(int(query["n"])))
        elif route == "/slow":
            chunks, size, delay = int(query["chunks"]), int(query["size"]), float(query["delay"])
            self.send_response(200)
            self.send_header("Content-Length", str(chunks * size))
            self.end_headers()
            data = pattern(chunks * size)
            for i in range(chunks):
                if i:
                    time.sleep(delay)
                self.wfile.write(data[i * size:(i + 1) * size])
                self.wfile.flush()
        elif route == "/empty":
            self.reply(200)
        elif route == "/silent":
            time.sleep(60)
        elif route == "/interim":
            self.wfile.write(b"HTTP/1.1 100 Continue\r\n\r\n")
            self.wfile.flush()
            self.reply(200, b"final", [("X-Final", "yes")], content_type="text/plain")
        elif route == "/note":
            self.reply(200, b"note", [("X-Before", "1"), ("X-Note", "served over HTTP/1.1"), ("X-After", "2")],
                       content_type="text/plain")
        elif route == "/type":
            self.reply(200, b"typed", content_type=query["ct"])
        elif route == "/png":
            self.reply(200, png(int(query["size"]), query["rgb"]), content_type="image/png")
        elif route == "/html":
            self.reply(200, query["text"].encode(), content_type="text/html; charset=utf-8")
        else:
            self.reply(404, b"not found", content_type="text/plain")

    do_GET = do_POST = do_PUT = do_HEAD = handle_any


def serve(handler, cert=None, key=None, client_ca=None):
    """Serves on a free port of 127.0.0.1 (HTTPS with a certificate, asking
    for the client's when client_ca is given), prints "READY <port>" and runs
    until standard input ends."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    if cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        if client_ca:
            context.verify_mode = ssl.CERT_REQUIRED
            context.load_verify_locations(client_ca)
            # Each connection's handshake in its own thread, as real servers
            # do: a client that takes its time choosing a certificate holds
            # up no other connection. A refused one ends without a trace.
            server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
            server.handle_error = lambda request, address: None
        else:
            server.socket = context.wrap_socket(server.socket, server_side=True)
    print("READY %d" % server.server_address[1], flush=True)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    # Ends when the test closes our standard input (or kills us).
    sys.stdin.read()
    server.shutdown()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--client-ca")
    args = parser.parse_args()
    serve(Handler, args.cert, args.key, args.client_ca)


if __name__ == "__main__":
    main()
