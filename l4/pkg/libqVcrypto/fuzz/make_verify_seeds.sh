#!/bin/bash
# Seeds for libqVcrypto_verify_fuzzer, all made by openssl: a 2048-bit RSA
# key whose parts (big-endian) go to KEYDIR for the fuzzer, ciphertexts
# for that key under every padding, signatures under every signature
# scheme over the fuzzer's digest, ECDSA public points and signatures on
# each of the nine curves, and a Diffie-Hellman peer value. Each seed is a
# selector byte (operation in the low two bits, scheme above) and the body.
#
#   make_verify_seeds.sh OUTDIR KEYDIR
set -euo pipefail
here=$(dirname "$0")
. "$here/seed_common.sh" "$@"

openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$tmp/rsa.pem" 2>/dev/null
openssl pkey -in "$tmp/rsa.pem" -pubout -out "$tmp/rsa_pub.pem"
openssl rsa -in "$tmp/rsa.pem" -text -noout | python3 "$here/write_key_parts.py" "$keydir"
[ "$(stat -c %s "$keydir/n")" = 256 ]

# Decryption: no padding (a block below the modulus), PKCS #1 v1.5, OAEP
# with SHA-1 ... SHA-512 (selectors 4 * scheme).
printf 'a session key of thirty-two byte' > "$tmp/message"
{ printf '\x00'; head -c 255 /dev/zero | tr '\0' 'k'; } > "$tmp/block"
openssl pkeyutl -encrypt -pubin -inkey "$tmp/rsa_pub.pem" -pkeyopt rsa_padding_mode:none \
  -in "$tmp/block" -out "$tmp/c"
seed decrypt_nopad 0 "$tmp/c"
openssl pkeyutl -encrypt -pubin -inkey "$tmp/rsa_pub.pem" -pkeyopt rsa_padding_mode:pkcs1 \
  -in "$tmp/message" -out "$tmp/c"
seed decrypt_pkcs1 4 "$tmp/c"
i=2
for md in sha1 sha224 sha256 sha384 sha512; do
  openssl pkeyutl -encrypt -pubin -inkey "$tmp/rsa_pub.pem" -pkeyopt rsa_padding_mode:oaep \
    -pkeyopt rsa_oaep_md:$md -pkeyopt rsa_mgf1_md:$md -in "$tmp/message" -out "$tmp/c"
  seed "decrypt_oaep_$md" $((4 * i)) "$tmp/c"
  i=$((i + 1))
done

# Verification over the fuzzer's digest (its first bytes, as long as the
# scheme's hash): PKCS #1 v1.5 with MD5 ... SHA-512, then PSS with SHA-1 ...
# SHA-512 (selectors 4 * scheme + 1).
verify_pkcs1() { seed "verify_pkcs1_$1" $((4 * $2 + 1)) "$3"; }
verify_pss() { seed "verify_pss_$1" $((4 * ($2 + 6) + 1)) "$3"; }
rsa_signatures pkcs1 verify_pkcs1
rsa_signatures pss verify_pss

# ECDSA over the fuzzer's 32-byte digest: the public point's coordinates
# (the end of the uncompressed point in the public key's DER), then the
# signature (selectors 4 * curve + 2).
head -c 32 /dev/zero | tr '\0' '\245' > "$tmp/ecdigest"
i=0
for curve in prime192v1:24 secp224r1:28 prime256v1:32 secp384r1:48 secp521r1:66 \
    brainpoolP224r1:28 brainpoolP256r1:32 brainpoolP384r1:48 brainpoolP512r1:64; do
  openssl ecparam -name "${curve%:*}" -genkey -noout -out "$tmp/ec.pem"
  openssl ec -in "$tmp/ec.pem" -pubout -outform DER -out "$tmp/ec_pub.der" 2>/dev/null
  openssl pkeyutl -sign -inkey "$tmp/ec.pem" -in "$tmp/ecdigest" -out "$tmp/s"
  { tail -c $((2 * ${curve#*:})) "$tmp/ec_pub.der"; cat "$tmp/s"; } > "$tmp/body"
  seed "ecdsa_${curve%:*}" $((4 * i + 2)) "$tmp/body"
  i=$((i + 1))
done

# Diffie-Hellman: a peer value below the modulus the fuzzer uses.
python3 -c '
import sys
n = int.from_bytes(open(sys.argv[1], "rb").read(), "big")
sys.stdout.buffer.write(pow(2, 0x1234567890ABCDEF, n).to_bytes(256, "big"))
' "$keydir/n" > "$tmp/peer"
seed dh_peer 3 "$tmp/peer"
