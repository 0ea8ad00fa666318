"""JSON-RPC behaviour of the fake receiver, written from the wire formats.

Records from the sender: "6:" and a JSON text, or "7:" and the Base64 of the
JSON text encrypted with AES-CBC (PKCS#7, zero IV) under the session key.
Records to the sender: "JSONRPC:2:" and a JSON text, or "JSONRPC:3:" and the
Base64 of its encryption while a session key is set.

The session key is made here at random when the sender describes itself and
handed out in the reply's "key" member, encrypted with AES-128-CBC under the
fixed description key. All AES work is done by the openssl program.

Events on standard output, one a line:
  JSON <6|7> <canonical|noncanonical> <text as a JSON string>
      a JSON-RPC record was read; canonical when its text equals
      json.dumps(obj, sort_keys=True, separators=(',', ':')) + '\\n'
  UNREADABLE <form> <text as a JSON string>   a record that could not be read
  KEY <hex>                                   the session key handed out
Commands on standard input:
  rpc <json>                  send a request (or any object) to the sender
  rawrpc <version> <text>     send "JSONRPC:<version>:<text>" unchanged
  reply <method> <json>       answer later requests of <method> with this result
  keysize <n>                 size of the next session key (0: hand out none)
  devdesc <json>              the result of the next description replies
                              (its "key" member is filled in here)
"""
import base64
import json
import os
import subprocess

DESCRIPTION_KEY = b"Hq4Ws8Lc2Np6Rt0Z"
CIPHERS = {16: "aes-128-cbc", 24: "aes-192-cbc", 32: "aes-256-cbc"}


def openssl_aes(key, data, decrypt=False, iv=bytes(16)):
    """AES-CBC with PKCS#7 padding (zero IV unless given), done by openssl enc."""
    # Keys of other lengths still go through: openssl pads or cuts the hex,
    # which is enough to hand out a key that the sender must refuse.
    cipher = CIPHERS.get(len(key), "aes-128-cbc")
    argv = ["openssl", "enc", "-" + cipher, "-K", key.hex(), "-iv", iv.hex(), "-nosalt"]
    if decrypt:
        argv.append("-d")
    result = subprocess.run(argv, input=data, capture_output=True)
    if result.returncode != 0:
        raise ValueError(result.stderr.decode(errors="replace"))
    return result.stdout


def canonical(obj):
    return json.dumps(obj, sort_keys=True, separators=(",", ":"), ensure_ascii=False) + "\n"


class JsonRpcPeer:
    def __init__(self, emit, send_record):
        self.emit = emit
        self.send_record = send_record  # send_record(conn, bytes)
        self.session_key = b""
        self.key_size = 16
        self.replies = {}
        self.description = {
            "EncryptedWifiDisplayData": False,
            "capability": {
                "audio_decoders": ["lpcm", "AIRPLAY_AAC_ELD"],
                "host_control": {"version": 2},
                "mediastreaming": {"version": 2},
                "separate_mouse_cursor_render": True,
            },
        }

    # -- records from the sender -------------------------------------------

    def on_record(self, conn, body):
        form = body[:2]
        try:
            if form == b"6:":
                text = body[2:].decode("utf-8")
            elif form == b"7:":
                text = openssl_aes(self.session_key, base64.b64decode(body[2:], validate=True),
                                   decrypt=True).decode("utf-8")
            else:
                return
            obj = json.loads(text)
        except (ValueError, UnicodeDecodeError) as error:
            self.emit("UNREADABLE %s %s" % (form.decode(errors="replace"), json.dumps(str(error))))
            return
        is_canonical = text == canonical(obj)
        self.emit("JSON %s %s %s" % (form.decode()[0], "canonical" if is_canonical else "noncanonical",
                                     json.dumps(text, ensure_ascii=False)))
        if isinstance(obj, dict) and "id" in obj and "method" in obj:
            self.answer(conn, obj)

    def answer(self, conn, request):
        method = request["method"]
        if method == "common.set_device_description":
            result = json.loads(json.dumps(self.description))
            # The reply itself still travels under the old key (none).
            reply = {"id": request["id"], "jsonrpc": "2.0", "result": result}
            self.session_key = b""
            if self.key_size > 0:
                key = os.urandom(self.key_size)
                result["key"] = base64.b64encode(openssl_aes(DESCRIPTION_KEY, key)).decode()
                self.send_json(conn, reply)
                self.session_key = key if self.key_size in CIPHERS else b""
                self.emit("KEY %s" % key.hex())
                return
            self.send_json(conn, reply)
        elif method in self.replies:
            self.send_json(conn, {"id": request["id"], "jsonrpc": "2.0", "result": self.replies[method]})

    # -- records to the sender ---------------------------------------------

    def send_json(self, conn, obj):
        text = json.dumps(obj, ensure_ascii=False).encode("utf-8")
        if self.session_key:
            payload = b"JSONRPC:3:" + base64.b64encode(openssl_aes(self.session_key, text))
        else:
            payload = b"JSONRPC:2:" + text
        self.send_record(conn, payload)

    def on_command(self, command, rest, conn):
        """True when the command was one of ours."""
        if command == "rpc" and conn:
            self.send_json(conn, json.loads(rest))
        elif command == "rawrpc" and conn:
            version, _, text = rest.partition(" ")
            self.send_record(conn, ("JSONRPC:%s:%s" % (version, text)).encode("utf-8"))
        elif command == "reply":
            method, _, result = rest.partition(" ")
            self.replies[method] = json.loads(result)
        elif command == "keysize":
            self.key_size = int(rest)
        elif command == "devdesc":
            self.description = json.loads(rest)
        else:
            return False
        return True
