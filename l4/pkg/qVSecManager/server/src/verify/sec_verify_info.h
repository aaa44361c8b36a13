// TA verification: one signed image's state (Verify_info) and the checks
// verify_ta runs on it.
//
// A signed image is the TA's ELF file followed by a 313-byte trailer, read
// back from the end of the file (little-endian): magic 0xAA6E (u32),
// anti-rollback counter (s32, -1 none), SHA-256 of the signing certificate
// (32), name digest (16), verify protocol (u8), RSASSA-PKCS1-v1_5 SHA-256
// signature (256) over everything before it.
#ifndef QV_SEC_VERIFY_INFO_H
#define QV_SEC_VERIFY_INFO_H

#include <l4/sys/types.h>
#include <stdint.h>

#include "sec_cert_record.h"
#include "sec_mem_util.h"
#include "zta_ta_cfg.h"

class Sec_ta_mgr_base;

constexpr uint32_t kTaTrailerSize = 313;
constexpr uint32_t kTaTrailerMagic = 0xAA6E;
constexpr uint32_t kTaSignatureSize = 256;
constexpr uint32_t kTaCertDigestSize = 32;
constexpr uint32_t kTaNameDigestSize = 16;
constexpr uint32_t kTaTeeNameSize = 40;

// verify_ta's result codes.
enum Sec_verify_result : int {
  kVerifyOk = 0,
  kVerifyNotAllowed = 6,          // no core, or the RPMB key or store refuses the TA
  kVerifyBlacklisted = 7,
  kVerifyNotWhitelisted = 8,
  kVerifyNoCert = 9,              // no certificate-store slot signs this TA
  kVerifyCertInvalid = 10,        // the certificate is refused by the trust check
  kVerifyIssuerUntrusted = 11,
  kVerifyFormat = 13,             // trailer missing or malformed
  kVerifyImageType = 14,          // protocol, protocol 2 name digest, or the record's UUID
  kVerifySignature = 15,
  kVerifyCounter = 16,            // anti-rollback counter refused or not stored
  kVerifySystemError = 9999,
};

class Verify_info {
 public:
  // Parses the image: content is the TA's dataspace (a counted reference is
  // taken), content_len the image file's length. nullptr when the object
  // cannot be made; a malformed image gives an object that is not valid.
  static Verify_info *create(const TEE_UUID &uuid, const char *name, l4_cap_idx_t content,
                             uint32_t content_len, Sec_ta_mgr_base *manager);
  ~Verify_info();
  Verify_info(const Verify_info &) = delete;
  Verify_info &operator=(const Verify_info &) = delete;

  bool valid() const { return valid_ != 0; }
  int get_uuid(TEE_UUID *out) const;                // 0; 1 for a missing destination
  int get_tee_name(char out[kTaTeeNameSize]) const;  // 0; 1
  int verify_imge_type();                           // 0; 14 mismatch; 4; 2000
  // The TA configuration record in the signed ELF file names the UUID
  // asked for: 0; 13 for a file the loader cannot read (not a 32-bit ARM
  // ELF, malformed auxiliary records); 14 for no record or another UUID.
  int verify_record_uuid();
  int verify_blacklist();                           // 0; 6; 2000
  int verify_whitelist();                           // 0; 7
  int get_cert();                                   // 0; 2; 8
  int is_cert_valid();                              // non-zero: valid
  int check_cert_issuer();                          // 0; 9 issuer not trusted
  int verify_signature();                           // 0; 8; 11; 12
  int get_storage_counter();                        // the stored counter; -1
  int verify_counter();                             // 0; 13; 14; 15; 16
  int set_cert(int type, const uint8_t *der, uint32_t len);
  int32_t image_counter() const { return image_counter_; }
  int protocol() const { return protocol_; }

 private:
  Verify_info(const TEE_UUID &uuid, const char *name, Sec_ta_mgr_base *manager);
  void parse(l4_cap_idx_t content, uint32_t content_len);

  uint8_t valid_ = 0;
  const uint8_t *image_ = nullptr;
  uint32_t image_len_ = 0;
  l4_cap_idx_t content_ = L4_INVALID_CAP;
  Sec_ds_region region_ = {nullptr, L4_INVALID_CAP};
  TEE_UUID uuid_ = {};
  char tee_name_[kTaTeeNameSize] = {};
  int32_t stored_counter_ = -1;
  int32_t image_counter_ = -1;
  int protocol_ = 0;
  const uint8_t *name_digest_ = nullptr;
  const uint8_t *cert_digest_ = nullptr;
  const uint8_t *signature_ = nullptr;
  Sec_cert_record *cert_ = nullptr;
  Sec_ta_mgr_base *manager_;
};

// Runs the checks in order; 0 when the TA may run, else the first failing
// step's code (Sec_verify_result).
int verify_ta(Verify_info *info);

#endif
