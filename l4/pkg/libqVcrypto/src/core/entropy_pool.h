// Entropy pools and generators of the library: every pool draws only from
// the secure monitor (mbedtls_hardware_poll), never from other sources.
#ifndef QV_CRYPTO_ENTROPY_POOL_H
#define QV_CRYPTO_ENTROPY_POOL_H

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <stddef.h>

namespace qv {

// Personalisation of the per-operation generators: RSA operations and mask
// generation share the first, RSA key generation has its own.
extern const unsigned char kOperationPers[25];
extern const unsigned char kKeygenPers[22];

// Initialises a pool whose only source is mbedtls_hardware_poll (strong,
// threshold 32).
void InitEntropyPool(mbedtls_entropy_context *pool);

// Initialises and seeds a per-operation generator with fresh entropy from
// the monitor, drawn through the process's one pool (started on first use).
// On failure frees the generator and returns the mbed TLS code; 0 on success
// (the caller frees the generator when done).
int SeedOperationDrbg(mbedtls_ctr_drbg_context *drbg, const unsigned char *pers,
                      size_t pers_len);

}  // namespace qv

#endif
