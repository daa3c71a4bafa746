#!/usr/bin/env bash
# Writes the public half of an RSA key as a tarnwick key file (-k or -p), in the BLF form:
#   make_key_file.sh KEY.pem tim|dtim OUT.txt [PKCS1_v1_5_Ippcp] [SHA-256]
# Words are listed least significant first, as the TIM stores them. No private key word is written.
set -euo pipefail
if [ $# -lt 3 ]; then
  echo "usage: $0 KEY.pem tim|dtim OUT.txt [algorithm] [hash]" >&2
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

{
  echo "[$section]"
  echo "$algorithm_key = $algorithm"
  echo "Hash_Algorithm_ID = $hash"
  echo "Key_Size_in_bits = $bits"
  echo "Modulus_Size_in_bytes = $(( bits / 8 ))"
  echo "RSA_Public_Exponent"
  printf '#1 = 0x%08X\n' "$(( 16#$exponent ))"
  echo "End_RSA_Public_Exponent"
  echo "RSA_System_Modulus"
  for (( i = 0; i < words; i++ )); do
    start=$(( (words - 1 - i) * 8 ))
    echo "#$(( i + 1 )) = 0x${modulus:$start:8}"
  done
  echo "End_RSA_System_Modulus"
  echo "End_$section"
} > "$out"
