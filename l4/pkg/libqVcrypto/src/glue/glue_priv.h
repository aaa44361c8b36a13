// What the glue functions share: the digest of a glue kind.
#ifndef QV_CRYPTO_GLUE_PRIV_H
#define QV_CRYPTO_GLUE_PRIV_H

#include "crypto/digest/digest_kind.h"
#include "matrixs.h"

namespace qv::glue {

// The digest whose length is `length` (MD5 to SHA-512); false for any other.
bool DigestOfLength(uint32_t length, digest::Kind *kind);

}  // namespace qv::glue

#endif
