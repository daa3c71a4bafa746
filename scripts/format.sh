#!/usr/bin/env bash
# Formats C++ sources with the root .clang-format, in place.
#   scripts/format.sh [--check] [FOLDER|FILE]...
# Without arguments it formats the folders and files that follow the written style already;
# --check changes nothing and lists the files that differ (exit status 1 when any does).
set -euo pipefail
cd "$(dirname "$0")/.."

# The defaults: folders whose files nobody else is editing at the moment, and the files written in
# another brace style. Other folders join when they are formatted in a commit of their own.
DEFAULTS=(
  ImageProcess/blf
  ImageProcess/modes
  tool
  tests/blf
  tests/modes
  tests/tool
  tests/TestProcess.h
  tests/support/ToolTestSupport.h
  ImageProcess/crypto/DigestSign.cpp
  ImageProcess/crypto/DigitalSignature.cpp
  ImageProcess/model/ImageChecks.cpp
  ImageProcess/model/ReservedPackageData.cpp
  ImageProcess/tim/DtimKeyComponentFiles.cpp
  tests/crypto/DigestSignTest.cpp
  tests/crypto/DigitalSignatureTest.cpp
  tests/model/ImageChecksTest.cpp
  tests/model/ReservedPackageDataTest.cpp
)

check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${DEFAULTS[@]}")

tool=""
for candidate in clang-format clang-format-14 clang-format-15 clang-format-16; do
  if command -v "$candidate" >/dev/null 2>&1; then
    tool=$candidate
    break
  fi
done
if [ -z "$tool" ]; then
  echo "clang-format is not installed (Debian package clang-format)" >&2
  exit 2
fi

files=()
for target in "${targets[@]}"; do
  if [ -d "$target" ]; then
    while IFS= read -r -d '' f; do
      files+=("$f")
    done < <(find "$target" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0 | sort -z)
  elif [ -f "$target" ]; then
    files+=("$target")
  else
    echo "No such file or folder: $target" >&2
    exit 2
  fi
done

status=0
for f in "${files[@]}"; do
  if [ $check -eq 1 ]; then
    if ! "$tool" --style=file "$f" | cmp -s - "$f"; then
      echo "$f"
      status=1
    fi
  else
    "$tool" --style=file -i "$f"
  fi
done
exit $status
