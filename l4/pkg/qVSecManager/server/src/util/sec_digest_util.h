// Digests of the security manager over the crypto library's operation API.
#ifndef QV_SEC_DIGEST_UTIL_H
#define QV_SEC_DIGEST_UTIL_H

#include <stdint.h>

// Digest selectors.
enum {
  SEC_DIGEST_MD5 = 1,
  SEC_DIGEST_SHA1 = 2,
  SEC_DIGEST_SHA224 = 3,
  SEC_DIGEST_SHA256 = 4,
  SEC_DIGEST_SHA384 = 5,
  SEC_DIGEST_SHA512 = 6,
};

// Digest of len bytes of data into digest; *digest_len holds its capacity
// and receives the digest's size. 0; -1 bad argument; -3 unsupported
// selector; -4 the crypto operation could not be opened or started; -5
// update or finish failed (a capacity below the digest's size included).
int qv_digest(int selector, const uint8_t *data, uint32_t len, uint8_t *digest,
              uint32_t *digest_len);

// Fills buf with len bytes of the crypto library's random generator. 0; -1
// for NULL or length 0; the library's code when the generator fails.
int sec_random_bytes(uint8_t *buf, uint32_t len);

#endif
