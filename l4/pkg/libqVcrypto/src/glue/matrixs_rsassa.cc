// Glue RSA signatures: RSASSA-PSS and RSASSA-PKCS1-v1_5 (RFC 3447 8.1,
// 8.2, 9.1, 9.2), in either direction of the key.
#include <string.h>

#include <vector>

#include "core/secure_wipe.h"
#include "glue/rsa_glue_priv.h"

using qv::glue::KeyHash;

namespace {

struct Block {
  std::vector<uint8_t> b;
  explicit Block(size_t n) : b(n, 0) {}
  ~Block() { qv::SecureWipe(b.data(), b.size()); }
  uint8_t *data() { return b.data(); }
};

constexpr uint8_t kZeros[8] = {};
constexpr uint32_t kMinPadding = 8;

// The encoded message of PSS is emBits = modBits - 1 bits long: one byte
// shorter than the modulus when modBits - 1 is a multiple of 8.
struct PssShape {
  uint32_t k, em_len;
  uint8_t top_mask;  // bits of EM's first byte inside emBits
  explicit PssShape(const matrixs_rsa_key *key) : k(qv::glue::ModulusBytes(key)) {
    const uint32_t em_bits = qv::glue::ModulusBits(key) - 1;
    em_len = (em_bits + 7) / 8;
    top_mask = static_cast<uint8_t>(0xFF >> (8 * em_len - em_bits));
  }
};

}  // namespace

extern "C" int matrixs_rsa_rsassa_pss_sign(matrixs_rsa_key *key, uint32_t mode,
                                           const unsigned char *hash, uint32_t hashlen,
                                           const unsigned char *salt, uint32_t saltlen,
                                           unsigned char *out, mbedtls_ctr_drbg_context *gen) {
  if (key == nullptr || out == nullptr || (hash == nullptr && hashlen != 0))
    return MATRIXS_ERR_RSA_BAD_INPUT;
  const KeyHash md(&key->md);
  const PssShape shape(key);
  const uint32_t h = md.size();
  const uint32_t s = saltlen != 0 ? saltlen : h;
  if (!md.valid() || shape.k == 0 || s > shape.k || shape.em_len < h + s + 2)
    return MATRIXS_ERR_RSA_BAD_INPUT;
  // EM (right-aligned in a k-byte block) = maskedDB || H || BC,
  // DB = zeros || 01 || salt.
  Block block(shape.k);
  uint8_t *em = block.data() + (shape.k - shape.em_len);
  const uint32_t dblen = shape.em_len - h - 1;
  uint8_t *db = em, *big_h = em + dblen;
  uint8_t *salt_in_db = db + dblen - s;
  if (salt != nullptr && saltlen != 0) {
    memcpy(salt_in_db, salt, s);
  } else if (const int rc = qv::glue::RandomBytes(gen, salt_in_db, s); rc != 0) {
    return rc;
  }
  md.Digest({{kZeros, 8}, {hash, hashlen}, {salt_in_db, s}}, big_h);
  db[dblen - s - 1] = 0x01;
  qv::glue::Mgf1Mask(md, db, dblen, big_h, h);
  em[0] &= shape.top_mask;
  em[shape.em_len - 1] = 0xBC;
  return qv::glue::RsaOfMode(key, mode, block.data(), shape.k, out, shape.k);
}

extern "C" int matrixs_rsa_rsassa_pss_verify(matrixs_rsa_key *key, uint32_t mode,
                                             const unsigned char *hash, uint32_t hashlen,
                                             const unsigned char *salt, uint32_t saltlen,
                                             const unsigned char *sig) {
  if (key == nullptr || sig == nullptr || (hash == nullptr && hashlen != 0) ||
      (salt == nullptr && saltlen != 0) || saltlen > MATRIXS_PSS_MAX_SALT)
    return MATRIXS_ERR_RSA_BAD_INPUT;
  const KeyHash md(&key->md);
  const PssShape shape(key);
  const uint32_t h = md.size();
  if (!md.valid() || shape.k == 0 || shape.em_len < h + 2) return MATRIXS_ERR_RSA_BAD_INPUT;
  Block block(shape.k);
  if (const int rc = qv::glue::RsaOfMode(key, mode, sig, shape.k, block.data(), shape.k); rc != 0)
    return rc;
  // A block one byte longer than EM must start with a zero byte.
  if (shape.em_len < shape.k && block.data()[0] != 0) return MATRIXS_ERR_RSA_BAD_INPUT;
  uint8_t *em = block.data() + (shape.k - shape.em_len);
  if (em[shape.em_len - 1] != 0xBC) return MATRIXS_ERR_RSA_INVALID_PADDING;
  if ((em[0] & ~shape.top_mask) != 0) return MATRIXS_ERR_RSA_BAD_INPUT;
  const uint32_t dblen = shape.em_len - h - 1;
  uint8_t *db = em;
  const uint8_t *big_h = em + dblen;
  qv::glue::Mgf1Mask(md, db, dblen, big_h, h);
  db[0] &= shape.top_mask;
  uint32_t i = 0;
  while (i < dblen && db[i] == 0) ++i;
  if (i == dblen || db[i] != 0x01) return MATRIXS_ERR_RSA_INVALID_PADDING;
  const uint8_t *block_salt = db + i + 1;
  const uint32_t block_saltlen = dblen - i - 1;
  if (salt != nullptr && saltlen != 0 &&
      (block_saltlen != h || saltlen < h || qv::glue::Differs(block_salt, salt, h) != 0))
    return MATRIXS_ERR_RSA_VERIFY_FAILED;
  uint8_t expected[qv::digest::kMaxSize];
  md.Digest({{kZeros, 8}, {hash, hashlen}, {block_salt, block_saltlen}}, expected);
  return qv::glue::Differs(expected, big_h, h) == 0 ? 0 : MATRIXS_ERR_RSA_VERIFY_FAILED;
}

extern "C" int matrixs_rsa_rsassa_pkcs1_v15_sign(matrixs_rsa_key *key, uint32_t mode,
                                                 const unsigned char *hash, uint32_t hashlen,
                                                 unsigned char *out) {
  if (key == nullptr || out == nullptr || (hash == nullptr && hashlen != 0))
    return MATRIXS_ERR_RSA_BAD_INPUT;
  const uint32_t k = qv::glue::ModulusBytes(key);
  size_t prefix_len = 0;
  const uint8_t *prefix = qv::glue::DigestInfoPrefix(&key->md, &prefix_len);
  // With a digest kind the DigestInfo carries the kind's h bytes of hash.
  if (prefix != nullptr) {
    hashlen = key->md.kind;
    if (hash == nullptr) return MATRIXS_ERR_RSA_BAD_INPUT;
  }
  const uint64_t tlen = prefix_len + uint64_t{hashlen};
  if (k == 0 || uint64_t{k} < tlen + 3 + kMinPadding) return MATRIXS_ERR_RSA_BAD_INPUT;
  Block em(k);
  em.data()[1] = 0x01;
  const uint32_t pslen = k - 3 - static_cast<uint32_t>(tlen);
  memset(em.data() + 2, 0xFF, pslen);
  uint8_t *t = em.data() + 3 + pslen;
  if (prefix_len != 0) memcpy(t, prefix, prefix_len);
  if (hashlen != 0) memcpy(t + prefix_len, hash, hashlen);
  return qv::glue::RsaOfMode(key, mode, em.data(), k, out, k);
}

extern "C" int matrixs_rsa_rsassa_pkcs1_v15_verify(matrixs_rsa_key *key, uint32_t mode,
                                                   const unsigned char *hash, uint32_t hashlen,
                                                   const unsigned char *sig) {
  if (key == nullptr || sig == nullptr || (hash == nullptr && hashlen != 0))
    return MATRIXS_ERR_RSA_BAD_INPUT;
  const uint32_t k = qv::glue::ModulusBytes(key);
  if (k < 11) return MATRIXS_ERR_RSA_BAD_INPUT;
  Block em(k);
  if (const int rc = qv::glue::RsaOfMode(key, mode, sig, k, em.data(), k); rc != 0) return rc;
  const uint8_t *b = em.data();
  if (b[0] != 0x00 || b[1] != 0x01) return MATRIXS_ERR_RSA_INVALID_PADDING;
  uint32_t i = 2;
  while (i < k && b[i] == 0xFF) ++i;
  if (i == k || b[i] != 0x00 || i - 2 < kMinPadding) return MATRIXS_ERR_RSA_INVALID_PADDING;
  const uint8_t *t = b + i + 1;
  const uint32_t tlen = k - i - 1;
  size_t prefix_len = 0;
  const uint8_t *prefix = qv::glue::DigestInfoPrefix(&key->md, &prefix_len);
  if (prefix == nullptr) {
    // No digest kind: the block holds the hash itself.
    if (tlen != hashlen || (hashlen != 0 && qv::glue::Differs(t, hash, hashlen) != 0))
      return MATRIXS_ERR_RSA_VERIFY_FAILED;
    return 0;
  }
  // The DigestInfo of the kind, exactly: lengths, OID, NULL, and an OCTET
  // STRING of h bytes that ends the block.
  const uint32_t h = key->md.kind;
  if (hash == nullptr || hashlen < h || tlen != prefix_len + h ||
      qv::glue::Differs(t, prefix, prefix_len) != 0 ||
      qv::glue::Differs(t + prefix_len, hash, h) != 0)
    return MATRIXS_ERR_RSA_VERIFY_FAILED;
  return 0;
}
