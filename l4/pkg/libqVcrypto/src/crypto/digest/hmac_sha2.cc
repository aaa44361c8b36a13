// One-shot HMAC with the SHA-2 family, on the library's own digests (the
// streaming HMAC engine), so it runs on the same block code.
#include <string.h>

#include "core/secure_wipe.h"
#include "crypto/digest/digest_kind.h"
#include "crypto/digest/hmac_engine.h"
#include "ps_digest.h"

extern "C" int32_t psHmacSha2(const unsigned char *key, psSize_t keyLen, const unsigned char *buf,
                              uint32_t len, unsigned char *hash, unsigned char *hmacKey,
                              psSize_t *hmacKeyLen, psSize_t hashSize) {
  using qv::digest::Kind;
  Kind kind;
  switch (hashSize) {
    case SHA224_HASH_SIZE: kind = Kind::kSha224; break;
    case SHA256_HASH_SIZE: kind = Kind::kSha256; break;
    case SHA384_HASH_SIZE: kind = Kind::kSha384; break;
    case SHA512_HASH_SIZE: kind = Kind::kSha512; break;
    default: return PS_ARG_FAIL;
  }
  if ((key == nullptr && keyLen != 0) || (buf == nullptr && len != 0) || hash == nullptr) {
    return PS_ARG_FAIL;
  }
  psDigestState_t digest;
  // A key longer than the block is replaced by its digest; that key is
  // handed back to callers that keep it. Without a key buffer the digest
  // stays local instead of being written through a null pointer.
  unsigned char hashed[SHA512_HASH_SIZE];
  const unsigned char *use = key;
  size_t use_len = keyLen;
  if (keyLen > qv::digest::BlockSize(kind)) {
    qv::digest::Init(kind, &digest);
    qv::digest::Update(kind, &digest, key, keyLen);
    qv::digest::Final(kind, &digest, hashed);
    use = hashed;
    use_len = hashSize;
    if (hmacKey != nullptr) memcpy(hmacKey, hashed, hashSize);
  }
  if (hmacKeyLen != nullptr) *hmacKeyLen = static_cast<psSize_t>(use_len);
  uint8_t inner[qv::digest::kMaxBlock], outer[qv::digest::kMaxBlock];
  uint32_t block = 0;
  const qv::hmac::State s{inner, outer, &block, &digest};
  qv::hmac::Start(kind, s, use, static_cast<uint32_t>(use_len));
  qv::hmac::Update(kind, s, buf, len);
  qv::hmac::Finish(kind, s, hash);
  qv::SecureWipe(hashed, sizeof hashed);
  qv::SecureWipe(inner, sizeof inner);
  qv::SecureWipe(outer, sizeof outer);
  qv::SecureWipe(&digest, sizeof digest);
  return PS_SUCCESS;
}
