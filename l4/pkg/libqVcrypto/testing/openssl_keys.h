// Keys between OpenSSL and the library's key records, for tests that use
// OpenSSL as the reference.
#ifndef QV_CRYPTO_TESTING_OPENSSL_KEYS_H
#define QV_CRYPTO_TESTING_OPENSSL_KEYS_H

#include <openssl/evp.h>

#include <memory>
#include <string>

#include "hex.h"
#include "ps_pubkey.h"

namespace qv::testing {

struct PkeyFree {
  void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

Bytes ReadFile(const std::string &path);

// Replaces a's value (a zero-filled or already set integer).
void SetPstm(pstm_int *a, const Bytes &big_endian);
Bytes PstmBytes(const pstm_int &a);

// The private RSA key in a PEM file, as OpenSSL key and as record.
Pkey LoadPemKey(const std::string &path);
void RsaRecordFromPkey(EVP_PKEY *pkey, psRsaKey_t *key);
// OpenSSL key of a record: every component when with_private, else n and e.
Pkey PkeyFromRsaRecord(const psRsaKey_t &key, bool with_private);
// OpenSSL public key of an EC record's point.
Pkey PkeyFromEccRecord(const psEccKey_t &key);

// Checks sig over a digest of md (PKCS#1 v1.5 for RSA keys) with OpenSSL.
bool OpensslVerify(EVP_PKEY *pkey, const EVP_MD *md, const Bytes &digest, const Bytes &sig);

}  // namespace qv::testing

#endif
