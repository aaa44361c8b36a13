// ECDSA, ECDH and EC key generation of the ac and gk classes.
#include <mbedtls/asn1.h>
#include <mbedtls/asn1write.h>
#include <mbedtls/ecdh.h>
#include <mbedtls/ecdsa.h>
#include <string.h>

#include "core/handle_priv.h"
#include "core/process_random.h"
#include "ops/big_number.h"
#include "ops/ec_curve.h"

using qv::BigNumber;
using qv::ec::Curve;

namespace {

// A point given as two big-endian coordinates (z = 1).
class Point {
 public:
  Point() { mbedtls_ecp_point_init(&p_); }
  ~Point() { mbedtls_ecp_point_free(&p_); }
  Point(const Point &) = delete;
  Point &operator=(const Point &) = delete;
  bool Read(const uint8_t *x, uint32_t xlen, const uint8_t *y, uint32_t ylen) {
    return x != nullptr && y != nullptr && mbedtls_mpi_read_binary(&p_.X, x, xlen) == 0 &&
           mbedtls_mpi_read_binary(&p_.Y, y, ylen) == 0 && mbedtls_mpi_lset(&p_.Z, 1) == 0;
  }
  mbedtls_ecp_point *get() { return &p_; }

 private:
  mbedtls_ecp_point p_;
};

bool CurveOf(const qv_pf_cp_handle *h, uint32_t first, Curve *curve) {
  return h->alg >= first && curve->Load(h->alg - first);
}

bool EcdhCurveOf(const qv_pf_cp_handle *h, Curve *curve) {
  if (h->alg >= QV_PF_CP_AC_ECDH_P192 && h->alg < QV_PF_CP_AC_ECDH_P192 + 4) {
    return curve->Load(h->alg - QV_PF_CP_AC_ECDH_P192);
  }
  return h->alg >= QV_PF_CP_AC_ECDH_P521 && curve->Load(h->alg - QV_PF_CP_AC_ECDH_P521 + 4);
}

// ECDSA-Sig-Value: SEQUENCE { INTEGER r, INTEGER s }, written backwards.
int WriteSignature(const mbedtls_mpi *r, const mbedtls_mpi *s, uint8_t *sig, uint32_t *siglen) {
  uint8_t buf[MBEDTLS_ECDSA_MAX_LEN];
  uint8_t *p = buf + sizeof buf;
  int n = mbedtls_asn1_write_mpi(&p, buf, s);
  if (n < 0) return n;
  size_t len = static_cast<size_t>(n);
  if ((n = mbedtls_asn1_write_mpi(&p, buf, r)) < 0) return n;
  len += static_cast<size_t>(n);
  if ((n = mbedtls_asn1_write_len(&p, buf, len)) < 0) return n;
  len += static_cast<size_t>(n);
  if ((n = mbedtls_asn1_write_tag(&p, buf, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE)) < 0) {
    return n;
  }
  len += static_cast<size_t>(n);
  if (len > *siglen) return -1;
  memcpy(sig, p, len);
  *siglen = static_cast<uint32_t>(len);
  return 0;
}

// Strict DER: the sequence fills the signature and holds exactly two
// integers.
bool ReadSignature(const uint8_t *sig, uint32_t siglen, mbedtls_mpi *r, mbedtls_mpi *s) {
  auto *p = const_cast<unsigned char *>(sig);
  const unsigned char *end = sig + siglen;
  size_t len = 0;
  if (mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0 ||
      p + len != end) {
    return false;
  }
  return mbedtls_asn1_get_mpi(&p, end, r) == 0 && mbedtls_asn1_get_mpi(&p, end, s) == 0 &&
         p == end;
}

}  // namespace

extern "C" int qv_pf_cp_ac_eccsig(qv_pf_cp_handle *h, const unsigned char *d, uint32_t dlen,
                                  const unsigned char *, uint32_t, const unsigned char *, uint32_t,
                                  const unsigned char *hash, uint32_t hashlen, unsigned char *sig,
                                  uint32_t *siglen) {
  if (qv_cp_check(h, QV_PF_CP_CLASS_AC) != QV_CP_OK) return QV_CP_BAD_HANDLE;
  Curve curve;
  BigNumber key, r, s;
  if (!CurveOf(h, QV_PF_CP_AC_ECDSA_P192, &curve) || d == nullptr || !key.Read(d, dlen) ||
      hash == nullptr || sig == nullptr || siglen == nullptr) {
    return QV_CP_FAILED;
  }
  if (mbedtls_ecdsa_sign(curve.group(), r.get(), s.get(), key.get(), hash, hashlen,
                         qv::ProcessRandom, nullptr) != 0 ||
      WriteSignature(r.get(), s.get(), sig, siglen) != 0) {
    return QV_CP_FAILED;
  }
  return QV_CP_OK;
}

extern "C" int qv_pf_cp_ac_eccvfy(qv_pf_cp_handle *h, const unsigned char *qx, uint32_t qxlen,
                                  const unsigned char *qy, uint32_t qylen,
                                  const unsigned char *hash, uint32_t hashlen,
                                  const unsigned char *sig, uint32_t siglen) {
  if (qv_cp_check(h, QV_PF_CP_CLASS_AC) != QV_CP_OK) return QV_CP_BAD_HANDLE;
  Curve curve;
  Point q;
  BigNumber r, s;
  if (!CurveOf(h, QV_PF_CP_AC_ECDSA_P192, &curve) || !q.Read(qx, qxlen, qy, qylen) ||
      hash == nullptr || sig == nullptr || !ReadSignature(sig, siglen, r.get(), s.get())) {
    return QV_CP_FAILED;
  }
  // A point off the curve would let the check run on another group.
  if (mbedtls_ecp_check_pubkey(curve.group(), q.get()) != 0 ||
      mbedtls_ecdsa_verify(curve.group(), hash, hashlen, q.get(), r.get(), s.get()) != 0) {
    return QV_CP_FAILED;
  }
  return QV_CP_OK;
}

extern "C" int qv_pf_cp_ac_ecdh(qv_pf_cp_handle *h, const unsigned char *d, uint32_t dlen,
                                const unsigned char *own_x, uint32_t own_xlen,
                                const unsigned char *own_y, uint32_t own_ylen,
                                const unsigned char *peer_x, uint32_t peer_xlen,
                                const unsigned char *peer_y, uint32_t peer_ylen,
                                unsigned char *out, uint32_t *outlen) {
  if (qv_cp_check(h, QV_PF_CP_CLASS_AC) != QV_CP_OK) return QV_CP_BAD_HANDLE;
  if (d == nullptr || dlen == 0 || own_x == nullptr || own_xlen == 0 || own_y == nullptr ||
      own_ylen == 0 || peer_x == nullptr || peer_xlen == 0 || peer_y == nullptr ||
      peer_ylen == 0 || out == nullptr || outlen == nullptr || *outlen == 0) {
    return QV_CP_FAILED;
  }
  Curve curve;
  Point peer;
  BigNumber key, z;
  if (!EcdhCurveOf(h, &curve) || !key.Read(d, dlen) ||
      !peer.Read(peer_x, peer_xlen, peer_y, peer_ylen)) {
    return QV_CP_FAILED;
  }
  const uint32_t size = curve.coordinate_bytes();
  // mbed TLS checks the peer point is on the curve and the scalar in range.
  if (*outlen < size ||
      mbedtls_ecdh_compute_shared(curve.group(), z.get(), peer.get(), key.get(),
                                  qv::ProcessRandom, nullptr) != 0 ||
      mbedtls_mpi_write_binary(z.get(), out, size) != 0) {
    return QV_CP_FAILED;
  }
  *outlen = size;
  return QV_CP_OK;
}

extern "C" int qv_pf_cp_gk_ecckey(qv_pf_cp_handle *h, unsigned char *qx, uint32_t *qxlen,
                                  unsigned char *qy, uint32_t *qylen, unsigned char *d,
                                  uint32_t *dlen) {
  if (qv_cp_check(h, QV_PF_CP_CLASS_GK) != QV_CP_OK) return QV_CP_BAD_HANDLE;
  Curve curve;
  Point q;
  BigNumber key;
  if (!CurveOf(h, QV_PF_CP_GK_EC_P192, &curve) ||
      mbedtls_ecp_gen_keypair(curve.group(), key.get(), q.get(), qv::ProcessRandom, nullptr) !=
          0) {
    return QV_CP_FAILED;
  }
  struct Part {
    uint8_t *buf;
    uint32_t *len;
    const mbedtls_mpi *value;
  } parts[] = {{qx, qxlen, &q.get()->X}, {qy, qylen, &q.get()->Y}, {d, dlen, key.get()}};
  // The length words are capacities: all are checked before any is written.
  for (const Part &p : parts) {
    if (p.buf != nullptr && p.len != nullptr && *p.len < mbedtls_mpi_size(p.value)) {
      return QV_CP_FAILED;
    }
  }
  for (const Part &p : parts) {
    if (p.buf != nullptr && p.len != nullptr && !qv::WriteMinimal(p.value, p.buf, p.len)) {
      return QV_CP_FAILED;
    }
  }
  return QV_CP_OK;
}
