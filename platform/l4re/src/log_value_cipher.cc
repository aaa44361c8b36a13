/*
 * XORs a buffer with a byte stream that depends only on the key and the byte's position, so a
 * second call with the same key restores the input, and in and out may be the same buffer.
 */
#include <l4/host/log_value_cipher.h>

namespace {

uint64_t mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace

extern "C" void l4host_log_value_transform(uint8_t const key[L4HOST_LOG_KEY_SIZE],
                                           uint8_t const *in, uint8_t *out, size_t n) {
  uint64_t seed = 0x6C6F672D76616C75ULL;
  for (unsigned i = 0; i < L4HOST_LOG_KEY_SIZE; ++i) seed = mix(seed ^ key[i] ^ (uint64_t(i) << 8));
  uint64_t block = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i % 8 == 0) block = mix(seed + 0x9E3779B97F4A7C15ULL * (i / 8 + 1));
    out[i] = in[i] ^ uint8_t(block >> (8 * (i % 8)));
  }
}
