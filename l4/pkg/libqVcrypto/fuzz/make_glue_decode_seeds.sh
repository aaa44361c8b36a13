#!/bin/bash
# Seeds for libqVcrypto_glue_decode_fuzzer, all made by openssl: a 2048-bit
# RSA key and a DSA key (1024-bit p, 160-bit q) whose numbers go to KEYDIR
# for the fuzzer, then ciphertexts and signatures for that RSA key under
# every padding and digest, the same blocks opened by openssl (what the
# fuzzer's identity key, e = d = 1 over the same N, hands the decoders
# unchanged), and DSA signatures in the 40-byte form. Each seed is a
# selector byte (bit 0 the key, the rest operation + 6 * (digest + 6 *
# salt)) and the body; see glue_decode_fuzzer.cc.
#
#   make_glue_decode_seeds.sh OUTDIR KEYDIR
set -euo pipefail
here=$(dirname "$0")
. "$here/seed_common.sh" "$@"

# selector KEY OPERATION DIGEST [SALT]
selector() { echo $(( $1 + 2 * ($2 + 6 * ($3 + 6 * ${4:-0})) )); }
# The block inside a ciphertext or signature: openssl's raw RSA operation.
opened() {
  local mode=$1 in=$2 to=$3
  if [ "$mode" = private ]; then
    openssl pkeyutl -decrypt -inkey "$tmp/rsa.pem" -pkeyopt rsa_padding_mode:none -in "$in" -out "$to"
  else
    openssl pkeyutl -verifyrecover -pubin -inkey "$tmp/rsa_pub.pem" \
      -pkeyopt rsa_padding_mode:none -in "$in" -out "$to"
  fi
}
# Both seeds of one ciphertext or signature: as it is for the real key, and
# opened for the identity key.
seeds() {
  local name=$1 operation=$2 digest=$3 salt=$4 mode=$5 file=$6
  seed "${name}" "$(selector 0 "$operation" "$digest" "$salt")" "$file"
  opened "$mode" "$file" "$tmp/block"
  seed "${name}_block" "$(selector 1 "$operation" "$digest" "$salt")" "$tmp/block"
}

openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$tmp/rsa.pem" 2>/dev/null
openssl pkey -in "$tmp/rsa.pem" -pubout -out "$tmp/rsa_pub.pem"
openssl rsa -in "$tmp/rsa.pem" -text -noout | python3 "$here/write_key_parts.py" "$keydir"
[ "$(stat -c %s "$keydir/n")" = 256 ]

# Operation 0: OAEP decryption, digests SHA-1 ... SHA-512 (0 ... 4).
printf 'a session key of thirty-two byte' > "$tmp/message"
i=0
for md in sha1 sha224 sha256 sha384 sha512; do
  openssl pkeyutl -encrypt -pubin -inkey "$tmp/rsa_pub.pem" -pkeyopt rsa_padding_mode:oaep \
    -pkeyopt rsa_oaep_md:$md -pkeyopt rsa_mgf1_md:$md -in "$tmp/message" -out "$tmp/c"
  seeds "oaep_$md" 0 $i 0 private "$tmp/c"
  i=$((i + 1))
done
# Operation 1: PKCS #1 v1.5 decryption of a type-2 block (private key).
openssl pkeyutl -encrypt -pubin -inkey "$tmp/rsa_pub.pem" -pkeyopt rsa_padding_mode:pkcs1 \
  -in "$tmp/message" -out "$tmp/c"
seeds pkcs1_type2 1 0 0 private "$tmp/c"
# Operation 2: PKCS #1 v1.5 decryption of a type-1 block (public key).
openssl pkeyutl -sign -inkey "$tmp/rsa.pem" -pkeyopt rsa_padding_mode:pkcs1 \
  -in "$tmp/message" -out "$tmp/c"
seeds pkcs1_type1 2 0 0 public "$tmp/c"

# Operations 3 and 4: PKCS #1 v1.5 (digests MD5 ... SHA-512, 0 ... 5) and
# PSS (SHA-1 ... SHA-512, 0 ... 4; salt of the digest's length, then given
# to the verifier as 0 none, 1 as long as the digest, 2 the longest salt)
# over the fuzzer's digest (its first bytes, as long as the digest).
pkcs1_signature() { seeds "pkcs1_sig_$1" 3 $2 0 public "$3"; }
pss_signature() {
  for salt in 0 1 2; do
    seeds "pss_$1_salt$salt" 4 $2 $salt public "$3"
  done
}
rsa_signatures pkcs1 pkcs1_signature
rsa_signatures pss pss_signature

# Operation 5: DSA. Body: the digest length byte, the digest, then the
# 40-byte signature (r and s right-aligned in 20 bytes each).
openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 \
  -pkeyopt dsa_paramgen_q_bits:160 -out "$tmp/dsa_params.pem" 2>/dev/null
openssl genpkey -paramfile "$tmp/dsa_params.pem" -out "$tmp/dsa.pem"
openssl dsa -in "$tmp/dsa.pem" -text -noout 2>/dev/null | python3 "$here/write_key_parts.py" "$keydir"
[ "$(stat -c %s "$keydir/dsa_q")" = 20 ]
head -c 20 "$tmp/digest64" > "$tmp/digest"
openssl pkeyutl -sign -inkey "$tmp/dsa.pem" -in "$tmp/digest" -out "$tmp/s"
python3 - "$tmp/s" "$tmp/digest" "$tmp/body" <<'PY'
import sys
der, digest = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
def integer(b, at):  # an INTEGER of a short-form length at b[at]
    assert b[at] == 0x02
    n = b[at + 1]
    return int.from_bytes(b[at + 2:at + 2 + n], "big"), at + 2 + n
assert der[0] == 0x30 and der[1] < 0x80
r, at = integer(der, 2)
s, _ = integer(der, at)
open(sys.argv[3], "wb").write(bytes([len(digest)]) + digest + r.to_bytes(20, "big") + s.to_bytes(20, "big"))
PY
seed dsa "$(selector 0 5 0)" "$tmp/body"
