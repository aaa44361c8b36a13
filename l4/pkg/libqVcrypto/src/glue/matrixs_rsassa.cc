// Glue RSA signatures: RSASSA-PSS and RSASSA-PKCS1-v1_5 (RFC 3447 8.1,
// 8.2, 9.1, 9.2), in either direction of the key.
#include <string.h>

#include <vector>

#include "core/secure_wipe.h"
#include "crypto/pubkey/rsa_signature_block.h"
#include "glue/glue_priv.h"
#include "glue/rsa_glue_priv.h"

using qv::glue::KeyHash;
using qv::rsa::BlockVerdict;

namespace {

// Holds one encoded message and wipes it on every way out of the function. The signers rely on the
// zero fill for bytes they never write, such as the zeros in DB and the 00 after the FF run.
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
    // For 2048 bits, em_bits is 2047, em_len 256 and top_mask 0x7F. For 2049 bits, k is 257 but
    // em_len stays 256 with top_mask 0xFF.
    const uint32_t em_bits = qv::glue::ModulusBits(key) - 1;
    em_len = (em_bits + 7) / 8;
    top_mask = static_cast<uint8_t>(0xFF >> (8 * em_len - em_bits));
  }
};

int CodeOf(BlockVerdict v) {
  switch (v) {
    case BlockVerdict::kValid: return 0;
    case BlockVerdict::kMalformed: return MATRIXS_ERR_RSA_BAD_INPUT;
    case BlockVerdict::kBadPadding: return MATRIXS_ERR_RSA_INVALID_PADDING;
    case BlockVerdict::kMismatch: break;
  }
  // A mismatch, or a verdict outside the listed ones, ends as a failed verification, so nothing
  // unexpected can return 0.
  return MATRIXS_ERR_RSA_VERIFY_FAILED;
}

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
  // A zero saltlen selects a salt as long as the digest. A non-zero saltlen with a null salt keeps
  // that length but has the bytes drawn at random.
  const uint32_t s = saltlen != 0 ? saltlen : h;
  if (!md.valid() || shape.k == 0 || s > shape.k || shape.em_len < h + s + 2)
    return MATRIXS_ERR_RSA_BAD_INPUT;
  // EM (right-aligned in a k-byte block) = maskedDB || H || BC,
  // DB = zeros || 01 || salt.
  Block block(shape.k);
  // When em_len is k - 1, EM starts one byte in and the block's first byte stays 00.
  uint8_t *em = block.data() + (shape.k - shape.em_len);
  // With em_len = 256 and h = s = 32, dblen is 223: the 01 sits at db[190], the salt at db[191] to
  // db[222], H at em[223] and BC at em[255].
  const uint32_t dblen = shape.em_len - h - 1;
  uint8_t *db = em, *big_h = em + dblen;
  uint8_t *salt_in_db = db + dblen - s;
  if (salt != nullptr && saltlen != 0) {
    memcpy(salt_in_db, salt, s);
  } else if (const int rc = qv::glue::RandomBytes(gen, salt_in_db, s); rc != 0) {
    return rc;
  }
  // H must be taken while the salt is still clear in DB, because the masking below overwrites it.
  md.Digest({{kZeros, 8}, {hash, hashlen}, {salt_in_db, s}}, big_h);
  db[dblen - s - 1] = 0x01;
  qv::glue::Mgf1Mask(md, db, dblen, big_h, h);
  // Masking can set bits above emBits, so they are cleared afterwards; clearing them earlier would
  // have no lasting effect.
  em[0] &= shape.top_mask;
  em[shape.em_len - 1] = 0xBC;
  return qv::glue::RsaOfMode(key, mode, block.data(), shape.k, out, shape.k);
}

// sig comes without a length, so the caller must supply k readable bytes. A salt is optional: with
// saltlen 0 the block's own salt is accepted without comparison.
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
  // Only an empty salt is allowed for here, since the real salt length is not known until the
  // block has been opened.
  if (!md.valid() || shape.k == 0 || shape.em_len < h + 2) return MATRIXS_ERR_RSA_BAD_INPUT;
  Block block(shape.k);
  if (const int rc = qv::glue::RsaOfMode(key, mode, sig, shape.k, block.data(), shape.k); rc != 0)
    return rc;
  qv::rsa::PssSalt found;
  const BlockVerdict verdict =
      qv::rsa::CheckPssBlock(block.data(), shape.k, qv::glue::ModulusBits(key), md.kind(), hash,
                             hashlen, &found);
  // A salt the caller names: the block's is as long as the digest and is
  // its first h bytes.
  if (verdict == BlockVerdict::kValid && salt != nullptr && saltlen != 0 &&
      (found.len != h || saltlen < h || qv::glue::Differs(found.p, salt, h) != 0))
    return MATRIXS_ERR_RSA_VERIFY_FAILED;
  return CodeOf(verdict);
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
  // The sum is made in 64 bits so that a hashlen near the uint32_t limit cannot wrap and slip
  // under k.
  const uint64_t tlen = prefix_len + uint64_t{hashlen};
  if (k == 0 || uint64_t{k} < tlen + 3 + kMinPadding) return MATRIXS_ERR_RSA_BAD_INPUT;
  Block em(k);
  em.data()[1] = 0x01;
  // The FF run takes whatever is left over. With k = 256 and tlen = 51 it is 202 bytes long, byte
  // 204 stays 00 and the payload fills bytes 205 to 255.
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
  // Besides refusing a modulus too short for the padding, this catches a k of 0.
  if (k < 11) return MATRIXS_ERR_RSA_BAD_INPUT;
  Block em(k);
  if (const int rc = qv::glue::RsaOfMode(key, mode, sig, k, em.data(), k); rc != 0) return rc;
  size_t tlen = 0;
  const uint8_t *t = qv::rsa::Pkcs1V15Payload(em.data(), k, &tlen);
  if (t == nullptr) return MATRIXS_ERR_RSA_INVALID_PADDING;
  qv::digest::Kind kind;
  // The key's kind number is looked up as a digest length, and the outcome decides how the payload
  // is compared.
  if (!qv::glue::DigestOfLength(key->md.kind, &kind)) {
    // No digest kind: the block holds the hash itself.
    if (tlen != hashlen || (hashlen != 0 && qv::glue::Differs(t, hash, hashlen) != 0))
      return MATRIXS_ERR_RSA_VERIFY_FAILED;
    return 0;
  }
  // IsDigestInfoOf is given no length for hash, so the size test has to come before it. A hashlen
  // above the digest size is accepted.
  if (hash == nullptr || hashlen < qv::digest::Size(kind) ||
      !qv::rsa::IsDigestInfoOf(kind, t, tlen, hash))
    return MATRIXS_ERR_RSA_VERIFY_FAILED;
  return 0;
}
