#!/usr/bin/env bash
# The README's "TIM check" and "DTIM check" (after its "check helpers"), taken from between their marker
# comments and run as written on the TIMs and DTIMs that this tree's tarnwick makes from keys of every
# size and digest the key-file tool takes: 1024- and 2048-bit keys, SHA-160, SHA-256 and SHA-512 (the
# images hashed with the same digest), PKCS1_v1_5_Ippcp and PKCS1_v1_5_Rilka, TIM versions 0x30400 and
# 0x30200. openssl signs in place of the HSM, with the digest the key file names. Each recipe must pass
# on the file the modes made and fail on a copy with one byte changed.
#   check_recipes.sh SOURCE_DIR BUILD_DIR
# Everything the runs write is below a folder of the test's own, TMPDIR too (the engine's roots, the key
# tool's copies, every helper's temporary), so that no other test's files or runs meet these; a failed
# test moves it into BUILD_DIR/failed-states (the suite's TMPDIR may go with the suite), named in its
# last line.
set -euo pipefail
src=$1 build=$(cd "$2" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/readme-checks.XXXXXX")
keep() {
  local kept=$build/failed-states/${scratch##*/}
  mkdir -p "$build/failed-states" && mv "$scratch" "$kept" || kept=$scratch
  echo "the failing state is kept in $kept" >&2
}
trap 'status=$?; if [ "$status" -eq 0 ]; then rm -rf "$scratch"; else keep; fi' EXIT
mkdir "$scratch/tmp"
export TMPDIR=$scratch/tmp
source "$src/tests/readme/readme_block.sh"
T=$build/tarnwick K=$build/tarnwick-key-file

helpers=$(readme_block "$src/README.md" "check helpers")
tim_check=$(readme_block "$src/README.md" "TIM check")
dtim_check=$(readme_block "$src/README.md" "DTIM check")
tim_line='tim=$work/TIM.bin key=$work/hsm-public.pem' tim_images='OBMI:images/obm.bin OSLO:images/app.bin'
grep -qF -- "$tim_line" <<< "$tim_check" && grep -qF -- "$tim_images" <<< "$tim_check" ||
  fail "the TIM check does not begin with '$tim_line' or name '$tim_images'"
# The TIM check on a DTIM, as the README says it serves one.
dtim_tim_check=${tim_check//"$tim_line"/'tim=$work/DTim.Primary key=$work/dtim-public.pem'}
dtim_tim_check=${dtim_tim_check//"$tim_images"/KRNL:images/kernel.bin}

# recipe LOG FOLDER TEXT: runs TEXT after the helpers with $work set to FOLDER, its output in LOG.
recipe() {
  (cd "$2" && work=$2 bash -euo pipefail -c "$helpers
$3") > "$1" 2>&1
}
# flip FILE OFFSET: changes the byte at OFFSET of FILE.
flip() {
  python3 -c 'import sys; p, o = sys.argv[1], int(sys.argv[2]); b = bytearray(open(p, "rb").read()); b[o] ^= 0x5A; open(p, "wb").write(b)' "$1" "$2"
}
le_word() { python3 -c 'import sys; print(int.from_bytes(open(sys.argv[1], "rb").read()[int(sys.argv[2]):int(sys.argv[2]) + 4], "little"))' "$1" "$2"; }
run() { "$@" > "$log" 2>&1 || { tail -n 20 "$log"; fail "$case: $* failed"; }; }

# bits hash TIM-key-algorithm TIM-version
cases=(
  "1024 SHA-256 PKCS1_v1_5_Ippcp 0x00030400"
  "1024 SHA-512 PKCS1_v1_5_Ippcp 0x00030400"
  "2048 SHA-256 PKCS1_v1_5_Ippcp 0x00030400"
  "2048 SHA-512 PKCS1_v1_5_Ippcp 0x00030400"
  "2048 SHA-256 PKCS1_v1_5_Rilka 0x00030400"
  "1024 SHA-160 PKCS1_v1_5_Ippcp 0x00030400"
  "2048 SHA-512 PKCS1_v1_5_Ippcp 0x00030200"
)
for entry in "${cases[@]}"; do
  read -r bits hash algorithm version <<< "$entry"
  case="$bits-bit $hash $algorithm, TIM version $version"
  work=$scratch/$bits-$hash-$algorithm-$version log=$scratch/$bits-$hash-$algorithm-$version.log
  mkdir "$work"
  cp -r "$src/examples/example.blf" "$src/examples/dtim.blf" "$src/examples/images" "$work"/
  dgst=$(tr -d '-' <<< "$hash" | tr 'A-Z' 'a-z') && [ "$dgst" != sha160 ] || dgst=sha1
  for blf in "$work/example.blf" "$work/dtim.blf"; do
    sed -i -e "s/^\(.*_Image_Hash_Algorithm_ID\) = SHA-256$/\1 = $hash/" -e "s/^Version = 0x00030400$/Version = $version/" "$blf"
    grep -q "_Image_Hash_Algorithm_ID = $hash$" "$blf" && grep -q "^Version = $version$" "$blf" ||
      fail "$case: $blf does not take the digest or the version"
  done
  for key in hsm dtim; do
    openssl genrsa -out "$work/$key-key.pem" "$bits" 2> /dev/null
    openssl rsa -in "$work/$key-key.pem" -pubout -out "$work/$key-public.pem" 2> /dev/null
  done
  run "$K" "$work/hsm-public.pem" tim "$work/publicKey.txt" "$algorithm" "$hash"
  run "$K" "$work/dtim-public.pem" dtim "$work/dtimKey.txt" PKCS1_v1_5_Ippcp "$hash"

  # The TIM of modes 1 and 2.
  run "$T" -m 1 -r "$work/example.blf" -t 1 -k "$work/publicKey.txt" -i "$work/TimNoDS.bin"
  openssl dgst -"$dgst" -sign "$work/hsm-key.pem" -out "$work/DS.bin" "$work/TimNoDS.bin"
  run "$T" -m 2 -r "$work/example.blf" -t 1 -i "$work/TimNoDS.bin" -s "$work/DS.bin" -a
  [ "$(stat -c %s "$work/TIM.bin")" -eq $(( $(stat -c %s "$work/TimNoDS.bin") + 256 )) ] ||
    fail "$case: TIM.bin is not the TIM without signature and its 256-byte signature area"

  # The DTIM of modes 3, 1 and 2, its key vouched for by the TIM's key.
  run "$T" -m 3 -r "$work/dtim.blf" -p "$work/dtimKey.txt" -n "$work/DtimKeyRsaSysModulus.bin" \
    -e "$work/DtimKeyRsaExponent.bin"
  for part in SysModulus Exponent; do
    [ "$(stat -c %s "$work/DtimKeyRsa$part.bin")" -eq $(( bits / 8 )) ] ||
      fail "$case: DtimKeyRsa$part.bin is not $(( bits / 8 )) bytes, as the README says of a $bits-bit DTIM key"
    openssl dgst -"$dgst" -sign "$work/hsm-key.pem" -out "$work/DtimKeyRsa${part}DS.bin" "$work/DtimKeyRsa$part.bin"
  done
  run "$T" -m 1 -r "$work/dtim.blf" -t 2 -p "$work/dtimKey.txt" -v "$work/DtimKeyRsaSysModulusDS.bin" \
    -u "$work/DtimKeyRsaExponentDS.bin" -a -i "$work/DTimNoDS.bin"
  openssl dgst -"$dgst" -sign "$work/dtim-key.pem" -out "$work/DTimDS.bin" "$work/DTimNoDS.bin"
  run "$T" -m 2 -r "$work/dtim.blf" -t 2 -i "$work/DTimNoDS.bin" -s "$work/DTimDS.bin" -a

  recipe "$log" "$work" "$tim_check" || { cat "$log"; fail "$case: the TIM check fails on TIM.bin"; }
  grep -qx 'Verified OK' "$log" && grep -qx 'OBMI: digest OK' "$log" && grep -qx 'OSLO: digest OK' "$log" ||
    { cat "$log"; fail "$case: the TIM check did not check the signature and both digests"; }
  recipe "$log" "$work" "$dtim_tim_check" || { cat "$log"; fail "$case: the TIM check fails on DTim.Primary"; }
  grep -qx 'KRNL: digest OK' "$log" || { cat "$log"; fail "$case: the TIM check did not check the kernel's digest"; }
  recipe "$log" "$work" "$dtim_check" || { cat "$log"; fail "$case: the DTIM check fails on DTim.Primary"; }
  [ "$(grep -cx 'Verified OK' "$log")" -eq 2 ] || { cat "$log"; fail "$case: the DTIM check did not verify two signatures"; }

  # One byte changed: in the TIM's signed header, in an image's digest, in the signature, in the DTIM's
  # ENCK signatures, in its signature block's key: the recipe that covers it fails.
  signed=$(( $(stat -c %s "$work/TIM.bin") - 256 ))
  for change in "TIM.bin 12 tim" "TIM.bin 180 tim" "TIM.bin $(( signed + 3 )) tim" \
    "DTim.Primary $(( $(stat -c %s "$work/DTim.Primary") - 250 )) dtim_tim" "DTim.Primary 12 dtim_tim" \
    "DTim.Primary enck+30 dtim" "DTim.Primary enck+290 dtim" "DTim.Primary block+310 dtim"; do
    read -r file offset which <<< "$change"
    bad=$work.bad
    rm -rf "$bad" && cp -r "$work" "$bad"
    if [[ $offset == enck+* || $offset == block+* ]]; then
      # The DTIM: header, two image records, the ENCK record, the signature block.
      if [ "$version" = 0x00030400 ]; then size=96 keysize=596; else size=64 keysize=560; fi
      enck=$(( 56 + 2 * size ))
      [ "$(le_word "$work/$file" "$enck")" = $(( 0x454E434B )) ] || fail "$case: no ENCK record at $enck of $file"
      [[ $offset == enck+* ]] && offset=$(( enck + ${offset#enck+} )) || offset=$(( enck + keysize + ${offset#block+} ))
    fi
    flip "$bad/$file" "$offset"
    text=$tim_check
    [ "$which" = dtim_tim ] && text=$dtim_tim_check
    [ "$which" = dtim ] && text=$dtim_check
    if recipe "$log" "$bad" "$text"; then
      cat "$log"
      fail "$case: the $which check passes $file with byte $offset changed"
    fi
  done
  echo "$case: both checks pass the modes' TIM and DTIM and fail each of them with a byte changed"
done

# The TIM check on the DKB TIM and the package's Dkb.bin (its 4-byte image ID in front), as the README
# says it serves them, and on an image shorter than its size to hash (hashed with 0xFF after its end).
work=$scratch/dkb log=$scratch/dkb.log case="the DKB TIM and Dkb.bin"
mkdir "$work"
cp -r "$src/examples/example.blf" "$src/examples/images" "$work"/
sed -i '/^2_Image_Image_Size_To_Hash_in_bytes/s/= .*/= 0x00001400/' "$work/example.blf"
grep -q '^2_Image_Image_Size_To_Hash_in_bytes = 0x00001400$' "$work/example.blf" || fail "$case: no size to hash"
openssl genrsa -out "$work/hsm-key.pem" 2048 2> /dev/null
openssl rsa -in "$work/hsm-key.pem" -pubout -out "$work/hsm-public.pem" 2> /dev/null
run "$K" "$work/hsm-public.pem" tim "$work/publicKey.txt"
run "$T" -m 1 -r "$work/example.blf" -t 1 -k "$work/publicKey.txt" -i "$work/TimNoDS.bin"
openssl dgst -sha256 -sign "$work/hsm-key.pem" -out "$work/DS.bin" "$work/TimNoDS.bin"
run "$T" -m 2 -r "$work/example.blf" -t 1 -i "$work/TimNoDS.bin" -s "$work/DS.bin" -a
recipe "$log" "$work" "$tim_check" || { cat "$log"; fail "$case: the TIM check fails on an image shorter than its size to hash"; }
grep -qx 'OBMI: digest OK' "$log" || { cat "$log"; fail "$case: the TIM check did not pass the padded OBMI"; }
run "$T" -m 4 -r "$work/example.blf" -k "$work/publicKey.txt" -i "$work/DkbTimNoDS.bin"
sed 's/^SkipTimBuilder = 0$/SkipTimBuilder = 1/' "$work/example.blf" > "$work/production.blf"
run "$T" -m 5 -r "$work/production.blf" -k "$work/publicKey.txt" -i "$work/FbfTimNoDS.bin" -f "$work/fbf"
for tim in Dkb Fbf; do
  openssl dgst -sha256 -sign "$work/hsm-key.pem" -out "$work/${tim}DS.bin" "$work/${tim}TimNoDS.bin"
done
run "$T" -m 2 -r "$work/example.blf" -t 100 -i "$work/DkbTimNoDS.bin" -s "$work/DkbDS.bin" -a -o "$work/DkbTim.bin"
run "$T" -m 2 -r "$work/example.blf" -t 101 -i "$work/FbfTimNoDS.bin" -s "$work/FbfDS.bin" -a -o "$work/FbfTim.bin"
run "$T" -m 6 -r "$work/example.blf" -d "$work/DkbTim.bin" -b "$work/FbfTim.bin" -f "$work/fbf" -z "$work/DownloadPackage.zip"
unzip -o -q "$work/DownloadPackage.zip" Dkb.bin -d "$work"
dkb_check=${tim_check//"$tim_line"/'tim=$work/DkbTim.bin key=$work/hsm-public.pem'}
dkb_check=${dkb_check//"$tim_images"/DKBI:Dkb.bin}
recipe "$log" "$work" "$dkb_check" || { cat "$log"; fail "$case: the TIM check fails on the DKB TIM and Dkb.bin"; }
grep -qx 'Verified OK' "$log" && grep -qx 'DKBI: digest OK' "$log" || { cat "$log"; fail "$case: DKBI not checked"; }
flip "$work/Dkb.bin" 100
if recipe "$log" "$work" "$dkb_check"; then cat "$log"; fail "$case: the TIM check passes Dkb.bin with a byte changed"; fi
echo "$case: the TIM check passes the DKB TIM with the package's Dkb.bin and a padded image, and fails a changed Dkb.bin"
