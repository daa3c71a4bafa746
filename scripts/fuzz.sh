#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan and UBSan, in build/fuzz) and runs one or all of them:
#   scripts/fuzz.sh [TARGET|all] [SECONDS]
# Each target runs SECONDS (default 600) with FUZZ_JOBS workers (default: JOBS, else every core) in fork mode,
# starting from its hand-made seeds (fuzz/seeds/TARGET), its committed corpus (FUZZ_CORPUS_DIR/TARGET,
# default fuzz/corpus) and the kept findings (tests/data/fuzz/TARGET).
# A committed corpus over 1 MiB is refused before anything is built (exit 1): the repository keeps them small.
# New inputs collect in build/fuzz/corpus/TARGET; crashes, hangs and leaks in build/fuzz/findings/TARGET.
# The working tree stays as it was: only with FUZZ_MERGE=1 is the corpus merged (-merge=1) back into the
# committed one afterwards; a merged corpus over 1 MiB is not stored (exit 1 at the end).
# Prints per target the runs, executions per second, coverage features and findings.
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:-all}
seconds=${2:-600}
# JOBS=N limits the parallel build (default: all cores) and, unless FUZZ_JOBS says otherwise, the workers.
build_jobs=${JOBS:-$(nproc)}
jobs=${FUZZ_JOBS:-$build_jobs}
build=build/fuzz
corpora=${FUZZ_CORPUS_DIR:-fuzz/corpus}
corpus_limit=$((1024 * 1024))
# The engine's temporary root (and with it each target's work folder) on tmpfs where there is one: the
# readers sync every file they write, which on a busy disk costs seconds per input.
if [ -z "${FUZZ_TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then FUZZ_TMPDIR=/dev/shm; fi
[ -n "${FUZZ_TMPDIR:-}" ] && export TMPDIR=$FUZZ_TMPDIR

# The bytes of the files in a corpus folder (0 when it is not there).
corpus_bytes() {
  if [ -d "$1" ]; then find "$1" -type f -printf '%s\n' | awk '{ n += $1 } END { print n + 0 }'; else echo 0; fi
}

targets=(blf_text blf_old key_file upload_cfg erd_blocks tim_nods bin_file
         fbf_reader sparse_image lzma_decode mxz_decode rnd_parser squashfs_convert package_cfg
         fbf_device_flag report_copy package_zip)
if [ "$target" != all ]; then
  if [[ ! " ${targets[*]} " =~ " $target " ]]; then
    echo "Unknown fuzz target \"$target\"; one of: ${targets[*]}" >&2
    exit 2
  fi
  targets=("$target")
fi

for t in "${targets[@]}"; do
  bytes=$(corpus_bytes "$corpora/$t")
  if [ "$bytes" -gt "$corpus_limit" ]; then
    echo "Corpus $corpora/$t holds $bytes bytes, over the 1 MiB a committed corpus may hold: merge it smaller (-merge=1 with a lower -max_len) first." >&2
    exit 1
  fi
done
# FUZZ_CHECK_ONLY=1 stops after that check.
if [ "${FUZZ_CHECK_ONLY:-0}" != 0 ]; then exit 0; fi

source scripts/deps.sh
zuv_install_deps "${ZUV_BUILD_PACKAGES[@]}" "${ZUV_FUZZ_PACKAGES[@]}"

dict_of() {
  case "$1" in
    blf_text|blf_old|key_file|erd_blocks) echo fuzz/dict/blf.dict ;;
    upload_cfg) echo fuzz/dict/upload.dict ;;
    package_cfg) echo fuzz/dict/package.dict ;;
    *) echo "" ;;
  esac
}

# FUZZ_BUILD=0 runs the targets as built (for several runs at once on one build folder).
if [ "${FUZZ_BUILD:-1}" != 0 ]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUV_FUZZ=ON >/dev/null
  build_targets=()
  for t in "${targets[@]}"; do build_targets+=(--target "fuzz_$t"); done
  cmake --build "$build" -j"$build_jobs" "${build_targets[@]}"
fi

summary=()
status=0
for t in "${targets[@]}"; do
  corpus=$build/corpus/$t findings=$build/findings/$t log=$build/logs/$t.log
  mkdir -p "$corpus" "$findings" "$build/logs"
  # libFuzzer stops on a folder that is not there: only the ones this target has (none is made here).
  inputs=()
  for d in "$corpora/$t" "fuzz/seeds/$t" "tests/data/fuzz/$t"; do
    if [ -d "$d" ]; then inputs+=("$d"); fi
  done
  dict=$(dict_of "$t")
  # An RND file is 128 KiB; the other readers are reached with inputs of at most 64 KiB.
  max_len=65536
  [ "$t" = rnd_parser ] && max_len=$((0x21000))
  args=(-fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len"
        -artifact_prefix="$findings/")
  [ -n "$dict" ] && args+=(-dict="$dict")
  echo "== $t: $seconds s, $jobs jobs (log $log)"
  "$build/fuzz/fuzz_$t" "${args[@]}" "$corpus" "${inputs[@]}" >"$log" 2>&1 || true

  # The last status line of fork mode: "#<runs>: cov: <c> ft: <f> corp: <n> exec/s <e> ... time: <s>s".
  last=$(grep -E '^#[0-9]+: cov: ' "$log" | tail -1 || true)
  runs=$(sed -nE 's/^#([0-9]+):.*/\1/p' <<<"$last")
  cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$last")
  ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$last")
  took=$(sed -nE 's/.* time: ([0-9]+)s.*/\1/p' <<<"$last")
  eps=?
  [ -n "$runs" ] && [ -n "$took" ] && [ "$took" -gt 0 ] && eps=$((runs / took))
  found=$(find "$findings" -type f | wc -l)

  if [ "${FUZZ_MERGE:-0}" = 1 ]; then
    merged=$build/merged/$t
    rm -rf "$merged" && mkdir -p "$merged" "$corpora/$t"
    "$build/fuzz/fuzz_$t" -merge=1 -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
      "$merged" "$corpora/$t" "$corpus" >"$build/logs/$t.merge.log" 2>&1 || true
    if [ "$(corpus_bytes "$merged")" -gt "$corpus_limit" ]; then
      echo "Merged corpus of $t holds $(corpus_bytes "$merged") bytes, over 1 MiB: $corpora/$t kept as it was (the merge stays in $merged)." >&2
      status=1
    elif [ -n "$(ls -A "$merged")" ]; then
      rm -rf "$corpora/$t" && mv "$merged" "$corpora/$t"
    fi
  fi
  # The corpus this run grew (build/fuzz/corpus/TARGET), or the committed one after a merge.
  shown=$corpus
  [ "${FUZZ_MERGE:-0}" = 1 ] && shown=$corpora/$t
  size=$(( $(corpus_bytes "$shown") / 1024 ))
  line="$t: ${took:-?} s, runs ${runs:-?}, exec/s ${eps}, cov ${cov:-?}, features ${ft:-?}, findings $found, corpus $(find "$shown" -type f | wc -l) files ${size} KiB"
  echo "$line"
  summary+=("$line")
done
echo "== summary"
printf '%s\n' "${summary[@]}"
exit "$status"
