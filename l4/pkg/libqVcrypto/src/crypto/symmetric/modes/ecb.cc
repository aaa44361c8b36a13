// ECB over a block function, for 64- and 128-bit blocks.
#include "crypto/symmetric/modes/mode_assert.h"
#include "qv_cipher_modes.h"

namespace {

// The direction lies in block and key alone, which is why the encrypt and decrypt calls below are
// alike. block_size must be the size that block works on.
void Ecb(const unsigned char *in, unsigned char *out, uint32_t len, const void *key,
         block128_f block, uint32_t block_size) {
  // Comes before the pointer check, so an empty message may have null buffers.
  if (len == 0) return;
  if (!QV_MODE_CHECK(in && out && key)) return;
  // A partial block would be read and written past the caller's buffers.
  if (!QV_MODE_CHECK(len % block_size == 0)) return;
  // Each block stands alone with no chaining: 24 bytes of 8-byte blocks are three calls, at 0, 8
  // and 16.
  for (uint32_t done = 0; done < len; done += block_size) block(in + done, out + done, key);
}

}  // namespace

extern "C" void ecb64_encrypt(const unsigned char *in, unsigned char *out, uint32_t len,
                              const void *key, block64_f block) {
  Ecb(in, out, len, key, block, 8);
}

extern "C" void ecb64_decrypt(const unsigned char *in, unsigned char *out, uint32_t len,
                              const void *key, block64_f block) {
  Ecb(in, out, len, key, block, 8);
}

extern "C" void ecb128_encrypt(const unsigned char *in, unsigned char *out, uint32_t len,
                               const void *key, block128_f block) {
  Ecb(in, out, len, key, block, 16);
}

// Decrypts only if the caller passes the inverse block function and a key schedule that fits it.
extern "C" void ecb128_decrypt(const unsigned char *in, unsigned char *out, uint32_t len,
                               const void *key, block128_f block) {
  Ecb(in, out, len, key, block, 16);
}
