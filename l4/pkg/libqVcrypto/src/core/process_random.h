// The process-wide generator in the form mbed TLS takes a random source.
#ifndef QV_CRYPTO_PROCESS_RANDOM_H
#define QV_CRYPTO_PROCESS_RANDOM_H

#include <stddef.h>

namespace qv {

// Fills out from the process-wide generator in requests of at most 1024
// bytes (its request limit); 0 or the first failing request's code. `unused`
// is ignored.
int ProcessRandom(void *unused, unsigned char *out, size_t len);

}  // namespace qv

#endif
