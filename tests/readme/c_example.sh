#!/usr/bin/env bash
# The README's C program, taken verbatim from between its two marker comments, compiled as strict C11
# against the header and library that `cmake --install` puts in a fresh prefix, and run on the bundled
# example the way the README says: so the README cannot drift from what works.
#   c_example.sh SOURCE_DIR BUILD_DIR C_COMPILER
set -euo pipefail
src=$1 build=$2 cc=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/readme-c-example.XXXXXX")
trap 'rm -rf "$work"' EXIT

source "$src/tests/readme/readme_block.sh"
readme_block "$src/README.md" "C example" > "$work/client.c"

cmake --install "$build" --prefix "$work/prefix" > "$work/install.log"
"$cc" -std=c11 -Wall -Wextra -pedantic -Werror "$work/client.c" -o "$work/client" \
  -I"$work/prefix/include/ZUV_QEX" -L"$work/prefix/lib" -lZUV_QEX -Wl,-rpath,"$work/prefix/lib"

# The example as the README prepares it: a copy of the board BLF and its images, a signing key made by
# openssl and its key section, private words included, appended to the copy.
mkdir "$work/board"
cp -r "$src/examples/board.blf" "$src/examples/images" "$work/board/"
openssl genrsa -out "$work/board/key.pem" 2048 2> /dev/null
"$src/examples/make_key_file.sh" --private "$work/board/key.pem" tim "$work/board/key.txt"
cat "$work/board/key.txt" >> "$work/board/board.blf"

status=0
"$work/client" "$work/board/board.blf" "$work/board/package.zip" > "$work/run.log" || status=$?
if [ "$status" -ne 0 ]; then
  tail -n 30 "$work/run.log"
  echo "the README's C program failed (exit $status)" >&2
  exit 1
fi
# Its own line, and a package that unzip finds sound, holding the configuration and the container.
if ! grep -Eq '^platform [0-9]+, flash [0-9]+, erase all [0-9]+, container /.*/BinFile\.bin$' "$work/run.log"; then
  tail -n 30 "$work/run.log"
  echo "the README's C program did not print its summary line" >&2
  exit 1
fi
unzip -tq "$work/board/package.zip"
members=$(unzip -Z1 "$work/board/package.zip" | sort | tr '\n' ' ')
if [ "$members" != "BinFile.bin cfg.ini " ]; then
  echo "the package holds: $members" >&2
  exit 1
fi
grep -E '^platform' "$work/run.log"
