/*
 * Splits a request into pieces for psGetPrngData and stops at the first failure; 2500 bytes go as
 * 1024, 1024 and 452.
 */
#include "core/process_random.h"

#include "ps_platform.h"

namespace qv {

int ProcessRandom(void *, unsigned char *out, size_t len) {
  constexpr size_t kMaxRequest = 1024;
  for (size_t off = 0; off < len; off += kMaxRequest) {
    const size_t n = len - off < kMaxRequest ? len - off : kMaxRequest;
    if (const int rc = psGetPrngData(nullptr, out + off, static_cast<uint32_t>(n)); rc != 0) {
      return rc;
    }
  }
  return 0;
}

}  // namespace qv
