#!/usr/bin/env bash
# Writes an RSA key as a tarnwick key file (-k or -p), in the BLF form:
#   make_key_file.sh [--private] KEY.pem tim|dtim OUT.txt [PKCS1_v1_5_Ippcp] [SHA-256]
# Words are listed least significant first, as the TIM stores them. Only the public half is written,
# unless --private is given: then the private exponent follows (RSA_Private_Key), so that the engine
# can sign by itself (a BLF with this section appended, as MakeDownloadPackage needs for a trusted
# BLF). Such a file is a secret: it is created readable by its owner only.
set -euo pipefail
private=0
if [ "${1:-}" = --private ]; then
  private=1
  shift
fi
if [ $# -lt 3 ]; then
  echo "usage: $0 [--private] KEY.pem tim|dtim OUT.txt [algorithm] [hash]" >&2
  exit 1
fi
key=$1 kind=$2 out=$3 algorithm=${4:-PKCS1_v1_5_Ippcp} hash=${5:-SHA-256}
case "$kind" in
  tim) section=Digital_Signature_Data; algorithm_key=DSA_Algorithm ;;
  dtim) section=DTIM_Keys_Data; algorithm_key=DSA_Algorithm ;;
  *) echo "$0: the kind is tim or dtim" >&2; exit 1 ;;
esac

modulus=$(openssl rsa -in "$key" -noout -modulus | sed 's/^Modulus=//')
exponent=$(openssl rsa -in "$key" -noout -text | sed -n 's/^publicExponent: [0-9]* (0x\([0-9a-fA-F]*\)).*/\1/p')
bits=$(( ${#modulus} * 4 ))
words=$(( ${#modulus} / 8 ))

# Prints the hex number $2 (most significant digit first) as the word list $1, least significant
# word first, padded with zero words to the modulus' length.
word_list() {
  local name=$1 hex=$2 i start
  while [ ${#hex} -lt ${#modulus} ]; do hex="0$hex"; done
  echo "$name"
  for (( i = 0; i < words; i++ )); do
    start=$(( (words - 1 - i) * 8 ))
    echo "#$(( i + 1 )) = 0x${hex:$start:8}"
  done
  echo "End_$name"
}

if [ "$private" = 1 ]; then umask 077; fi
{
  echo "[$section]"
  echo "$algorithm_key = $algorithm"
  echo "Hash_Algorithm_ID = $hash"
  echo "Key_Size_in_bits = $bits"
  echo "Modulus_Size_in_bytes = $(( bits / 8 ))"
  echo "RSA_Public_Exponent"
  printf '#1 = 0x%08X\n' "$(( 16#$exponent ))"
  echo "End_RSA_Public_Exponent"
  word_list RSA_System_Modulus "$modulus"
  if [ "$private" = 1 ]; then
    # The private exponent from openssl's text form: the hex bytes between "privateExponent:" and
    # "prime1:", without colons, blanks and the leading zero byte of a positive number.
    private_hex=$(openssl rsa -in "$key" -noout -text |
      sed -n '/^privateExponent:/,/^prime1:/{/^ /p}' | tr -d ' :\n' | tr 'a-f' 'A-F' | sed 's/^0*//')
    word_list RSA_Private_Key "$private_hex"
    private_hex=
  fi
  echo "End_$section"
} > "$out"
