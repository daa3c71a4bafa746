#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once plain, once under ASan and UBSan, the threaded
# sample tests once more under ThreadSanitizer, then the fuzz targets over their known inputs.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
zuv_install_deps

jobs=$(nproc)

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j"$jobs"
ctest --test-dir build/release --output-on-failure -j"$jobs"

cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DZUV_SANITIZE=ON
cmake --build build/sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build/sanitize --output-on-failure -j"$jobs"

# The threaded sample tests (the dialog model and the stand-in download engine) under ThreadSanitizer;
# libZUV_QEX.so is built plain there. A reported race fails the test.
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUV_TSAN=ON
cmake --build build/tsan -j"$jobs" --target sample_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build/tsan --output-on-failure -j"$jobs" -L sample

# The fuzz targets (clang, libFuzzer) once over their committed seeds, corpora and kept findings: a reader
# change that breaks on a known input fails here. scripts/fuzz.sh runs them for longer.
CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUV_FUZZ=ON
cmake --build build/fuzz -j"$jobs" --target fuzz_all
fresh=$(mktemp -d)
trap 'rm -rf "$fresh"' EXIT
for dir in fuzz/seeds/*/; do
  t=$(basename "$dir")
  mkdir -p "$fresh/$t"
  echo "fuzz target $t over its corpus"
  # libFuzzer stops on a folder that is not there: only the ones this target has.
  inputs=()
  for d in "fuzz/corpus/$t" "fuzz/seeds/$t" "tests/data/fuzz/$t"; do
    if [ -d "$d" ]; then inputs+=("$d"); fi
  done
  if ! build/fuzz/fuzz/fuzz_"$t" -runs=0 -timeout=10 -rss_limit_mb=2048 -max_len=$((0x21000)) \
      "$fresh/$t" "${inputs[@]}" >"$fresh/$t.log" 2>&1; then
    tail -n 40 "$fresh/$t.log"
    echo "fuzz target $t failed on a known input" >&2
    exit 1
  fi
  tail -n 1 "$fresh/$t.log"
done
