#!/usr/bin/env python3
"""A web service on 127.0.0.1 that answers from a route table (standard library only).

Usage: route_peer.py --routes FILE [--cert PEM --key PEM]
Binds a free port (HTTPS when a certificate is given) and prints "READY <port>".

The route table is a JSON object read again for every request, so a test may
rewrite it between requests:
  {"/path?query": {"status": 200, "type": "text/plain", "body": "text"},
   "/picture.png": {"file": "/abs/path"},
   "/moved": {"status": 302, "location": "http://..."}}
A route is matched by the request's whole target (path and query) first, then
by its path alone; no match answers 404.

Every request is recorded before it is answered: GET /__requests returns the
targets seen so far as a JSON list (and is not recorded itself), so after a
client call returns the test sees exactly what the call asked for; GET
/__heads returns them as [method, target, User-Agent] lists.
"""
import argparse
import json
import threading
import urllib.parse

import http_peer

recorded = []
heads = []
lock = threading.Lock()


class Handler(http_peer.Handler):
    routes_file = None

    def handle_any(self):
        self.read_body()
        if self.path in ("/__requests", "/__heads"):
            with lock:
                body = json.dumps(recorded if self.path == "/__requests" else heads).encode()
            self.reply(200, body, content_type="application/json")
            return
        with lock:
            recorded.append(self.path)
            heads.append([self.command, self.path, self.headers.get("User-Agent", "")])
        with open(self.routes_file, encoding="utf-8") as f:
            routes = json.load(f)
        route = routes.get(self.path) or routes.get(urllib.parse.urlsplit(self.path).path)
        if route is None:
            self.reply(404, b"not found", content_type="text/plain")
            return
        if "file" in route:
            with open(route["file"], "rb") as f:
                body = f.read()
        else:
            body = route.get("body", "").encode("utf-8")
        headers = [("Location", route["location"])] if "location" in route else []
        self.reply(route.get("status", 200), body, headers, route.get("type", "application/octet-stream"))

    do_GET = do_POST = do_HEAD = handle_any


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--routes", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    Handler.routes_file = args.routes
    http_peer.serve(Handler, args.cert, args.key)


if __name__ == "__main__":
    main()
