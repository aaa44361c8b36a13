// ECDSA signatures as DER: signing whose INTEGERs always follow the sign
// rule, and checking a DER signature.
#include <mbedtls/asn1.h>
#include <mbedtls/ecdsa.h>
#include <string.h>

#include <vector>

#include "core/secure_wipe.h"
#include "crypto/pubkey/ecc_bridge.h"
#include "crypto/pubkey/mpi_bridge.h"
#include "crypto/pubkey/rsa_key_bridge.h"

namespace {

constexpr int kSignAttempts = 100;

using Rng = int (*)(void *, unsigned char *, size_t);

// One signature from a fresh nonce k in [1, order - 1] drawn from rng
// (r = x(k·G) mod order); *usable when r and s are both non-zero and exactly
// n bytes long. The point multiplication blinds with the library generator.
int SignOnce(const psEccKey_t *key, mbedtls_ecp_group *grp, const mbedtls_mpi *order,
             const mbedtls_mpi *d, const mbedtls_mpi *e, Rng rng, void *rng_ctx,
             unsigned char *r_out, unsigned char *s_out, bool *usable) {
  const psEccCurve_t *curve = key->curve;
  qv::Mpi k, r, s, kinv, t;
  mbedtls_ecp_point kg;
  mbedtls_ecp_point_init(&kg);
  int rc = mbedtls_mpi_random(&k, 1, order, rng, rng_ctx);
  if (rc == 0) rc = mbedtls_ecp_mul(grp, &kg, &k, &grp->G, qv::LibraryRng, nullptr);
  if (rc == 0) rc = mbedtls_mpi_mod_mpi(&r, &kg.X, order);
  mbedtls_ecp_point_free(&kg);
  *usable = false;
  if (rc == 0 && mbedtls_mpi_cmp_int(&r, 0) != 0) {
    rc = mbedtls_mpi_inv_mod(&kinv, &k, order);
    if (rc == 0) rc = mbedtls_mpi_mul_mpi(&t, d, &r);
    if (rc == 0) rc = mbedtls_mpi_add_mpi(&t, &t, e);
    if (rc == 0) rc = mbedtls_mpi_mul_mpi(&t, &t, &kinv);
    if (rc == 0) rc = mbedtls_mpi_mod_mpi(&s, &t, order);
    const size_t n = static_cast<size_t>(curve->size);
    if (rc == 0 && mbedtls_mpi_cmp_int(&s, 0) != 0 && mbedtls_mpi_size(&r) == n &&
        mbedtls_mpi_size(&s) == n) {
      rc = mbedtls_mpi_write_binary(&r, r_out, n);
      if (rc == 0) rc = mbedtls_mpi_write_binary(&s, s_out, n);
      *usable = rc == 0;
    }
  }
  return rc == 0 ? PS_SUCCESS : PS_FAILURE;
}

}  // namespace

namespace qv {

int EcdsaSignDer(const psEccKey_t *key, const unsigned char *hash, uint32_t hashlen,
                 unsigned char *out, uint32_t outlen, int *written, bool include_size, Rng rng,
                 void *rng_ctx) {
  if (key == nullptr || hash == nullptr || out == nullptr || written == nullptr ||
      key->curve == nullptr)
    return PS_ARG_FAIL;
  // A key marked private without a scalar would give signatures that
  // verify under no key.
  if (key->type != PS_PRIVKEY || pstm_count_bits(&key->k) == 0) return PS_ARG_FAIL;
  const psEccCurve_t *curve = key->curve;
  const size_t n = static_cast<size_t>(curve->size);
  EcKeyPair group;
  Mpi order, d, e;
  int rc = LoadCurveGroup(curve, &group.kp.grp);
  if (rc != PS_SUCCESS) return rc;
  rc = mbedtls_mpi_read_string(&order, 16, curve->order);
  if (rc == 0) rc = PstmToMpi(&key->k, &d);
  if (rc == 0) rc = mbedtls_mpi_read_binary(&e, hash, hashlen < n ? hashlen : n);
  if (rc != 0) return PS_FAILURE;
  // A scalar past the order is no private key of the curve.
  if (mbedtls_mpi_cmp_mpi(&d, &order) >= 0) return PS_ARG_FAIL;

  // r and s of exactly n bytes each: the DER length then depends only on
  // their top bits (70 to 72 bytes on P-256), never on a short value.
  std::vector<unsigned char> r(n), s(n);
  bool usable = false;
  for (int i = 0; i < kSignAttempts && !usable; ++i) {
    rc = SignOnce(key, &group.kp.grp, &order, &d, &e, rng, rng_ctx, r.data(), s.data(), &usable);
    if (rc != PS_SUCCESS) return rc;
  }
  if (!usable) return PS_PLATFORM_FAIL;

  const size_t rlen = n + ((r[0] & 0x80) ? 1 : 0);
  const size_t slen = n + ((s[0] & 0x80) ? 1 : 0);
  const size_t content = 2 + rlen + 2 + slen;
  const size_t total = content + (content < 128 ? 2 : 3);
  const size_t need = total + (include_size ? 2 : 0);
  if (outlen < need) return PS_FAILURE;
  unsigned char *p = out;
  if (include_size) {
    *p++ = static_cast<unsigned char>(total >> 8);
    *p++ = static_cast<unsigned char>(total);
  }
  *p++ = 0x30;
  if (content >= 128) *p++ = 0x81;
  *p++ = static_cast<unsigned char>(content);
  for (const auto *v : {&r, &s}) {
    *p++ = 0x02;
    *p++ = static_cast<unsigned char>(n + (((*v)[0] & 0x80) ? 1 : 0));
    if ((*v)[0] & 0x80) *p++ = 0x00;
    memcpy(p, v->data(), n);
    p += n;
  }
  *written = static_cast<int>(p - out);
  SecureWipe(r.data(), n);
  SecureWipe(s.data(), n);
  return PS_SUCCESS;
}

}  // namespace qv

extern "C" int psEccSignHashForkeymaster(psPool_t *, const unsigned char *hash, uint32_t hashlen,
                                         unsigned char *out, uint32_t outlen, psEccKey_t *key,
                                         int *written, int include_size, void *) {
  return qv::EcdsaSignDer(key, hash, hashlen, out, outlen, written, include_size != 0,
                          qv::LibraryRng, nullptr);
}

extern "C" int psEcDsaValidateSignature(psPool_t *, const psEccKey_t *key, const unsigned char *sig,
                                        uint16_t siglen, const unsigned char *hash,
                                        uint16_t hashlen, int32_t *status, void *) {
  if (key == nullptr || sig == nullptr || hash == nullptr || status == nullptr)
    return PS_ARG_FAIL;
  *status = -1;
  qv::EcKeyPair kp;
  if (qv::EccKeyToMbed(key, false, &kp.kp) != 0) return PS_FAILURE;
  // A point off the curve would let the check run on another group.
  if (mbedtls_ecp_check_pubkey(&kp.kp.grp, &kp.kp.Q) != 0) return PS_SUCCESS;
  unsigned char *p = const_cast<unsigned char *>(sig);
  const unsigned char *end = sig + siglen;
  size_t len = 0;
  qv::Mpi r, s;
  if (mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0 ||
      p + len != end || mbedtls_asn1_get_mpi(&p, end, &r) != 0 ||
      mbedtls_asn1_get_mpi(&p, end, &s) != 0 || p != end)
    return PS_SUCCESS;
  if (mbedtls_ecdsa_verify(&kp.kp.grp, hash, hashlen, &kp.kp.Q, &r, &s) == 0) *status = 1;
  return PS_SUCCESS;
}
