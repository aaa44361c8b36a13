// What the glue functions share: the digest of a glue kind.
#ifndef QV_CRYPTO_GLUE_PRIV_H
#define QV_CRYPTO_GLUE_PRIV_H

#include <string.h>

#include "core/secure_wipe.h"
#include "crypto/digest/digest_kind.h"
#include "matrixs.h"

namespace qv::glue {

// The digest whose length is `length` (MD5 to SHA-512); false for any other.
bool DigestOfLength(uint32_t length, digest::Kind *kind);

// The setkey of every glue context: clears it (nothing in it is freed, it
// may hold anything before its first setkey) and stores kind and key.
template <typename Context>
int StoreKey(Context *c, uint32_t kind, const unsigned char *key, uint32_t keylen) {
  if (c == nullptr || key == nullptr) return -1;
  if (keylen > sizeof c->key) return MATRIXS_ERR_REFUSED;
  SecureWipe(c, sizeof *c);
  c->kind = kind;
  c->keylen = keylen;
  memcpy(c->key, key, keylen);
  return 0;
}

}  // namespace qv::glue

#endif
