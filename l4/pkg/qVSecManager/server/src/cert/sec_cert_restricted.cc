// The restricted certificate's digest, from the build setting
// QV_SECMGR_RESTRICTED_CERT_DIGEST.
#include "sec_cert_store.h"

const uint8_t kSecRestrictedCertDigest[kSecCertDigestLen] = {QV_SECMGR_RESTRICTED_CERT_DIGEST_BYTES};
