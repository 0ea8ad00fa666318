#!/usr/bin/env python3
"""The maker's firmware and advertisement services on 127.0.0.1 for the main
page's background tasks (standard library only).

Usage: firmware_peer.py --size N
Binds a free port and prints "READY <port>". Every request is printed as
"REQ <path with query>".

Paths (the query of the service paths is the caller's and only printed):
  /api/firmware/check/info   the firmware offer as JSON: {"upgrade", "latest_version",
                             "ota_info": {"ota_fw_file", "ota_fw_md5"}}; the file's
                             address is /files/fw.bin with the query set by "offer"
  /files/<name>?mode=M&chunks=K&delay=D   the firmware: N bytes of a fixed pattern in K
                             blocks, D seconds apart, with its Content-Length
                             (mode "broken": announces N, sends half and closes;
                             mode "holdfirst": the first request gets half and then
                             nothing, later ones all; mode "chunked": no length)
  /adver.php                 {"Windows": {"url": "/files/idle.jpg"}} (absolute)
  /files/idle.jpg            a small picture body
  /service/ota/check         the advertisement answer set by "ad"
  /probe                     200 "ok"
Standard input, one command a line, each answered "DONE <command word>":
  offer <query>              the query of the offered file's address
  version <text>             the latest version offered
  ad <json>                  the advertisement answer
  md5 <hex>                  the checksum offered in place of the file's own
"""
import argparse
import hashlib
import http.server
import json
import sys
import threading
import time
import urllib.parse

lock = threading.Lock()
state = {"offer": "", "version": "20251231", "ad": '{"status": false, "url": ""}', "md5": "", "held": False}


def emit(line):
    with lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def pattern(n):
    period = bytes((i * 13 + 5) % 256 for i in range(256))
    return (period * (n // 256 + 1))[:n]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    firmware = b""

    def log_message(self, *args):
        pass

    def reply(self, body, content_type="application/json"):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def base(self):
        return "http://127.0.0.1:%d" % self.server.server_address[1]

    def do_GET(self):
        emit("REQ " + self.path)
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        if url.path == "/api/firmware/check/info":
            with lock:
                offer, version, md5 = state["offer"], state["version"], state["md5"]
            file_url = self.base() + "/files/fw.bin" + ("?" + offer if offer else "")
            self.reply(json.dumps({
                "upgrade": True, "latest_version": version,
                "ota_info": {"ota_fw_file": file_url,
                             "ota_fw_md5": md5 or hashlib.md5(self.firmware).hexdigest()}}).encode())
        elif url.path == "/files/idle.jpg":
            self.reply(b"\xff\xd8picture\xff\xd9", "image/jpeg")
        elif url.path.startswith("/files/"):
            self.send_firmware(query.get("mode", [""])[0], int(query.get("chunks", ["1"])[0]),
                               float(query.get("delay", ["0"])[0]))
        elif url.path == "/adver.php":
            self.reply(json.dumps({"Windows": {"url": self.base() + "/files/idle.jpg"}}).encode())
        elif url.path == "/service/ota/check":
            with lock:
                self.reply(state["ad"].encode())
        elif url.path == "/probe":
            self.reply(b"ok", "text/plain")
        else:
            self.send_error(404)

    def send_firmware(self, mode, chunks, delay):
        body = self.firmware
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if mode == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        with lock:
            hold = mode == "holdfirst" and not state["held"]
            state["held"] = state["held"] or hold
        if mode in ("broken", "holdfirst") and (mode == "broken" or hold):
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            if hold:
                time.sleep(60)  # stalls until the client gives up
            self.close_connection = True
            return
        step = max(1, (len(body) + chunks - 1) // chunks)
        try:
            for start in range(0, len(body), step):
                block = body[start:start + step]
                if mode == "chunked":
                    self.wfile.write(b"%x\r\n" % len(block) + block + b"\r\n")
                else:
                    self.wfile.write(block)
                self.wfile.flush()
                if start + step < len(body):
                    time.sleep(delay)
            if mode == "chunked":
                self.wfile.write(b"0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True


def read_commands():
    for line in sys.stdin:
        word, _, rest = line.strip().partition(" ")
        with lock:
            if word in state:
                state[word] = rest
        emit("DONE " + word)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", type=int, default=100000)
    args = parser.parse_args()
    Handler.firmware = pattern(args.size)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=read_commands, daemon=True).start()
    emit("READY %d" % server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
