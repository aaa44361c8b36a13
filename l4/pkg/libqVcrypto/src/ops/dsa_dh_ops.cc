// DSA (160-bit q, 40-byte signatures) over the library's DSA functions,
// Diffie-Hellman and their key generation.
#include <string.h>

#include <initializer_list>

#include "core/handle_priv.h"
#include "core/process_random.h"
#include "crypto/pubkey/mpi_bridge.h"

using qv::Mpi;

namespace {

constexpr uint32_t kDsaHalf = 20;  // r and s, right-aligned, of a 40-byte signature

// A number of a DSA record from the caller's bytes.
bool SetNumber(pstm_int *to, const uint8_t *p, uint32_t len) {
  // Null or empty input is refused before the number is allocated. The allocation is sized from
  // len, so it has to come before the read.
  return p != nullptr && len != 0 && pstm_init_for_read_unsigned_bin(nullptr, to, len) == PS_SUCCESS &&
         pstm_read_unsigned_bin(to, p, static_cast<int>(len)) == PS_SUCCESS;
}

// The DSA records of one call, cleared on every path.
struct Dsa {
  // Zeroed from the start, because the destructor clears every number, including those an early
  // return never filled.
  psDsaParams_t params{};
  psDsaKey_t key{};
  // r, then s.
  pstm_int sig[2] = {};
  ~Dsa() {
    for (pstm_int *m : {&params.p, &params.q, &params.g, &key.x, &key.y, &sig[0], &sig[1]})
      pstm_clear(m);
  }
  bool ReadParams(const uint8_t *p, uint32_t plen, const uint8_t *q, uint32_t qlen,
                  const uint8_t *g, uint32_t glen) {
    return SetNumber(&params.p, p, plen) && SetNumber(&params.q, q, qlen) &&
           SetNumber(&params.g, g, glen);
  }
};

// Writes y and then x in their minimal lengths; both capacities are checked
// before either is written.
bool WritePair(const mbedtls_mpi *y, uint8_t *yout, uint32_t *ylen, const mbedtls_mpi *x,
               uint8_t *xout, uint32_t *xlen) {
  // Checking x's room first means a short x buffer cannot leave y already written with no private
  // value to match.
  if (*ylen < mbedtls_mpi_size(y) || *xlen < mbedtls_mpi_size(x)) return false;
  return qv::WriteMinimal(y, yout, ylen) && qv::WriteMinimal(x, xout, xlen);
}

}  // namespace

// Signs a finished hash, not a message. *siglen is the capacity on entry, at least 40, and is set
// to 40 on success. The group and the private value are loaded into one Dsa object, which clears
// them on every return.
extern "C" int qv_pf_cp_ac_dsasig(qv_pf_cp_handle *h, const unsigned char *p, uint32_t plen,
                                  const unsigned char *q, uint32_t qlen, const unsigned char *g,
                                  uint32_t glen, const unsigned char *x, uint8_t xlen,
                                  const unsigned char *hash, uint32_t hashlen, unsigned char *sig,
                                  uint32_t *siglen) {
  if (qv_cp_check(h, QV_PF_CP_CLASS_AC) != QV_CP_OK) return QV_CP_BAD_HANDLE;
  Dsa dsa;
  // The conditions run left to right, so the numbers are read only for a DSA handle, and *siglen
  // is looked at only after its pointer has been checked.
  if (h->alg != QV_PF_CP_AC_DSA || !dsa.ReadParams(p, plen, q, qlen, g, glen) ||
      !SetNumber(&dsa.key.x, x, xlen) || hash == nullptr || hashlen == 0 || sig == nullptr ||
      siglen == nullptr || *siglen < 2 * kDsaHalf) {
    return QV_CP_FAILED;
  }
  dsa.key.type = PS_PRIVKEY;
  if (psDsaSignHash(nullptr, &dsa.key, &dsa.params, hash, hashlen, dsa.sig, nullptr) != PS_SUCCESS)
    return QV_CP_FAILED;
  const int rlen = pstm_unsigned_bin_size(&dsa.sig[0]), slen = pstm_unsigned_bin_size(&dsa.sig[1]);
  // A q longer than 160 bits can give an r or s that does not fit its half. This is caught here,
  // as the offsets below would otherwise start before that half.
  if (rlen > static_cast<int>(kDsaHalf) || slen > static_cast<int>(kDsaHalf)) return QV_CP_FAILED;
  // The numbers are written in minimal length, so the zeros set here become their left padding. A
  // 19-byte r starts at sig + 1 with sig[0] left 0, and a 20-byte s starts at sig + 20.
  memset(sig, 0, 2 * kDsaHalf);
  pstm_to_unsigned_bin(nullptr, &dsa.sig[0], sig + kDsaHalf - rlen);
  pstm_to_unsigned_bin(nullptr, &dsa.sig[1], sig + 2 * kDsaHalf - slen);
  *siglen = 2 * kDsaHalf;
  return QV_CP_OK;
}

// The counterpart of the signing call: r is read from bytes 0 to 19 and s from bytes 20 to 39.
// Malformed arguments and a signature that does not match give the same code.
extern "C" int qv_pf_cp_ac_dsavfy(qv_pf_cp_handle *h, const unsigned char *p, uint32_t plen,
                                  const unsigned char *q, uint32_t qlen, const unsigned char *g,
                                  uint32_t glen, const unsigned char *y, uint8_t ylen,
                                  const unsigned char *hash, uint32_t hashlen,
                                  const unsigned char *sig, uint32_t siglen) {
  if (qv_cp_check(h, QV_PF_CP_CLASS_AC) != QV_CP_OK) return QV_CP_BAD_HANDLE;
  Dsa dsa;
  if (h->alg != QV_PF_CP_AC_DSA || !dsa.ReadParams(p, plen, q, qlen, g, glen) ||
      !SetNumber(&dsa.key.y, y, ylen) || hash == nullptr || hashlen == 0 || sig == nullptr ||
      siglen < 2 * kDsaHalf || !SetNumber(&dsa.sig[0], sig, kDsaHalf) ||
      !SetNumber(&dsa.sig[1], sig + kDsaHalf, kDsaHalf)) {
    return QV_CP_FAILED;
  }
  dsa.key.type = PS_PUBKEY;
  return psDsaVerifyHash(nullptr, &dsa.key, &dsa.params, hash, hashlen, dsa.sig) == PS_SUCCESS
             ? QV_CP_OK
             : QV_CP_FAILED;
}

// Computes peer_y^x mod p. Only the handle's class is checked, not its algorithm, so a handle
// opened for another algorithm of that class works as well.
extern "C" int qv_pf_cp_ac_dh(qv_pf_cp_handle *h, const unsigned char *x, uint32_t xlen,
                              const unsigned char *p, uint32_t plen, const unsigned char *peer_y,
                              uint32_t peer_ylen, unsigned char *out, uint32_t *outlen) {
  if (qv_cp_check(h, QV_PF_CP_CLASS_AC) != QV_CP_OK) return QV_CP_BAD_HANDLE;
  if (x == nullptr || xlen == 0 || p == nullptr || plen == 0 || peer_y == nullptr ||
      peer_ylen == 0 || out == nullptr || outlen == nullptr || *outlen == 0) {
    return QV_CP_FAILED;
  }
  // limit becomes p - 1, and rr is scratch space in which mbed TLS keeps a Montgomery constant
  // during the exponentiation.
  Mpi priv, prime, peer, limit, secret, rr;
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

// Makes a key pair in a group supplied by the caller. p and q are read twice: into the DSA record
// for psDsaKeyGen, and as mbed TLS numbers for the primality tests, which run before any key is
// made. The pair is then converted to mbed TLS numbers so that WritePair can check both capacities
// first.
extern "C" int qv_pf_cp_gk_dsa(qv_pf_cp_handle *h, const unsigned char *p, uint32_t plen,
                               const unsigned char *q, uint32_t qlen, const unsigned char *g,
                               uint32_t glen, unsigned char *y, uint32_t *ylen, unsigned char *x,
                               uint32_t *xlen) {
  if (qv_cp_check(h, QV_PF_CP_CLASS_GK) != QV_CP_OK) return QV_CP_BAD_HANDLE;
  Dsa dsa;
  Mpi prime, order, pub, priv;
  if (h->alg != QV_PF_CP_GK_DSA || y == nullptr || ylen == nullptr || *ylen == 0 ||
      x == nullptr || xlen == nullptr || *xlen == 0 || !dsa.ReadParams(p, plen, q, qlen, g, glen) ||
      !prime.Read(p, plen) || !order.Read(q, qlen) || !qv::IsProbablePrime(prime.get()) ||
      !qv::IsProbablePrime(order.get()) ||
      psDsaKeyGen(nullptr, &dsa.key, &dsa.params, nullptr) != PS_SUCCESS ||
      qv::PstmToMpi(&dsa.key.y, pub.get()) != 0 || qv::PstmToMpi(&dsa.key.x, priv.get()) != 0 ||
      !WritePair(pub.get(), y, ylen, priv.get(), x, xlen)) {
    return QV_CP_FAILED;
  }
  return QV_CP_OK;
}

// Makes a Diffie-Hellman pair in the caller's group: a private x is drawn from 2 up to an
// exclusive bound, and y is g^x mod p. q is optional, but a q that is given must be prime as p
// must. bits is read as a request and, on success, overwritten with the length of x.
extern "C" int qv_pf_cp_gk_dh(qv_pf_cp_handle *h, uint32_t size, uint32_t *bits,
                              const unsigned char *p, uint32_t plen, const unsigned char *q,
                              uint32_t qlen, const unsigned char *g, uint32_t glen,
                              unsigned char *y, uint32_t *ylen, unsigned char *x, uint32_t *xlen) {
  if (qv_cp_check(h, QV_PF_CP_CLASS_GK) != QV_CP_OK) return QV_CP_BAD_HANDLE;
  Mpi prime, order, gen, bound, priv, pub, rr;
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
  // Subtracting 0 simply copies q into bound. The bound is exclusive, so without q the largest x
  // is p - 2.
  if (mbedtls_mpi_sub_int(bound.get(), has_q ? order.get() : prime.get(), has_q ? 0 : 1) != 0) {
    return QV_CP_FAILED;
  }
  // Lowers the bound to 2^want_bits when that is smaller. With a 160-bit q and 128 bits requested,
  // x stays below 2^128; a request of 160 or more leaves q as the bound.
  if (want_bits != 0 && want_bits < mbedtls_mpi_bitlen(bound.get())) {
    if (mbedtls_mpi_lset(bound.get(), 1) != 0 || mbedtls_mpi_shift_l(bound.get(), want_bits) != 0) {
      return QV_CP_FAILED;
    }
  }
  // The draw starts at 2, so a bound of 2 or less has no candidates. A request for 1 bit gives the
  // bound 2 and fails here.
  if (mbedtls_mpi_cmp_int(bound.get(), 2) <= 0 ||
      mbedtls_mpi_random(priv.get(), 2, bound.get(), qv::ProcessRandom, nullptr) != 0 ||
      mbedtls_mpi_exp_mod(pub.get(), gen.get(), priv.get(), prime.get(), rr.get()) != 0 ||
      !WritePair(pub.get(), y, ylen, priv.get(), x, xlen)) {
    return QV_CP_FAILED;
  }
  // The real length of x, which may be below the request because the top bits of a random value
  // can be zero.
  if (bits != nullptr) *bits = static_cast<uint32_t>(mbedtls_mpi_bitlen(priv.get()));
  return QV_CP_OK;
}
