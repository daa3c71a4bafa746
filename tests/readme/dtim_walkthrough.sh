#!/usr/bin/env bash
# The README's set-up lines and its DTIM walkthrough, taken from between their marker comments and run
# as written from the top of the clone, with only the tarnwick of this build tree put in place. Then
# openssl, not tarnwick, checks what the walkthrough claims: the complete DTIM is signed by the DTIM key,
# and it carries the HSM's two signatures (made with the TIM's key) in the order the TIM stores them.
# Then the README's DTIM check and TIM check run as written on that DTIM, and on one whose two signatures
# were given to mode 1 swapped, which the DTIM check must refuse.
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
# The warning the README calls expected, as it quotes it, printed before mode 2 wrote the file.
warning='WARINING: file .../DTim.Primary is not exist but enable in blf!!!!!!!!!!'
tr -s ' \n' '  ' < "$src/README.md" | grep -qF -- "\"$warning\"" || fail "README.md does not quote \"$warning\""
grep -qx "WARINING: file $work/DTim.Primary is not exist but enable in blf!!!!!!!!!!" "$scratch/run.log" ||
  fail "the walkthrough did not print \"$warning\""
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
# The README's recipes, as written: the DTIM check, and the TIM check as the README says it serves a DTIM.
helpers=$(readme_block "$src/README.md" "check helpers")
dtim_check=$(readme_block "$src/README.md" "DTIM check")
tim_check=$(readme_block "$src/README.md" "TIM check")
tim_line='tim=$work/TIM.bin key=$work/hsm-public.pem' tim_images='OBMI:images/obm.bin OSLO:images/app.bin'
grep -qF -- "$tim_line" <<< "$tim_check" && grep -qF -- "$tim_images" <<< "$tim_check" ||
  fail "the TIM check does not begin with '$tim_line' or name '$tim_images'"
grep -qF -- 'tim=$work/DTim.Primary key=$work/dtim-public.pem' "$src/README.md" && grep -qF 'KRNL:images/kernel.bin' "$src/README.md" ||
  fail "the README does not say how the TIM check serves a DTIM"
dtim_tim_check=${tim_check//"$tim_line"/'tim=$work/DTim.Primary key=$work/dtim-public.pem'}
dtim_tim_check=${dtim_tim_check//"$tim_images"/KRNL:images/kernel.bin}
# recipe NAME FOLDER TEXT: runs TEXT after the helpers with $work set to FOLDER; its output in NAME.log.
recipe() {
  (cd "$2" && work=$2 bash -euo pipefail -c "$helpers
$3") > "$scratch/$1.log" 2>&1
}
recipe dtim-check "$work" "$dtim_check" || { cat "$scratch/dtim-check.log"; fail "the DTIM check fails on the walkthrough's DTIM"; }
grep -c '^Verified OK$' "$scratch/dtim-check.log" | grep -qx 2 || fail "the DTIM check did not verify two signatures"
recipe tim-check "$work" "$dtim_tim_check" || { cat "$scratch/tim-check.log"; fail "the TIM check fails on the walkthrough's DTIM"; }
grep -qx 'KRNL: digest OK' "$scratch/tim-check.log" || fail "the TIM check did not check the kernel's digest"

# The walkthrough again with -u and -v swapped: the DTIM check fails, on the first signature it checks,
# where the TIM check passes (the DTIM's own signature and digests are sound).
swapped=$scratch/swapped
cp -r "$work" "$swapped"
rm "$swapped/DTim.Primary"
walk_swapped=$(sed -e 's/-v "$work\/DtimKeyRsaSysModulusDS.bin"/-v "$work\/SWAP_E"/' \
  -e 's/-u "$work\/DtimKeyRsaExponentDS.bin"/-u "$work\/DtimKeyRsaSysModulusDS.bin"/' -e 's/SWAP_E/DtimKeyRsaExponentDS.bin/' \
  <<< "$walk" | grep -v -e '^openssl genrsa' -e '^openssl rsa ' -e 'tarnwick-key-file\|^\$K ')
grep -qF -- '-v "$work/DtimKeyRsaExponentDS.bin"' <<< "$walk_swapped" || fail "the walkthrough's -u and -v could not be swapped"
(cd "$src" && T=$build/tarnwick work=$swapped bash -euo pipefail -c "$walk_swapped") > "$scratch/swapped.log" 2>&1 ||
  { tail -n 30 "$scratch/swapped.log"; fail "mode 1 with the two signatures swapped failed"; }
[ -f "$swapped/DTim.Primary" ] || fail "the swapped walkthrough wrote no DTim.Primary"
if recipe dtim-check-swapped "$swapped" "$dtim_check"; then
  fail "the DTIM check passes a DTIM whose two signatures are swapped"
fi
grep -q '^Verification [Ff]ailure' "$scratch/dtim-check-swapped.log" || fail "the DTIM check did not fail on a signature"
recipe tim-check-swapped "$swapped" "$dtim_tim_check" || fail "the TIM check fails on the swapped DTIM, which is signed soundly"
echo "the DTIM walkthrough ran as written; DTim.Primary is $full bytes, signed by the DTIM key; the DTIM check passes it and fails its swapped twin"
