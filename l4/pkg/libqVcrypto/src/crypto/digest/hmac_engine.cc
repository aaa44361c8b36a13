/*
 * Computes HMAC as two digest passes over one digest state: Start hashes the inner key block,
 * updates append the message, and Finish hashes the outer key block followed by the inner result.
 * The caller must keep outer and block unchanged until Finish.
 */
#include "crypto/digest/hmac_engine.h"

#include <string.h>

#include "core/secure_wipe.h"

namespace qv::hmac {

void Start(digest::Kind k, const State &s, const uint8_t *key, uint32_t keylen) {
  const uint32_t block = static_cast<uint32_t>(digest::BlockSize(k));
  uint8_t padded[digest::kMaxBlock] = {};
  if (keylen > block) {
    digest::Init(k, s.digest);
    digest::Update(k, s.digest, key, keylen);
    digest::Final(k, s.digest, padded);
  } else if (keylen > 0) {
    memcpy(padded, key, keylen);
  }
  for (uint32_t i = 0; i < block; ++i) {
    s.inner[i] = padded[i] ^ 0x36;
    s.outer[i] = padded[i] ^ 0x5C;
  }
  SecureWipe(padded, sizeof padded);
  *s.block = block;
  digest::Init(k, s.digest);
  digest::Update(k, s.digest, s.inner, block);
}

void Finish(digest::Kind k, const State &s, uint8_t *out) {
  const uint32_t size = static_cast<uint32_t>(digest::Size(k));
  // out carries the inner digest until the outer pass has read it, so it needs the full digest
  // size.
  digest::Final(k, s.digest, out);
  digest::Init(k, s.digest);
  digest::Update(k, s.digest, s.outer, *s.block);
  digest::Update(k, s.digest, out, size);
  digest::Final(k, s.digest, out);
}

}  // namespace qv::hmac
