#!/usr/bin/env python3
"""An mDNS responder that publishes one service, shut inside a network
namespace of its own so that nothing reaches the machine's interfaces.

Runs a private D-Bus system bus (socket in --dir, reachable from outside the
namespace through the file system), avahi-daemon on the namespace's loopback
with multicast turned on, an address record and the service. Prints
"READY <bus address>" when the service is established. Reads commands on
standard input: "unpublish" withdraws the service.

usage: mdns_peer.py --dir DIR --name NAME --type TYPE --port PORT
                    --host HOST --address IPV4 [TXT ...]
"""
import argparse
import os
import signal
import subprocess
import sys
import threading
import time

BUS_CONF = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""

AVAHI_CONF = """[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
"""

children = []


def fail(text):
    print("FAILED " + text, flush=True)
    sys.exit(1)


# How long a daemon may take to say it is up: a limit, never a delay. A busy
# machine keeps it from a core for long.
STARTUP_LIMIT = 60


def wait_for_output(proc, marker, timeout=STARTUP_LIMIT, stream="stderr"):
    """Reads the child's lines until one holds marker; True when found."""
    found = threading.Event()
    pipe = proc.stderr if stream == "stderr" else proc.stdout

    def reader():
        for raw in pipe:
            line = raw.decode(errors="replace")
            sys.stderr.write("[mdns] " + line)
            if marker in line:
                found.set()
    threading.Thread(target=reader, daemon=True).start()
    return found.wait(timeout)


def inside(args):
    run = lambda *cmd: subprocess.run(cmd, check=True)
    run("ip", "link", "set", "lo", "up")
    run("ip", "link", "set", "lo", "multicast", "on")
    # The daemon's pid file and socket go to a folder only this namespace sees.
    os.makedirs("/run/avahi-daemon", exist_ok=True)
    run("mount", "-t", "tmpfs", "tmpfs", "/run/avahi-daemon")

    socket = os.path.join(args.dir, "bus")
    bus_conf = os.path.join(args.dir, "bus.conf")
    avahi_conf = os.path.join(args.dir, "avahi.conf")
    with open(bus_conf, "w") as f:
        f.write(BUS_CONF.format(socket=socket))
    with open(avahi_conf, "w") as f:
        f.write(AVAHI_CONF)

    bus = subprocess.Popen(["dbus-daemon", "--config-file=" + bus_conf, "--nofork", "--print-address"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    children.append(bus)
    if not wait_for_output(bus, "unix:", stream="stdout"):
        fail("dbus-daemon")
    env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS="unix:path=" + socket)

    avahi = subprocess.Popen(["avahi-daemon", "--no-drop-root", "--no-chroot", "--no-rlimits", "-f", avahi_conf],
                             env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    children.append(avahi)
    if not wait_for_output(avahi, "Server startup complete"):
        fail("avahi-daemon")

    address = subprocess.Popen(["avahi-publish", "-a", "-R", args.host, args.address],
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    children.append(address)
    if not wait_for_output(address, "Established", stream="stdout"):
        fail("address record")
    service = subprocess.Popen(["avahi-publish", "-s", "-H", args.host, args.name, args.type, str(args.port)]
                               + args.txt, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    children.append(service)
    if not wait_for_output(service, "Established", stream="stdout"):
        fail("service")
    print("READY unix:path=" + socket, flush=True)

    for line in sys.stdin:
        if line.strip() == "unpublish":
            service.send_signal(signal.SIGTERM)
            service.wait()
            print("UNPUBLISHED", flush=True)


def stop(*_):
    for child in reversed(children):
        if child.poll() is None:
            child.terminate()
    for child in children:
        try:
            child.wait(3)
        except subprocess.TimeoutExpired:
            child.kill()
    sys.exit(0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--name", required=True)
    parser.add_argument("--type", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--address", required=True)
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("txt", nargs="*")
    args = parser.parse_args()
    if not args.inside:
        # Everything that multicasts runs in fresh network and mount namespaces.
        os.execvp("unshare", ["unshare", "--net", "--mount", "--propagation", "private",
                              sys.executable, os.path.abspath(__file__), "--inside"] + sys.argv[1:])
    signal.signal(signal.SIGTERM, stop)
    try:
        inside(args)
    finally:
        stop()


if __name__ == "__main__":
    main()
