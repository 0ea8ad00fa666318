#!/usr/bin/env python3
"""A fake wireless display receiver for tests, written from the wire formats.

Search: listens for the probe (the 4 bytes "0:3" and a zero byte) on UDP
63630 and answers each with its announcement text, sent from the chosen
source port. Control channel: accepts TCP on that same port number; records
in both directions are a u32 little-endian length followed by the text.

Standard output, one event per line (texts as JSON strings):
  READY <port>                    listening
  PROBE <host>:<port>             a probe arrived
  CONNECTED <host>:<port>         a control channel was accepted
  RECORD <length> <json text>     a record was read (text cut to 200 bytes)
  EOF                             the sender closed the channel
Standard input, one command per line:
  announce <text>        answer later probes with this text
  silent | answer        stop or resume answering probes
  send <text>            write one record on the channel
  sendbig <n> <prefix>   write one record of n bytes starting with prefix
  udp <address> <text>   datagram to the last prober, sent from <address>
  bigudp <n>             an announcement of n bytes to the last prober
  reset                  abort the channel (RST)
  close                  close the channel in an orderly way
A channel command (send, sendbig, reset, close) while no channel has been
accepted does nothing and says "DONE <command> (no channel)".
With --picture FILE its web server (port 80 of its address, so inside a
network namespace of the test's own) shows what the receiver displays:
GET /screenshot.jpg answers the file's bytes to any page (CORS "*") and
prints "PICTURE <requesting origin as a JSON string>".
With --jsonrpc it also speaks JSON-RPC on the channel: events and commands of
jsonrpc_peer.py.
"""
import argparse
import http.server
import json
import socket
import socketserver
import struct
import sys
import threading

PROBE = b"0:3\x00"
lock = threading.Lock()
state = {"announce": b"", "silent": False, "prober": None, "conn": None}


def emit(line):
    with lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def udp_loop(probe_sock, answer_sock):
    while True:
        data, sender = probe_sock.recvfrom(65536)
        if data != PROBE:
            continue
        state["prober"] = sender
        emit("PROBE %s:%d" % sender)
        if not state["silent"]:
            answer_sock.sendto(state["announce"], sender)


def read_exact(conn, n):
    chunks = []
    while n > 0:
        chunk = conn.recv(min(n, 65536))
        if not chunk:
            return None
        chunks.append(chunk)
        n -= len(chunk)
    return b"".join(chunks)


def serve(conn, peer):
    emit("CONNECTED %s:%d" % peer)
    try:
        while True:
            header = read_exact(conn, 4)
            if header is None:
                emit("EOF")
                return
            (length,) = struct.unpack("<I", header)
            body = read_exact(conn, length)
            if body is None:
                emit("EOF")
                return
            text = body[:200].decode("utf-8", "replace")
            emit("RECORD %d %s" % (length, json.dumps(text)))
            if state.get("jsonrpc"):
                state["jsonrpc"].on_record(conn, body)
    except OSError:
        emit("EOF")


def tcp_loop(listener):
    while True:
        conn, peer = listener.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        state["conn"] = conn
        threading.Thread(target=serve, args=(conn, peer), daemon=True).start()


def picture_server(address, path):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if self.path.split("?")[0] != "/screenshot.jpg":
                self.send_error(404)
                return
            with open(path, "rb") as f:
                body = f.read()
            emit("PICTURE %s" % json.dumps(self.headers.get("Origin") or ""))
            self.send_response(200)
            self.send_header("Content-Type", "image/jpeg")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Access-Control-Allow-Origin", "*")
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = LocalHTTPServer((address, 80), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()


class LocalHTTPServer(http.server.ThreadingHTTPServer):
    # http.server looks up the name of the address it binds (getfqdn); for a
    # loopback address other than 127.0.0.1 that is a DNS question to the
    # machine's name server. The name is used for nothing here.
    def server_bind(self):
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]


def record(payload):
    return struct.pack("<I", len(payload)) + payload


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--probe-port", type=int, default=63630)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--announce", default="VEVEZURO:1:name=Fake")
    parser.add_argument("--jsonrpc", action="store_true", help="speak JSON-RPC (see jsonrpc_peer.py)")
    parser.add_argument("--picture", help="the picture its web server shows as /screenshot.jpg")
    args = parser.parse_args()
    state["announce"] = args.announce.encode()
    if args.jsonrpc:
        import jsonrpc_peer
        send_lock = threading.Lock()

        def send_record(conn, payload):
            with send_lock:
                conn.sendall(record(payload))
        state["jsonrpc"] = jsonrpc_peer.JsonRpcPeer(emit, send_record)

    probe_sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    probe_sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    probe_sock.bind(("", args.probe_port))
    answer_sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    answer_sock.bind((args.address, args.port))
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.address, args.port))
    listener.listen(4)
    threading.Thread(target=udp_loop, args=(probe_sock, answer_sock), daemon=True).start()
    threading.Thread(target=tcp_loop, args=(listener,), daemon=True).start()
    if args.picture:
        picture_server(args.address, args.picture)
    emit("READY %d" % args.port)

    for line in sys.stdin:
        command, _, rest = line.rstrip("\n").partition(" ")
        conn = state["conn"]
        if command == "announce":
            state["announce"] = rest.encode()
        elif command == "silent":
            state["silent"] = True
        elif command == "answer":
            state["silent"] = False
        elif command == "send" and conn:
            conn.sendall(record(rest.encode()))
        elif command == "sendbig" and conn:
            size, _, prefix = rest.partition(" ")
            body = prefix.encode()
            body += b"x" * (int(size) - len(body))
            conn.sendall(record(body))
        elif command == "udp" and state["prober"]:
            address, _, text = rest.partition(" ")
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind((address, 0))
            s.sendto(text.encode(), state["prober"])
            s.close()
        elif command == "bigudp" and state["prober"]:
            body = b"VEVEZURO:1:name=Big:"
            body += b"x" * (int(rest) - len(body))
            answer_sock.sendto(body, state["prober"])
        elif command == "reset" and conn:
            # Linger 0 makes the close a reset. The reader thread is woken
            # first: a socket it still reads from is not released by close.
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            conn.shutdown(socket.SHUT_RD)
            conn.close()
            state["conn"] = None
        elif state.get("jsonrpc") and state["jsonrpc"].on_command(command, rest, conn):
            pass
        elif command == "close" and conn:
            conn.shutdown(socket.SHUT_RDWR)
            conn.close()
            state["conn"] = None
        elif command in ("send", "sendbig", "reset", "close"):
            # Said, not dropped in silence: the test went on before the
            # sender's channel was taken here.
            emit("DONE %s (no channel)" % command)
            continue
        emit("DONE " + command)


if __name__ == "__main__":
    main()
