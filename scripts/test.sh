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
    # intercept_tls_get_addr=0 works around a fault of GCC 12's sanitizer
    # runtime (libasan8 12.2) that ends a process's leak check at exit with
    # "Tracer caught signal 11" and "LeakSanitizer has encountered a fatal
    # error". The runtime notes the bounds of each dynamic TLS block that
    # __tls_get_addr hands out; for a block that starts 16 bytes past a page
    # boundary it reads the 16 bytes before it as the header glibc 2.19 wrote
    # there, but glibc 2.36 writes none: it reads ASan's own chunk header and
    # notes a block of about 100 GB, which the leak check scans and faults on.
    # Any process that loads Mesa's GL can meet it (libLLVM-15's block lands
    # so by chance): the browser suite's off-screen windows, and the program
    # itself on Xvfb, which the program tests start with these options. The
    # leak check still scans those blocks: they come from the dynamic loader,
    # and it scans every block the loader allocated (use_ld_allocations).
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:intercept_tls_get_addr=0" \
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
