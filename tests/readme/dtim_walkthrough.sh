#!/usr/bin/env bash
# The README's set-up lines and its DTIM walkthrough, taken from between their marker comments and run
# as written from the top of the clone, with only the tarnwick of this build tree put in place. Then
# openssl, not tarnwick, checks what the walkthrough claims: the complete DTIM is signed by the DTIM key,
# and it carries the HSM's two signatures (made with the TIM's key) in the order the TIM stores them.
#   dtim_walkthrough.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$(cd "$2" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/readme-dtim.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
source "$src/tests/readme/readme_block.sh"

setup=$(readme_block "$src/README.md" "set-up")
walk=$(readme_block "$src/README.md" "DTIM walkthrough")
tree='$PWD/build/release'
grep -qF -- "$tree/tarnwick" <<< "$setup" || fail "the set-up lines do not name $tree/tarnwick"
setup=${setup//"$tree"/$(printf %q "$build")}

# The walkthrough's folder ($work) is made by the set-up's mktemp: under the scratch folder here.
if ! (cd "$src" && TMPDIR=$scratch bash -euo pipefail -c "$setup
$walk
printf '%s\n' \"\$work\" > '$scratch/work.path'") > "$scratch/run.log" 2>&1; then
  tail -n 40 "$scratch/run.log"
  fail "the README's DTIM walkthrough failed"
fi
work=$(cat "$scratch/work.path")
grep -q '^Complete TIM written to .*/DTim.Primary$' "$scratch/run.log" || fail "mode 2 did not write DTim.Primary"
# The processor's name as "Words used here" quotes it.
grep -qx 'VORNA3 platform type' "$scratch/run.log" || fail "tarnwick did not report \"VORNA3 platform type\""

nods=$(stat -c %s "$work/DTimNoDS.bin") full=$(stat -c %s "$work/DTim.Primary")
[ "$full" -eq $((nods + 256)) ] || fail "DTim.Primary is $full bytes, the DTIM without signature $nods"
cmp -s -n "$nods" "$work/DTimNoDS.bin" "$work/DTim.Primary" || fail "DTim.Primary does not begin with DTimNoDS.bin"

reversed() { python3 -c 'import sys; sys.stdout.buffer.write(open(sys.argv[1], "rb").read()[::-1])' "$1"; }
# The signature area, byte-reversed back, verifies over the DTIM without signature with the DTIM key only.
tail -c 256 "$work/DTim.Primary" > "$scratch/area.bin"
reversed "$scratch/area.bin" > "$scratch/signature.bin"
for key in dtim hsm; do
  openssl rsa -in "$work/$key-key.pem" -pubout -out "$scratch/$key.pub" 2> /dev/null
done
openssl dgst -sha256 -verify "$scratch/dtim.pub" -signature "$scratch/signature.bin" "$work/DTimNoDS.bin" > /dev/null ||
  fail "the DTIM's signature does not verify with the DTIM key"
if openssl dgst -sha256 -verify "$scratch/hsm.pub" -signature "$scratch/signature.bin" "$work/DTimNoDS.bin" > /dev/null 2>&1; then
  fail "the DTIM's signature verifies with the TIM's key"
fi

# The two files of mode 3 are signed by the TIM's key, and their signatures sit in the DTIM reversed
# (least significant byte first), as -a of mode 1 stores them.
for part in SysModulus Exponent; do
  openssl dgst -sha256 -verify "$scratch/hsm.pub" -signature "$work/DtimKeyRsa${part}DS.bin" \
    "$work/DtimKeyRsa$part.bin" > /dev/null || fail "the HSM's signature of DtimKeyRsa$part.bin is not the TIM key's"
  reversed "$work/DtimKeyRsa${part}DS.bin" > "$scratch/stored.bin"
  python3 -c 'import sys; sys.exit(open(sys.argv[1], "rb").read() not in open(sys.argv[2], "rb").read())' \
    "$scratch/stored.bin" "$work/DTimNoDS.bin" || fail "the DTIM does not hold the signature of DtimKeyRsa$part.bin"
done
echo "the DTIM walkthrough ran as written; DTim.Primary is $full bytes, signed by the DTIM key"
