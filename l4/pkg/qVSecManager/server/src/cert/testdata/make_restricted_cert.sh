#!/bin/sh
# Makes restricted.cert, the DER certificate whose SHA-256 digest is the
# default restricted-certificate setting (QV_SECMGR_RESTRICTED_CERT_DIGEST).
# Its key is thrown away: nothing ever signs with it. Run once; the
# certificate is committed and the setting's default follows its digest.
set -eu
cd "$(dirname "$0")"
key=$(mktemp)
trap 'rm -f "$key"' EXIT
openssl genpkey -quiet -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$key"
openssl req -x509 -new -key "$key" -subj "/CN=Restricted test certificate" -days 3650 -sha256 \
  -outform DER -out restricted.cert
openssl dgst -sha256 -r restricted.cert | cut -d' ' -f1
