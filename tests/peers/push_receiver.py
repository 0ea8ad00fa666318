#!/usr/bin/env python3
"""The H.264 push side of a screen-share receiver, written from the wire
formats (standard library only; all AES work is done by the openssl program).

A JSON-RPC endpoint POST /jsonrpc on 127.0.0.1 answers "stream" by opening a
TCP listener and naming its port in "result"/"tcp-port". On that connection
every record is a 32-byte little-endian header (payload length u32, type
u16, time stamp u64: UTC seconds in the upper half, microseconds of the
current millisecond in the lower half, 18 zero bytes) and a payload
encrypted on its own with AES-256-CBC (PKCS#7) under the session key and IV
that "stream" handed over: param2 is the Base64 of the IV, param1 the Base64
of the session key encrypted under the fixed stream key with that IV.

The first record must be the handshake phrase (type 3); it is answered with
one record of type 3 carrying the greeting (never, with --silent). Type 1 records (decoder
configuration) and type 0 records (frame data) are written to --out as an
Annex B stream.

With --drop-syn the port named answers no connect at all (its accept queue
is kept full, as behind a firewall that drops SYNs).

usage: push_receiver.py --stream-key KEY --out FILE
                        [--port-form int|string|zero|big|missing|text|deep]
                        [--greeting TEXT] [--phrase TEXT] [--silent] [--drop-syn]
Prints "READY <http port>", then one event a line:
  STREAM <param1 length> <param2 length> <ntp-server-port>  a "stream" request
  HOLDING <port>                            (--drop-syn) the port named
  SESSIONKEY <key text>                     param1 as decrypted
  RPC <method>                              any other request
  PHRASE <ok|bad> <text as JSON>            the handshake record
  RECORD <type> <cipher length> <plain length> <header ok|bad>
  UNREADABLE <type> <cipher length>         a payload that did not decrypt
  CLOSED <records>                          the push connection ended
"""
import argparse
import base64
import http.server
import json
import socket
import struct
import sys
import threading
import time

from jsonrpc_peer import openssl_aes
from legacy_receiver import full_listener, read_exact

lock = threading.Lock()


def emit(line):
    with lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def header_ok(header, length):
    stamp = struct.unpack_from("<Q", header, 6)[0]
    seconds, micros = stamp >> 32, stamp & 0xFFFFFFFF
    return (header[14:32] == bytes(18) and abs(seconds - time.time()) < 120 and micros < 1000000
            and micros % 1000 == 0 and (length == 0 or length % 16 == 0))


def config_to_annexb(record):
    """SPS and PPS with start codes from a decoder configuration record."""
    sps_length = struct.unpack_from(">H", record, 6)[0]
    sps = record[8:8 + sps_length]
    rest = record[8 + sps_length:]
    out = b"\x00\x00\x00\x01" + sps
    if rest[:1] == b"\x01":
        pps_length = struct.unpack_from(">H", rest, 1)[0]
        out += b"\x00\x00\x00\x01" + rest[3:3 + pps_length]
    return out


class PushSession:
    def __init__(self, args, key, iv):
        self.args = args
        self.key = key
        self.iv = iv
        if args.drop_syn:
            self.held = full_listener("127.0.0.1")
            self.port = self.held[0].getsockname()[1]
            emit("HOLDING %d" % self.port)
            return
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def record(self, type_, payload):
        cipher = openssl_aes(self.key, payload, False, self.iv) if payload else b""
        stamp = int(time.time()) << 32
        return struct.pack("<IHQ", len(cipher), type_, stamp) + bytes(18) + cipher

    def serve(self):
        conn, _ = self.listener.accept()
        self.listener.close()
        records = 0
        with conn, open(self.args.out, "ab") as out:
            while True:
                header = read_exact(conn, 32)
                if header is None:
                    break
                length, type_ = struct.unpack_from("<IH", header, 0)
                payload = read_exact(conn, length) if length else b""
                if payload is None:
                    break
                records += 1
                try:
                    plain = openssl_aes(self.key, payload, True, self.iv) if payload else b""
                except ValueError:
                    emit("UNREADABLE %d %d" % (type_, length))
                    continue
                emit("RECORD %d %d %d %s" % (type_, length, len(plain), "ok" if header_ok(header, length) else "bad"))
                if type_ == 3:
                    text = plain.decode("latin-1")
                    emit("PHRASE %s %s" % ("ok" if text == self.args.phrase else "bad", json.dumps(text)))
                    if not self.args.silent:
                        conn.sendall(self.record(3, self.args.greeting.encode()))
                elif type_ == 1:
                    out.write(config_to_annexb(plain))
                    out.flush()
                elif type_ == 0:
                    out.write(plain)
                    out.flush()
        emit("CLOSED %d" % records)


# Every session stays, so that a held port stays held.
sessions = []


def make_handler(args):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            request = json.loads(body)
            method = request.get("method")
            result = {}
            if self.path == "/jsonrpc" and method == "stream":
                params = request.get("params", {})
                param1, param2 = params.get("param1", ""), params.get("param2", "")
                emit("STREAM %d %d %s" % (len(param1), len(param2), json.dumps(params.get("ntp-server-port"))))
                iv = base64.b64decode(param2)
                key = openssl_aes(args.stream_key.encode(), base64.b64decode(param1), True, iv)
                emit("SESSIONKEY " + key.decode("latin-1"))
                session = PushSession(args, key, iv)
                sessions.append(session)
                forms = {"int": session.port, "string": str(session.port), "zero": 0, "big": 65536,
                         "text": "port"}
                if args.port_form in forms:
                    result["tcp-port"] = forms[args.port_form]
            else:
                emit("RPC %s" % method)
            answer = json.dumps({"jsonrpc": "2.0", "id": request.get("id"), "result": result}).encode()
            if args.port_form == "deep":
                # A result of arrays nested a hundred thousand deep.
                answer = b'{"jsonrpc": "2.0", "result": ' + b"[" * 100000 + b"]" * 100000 + b"}"
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer)

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--stream-key", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--port-form", default="int")
    parser.add_argument("--greeting", default="Ready!")
    parser.add_argument("--phrase", default="Hello from Tovana here!")
    parser.add_argument("--silent", action="store_true")
    parser.add_argument("--drop-syn", action="store_true")
    args = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(args))
    emit("READY %d" % server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
