// ECDSA, ECDH and EC key generation of the ac and gk classes, over the
// library's curve table and its EC key functions.
#include <string.h>

#include <mbedtls/ecdh.h>

#include "core/handle_priv.h"
#include "core/process_random.h"
#include "crypto/pubkey/ecc_bridge.h"
#include "crypto/pubkey/mpi_bridge.h"

namespace {

// The curve names of the identifiers, in the order of each identifier run.
constexpr const char *kCurveNames[] = {"ECC-192", "ECC-224", "ECC-256", "ECC-384", "ECC-521",
                                       "BP-224",  "BP-256",  "BP-384",  "BP-512"};
// Taken from the table itself, so adding a name also moves the bound that CurveAt checks.
constexpr uint32_t kCurveCount = sizeof kCurveNames / sizeof kCurveNames[0];

// Gives null both for an index past the table and for a name the library lookup does not resolve,
// so callers need a single null test.
const psEccCurve_t *CurveAt(uint32_t index) {
  const psEccCurve_t *curve = nullptr;
  if (index >= kCurveCount || getEccParamByName(kCurveNames[index], &curve) != PS_SUCCESS)
    return nullptr;
  return curve;
}

// Works because the identifiers of a run follow the table order without gaps: first + 2 gives
// index 2, which is ECC-256. The comparison keeps the subtraction from going below zero.
const psEccCurve_t *CurveOf(const qv_pf_cp_handle *h, uint32_t first) {
  return h->alg >= first ? CurveAt(h->alg - first) : nullptr;
}

// The ECDH identifiers form two runs. The four from P192 on take indexes 0 to 3, and those from
// P521 on take 4 and up, so P521 + 1 gives index 5, BP-224. P521 + 5 gives index 9, which CurveAt
// turns into null.
const psEccCurve_t *EcdhCurveOf(const qv_pf_cp_handle *h) {
  if (h->alg >= QV_PF_CP_AC_ECDH_P192 && h->alg < QV_PF_CP_AC_ECDH_P192 + 4)
    return CurveAt(h->alg - QV_PF_CP_AC_ECDH_P192);
  return h->alg >= QV_PF_CP_AC_ECDH_P521 ? CurveAt(h->alg - QV_PF_CP_AC_ECDH_P521 + 4) : nullptr;
}

// An EC key record built for one call, cleared on every path.
struct EcKey {
  // Zeroed at the start because the destructor runs even when a call returns before any field is
  // set.
  psEccKey_t k{};
  ~EcKey() { psEccClearKey(&k); }
  // A coordinate or scalar given as big-endian bytes.
  static bool Set(pstm_int *to, const uint8_t *p, uint32_t len) {
    // The order matters: the integer is initialised for len bytes before the bytes are read into
    // it, and a null pointer stops the chain before either call.
    return p != nullptr && pstm_init_for_read_unsigned_bin(nullptr, to, len) == PS_SUCCESS &&
           pstm_read_unsigned_bin(to, p, static_cast<int>(len)) == PS_SUCCESS;
  }
};

}  // namespace

// Signs with the scalar d alone; the unnamed parameters are accepted but not read. On entry
// *siglen is the room in sig, and it becomes the signature's length only on success.
extern "C" int qv_pf_cp_ac_eccsig(qv_pf_cp_handle *h, const unsigned char *d, uint32_t dlen,
                                  const unsigned char *, uint32_t, const unsigned char *, uint32_t,
                                  const unsigned char *hash, uint32_t hashlen, unsigned char *sig,
                                  uint32_t *siglen) {
  if (qv_cp_check(h, QV_PF_CP_CLASS_AC) != QV_CP_OK) return QV_CP_BAD_HANDLE;
  const psEccCurve_t *curve = CurveOf(h, QV_PF_CP_AC_ECDSA_P192);
  EcKey key;
  // The null tests come before the signing call because that call dereferences siglen.
  if (curve == nullptr || hash == nullptr || sig == nullptr || siglen == nullptr ||
      !EcKey::Set(&key.k.k, d, dlen))
    return QV_CP_FAILED;
  key.k.curve = curve;
  key.k.type = PS_PRIVKEY;
  int written = 0;
  if (psEccSignHashForkeymaster(nullptr, hash, hashlen, sig, *siglen, &key.k, &written, 0,
                                nullptr) != PS_SUCCESS)
    return QV_CP_FAILED;
  *siglen = static_cast<uint32_t>(written);
  return QV_CP_OK;
}

// Succeeds only when the library call completes and also reports a match; a malformed input and a
// wrong signature give the same QV_CP_FAILED.
extern "C" int qv_pf_cp_ac_eccvfy(qv_pf_cp_handle *h, const unsigned char *qx, uint32_t qxlen,
                                  const unsigned char *qy, uint32_t qylen,
                                  const unsigned char *hash, uint32_t hashlen,
                                  const unsigned char *sig, uint32_t siglen) {
  if (qv_cp_check(h, QV_PF_CP_CLASS_AC) != QV_CP_OK) return QV_CP_BAD_HANDLE;
  const psEccCurve_t *curve = CurveOf(h, QV_PF_CP_AC_ECDSA_P192);
  EcKey key;
  // The check reads lengths as 16-bit values: longer input is no signature.
  if (curve == nullptr || hash == nullptr || sig == nullptr || siglen > 0xFFFF ||
      hashlen > 0xFFFF || !EcKey::Set(&key.k.pubkey.x, qx, qxlen) ||
      !EcKey::Set(&key.k.pubkey.y, qy, qylen))
    return QV_CP_FAILED;
  key.k.curve = curve;
  key.k.type = PS_PUBKEY;
  // Starts as a rejection, so a status the library leaves untouched cannot pass for a match.
  int32_t status = -1;
  // The return code and status are separate answers, and both must be good. The casts lose nothing
  // after the bounds above; without them a length of 0x10040 would be read as 0x40.
  if (psEcDsaValidateSignature(nullptr, &key.k, sig, static_cast<uint16_t>(siglen), hash,
                               static_cast<uint16_t>(hashlen), &status, nullptr) != PS_SUCCESS ||
      status <= 0)
    return QV_CP_FAILED;
  return QV_CP_OK;
}

// Computes the shared secret from d and the peer's point. The caller's own point must be present
// and non-empty, but its value takes no part in the result.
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
  const psEccCurve_t *curve = EcdhCurveOf(h);
  qv::EcKeyPair peer;
  qv::Mpi key, z;
  // The group is loaded first, then the scalar and the point. Z is set to 1 because mbed TLS
  // expects a public point in affine form.
  if (curve == nullptr || qv::LoadCurveGroup(curve, &peer.kp.grp) != PS_SUCCESS ||
      !key.Read(d, dlen) || mbedtls_mpi_read_binary(&peer.kp.Q.X, peer_x, peer_xlen) != 0 ||
      mbedtls_mpi_read_binary(&peer.kp.Q.Y, peer_y, peer_ylen) != 0 ||
      mbedtls_mpi_lset(&peer.kp.Q.Z, 1) != 0) {
    return QV_CP_FAILED;
  }
  // The output has this fixed length: mbedtls_mpi_write_binary pads on the left with zeros, so a
  // secret with leading zero bytes is not shortened.
  const uint32_t size = static_cast<uint32_t>(curve->size);
  // mbed TLS checks the peer point is on the curve and the scalar in range.
  if (*outlen < size ||
      mbedtls_ecdh_compute_shared(&peer.kp.grp, z.get(), &peer.kp.Q, key.get(),
                                  qv::ProcessRandom, nullptr) != 0 ||
      mbedtls_mpi_write_binary(z.get(), out, size) != 0) {
    return QV_CP_FAILED;
  }
  *outlen = size;
  return QV_CP_OK;
}

// Each of the three outputs is optional: one whose buffer or length pointer is null is skipped,
// and the others are still delivered.
extern "C" int qv_pf_cp_gk_ecckey(qv_pf_cp_handle *h, unsigned char *qx, uint32_t *qxlen,
                                  unsigned char *qy, uint32_t *qylen, unsigned char *d,
                                  uint32_t *dlen) {
  if (qv_cp_check(h, QV_PF_CP_CLASS_GK) != QV_CP_OK) return QV_CP_BAD_HANDLE;
  const psEccCurve_t *curve = CurveOf(h, QV_PF_CP_GK_EC_P192);
  EcKey key;
  if (curve == nullptr || psEccMakeKeyEx(nullptr, &key.k, curve, nullptr) != PS_SUCCESS)
    return QV_CP_FAILED;
  // The key is copied into mbed TLS integers because the size check and the writer below work on
  // that type.
  qv::Mpi x, y, k;
  if (qv::PstmToMpi(&key.k.pubkey.x, x.get()) != 0 || qv::PstmToMpi(&key.k.pubkey.y, y.get()) != 0 ||
      qv::PstmToMpi(&key.k.k, k.get()) != 0)
    return QV_CP_FAILED;
  struct Part {
    uint8_t *buf;
    uint32_t *len;
    const mbedtls_mpi *value;
  } parts[] = {{qx, qxlen, x.get()}, {qy, qylen, y.get()}, {d, dlen, k.get()}};
  // The length words are capacities: all are checked before any is written.
  for (const Part &p : parts) {
    // The room is compared with the value's own byte count, not the curve's size: a 256-bit
    // coordinate whose top byte is zero needs 31 bytes, not 32.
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
