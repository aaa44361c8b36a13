// CBC with 8-byte blocks (DES, 3DES). The lengths are whole blocks: a short
// last block would be read and written past the caller's buffers, so it is
// reported and nothing is done.
#include <string.h>

#include "crypto/symmetric/modes/mode_assert.h"
#include "qv_cipher_modes.h"

extern "C" void cbc64_encrypt(const unsigned char *in, unsigned char *out, uint32_t len,
                              const void *key, unsigned char ivec[8], block64_f block) {
  if (!QV_MODE_CHECK(in && out && key && ivec)) return;
  if (!QV_MODE_CHECK(len % 8 == 0)) return;
  unsigned char iv[8];
  memcpy(iv, ivec, 8);
  for (uint32_t done = 0; done < len; done += 8) {
    unsigned char b[8];
    for (int n = 0; n < 8; ++n) b[n] = in[done + n] ^ iv[n];
    block(b, iv, key);
    memcpy(out + done, iv, 8);
  }
  memcpy(ivec, iv, 8);
}

extern "C" void cbc64_decrypt(const unsigned char *in, unsigned char *out, uint32_t len,
                              const void *key, unsigned char ivec[8], block64_f block) {
  if (!QV_MODE_CHECK(in && out && key && ivec)) return;
  if (!QV_MODE_CHECK(len % 8 == 0)) return;
  for (uint32_t done = 0; done < len; done += 8) {
    unsigned char c[8], tmp[8];
    // The input block is saved before its output is written: works in place.
    memcpy(c, in + done, 8);
    block(c, tmp, key);
    for (int n = 0; n < 8; ++n) out[done + n] = tmp[n] ^ ivec[n];
    memcpy(ivec, c, 8);
  }
}
