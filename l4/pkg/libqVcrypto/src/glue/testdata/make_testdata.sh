#!/bin/sh
# RSA keys made by openssl for the glue's key-shape tests: public exponents
# 3 and 65537, moduli of 1025 bits (the PSS block one byte shorter than the
# modulus), 2048 and 3072 bits. Run from this folder; the outputs are
# committed.
set -eu
for bits in 1025 2048 3072; do
  for e in 3 65537; do
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:$bits \
      -pkeyopt rsa_keygen_pubexp:$e -out "rsa${bits}_e${e}.pem" 2>/dev/null
  done
done
