#!/usr/bin/env bash
# scripts/fuzz.sh refuses a committed corpus over 1 MiB with a message and exit 1, before it builds
# anything; a corpus of exactly 1 MiB passes that check (FUZZ_CHECK_ONLY stops it right after).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/package_cfg"
head -c 600000 /dev/zero >"$work/package_cfg/a"
head -c 448577 /dev/zero >"$work/package_cfg/b"
set +e
out=$(FUZZ_CORPUS_DIR="$work" "$root/scripts/fuzz.sh" package_cfg 1 2>&1)
rc=$?
set -e
if [ "$rc" -ne 1 ] || ! grep -q "Corpus $work/package_cfg holds 1048577 bytes, over the 1 MiB" <<<"$out"; then
  echo "a corpus of 1048577 bytes was not refused (exit $rc): $out" >&2
  exit 1
fi
truncate -s 448576 "$work/package_cfg/b"
if ! out=$(FUZZ_CHECK_ONLY=1 FUZZ_CORPUS_DIR="$work" "$root/scripts/fuzz.sh" package_cfg 1 2>&1); then
  echo "a corpus of exactly 1 MiB was refused: $out" >&2
  exit 1
fi
echo "corpus limit: refused over 1 MiB, passed at 1 MiB"
