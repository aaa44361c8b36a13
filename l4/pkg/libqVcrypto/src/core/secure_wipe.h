// Clearing of key material that the compiler may not drop.
#ifndef QV_CRYPTO_SECURE_WIPE_H
#define QV_CRYPTO_SECURE_WIPE_H

#include <mbedtls/platform_util.h>
#include <stddef.h>

namespace qv {

inline void SecureWipe(void *p, size_t n) { mbedtls_platform_zeroize(p, n); }

}  // namespace qv

#endif
