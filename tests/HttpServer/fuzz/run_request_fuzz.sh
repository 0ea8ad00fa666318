#!/usr/bin/env bash
# Builds the request parser fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it for a few seconds over the corpus in
# the tree. Exits 77 (skipped) without clang.
# Usage: run_request_fuzz.sh <source dir> <work dir> [seconds]
set -euo pipefail
src="$1"
work="$2/request_fuzz"
seconds="${3:-5}"
command -v clang++ >/dev/null || { echo "clang++ not found"; exit 77; }
mkdir -p "$work/corpus"
clang++ -std=c++17 -O1 -g -fno-omit-frame-pointer -I"$src" -isystem /usr/include/jsoncpp \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  "$src/tests/HttpServer/fuzz/request_parser_fuzzer.cpp" "$src/HttpServer/request_parser.cpp" \
  "$src/HttpServer/reply.cpp" "$src/core/StatusLines.cpp" -o "$work/request_parser_fuzzer"
# New inputs go to the work folder; the corpus in the tree is only read.
exec "$work/request_parser_fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 -max_len=4096 \
  -print_final_stats=1 "$work/corpus" "$src/tests/HttpServer/fuzz_corpus"
