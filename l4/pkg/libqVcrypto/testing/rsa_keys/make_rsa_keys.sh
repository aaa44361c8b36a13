#!/bin/sh
# RSA keys made by openssl for the glue's key-shape tests and the
# verification differential test; the outputs are committed.
#   rsa{1025,2048,3072}_e{3,65537}: openssl genpkey (1025 bits: the PSS
#   block one byte shorter than the modulus).
#   rsa2049_e65537: a 2049-bit modulus, which genpkey does not make (it
#   rounds to 2048): primes of 1025 and 1024 bits from `openssl prime
#   -generate` (top two bits set, so the product has 2049 bits), the private
#   exponents worked out by python3, the RSAPrivateKey written by `openssl
#   asn1parse -genconf` and checked by `openssl pkey -check`.
# Run from this folder: sh make_rsa_keys.sh
set -e
for bits in 1025 2048 3072; do
  for e in 3 65537; do
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:$bits \
      -pkeyopt rsa_keygen_pubexp:$e -out rsa${bits}_e$e.pem 2>/dev/null
  done
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
while :; do
  p=$(openssl prime -generate -bits 1025 -hex)
  q=$(openssl prime -generate -bits 1024 -hex)
  python3 - "$p" "$q" > "$tmp/key.cnf" <<'PY' && break
import sys
p, q, e = int(sys.argv[1], 16), int(sys.argv[2], 16), 65537
phi = (p - 1) * (q - 1)
n = p * q
assert n.bit_length() == 2049
d = pow(e, -1, phi)  # raises when e is not prime to phi: new primes
print("asn1=SEQUENCE:key\n[key]\nversion=INTEGER:0")
for name, v in (("n", n), ("e", e), ("d", d), ("p", p), ("q", q), ("dp", d % (p - 1)),
                ("dq", d % (q - 1)), ("qinv", pow(q, -1, p))):
    print("%s=INTEGER:0x%X" % (name, v))
PY
done
openssl asn1parse -genconf "$tmp/key.cnf" -out "$tmp/key.der" > /dev/null
openssl pkey -inform DER -in "$tmp/key.der" -check -noout
openssl pkey -inform DER -in "$tmp/key.der" -out rsa2049_e65537.pem
