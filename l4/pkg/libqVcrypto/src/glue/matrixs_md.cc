// Glue digests: the kind is the digest length.
#include "glue/glue_priv.h"

namespace qv::glue {

// The six lengths differ, so a length names one digest: 32 gives kSha256. For another value, such
// as 24, the result is false and *kind is left unset, so callers must test the result first.
bool DigestOfLength(uint32_t length, digest::Kind *kind) {
  switch (length) {
    case MD5_HASH_SIZE: *kind = digest::Kind::kMd5; return true;
    case SHA1_HASH_SIZE: *kind = digest::Kind::kSha1; return true;
    case SHA224_HASH_SIZE: *kind = digest::Kind::kSha224; return true;
    case SHA256_HASH_SIZE: *kind = digest::Kind::kSha256; return true;
    case SHA384_HASH_SIZE: *kind = digest::Kind::kSha384; return true;
    case SHA512_HASH_SIZE: *kind = digest::Kind::kSha512; return true;
    default: return false;
  }
}

}  // namespace qv::glue

using qv::digest::Kind;
using qv::glue::DigestOfLength;

extern "C" int matrixs_md_valid(const matrixs_md_context *c) {
  Kind k;
  return c != nullptr && DigestOfLength(c->kind, &k) ? 1 : 0;
}

// An unknown kind is ignored without a sign to the caller; matrixs_md_valid tells beforehand.
extern "C" void matrixs_md_starts(matrixs_md_context *c) {
  Kind k;
  if (c != nullptr && DigestOfLength(c->kind, &k)) qv::digest::Init(k, &c->state);
}

// Null data is accepted with length 0 only; otherwise the call does nothing.
extern "C" void matrixs_md_update(matrixs_md_context *c, const unsigned char *data, uint32_t len) {
  Kind k;
  if (c != nullptr && (data != nullptr || len == 0) && DigestOfLength(c->kind, &k)) {
    qv::digest::Update(k, &c->state, data, len);
  }
}

// out needs c->kind bytes, since the kind is the digest length.
extern "C" void matrixs_md_finish(matrixs_md_context *c, unsigned char *out) {
  Kind k;
  if (c != nullptr && out != nullptr && DigestOfLength(c->kind, &k)) {
    qv::digest::Final(k, &c->state, out);
  }
}
