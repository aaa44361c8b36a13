#!/bin/bash
# Seeds for libqVcrypto_ec_key_fuzzer: EC private keys (RFC 5915 DER) that
# openssl writes, on each curve the library knows and on one it does not,
# with and without the public key, and with explicit curve parameters in
# place of a named curve.
#
#   make_ec_key_seeds.sh OUTDIR
set -euo pipefail
out=$1
mkdir -p "$out"
for curve in prime192v1 secp224r1 prime256v1 secp384r1 secp521r1 \
    brainpoolP224r1 brainpoolP256r1 brainpoolP384r1 brainpoolP512r1 secp256k1; do
  openssl ecparam -name "$curve" -genkey -noout -outform DER -out "$out/$curve.der"
  openssl ec -inform DER -in "$out/$curve.der" -no_public -outform DER \
    -out "$out/${curve}_nopub.der" 2>/dev/null
done
openssl ec -inform DER -in "$out/secp521r1.der" -param_enc explicit -outform DER \
  -out "$out/secp521r1_explicit.der" 2>/dev/null
