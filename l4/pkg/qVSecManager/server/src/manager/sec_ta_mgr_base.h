// A TA install location: loads a TA's image, finds the certificate that
// signed it and vouches for that certificate's issuer. One object per query.
#ifndef QV_SEC_TA_MGR_BASE_H
#define QV_SEC_TA_MGR_BASE_H

#include <l4/sys/types.h>
#include <stdint.h>

#include "sec_cert_record.h"
#include "zta_ta_cfg.h"

class Sec_ta_mgr_base {
 public:
  virtual ~Sec_ta_mgr_base() = default;
  // Reads the TA's image file into a new dataspace placed in *content, the
  // file's length in *content_len: 0; -1 refused; -2 not readable.
  virtual int query_ta_content(const TEE_UUID &uuid, const char *name, l4_cap_idx_t *content,
                               uint32_t *content_len) = 0;
  // The certificate-store record named by digest into *record: 0 or -1.
  virtual int get_cert(const TEE_UUID &uuid, const char *name, const uint8_t *digest,
                       uint32_t digest_len, Sec_cert_record *record) = 0;
  // Non-zero when the certificate's issuer is trusted.
  virtual int is_issuer_trusted(const uint8_t *der, uint32_t len) = 0;
};

#endif
