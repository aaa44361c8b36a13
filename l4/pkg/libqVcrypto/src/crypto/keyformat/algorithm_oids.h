// AlgorithmIdentifier tables: the OID written for each algorithm identifier.
#ifndef QV_CRYPTO_KEYFORMAT_ALGORITHM_OIDS_H
#define QV_CRYPTO_KEYFORMAT_ALGORITHM_OIDS_H

#include <stddef.h>

namespace qv {

struct Oid {
  const unsigned char *bytes;
  int len;
};

// The table written with NULL parameters (RSA keys and signatures, and the
// identifiers callers use the same way); false for any other identifier.
bool NullParamsOid(int alg, Oid *oid);
// The table written without parameters (ECDSA signatures).
bool NoParamsOid(int alg, Oid *oid);

// Writes the AlgorithmIdentifier of alg from one of the tables; -1 for an
// identifier outside it.
int WriteAlgorithmIdentifier(unsigned char **pp, const unsigned char *limit, int alg,
                             bool null_params);

}  // namespace qv

#endif
