#!/bin/sh
# Makes the log-key certificate fixtures: an RSA-2048 test key (PEM, so the
# test can decrypt what the server encrypts) and its self-signed certificate
# in DER as the server reads it, plus one with a 1024-bit key that the
# server must refuse. Test material only; no device ever sees these keys.
set -e
cd "$(dirname "$0")"
openssl req -x509 -newkey rsa:2048 -nodes -keyout log_key.pem -out log.crt -outform DER \
  -days 36500 -subj "/CN=log key test" 2>/dev/null
openssl req -x509 -newkey rsa:1024 -nodes -keyout /dev/null -out log_1024.crt -outform DER \
  -days 36500 -subj "/CN=short log key test" 2>/dev/null
