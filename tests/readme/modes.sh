#!/usr/bin/env bash
# Every command of the README's section "The six modes on the bundled example", in the order a reader
# meets them (the marked blocks and the indented command lines), run as written from the top of the
# clone with only the tarnwick of this build tree put in place. Then the sizes the section gives for the
# files it names ("`TimNoDS.bin`, 900 bytes") are the sizes of the files made.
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
echo "every command of the modes section ran as written; $checked sizes as the README gives them"
