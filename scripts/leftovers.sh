#!/usr/bin/env bash
# What a phase of the tests leaves behind. scripts/test.sh runs each phase with TMPDIR and TEST_TMPDIR on
# a fresh folder and, once the phase has passed, fails it here when anything of it is still there:
#   - an entry of that folder;
#   - an entry of /tmp, /var/tmp or /dev/shm that was not there when the phase began (the same name on
#     another inode counts as new): what ignores TMPDIR, such as GoogleTest's stream captures, lands there;
#   - a mount, or an attached loop device whose file is in one of those folders, in that folder or in
#     this clone, that was not there when the phase began (other work's loop devices are not looked at).
# The shared folders are compared by name, so on a machine shared with other work what the others make
# there meanwhile counts too: "private" runs a command in a mount namespace of its own (root only) with
# empty /tmp, /var/tmp and /dev/shm, where only its own entries and mounts are seen.
#
#   scripts/leftovers.sh begin STATE          records into the folder STATE what stands now
#   scripts/leftovers.sh check STATE FOLDER   exit 1, naming each leftover, when there is one
#   scripts/leftovers.sh run COMMAND...       COMMAND with TMPDIR and TEST_TMPDIR on a fresh folder (under
#                                             ZUV_TEST_TMPDIR, else /dev/shm, else TMPDIR or /tmp), then
#                                             the check when it passed; the folder is removed when clean
#   scripts/leftovers.sh private COMMAND...   COMMAND in a mount namespace with private temporary folders
set -euo pipefail
# One collation for sort and comm.
export LC_ALL=C

shared_folders=(/tmp /var/tmp /dev/shm)

# NUL-separated "folder/name inode" of each shared folder's entries, sorted.
shared_entries() {
  local d
  for d in "${shared_folders[@]}"; do
    if [ -d "$d" ]; then find "$d" -mindepth 1 -maxdepth 1 -printf '%p %i\0' 2>/dev/null || true; fi
  done | sort -z
}

# "ID MOUNT-POINT (TYPE)" of each mount this process sees; IDs are not reused while a mount stands.
mounts() {
  awk '{ for (i = 7; $i != "-"; ++i) {} print $1, $5, "(" $(i + 1) ")" }' /proc/self/mountinfo | sort
}

clone=$(cd "$(dirname "$0")/.." && pwd)

# "/dev/loopN (BACKING-FILE)" of each attached loop device whose file is in the clone, in the folder $1 or
# in a shared folder (on the file system that this process sees there: in a private namespace, a file of
# other work under the machine's /tmp has the same path but another device). A test's image is in its
# TMPDIR; other work's loop devices are of no phase here.
loop_devices() {
  local f back dev devno d mine
  for f in /sys/block/loop*/loop/backing_file; do
    [ -r "$f" ] || continue
    back=$(cat "$f" 2>/dev/null || true)
    dev=${f#/sys/block/}
    dev=/dev/${dev%%/*}
    mine=false
    case "$back" in "$clone"/* | "${1:-/nonexistent}"/*) mine=true ;; esac
    for d in "${shared_folders[@]}"; do
      case "$back" in
        "$d"/*)
          devno=$(losetup -n -O BACK-MAJ:MIN "$dev" 2>/dev/null | tr -d ' ' || true)
          [ "$devno" = "$(stat -c '%Hd:%Ld' "$d")" ] && mine=true
          ;;
      esac
    done
    if $mine; then echo "$dev ($back)"; fi
  done | sort
}

begin() {
  local state=$1
  mkdir -p "$state"
  shared_entries >"$state/entries"
  mounts >"$state/mounts"
  loop_devices >"$state/loops"
}

# Prints at most 20 lines of its input, then how many more there were.
some() {
  awk '{ if (NR <= 20) print "  " $0 } END { if (NR > 20) print "  ... and " NR - 20 " more" }'
}

check() {
  local state=$1 folder=$2 found=0 list
  list=$( (find "$folder" -mindepth 1 -maxdepth 1 -printf '%p%y\n' 2>/dev/null || true) | sed 's/d$/\//; t; s/.$//' | sort)
  if [ -n "$list" ]; then
    echo "left in the phase's TMPDIR $folder:"
    some <<<"$list"
    found=1
  fi
  list=$(shared_entries | comm -z -13 "$state/entries" - | tr '\0' '\n' | sed 's/ [0-9]*$//')
  if [ -n "$list" ]; then
    echo "made in ${shared_folders[*]} during the phase and still there:"
    some <<<"$list"
    found=1
  fi
  list=$(mounts | comm -13 "$state/mounts" - | cut -d' ' -f2-)
  if [ -n "$list" ]; then
    echo "mounted during the phase and still mounted:"
    some <<<"$list"
    found=1
  fi
  list=$(loop_devices "$folder" | comm -13 "$state/loops" -)
  if [ -n "$list" ]; then
    echo "loop devices attached during the phase and still attached:"
    some <<<"$list"
    found=1
  fi
  return "$found"
}

run() {
  local base
  if [ -n "${ZUV_TEST_TMPDIR:-}" ]; then
    base=$ZUV_TEST_TMPDIR
  elif [ -d /dev/shm ] && [ -w /dev/shm ]; then
    base=/dev/shm
  else
    base=${TMPDIR:-/tmp}
  fi
  local root
  root=$(mktemp -d "$base/zuv-leftovers.XXXXXX")
  # Like /tmp: tests that run tarnwick as an unprivileged user make its root here.
  mkdir -m 1777 "$root/tmp"
  chmod 755 "$root"
  begin "$root/state"
  local status=0
  TMPDIR=$root/tmp TEST_TMPDIR=$root/tmp "$@" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "leftovers: the command failed (exit $status); what it left is in $root/tmp" >&2
    return "$status"
  fi
  if ! check "$root/state" "$root/tmp" >&2; then
    echo "leftovers: the command passed but left the above behind (its TMPDIR kept: $root/tmp)" >&2
    return 1
  fi
  rm -rf --one-file-system "$root"
  echo "leftovers: nothing left behind"
}

usage() {
  sed -n '/^#   scripts/,/^set /p' "$0" | sed '$d; s/^# \{0,3\}//' >&2
  exit 2
}
# Runs "$@" in a new mount namespace (changes there reach no other) with a fresh tmpfs on each shared
# folder (/dev/shm as large as memory, like the machine's).
private() {
  # What the run needs from the machine must not be in the folders that go: the clone, the working
  # folder, ZUV_TEST_TMPDIR, HOME (the interpreter may be below it) and ccache's cache.
  local p d
  for p in "$clone" "$PWD" "${ZUV_TEST_TMPDIR:-}" "${HOME:-}" "$(ccache -k cache_dir 2>/dev/null || true)"; do
    [ -n "$p" ] || continue
    p=$(realpath -m "$p")
    for d in "${shared_folders[@]}"; do
      case "$p/" in
        "$(realpath -m "$d")"/*)
          echo "leftovers: $p is in $d, which a private namespace hides: no private namespace" >&2
          exit 1
          ;;
      esac
    done
  done
  exec unshare -m --propagation private bash -c 'mount -t tmpfs -o mode=1777 zuv-private-tmp /tmp &&
    mount -t tmpfs -o mode=1777 zuv-private-tmp /var/tmp &&
    mount -t tmpfs -o mode=1777,size=100% zuv-private-tmp /dev/shm || exit 1
  exec "$@"' private "$@"
}

case "${1:-}:$#" in
  begin:2) begin "$2" ;;
  check:3) check "$2" "$3" ;;
  run:1 | run:0) usage ;;
  run:*) shift && run "$@" ;;
  private:1 | private:0) usage ;;
  private:*) shift && private "$@" ;;
  *) usage ;;
esac
