#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test in that build.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/install-deps.sh"
bash "$here/scripts/build.sh" build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVANA_SANITIZE=ON -DTOVANA_BENCH=OFF
# The peers and checks use Debian's own interpreter and tools, not whatever
# version manager shims come first on PATH (they are slow to start).
export PATH="/usr/bin:/bin:$PATH"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$here/build-asan"
ctest --output-on-failure -j "$(nproc)"
