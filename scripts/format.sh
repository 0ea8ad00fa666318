#!/usr/bin/env bash
# Lays out all our C and C++ sources as .clang-format says, in place.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
git -C "$here" ls-files -z '*.cpp' '*.h' '*.cc' '*.c' '*.inl' | (cd "$here" && xargs -0 clang-format-14 -i)
