// The [3] extensions of an exported certificate.
#ifndef QV_CRYPTO_KEYFORMAT_CERT_EXTENSIONS_H
#define QV_CRYPTO_KEYFORMAT_CERT_EXTENSIONS_H

#include "ps_asn_write.h"

namespace qv {

// [3] { SEQUENCE { keyUsage, the caller's encoded extensions,
// authorityKeyIdentifier, subjectKeyIdentifier (when present) } }.
int WriteCertExtensions(unsigned char **pp, const unsigned char *limit,
                        const x509v3extensions_t *ext);

}  // namespace qv

#endif
