// DSA key pairs, signatures and their verification (FIPS 186-4 4.6, 4.7).
#include <string.h>

#include <vector>

#include "core/secure_wipe.h"
#include "crypto/pubkey/dsa_priv.h"
#include "crypto/pubkey/mpi_bridge.h"
#include "crypto/pubkey/rsa_key_bridge.h"
#include "ps_platform.h"

namespace qv {

// The result covers 0 to 2^bits - 1. Callers that need a range below q draw again instead of
// reducing, which would favour small values.
int DsaRandomBits(mbedtls_ctr_drbg_context *rng, size_t bits, mbedtls_mpi *out) {
  std::vector<unsigned char> buf((bits + 7) / 8);
  if (buf.empty()) return mbedtls_mpi_lset(out, 0);
  if (psGetPrngData(rng, buf.data(), static_cast<uint32_t>(buf.size())) != 0) return PS_FAILURE;
  // For 161 bits the buffer has 21 bytes and the mask is 1, which keeps one bit of the first byte.
  if (bits % 8 != 0) buf[0] &= static_cast<unsigned char>((1u << (bits % 8)) - 1);
  int rc = mbedtls_mpi_read_binary(out, buf.data(), buf.size());
  // The bytes can be a private key or a nonce, and either one gives away the key.
  SecureWipe(buf.data(), buf.size());
  return rc;
}

int DsaLoad(const pstm_int *src, mbedtls_mpi *dst) {
  if (pstm_unsigned_bin_size(src) > kDsaMaxIntegerBytes) return PS_FAILURE;
  return PstmToMpi(src, dst);
}

int DsaHashValue(const unsigned char *hash, uint32_t hashlen, const mbedtls_mpi *q,
                 mbedtls_mpi *z) {
  // Rounds down to whole bytes: a 160-bit q takes the first 20 bytes of a 32-byte hash. A shorter
  // hash is used whole.
  size_t take = mbedtls_mpi_bitlen(q) / 8;
  if (hashlen < take) take = hashlen;
  return mbedtls_mpi_read_binary(z, hash, take);
}

bool DsaParamsUsable(const mbedtls_mpi *p, const mbedtls_mpi *q, const mbedtls_mpi *g) {
  Mpi pm1, rem;
  // The order matters: q > 1 is settled before q serves as a divisor. An arithmetic error also
  // counts as not usable.
  return mbedtls_mpi_cmp_int(q, 1) > 0 && mbedtls_mpi_cmp_int(p, 2) > 0 &&
         mbedtls_mpi_cmp_int(g, 2) >= 0 && mbedtls_mpi_cmp_mpi(g, p) < 0 &&
         mbedtls_mpi_sub_int(&pm1, p, 1) == 0 && mbedtls_mpi_mod_mpi(&rem, &pm1, q) == 0 &&
         mbedtls_mpi_cmp_int(&rem, 0) == 0;
}

}  // namespace qv

namespace {

// With usable parameters a nonce fails (r = 0 or s = 0) with a chance of
// about 2/q; this many failures in a row means the parameters are wrong.
constexpr int kSignAttempts = 64;

}  // namespace

extern "C" int psDsaKeyGen(psPool_t *pool, psDsaKey_t *key, const psDsaParams_t *params,
                           mbedtls_ctr_drbg_context *rng) {
  if (key == nullptr || params == nullptr) return PS_FAILURE;
  qv::Mpi p, q, g, x, y;
  int rc = qv::DsaLoad(&params->p, &p);
  if (rc == 0) rc = qv::DsaLoad(&params->q, &q);
  if (rc == 0) rc = qv::DsaLoad(&params->g, &g);
  // The loop below looks for x in 1 to q - 1. With q of 0 or 1 there is none and it would never
  // end.
  if (rc != 0 || mbedtls_mpi_cmp_int(&q, 1) <= 0 || mbedtls_mpi_cmp_int(&p, 2) <= 0)
    return PS_FAILURE;
  do {
    // q has its top bit set at this length, so at least about half of the draws fall in range.
    rc = qv::DsaRandomBits(rng, mbedtls_mpi_bitlen(&q), &x);
  } while (rc == 0 && (mbedtls_mpi_cmp_int(&x, 0) <= 0 || mbedtls_mpi_cmp_mpi(&x, &q) >= 0));
  if (rc == 0) rc = mbedtls_mpi_exp_mod(&y, &g, &x, &p, nullptr);
  psDsaKey_t out;
  // Zeroed so that both numbers can be cleared even when an earlier step failed.
  memset(&out, 0, sizeof(out));
  if (rc == 0) rc = qv::MpiToPstm(&x, &out.x, pool);
  if (rc == 0) rc = qv::MpiToPstm(&y, &out.y, pool);
  if (rc != 0) {
    pstm_clear(&out.x);
    pstm_clear(&out.y);
    return PS_FAILURE;
  }
  // psDsaSignHash refuses a key without this type.
  out.type = PS_PRIVKEY;
  *key = out;
  return PS_SUCCESS;
}

extern "C" int psDsaSignHash(psPool_t *pool, const psDsaKey_t *key, const psDsaParams_t *params,
                             const unsigned char *hash, uint32_t hashlen, pstm_int sig[2],
                             mbedtls_ctr_drbg_context *rng) {
  if (key == nullptr || params == nullptr || hash == nullptr || sig == nullptr)
    return PS_FAILURE;
  if (key->type != PS_PRIVKEY) return PS_ARG_FAIL;
  qv::Mpi p, q, g, x, z, k, r, s, t, kinv, gcd;
  int rc = qv::DsaLoad(&params->p, &p);
  if (rc == 0) rc = qv::DsaLoad(&params->q, &q);
  if (rc == 0) rc = qv::DsaLoad(&params->g, &g);
  if (rc == 0) rc = qv::DsaLoad(&key->x, &x);
  if (rc == 0) rc = qv::DsaHashValue(hash, hashlen, &q, &z);
  if (rc != 0) return PS_FAILURE;
  // Checked before the first nonce, because unusable parameters could fail on every attempt.
  if (!qv::DsaParamsUsable(&p, &q, &g)) return PS_ARG_FAIL;
  const size_t nbits = mbedtls_mpi_bitlen(&q);
  // Every continue uses up an attempt, draws outside 1 to q - 1 included. Those are at most about
  // half of all draws, so 64 misses in a row are about a 2^-64 event.
  for (int attempt = 0;; ++attempt) {
    if (attempt == kSignAttempts) return PS_FAILURE;
    rc = qv::DsaRandomBits(rng, nbits, &k);
    if (rc != 0) return PS_FAILURE;
    if (mbedtls_mpi_cmp_int(&k, 0) <= 0 || mbedtls_mpi_cmp_mpi(&k, &q) >= 0) continue;
    // k needs an inverse mod q. A prime q gives 1 here, but DsaParamsUsable does not test for
    // primality, and a shared factor would make the inversion below fail.
    if (mbedtls_mpi_gcd(&gcd, &k, &q) != 0) return PS_FAILURE;
    if (mbedtls_mpi_cmp_int(&gcd, 1) != 0) continue;
    if (mbedtls_mpi_exp_mod(&t, &g, &k, &p, nullptr) != 0 || mbedtls_mpi_mod_mpi(&r, &t, &q) != 0)
      return PS_FAILURE;
    // With r = 0 the private key would drop out of s.
    if (mbedtls_mpi_cmp_int(&r, 0) == 0) continue;
    // s = k^-1 (z + x r) mod q. With p = 23, q = 11, g = 2, x = 3, k = 4 and z = 5: r = 16 mod 11
    // = 5, k^-1 = 3 and s = 3 * 20 mod 11 = 5.
    if (mbedtls_mpi_inv_mod(&kinv, &k, &q) != 0 || mbedtls_mpi_mul_mpi(&t, &x, &r) != 0 ||
        mbedtls_mpi_add_mpi(&t, &t, &z) != 0 || mbedtls_mpi_mul_mpi(&t, &t, &kinv) != 0 ||
        mbedtls_mpi_mod_mpi(&s, &t, &q) != 0)
      return PS_FAILURE;
    if (mbedtls_mpi_cmp_int(&s, 0) != 0) break;
  }
  pstm_int out[2];
  memset(out, 0, sizeof(out));
  if (qv::MpiToPstm(&r, &out[0], pool) != 0 || qv::MpiToPstm(&s, &out[1], pool) != 0) {
    pstm_clear(&out[0]);
    pstm_clear(&out[1]);
    return PS_FAILURE;
  }
  // sig is written once both numbers are converted, so a failure leaves it as it was. The caller
  // then owns them and has to clear them.
  sig[0] = out[0];
  sig[1] = out[1];
  return PS_SUCCESS;
}

extern "C" int psDsaVerifyHash(psPool_t *, const psDsaKey_t *key, const psDsaParams_t *params,
                               const unsigned char *hash, uint32_t hashlen, const pstm_int sig[2]) {
  if (key == nullptr || params == nullptr || hash == nullptr || sig == nullptr) return PS_FAILURE;
  qv::Mpi p, q, g, y, r, s, z, w, u1, u2, a, b, v;
  int rc = qv::DsaLoad(&params->p, &p);
  if (rc == 0) rc = qv::DsaLoad(&params->q, &q);
  if (rc == 0) rc = qv::DsaLoad(&params->g, &g);
  if (rc == 0) rc = qv::DsaLoad(&key->y, &y);
  if (rc == 0) rc = qv::DsaLoad(&sig[0], &r);
  if (rc == 0) rc = qv::DsaLoad(&sig[1], &s);
  if (rc != 0) return PS_FAILURE;
  // s = 0 has no inverse, and without the upper bounds s + q would pass as a second signature for
  // the same hash. A zero q fails here too, before any reduction by it.
  if (mbedtls_mpi_cmp_int(&r, 0) <= 0 || mbedtls_mpi_cmp_mpi(&r, &q) >= 0 ||
      mbedtls_mpi_cmp_int(&s, 0) <= 0 || mbedtls_mpi_cmp_mpi(&s, &q) >= 0)
    return PS_FAILURE;
  // w = s^-1, u1 = z w, u2 = r w, and v = (g^u1 y^u2 mod p) mod q. For the signing example y = 8,
  // w = 9 and u1 = u2 = 1, so v = 2 * 8 mod 11 = 5, which equals r.
  if (qv::DsaHashValue(hash, hashlen, &q, &z) != 0 || mbedtls_mpi_inv_mod(&w, &s, &q) != 0 ||
      mbedtls_mpi_mul_mpi(&u1, &z, &w) != 0 || mbedtls_mpi_mod_mpi(&u1, &u1, &q) != 0 ||
      mbedtls_mpi_mul_mpi(&u2, &r, &w) != 0 || mbedtls_mpi_mod_mpi(&u2, &u2, &q) != 0 ||
      mbedtls_mpi_exp_mod(&a, &g, &u1, &p, nullptr) != 0 ||
      mbedtls_mpi_exp_mod(&b, &y, &u2, &p, nullptr) != 0 || mbedtls_mpi_mul_mpi(&v, &a, &b) != 0 ||
      mbedtls_mpi_mod_mpi(&v, &v, &p) != 0 || mbedtls_mpi_mod_mpi(&v, &v, &q) != 0)
    return PS_FAILURE;
  // A mismatch and an arithmetic error give the same result code.
  return mbedtls_mpi_cmp_mpi(&v, &r) == 0 ? PS_SUCCESS : PS_FAILURE;
}
