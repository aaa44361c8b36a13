// Loading the RSA key record into mbed TLS.
#include "crypto/pubkey/rsa_key_bridge.h"

#include "crypto/pubkey/mpi_bridge.h"
#include "core/process_random.h"
#include "matrixs.h"

namespace qv {

// Converts an RSA key record's numbers for mbed TLS to import and complete, and supplies random
// bytes from the process generator when ctx is null, otherwise from the CTR_DRBG it points to.
int LibraryRng(void *ctx, unsigned char *out, size_t len) {
  if (ctx == nullptr) return ProcessRandom(nullptr, out, len);
  return matrixs_random(static_cast<mbedtls_ctr_drbg_context *>(ctx), out,
                        static_cast<uint32_t>(len));
}

int RsaKeyToContext(const psRsaKey_t *key, mbedtls_rsa_context *ctx) {
  Mpi n, e, d, p, q;
  int rc = PstmToMpi(&key->N, &n);
  if (rc == 0) rc = PstmToMpi(&key->e, &e);
  if (rc == 0) rc = PstmToMpi(&key->d, &d);
  if (rc == 0) rc = PstmToMpi(&key->p, &p);
  if (rc == 0) rc = PstmToMpi(&key->q, &q);
  if (rc != 0) return rc;
  // A zero number counts as absent: import skips null, and completion deduces it, such as p and q
  // from N, e and d.
  auto opt = [](Mpi &m) -> const mbedtls_mpi * {
    return mbedtls_mpi_cmp_int(&m, 0) == 0 ? nullptr : &m;
  };
  rc = mbedtls_rsa_import(ctx, &n, opt(p), opt(q), opt(d), &e);
  if (rc == 0) rc = mbedtls_rsa_complete(ctx);
  return rc;
}

}  // namespace qv
