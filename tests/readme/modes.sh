#!/usr/bin/env bash
# Every command of the README's section "The six modes on the bundled example", in the order a reader
# meets them (the marked blocks and the indented command lines), run as written from the top of the
# clone with only the tarnwick of this build tree put in place. Then the sizes the section gives for the
# files it names ("`TimNoDS.bin`, 900 bytes") are the sizes of the files made, and its TIM check, which
# passed on the TIM of mode 2, fails on a damaged signature and on an image changed since.
#   modes.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$(cd "$2" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/readme-modes.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
source "$src/tests/readme/readme_block.sh"

section=$(awk '/^## / { inside = ($0 == "## The six modes on the bundled example") } inside' "$src/README.md")
[ -n "$section" ] || fail "README.md has no section \"The six modes on the bundled example\""
# The command lines: those of fenced blocks, and those indented by four blanks outside them.
commands=$(awk '/^```/ { fenced = !fenced; next } fenced { print; next } /^    / { print substr($0, 5) }' \
  <<< "$section")
tree='$PWD/build/release'
grep -qF -- "T=$tree/tarnwick" <<< "$commands" || fail "the section does not set T=$tree/tarnwick"
commands=${commands//"$tree"/$(printf %q "$build")}

if ! (cd "$src" && TMPDIR=$scratch bash -euo pipefail -c "$commands
printf '%s\n' \"\$work\" > '$scratch/work.path'") > "$scratch/run.log" 2>&1; then
  tail -n 40 "$scratch/run.log"
  fail "a command of the README's modes section failed"
fi
work=$(cat "$scratch/work.path")
runs=$(grep -c '^Command Line Execute Successfully\.\.\.$' "$scratch/run.log" || true)
[ "$runs" -eq "$(grep -c '^\$T ' <<< "$commands")" ] || fail "not every tarnwick run of the section succeeded"

checked=0
while IFS=$'\t' read -r name size; do
  file=$(find "$work" -path "*/$name" -type f | head -n 1)
  [ -n "$file" ] || fail "the section names $name ($size bytes), which no command made"
  actual=$(stat -c %s "$file")
  [ "$actual" -eq "$size" ] || fail "the section gives $name as $size bytes; it is $actual"
  checked=$((checked + 1))
done < <(tr '\n' ' ' <<< "$section" | grep -oE '`[A-Za-z0-9_./]+`[^`()]*, [0-9]+ bytes' |
  sed -E 's/^`([^`]+)`.*, ([0-9]+) bytes$/\1\t\2/')
[ "$checked" -ge 7 ] || fail "the section gives the size of only $checked files"
unzip -tq "$work/DownloadPackage.zip"
# What the README says the usage text promises but does not hold: no TimHash.bin from modes 1, 4 and 5.
"$build/tarnwick" > "$scratch/usage.log" 2>&1 || true
grep -q 'TimHash.bin' "$scratch/usage.log" || fail "the usage text no longer names TimHash.bin: correct the README"
[ -z "$(find "$work" -name 'TimHash*')" ] || fail "a mode wrote a TimHash file, which the README says none does"

# docs/FILES.md, table by table, against the files the section made (before the changes below).
python3 "$src/tests/readme/files_page.py" "$src/docs/FILES.md" "$work"

# The section's TIM check passed on TIM.bin (every command ran); on a TIM whose signature area lost a
# bit, and beside an image changed after mode 2, it must fail, saying which.
grep -qx 'OBMI: digest OK' "$scratch/run.log" && grep -qx 'OSLO: digest OK' "$scratch/run.log" ||
  fail "the TIM check did not check both images"
helpers=$(readme_block "$src/README.md" "check helpers")
tim_check=$(readme_block "$src/README.md" "TIM check")
tim_check_fails() {
  local name=$1 expected=$2
  if (cd "$work" && bash -euo pipefail -c "$helpers
$tim_check") > "$scratch/$name.log" 2>&1; then
    fail "the TIM check passes $name"
  fi
  grep -q -- "$expected" "$scratch/$name.log" || { cat "$scratch/$name.log"; fail "the TIM check on $name did not say '$expected'"; }
}
export work
cp "$work/TIM.bin" "$scratch/TIM.good"
python3 -c 'import sys; b = bytearray(open(sys.argv[1], "rb").read()); b[-100] ^= 1; open(sys.argv[1], "wb").write(b)' "$work/TIM.bin"
tim_check_fails "a TIM with a changed signature" '^Verification [Ff]ailure'
cp "$scratch/TIM.good" "$work/TIM.bin"
printf 'changed' | dd of="$work/images/app.bin" bs=1 seek=16 conv=notrunc status=none
tim_check_fails "an image changed after mode 2" '^OSLO: the digest does not match$'
echo "every command of the modes section ran as written; $checked sizes as the README gives them"
