// One-shot HMAC with the SHA-2 family.
#include <mbedtls/md.h>
#include <string.h>

#include "core/secure_wipe.h"
#include "ps_digest.h"

extern "C" int32_t psHmacSha2(const unsigned char *key, psSize_t keyLen, const unsigned char *buf,
                              uint32_t len, unsigned char *hash, unsigned char *hmacKey,
                              psSize_t *hmacKeyLen, psSize_t hashSize) {
  mbedtls_md_type_t type;
  size_t block;
  switch (hashSize) {
    case SHA224_HASH_SIZE: type = MBEDTLS_MD_SHA224; block = 64; break;
    case SHA256_HASH_SIZE: type = MBEDTLS_MD_SHA256; block = 64; break;
    case SHA384_HASH_SIZE: type = MBEDTLS_MD_SHA384; block = 128; break;
    case SHA512_HASH_SIZE: type = MBEDTLS_MD_SHA512; block = 128; break;
    default: return PS_ARG_FAIL;
  }
  if ((key == nullptr && keyLen != 0) || (buf == nullptr && len != 0) || hash == nullptr) {
    return PS_ARG_FAIL;
  }
  const mbedtls_md_info_t *info = mbedtls_md_info_from_type(type);
  // A key longer than the block is replaced by its digest; that key is
  // handed back to callers that keep it. Without a key buffer the digest
  // stays local instead of being written through a null pointer.
  unsigned char hashed[SHA512_HASH_SIZE];
  const unsigned char *use = key;
  size_t use_len = keyLen;
  if (keyLen > block) {
    if (mbedtls_md(info, key, keyLen, hashed) != 0) return PS_FAILURE;
    use = hashed;
    use_len = hashSize;
    if (hmacKey != nullptr) memcpy(hmacKey, hashed, hashSize);
  }
  if (hmacKeyLen != nullptr) *hmacKeyLen = static_cast<psSize_t>(use_len);
  static const unsigned char kEmpty[1] = {0};
  const int rc = mbedtls_md_hmac(info, use_len ? use : kEmpty, use_len, len ? buf : kEmpty, len,
                                 hash);
  qv::SecureWipe(hashed, sizeof hashed);
  return rc == 0 ? PS_SUCCESS : PS_FAILURE;
}
