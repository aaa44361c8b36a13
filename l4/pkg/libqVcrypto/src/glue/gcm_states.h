// The GCM states of glue AEAD contexts. libcrypto keeps GCM state on the
// heap, and setkey clears a context that may hold anything: so the pointer in
// a context cannot tell whether it owns a live state. The library keeps each
// live state here under the address of the context that made it; whatever
// re-keys, restarts or finishes the context at that address releases it.
#ifndef QV_CRYPTO_GLUE_GCM_STATES_H
#define QV_CRYPTO_GLUE_GCM_STATES_H

#include <stddef.h>

#include "crypto/symmetric/modes/openssl_modes.h"

namespace qv::glue {

// A fresh state for the context at owner (releasing the one it had); null
// when memory runs out.
gcm128_context *NewGcmState(const void *owner, void *key, ossl::BlockFn block);
// Releases the state of the context at owner, if it has one.
void ReleaseGcmState(const void *owner);
// How many states are live (for the tests).
size_t LiveGcmStates();

}  // namespace qv::glue

#endif
