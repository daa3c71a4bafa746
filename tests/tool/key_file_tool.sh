#!/usr/bin/env bash
# The key-file tool (tool/tarnwick-key-file, as the build tree and the install hold it) on every form a
# signing engineer has the key in: each gives the file the private key gives, byte for byte, and its
# words are openssl's modulus and exponent. With --private the file ends readable by its owner only,
# whatever stood there. Keys the TIM cannot take, and files that are no key, are refused with a line
# naming the file and the reason, exit 1, and the earlier file left as it was.
#   key_file_tool.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/key-file-tool.XXXXXX")
trap 'rm -rf "$work"' EXIT
source "$src/tests/readme/readme_block.sh"
tool=$build/tarnwick-key-file
[ -x "$tool" ] || fail "the build tree has no $tool"
cmp -s "$tool" "$src/tool/tarnwick-key-file" || fail "$tool is not tool/tarnwick-key-file"
cd "$work"

quiet() { "$@" > /dev/null 2>&1 || fail "$* failed"; }
quiet openssl genrsa -out key.pem 2048
quiet openssl rsa -in key.pem -outform DER -out key.der
quiet openssl pkcs8 -topk8 -nocrypt -in key.pem -outform DER -out key8.der
quiet openssl rsa -in key.pem -pubout -out spki.pem
quiet openssl rsa -in key.pem -pubout -outform DER -out spki.der
quiet openssl rsa -in key.pem -RSAPublicKey_out -out pkcs1.pem
quiet openssl rsa -in key.pem -RSAPublicKey_out -outform DER -out pkcs1.der
quiet openssl req -new -x509 -key key.pem -subj /CN=signer -days 1 -out cert.pem
quiet openssl x509 -in cert.pem -outform DER -out cert.der

# The word list NAME of a key file as one hex number, most significant word first.
words_as_hex() {
  awk -v name="$1" '$0 == name { on = 1; next } $0 == "End_" name { on = 0 } on { sub(/^#[0-9]+ = 0x/, ""); w[n++] = $0 }
    END { for (i = n - 1; i >= 0; i--) printf "%s", w[i]; print "" }' "$2"
}

for kind in tim dtim; do
  "$tool" key.pem "$kind" "from-private-$kind.txt" PKCS1_v1_5_Rilka SHA-512
  for form in key.der key8.der spki.pem spki.der pkcs1.pem pkcs1.der cert.pem cert.der; do
    "$tool" "$form" "$kind" "from-$form-$kind.txt" PKCS1_v1_5_Rilka SHA-512 ||
      fail "the tool refused $form ($kind)"
    cmp "from-private-$kind.txt" "from-$form-$kind.txt" || fail "$form gives another $kind file than the private key"
  done
done
# The words are the key's, least significant first (openssl's modulus, most significant first).
modulus=$(openssl rsa -in key.pem -noout -modulus | sed 's/^Modulus=//')
[ "$(words_as_hex RSA_System_Modulus from-spki.pem-tim.txt)" = "$modulus" ] || fail "the modulus words are not the key's"
[ "$(words_as_hex RSA_Public_Exponent from-spki.pem-tim.txt)" = 00010001 ] || fail "the exponent words are not 65537"
grep -qx 'Key_Size_in_bits = 2048' from-spki.pem-tim.txt && grep -qx '\[DTIM_Keys_Data\]' from-spki.pem-dtim.txt &&
  grep -qx 'DSA_Algorithm = PKCS1_v1_5_Rilka' from-spki.pem-tim.txt && grep -qx 'Hash_Algorithm_ID = SHA-512' from-spki.pem-tim.txt ||
  fail "the key file's header lines are not those asked for"
# The example's script is the same tool.
"$src/examples/make_key_file.sh" spki.der tim example.txt PKCS1_v1_5_Rilka SHA-512
cmp from-private-tim.txt example.txt || fail "examples/make_key_file.sh gives another file"

# The private words over a world-readable file: a new file, owner-only, that holds them.
umask 022
echo old > private.txt
chmod 644 private.txt
"$tool" --private key.pem tim private.txt
[ "$(stat -c %a private.txt)" = 600 ] || fail "the file with the private words has mode $(stat -c %a private.txt)"
priv=$(openssl rsa -in key.pem -noout -text | sed -n '/^privateExponent:/,/^prime1:/{/^ /p}' | tr -d ' :\n' |
  tr 'a-f' 'A-F' | sed 's/^0*//')
[ "$(words_as_hex RSA_Private_Key private.txt | sed 's/^0*//')" = "$priv" ] || fail "the private words are not the key's"
# Without its private words it is the public file.
"$tool" spki.pem tim default.txt
sed '/^RSA_Private_Key$/,/^End_RSA_Private_Key$/d' private.txt | cmp -s - default.txt ||
  fail "the file with the private words is not the public file with them added"
# A public file follows the umask, whatever mode stood before.
install -m 600 /dev/null public.txt
"$tool" spki.pem tim public.txt
[ "$(stat -c %a public.txt)" = 644 ] || fail "the public key file has mode $(stat -c %a public.txt) under umask 022"

# Refusals: key, extra arguments, and the words the line must hold.
quiet openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.pem
quiet openssl genpkey -algorithm ED25519 -out ed25519.pem
quiet openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:1024 -out pss.pem
quiet openssl genrsa -out rsa2080.pem 2080
quiet openssl genrsa -out rsa1000.pem 1000
quiet openssl pkey -in ec.pem -pubout -out ec-public.pem
echo 'no key at all' > text.pem
mkdir folder.pem
while IFS='|' read -r key extra reason; do
  echo "before" > out.txt
  status=0
  # shellcheck disable=SC2086
  "$tool" $extra "$key" tim out.txt > line.txt 2>&1 || status=$?
  [ "$status" -eq 1 ] || fail "the tool on $key exited $status"
  grep -qF -- "$key" line.txt && grep -qF -- "$reason" line.txt ||
    fail "the tool on $key printed '$(cat line.txt)', not the file and '$reason'"
  [ "$(cat out.txt)" = before ] || fail "the tool on $key changed out.txt"
  [ -z "$(find . -name '.out.txt.*')" ] || fail "the tool on $key left its new file"
done << 'EOF'
ec.pem||of type id-ecPublicKey, not an RSA key
ec-public.pem||of type id-ecPublicKey, not an RSA key
ed25519.pem||of type ED25519, not an RSA key
pss.pem||of type rsassaPss, not an RSA key
rsa2080.pem||a 2080-bit RSA key: the TIM takes RSA keys of at most 2048 bits
rsa1000.pem||whole 32-bit words
text.pem||cannot be read: it is no key or certificate
missing.pem||cannot be read: No such file or directory
folder.pem||cannot be read: Is a directory
spki.pem|--private|holds no private key
cert.der|--private|holds no private key
EOF
# The lines README.md's "The key file" quotes are the tool's.
readme=$(tr -s ' \n' '  ' < "$src/README.md")
for quoted in "holds a 4096-bit RSA key: the TIM takes RSA keys of at most 2048 bits" "holds a key of type id-ecPublicKey, not an RSA key" "cannot be read: No such file or directory"; do
  grep -qF -- "$quoted" <<< "$readme" || fail "README.md does not quote '$quoted'"
done
# Names the TIM does not take, after the key.
for extra in "PKCS1_v2_1_Ippcp SHA-256|is not PKCS1_v1_5_Ippcp or PKCS1_v1_5_Rilka" "PKCS1_v1_5_Ippcp SHA-384|is not SHA-160, SHA-256 or SHA-512"; do
  status=0
  # shellcheck disable=SC2086
  "$tool" key.pem tim out.txt ${extra%|*} 2> line.txt || status=$?
  [ "$status" -eq 1 ] && grep -qF -- "${extra#*|}" line.txt || fail "'${extra%|*}' gave exit $status and '$(cat line.txt)'"
done
status=0
"$tool" key.pem tim no-such-folder/out.txt 2> line.txt || status=$?
[ "$status" -eq 1 ] && grep -qF 'no-such-folder/out.txt cannot be written: its folder no-such-folder does not exist' line.txt ||
  fail "a missing output folder gave exit $status and '$(cat line.txt)'"
# A write that fails (a file size limit, as a full disk would) names the file and the cause, and leaves
# the earlier file and no new one.
echo before > out.txt
status=0
(trap '' XFSZ && ulimit -f 1 && exec "$tool" key.pem tim out.txt) > line.txt 2>&1 || status=$?
[ "$status" -eq 1 ] && grep -qF 'File too large' line.txt && grep -qF 'out.txt cannot be written' line.txt ||
  fail "a failed write gave exit $status and '$(cat line.txt)'"
[ "$(cat out.txt)" = before ] && [ -z "$(find . -name '.out.txt.*')" ] || fail "a failed write changed out.txt or left its new file"
echo "every key form gives the private key's file; $(find . -maxdepth 1 -name 'from-*' | wc -l) files compared"
