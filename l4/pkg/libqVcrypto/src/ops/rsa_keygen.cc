// RSA key generation of the gk class.
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/rsa.h>

#include "core/entropy_pool.h"
#include "core/handle_priv.h"
#include "crypto/pubkey/rsa_key_bridge.h"

namespace {

// One number to hand back. The length word is the buffer's capacity on entry and the count of
// bytes written on success.
struct Out {
  unsigned char *buf;
  uint32_t *len;
  const mbedtls_mpi *value;
};

// The key and its generator, released on every path.
struct KeyGen {
  mbedtls_rsa_context rsa;
  mbedtls_ctr_drbg_context drbg;
  bool seeded = false;
  KeyGen() { mbedtls_rsa_init(&rsa, MBEDTLS_RSA_PKCS_V15, MBEDTLS_MD_NONE); }
  ~KeyGen() {
    mbedtls_rsa_free(&rsa);
    if (seeded) {
      mbedtls_ctr_drbg_free(&drbg);
    }
  }
};

}  // namespace

// Generates a key pair and writes its eight numbers big-endian. A handle of another class gives
// QV_CP_BAD_HANDLE, and every later refusal gives QV_CP_FAILED.
extern "C" int qv_pf_cp_gk_rsakey(qv_pf_cp_handle *h, uint32_t bits, uint32_t exponent,
                                  unsigned char *e, uint32_t *elen, unsigned char *n,
                                  uint32_t *nlen, unsigned char *d, uint32_t *dlen,
                                  unsigned char *p, uint32_t *plen, unsigned char *q,
                                  uint32_t *qlen, unsigned char *dp, uint32_t *dplen,
                                  unsigned char *dq, uint32_t *dqlen, unsigned char *qinv,
                                  uint32_t *qinvlen) {
  if (qv_cp_check(h, QV_PF_CP_CLASS_GK) != QV_CP_OK) return QV_CP_BAD_HANDLE;
  if (h->alg != QV_PF_CP_GK_RSA && h->alg != QV_PF_CP_GK_RSA_ALT) return QV_CP_FAILED;
  KeyGen kg;
  // Written in this order, D last.
  const Out outs[] = {{n, nlen, &kg.rsa.N},   {e, elen, &kg.rsa.E},   {p, plen, &kg.rsa.P},
                      {q, qlen, &kg.rsa.Q},   {dp, dplen, &kg.rsa.DP}, {dq, dqlen, &kg.rsa.DQ},
                      {qinv, qinvlen, &kg.rsa.QP}, {d, dlen, &kg.rsa.D}};
  // All eight buffers are mandatory. Testing them before seeding means a missing one costs no
  // prime search.
  for (const Out &o : outs) {
    if (o.buf == nullptr || o.len == nullptr) return QV_CP_FAILED;
  }
  kg.seeded =
      qv::SeedOperationDrbg(&kg.drbg, qv::kKeygenPers, sizeof qv::kKeygenPers) == 0;
  if (!kg.seeded ||
      qv::GenerateRsaKey(&kg.rsa, mbedtls_ctr_drbg_random, &kg.drbg, bits, exponent) != 0) {
    return QV_CP_FAILED;
  }
  // Every buffer is checked before any is written, so a refusal leaves no
  // part of a key behind.
  for (const Out &o : outs) {
    // A 1024-bit modulus needs 128 bytes, so a capacity of 127 for n is refused here although the
    // key has been generated.
    if (*o.len < mbedtls_mpi_size(o.value)) return QV_CP_FAILED;
  }
  for (const Out &o : outs) {
    // Numbers are written without leading zeros, so 65537 takes three bytes and a prime with a
    // zero top byte comes out shorter. Callers must use the returned length.
    const size_t size = mbedtls_mpi_size(o.value);
    if (mbedtls_mpi_write_binary(o.value, o.buf, size) != 0) return QV_CP_FAILED;
    *o.len = static_cast<uint32_t>(size);
  }
  return QV_CP_OK;
}
