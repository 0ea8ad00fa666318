#!/usr/bin/env python3
"""A fake legacy display receiver for tests, written from the link's formats.

It listens on UDP and TCP on one port of one local address, 127.0.0.1 unless
--address names another (the product's 2425).
Datagrams: a text header "version:packet:user:host:command:" (runs of ':'
separate fields); command 1 (entry) is answered with a command-3 codec answer
"model=...:service=<hex>", command 34 (data: NUL, 16-byte piece header, the
48-byte start request) with a command-34 start reply: NUL and a 24-byte
record head (tag 1, reply mark 1 at byte 4, p1 width, p2 height).
TCP records: u32 sequence, u32 length (24 + data), 24-byte head
(u32 tag, u16 flags, u16 reserved, u32 p1..p4), data. A request stream
(tag 6) is answered with tag 6, reply mark 1, p2 split (the one asked for, or
--split), p3 position, p4 result.

The media player: tag-8 records carry p1 command, p2 data type (0 none, 1
u32, 2 u64, 3 text), p3 data length, p4 result, then the data. On command 18
(open a URL) the player asks 20 (the URL) and 21 (the second text), fetches
the URL over HTTP from this peer's address, answers 18 with the open result
and reports the duration (8) and the position 0 (9). Seek (10) is answered
with the position reached (9), then 10; pause (11), resume (12) and stop (19)
are answered with their command (stop with the stop result).

Standard output, one event per line:
  READY <port>
  ENTRY <hex of the datagram>        START <hex of the datagram>
  CONNECTED                          EOF
  HEARTBEAT                          RECORD <hex of the whole record>
  MEDIA <command> <data type> <value or text>   for every tag-8 record
  URL <text>   AGENT <text>   FETCHED <status> <bytes>   (the player)
  FRAME <kind> <width> <height> <length>   (a tag-2 record of kind 5, 7 or 8
                                     while dumping; its data went to the file)
  BADRECORD <reason>                 (a record that could not be decrypted)
Standard input, one command per line (each confirmed by "DONE <verb>"):
  size <w> <h>        size given in start replies (default 1920 1080)
  codec <hex>|none    service item of codec answers (default 1000)
  grant <result>|none p4 of answers to stream requests (default 1)
  notify <p1> <p2> <p3>   a tag-7 notification
  tcphex <hex>        raw bytes on the TCP link
  udphex <hex>        a raw datagram to the last sender, from the port
  udpfrom <address> <hex>  the same from another local address
  reset               abort the TCP link (RST)
  silent | answer     close the link and answer nothing more, or answer again
  player <open result> <duration>   the player's answers (default 0 120)
  stopresult <result> result of stop answers (default 0)
  holdstops | release keep the stop answers back (a player slow to stop),
                      then send the ones kept
  media <p1> <p2> <p4> [<hex data>]  a tag-8 record from the player
  dump <path>         append the data of kind-7 records (H.264) to the file
  quiet               no HEARTBEAT and FRAME lines (long runs)
  key <hex>|none      records arrive AES-256-CBC encrypted (PKCS#7, IV of
                      zeros), each on its own; heartbeats stay plain
With --drop-syn the TCP port answers no connect at all, as behind a firewall
that drops SYNs: its accept queue is kept full and never emptied.
"""
import argparse
import http.client
import socket
import struct
import subprocess
import sys
import threading

lock = threading.Lock()
state = {"size": (1920, 1080), "codec": "1000", "grant": 1, "silent": False,
         "conn": None, "last": None, "packet": 1, "address": "127.0.0.1",
         "open": 0, "duration": 120, "stop": 0, "texts": {},
         "dump": None, "key": None, "quiet": False, "split": None,
         "held": None}
HEARTBEAT_START = struct.pack("<IIII", 0, 24, 4, 0)


def emit(line):
    with lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def fields(text):
    return [f for f in text.split(b":") if f]


def header(command):
    state["packet"] += 1
    return b"2:%d:rx:RECEIVER:%d:" % (state["packet"], command)


def head(tag, p1=0, p2=0, p3=0, p4=0, mark=1):
    return struct.pack("<IBBHIIII", tag, mark, 0, 0, p1, p2, p3, p4)


def record(tag, p1=0, p2=0, p3=0, p4=0, data=b""):
    body = head(tag, p1, p2, p3, p4) + data
    return struct.pack("<II", 0, len(body)) + body


def udp_loop(sock):
    while True:
        data, sender = sock.recvfrom(65536)
        state["last"] = sender
        text = data.split(b"\x00", 1)[0]
        parts = fields(text)
        if len(parts) < 5:
            continue
        command = int(parts[4])
        if command == 1:
            emit("ENTRY " + data.hex())
            if state["silent"]:
                continue
            answer = header(3) + b"model=Fake:vendor=Test"
            if state["codec"] != "none":
                answer += b":service=" + state["codec"].encode()
            sock.sendto(answer + b"\x00", sender)
        elif command == 34:
            emit("START " + data.hex())
            if state["silent"]:
                continue
            w, h = state["size"]
            sock.sendto(header(34) + b"\x00" + head(1, w, h), sender)


send_lock = threading.Lock()


def media(conn, command, dtype=0, result=0, data=b""):
    with send_lock:
        try:
            conn.sendall(record(8, command, dtype, len(data), result, data))
        except OSError:
            pass  # the sender has closed the link


def fetch(url):
    """Fetches the media URL as a player would, from this peer's address."""
    try:
        rest = url.split("://", 1)[1]
        hostport, path = rest.split("/", 1)
        host, port = hostport.rsplit(":", 1)
        web = http.client.HTTPConnection(host, int(port), timeout=10,
                                          source_address=(state["address"], 0))
        web.request("GET", "/" + path, headers={"User-Agent": state["texts"].get(21, "")})
        answer = web.getresponse()
        body = answer.read()
        web.close()
        return answer.status, len(body)
    except (OSError, ValueError, http.client.HTTPException):
        return 0, 0


def play(conn):
    """After the URL and the second text: fetch, then answer the open."""
    status, size = fetch(state["texts"][20])
    emit("FETCHED %d %d" % (status, size))
    media(conn, 18, result=state["open"])
    if state["open"] == 0:
        media(conn, 8, 1, data=struct.pack("<I", state["duration"]))
        media(conn, 9, 1, data=struct.pack("<I", 0))


def on_media(conn, p1, p2, p3, data):
    data = data[:p3]
    if p2 == 1 and len(data) == 4:
        value = str(struct.unpack("<I", data)[0])
    elif p2 == 2 and len(data) == 8:
        value = str(struct.unpack("<Q", data)[0])
    else:
        value = data.decode("utf-8", "replace")
    emit("MEDIA %d %d %s" % (p1, p2, value))
    if p1 == 18:
        state["texts"] = {}
        media(conn, 20)
    elif p1 in (20, 21) and p2 == 3:
        state["texts"][p1] = value
        emit(("URL " if p1 == 20 else "AGENT ") + value)
        if p1 == 20:
            media(conn, 21)
        else:
            threading.Thread(target=play, args=(conn,), daemon=True).start()
    elif p1 == 10:
        media(conn, 9, 1, data=data)
        media(conn, 10)
    elif p1 in (11, 12):
        media(conn, p1)
    elif p1 == 19:
        with lock:
            if state["held"] is not None:
                state["held"].append(state["stop"])
                return
        media(conn, 19, result=state["stop"])


def read_exact(conn, n):
    out = b""
    while len(out) < n:
        chunk = conn.recv(n - len(out))
        if not chunk:
            return None
        out += chunk
    return out


def decrypt(key, data, padded):
    """AES-256-CBC with an IV of zeros by the openssl tool; None on failure."""
    args = ["openssl", "enc", "-d", "-aes-256-cbc", "-K", key, "-iv", "0"]
    if not padded:
        args.append("-nopad")
    done = subprocess.run(args, input=data, capture_output=True)
    return done.stdout if done.returncode == 0 else None


def read_record(conn):
    """(frame header, body) of the next record, None at the end, or a reason."""
    key = state["key"]
    if key is None:
        frame = read_exact(conn, 8)
        if frame is None:
            return None
        _, length = struct.unpack("<II", frame)
        body = read_exact(conn, length)
        return None if body is None else (frame, body)
    first = read_exact(conn, 16)
    if first is None:
        return None
    if first == HEARTBEAT_START:
        rest = read_exact(conn, 16)
        return None if rest is None else (first[:8], first[8:] + rest)
    # The first block tells the record's length; PKCS#7 pads it to whole
    # blocks, always adding at least one byte.
    plain = decrypt(key, first, False)
    if plain is None or len(plain) < 8:
        return "first block"
    _, length = struct.unpack("<II", plain[:8])
    total = ((8 + length) // 16 + 1) * 16
    rest = read_exact(conn, total - 16)
    if rest is None:
        return None
    whole = decrypt(key, first + rest, True)
    if whole is None or len(whole) != 8 + length:
        return "padding"
    return whole[:8], whole[8:]


def serve(conn):
    emit("CONNECTED")
    while True:
        try:
            got = read_record(conn)
        except OSError:
            break
        if got is None:
            break
        if isinstance(got, str):
            emit("BADRECORD " + got)
            break
        frame, body = got
        tag, flags, _, p1, p2, p3, p4 = struct.unpack("<IHHIIII", body[:24])
        if tag == 4:
            if not state["quiet"]:
                emit("HEARTBEAT")
            continue
        if tag == 2 and p1 in (5, 7, 8) and state["dump"]:
            if p1 == 7:
                with open(state["dump"], "ab") as out:
                    out.write(body[24:])
            if not state["quiet"]:
                emit("FRAME %d %d %d %d" % (p1, p2, p3, len(body) - 24))
            continue
        emit("RECORD " + (frame + body).hex())
        if tag == 8 and not state["silent"]:
            on_media(conn, p1, p2, p3, body[24:])
        if tag == 6 and state["grant"] != "none" and not state["silent"]:
            split = p2 if state["split"] is None else state["split"]
            conn.sendall(record(6, 1, split, p3, int(state["grant"])))
    emit("EOF")


def full_listener(address, port=0):
    """A listener whose accept queue one connection of its own fills: the
    system drops every further SYN, so connects to it wait until they give
    up. Returns the listener and that connection (keep both)."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, port))
    listener.listen(0)
    filler = socket.create_connection(listener.getsockname())
    return listener, filler


def tcp_loop(listener):
    while True:
        conn, _ = listener.accept()
        state["conn"] = conn
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--split", type=int)
    parser.add_argument("--drop-syn", action="store_true")
    args = parser.parse_args()
    state["address"] = args.address
    state["split"] = args.split
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind((args.address, args.port))
    if args.drop_syn:
        held = full_listener(args.address, args.port)
    else:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((args.address, args.port))
        listener.listen(4)
        threading.Thread(target=tcp_loop, args=(listener,), daemon=True).start()
    threading.Thread(target=udp_loop, args=(udp,), daemon=True).start()
    emit("READY %d" % args.port)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        verb = words[0]
        conn = state["conn"]
        if verb == "size":
            state["size"] = (int(words[1]), int(words[2]))
        elif verb == "codec":
            state["codec"] = words[1]
        elif verb == "grant":
            state["grant"] = words[1]
        elif verb == "notify" and conn:
            conn.sendall(record(7, int(words[1]), int(words[2]), int(words[3])))
        elif verb == "tcphex" and conn:
            conn.sendall(bytes.fromhex(words[1]))
        elif verb == "udphex" and state["last"]:
            udp.sendto(bytes.fromhex(words[1]), state["last"])
        elif verb == "udpfrom" and state["last"]:
            other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            other.bind((words[1], 0))
            other.sendto(bytes.fromhex(words[2]), state["last"])
            other.close()
        elif verb == "reset" and conn:
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            conn.close()
            state["conn"] = None
        elif verb == "silent":
            state["silent"] = True
            if conn:
                conn.shutdown(socket.SHUT_RDWR)
                conn.close()
                state["conn"] = None
        elif verb == "answer":
            state["silent"] = False
        elif verb == "player":
            state["open"], state["duration"] = int(words[1]), int(words[2])
        elif verb == "stopresult":
            state["stop"] = int(words[1])
        elif verb == "media" and conn:
            data = bytes.fromhex(words[4]) if len(words) > 4 else b""
            media(conn, int(words[1]), int(words[2]), int(words[3]), data)
        elif verb == "holdstops":
            with lock:
                state["held"] = []
        elif verb == "release":
            with lock:
                held, state["held"] = state["held"] or [], None
            for result in held:
                if conn:
                    media(conn, 19, result=result)
        elif verb == "quiet":
            state["quiet"] = True
        elif verb == "dump":
            state["dump"] = words[1]
        elif verb == "key":
            state["key"] = None if words[1] == "none" else words[1]
        emit("DONE " + verb)


if __name__ == "__main__":
    main()
