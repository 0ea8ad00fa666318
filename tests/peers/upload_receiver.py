#!/usr/bin/env python3
"""A receiver's upload CGI for tests: accepts multipart/form-data POSTs on
/cgi-bin/upload.cgi (loopback only) and prints each part as
  UPLOAD <field> <json file name> <json content>
after printing READY <port>."""
import email.parser
import email.policy
import http.server
import json
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        ok = self.path == "/cgi-bin/upload.cgi"
        if ok:
            raw = b"Content-Type: " + self.headers["Content-Type"].encode() + b"\r\n\r\n" + body
            message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(raw)
            for part in message.iter_parts():
                content = part.get_payload(decode=True) or b""
                print("UPLOAD %s %s %s" % (part.get_param("name", header="content-disposition"),
                                           json.dumps(part.get_filename()),
                                           json.dumps(content.decode("utf-8", "replace"))), flush=True)
        else:
            print("REFUSED %s" % self.path, flush=True)
        self.send_response(200 if ok else 404)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"OK")

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print("READY %d" % server.server_address[1], flush=True)
server.serve_forever()
