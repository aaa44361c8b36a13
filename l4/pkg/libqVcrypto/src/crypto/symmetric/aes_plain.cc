// Plain AES block functions on the caller-held psAesKey_t.
#include <string.h>

#include "core/secure_wipe.h"
#include "crypto/symmetric/aes_core.h"
#include "crypto/symmetric/aes_hw.h"
#include "crypto/symmetric/aes_table_path.h"
#include "ps_aes.h"

static_assert(sizeof(psAesKey_t) == 516, "psAesKey_t is embedded by the storage services");

// Both argument checks come before any write, so a refused call leaves skey as it was. The
// schedules are built in locals and key is fully read before skey is cleared.
extern "C" int32_t psAesInitKey(const unsigned char *key, uint32_t keylen, psAesKey_t *skey) {
  if (key == nullptr || skey == nullptr) return PS_ARG_FAIL;
  if (keylen != 16 && keylen != 24 && keylen != 32) return PS_VERIFICATION_FAILED;
  uint32_t enc[qv::aes::kScheduleWords];
  uint32_t dec[qv::aes::kScheduleWords];
  // The expansion takes the key size in bits and returns the round count: 16 bytes go in as 128
  // and give 10 rounds.
  const int nr = qv::aes::ExpandEncrypt(enc, key, keylen * 8, qv::aes::kZeroMask);
  // The decryption schedule from the encryption one (every AEAD and cipher
  // start expands the key, so this is on the per-message path).
  if (qv::aes::HaveAesInstructions()) {
    qv::aes::HwInvertSchedule(dec, enc, nr);
  } else {
    qv::aes::InvertSchedule(dec, enc, nr, qv::aes::kZeroMask);
  }
  memset(skey, 0, sizeof *skey);
  memcpy(skey->eK, enc, sizeof skey->eK);
  memcpy(skey->dK, dec, sizeof skey->dK);
  skey->Nr = nr;
  // The local schedules are key material too: an AES encryption schedule begins with the key
  // itself.
  qv::SecureWipe(enc, sizeof enc);
  qv::SecureWipe(dec, sizeof dec);
  return PS_SUCCESS;
}

extern "C" void psAesEncryptBlock(const unsigned char *pt, unsigned char *ct,
                                  const psAesKey_t *skey) {
  // Both paths read the same eK and Nr, so the choice can be made per call.
  if (qv::aes::HaveAesInstructions()) {
    qv::aes::HwEncryptBlock(skey, pt, ct);
    return;
  }
  qv::aes::TableEncryptBlock(skey->eK, skey->Nr, pt, ct);
}

// Works from dK, which starts with the last encryption round key, number 10 for a 16-byte key.
extern "C" void psAesDecryptBlock(const unsigned char *ct, unsigned char *pt,
                                  const psAesKey_t *skey) {
  if (qv::aes::HaveAesInstructions()) {
    qv::aes::HwDecryptBlock(skey, ct, pt);
    return;
  }
  qv::aes::TableDecryptBlock(skey->dK, skey->Nr, ct, pt);
}
