// Streaming HMAC (RFC 2104) over any digest of the library, on state the
// caller keeps: the operation handle's mc class and the glue MACs.
#ifndef QV_CRYPTO_HMAC_ENGINE_H
#define QV_CRYPTO_HMAC_ENGINE_H

#include <stdint.h>

#include "crypto/digest/digest_kind.h"

namespace qv::hmac {

struct State {
  uint8_t *inner;  // kMaxBlock bytes
  uint8_t *outer;  // kMaxBlock bytes
  uint32_t *block;
  psDigestState_t *digest;
};

// Derives both key blocks (a key longer than the block is replaced by its
// digest) and feeds the inner one.
void Start(digest::Kind k, const State &s, const uint8_t *key, uint32_t keylen);
inline void Update(digest::Kind k, const State &s, const uint8_t *data, uint32_t len) {
  digest::Update(k, s.digest, data, len);
}
// Writes digest::Size(k) bytes into out.
void Finish(digest::Kind k, const State &s, uint8_t *out);

}  // namespace qv::hmac

#endif
