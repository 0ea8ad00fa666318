#!/usr/bin/env bash
# Installs what is missing, builds the program and Pixolt (optimised), and
# starts Tovana on the user's display. Without a display it shows the main
# job headless: Tovana finds, connects to and mirrors to the project's fake
# receiver, and the script saves the window's screenshot and a picture the
# receiver got, and says where.
#
# Any user may run it: root is asked for (through sudo) only to install
# packages that are missing; the build and the program run as the caller.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
if ! bash "$here/scripts/install-deps.sh" --check 2>/dev/null; then
  if [ "$(id -u)" = 0 ]; then
    bash "$here/scripts/install-deps.sh"
  elif command -v sudo >/dev/null 2>&1; then
    echo "Some Debian packages are missing; installing them needs root:"
    sudo bash "$here/scripts/install-deps.sh"
  else
    bash "$here/scripts/install-deps.sh" --check || true
    echo "run.sh: install them as root (bash scripts/install-deps.sh), then run this again" >&2
    exit 1
  fi
fi
# The program alone (with libPixolt.so and the page bridge beside it); the
# tests and benchmarks are scripts/test.sh's and build.sh's.
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$here/build" -j "${TOVANA_JOBS:-$(nproc)}" --target Tovana
program="$here/build/Tovana"

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$program" "$@"
fi

# Without a display: Tovana finds, connects to and mirrors to the project's
# fake receiver, all inside a private network namespace (only loopback, with
# the default route on it, so the search broadcasts reach nothing else).
if [ "$(id -u)" = 0 ]; then isolate=(unshare --net); else isolate=(unshare --map-root-user --net); fi
echo "No display: Tovana and a fake receiver in a private network namespace, on a private Xvfb."
exec "${isolate[@]}" -- sh -c 'ip link set lo up && ip route add default dev lo src 127.0.0.1 &&
  exec python3 "$0" "$1" "$2" "$3"' \
  "$here/scripts/show_road.py" "$program" "$here/tests/peers" "$here/build"
