// The certificate store: the certificates the security manager knows, loaded
// once from the boot modules "rom/...", looked up by the SHA-256 digest a TA
// image names, and judged for trust. Only the verification service's thread
// uses it.
#ifndef QV_SEC_CERT_STORE_H
#define QV_SEC_CERT_STORE_H

#include <stdint.h>

#include "sec_cert_record.h"
#include "zta_ta_cfg.h"

class Sec_cert_store {
 public:
  static constexpr int kLookupSlots = 32;
  static constexpr int kCustomKeyMaxLen = 2048;

  // The process-wide store, loaded on the first call; nullptr when it cannot
  // be created.
  static Sec_cert_store *get();
  // Frees every slot and forgets the process-wide store.
  static void release();

  bool loaded() const { return loaded_ != 0; }

  // Loads one module into slot: 0 (also when the module is too short or a
  // custom-key length word is out of range: the slot stays empty), -1 for a
  // missing slot or path, else the code of the step that failed.
  int load_cert_by_path(Sec_cert_record *slot, const char *path, int type);

  // Copies the first lookup slot whose digest equals digest into *record
  // (its own DER copy). A per-TA slot matches only the TA it is named
  // after. 0; -1 bad argument, not loaded or no match; -2 out of memory.
  int find_cert(const TEE_UUID &uuid, const uint8_t *digest, uint32_t digest_len,
                Sec_cert_record *record) const;
  // 1 when the certificate named by digest may sign TAs, else 0.
  int is_cert_trusted(const uint8_t *digest, uint32_t digest_len);
  // 1: the slots are the trust anchor and the CA certificate is not
  // consulted.
  int is_issuer_trusted(const uint8_t *der, uint32_t len) const;
  // 1 when the cycle-time certificate is present and currently valid.
  int is_cycle_time_valid();

  const Sec_cert_record &slot(int index) const { return slots_[index]; }
  const Sec_cert_record &ca() const { return ca_; }
  const Sec_cert_record &cycle_time() const { return cycle_time_; }

 private:
  Sec_cert_store() = default;
  ~Sec_cert_store();
  void load_all();
  void clear_all();

  Sec_cert_record slots_[kLookupSlots] = {};
  Sec_cert_record ca_ = {};
  Sec_cert_record cycle_time_ = {};
  // The TA each per-TA slot belongs to.
  TEE_UUID slot_uuid_[kLookupSlots] = {};
  uint8_t loaded_ = 0;
};

// The restricted certificate's SHA-256 digest (a build setting).
extern const uint8_t kSecRestrictedCertDigest[kSecCertDigestLen];

#endif
