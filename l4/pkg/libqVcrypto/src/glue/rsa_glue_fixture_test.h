// What the glue's RSA tests share: key records from OpenSSL keys and from
// the published PKCS#1 example files, and a generator with fixed output.
#ifndef QV_CRYPTO_GLUE_RSA_GLUE_FIXTURE_TEST_H
#define QV_CRYPTO_GLUE_RSA_GLUE_FIXTURE_TEST_H

#include <mbedtls/ctr_drbg.h>
#include <openssl/evp.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "matrixs.h"
#include "openssl_keys.h"

namespace qv::testing {

constexpr int kBadInput = MATRIXS_ERR_RSA_BAD_INPUT;
constexpr int kBadPadding = MATRIXS_ERR_RSA_INVALID_PADDING;
constexpr int kVerifyFailed = MATRIXS_ERR_RSA_VERIFY_FAILED;
constexpr int kTooLarge = MATRIXS_ERR_RSA_OUTPUT_TOO_LARGE;

// A glue key that clears its record.
struct GlueKey {
  matrixs_rsa_key k{};
  GlueKey(EVP_PKEY *pkey, uint32_t md_kind) {
    RsaRecordFromPkey(pkey, &k.key);
    k.md.kind = md_kind;
  }
  ~GlueKey() { psRsaClearKey(&k.key); }
  GlueKey(const GlueKey &) = delete;
  GlueKey &operator=(const GlueKey &) = delete;
  uint32_t size() const { return k.key.size; }
  matrixs_rsa_key *operator&() { return &k; }
};

// The examples of a PKCS#1 example file under asymmetric/RSA/ of the
// vectors package (pkcs-1v2-1d2-vec/pss-vect.txt, oaep-vect.txt,
// pkcs1v15crypt-vectors.txt): each key's parts ("Modulus", "e", "d",
// "Prime 1", "Prime 2") with each of its records, a record ending at its
// `last` section.
struct KeyedExample {
  std::map<std::string, Bytes> key, record;
};
std::vector<KeyedExample> ReadKeyedExamples(const std::string &relative_path,
                                            const std::string &last);

// Loads N, e, d, p and q of an example's key into key (size set).
void KeyFromParts(const std::map<std::string, Bytes> &parts, matrixs_rsa_key *key);

// Runs check on each of the count examples of a keyed file (per_key to a
// key), with its key loaded (digest kind md_kind) and cleared afterwards,
// under a trace naming the example "key.record".
void ForEachKeyedExample(const std::string &relative_path, const std::string &last, size_t count,
                         size_t per_key, uint32_t md_kind,
                         const std::function<void(const KeyedExample &, matrixs_rsa_key *)> &check);

// The 1024-bit key of the first published OAEP example, with the digest
// kind of md_kind: a fixed key, so that damaged input is the same on every
// run.
struct PublishedKey {
  matrixs_rsa_key k{};
  explicit PublishedKey(uint32_t md_kind);
  ~PublishedKey() { psRsaClearKey(&k.key); }
  PublishedKey(const PublishedKey &) = delete;
  PublishedKey &operator=(const PublishedKey &) = delete;
  matrixs_rsa_key *operator&() { return &k; }
};

// A caller's generator seeded with fixed bytes: the same padding and salts
// on every run.
struct FixedGenerator {
  mbedtls_ctr_drbg_context ctx;
  FixedGenerator();
  ~FixedGenerator() { mbedtls_ctr_drbg_free(&ctx); }
  FixedGenerator(const FixedGenerator &) = delete;
  FixedGenerator &operator=(const FixedGenerator &) = delete;
};

}  // namespace qv::testing

#endif
