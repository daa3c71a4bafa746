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
# The tool's private copy of the key goes into a TMPDIR of the test's own.
mkdir tmp
export TMPDIR=$work/tmp
# No temporary of the tool is left in the working folder, nor its copy of the key in TMPDIR.
no_new_file() {
  [ -z "$(find . -maxdepth 1 -name '.*' ! -name .)" ] || fail "$1 left $(find . -maxdepth 1 -name '.*' ! -name .)"
  [ -z "$(ls -A tmp)" ] || fail "$1 left $(ls -A tmp) in TMPDIR"
}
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
# Encrypted private keys, in PKCS#8 (PEM and DER) and in the older PEM form.
quiet openssl pkey -in key.pem -aes256 -passout pass:secret -out encrypted.pem
quiet openssl pkcs8 -topk8 -in key.pem -passout pass:secret -outform DER -out encrypted.der
quiet openssl rsa -in key.pem -aes256 -passout pass:secret -traditional -out encrypted-old.pem
# A public key whose exponent is wider than its 1024-bit modulus, which no key record holds (openssl
# makes no such key, so it is built from its two numbers).
quiet openssl genrsa -out rsa1024.pem 1024
cat > wide.cnf << EOF
asn1 = SEQUENCE:spki
[spki]
algorithm = SEQUENCE:rsa
key = BITWRAP,SEQUENCE:numbers
[rsa]
oid = OID:rsaEncryption
parameters = NULL
[numbers]
n = INTEGER:0x$(openssl rsa -in rsa1024.pem -noout -modulus | sed 's/^Modulus=//')
e = INTEGER:0x1$(printf '%0264d' 1)
EOF
quiet openssl asn1parse -genconf wide.cnf -noout -out wide.der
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
  no_new_file "the tool on $key"
done << 'EOF'
ec.pem||of type id-ecPublicKey, not an RSA key: the HSM road (modes 1, 2, 4, 5) takes RSA keys (PKCS#1 v1.5) only; an ECDSA TIM is signed by the library's TimBuilder from the key section docs/FILES.md describes ("The ECDSA key section")
ec-public.pem||of type id-ecPublicKey, not an RSA key: the HSM road
ed25519.pem||of type ED25519, not an RSA key
pss.pem||of type rsassaPss, not an RSA key
rsa2080.pem||a 2080-bit RSA key: the TIM takes RSA keys of at most 2048 bits
rsa1000.pem||whole 32-bit words
text.pem||cannot be read: it is no key or certificate
missing.pem||cannot be read: No such file or directory
folder.pem||cannot be read: Is a directory
spki.pem|--private|holds no private key
cert.der|--private|holds no private key
encrypted.pem||is an encrypted private key: give the public half
encrypted.der||is an encrypted private key: give the public half
encrypted-old.pem||is an encrypted private key: give the public half
encrypted.pem|--private|is an encrypted private key: --private needs it decrypted
wide.der||with a 1057-bit public exponent: the TIM's key record holds an exponent of at most the key's 1024 bits (32 words)
EOF
# The section the EC key's line points to is there.
grep -qx '### The ECDSA key section' "$src/docs/FILES.md" || fail "docs/FILES.md has no section 'The ECDSA key section'"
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
# The key is held in memory, never copied to a disk: a TMPDIR that is missing changes nothing.
TMPDIR=$work/no-such-tmp "$tool" key.pem tim out.txt || fail "a missing TMPDIR failed the tool"
cmp -s out.txt default.txt || fail "a missing TMPDIR gave another file"
# A write that fails (a file size limit, as a full disk would) names the file and the cause, and leaves
# the earlier file and no new one.
echo before > out.txt
status=0
(trap '' XFSZ && ulimit -f 1 && exec "$tool" spki.pem tim out.txt) > line.txt 2>&1 || status=$?
[ "$status" -eq 1 ] && grep -qF 'File too large' line.txt && grep -qF 'out.txt cannot be written' line.txt ||
  fail "a failed write gave exit $status and '$(cat line.txt)'"
[ "$(cat out.txt)" = before ] || fail "a failed write changed out.txt"
no_new_file "a failed write"
# The key is never replaced by its own key file: OUT naming KEY by another spelling or a link is refused
# with a line, and the key stays as it was.
mkdir sub
cp key.pem same.pem
ln same.pem hard.pem
ln -s same.pem link.pem
ln -s "$work" here
while IFS='|' read -r key out; do
  status=0
  "$tool" --private "$key" tim "$out" > line.txt 2>&1 || status=$?
  [ "$status" -eq 1 ] && grep -qF -- "$out cannot be written: it is the key file $key itself" line.txt ||
    fail "KEY $key, OUT $out gave exit $status and '$(cat line.txt)'"
  cmp -s key.pem same.pem && [ -L link.pem ] || fail "KEY $key, OUT $out changed the key"
  no_new_file "KEY $key, OUT $out"
done << EOF
same.pem|same.pem
same.pem|./same.pem
same.pem|$work/same.pem
same.pem|sub/../same.pem
same.pem|here/same.pem
same.pem|hard.pem
same.pem|link.pem
link.pem|same.pem
link.pem|link.pem
EOF

# KEY is read once: through a FIFO and through a pipe it gives the file the private key gives. A tool that
# opens KEY a second time waits forever, which the timeout ends.
mkfifo key.fifo
(timeout 60 cp key.pem key.fifo || true) &
status=0
timeout 60 "$tool" key.fifo tim from-fifo.txt PKCS1_v1_5_Rilka SHA-512 > line.txt 2>&1 || status=$?
wait
[ "$status" -eq 0 ] && cmp -s from-fifo.txt from-private-tim.txt || fail "a key through a FIFO gave exit $status and '$(cat line.txt)'"
(timeout 60 cp key.pem key.fifo || true) &
status=0
timeout 60 "$tool" --private key.fifo tim private-from-fifo.txt > line.txt 2>&1 || status=$?
wait
[ "$status" -eq 0 ] && cmp -s private-from-fifo.txt private.txt || fail "a private key through a FIFO gave exit $status and '$(cat line.txt)'"
for form in key.der spki.der cert.pem; do
  status=0
  timeout 60 "$tool" /dev/stdin tim from-pipe.txt PKCS1_v1_5_Rilka SHA-512 < <(cat "$form") > line.txt 2>&1 || status=$?
  [ "$status" -eq 0 ] && cmp -s from-pipe.txt from-private-tim.txt || fail "$form through a pipe gave exit $status and '$(cat line.txt)'"
done
no_new_file "a key through a FIFO or a pipe"

# A key with a 161-bit public exponent (2^160 + 7) is a key the TIM holds: its words are the exponent's,
# and the TIM made with the key file verifies with the key (mode 2 checks the signature with the
# TIM's own exponent and modulus).
exponent=$(printf '1%040d' 7)
if openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -pkeyopt "rsa_keygen_pubexp:0x$exponent" -out wide-e.pem > /dev/null 2>&1; then
  "$tool" wide-e.pem tim wide-e.txt || fail "the tool refused a key with a 161-bit exponent"
  [ "$(words_as_hex RSA_Public_Exponent wide-e.txt)" = "0000000$exponent" ] || fail "the exponent words are not 2^160 + 7"
  tarnwick=$build/tarnwick
  cp -r "$src/examples/example.blf" "$src/examples/images" .
  "$tarnwick" -m 1 -r "$work/example.blf" -t 1 -k "$work/wide-e.txt" -i "$work/TimNoDS.bin" > line.txt 2>&1 ||
    fail "mode 1 refused the key file of a 161-bit exponent: $(tail -n 3 line.txt)"
  quiet openssl dgst -sha256 -sign wide-e.pem -out DS.bin TimNoDS.bin
  "$tarnwick" -m 2 -r "$work/example.blf" -t 1 -i "$work/TimNoDS.bin" -s "$work/DS.bin" -a -o "$work/TIM.bin" > line.txt 2>&1 ||
    fail "mode 2 refused the signature of a 161-bit exponent key: $(tail -n 3 line.txt)"
else
  echo "openssl made no key with a 161-bit exponent: that case was not run"
fi

# Any name the folder holds: 250 and 255 bytes (NAME_MAX), the temporary name no longer than a name may be.
for length in 250 255; do
  long=$(printf 'k%.0s' $(seq 5 "$length")).txt
  "$tool" spki.pem tim "$long" || fail "the tool refused an output name of $length bytes"
  cmp -s "$long" default.txt || fail "the output of $length bytes is not the key file"
  rm "$long"
  no_new_file "an output name of $length bytes"
done

# Beside a tarnwick commit's journal (a run writing there, or one interrupted) OUT is refused and left as it
# was, so that the run's recovery finds the files it recorded; a user's file of such a name is no journal.
mkdir journal-folder
printf 'earlier\n' > journal-folder/OUT.txt
printf 'zq-claim 1\nzq-commit 2\n1\n' > journal-folder/.zq-commit-AbCdEf
status=0
"$tool" spki.pem tim journal-folder/OUT.txt > line.txt 2>&1 || status=$?
[ "$status" -eq 1 ] && grep -q -- "journal-folder/OUT.txt cannot be written: its folder .*/journal-folder holds .zq-commit-AbCdEf" line.txt ||
  fail "OUT beside a commit's journal gave exit $status and '$(cat line.txt)'"
[ "$(cat journal-folder/OUT.txt)" = earlier ] || fail "OUT beside a commit's journal was replaced"
printf 'my notes\n' > journal-folder/.zq-commit-AbCdEf
quiet "$tool" spki.pem tim journal-folder/OUT.txt
cmp -s journal-folder/OUT.txt default.txt || fail "a user's file named like a journal stopped the tool"
# The folder is locked as a tarnwick commit locks it: while another holds that lock the tool waits, then
# fails and leaves OUT as it was.
printf 'earlier\n' > journal-folder/OUT.txt
status=0
ZQ_COMMIT_WAIT_SECONDS=0 flock -x journal-folder "$tool" spki.pem tim journal-folder/OUT.txt > line.txt 2>&1 || status=$?
[ "$status" -eq 1 ] && grep -q -- "journal-folder/OUT.txt cannot be written: another run is writing in .*/journal-folder" line.txt ||
  fail "OUT in a folder another run holds gave exit $status and '$(cat line.txt)'"
[ "$(cat journal-folder/OUT.txt)" = earlier ] || fail "OUT in a folder another run holds was replaced"
# A new file a stopped run left beside OUT is removed with a line (the kill sweep finds them at every
# command); a user's file of that name that is no key section stays.
printf '[Digital_Signature_Data]\nRSA_Private_Key\n' > journal-folder/.tarnwick-key-file.Left01
printf 'my notes\n' > journal-folder/.tarnwick-key-file.Notes1
"$tool" spki.pem tim journal-folder/OUT.txt 2> line.txt
grep -q -- "removed .*/journal-folder/.tarnwick-key-file.Left01, the new file of a run of tarnwick-key-file that was stopped" line.txt &&
  [ ! -e journal-folder/.tarnwick-key-file.Left01 ] || fail "a stopped run's new file gave '$(cat line.txt)'"
[ "$(cat journal-folder/.tarnwick-key-file.Notes1)" = "my notes" ] && ! grep -qF Notes1 line.txt ||
  fail "a user's file named like the tool's new file was touched: '$(cat line.txt)'"
rm -r journal-folder

# What is not a regular file is never replaced by one: OUT a device, a FIFO or a socket is refused and
# stays what it was. KEY a device or a socket is no key, and a KEY larger than any key file (a regular file,
# or a pipe that goes on) is refused after reading no more than the bound: the tool's copy in TMPDIR is held
# to a file size limit, which a copy of the whole of /dev/zero would reach.
mkfifo out.fifo
# A character device of the test's own (the one /dev/null is), so that a tool that replaced it would
# replace no file of the system's; where no device can be made, /dev/zero as KEY stands for the kind.
mknod out.null c 1 3 2> /dev/null || true
python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' out.sock
head -c 20000 /dev/zero > large.pem
while IFS='|' read -r key out reason; do
  status=0
  [ "$out" != out.null ] || [ -c out.null ] || continue
  # Standard input a pipe that never ends.
  (ulimit -f 64 && exec timeout 60 "$tool" "$key" tim "$out" < <(exec cat /dev/zero)) > line.txt 2>&1 || status=$?
  [ "$status" -eq 1 ] && grep -qF -- "$reason" line.txt ||
    fail "KEY $key, OUT $out gave exit $status and '$(cat line.txt)', not '$reason'"
  { [ ! -e out.null ] || [ -c out.null ]; } && [ -p out.fifo ] && [ -S out.sock ] || fail "KEY $key, OUT $out replaced what stood at OUT"
  no_new_file "KEY $key, OUT $out"
done << 'EOF2'
spki.pem|out.null|out.null cannot be written: it is a character device, not a regular file
spki.pem|out.fifo|out.fifo cannot be written: it is a FIFO, not a regular file
spki.pem|out.sock|out.sock cannot be written: it is a socket, not a regular file
/dev/zero|out.txt|/dev/zero cannot be read: it is a character device, not a key file
out.sock|out.txt|out.sock cannot be read: it is a socket, not a key file
large.pem|out.txt|large.pem cannot be read: it holds 20000 bytes, more than any key or certificate the TIM takes
/dev/stdin|out.txt|/dev/stdin cannot be read: it holds more than 16384 bytes
EOF2
rm -f out.fifo out.sock out.null
# A pipe that holds a key is read (the bound is no key's size).
status=0
"$tool" /dev/stdin tim from-pipe.txt PKCS1_v1_5_Rilka SHA-512 < <(cat key.pem) > line.txt 2>&1 || status=$?
[ "$status" -eq 0 ] && cmp -s from-pipe.txt from-private-tim.txt || fail "a key through a pipe gave exit $status and '$(cat line.txt)'"

# A folder as OUT, however named, is refused and left empty.
mkdir out-folder
ln -s out-folder out-link
for out in out-folder out-folder/ out-link out-link/ sub/../out-folder no-folder/; do
  status=0
  "$tool" spki.pem tim "$out" > line.txt 2>&1 || status=$?
  reason="Is a directory"
  [ "$out" != no-folder/ ] || reason="a name that ends in / names a folder"
  [ "$status" -eq 1 ] && grep -qF -- "$out cannot be written: $reason" line.txt ||
    fail "OUT $out gave exit $status and '$(cat line.txt)'"
  [ -z "$(ls -A out-folder)" ] && [ ! -e no-folder ] || fail "OUT $out wrote into a folder"
done

# The file reaches the disk before its rename, and the rename before the tool ends: under strace, its
# fsync comes before the rename and the folder's after it; with every fsync failing it fails and leaves
# the earlier file, and with the folder's failing it fails too.
if ! command -v strace > /dev/null || ! strace -f -qq -o /dev/null true 2> /dev/null; then
  echo "strace cannot trace here: the sync order was not checked"
else
  echo before > out.txt
  strace -f -qq -y -o trace.txt -e trace=fsync,fdatasync,rename,renameat,renameat2 "$tool" spki.pem tim out.txt
  cmp -s out.txt default.txt || fail "the traced run did not write out.txt"
  order=$(grep -v -e ' = -1 ' -e 'exited with' trace.txt | sed -n \
    -e "s|.*sync([0-9]*<$work/\.tarnwick-key-file\..*>).*|file synced|p" \
    -e "s|.*rename.*\"$work/\.tarnwick-key-file\.[^\"]*\".*\"$work/out\.txt\".*|renamed|p" \
    -e "s|.*sync([0-9]*<$work>).*|folder synced|p" | tr '\n' ',')
  [ "$order" = "file synced,renamed,folder synced," ] || fail "the syncs and the rename came as '$order': $(cat trace.txt)"
  # The file's sync failing fails the run before the rename; the folder's, after it, leaves the new file
  # in place with a line that a power cut may undo it.
  while IFS='|' read -r path code what; do
    echo before > out.txt
    status=0
    strace -f -qq -o /dev/null ${path:+-P "$path"} -e trace=fsync -e inject=fsync:error=EIO "$tool" spki.pem tim out.txt > line.txt 2>&1 ||
      status=$?
    [ "$status" -eq "$code" ] && grep -qF -- "$what" line.txt || fail "a failed fsync ($path) gave exit $status and '$(cat line.txt)'"
    no_new_file "a failed fsync"
  done << EOF
|1|out.txt cannot be written: syncing $work/.tarnwick-key-file.
$work|0|warning: syncing $work failed; a power cut now may undo the writing of out.txt
EOF
  echo before > out.txt
  strace -f -qq -o /dev/null -P "$work" -e trace=fsync -e inject=fsync:error=EIO "$tool" spki.pem tim out.txt > /dev/null 2>&1
  cmp -s out.txt default.txt || fail "a failed sync of the folder after the rename did not leave the new out.txt"
  # Only the file's sync failed when the earlier file is still there.
  echo before > out.txt
  strace -f -qq -o /dev/null -e trace=fsync -e inject=fsync:error=EIO "$tool" spki.pem tim out.txt > /dev/null 2>&1 || true
  [ "$(cat out.txt)" = before ] || fail "a failed sync of the new file changed out.txt"
fi
echo "every key form gives the private key's file; $(find . -maxdepth 1 -name 'from-*' | wc -l) files compared"
