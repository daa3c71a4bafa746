#!/usr/bin/env bash
# The key-file tool killed (SIGKILL, its whole process group) at each command it runs, one run for each,
# with --private over an earlier OUT: OUT is then the earlier file or the new one, whole, and once the
# tool has run again into that folder no copy of the key and no new file is left anywhere (the folder,
# TMPDIR), a removed new file named by that run's line.
#   key_file_tool_killed.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/key-file-killed.XXXXXX")
work=$(cd "$work" && pwd -P)
trap 'rm -rf "$work"' EXIT
source "$src/tests/readme/readme_block.sh"
tool=$build/tarnwick-key-file
[ -x "$tool" ] || fail "the build tree has no $tool"
command -v setsid > /dev/null || fail "setsid is missing (util-linux)"
cd "$work"
mkdir tmp out
export TMPDIR=$work/tmp
openssl genrsa -out key.pem 2048 2> /dev/null
"$tool" --private key.pem tim want.txt
# Sourced by the tool's shell before its first line (BASH_ENV): at its K-th command it kills its process
# group, as a kill from outside at that instant would.
cat > kill-at.sh << 'EOF'
kill_count=0
trap '((++kill_count == KILL_AT)) && kill -KILL 0' DEBUG
EOF

# Every file under the test's folder but those it made itself: what a run left.
left_over() { find . -mindepth 1 ! -path ./key.pem ! -path ./want.txt ! -path ./kill-at.sh ! -path ./tmp ! -path ./out ! -path ./out/key.txt ! -path ./line.txt; }

at=0
while :; do
  at=$((at + 1))
  [ "$at" -le 1000 ] || fail "the tool was still killed at its command 1000"
  echo before > out/key.txt
  status=0
  # (In a subshell of its own, so that the test's shell says nothing of the kill.)
  { (KILL_AT=$at BASH_ENV=$work/kill-at.sh exec setsid -w "$tool" --private key.pem tim out/key.txt > /dev/null 2>&1); } 2> /dev/null || status=$?
  [ "$status" -ne 0 ] || break
  [ "$status" -eq 137 ] || fail "the run killed at command $at exited $status"
  { [ "$(cat out/key.txt)" = before ] || cmp -s out/key.txt want.txt; } ||
    fail "the run killed at command $at left out/key.txt neither the earlier file nor the new one"
  stopped=$(find out -name '.*' -type f)
  "$tool" --private key.pem tim out/key.txt 2> line.txt || fail "the run after a kill at command $at failed: $(cat line.txt)"
  cmp -s out/key.txt want.txt || fail "the run after a kill at command $at did not write out/key.txt"
  [ -z "$(left_over)" ] || fail "a kill at command $at and the next run left $(left_over)"
  for file in $stopped; do
    grep -qF "removed $work/$file, the new file of a run of tarnwick-key-file that was stopped" line.txt ||
      fail "the run after a kill at command $at removed $file without a line: '$(cat line.txt)'"
  done
done
cmp -s out/key.txt want.txt || fail "the run that was not killed did not write out/key.txt"
[ "$at" -gt 20 ] || fail "the tool ran only $((at - 1)) commands: the kill was not injected"
echo "the tool killed at each of its $((at - 1)) commands left no key material once it ran again"
