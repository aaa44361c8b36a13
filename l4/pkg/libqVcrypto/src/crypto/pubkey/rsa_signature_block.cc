/*
 * Decides whether an opened RSA signature block encodes a given digest, for PKCS#1 v1.5 and for
 * PSS. The v1.5 path first strips the padding to find T, then compares T with the expected
 * DigestInfo. The PSS path unmasks the block in place, finds the salt and recomputes the hash from
 * it. Nothing is kept between calls.
 */
#include "crypto/pubkey/rsa_signature_block.h"

#include "crypto/constant_time.h"
#include "crypto/pubkey/digest_info.h"
#include "crypto/pubkey/mgf1.h"

namespace qv::rsa {
namespace {

constexpr size_t kMinPadding = 8;
constexpr uint8_t kZeros[8] = {};

}  // namespace

const uint8_t *Pkcs1V15Payload(const uint8_t *block, size_t k, size_t *tlen) {
  *tlen = 0;
  // The length test comes first, so the two byte reads stay inside the block.
  if (k < 3 + kMinPadding || block[0] != 0x00 || block[1] != 0x01) return nullptr;
  size_t i = 2;
  while (i < k && block[i] == 0xFF) ++i;
  // With the fewest FF bytes the separator sits at index 10, and i - 2 = 8 just passes.
  if (i == k || block[i] != 0x00 || i - 2 < kMinPadding) return nullptr;
  *tlen = k - i - 1;
  return block + i + 1;
}

bool IsDigestInfoOf(digest::Kind kind, const uint8_t *t, size_t tlen, const uint8_t *digest) {
  size_t prefix_len = 0;
  const uint8_t *prefix = DigestInfoPrefix(kind, &prefix_len);
  const size_t h = digest::Size(kind);
  // Equal lengths are required before the comparisons, which keeps both inside T and rules out
  // trailing bytes.
  return prefix != nullptr && tlen == prefix_len + h && Differs(t, prefix, prefix_len) == 0 &&
         Differs(t + prefix_len, digest, h) == 0;
}

BlockVerdict CheckPkcs1V15Block(const uint8_t *block, size_t k, digest::Kind kind,
                                const uint8_t *digest) {
  size_t tlen = 0;
  const uint8_t *t = Pkcs1V15Payload(block, k, &tlen);
  if (t == nullptr) return BlockVerdict::kBadPadding;
  return IsDigestInfoOf(kind, t, tlen, digest) ? BlockVerdict::kValid : BlockVerdict::kMismatch;
}

BlockVerdict CheckPssBlock(uint8_t *block, size_t k, size_t mod_bits, digest::Kind kind,
                           const uint8_t *hash, size_t hashlen, PssSalt *salt) {
  const size_t h = digest::Size(kind);
  const size_t em_len = PssEncodedLength(mod_bits);
  // DB needs at least its 01 byte besides H and BC. This also stops mod_bits 0, whose encoded
  // length is 0, before mod_bits - 1 is used.
  if (em_len > k || em_len < h + 2) return BlockVerdict::kMalformed;
  // Bytes in front of EM (one at most, for a modulus of the block's length)
  // are zero.
  for (size_t i = 0; i < k - em_len; ++i) {
    if (block[i] != 0) return BlockVerdict::kMalformed;
  }
  uint8_t *em = block + (k - em_len);
  if (em[em_len - 1] != 0xBC) return BlockVerdict::kBadPadding;
  // For 2048 bits, em_len is 256 and the shift 2048 - 2047 = 1, giving 7F; for 2049 bits the shift
  // is 0 and every bit may be set.
  const uint8_t top_mask = static_cast<uint8_t>(0xFF >> (8 * em_len - (mod_bits - 1)));
  if ((em[0] & ~top_mask) != 0) return BlockVerdict::kMalformed;
  // EM = maskedDB || H || BC, DB = zeros || 01 || salt.
  const size_t dblen = em_len - h - 1;
  uint8_t *db = em;
  const uint8_t *big_h = em + dblen;
  Mgf1Mask(kind, db, dblen, big_h, h);
  // Unmasking can set the bits above emBits, so they are cleared before the zero run is scanned.
  db[0] &= top_mask;
  size_t i = 0;
  while (i < dblen && db[i] == 0) ++i;
  if (i == dblen || db[i] != 0x01) return BlockVerdict::kBadPadding;
  const uint8_t *block_salt = db + i + 1;
  const size_t saltlen = dblen - i - 1;
  // Points into the caller's block, so it is good only while that buffer lives unchanged.
  if (salt != nullptr) *salt = {block_salt, saltlen};
  uint8_t expected[digest::kMaxSize];
  digest::DigestOf(kind, {{kZeros, 8}, {hash, hashlen}, {block_salt, saltlen}}, expected);
  return Differs(expected, big_h, h) == 0 ? BlockVerdict::kValid : BlockVerdict::kMismatch;
}

}  // namespace qv::rsa
