#!/bin/sh
# Makes the signing tests' keys with openssl into DIR: RSA rsa, rsa2 (2048 bits) and rsa1024, EC
# prime256v1 and secp521r1, each as NAME.pem with its public half NAME_pub.pem and openssl's text form
# of it NAME.txt (`openssl rsa|ec -noout -text`, whose numbers the tests read). All or none: they are
# written into a folder beside DIR, which then takes DIR's place.
#   tests/tim/make_test_keys.sh DIR
set -eu
dir=$1
tmp=$dir.tmp.$$
rm -rf "$tmp"
mkdir -p "$tmp"
for key in rsa:2048 rsa2:2048 rsa1024:1024; do
  name=${key%%:*}
  openssl genrsa -out "$tmp/$name.pem" "${key##*:}" 2>/dev/null
  openssl rsa -in "$tmp/$name.pem" -pubout -out "$tmp/${name}_pub.pem" 2>/dev/null
  openssl rsa -in "$tmp/$name.pem" -noout -text >"$tmp/$name.txt" 2>/dev/null
done
for curve in prime256v1 secp521r1; do
  openssl ecparam -name "$curve" -genkey -noout -out "$tmp/$curve.pem"
  openssl ec -in "$tmp/$curve.pem" -pubout -out "$tmp/${curve}_pub.pem" 2>/dev/null
  openssl ec -in "$tmp/$curve.pem" -noout -text >"$tmp/$curve.txt" 2>/dev/null
done
rm -rf "$dir"
mv "$tmp" "$dir"
