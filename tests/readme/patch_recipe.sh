#!/usr/bin/env bash
# docs/FILES.md's "patch check", taken from between its marker comments and run as written on a web
# upgrade that this tree's library made: a small C program calls DoWebUpgradePackage on a copy of the
# bundled example with an old and a new image folder and copies fbf.bin out of the engine's root. The
# stock bspatch must refuse the patch as the tool writes it ("Corrupt patch", the reason the recipe cuts
# 8 bytes) and the recipe must pass; with one byte of the patch, or of fbf.bin's copy of it, changed, it
# must fail.
#   patch_recipe.sh SOURCE_DIR BUILD_DIR C_COMPILER
set -euo pipefail
src=$1 build=$(cd "$2" && pwd) cc=$3
scratch=$(mktemp -d "${TMPDIR:-/tmp}/readme-patch.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
source "$src/tests/readme/readme_block.sh"
check=$(readme_block "$src/docs/FILES.md" "patch check")

cat > "$scratch/web.c" <<'C'
#include <stdio.h>
#include "ZUV_QEX_API.h"

/* web BLF OLD NEW OUT: the differential web-upgrade package of OLD and NEW, copied to OUT */
int main(int argc, char** argv)
{
    char root[ZUVQEX_PATH_BUFFER], package[ZUVQEX_PATH_BUFFER + 8], buffer[65536];
    size_t n;
    if (argc != 5 || !DoWebUpgradePackage(argv[1], NULL, argv[2], argv[3]) || !GetTempRootFolder(root, sizeof root))
        return 1;
    snprintf(package, sizeof package, "%s/fbf.bin", root);
    FILE* in = fopen(package, "rb");
    FILE* out = fopen(argv[4], "wb");
    if (in == NULL || out == NULL)
        return 1;
    while ((n = fread(buffer, 1, sizeof buffer, in)) > 0)
        if (fwrite(buffer, 1, n, out) != n)
            return 1;
    fclose(in);
    return fclose(out) != 0;
}
C
ip=$src/ImageProcess
"$cc" -std=c11 -Wall -Wextra -Werror "$scratch/web.c" -o "$scratch/web" -I"$ip/ZUV_QEX" -I"$ip/model" -I"$ip/rnd" \
  -L"$build" -lZUV_QEX -Wl,-rpath,"$build"

# The example's boot set, its TIM packed as it is; app.bin changed in three places and grown.
work=$scratch/work
mkdir -p "$work/old" "$work/new"
cp -r "$src/examples/example.blf" "$src/examples/images" "$work"/
sed -i -e 's/^Trusted = 1$/Trusted = 0/' -e 's/^SkipTimBuilder = 0$/SkipTimBuilder = 1/' "$work/example.blf"
head -c 1156 /dev/zero > "$work/TIM.bin"
cp "$work/images/obm.bin" "$work/images/app.bin" "$work/old/"
cp "$work/images/obm.bin" "$work/new/"
python3 - "$work/images/app.bin" "$work/new/app.bin" <<'PY'
import sys
b = bytearray(open(sys.argv[1], "rb").read())
b[100:110] = b"0123456789"
b[5000] ^= 0xFF
b += bytes(range(256)) * 3
open(sys.argv[2], "wb").write(b)
PY
(cd "$scratch" && TMPDIR=$scratch ./web "$work/example.blf" "$work/old" "$work/new" "$work/fbf.bin") > "$scratch/web.log" 2>&1 ||
  { tail -n 30 "$scratch/web.log"; fail "DoWebUpgradePackage failed"; }
[ -s "$work/new/patchfolder/app.bin" ] || fail "the web upgrade wrote no patch of app.bin"
[ ! -e "$work/new/patchfolder/obm.bin" ] || fail "the web upgrade patched obm.bin, which did not change"

# The stock bspatch refuses the tool's 40-byte header, as the page says.
if bspatch "$work/old/app.bin" "$scratch/uncut.bin" "$work/new/patchfolder/app.bin" > "$scratch/uncut.log" 2>&1; then
  fail "bspatch took the patch with its 40-byte header"
fi
grep -q "Corrupt patch" "$scratch/uncut.log" || { cat "$scratch/uncut.log"; fail "bspatch did not call the patch corrupt"; }

# recipe FOLDER LOG: the recipe with $work set to FOLDER.
recipe() { (cd "$1" && work=$1 bash -euo pipefail -c "$check") > "$2" 2>&1; }
recipe "$work" "$scratch/check.log" || { cat "$scratch/check.log"; fail "the patch check fails on the tool's patch"; }
grep -qx 'app.bin: the patch rebuilds the new image' "$scratch/check.log" &&
  grep -qx 'OSLO: fbf.bin holds the patch from byte 8192' "$scratch/check.log" ||
  { cat "$scratch/check.log"; fail "the patch check did not rebuild app.bin and find the patch at 0x2000"; }

flip() {
  python3 -c 'import sys; p, o = sys.argv[1], int(sys.argv[2]); b = bytearray(open(p, "rb").read()); b[o] ^= 0x5A; open(p, "wb").write(b)' "$1" "$2"
}
patch_size=$(stat -c %s "$work/new/patchfolder/app.bin")
for change in "new/patchfolder/app.bin 30" "new/patchfolder/app.bin $(( patch_size - 3 ))" "fbf.bin $(( 8192 + 50 ))" \
  "old/app.bin 7"; do
  read -r file offset <<< "$change"
  bad=$scratch/bad
  rm -rf "$bad" && cp -r "$work" "$bad"
  flip "$bad/$file" "$offset"
  if recipe "$bad" "$scratch/bad.log"; then
    cat "$scratch/bad.log"
    fail "the patch check passes with byte $offset of $file changed"
  fi
done
echo "the patch check rebuilds app.bin with the stock bspatch from the tool's patch, finds it in fbf.bin, and fails on each changed byte"
