#!/bin/sh
# A self-signed RSA certificate made by openssl whose every field the
# exporter can express (names C/O/CN, a two-byte serial, keyUsage with its
# last bit set so that no unused bits are written, then AKI and SKI): the
# export test rebuilds it from its fields and expects the same bytes.
# Run from this folder; the outputs are committed.
set -eu
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out issuer_rsa.pem
cat > cert.cnf <<CNF
[req]
distinguished_name = dn
prompt = no
x509_extensions = ext
string_mask = utf8only
[dn]
C = DE
O = Testing Org
CN = Device CA
[ext]
keyUsage = critical, digitalSignature, keyAgreement, encipherOnly
authorityKeyIdentifier = keyid:always
subjectKeyIdentifier = hash
CNF
openssl req -new -x509 -config cert.cnf -key issuer_rsa.pem -sha256 -days 3650 \
  -set_serial 0x1234 -outform DER -out issuer_cert.der
rm cert.cnf
