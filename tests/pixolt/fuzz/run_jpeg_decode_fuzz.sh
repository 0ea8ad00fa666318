#!/usr/bin/env bash
# Builds the JPEG decoder fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) from the library sources and runs it for a few
# seconds over the corpus in the tree. Exits 77 (skipped) without clang.
# Usage: run_jpeg_decode_fuzz.sh <source dir> <work dir> [seconds]
set -euo pipefail
src="$1"
work="$2/jpeg_decode_fuzz"
seconds="${3:-5}"
command -v clang++ >/dev/null || { echo "clang++ not found"; exit 77; }
mkdir -p "$work/obj" "$work/corpus"
common=(-std=c++17 -O1 -g -fno-omit-frame-pointer -I"$src" -DPIXOLT_BUILDING -march=x86-64 -ffp-contract=off
        -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
objects=()
pids=()
while IFS= read -r -d '' file; do
  rel="${file#"$src"/}"
  obj="$work/obj/${rel//\//_}.o"
  objects+=("$obj")
  extra=()
  case "$file" in
    *_sse41.cpp) extra=(-mssse3 -msse4.1) ;;
    *_avx.cpp) extra=(-mavx -mavx2 -mfma) ;;
  esac
  if [[ ! -f "$obj" || "$file" -nt "$obj" || -n "$(find "$src/pixolt" -name '*.h' -newer "$obj" -o -name '*.inl' -newer "$obj" -o -name '*.def' -newer "$obj" | head -1)" ]]; then
    clang++ "${common[@]}" "${extra[@]}" -c "$file" -o "$obj" &
    pids+=($!)
  fi
done < <(find "$src/pixolt" -name '*.cpp' -print0)
for pid in "${pids[@]}"; do wait "$pid"; done
clang++ "${common[@]}" -fsanitize=fuzzer "$src/tests/pixolt/fuzz/jpeg_decode_fuzzer.cpp" "${objects[@]}" -lpthread \
  -o "$work/jpeg_decode_fuzzer"
# New inputs go to the work folder; the corpus in the tree is only read.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=1"
exec "$work/jpeg_decode_fuzzer" -max_total_time="$seconds" -rss_limit_mb=3072 -timeout=20 -max_len=8192 \
  -print_final_stats=1 "$work/corpus" "$src/tests/pixolt/fuzz_corpus"
