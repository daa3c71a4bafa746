#!/usr/bin/env bash
# Runs the HSM signing flow on the example: mode 1 writes the TIM without signature, openssl
# signs it in place of the HSM, mode 2 completes the TIM, and openssl verifies the result. Then the
# production line: modes 4 and 5 write the DKB and FBF TIMs without signature (mode 5 also the FBF
# files), openssl signs both, mode 2 completes them and mode 6 packs the download package.
#   examples/run.sh PATH/TO/tarnwick [OUT_FOLDER]
# Without OUT_FOLDER it works in a temporary folder, removed at the end; with it, everything it makes
# stays in OUT_FOLDER (which must be empty or not there yet).
set -euo pipefail
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 PATH/TO/tarnwick [OUT_FOLDER]" >&2
  exit 1
fi
tarnwick=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -eq 2 ]; then
  mkdir -p "$2"
  work=$(cd "$2" && pwd)
  if [ -n "$(ls -A "$work")" ]; then
    echo "$0: $work is not empty; give an empty or a new folder" >&2
    exit 1
  fi
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-example.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi

# Runs tarnwick with the arguments given and shows the lines that say what it wrote; on a failure its
# whole output, and the script stops.
tarnwick_run() {
  if ! "$tarnwick" "$@" > "$work/tarnwick.log" 2>&1; then
    cat "$work/tarnwick.log"
    echo "$0: tarnwick $* failed" >&2
    exit 1
  fi
  grep -E '^(Wrote |Complete TIM written to |Compress file to |Command Line Execute)' "$work/tarnwick.log" || true
  rm -f "$work/tarnwick.log"
}

# The tool resolves relative paths against its own folder, so every path below is absolute.
cp -r "$here/example.blf" "$here/images" "$work/"
openssl genrsa -out "$work/hsm-key.pem" 2048 2>/dev/null
"$here/make_key_file.sh" "$work/hsm-key.pem" tim "$work/publicKey.txt"

echo "== mode 1: TIM without signature"
tarnwick_run -m 1 -r "$work/example.blf" -t 1 -k "$work/publicKey.txt" -i "$work/TimNoDS.bin"
echo "TimNoDS.bin: $(stat -c %s "$work/TimNoDS.bin") bytes; header:"
od -A d -t x4 -N 56 "$work/TimNoDS.bin"

echo "== the HSM's step, here openssl: DS.bin"
openssl dgst -sha256 -sign "$work/hsm-key.pem" -out "$work/DS.bin" "$work/TimNoDS.bin"
echo "DS.bin: $(stat -c %s "$work/DS.bin") bytes"

echo "== mode 2: complete TIM (-a stores the signature least significant byte first)"
tarnwick_run -m 2 -r "$work/example.blf" -t 1 -i "$work/TimNoDS.bin" -s "$work/DS.bin" -a
echo "TIM.bin: $(stat -c %s "$work/TIM.bin") bytes"

echo "== check: the signature area, byte-reversed back, verifies over the TIM without signature"
size=$(stat -c %s "$work/TimNoDS.bin")
head -c "$size" "$work/TIM.bin" > "$work/signed-part.bin"
tail -c 256 "$work/TIM.bin" | python3 -c 'import sys; sys.stdout.buffer.write(sys.stdin.buffer.read()[::-1])' > "$work/signature.bin"
openssl rsa -in "$work/hsm-key.pem" -pubout -out "$work/hsm-public.pem" 2>/dev/null
openssl dgst -sha256 -verify "$work/hsm-public.pem" -signature "$work/signature.bin" "$work/signed-part.bin"

echo
echo "== production line: mode 4 (DKB TIM) and mode 5 (FBF files and FBF TIM) without signature"
tarnwick_run -m 4 -r "$work/example.blf" -k "$work/publicKey.txt" -i "$work/DkbTimNoDS.bin"
# Mode 5 packs the boot TIM the BLF names, so its BLF says the TIM is built already: the TIM.bin that
# mode 2 completed above.
sed 's/^SkipTimBuilder = 0$/SkipTimBuilder = 1/' "$work/example.blf" > "$work/production.blf"
tarnwick_run -m 5 -r "$work/production.blf" -k "$work/publicKey.txt" -i "$work/FbfTimNoDS.bin" -f "$work/fbf"
echo "FBF folder: $(cd "$work/fbf" && ls)"

echo "== the HSM signs both, mode 2 completes them (-t 100 DKB TIM, -t 101 FBF TIM)"
openssl dgst -sha256 -sign "$work/hsm-key.pem" -out "$work/DkbDS.bin" "$work/DkbTimNoDS.bin"
openssl dgst -sha256 -sign "$work/hsm-key.pem" -out "$work/FbfDS.bin" "$work/FbfTimNoDS.bin"
tarnwick_run -m 2 -r "$work/example.blf" -t 100 -i "$work/DkbTimNoDS.bin" -s "$work/DkbDS.bin" -a \
  -o "$work/DkbTim.bin"
tarnwick_run -m 2 -r "$work/example.blf" -t 101 -i "$work/FbfTimNoDS.bin" -s "$work/FbfDS.bin" -a \
  -o "$work/FbfTim.bin"
for tim in DkbTim FbfTim; do
  size=$(stat -c %s "$work/${tim}NoDS.bin")
  head -c "$size" "$work/$tim.bin" > "$work/$tim-signed-part.bin"
  tail -c 256 "$work/$tim.bin" | python3 -c 'import sys; sys.stdout.buffer.write(sys.stdin.buffer.read()[::-1])' \
    > "$work/$tim-signature.bin"
  echo -n "$tim.bin: "
  openssl dgst -sha256 -verify "$work/hsm-public.pem" -signature "$work/$tim-signature.bin" "$work/$tim-signed-part.bin"
done

echo "== mode 6: the download package"
tarnwick_run -m 6 -r "$work/example.blf" -d "$work/DkbTim.bin" -b "$work/FbfTim.bin" -f "$work/fbf" \
  -z "$work/DownloadPackage.zip"
unzip -t "$work/DownloadPackage.zip"
unzip -p "$work/DownloadPackage.zip" cfg.ini
