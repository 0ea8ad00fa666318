#!/usr/bin/env python3
"""Shows Tovana's main job without a display: run inside a private network
namespace (scripts/run.sh starts it there), it starts a private Xvfb, the
project's fake receiver (control channel and legacy display link on
127.0.0.1), and Tovana through WebKit's WebDriver; then, as a user would,
it clicks Scan, Connect on the receiver's row and Mirror, lets the mirror run
a few seconds, and saves the window's screenshot and one picture decoded
from the H.264 the receiver got.

usage: show_road.py <program> <peers folder> <output folder>
"""
import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

WIDTH, HEIGHT = 1280, 800
NAME = "Living Room"
ANNOUNCEMENT = "VEVEZURO:1:name=%s:VENDOR=Tovana:FAMILY=TOVANA:HOSTNAME=livingroom:TYPE=tovana" % NAME
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait(what, check, limit=120):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        value = check()
        if value:
            return value
        time.sleep(0.2)
    raise RuntimeError("gave up waiting for " + what)


class Driver:
    def __init__(self, port):
        self.base = "http://127.0.0.1:%d" % port
        self.session = ""

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=300) as answer:
                return json.load(answer)["value"]
        except urllib.error.HTTPError as failure:
            value = json.load(failure)["value"]
            raise RuntimeError("%s: %s" % (value.get("error"), value.get("message")))

    def on(self, path, body=None, method="POST"):
        return self.call(method, "/session/%s%s" % (self.session, path), body)

    def script(self, text, *args):
        return self.on("/execute/sync", {"script": text, "args": list(args)})

    def click(self, css):
        last = []

        def attempt():
            try:
                element = self.on("/element", {"using": "css selector", "value": css})[ELEMENT]
                self.on("/element/%s/click" % element, {})
                return True
            except RuntimeError as failure:
                last[:] = [str(failure)]  # not there yet, or a dialog still covers it
                return False
        try:
            wait("a click on " + css, attempt)
        except RuntimeError:
            raise RuntimeError("could not click %s: %s" % (css, last[0] if last else ""))


def main():
    program, peers, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="tovana-show-")
    processes = []

    def start(argv, **kwargs):
        # Each in a group of its own: ending the driver ends the program it started.
        process = subprocess.Popen(argv, start_new_session=True, **kwargs)
        processes.append(process)
        return process

    try:
        # A private X server on a number far from the desktop's own: its
        # socket file is shared with every other namespace on the machine.
        display = None
        for number in range(470, 600):
            if os.path.exists("/tmp/.X%d-lock" % number) or os.path.exists("/tmp/.X11-unix/X%d" % number):
                continue
            server = start(["Xvfb", ":%d" % number, "-noreset", "-screen", "0", "%dx%dx24" % (WIDTH, HEIGHT),
                            "-nolisten", "tcp"], stderr=subprocess.DEVNULL)
            if wait("Xvfb", lambda: server.poll() is not None or os.path.exists("/tmp/.X11-unix/X%d" % number), 30) \
                    and server.poll() is None:
                display = ":%d" % number
                break
        if display is None:
            raise RuntimeError("no Xvfb")
        # No session bus: GIO would start one tied to the private display.
        env = dict(os.environ, DISPLAY=display, DBUS_SESSION_BUS_ADDRESS="disabled:", NO_AT_BRIDGE="1")
        for name in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
            env[name] = os.path.join(work, name.lower())
            os.makedirs(env[name], mode=0o700)

        # The receiver: its control channel and its legacy display link.
        control = start([sys.executable, os.path.join(peers, "fake_receiver.py"), "--port", "47110",
                         "--announce", ANNOUNCEMENT], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
        link = start([sys.executable, os.path.join(peers, "legacy_receiver.py"), "--port", "2425"],
                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        stream = os.path.join(work, "stream.h264")
        for command in ("size %d %d" % (WIDTH, HEIGHT), "dump " + stream):
            link.stdin.write(command + "\n")
        link.stdin.flush()
        # The H.264 pictures the link wrote whole to the stream so far: their
        # count and the bytes they fill.
        received = {"frames": 0, "bytes": 0}
        received_lock = threading.Lock()

        def read_link():
            for line in link.stdout:
                words = line.split()
                if words[:2] == ["FRAME", "7"]:
                    with received_lock:
                        received["frames"] += 1
                        received["bytes"] += int(words[4])
        threading.Thread(target=read_link, daemon=True).start()

        def frames():
            with received_lock:
                return received["frames"]
        del control

        port = free_port()
        log = open(os.path.join(work, "tovana.log"), "w")
        start(["WebKitWebDriver", "--port=%d" % port], env=env, stdout=log, stderr=log)
        driver = Driver(port)
        wait("WebKitWebDriver", lambda: _ready(driver))
        driver.session = driver.call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": program, "args": ["--automation"]}}}})["sessionId"]

        shot = os.path.join(out, "tovana-screenshot.png")

        def screenshot():
            with open(shot, "wb") as f:
                f.write(base64.b64decode(driver.on("/screenshot", method="GET")))

        find_row = ("var rows = document.querySelectorAll('#deviceList > li');"
                    "for (var i = 0; i < rows.length; ++i)"
                    "  if (rows[i].querySelector('.device-name').textContent === arguments[0]) return i + 1;"
                    "return 0;")
        driver.click("#scan")
        try:
            row = wait("the receiver in the list", lambda: driver.script(find_row, NAME))
        except RuntimeError:
            screenshot()
            print("Screenshot of Tovana's window: " + shot)
            raise
        print("Found %s; connecting." % NAME)
        driver.click("#deviceList > li:nth-child(%d) .device-connect" % row)
        wait("the connection", lambda: driver.script(
            "return !!document.querySelector('#deviceList > li.current') &&"
            " document.getElementById('connectingDialog').hidden;"))
        print("Connected; mirroring.")
        driver.click("#deviceList > li.current .device-mirror")
        wait("the mirror", lambda: driver.script(
            "return !!document.querySelector('#deviceList > li.current .device-mirror.active');"))
        wait("the stream", lambda: frames() >= 10)
        time.sleep(4)  # a few seconds of mirroring

        screenshot()
        # The stream as far as the receiver had it when the window was shot:
        # its last picture is the desktop of that moment.
        with received_lock:
            shown_bytes = received["bytes"]
        shown = os.path.join(work, "shown.h264")
        with open(stream, "rb") as whole, open(shown, "wb") as part:
            part.write(whole.read(shown_bytes))
        picture = os.path.join(out, "tovana-received.png")
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-xerror", "-i", shown, "-update", "1", "-y",
                        picture], check=True)
        print("Screenshot of Tovana's window: " + shot)
        print("A picture the receiver got: " + picture)
        try:
            driver.on("", method="DELETE")
        except RuntimeError:
            pass
    except Exception:
        log_path = os.path.join(work, "tovana.log")
        if os.path.exists(log_path):
            sys.stderr.write(open(log_path, errors="replace").read()[-4000:])
        raise
    finally:
        for process in reversed(processes):
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.wait()
        shutil.rmtree(work, ignore_errors=True)


def _ready(driver):
    try:
        return driver.call("GET", "/status") is not None
    except (OSError, RuntimeError):
        return False


if __name__ == "__main__":
    main()
