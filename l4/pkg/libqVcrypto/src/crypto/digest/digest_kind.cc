/*
 * Routes each digest operation to the matching ps function by Kind, all of them sharing one
 * psDigestState_t. A message goes through Init, any number of Update calls and Final with the same
 * Kind throughout, because the state does not record which digest it holds. DigestOf runs that
 * sequence on a local state.
 */
#include "crypto/digest/digest_kind.h"

#include <limits.h>

namespace qv::digest {

size_t Size(Kind k) {
  switch (k) {
    case Kind::kMd5: return MD5_HASH_SIZE;
    case Kind::kSha1: return SHA1_HASH_SIZE;
    case Kind::kSha224: return SHA224_HASH_SIZE;
    case Kind::kSha256: return SHA256_HASH_SIZE;
    case Kind::kSha384: return SHA384_HASH_SIZE;
    case Kind::kSha512: return SHA512_HASH_SIZE;
    case Kind::kSm3: return SM3_HASH_SIZE;
  }
  // Reached only for a value outside the enum.
  return 0;
}

size_t BlockSize(Kind k) { return k == Kind::kSha384 || k == Kind::kSha512 ? 128 : 64; }

void Init(Kind k, psDigestState_t *s) {
  switch (k) {
    case Kind::kMd5: psMd5Init(&s->md5); break;
    case Kind::kSha1: psSha1Init(&s->sha1); break;
    // SHA-224 uses the SHA-256 state and SHA-384 the SHA-512 state; only the Kind tells them
    // apart.
    case Kind::kSha224: psSha224Init(&s->sha256); break;
    case Kind::kSha256: psSha256Init(&s->sha256); break;
    case Kind::kSha384: psSha384Init(&s->sha512); break;
    case Kind::kSha512: psSha512Init(&s->sha512); break;
    case Kind::kSm3: psSm3Init(&s->sm3); break;
  }
}

void Update(Kind k, psDigestState_t *s, const uint8_t *data, uint32_t len) {
  switch (k) {
    case Kind::kMd5: psMd5Update(&s->md5, data, len); break;
    case Kind::kSha1: psSha1Update(&s->sha1, data, len); break;
    case Kind::kSha224: psSha224Update(&s->sha256, data, len); break;
    case Kind::kSha256: psSha256Update(&s->sha256, data, len); break;
    case Kind::kSha384: psSha384Update(&s->sha512, data, len); break;
    case Kind::kSha512: psSha512Update(&s->sha512, data, len); break;
    case Kind::kSm3:
      // SM3 takes an int length: feed longer input in pieces.
      while (len > 0) {
        // A length of 4,294,967,295 goes in as INT_MAX, INT_MAX and 1 byte.
        const uint32_t n = len > INT_MAX ? INT_MAX : len;
        psSm3Update(&s->sm3, data, static_cast<int>(n));
        data += n;
        len -= n;
      }
      break;
  }
}

void Final(Kind k, psDigestState_t *s, uint8_t *out) {
  switch (k) {
    case Kind::kMd5: psMd5Final(&s->md5, out); break;
    case Kind::kSha1: psSha1Final(&s->sha1, out); break;
    case Kind::kSha224: psSha224Final(&s->sha256, out); break;
    case Kind::kSha256: psSha256Final(&s->sha256, out); break;
    case Kind::kSha384: psSha384Final(&s->sha512, out); break;
    case Kind::kSha512: psSha512Final(&s->sha512, out); break;
    case Kind::kSm3: psSm3Final(&s->sm3, out); break;
  }
}

void DigestOf(Kind k, std::initializer_list<Piece> pieces, uint8_t *out) {
  psDigestState_t state;
  Init(k, &state);
  for (const Piece &piece : pieces) {
    // Empty pieces are skipped, so their pointer is not used. Longer ones must fit the 32-bit
    // length.
    if (piece.len != 0) Update(k, &state, piece.p, static_cast<uint32_t>(piece.len));
  }
  Final(k, &state, out);
}

}  // namespace qv::digest
