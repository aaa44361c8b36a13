// DSA (160-bit q, 40-byte signatures), Diffie-Hellman and their key
// generation, on mbed TLS big numbers.
#include <string.h>

#include "core/handle_priv.h"
#include "core/process_random.h"
#include "ops/big_number.h"

using qv::BigNumber;

namespace {

constexpr uint32_t kDsaHalf = 20;  // r and s, right-aligned, of a 40-byte signature

struct DsaParams {
  BigNumber p, q, g;
  bool Read(const uint8_t *pp, uint32_t plen, const uint8_t *qp, uint32_t qlen, const uint8_t *gp,
            uint32_t glen) {
    return pp != nullptr && plen != 0 && qp != nullptr && qlen != 0 && gp != nullptr &&
           glen != 0 && p.Read(pp, plen) && q.Read(qp, qlen) && g.Read(gp, glen) &&
           mbedtls_mpi_cmp_int(q.get(), 1) > 0 && mbedtls_mpi_cmp_int(p.get(), 1) > 0;
  }
};

// The leftmost bits of the hash, as many as q has (FIPS 186).
bool HashNumber(const DsaParams &k, const uint8_t *hash, uint32_t hashlen, mbedtls_mpi *z) {
  const size_t qbits = mbedtls_mpi_bitlen(k.q.get());
  const size_t take = hashlen < (qbits + 7) / 8 ? hashlen : (qbits + 7) / 8;
  if (mbedtls_mpi_read_binary(z, hash, take) != 0) return false;
  return take * 8 <= qbits || mbedtls_mpi_shift_r(z, take * 8 - qbits) == 0;
}

// A uniformly drawn value in [1, q - 1].
bool RandomBelow(const mbedtls_mpi *q, mbedtls_mpi *k) {
  return mbedtls_mpi_random(k, 1, q, qv::ProcessRandom, nullptr) == 0;
}

bool DsaSign(const DsaParams &k, const mbedtls_mpi *x, const mbedtls_mpi *z, mbedtls_mpi *r,
             mbedtls_mpi *s) {
  BigNumber nonce, inv, t, rr;
  for (int attempt = 0; attempt < 32; ++attempt) {
    if (!RandomBelow(k.q.get(), nonce.get()) ||
        mbedtls_mpi_exp_mod(t.get(), k.g.get(), nonce.get(), k.p.get(), rr.get()) != 0 ||
        mbedtls_mpi_mod_mpi(r, t.get(), k.q.get()) != 0) {
      return false;
    }
    if (mbedtls_mpi_cmp_int(r, 0) == 0) continue;
    // s = k^-1 (z + x r) mod q
    if (mbedtls_mpi_inv_mod(inv.get(), nonce.get(), k.q.get()) != 0 ||
        mbedtls_mpi_mul_mpi(t.get(), x, r) != 0 || mbedtls_mpi_add_mpi(t.get(), t.get(), z) != 0 ||
        mbedtls_mpi_mul_mpi(t.get(), t.get(), inv.get()) != 0 ||
        mbedtls_mpi_mod_mpi(s, t.get(), k.q.get()) != 0) {
      return false;
    }
    if (mbedtls_mpi_cmp_int(s, 0) != 0) return true;
  }
  return false;
}

bool DsaVerify(const DsaParams &k, const mbedtls_mpi *y, const mbedtls_mpi *z,
               const mbedtls_mpi *r, const mbedtls_mpi *s) {
  if (mbedtls_mpi_cmp_int(r, 0) <= 0 || mbedtls_mpi_cmp_mpi(r, k.q.get()) >= 0 ||
      mbedtls_mpi_cmp_int(s, 0) <= 0 || mbedtls_mpi_cmp_mpi(s, k.q.get()) >= 0) {
    return false;
  }
  BigNumber w, u1, u2, v1, v2, rr;
  // v = (g^(z w) y^(r w) mod p) mod q, w = s^-1 mod q
  return mbedtls_mpi_inv_mod(w.get(), s, k.q.get()) == 0 &&
         mbedtls_mpi_mul_mpi(u1.get(), z, w.get()) == 0 &&
         mbedtls_mpi_mod_mpi(u1.get(), u1.get(), k.q.get()) == 0 &&
         mbedtls_mpi_mul_mpi(u2.get(), r, w.get()) == 0 &&
         mbedtls_mpi_mod_mpi(u2.get(), u2.get(), k.q.get()) == 0 &&
         mbedtls_mpi_exp_mod(v1.get(), k.g.get(), u1.get(), k.p.get(), rr.get()) == 0 &&
         mbedtls_mpi_exp_mod(v2.get(), y, u2.get(), k.p.get(), rr.get()) == 0 &&
         mbedtls_mpi_mul_mpi(v1.get(), v1.get(), v2.get()) == 0 &&
         mbedtls_mpi_mod_mpi(v1.get(), v1.get(), k.p.get()) == 0 &&
         mbedtls_mpi_mod_mpi(v1.get(), v1.get(), k.q.get()) == 0 &&
         mbedtls_mpi_cmp_mpi(v1.get(), r) == 0;
}

// Writes y and then x in their minimal lengths; both capacities are checked
// before either is written.
bool WritePair(const mbedtls_mpi *y, uint8_t *yout, uint32_t *ylen, const mbedtls_mpi *x,
               uint8_t *xout, uint32_t *xlen) {
  if (*ylen < mbedtls_mpi_size(y) || *xlen < mbedtls_mpi_size(x)) return false;
  return qv::WriteMinimal(y, yout, ylen) && qv::WriteMinimal(x, xout, xlen);
}

}  // namespace

extern "C" int qv_pf_cp_ac_dsasig(qv_pf_cp_handle *h, const unsigned char *p, uint32_t plen,
                                  const unsigned char *q, uint32_t qlen, const unsigned char *g,
                                  uint32_t glen, const unsigned char *x, uint8_t xlen,
                                  const unsigned char *hash, uint32_t hashlen, unsigned char *sig,
                                  uint32_t *siglen) {
  if (qv_cp_check(h, QV_PF_CP_CLASS_AC) != QV_CP_OK) return QV_CP_BAD_HANDLE;
  DsaParams k;
  BigNumber priv, z, r, s;
  if (h->alg != QV_PF_CP_AC_DSA || !k.Read(p, plen, q, qlen, g, glen) || x == nullptr ||
      xlen == 0 || !priv.Read(x, xlen) || hash == nullptr || hashlen == 0 || sig == nullptr ||
      siglen == nullptr || *siglen < 2 * kDsaHalf || !HashNumber(k, hash, hashlen, z.get()) ||
      !DsaSign(k, priv.get(), z.get(), r.get(), s.get()) ||
      mbedtls_mpi_size(r.get()) > kDsaHalf || mbedtls_mpi_size(s.get()) > kDsaHalf) {
    return QV_CP_FAILED;
  }
  if (mbedtls_mpi_write_binary(r.get(), sig, kDsaHalf) != 0 ||
      mbedtls_mpi_write_binary(s.get(), sig + kDsaHalf, kDsaHalf) != 0) {
    return QV_CP_FAILED;
  }
  *siglen = 2 * kDsaHalf;
  return QV_CP_OK;
}

extern "C" int qv_pf_cp_ac_dsavfy(qv_pf_cp_handle *h, const unsigned char *p, uint32_t plen,
                                  const unsigned char *q, uint32_t qlen, const unsigned char *g,
                                  uint32_t glen, const unsigned char *y, uint8_t ylen,
                                  const unsigned char *hash, uint32_t hashlen,
                                  const unsigned char *sig, uint32_t siglen) {
  if (qv_cp_check(h, QV_PF_CP_CLASS_AC) != QV_CP_OK) return QV_CP_BAD_HANDLE;
  DsaParams k;
  BigNumber pub, z, r, s;
  if (h->alg != QV_PF_CP_AC_DSA || !k.Read(p, plen, q, qlen, g, glen) || y == nullptr ||
      ylen == 0 || !pub.Read(y, ylen) || hash == nullptr || hashlen == 0 || sig == nullptr ||
      siglen < 2 * kDsaHalf || !HashNumber(k, hash, hashlen, z.get()) ||
      !r.Read(sig, kDsaHalf) || !s.Read(sig + kDsaHalf, kDsaHalf) ||
      !DsaVerify(k, pub.get(), z.get(), r.get(), s.get())) {
    return QV_CP_FAILED;
  }
  return QV_CP_OK;
}

extern "C" int qv_pf_cp_ac_dh(qv_pf_cp_handle *h, const unsigned char *x, uint32_t xlen,
                              const unsigned char *p, uint32_t plen, const unsigned char *peer_y,
                              uint32_t peer_ylen, unsigned char *out, uint32_t *outlen) {
  if (qv_cp_check(h, QV_PF_CP_CLASS_AC) != QV_CP_OK) return QV_CP_BAD_HANDLE;
  if (x == nullptr || xlen == 0 || p == nullptr || plen == 0 || peer_y == nullptr ||
      peer_ylen == 0 || out == nullptr || outlen == nullptr || *outlen == 0) {
    return QV_CP_FAILED;
  }
  BigNumber priv, prime, peer, limit, secret, rr;
  if (!priv.Read(x, xlen) || !prime.Read(p, plen) || !peer.Read(peer_y, peer_ylen) ||
      mbedtls_mpi_sub_int(limit.get(), prime.get(), 1) != 0) {
    return QV_CP_FAILED;
  }
  // A peer value of 0, 1 or p - 1 (or outside the group) would fix the
  // secret whatever our private value.
  if (mbedtls_mpi_cmp_int(peer.get(), 1) <= 0 || mbedtls_mpi_cmp_mpi(peer.get(), limit.get()) >= 0 ||
      mbedtls_mpi_exp_mod(secret.get(), peer.get(), priv.get(), prime.get(), rr.get()) != 0 ||
      !qv::WriteMinimal(secret.get(), out, outlen)) {
    return QV_CP_FAILED;
  }
  return QV_CP_OK;
}

extern "C" int qv_pf_cp_gk_dsa(qv_pf_cp_handle *h, const unsigned char *p, uint32_t plen,
                               const unsigned char *q, uint32_t qlen, const unsigned char *g,
                               uint32_t glen, unsigned char *y, uint32_t *ylen, unsigned char *x,
                               uint32_t *xlen) {
  if (qv_cp_check(h, QV_PF_CP_CLASS_GK) != QV_CP_OK) return QV_CP_BAD_HANDLE;
  DsaParams k;
  BigNumber priv, pub, rr;
  if (h->alg != QV_PF_CP_GK_DSA || y == nullptr || ylen == nullptr || *ylen == 0 ||
      x == nullptr || xlen == nullptr || *xlen == 0 || !k.Read(p, plen, q, qlen, g, glen) ||
      !qv::IsProbablePrime(k.p.get()) || !qv::IsProbablePrime(k.q.get()) ||
      !RandomBelow(k.q.get(), priv.get()) ||
      mbedtls_mpi_exp_mod(pub.get(), k.g.get(), priv.get(), k.p.get(), rr.get()) != 0 ||
      !WritePair(pub.get(), y, ylen, priv.get(), x, xlen)) {
    return QV_CP_FAILED;
  }
  return QV_CP_OK;
}

extern "C" int qv_pf_cp_gk_dh(qv_pf_cp_handle *h, uint32_t size, uint32_t *bits,
                              const unsigned char *p, uint32_t plen, const unsigned char *q,
                              uint32_t qlen, const unsigned char *g, uint32_t glen,
                              unsigned char *y, uint32_t *ylen, unsigned char *x, uint32_t *xlen) {
  if (qv_cp_check(h, QV_PF_CP_CLASS_GK) != QV_CP_OK) return QV_CP_BAD_HANDLE;
  BigNumber prime, order, gen, bound, priv, pub, rr;
  if (h->alg != QV_PF_CP_GK_DH || p == nullptr || plen == 0 || g == nullptr || glen == 0 ||
      y == nullptr || ylen == nullptr || *ylen == 0 || x == nullptr || xlen == nullptr ||
      *xlen == 0 || !prime.Read(p, plen) || !gen.Read(g, glen) ||
      !qv::IsProbablePrime(prime.get())) {
    return QV_CP_FAILED;
  }
  const bool has_q = q != nullptr && qlen != 0;
  if (has_q && !(order.Read(q, qlen) && qv::IsProbablePrime(order.get()))) return QV_CP_FAILED;
  // The private value: below q when q is given, else below p - 1, and no
  // longer than the requested bits (or size bytes).
  const size_t want_bits = bits != nullptr && *bits != 0 ? *bits : size_t(size) * 8;
  if (mbedtls_mpi_sub_int(bound.get(), has_q ? order.get() : prime.get(), has_q ? 0 : 1) != 0) {
    return QV_CP_FAILED;
  }
  if (want_bits != 0 && want_bits < mbedtls_mpi_bitlen(bound.get())) {
    if (mbedtls_mpi_lset(bound.get(), 1) != 0 || mbedtls_mpi_shift_l(bound.get(), want_bits) != 0) {
      return QV_CP_FAILED;
    }
  }
  if (mbedtls_mpi_cmp_int(bound.get(), 2) <= 0 ||
      mbedtls_mpi_random(priv.get(), 2, bound.get(), qv::ProcessRandom, nullptr) != 0 ||
      mbedtls_mpi_exp_mod(pub.get(), gen.get(), priv.get(), prime.get(), rr.get()) != 0 ||
      !WritePair(pub.get(), y, ylen, priv.get(), x, xlen)) {
    return QV_CP_FAILED;
  }
  if (bits != nullptr) *bits = static_cast<uint32_t>(mbedtls_mpi_bitlen(priv.get()));
  return QV_CP_OK;
}
