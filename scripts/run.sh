#!/usr/bin/env bash
# Installs what is missing, builds the program and Pixolt (optimised), and
# starts Tovana on the user's display. Without a display it runs Tovana for a
# few seconds on a private Xvfb, saves a screenshot and says where.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/install-deps.sh"
# The program alone (with libPixolt.so and the page bridge beside it); the
# tests and benchmarks are scripts/test.sh's and build.sh's.
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$here/build" -j "${TOVANA_JOBS:-$(nproc)}" --target Tovana
program="$here/build/Tovana"

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$program" "$@"
fi

shot="$here/build/tovana-screenshot.png"
work="$(mktemp -d)"
xvfb_pid="" program_pid=""
cleanup() {
  local status=$?
  set +e
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

# Xvfb picks a free display number and writes it to descriptor 3.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start:"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
echo "No display: running Tovana on a private Xvfb ($DISPLAY) for a few seconds."

"$program" "$@" 2>"$work/tovana.log" &
program_pid=$!
# Until the start page has loaded (the program logs it), then a moment for
# it to paint.
for _ in $(seq 300); do
  grep -q "loaded http" "$work/tovana.log" 2>/dev/null && break
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.1
done
sleep 2
ffmpeg -hide_banner -loglevel error -f x11grab -video_size 1280x800 -i "$DISPLAY" -frames:v 1 -y "$shot"
echo "Screenshot of Tovana's window: $shot"
if ! kill -0 "$program_pid" 2>/dev/null; then
  echo "Tovana had already ended (another copy running?); its log:"
  cat "$work/tovana.log"
fi
exit 0
