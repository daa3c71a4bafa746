#!/usr/bin/env bash
# docs/FILES.md's "ECDSA key section" and "ECDSA TIM check" (after the README's "check helpers"), taken
# from between their marker comments and run as written: the key section is written from EC keys that
# openssl makes (P-256 and P-521, SHA-256 and SHA-512), appended to a copy of the bundled example, and a
# small C program has this tree's library sign the TIM with it (TimBuilder). The check must pass on that
# TIM and fail on copies with one byte changed in the signed part, the point, R or S, and against another
# key's public half.
#   ecdsa_recipes.sh SOURCE_DIR BUILD_DIR C_COMPILER
set -euo pipefail
src=$1 build=$(cd "$2" && pwd) cc=$3
scratch=$(mktemp -d "${TMPDIR:-/tmp}/readme-ecdsa.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
source "$src/tests/readme/readme_block.sh"

helpers=$(readme_block "$src/README.md" "check helpers")
key_section=$(readme_block "$src/docs/FILES.md" "ECDSA key section")
tim_check=$(readme_block "$src/docs/FILES.md" "ECDSA TIM check")
hash_line='hash=SHA-256'
grep -qF -- "$hash_line" <<< "$key_section" || fail "the ECDSA key section recipe does not set '$hash_line'"

cat > "$scratch/build.c" <<'C'
#include <stdbool.h>
#include <stddef.h>
#include "ZUV_QEX_API.h"

/* build BLF OUT: the BLF's TIMs, signed by the library, copied into the folder OUT */
int main(int argc, char** argv)
{
    return argc == 3 && TimBuilder(argv[1], argv[2], false, false, NULL) ? 0 : 1;
}
C
ip=$src/ImageProcess
"$cc" -std=c11 -Wall -Wextra -Werror "$scratch/build.c" -o "$scratch/build" -I"$ip/ZUV_QEX" -I"$ip/model" -I"$ip/rnd" \
  -L"$build" -lZUV_QEX -Wl,-rpath,"$build"

# recipe LOG FOLDER TEXT: TEXT after the helpers with $work set to FOLDER, its output in LOG.
recipe() { (cd "$2" && work=$2 bash -euo pipefail -c "$helpers
$3") > "$1" 2>&1; }
flip() {
  python3 -c 'import sys; p, o = sys.argv[1], int(sys.argv[2]); b = bytearray(open(p, "rb").read()); b[o] ^= 0x5A; open(p, "wb").write(b)' "$1" "$2"
}

openssl ecparam -name prime256v1 -genkey -noout -out "$scratch/other.pem"
openssl ec -in "$scratch/other.pem" -pubout -out "$scratch/other-public.pem" 2> /dev/null
for entry in "prime256v1 SHA-256" "secp521r1 SHA-512" "prime256v1 SHA-512"; do
  read -r curve hash <<< "$entry"
  case="$curve $hash" work=$scratch/$curve-$hash log=$scratch/$curve-$hash.log
  mkdir -p "$work/out"
  cp -r "$src/examples/example.blf" "$src/examples/images" "$work"/
  openssl ecparam -name "$curve" -genkey -noout -out "$work/ec-key.pem"
  openssl ec -in "$work/ec-key.pem" -pubout -out "$work/ec-public.pem" 2> /dev/null
  recipe "$log" "$work" "${key_section//"$hash_line"/hash=$hash}" || { cat "$log"; fail "$case: the key section recipe failed"; }
  [ "$(stat -c %a "$work/ecdsaKey.txt")" = 600 ] || fail "$case: ecdsaKey.txt is not readable by its owner only"
  cat "$work/example.blf" "$work/ecdsaKey.txt" > "$work/ecdsa.blf"
  (cd "$scratch" && TMPDIR=$scratch "$scratch/build" "$work/ecdsa.blf" "$work/out") > "$log" 2>&1 ||
    { tail -n 30 "$log"; fail "$case: TimBuilder did not build the TIM from the key section"; }
  tim=$work/out/TIM.bin block=344   # the example's three 96-byte records after the header
  [ "$(stat -c %s "$tim")" -eq $(( block + 180 + 632 )) ] || fail "$case: TIM.bin is not an ECDSA TIM of the example"

  recipe "$log" "$work" "${tim_check//'$work/TIM.bin'/'$work/out/TIM.bin'}" || { cat "$log"; fail "$case: the ECDSA TIM check fails on the library's TIM"; }
  grep -qx "Verified OK" "$log" || { cat "$log"; fail "$case: openssl did not say Verified OK"; }

  for change in "12 a signed byte" "$(( block + 44 + 1 )) X" "$(( block + 112 + 2 )) Y" "$(( block + 180 + 3 )) R" \
    "$(( block + 248 + 4 )) S"; do
    read -r offset what <<< "$change"
    bad=$scratch/bad && rm -rf "$bad" && cp -r "$work" "$bad"
    flip "$bad/out/TIM.bin" "$offset"
    if recipe "$scratch/bad.log" "$bad" "${tim_check//'$work/TIM.bin'/'$work/out/TIM.bin'}"; then
      cat "$scratch/bad.log"
      fail "$case: the ECDSA TIM check passes with $what (byte $offset) changed"
    fi
  done
  cp "$scratch/other-public.pem" "$work/ec-public.pem"
  if recipe "$scratch/bad.log" "$work" "${tim_check//'$work/TIM.bin'/'$work/out/TIM.bin'}"; then
    fail "$case: the ECDSA TIM check passes with another key's public half"
  fi
  grep -qx "the signature block holds another key" "$scratch/bad.log" ||
    { cat "$scratch/bad.log"; fail "$case: the check did not say the block holds another key"; }
done
echo "the ECDSA key section recipe gives TimBuilder its key, and the ECDSA TIM check verifies its TIMs and fails on each changed byte"
