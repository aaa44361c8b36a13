// Several threads sign, verify, encrypt and decrypt with the same glue keys
// at the same time, half of them drawing from the process-wide generator
// and half from generators of their own: every result must be right (each
// thread checks its own, OpenSSL checks the signatures afterwards), and the
// ThreadSanitizer tree must see no race on the keys, the generator or the
// caches the RSA code keeps per thread.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <string>
#include <thread>
#include <vector>

#include "glue/rsa_glue_fixture_test.h"
#include "matrixs.h"
#include "openssl_keys.h"

namespace {

using namespace qv::testing;

constexpr int kThreads = 4;
constexpr int kRounds = 6;

struct Outcome {
  std::vector<Bytes> hashes, sigs;  // PKCS#1 v1.5 signatures by the 2048-bit key
  int failures = 0;
};

void Work(int id, matrixs_rsa_key *big, matrixs_rsa_key *small, Outcome *outcome) {
  FixedGenerator own;
  mbedtls_ctr_drbg_context *gen = id % 2 == 0 ? nullptr : &own.ctx;
  for (int round = 0; round < kRounds; ++round) {
    matrixs_rsa_key *key = round % 2 == 0 ? big : small;
    const uint32_t k = key->key.size;
    const Bytes hash(32, static_cast<uint8_t>(16 * id + round));
    Bytes sig(k), ct(k), out(k);
    uint32_t len = k;
    const Bytes msg(20, static_cast<uint8_t>(id));
    bool ok = matrixs_rsa_rsassa_pkcs1_v15_sign(key, 2, hash.data(), 32, sig.data()) == 0 &&
              matrixs_rsa_rsassa_pkcs1_v15_verify(key, 1, hash.data(), 32, sig.data()) == 0;
    if (ok && key == big) {
      outcome->hashes.push_back(hash);
      outcome->sigs.push_back(sig);
    }
    ok = ok &&
         matrixs_rsa_rsassa_pss_sign(key, 0, hash.data(), 32, nullptr, 0, sig.data(), gen) == 0 &&
         matrixs_rsa_rsassa_pss_verify(key, 1, hash.data(), 32, nullptr, 0, sig.data()) == 0 &&
         matrixs_rsa_rsaes_oaep_encrypt(key, 1, msg.data(), 20, nullptr, 0, ct.data(), gen) == 0 &&
         matrixs_rsa_rsaes_oaep_decrypt(key, 0, ct.data(), k, nullptr, 0, out.data(), &len) == 0 &&
         Bytes(out.begin(), out.begin() + len) == msg;
    if (!ok) ++outcome->failures;
  }
}

TEST(GlueRsaConcurrent, ThreadsShareKeys) {
  const Pkey big_pkey = LoadPemKey(std::string(QV_RSA_KEYS) + "/rsa2048_e65537.pem");
  const Pkey small_pkey = LoadPemKey(std::string(QV_RSA_KEYS) + "/rsa1025_e3.pem");
  GlueKey big(big_pkey.get(), 32), small(small_pkey.get(), 32);
  std::vector<Outcome> outcomes(kThreads);
  std::vector<std::thread> threads;
  for (int id = 0; id < kThreads; ++id)
    threads.emplace_back(Work, id, &big, &small, &outcomes[id]);
  for (std::thread &t : threads) t.join();

  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(big_pkey.get(), nullptr);
  ASSERT_EQ(EVP_PKEY_verify_init(ctx), 1);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
  for (int id = 0; id < kThreads; ++id) {
    SCOPED_TRACE("thread " + std::to_string(id));
    EXPECT_EQ(outcomes[id].failures, 0);
    ASSERT_EQ(outcomes[id].sigs.size(), size_t(kRounds / 2));
    for (size_t i = 0; i < outcomes[id].sigs.size(); ++i) {
      const Bytes &sig = outcomes[id].sigs[i], &hash = outcomes[id].hashes[i];
      EXPECT_EQ(EVP_PKEY_verify(ctx, sig.data(), sig.size(), hash.data(), hash.size()), 1);
    }
  }
  EVP_PKEY_CTX_free(ctx);
}

}  // namespace
