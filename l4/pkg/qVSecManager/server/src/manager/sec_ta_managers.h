// The TA install locations: the legacy record, the system partition and the
// data partition, each a manager that loads a TA's image from its place.
// The location test picks the first that holds the TA.
#ifndef QV_SEC_TA_MANAGERS_H
#define QV_SEC_TA_MANAGERS_H

#include <stdint.h>

#include "sec_ta_mgr_base.h"

// The start argument of the program (7 until start-up): 6 puts the system
// partition's TAs under "/system", any other value under "/vendor".
extern int g_sec_start_arg;

enum Sec_install_location : int {
  kSecInstallNone = 0,
  kSecInstallLegacy = 1,
  kSecInstallSystem = 2,
  kSecInstallData = 3,
};

constexpr unsigned kSecTaPathSize = 128;

// What the three managers share: the certificate of an image comes from the
// certificate store, and the store vouches for every issuer.
class Sec_ta_mgr_common : public Sec_ta_mgr_base {
 public:
  int get_cert(const TEE_UUID &uuid, const char *name, const uint8_t *digest, uint32_t digest_len,
               Sec_cert_record *record) override;
  int is_issuer_trusted(const uint8_t *der, uint32_t len) override;

 protected:
  // Reads the file at path into *content: 0; -2 not readable.
  static int load_file(const char *path, l4_cap_idx_t *content, uint32_t *content_len);
};

class Sec_legacy_ta_mgr : public Sec_ta_mgr_common {
 public:
  int query_ta_content(const TEE_UUID &uuid, const char *name, l4_cap_idx_t *content,
                       uint32_t *content_len) override;
};

class Sec_system_ta_mgr : public Sec_ta_mgr_common {
 public:
  int query_ta_content(const TEE_UUID &uuid, const char *name, l4_cap_idx_t *content,
                       uint32_t *content_len) override;
};

class Sec_third_ta_mgr : public Sec_ta_mgr_common {
 public:
  int query_ta_content(const TEE_UUID &uuid, const char *name, l4_cap_idx_t *content,
                       uint32_t *content_len) override;
};

// The image paths; false when none can be built (nil UUID, an empty legacy
// name or one holding "/" or "..", or a path longer than kSecTaPathSize).
bool sec_legacy_ta_path(const char *name, char path[kSecTaPathSize]);
bool sec_system_ta_path(const TEE_UUID &uuid, char path[kSecTaPathSize]);
bool sec_data_ta_path(const TEE_UUID &uuid, char path[kSecTaPathSize]);

// Where the TA is installed (Sec_install_location).
int sec_ta_install_location(const TEE_UUID &uuid, const char *name);
// The legacy record's UUID for name: 0, or -1 when name is not the record's.
int sec_legacy_ta_uuid(const char *name, TEE_UUID *uuid);
// A new manager for a location; nullptr for kSecInstallNone.
Sec_ta_mgr_base *sec_new_ta_mgr(int location);

#endif
