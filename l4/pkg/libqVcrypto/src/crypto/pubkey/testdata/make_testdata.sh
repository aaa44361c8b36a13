#!/bin/sh
# EC private keys (RFC 5915 DER) written by openssl, for the EC key parser
# tests. Run from this folder; the outputs are committed.
set -eu
for curve in prime256v1 secp384r1 secp256k1; do
  openssl ecparam -name "$curve" -genkey -noout -outform DER -out "ec_$curve.der"
done
# The same P-256 key without its public key.
openssl ec -inform DER -in ec_prime256v1.der -no_public -outform DER -out ec_prime256v1_nopub.der
# And with neither parameters nor public key (version and private key only).
priv=$(openssl ec -inform DER -in ec_prime256v1.der -text -noout 2>/dev/null |
  awk '/^priv:/{f=1;next} /^pub:/{f=0} f' | tr -d ' :\n')
cat > noparams.cnf <<CNF
asn1=SEQUENCE:key
[key]
version=INT:1
priv=FORMAT:HEX,OCTETSTRING:$priv
CNF
openssl asn1parse -genconf noparams.cnf -noout -out ec_prime256v1_noparams.der
rm noparams.cnf
