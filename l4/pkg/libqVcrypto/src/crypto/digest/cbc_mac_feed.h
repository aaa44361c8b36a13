// The CBC-MAC input rule shared by the handle's and the glue's CBC-MAC:
// every complete block is enciphered at once, also when the data ends
// exactly on it, so the MAC does not depend on how the message is split.
#ifndef QV_CRYPTO_CBC_MAC_FEED_H
#define QV_CRYPTO_CBC_MAC_FEED_H

#include <stdint.h>
#include <string.h>

namespace qv {

// encrypt(const uint8_t *blocks, uint32_t len) chains len bytes (whole
// blocks) into the running value and returns 0 or an error, which ends the
// feed. pending holds *count (< b) bytes.
template <typename Encrypt>
int CbcMacFeed(uint8_t *pending, uint32_t *count, uint32_t b, const uint8_t *data, uint32_t len,
               Encrypt encrypt) {
  if (*count > 0) {
    const uint32_t take = len < b - *count ? len : b - *count;
    memcpy(pending + *count, data, take);
    *count += take;
    data += take;
    len -= take;
    if (*count < b) return 0;
    *count = 0;
    if (const int rc = encrypt(pending, b); rc != 0) return rc;
  }
  const uint32_t whole = len - len % b;
  if (whole > 0) {
    if (const int rc = encrypt(data, whole); rc != 0) return rc;
  }
  memcpy(pending, data + whole, len - whole);
  *count = len - whole;
  return 0;
}

}  // namespace qv

#endif
