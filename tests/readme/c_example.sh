#!/usr/bin/env bash
# The README's C programs, taken verbatim from between their marker comments, compiled as strict C11
# against the header and library that `cmake --install` puts in a fresh prefix, and run on the bundled
# example by the README's board recipe, also taken as written: so the README cannot drift from what
# works. The web-upgrade program then meets overlapping images and must print the line the README quotes.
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

# The README's board recipe as written, from the top of the clone, with the client compiled above in
# place of ./client: a copy of the board BLF and its images, a signing key made by openssl, and its key
# section, private words included, appended to the copy.
recipe=$(readme_block "$src/README.md" "board recipe")
grep -qF './client ' <<< "$recipe" || { echo "the board recipe does not run ./client" >&2; exit 1; }
recipe=${recipe//.\/client/$(printf %q "$work/client")}
# Its key-file tool is the one the install put in the prefix.
grep -qF /opt/zuvqex/bin/tarnwick-key-file <<< "$recipe" || { echo "the board recipe does not run the installed key-file tool" >&2; exit 1; }
recipe=${recipe//\/opt\/zuvqex/$(printf %q "$work/prefix")}
status=0
(cd "$src" && TMPDIR=$work bash -euo pipefail -c "$recipe
printf '%s\n' \"\$board\" > '$work/board.path'") > "$work/run.log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  tail -n 30 "$work/run.log"
  echo "the README's board recipe with its C program failed (exit $status)" >&2
  exit 1
fi
board=$(cat "$work/board.path")
# The BLF now holds the private key: readable by its owner only.
mode=$(stat -c %a "$board/board.blf")
if [ "$mode" != 600 ] || ! grep -q RSA_Private_Key "$board/board.blf"; then
  echo "the board BLF with the private key has mode $mode" >&2
  exit 1
fi
# Its own line, and a package that unzip finds sound, holding the configuration and the container.
if ! grep -Eq '^platform [0-9]+, flash [0-9]+, erase all [0-9]+, container /.*/BinFile\.bin$' "$work/run.log"; then
  tail -n 30 "$work/run.log"
  echo "the README's C program did not print its summary line" >&2
  exit 1
fi
unzip -tq "$board/package.zip"
# Its BinFile.bin as docs/FILES.md lays it out.
python3 "$src/tests/readme/files_page.py" --binfile "$board/package.zip"
# docs/FILES.md's package check as written on that package, then the README's TIM check as written on
# the boot TIM it takes out (with the board's key); the same on a copy of the package whose boot TIM
# differs in one byte inside BinFile.bin must fail.
helpers=$(readme_block "$src/README.md" "check helpers")
package_check=$(readme_block "$src/docs/FILES.md" "package check")
tim_check=$(readme_block "$src/README.md" "TIM check")
tim_line='tim=$work/TIM.bin key=$work/hsm-public.pem'
grep -qF -- "$tim_line" <<< "$tim_check" || fail "the TIM check does not begin with '$tim_line'"
grep -qF 'package=$board/package.zip out=$board/package' <<< "$package_check" ||
  fail "the package check does not take \$board/package.zip into \$board/package"
package_tim_check=${tim_check//"$tim_line"/'tim=$out/TIM.bin key=$work/public.pem'}
openssl rsa -in "$board/key.pem" -pubout -out "$board/public.pem" 2> /dev/null
package_recipe() {  # package_recipe BOARD LOG
  (cd "$1" && board=$1 work=$1 bash -euo pipefail -c "$helpers
$package_check
$package_tim_check") > "$2" 2>&1
}
package_recipe "$board" "$work/package-check.log" || { cat "$work/package-check.log"; fail "the package check fails"; }
for line in 'Verified OK' 'OBMI: digest OK' 'OSLO: digest OK'; do
  grep -qx "$line" "$work/package-check.log" || { cat "$work/package-check.log"; fail "the package check did not say: $line"; }
done
bad=$work/bad-board
cp -r "$board" "$bad"
python3 - "$bad/package.zip" "$board/package/TIM.bin" <<'PY'
import sys, zipfile
path, tim = sys.argv[1], open(sys.argv[2], "rb").read()
with zipfile.ZipFile(path) as z:
    members = {name: z.read(name) for name in z.namelist()}
container = bytearray(members["BinFile.bin"])
at = container.find(tim)
assert at >= 0 and container.find(tim, at + 1) < 0, "the boot TIM is not once in BinFile.bin"
container[at + 12] ^= 0x5A  # its IssueDate, in the signed part
members["BinFile.bin"] = bytes(container)
with zipfile.ZipFile(path, "w") as z:
    for name, data in members.items():
        z.writestr(name, data)
PY
if package_recipe "$bad" "$work/bad-package-check.log"; then
  cat "$work/bad-package-check.log"
  fail "the package check passed a package whose boot TIM was changed"
fi

members=$(unzip -Z1 "$board/package.zip" | sort | tr '\n' ' ')
if [ "$members" != "BinFile.bin cfg.ini " ]; then
  echo "the package holds: $members" >&2
  exit 1
fi
summary=$(sed -n 's/.*# ends with "\(.*\) \.\.\."$/\1/p' <<< "$recipe")
if [ -z "$summary" ] || ! grep -qF -- "$summary" "$work/run.log"; then
  echo "the C program's line does not begin as the board recipe says: '$summary'" >&2
  exit 1
fi
grep -E '^platform' "$work/run.log"

# The two lines the README quotes for a BLF MakeDownloadPackage cannot take: a key section without the
# private words, and the example's BLF, whose version is not the one its processor asks for.
readme_text=$(tr -s ' \n' '  ' < "$src/README.md")
quoted_failure() {
  local blf=$1 line=$2 status=0
  grep -qF -- "\"$line\"" <<< "$readme_text" || { echo "README.md does not quote \"$line\"" >&2; exit 1; }
  "$work/client" "$blf" "$board/refused.zip" > "$work/refused.log" 2>&1 || status=$?
  if [ "$status" -ne 1 ] || ! grep -qxF -- "$line" "$work/refused.log" || [ -e "$board/refused.zip" ]; then
    tail -n 30 "$work/refused.log"
    echo "the C program on $blf did not fail with \"$line\" (exit $status)" >&2
    exit 1
  fi
}
"$src/examples/make_key_file.sh" "$board/key.pem" tim "$board/public.txt"
cat "$src/examples/board.blf" "$board/public.txt" > "$board/public.blf"
quoted_failure "$board/public.blf" "Error: the signing key has no private key; the TIM cannot be signed."
cat "$src/examples/example.blf" "$board/key.txt" > "$board/old-version.blf"
quoted_failure "$board/old-version.blf" "Tool version is not matched with blf version."

# The web-upgrade program, built the same way and run by the README's web recipe as written (from the top
# of the clone, on the board recipe's folder): it builds and signs the board's TIM beside the BLF and
# copies out a package that holds it, whole and verifying with the board's key, and every image.
readme_block "$src/README.md" "web-upgrade example" > "$work/web.c"
"$cc" -std=c11 -Wall -Wextra -pedantic -Werror "$work/web.c" -o "$work/web" \
  -I"$work/prefix/include/ZUV_QEX" -L"$work/prefix/lib" -lZUV_QEX -Wl,-rpath,"$work/prefix/lib"
web_recipe=$(readme_block "$src/README.md" "web recipe")
grep -qF './web ' <<< "$web_recipe" || fail "the web recipe does not run ./web"
web_recipe=${web_recipe//.\/web/$(printf %q "$work/web")}
status=0
(cd "$src" && board=$board TMPDIR=$work bash -euo pipefail -c "$web_recipe") > "$work/web.log" 2>&1 || status=$?
if [ "$status" -ne 0 ] || [ ! -s "$board/fbf.bin" ]; then
  tail -n 30 "$work/web.log"
  echo "the README's web-upgrade program failed (exit $status)" >&2
  exit 1
fi
[ -s "$board/TIM.bin" ] || fail "the web-upgrade program built no TIM.bin beside the board's BLF"
for image in "$board/TIM.bin" "$src/examples/images/obm.bin" "$src/examples/images/app.bin"; do
  python3 -c 'import sys; sys.exit(open(sys.argv[1], "rb").read() not in open(sys.argv[2], "rb").read())' \
    "$image" "$board/fbf.bin" || { echo "fbf.bin does not hold $image" >&2; exit 1; }
done
web_tim_check=${tim_check//"$tim_line"/'tim=$board/TIM.bin key=$board/public.pem'}
(cd "$board" && board=$board work=$board bash -euo pipefail -c "$helpers
$web_tim_check") > "$work/web-tim-check.log" 2>&1 || { cat "$work/web-tim-check.log"; fail "the TIM the web upgrade packed does not pass the TIM check"; }
grep -qx 'Verified OK' "$work/web-tim-check.log" || { cat "$work/web-tim-check.log"; fail "the packed TIM's signature was not verified"; }

# The board's own BLF, which would build its TIM, is refused with the line the README quotes, and nothing
# is copied out.
quoted='The TIMH image <path> holds no TIM: the web upgrade builds no TIM before it packs the images.'
grep -qF -- "\"$quoted ...\")" <<< "$readme_text" || fail "README.md does not quote \"$quoted ...\""
status=0
"$work/web" "$board/board.blf" "$board/board.blf" "$board/unbuilt.bin" > "$work/unbuilt.log" 2>&1 || status=$?
if [ "$status" -ne 1 ] || [ -e "$board/unbuilt.bin" ] ||
  ! grep -qF -- "${quoted/<path>/$board/TIM.bin}" "$work/unbuilt.log"; then
  tail -n 30 "$work/unbuilt.log"
  fail "the web-upgrade program on a BLF that builds its TIM did not fail with: $quoted (exit $status)"
fi

# With two images that overlap in flash it prints the writer's line the README quotes, and copies
# nothing out.
line=$(readme_block "$src/README.md" "writer overlap line" | sed 's/^ *//')
pattern=$(printf '%s' "$line" | sed -e 's/[][\.*^$(){}+?|]/\\&/g' -e 's/<[a-z][a-z ]*>/.+/g')
sed 's/^3_Image_Flash_Entry_Address = .*/3_Image_Flash_Entry_Address = 0x00020800/' "$board/web.blf" \
  > "$board/overlap.blf"
status=0
"$work/web" "$board/board.blf" "$board/overlap.blf" "$board/overlap.bin" > "$work/overlap.log" || status=$?
if [ "$status" -eq 0 ] || [ -e "$board/overlap.bin" ] || ! grep -Eq "^$pattern\$" "$work/overlap.log"; then
  tail -n 30 "$work/overlap.log"
  echo "the web-upgrade program on overlapping images did not fail with: $line" >&2
  exit 1
fi
