#!/usr/bin/env bash
# Installs what is missing, builds the program and Pixolt (optimised), and
# runs the program's main job.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/install-deps.sh"
bash "$here/scripts/build.sh" build -DCMAKE_BUILD_TYPE=Release
if [ -x "$here/build/Tovana" ]; then
  exec "$here/build/Tovana" "$@"
fi
echo "Built everything under build/; the program's entry does not exist yet."
