// One switch over the library's digests, for the callers that pick the
// digest at run time (operation handle, HMAC, glue interface).
#ifndef QV_CRYPTO_DIGEST_KIND_H
#define QV_CRYPTO_DIGEST_KIND_H

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>

#include "ps_digest.h"

namespace qv::digest {

enum class Kind : uint32_t { kMd5, kSha1, kSha224, kSha256, kSha384, kSha512, kSm3 };

constexpr size_t kMaxSize = 64;
constexpr size_t kMaxBlock = 128;

size_t Size(Kind k);
// Input block of the compression function (the HMAC block size).
size_t BlockSize(Kind k);

void Init(Kind k, psDigestState_t *s);
void Update(Kind k, psDigestState_t *s, const uint8_t *data, uint32_t len);
// Writes Size(k) bytes and clears the state.
void Final(Kind k, psDigestState_t *s, uint8_t *out);

// A digest over several pieces of input, one after the other, into out
// (Size(k) bytes).
struct Piece {
  const uint8_t *p;
  size_t len;
};
void DigestOf(Kind k, std::initializer_list<Piece> pieces, uint8_t *out);

}  // namespace qv::digest

#endif
