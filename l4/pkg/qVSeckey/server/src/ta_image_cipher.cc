#include "ta_image_cipher.h"

#include <ps_aes.h>

#include <cstring>

namespace seckey {

namespace {

// counter = initial + blocks, as 128-bit big-endian numbers.
void advance_counter(uint8_t const *initial, uint64_t blocks, uint8_t *counter) {
  unsigned carry = 0;
  for (int i = kCounterBlockSize - 1; i >= 0; --i) {
    unsigned sum = initial[i] + unsigned(blocks & 0xFF) + carry;
    counter[i] = uint8_t(sum);
    carry = sum >> 8;
    blocks >>= 8;
  }
}

}  // namespace

int ta_image_crypt(uint8_t const *key, uint8_t const *initial_counter, uint64_t pos, uint8_t *buf,
                   size_t len) {
  uint8_t counter[kCounterBlockSize];
  advance_counter(initial_counter, pos / kCounterBlockSize, counter);
  psAesCtrContext_t ctx;
  int r = psAesInitCTR(&ctx, key, kImageKeySize, counter);
  if (r == 0) r = psAesSetParamsCTR(&ctx, uint32_t(pos % kCounterBlockSize), counter);
  // The counter mode takes an int length: long buffers go in pieces.
  constexpr size_t kPiece = size_t(1) << 30;
  for (size_t done = 0; r == 0 && done < len; done += kPiece) {
    size_t n = len - done < kPiece ? len - done : kPiece;
    r = psAesEncryptCTR(&ctx, buf + done, buf + done, int(n));
  }
  // The expanded key does not stay on the stack.
  std::memset(&ctx, 0, sizeof(ctx));
  return r == 0 ? 0 : -1;
}

}  // namespace seckey
