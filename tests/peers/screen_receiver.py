#!/usr/bin/env python3
"""A screen-share receiver for tests, written from the protocol (standard
library; AES through the openssl program).

usage: screen_receiver.py --address IPV4 [--h264 JSON] [--tcp-port MODE]
                          [--stream-key KEY] [--greeting TEXT] [--dump FILE]
                          [--annexb FILE] [--fetch-dir DIR]

Serves JSON-RPC 2.0 on "/jsonrpc" (HTTP POST) at the address on a free port
and prints "READY <port>". Every POST is printed as one line
"REQ <json>" with the path, the raw body and, when it parses, the body
written canonically (keys sorted, no blanks).

Answers:
  getStreamInfo  {"result": {"h264stream": <--h264>}}; --h264 "absent" leaves
                 the member out, "notjson" answers text that is not JSON
  play           "OK"; with --fetch-dir the player fetches "params.url" (HTTP
                 GET from --address) into DIR/fetched-<n> and prints
                 "FETCHED <status> <bytes> <file>" (status 0 when it failed)
  stream         {"result": {"tcp-port": P}} for a push listener on a free
                 port. --tcp-port: "int" (default), "text" (P as a string),
                 "zero", "big" (65536) or "missing"
  anything else  {"jsonrpc": "2.0", "result": "OK"}

Push link: the first record on the stream port is decrypted with the key that
"param1" carried (AES-256-CBC under --stream-key, IV from "param2") and
printed "HANDSHAKE <text>"; the answer is one type-3 record holding
--greeting. Later records are printed "RECORD <type> <length>", their
decrypted payloads appended to --dump as <type byte><u32 length><payload>;
with --annexb the configuration (type 1) and frame (type 0) records are also
appended there as an Annex B stream.

Every POST's end is printed "DONE <method> answered", or "DONE <method> gone"
when the sender closed it unanswered; "REQ" carries "inflight", the number of
POSTs read and not yet ended, this one included.

Standard input commands: "down" closes the HTTP listener (later requests are
refused), "up" opens it again on the same port; "hold" leaves every POST from
then on unanswered (read and printed) until "release", which answers them;
"hold METHOD" holds only the POSTs of that method.
"""
import argparse
import base64
import http.client
import http.server
import json
import select
import socket
import socketserver
import struct
import subprocess
import sys
import threading
import time
import urllib.parse

from push_receiver import config_to_annexb

args = None
out_lock = threading.Lock()
# POSTs read and not yet ended; which POSTs are held unanswered: none
# (False), all (True) or those of one method (its name).
state = threading.Condition()
inflight = [0]
holding = [False]
stream_secrets = {}


def say(line):
    with out_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def aes_cbc(key, iv, data, decrypt):
    cmd = ["openssl", "enc", "-aes-256-cbc", "-K", key.hex(), "-iv", iv.hex(), "-nosalt"]
    if decrypt:
        cmd.append("-d")
    run = subprocess.run(cmd, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return run.stdout if run.returncode == 0 else None


def record(kind, payload):
    now = time.time()
    stamp = (int(now) << 32) | (int((now % 1) * 1000) * 1000)
    return struct.pack("<IHQ", len(payload), kind, stamp) + bytes(18) + payload


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        part = conn.recv(n - len(data))
        if not part:
            return None
        data += part
    return data


def push_link(listener):
    conn, _ = listener.accept()
    listener.close()
    key, iv = stream_secrets["key"], stream_secrets["iv"]
    first = True
    while True:
        head = read_exact(conn, 32)
        if head is None:
            break
        length, kind = struct.unpack_from("<IH", head)
        payload = read_exact(conn, length) if length else b""
        if payload is None:
            break
        plain = aes_cbc(key, iv, payload, True) if payload else b""
        if first:
            first = False
            say("HANDSHAKE " + (plain or b"").decode(errors="replace"))
            conn.sendall(record(3, aes_cbc(key, iv, args.greeting.encode(), False)))
            continue
        if args.dump:
            with open(args.dump, "ab") as f:
                f.write(struct.pack("<BI", kind, len(plain or b"")) + (plain or b""))
        if args.annexb and plain and kind in (0, 1):
            with open(args.annexb, "ab") as f:
                f.write(config_to_annexb(plain) if kind == 1 else plain)
        # Printed once the record is on disk, so a test that saw the line can read it.
        say("RECORD %d %d" % (kind, len(plain or b"")))
    conn.close()


fetch_count = [0]


def fetch(url):
    """Fetches a media URL as the receiver's player would, from its address."""
    with out_lock:
        fetch_count[0] += 1
        target = "%s/fetched-%d" % (args.fetch_dir, fetch_count[0])
    status, size = 0, 0
    try:
        parts = urllib.parse.urlsplit(url)
        web = http.client.HTTPConnection(parts.hostname, parts.port, timeout=10,
                                          source_address=(args.address, 0))
        web.request("GET", parts.path + ("?" + parts.query if parts.query else ""))
        answer = web.getresponse()
        body = answer.read()
        web.close()
        with open(target, "wb") as f:
            f.write(body)
        status, size = answer.status, len(body)
    except (OSError, ValueError, http.client.HTTPException):
        pass
    say("FETCHED %d %d %s" % (status, size, target))


def stream_reply(params):
    cipher = base64.b64decode(params.get("param1", ""))
    iv = base64.b64decode(params.get("param2", ""))
    key = aes_cbc(args.stream_key.encode(), iv, cipher, True) or b""
    stream_secrets.update(key=key, iv=iv)
    listener = socket.socket()
    listener.bind((args.address, 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    threading.Thread(target=push_link, args=(listener,), daemon=True).start()
    answer = {"int": port, "text": str(port), "zero": 0, "big": 65536}
    result = {} if args.tcp_port == "missing" else {"tcp-port": answer[args.tcp_port]}
    return json.dumps({"jsonrpc": "2.0", "id": 0, "result": result})


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *_):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode("utf-8", "replace")
        entry = {"path": self.path, "body": body, "content_type": self.headers.get("Content-Type", "")}
        request = None
        try:
            request = json.loads(body)
            entry["canonical"] = json.dumps(request, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
        except ValueError:
            pass
        method = request.get("method") if isinstance(request, dict) else None
        with state:
            inflight[0] += 1
            entry["inflight"] = inflight[0]
        say("REQ " + json.dumps(entry))
        if not self.held_until_release(method):
            ended(method, "gone")
            self.close_connection = True
            return
        data = reply_to(request, method).encode()
        # Ended before the answer leaves, so that the sender's next request
        # is printed after it.
        ended(method, "answered")
        try:
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        except OSError:
            # The sender gave up on the request while it was held.
            self.close_connection = True

    def held_until_release(self, method):
        """False when the sender closed the request while it was held."""
        def held():
            return holding[0] is True or (holding[0] and holding[0] == method)

        while True:
            with state:
                if not held():
                    return True
                state.wait(0.05)
                if not held():
                    return True
            readable, _, _ = select.select([self.connection], [], [], 0)
            if readable and not self.connection.recv(1, socket.MSG_PEEK):
                return False


def ended(method, how):
    with state:
        inflight[0] -= 1
    say("DONE %s %s" % (method, how))


def reply_to(request, method):
    if method == "getStreamInfo":
        if args.h264 == "notjson":
            reply = "no json here"
        elif args.h264 == "absent":
            reply = json.dumps({"jsonrpc": "2.0", "result": {}})
        else:
            reply = '{"jsonrpc": "2.0", "result": {"h264stream": %s}}' % args.h264
    elif method == "stream":
        reply = stream_reply(request.get("params", {}))
    elif method == "play" and args.fetch_dir:
        url = (request.get("params") or {}).get("url", "")
        threading.Thread(target=fetch, args=(url,), daemon=True).start()
        reply = json.dumps({"jsonrpc": "2.0", "result": "OK"})
    else:
        reply = json.dumps({"jsonrpc": "2.0", "result": "OK"})
    return reply


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    # http.server looks up the name of the address it binds (getfqdn); for a
    # loopback address other than 127.0.0.1 that is a DNS question to the
    # machine's name server. The name is used for nothing here.
    def server_bind(self):
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]


def serve(port):
    server = Server((args.address, port), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    global args
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--h264", default="false")
    parser.add_argument("--tcp-port", default="int", choices=["int", "text", "zero", "big", "missing"])
    parser.add_argument("--stream-key", default="")
    parser.add_argument("--greeting", default="")
    parser.add_argument("--dump", default="")
    parser.add_argument("--annexb", default="")
    parser.add_argument("--fetch-dir", default="")
    args = parser.parse_args()
    server = serve(0)
    port = server.server_address[1]
    say("READY %d" % port)
    for line in sys.stdin:
        command = line.strip()
        if command == "down" and server is not None:
            server.shutdown()
            server.server_close()
            server = None
            say("DOWN")
        elif command == "up" and server is None:
            server = serve(port)
            say("UP")
        elif command.split(" ")[0] in ("hold", "release"):
            words = command.split(" ")
            with state:
                holding[0] = (words[1] if len(words) > 1 else True) if words[0] == "hold" else False
                state.notify_all()
            say(words[0].upper())


if __name__ == "__main__":
    main()
