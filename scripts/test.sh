#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test in that build, then builds
# the threaded components' suites with ThreadSanitizer and runs them. Both
# stages always run; the script fails when either failed.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/install-deps.sh"
# The peers and checks use Debian's own interpreter and tools, not whatever
# version manager shims come first on PATH (they are slow to start).
export PATH="/usr/bin:/bin:$PATH"
jobs="$(nproc)"
failed=0

echo "== Format"
# One layout for all our C and C++ sources (.clang-format at the top); the
# version is pinned, as another one lays out some lines differently.
if ! git -C "$here" ls-files -z '*.cpp' '*.h' '*.cc' '*.c' '*.inl' |
  (cd "$here" && xargs -0 clang-format-14 --dry-run -Werror); then
  echo "== Format check failed: run scripts/format.sh"
  failed=1
fi

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
# The benchmark programs are built too (not run), so they keep up with the code.
# Steps are chained with &&: errexit does not apply inside a tested command.
if ! (
  bash "$here/scripts/build.sh" build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVANA_SANITIZE=ON -DTOVANA_BENCH=ON &&
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$here/tests/ubsan.supp" \
    ctest --test-dir "$here/build-asan" --output-on-failure -j "$jobs"
); then
  echo "== AddressSanitizer stage failed"
  failed=1
fi

# Only the suites of the components that run threads of their own: a suite
# declared THREADED joins the target `threaded_tests`, and its label the
# expression in threaded_labels.txt.
echo "== ThreadSanitizer"
if ! (
  cmake -S "$here" -B "$here/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVANA_TSAN=ON \
    -DTOVANA_BENCH=OFF >/dev/null &&
    cmake --build "$here/build-tsan" -j "$jobs" --target threaded_tests &&
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$here/tests/tsan.supp" \
    ctest --test-dir "$here/build-tsan" -L "$(cat "$here/build-tsan/threaded_labels.txt")" --output-on-failure -j "$jobs"
); then
  echo "== ThreadSanitizer stage failed"
  failed=1
fi

exit "$failed"
