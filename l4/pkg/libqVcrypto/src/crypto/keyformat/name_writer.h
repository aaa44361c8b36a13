// The X.509 Name of a name record.
#ifndef QV_CRYPTO_KEYFORMAT_NAME_WRITER_H
#define QV_CRYPTO_KEYFORMAT_NAME_WRITER_H

#include "ps_asn_write.h"

namespace qv {

// True when any attribute is present.
bool NameHasAttributes(const x509DNattributes_t *name);
// SEQUENCE of one RelativeDistinguishedName per present attribute; an
// empty SEQUENCE when none is. Bytes written or a writer error.
int WriteName(unsigned char **pp, const unsigned char *limit, const x509DNattributes_t *name);

}  // namespace qv

#endif
