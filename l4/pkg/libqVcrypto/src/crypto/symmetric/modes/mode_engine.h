// The modes of the cipher operations (handle class sc and glue ciphers) over
// one block function: ECB and CBC for 8- and 16-byte blocks, and for AES
// counter mode, CBC with ciphertext stealing and XTS.
#ifndef QV_CRYPTO_MODE_ENGINE_H
#define QV_CRYPTO_MODE_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#include "qv_cipher_modes.h"

namespace qv::mode {

enum class Kind : uint8_t { kEcb, kCbc, kCtr, kCts, kXts };

struct Cipher {
  block128_f block;  // the direction's block function (CTR: always encrypt)
  const void *key;
  uint32_t size;     // block size, 8 or 16
  // CTR: many blocks per call under a 32-bit counter (OpenSSL's ctr128_f),
  // where the cipher has one; null runs block by block.
  void (*ctr32)(const unsigned char *in, unsigned char *out, size_t blocks, const void *key,
                const unsigned char ivec[16]) = nullptr;
  // CBC decryption of whole blocks in one call (libcrypto's CBC code takes
  // one block per call), where the cipher has one; null runs libcrypto's.
  void (*cbc_decrypt)(const unsigned char *in, unsigned char *out, size_t len, const void *key,
                      unsigned char ivec[16]) = nullptr;
};

// Chaining values carried from call to call.
struct Chain {
  uint8_t *iv;            // 16 bytes: IV, counter block (the first 8 for DES)
  uint8_t *keystream;     // CTR: 16 bytes
  uint32_t *position;     // CTR: bytes of keystream used
  xts128_context *xts;    // XTS
};

// Whole blocks: len must be a multiple of the block size (checked by the
// caller).
void Blocks(Kind k, bool encrypt, const Cipher &c, const Chain &ch, const uint8_t *in,
            uint8_t *out, uint32_t len);

// The last part of a message. false (nothing written) when len does not suit
// the mode: ECB and CBC a multiple of the block, CTR any, CTS more than 16,
// XTS at least 16.
bool Last(Kind k, bool encrypt, const Cipher &c, const Chain &ch, const uint8_t *in,
          uint8_t *out, uint32_t len);

}  // namespace qv::mode

#endif
