#!/usr/bin/env python3
"""An OAuth 2.0 provider on 127.0.0.1 for sign-in tests (standard library only):
an authorization endpoint and a token endpoint for the authorization-code flow
with PKCE (RFC 7636), written from the RFCs, not from the program's code.

Usage: oauth_peer.py --client-id ID --client-secret SECRET [--cert PEM --key PEM]
Binds a free port (HTTPS when a certificate is given) and prints "READY <port>".

  GET  /auth?...   checks client_id, response_type=code, a redirect_uri on
                   http://127.0.0.1, code_challenge_method=S256 and a challenge;
                   answers 302 to redirect_uri with a fresh code and the state
                   it was given (state first), or 400.
  POST /token      form-encoded; grants tokens once per code when client id
                   and secret, redirect_uri and the verifier (whose S256
                   challenge must be the one of /auth) all match:
                   {"access_token", "refresh_token", "token_type"}; else 400
                   {"error": "invalid_grant"} (or "invalid_request" when the
                   body is not a form).
  GET  /__log      the events so far as a JSON list of texts.
"""
import argparse
import base64
import hashlib
import itertools
import json
import threading
import urllib.parse

import http_peer

lock = threading.Lock()
events = []
codes = {}  # code -> {"challenge", "redirect_uri"}
counter = itertools.count(1)


def s256(verifier):
    digest = hashlib.sha256(verifier.encode("ascii")).digest()
    return base64.urlsafe_b64encode(digest).decode("ascii").rstrip("=")


class Handler(http_peer.Handler):
    client_id = None
    client_secret = None

    def log_event(self, text):
        with lock:
            events.append(text)

    def send_json(self, code, value):
        self.reply(code, json.dumps(value).encode(), content_type="application/json")

    def do_GET(self):
        self.read_body()
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/__log":
            with lock:
                self.send_json(200, events)
            return
        if url.path != "/auth":
            self.reply(404, b"not found", content_type="text/plain")
            return
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        redirect = query.get("redirect_uri", "")
        problems = []
        if query.get("client_id") != self.client_id:
            problems.append("client_id")
        if query.get("response_type") != "code":
            problems.append("response_type")
        if not redirect.startswith("http://127.0.0.1:"):
            problems.append("redirect_uri")
        if query.get("code_challenge_method") != "S256" or not query.get("code_challenge"):
            problems.append("challenge")
        if "state" not in query:
            problems.append("state")
        if problems:
            self.log_event("auth refused: " + ",".join(problems))
            self.reply(400, b"bad request", content_type="text/plain")
            return
        code = "4/c%d-x" % next(counter)  # a slash, as real codes carry
        with lock:
            codes[code] = {"challenge": query["code_challenge"], "redirect_uri": redirect}
        self.log_event("auth")
        location = redirect + "?" + urllib.parse.urlencode([("state", query["state"]), ("code", code)])
        self.reply(302, b"", [("Location", location)], "text/plain")

    def do_POST(self):
        body = self.read_body()
        if urllib.parse.urlsplit(self.path).path != "/token":
            self.reply(404, b"not found", content_type="text/plain")
            return
        if not self.headers.get("Content-Type", "").startswith("application/x-www-form-urlencoded"):
            self.log_event("token refused: not a form")
            self.send_json(400, {"error": "invalid_request"})
            return
        form = dict(urllib.parse.parse_qsl(body.decode("ascii", "replace"), keep_blank_values=True))
        with lock:
            grant = codes.pop(form.get("code", ""), None)
        problems = []
        if grant is None:
            problems.append("code")
        if form.get("grant_type") != "authorization_code":
            problems.append("grant_type")
        if form.get("client_id") != self.client_id or form.get("client_secret") != self.client_secret:
            problems.append("client")
        if grant and form.get("redirect_uri") != grant["redirect_uri"]:
            problems.append("redirect_uri")
        if grant and s256(form.get("code_verifier", "")) != grant["challenge"]:
            problems.append("verifier")
        if problems:
            self.log_event("token refused: " + ",".join(problems))
            self.send_json(400, {"error": "invalid_grant"})
            return
        n = next(counter)
        self.log_event("token")
        self.send_json(200, {"access_token": "ya29.at-%d" % n, "refresh_token": "1//rt-%d" % n,
                             "token_type": "Bearer", "expires_in": 3599})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--client-id", required=True)
    parser.add_argument("--client-secret", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    Handler.client_id = args.client_id
    Handler.client_secret = args.client_secret
    http_peer.serve(Handler, args.cert, args.key)


if __name__ == "__main__":
    main()
