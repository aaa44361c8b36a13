# What the seed scripts share, sourced with their arguments OUTDIR KEYDIR:
# the two folders, a scratch folder removed at the end, and seed().
set -euo pipefail
out=$1
keydir=$2
mkdir -p "$out" "$keydir"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Writes the selector byte and then the file to a seed.
seed() {
  local name=$1 selector=$2 body=$3
  { printf "\\x$(printf %02x "$selector")"; cat "$body"; } > "$out/$name"
}

# Calls "$2 DIGEST INDEX FILE" for each signature by $tmp/rsa.pem over the
# fuzzers' digest (its first bytes, as long as the digest), padding $1
# (pkcs1: MD5 ... SHA-512, index 0 ... 5; pss: SHA-1 ... SHA-512, index
# 0 ... 4, salt as long as the digest).
rsa_signatures() {
  local padding=$1 each=$2 i=0 md digests=(md5:16 sha1:20 sha224:28 sha256:32 sha384:48 sha512:64)
  local opts=(-pkeyopt rsa_padding_mode:"$padding")
  if [ "$padding" = pss ]; then
    digests=("${digests[@]:1}")
    opts+=(-pkeyopt rsa_pss_saltlen:digest)
  fi
  head -c 64 /dev/zero | tr '\0' 'Z' > "$tmp/digest64"
  for md in "${digests[@]}"; do
    head -c "${md#*:}" "$tmp/digest64" > "$tmp/digest"
    openssl pkeyutl -sign -inkey "$tmp/rsa.pem" "${opts[@]}" -pkeyopt digest:"${md%:*}" \
      -in "$tmp/digest" -out "$tmp/signature"
    "$each" "${md%:*}" $i "$tmp/signature"
    i=$((i + 1))
  done
}
