#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once plain, once under ASan and UBSan, the threaded
# sample tests once more under ThreadSanitizer, then the fuzz targets over their known inputs.
# JOBS=N limits the parallel builds and tests (default: all cores). Each phase prints its wall and CPU time
# (user + system of everything it ran) at its end, and the last lines repeat them all. A phase that passes
# but leaves a file, a folder, a mount or a loop device behind fails the run (scripts/leftovers.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
# Where it may (as root), the run has /tmp, /var/tmp and /dev/shm of its own, empty, in a mount namespace
# of its own: the leftover checks below then see only what this run made, on a machine shared with other
# work too. ZUV_PRIVATE_TMP=0 keeps the machine's folders (the checks then count what others make there).
if [ "${ZUV_PRIVATE_TMP:-1}" = 1 ] && [ -z "${ZUV_IN_PRIVATE_TMP:-}" ] && [ "$(id -u)" = 0 ] &&
  scripts/leftovers.sh private true 2>/dev/null; then
  exec env ZUV_IN_PRIVATE_TMP=1 scripts/leftovers.sh private "$PWD/scripts/test.sh" "$@"
fi
source scripts/deps.sh

jobs=${JOBS:-$(nproc)}
# ccache keys on paths relative to the clone and not on the build folder, so the trees that compile the
# same sources with the same flags share their objects.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
# On a miss ccache takes the headers from the compiler's dependency file instead of running the
# preprocessor once more (a twentieth of a cold build's CPU time).
export CCACHE_DEPEND=${CCACHE_DEPEND:-1}
# The test sources use GoogleTest's precompiled header: without these ccache compiles them uncached.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# CPU seconds (user + system, in hundredths) of this shell and every child it has waited for.
clk_tck=$(getconf CLK_TCK)
cpu_centis() {
  local stat
  read -r stat </proc/$$/stat
  # After the command name: state is the first field, utime the 12th, stime, cutime, cstime the next.
  local f=(${stat##*) })
  echo $(( (f[11] + f[12] + f[13] + f[14]) * 100 / clk_tck ))
}
seconds_of() { printf '%d.%02d' $(($1 / 100)) $(($1 % 100)); }
started=$SECONDS phase_started=$SECONDS
cpu_started=$(cpu_centis) phase_cpu_started=$cpu_started
times=()
# Ends a phase: its wall and CPU time, now and in the summary at the end.
phase_done() {
  phase_check "$1"
  local took=$((SECONDS - phase_started)) cpu_now
  cpu_now=$(cpu_centis)
  local cpu=$((cpu_now - phase_cpu_started))
  phase_started=$SECONDS phase_cpu_started=$cpu_now
  times+=("$(printf '%-34s %5d s wall %9s s CPU' "$1" "$took" "$(seconds_of "$cpu")")")
  echo "== phase $1: $took s wall, $(seconds_of "$cpu") s CPU (total $((SECONDS - started)) s wall," \
    "$(seconds_of $((cpu_now - cpu_started))) s CPU)"
  phase_begin
}
# Every phase runs with TMPDIR and TEST_TMPDIR on a fresh folder of its own, and once it has passed,
# scripts/leftovers.sh fails it, naming each, when anything it made is still there: in that folder, in
# /tmp, /var/tmp or /dev/shm (what ignores TMPDIR), or a mount or loop device. Those folders are this
# run's, on tmpfs where there is one (ZUV_TEST_TMPDIR puts them elsewhere): what the tests check is the
# files' contents, and on a disk every synced replacement and every large scratch file costs system time
# and waits for the journal. The script's own files (logs, the fuzz replays' corpora) are beside them.
base=${ZUV_TEST_TMPDIR:-}
if [ -z "$base" ]; then
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then base=/dev/shm; else base=${TMPDIR:-/tmp}; fi
fi
run_dir=$(mktemp -d "$base/zuv-test.XXXXXX")
chmod 755 "$run_dir"
work=$run_dir/work
mkdir "$work"
phase_count=0 phase_tmp=
# Gives the next phase its folder and records what stands before it.
phase_begin() {
  phase_count=$((phase_count + 1))
  phase_tmp=$run_dir/phase-$phase_count
  # Like /tmp: the tests that run tarnwick as an unprivileged user make the engine's root here.
  mkdir -m 1777 "$phase_tmp"
  export TMPDIR=$phase_tmp TEST_TMPDIR=$phase_tmp
  scripts/leftovers.sh begin "$run_dir/state"
}
# Fails the phase that has just passed when it left anything; else removes its folder.
phase_check() {
  if ! scripts/leftovers.sh check "$run_dir/state" "$phase_tmp" >&2; then
    echo "== phase $1 passed but left the above behind" >&2
    exit 1
  fi
  rmdir "$phase_tmp"
}
summary() {
  local status=$?
  if [ "$status" -eq 0 ]; then
    rm -rf --one-file-system "$run_dir"
  else
    if [ -n "${ZUV_IN_PRIVATE_TMP:-}" ] && [ -z "${ZUV_TEST_TMPDIR:-}" ]; then
      echo "== this run's temporary folders went with its private /dev/shm (ZUV_PRIVATE_TMP=0 keeps them)" >&2
    else
      echo "== this run's temporary folders and logs are kept for a look: $run_dir" >&2
    fi
  fi
  echo "== phase times (JOBS=$jobs, $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)):"
  if [ ${#times[@]} -gt 0 ]; then printf '  %s\n' "${times[@]}"; fi
  printf '  %-34s %5d s wall %9s s CPU\n' total $((SECONDS - started)) "$(seconds_of $(($(cpu_centis) - cpu_started)))"
  [ "$status" -eq 0 ] || echo "== failed in the phase after the last one listed" >&2
}
trap summary EXIT
phase_begin

zuv_install_deps
zuv_install_deps "${ZUV_SAMPLE_PACKAGES[@]}"
phase_done "packages"

# The trees below are built to run tests: line tables only (ZUV_LINE_TABLES_ONLY), the same code as the
# shipped build's; here the test sources unoptimised besides (ZUV_UNOPTIMISED_TESTS: a third less of
# their compile time).
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUV_LINE_TABLES_ONLY=ON -DZUV_UNOPTIMISED_TESTS=ON
cmake --build build/release -j"$jobs"
phase_done "release build"
# The tests run with no locale set, as a CI machine gives them: none may read a program's localised words.
no_locale=(env -u LANG -u LC_ALL)
"${no_locale[@]}" ctest --test-dir build/release --output-on-failure -j"$jobs"
phase_done "release tests"

# Each benchmark once at a tiny size and one round (BENCH_SMOKE), so that one that no longer runs fails
# here; their figures then mean nothing, and the full-size runs stay out of this script. (The FBF
# writer's needs 4 MiB for its small images to have a size.)
bench_sizes=(BSDIFF_BENCH_MIB=1 SEGMENTED_BENCH_MIB=1 FBF_BENCH_MIB=4 FRAGMENT_BENCH_MIB=1 LZMA_BENCH_MIB=1
  MXZ_BENCH_MIB=1 SDFOTA_BENCH_MIB=1 SQUASHFS_BENCH_MIB=1 TIM_BENCH_MIB=1 WEBUP_BENCH_MIB=1)
benches=(build/release/bench_*)
if [ ! -x "${benches[0]}" ]; then
  echo "no benchmark was built (libbenchmark-dev missing?)" >&2
  exit 1
fi
for b in "${benches[@]}"; do
  if ! env BENCH_SMOKE=1 "${bench_sizes[@]}" "$b" >"$work/bench.log" 2>&1; then
    tail -n 20 "$work/bench.log"
    echo "benchmark $(basename "$b") failed at its smoke size" >&2
    exit 1
  fi
  echo "$(basename "$b"): $(tail -n 1 "$work/bench.log")"
done
phase_done "benchmark smoke runs"

# The sanitizer tree builds what its tests run: the test binaries and the programs and libraries they
# start or load (the benchmarks stay out of it).
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DZUV_SANITIZE=ON -DZUV_LINE_TABLES_ONLY=ON
cmake --build build/sanitize -j"$jobs" --target test_programs
phase_done "sanitizer build"
"${no_locale[@]}" \
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build/sanitize --output-on-failure -j"$jobs"
phase_done "sanitizer tests"

# The sample window: 64- and 32-bit PE builds with mingw-w64, the winelib build with wine's compiler,
# then both 64-bit programs under wine on a virtual screen (scripts/sample-wine.sh).
for b in win64:mingw64 win32:mingw32 winelib:winelib; do
  cached=("${launcher[@]}")
  # winegcc is a driver ccache does not know.
  [ "${b%%:*}" = winelib ] && cached=()
  cmake -S sample/win32 -B "build/${b%%:*}" -DCMAKE_TOOLCHAIN_FILE="$PWD/sample/win32/toolchain-${b##*:}.cmake" \
    "${cached[@]}"
  cmake --build "build/${b%%:*}" -j"$jobs"
done
phase_done "window builds"
scripts/sample-wine.sh
phase_done "window under wine"

# The threaded tests (the dialog model, the stand-in download engine, the library's entries from several
# threads) under ThreadSanitizer, libZUV_QEX.so instrumented too. A reported race fails the test.
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUV_TSAN=ON -DZUV_LINE_TABLES_ONLY=ON
cmake --build build/tsan -j"$jobs" --target sample_tests zuvqex_threads_client
"${no_locale[@]}" TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build/tsan --output-on-failure -j"$jobs" -L 'sample|threads'
phase_done "ThreadSanitizer build and tests"

# The fuzz targets (clang, libFuzzer) once over their committed seeds, corpora and kept findings: a reader
# change that breaks on a known input fails here. scripts/fuzz.sh runs them for longer, optimised, in
# build/fuzz; for one pass over a few hundred small inputs this tree is built unoptimised (a third less
# compile time) with line tables only.
CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz-replay -DCMAKE_BUILD_TYPE=Debug -DZUV_FUZZ=ON \
  -DZUV_LINE_TABLES_ONLY=ON
cmake --build build/fuzz-replay -j"$jobs" --target fuzz_all
phase_done "fuzz build"
for dir in fuzz/seeds/*/; do
  t=$(basename "$dir")
  mkdir -p "$work/$t"
  echo "fuzz target $t over its corpus"
  # libFuzzer stops on a folder that is not there: only the ones this target has.
  inputs=()
  for d in "fuzz/corpus/$t" "fuzz/seeds/$t" "tests/data/fuzz/$t"; do
    if [ -d "$d" ]; then inputs+=("$d"); fi
  done
  if ! build/fuzz-replay/fuzz/fuzz_"$t" -runs=0 -timeout=10 -rss_limit_mb=2048 -max_len=$((0x21000)) \
      "$work/$t" "${inputs[@]}" >"$work/$t.log" 2>&1; then
    tail -n 40 "$work/$t.log"
    echo "fuzz target $t failed on a known input" >&2
    exit 1
  fi
  tail -n 1 "$work/$t.log"
done
phase_done "fuzz replays"
