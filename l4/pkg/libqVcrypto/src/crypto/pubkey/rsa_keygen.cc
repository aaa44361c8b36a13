// RSA key-pair generation into the RSA key record, over mbed TLS.
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <string.h>

#include <initializer_list>

#include "core/entropy_pool.h"
#include "crypto/pubkey/mpi_bridge.h"
#include "crypto/pubkey/rsa_key_bridge.h"
#include "ps_pubkey.h"

namespace qv {

int GenerateRsaKey(mbedtls_rsa_context *ctx, int (*rng)(void *, unsigned char *, size_t),
                   void *rng_ctx, uint32_t bits, uint32_t e) {
  if (ctx == nullptr || e < 3 || e % 2 == 0 || e > 0x7FFFFFFF || bits < 128)
    return MBEDTLS_ERR_RSA_BAD_INPUT_DATA;
  return mbedtls_rsa_gen_key(ctx, rng, rng_ctx, bits, static_cast<int>(e));
}

}  // namespace qv

// Also serves as the clean-up for a partly filled record in psRsaGenerateKeyPair. The pool pointer
// stays as it was.
extern "C" void psRsaClearKey(psRsaKey_t *key) {
  if (key == nullptr) return;
  for (pstm_int *m : {&key->e, &key->d, &key->N, &key->qP, &key->dP, &key->dQ, &key->p, &key->q})
    pstm_clear(m);
  key->size = 0;
  key->optimized = 0;
}

// The caller's record is written only after every component is stored, so a failed call leaves it
// as it was. Its old contents are overwritten without being cleared. Failed seeding and failed
// generation both return PS_ARG_FAIL.
extern "C" int psRsaGenerateKeyPair(psPool_t *pool, psRsaKey_t *key, uint32_t bits, uint32_t e) {
  if (key == nullptr) return PS_ARG_FAIL;
  mbedtls_ctr_drbg_context drbg;
  if (qv::SeedOperationDrbg(&drbg, nullptr, 0) != 0) return PS_ARG_FAIL;
  qv::RsaContext rsa;
  int rc = qv::GenerateRsaKey(&rsa.ctx, mbedtls_ctr_drbg_random, &drbg, bits, e);
  // Freed before rc is looked at, so success and failure both release it.
  mbedtls_ctr_drbg_free(&drbg);
  if (rc != 0) return PS_ARG_FAIL;

  // Fill a fresh record; a component that cannot be stored (no memory)
  // fails the whole call rather than leaving a half-filled key.
  psRsaKey_t out;
  // Zeroed first because psRsaClearKey runs over all eight components, including those the loop
  // has not reached.
  memset(&out, 0, sizeof(out));
  // Paired with to[] by index, so both lists must keep the same order.
  const mbedtls_mpi *from[] = {&rsa.ctx.N, &rsa.ctx.E, &rsa.ctx.D, &rsa.ctx.P,
                               &rsa.ctx.Q, &rsa.ctx.DP, &rsa.ctx.DQ, &rsa.ctx.QP};
  pstm_int *to[] = {&out.N, &out.e, &out.d, &out.p, &out.q, &out.dP, &out.dQ, &out.qP};
  for (size_t i = 0; i < sizeof(to) / sizeof(to[0]); ++i) {
    if (qv::MpiToPstm(from[i], to[i], pool) != 0) {
      psRsaClearKey(&out);
      return PS_MEM_FAIL;
    }
  }
  // Rounds up to whole bytes: 2048 bits give 2055 / 8 = 256, 1025 bits give 129.
  out.size = static_cast<uint32_t>((mbedtls_mpi_bitlen(&rsa.ctx.N) + 7) / 8);
  out.optimized = 0;
  out.pool = pool;
  *key = out;
  return PS_SUCCESS;
}
