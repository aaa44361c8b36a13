// libcrypto's SHAx_Update runs its multi-block function directly on whole
// blocks when its context holds no partial block, so a context loaded with
// our chaining state and an empty buffer compresses exactly those blocks.
// The low-level SHA interface is deprecated in OpenSSL 3 but still exported.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "crypto/digest/sha_blocks.h"

#include <openssl/sha.h>
#include <string.h>

#include "core/secure_wipe.h"

namespace qv::sha {

void Sha1Blocks(uint32_t state[5], const uint8_t *in, size_t blocks) {
  SHA_CTX c;
  memset(&c, 0, sizeof c);
  c.h0 = state[0];
  c.h1 = state[1];
  c.h2 = state[2];
  c.h3 = state[3];
  c.h4 = state[4];
  SHA1_Update(&c, in, blocks * SHA_CBLOCK);
  state[0] = c.h0;
  state[1] = c.h1;
  state[2] = c.h2;
  state[3] = c.h3;
  state[4] = c.h4;
  SecureWipe(&c, sizeof c);
}

void Sha256Blocks(uint32_t state[8], const uint8_t *in, size_t blocks) {
  SHA256_CTX c;
  memset(&c, 0, sizeof c);
  memcpy(c.h, state, sizeof c.h);
  c.md_len = SHA256_DIGEST_LENGTH;
  SHA256_Update(&c, in, blocks * SHA256_CBLOCK);
  memcpy(state, c.h, sizeof c.h);
  SecureWipe(&c, sizeof c);
}

void Sha512Blocks(uint64_t state[8], const uint8_t *in, size_t blocks) {
  SHA512_CTX c;
  memset(&c, 0, sizeof c);
  memcpy(c.h, state, sizeof c.h);
  c.md_len = SHA512_DIGEST_LENGTH;
  SHA512_Update(&c, in, blocks * SHA512_CBLOCK);
  memcpy(state, c.h, sizeof c.h);
  SecureWipe(&c, sizeof c);
}

}  // namespace qv::sha
