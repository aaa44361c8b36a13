// EC keys: clearing, X9.63 import, fresh key pairs, the public-key container.
#include <stdlib.h>
#include <string.h>

#include "crypto/pubkey/ecc_bridge.h"
#include "crypto/pubkey/mpi_bridge.h"
#include "crypto/pubkey/rsa_key_bridge.h"

namespace qv {

// Moves EC keys between the library's record and mbed TLS, and manages the records' storage.
// Import and key generation both build an mbed TLS pair first and then store it through
// MbedToEccKey, while this function goes the other way. A record owns its digits until
// psEccClearKey wipes and frees them, so it must be zero-filled or initialised before anything is
// stored in it.
int EccKeyToMbed(const psEccKey_t *key, bool with_private, mbedtls_ecp_keypair *kp) {
  if (key->curve == nullptr) return PS_ARG_FAIL;
  int rc = LoadCurveGroup(key->curve, &kp->grp);
  if (rc == 0) rc = PstmToMpi(&key->pubkey.x, &kp->Q.X);
  if (rc == 0) rc = PstmToMpi(&key->pubkey.y, &kp->Q.Y);
  // The record's x and y are taken as affine coordinates; its own z is not read.
  if (rc == 0) rc = mbedtls_mpi_lset(&kp->Q.Z, 1);
  if (rc == 0 && with_private) rc = PstmToMpi(&key->k, &kp->d);
  return rc;
}

int MbedToEccKey(const mbedtls_ecp_keypair *kp, bool with_private, const psEccCurve_t *curve,
                 psEccKey_t *key, psPool_t *pool) {
  // Frees the old digits, k included, so a caller that wants to keep the scalar must take it out
  // first.
  psEccClearKey(key);
  key->curve = curve;
  key->pool = pool;
  int rc = MpiToPstm(&kp->Q.X, &key->pubkey.x, pool);
  if (rc == 0) rc = MpiToPstm(&kp->Q.Y, &key->pubkey.y, pool);
  if (rc == 0) rc = MpiToPstm(&kp->Q.Z, &key->pubkey.z, pool);
  if (rc == 0 && with_private) rc = MpiToPstm(&kp->d, &key->k, pool);
  if (rc != 0) {
    psEccClearKey(key);
    return rc;
  }
  key->type = with_private ? PS_PRIVKEY : PS_PUBKEY;
  return PS_SUCCESS;
}

}  // namespace qv

extern "C" void psEccClearKey(psEccKey_t *key) {
  if (key == nullptr) return;
  pstm_clear(&key->pubkey.x);
  pstm_clear(&key->pubkey.y);
  pstm_clear(&key->pubkey.z);
  pstm_clear(&key->k);
  key->type = 0;
  key->curve = nullptr;
}

extern "C" int psEccX963ImportKey(psPool_t *pool, const unsigned char *in, uint32_t inlen,
                                  psEccKey_t *key, const psEccCurve_t *curve) {
  if (in == nullptr || key == nullptr) return PS_ARG_FAIL;
  if (curve == nullptr) curve = key->curve;
  if (curve == nullptr) return PS_ARG_FAIL;
  qv::EcKeyPair kp;
  // The group has to be loaded first, as it fixes the coordinate length and the equation the point
  // is checked against.
  if (qv::LoadCurveGroup(curve, &kp.kp.grp) != PS_SUCCESS ||
      mbedtls_ecp_point_read_binary(&kp.kp.grp, &kp.kp.Q, in, inlen) != 0 ||
      mbedtls_ecp_check_pubkey(&kp.kp.grp, &kp.kp.Q) != 0)
    return PS_FAILURE;
  // The private scalar, when the key already holds one, is kept.
  pstm_int k = key->k;
  // k now holds the only reference to the scalar's digits, so the clearing inside MbedToEccKey
  // cannot free them. They go back into the record whether or not the store succeeds.
  key->k = pstm_int{};
  int rc = qv::MbedToEccKey(&kp.kp, false, curve, key, pool);
  key->k = k;
  return rc == 0 ? PS_SUCCESS : PS_MEM_FAIL;
}

extern "C" int psEccMakeKeyEx(psPool_t *pool, psEccKey_t *key, const psEccCurve_t *curve, void *) {
  if (key == nullptr || curve == nullptr) return PS_ARG_FAIL;
  qv::EcKeyPair kp;
  if (qv::LoadCurveGroup(curve, &kp.kp.grp) != PS_SUCCESS ||
      mbedtls_ecp_gen_keypair(&kp.kp.grp, &kp.kp.d, &kp.kp.Q, qv::LibraryRng, nullptr) != 0)
    return PS_FAILURE;
  return qv::MbedToEccKey(&kp.kp, true, curve, key, pool) == 0 ? PS_SUCCESS : PS_MEM_FAIL;
}

extern "C" int psNewPubKey(psPool_t *pool, uint8_t type, psPubKey_t **key) {
  if (key == nullptr) return PS_ARG_FAIL;
  // Zero-filling leaves the digit pointers null, which lets psFreePubKey run on a key that was
  // never filled.
  auto *k = static_cast<psPubKey_t *>(calloc(1, sizeof(psPubKey_t)));
  if (k == nullptr) return PS_MEM_FAIL;
  k->type = type;
  k->pool = pool;
  *key = k;
  return PS_SUCCESS;
}

extern "C" void psFreePubKey(psPubKey_t *key) {
  if (key == nullptr) return;
  // The type set at creation selects which key is cleared, so it must match what was stored.
  if (key->type == PS_RSA) psRsaClearKey(&key->key.rsa);
  if (key->type == PS_ECC) psEccClearKey(&key->key.ecc);
  free(key);
}
