// The glue's RSA encodings with the key shapes callers hold (public
// exponents 3 and 65537; moduli of 1025, 2048 and 3072 bits; whole records
// and records of N, e and d alone), the published PKCS#1 v1.5 encryption
// vectors, and what the encodings answer for keys that cannot run the
// private operation and for values not below N. OpenSSL (the library) is
// the other side of every exchange.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <functional>
#include <string>

#include "glue/rsa_glue_fixture_test.h"
#include "matrixs.h"
#include "openssl_keys.h"
#include "ops/handle_fixture_test.h"

namespace {

using namespace qv::testing;

struct CtxFree {
  void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

enum class Evp { kSign, kVerify, kEncrypt, kDecrypt };

// An OpenSSL context for one operation with SHA-256 (PSS salt and OAEP
// hash included) under padding.
PkeyCtx EvpCtx(EVP_PKEY *pkey, Evp op, int padding) {
  PkeyCtx ctx(EVP_PKEY_CTX_new(pkey, nullptr));
  const int init = op == Evp::kSign      ? EVP_PKEY_sign_init(ctx.get())
                   : op == Evp::kVerify  ? EVP_PKEY_verify_init(ctx.get())
                   : op == Evp::kEncrypt ? EVP_PKEY_encrypt_init(ctx.get())
                                         : EVP_PKEY_decrypt_init(ctx.get());
  EXPECT_EQ(init, 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding), 1);
  if (op == Evp::kSign || op == Evp::kVerify) {
    EXPECT_EQ(EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()), 1);
  }
  if (padding == RSA_PKCS1_PSS_PADDING) {
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), RSA_PSS_SALTLEN_DIGEST), 1);
  }
  if (padding == RSA_PKCS1_OAEP_PADDING) {
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()), 1);
  }
  return ctx;
}

// Sign, encrypt or decrypt in with OpenSSL; empty when it refuses.
Bytes EvpRun(EVP_PKEY *pkey, Evp op, int padding, const Bytes &in) {
  PkeyCtx ctx = EvpCtx(pkey, op, padding);
  size_t len = 0;
  auto run = [&](uint8_t *out) {
    return op == Evp::kSign      ? EVP_PKEY_sign(ctx.get(), out, &len, in.data(), in.size())
           : op == Evp::kEncrypt ? EVP_PKEY_encrypt(ctx.get(), out, &len, in.data(), in.size())
                                 : EVP_PKEY_decrypt(ctx.get(), out, &len, in.data(), in.size());
  };
  if (run(nullptr) != 1) return {};
  Bytes out(len);
  if (run(out.data()) != 1) return {};
  out.resize(len);
  return out;
}

bool EvpVerifies(EVP_PKEY *pkey, int padding, const Bytes &hash, const Bytes &sig) {
  PkeyCtx ctx = EvpCtx(pkey, Evp::kVerify, padding);
  return EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), hash.data(), hash.size()) == 1;
}

// A glue key (SHA-256) of an OpenSSL key: the whole record, or only N, e
// and d, whose primes the private operation deduces.
struct ShapedKey {
  GlueKey key;
  ShapedKey(EVP_PKEY *pkey, bool whole) : key(pkey, 32) {
    if (whole) return;
    for (pstm_int *part : {&key.k.key.p, &key.k.key.q, &key.k.key.dP, &key.k.key.dQ,
                           &key.k.key.qP})
      pstm_clear(part);
  }
};

Bytes Message(size_t len) {
  Bytes m(len);
  for (size_t i = 0; i < len; ++i) m[i] = static_cast<uint8_t>(i * 13 + 5);
  return m;
}

TEST(GlueRsaKeyShapes, EveryEncodingBothWaysWithOpenssl) {
  const char *const kKeys[] = {"rsa1025_e3.pem",  "rsa1025_e65537.pem", "rsa2048_e3.pem",
                               "rsa2048_e65537.pem", "rsa3072_e3.pem", "rsa3072_e65537.pem"};
  const Bytes hash = OpensslDigest("SHA256", FromHex("6b6579207368617065"));
  for (const char *file : kKeys) {
    const Pkey pkey = LoadPemKey(std::string(QV_RSA_KEYS) + "/" + file);
    EVP_PKEY *const pk = pkey.get();
    for (bool whole : {true, false}) {
      SCOPED_TRACE(std::string(file) + (whole ? ", whole record" : ", N, e and d only"));
      ShapedKey shaped(pk, whole);
      matrixs_rsa_key *const key = &shaped.key;
      const uint32_t k = shaped.key.size();
      ASSERT_EQ(k, static_cast<uint32_t>(EVP_PKEY_get_size(pk)));

      // Signatures: ours verified by OpenSSL, OpenSSL's by us.
      Bytes sig(k);
      ASSERT_EQ(matrixs_rsa_rsassa_pkcs1_v15_sign(key, 2, hash.data(), 32, sig.data()), 0);
      EXPECT_TRUE(EvpVerifies(pk, RSA_PKCS1_PADDING, hash, sig)) << "PKCS#1 v1.5";
      EXPECT_EQ(matrixs_rsa_rsassa_pkcs1_v15_verify(
                    key, 1, hash.data(), 32, EvpRun(pk, Evp::kSign, RSA_PKCS1_PADDING, hash).data()),
                0);
      ASSERT_EQ(matrixs_rsa_rsassa_pss_sign(key, 0, hash.data(), 32, nullptr, 0, sig.data(), nullptr),
                0);
      EXPECT_TRUE(EvpVerifies(pk, RSA_PKCS1_PSS_PADDING, hash, sig)) << "PSS";
      EXPECT_EQ(matrixs_rsa_rsassa_pss_verify(
                    key, 1, hash.data(), 32, nullptr, 0,
                    EvpRun(pk, Evp::kSign, RSA_PKCS1_PSS_PADDING, hash).data()),
                0);

      // Encryption with the longest message each padding takes.
      const struct {
        const char *what;
        int padding;
        size_t msglen;
      } encodings[] = {{"OAEP SHA-256", RSA_PKCS1_OAEP_PADDING, k - 2 * 32 - 2},
                       {"PKCS#1 v1.5", RSA_PKCS1_PADDING, k - 11}};
      for (const auto &c : encodings) {
        SCOPED_TRACE(c.what);
        const bool oaep = c.padding == RSA_PKCS1_OAEP_PADDING;
        const Bytes msg = Message(c.msglen);
        Bytes ct(k);
        ASSERT_EQ(oaep ? matrixs_rsa_rsaes_oaep_encrypt(key, 1, msg.data(), msg.size(), nullptr,
                                                        0, ct.data(), nullptr)
                       : matrixs_rsa_rsaes_pkcs1_v15_encrypt(key, 1, msg.data(), msg.size(),
                                                             ct.data(), nullptr),
                  0);
        EXPECT_EQ(ToHex(EvpRun(pk, Evp::kDecrypt, c.padding, ct)), ToHex(msg));
        const Bytes theirs = EvpRun(pk, Evp::kEncrypt, c.padding, msg);
        ASSERT_EQ(theirs.size(), k);
        Bytes out(k);
        uint32_t len = k;
        ASSERT_EQ(oaep ? matrixs_rsa_rsaes_oaep_decrypt(key, 0, theirs.data(), k, nullptr, 0,
                                                        out.data(), &len)
                       : matrixs_rsa_rsaes_pkcs1_v15_decrypt(key, 2, theirs.data(), k,
                                                             out.data(), &len),
                  0);
        EXPECT_EQ(ToHex(Bytes(out.begin(), out.begin() + len)), ToHex(msg));
      }
    }
  }
}

// The 300 examples of pkcs1v15crypt-vectors.txt: fifteen keys of 1024 to
// 1031, 1536 and 2048 bits. Each published ciphertext decrypts to its
// message, and the type-2 block made of the published seed, raised to e,
// is the published ciphertext.
TEST(GlueRsaes, PublishedPkcs1v15EncryptionVectors) {
  ForEachKeyedExample(
      "pkcs1v15crypt-vectors.txt", "Encryption", 300, 20, 20,
      [](const KeyedExample &ex, matrixs_rsa_key *key) {
        const uint32_t k = key->key.size;
        const Bytes msg = ex.record.at("Message"), seed = ex.record.at("Seed"),
                    ct = ex.record.at("Encryption");
        ASSERT_EQ(ct.size(), k);
        Bytes out(k);
        uint32_t len = k;
        ASSERT_EQ(matrixs_rsa_rsaes_pkcs1_v15_decrypt(key, 2, ct.data(), k, out.data(), &len), 0);
        EXPECT_EQ(ToHex(Bytes(out.begin(), out.begin() + len)), ToHex(msg));
        const Bytes block = Concat(Concat(FromHex("0002"), seed), Concat(FromHex("00"), msg));
        ASSERT_EQ(block.size(), k);
        len = k;
        ASSERT_EQ(matrixs_rsa_public(key, block.data(), k, out.data(), &len), 0);
        EXPECT_EQ(ToHex(out), ToHex(ct));
      });
}

// A key without the private parts, or whose d does not belong to its e,
// and a signature or ciphertext not below N are refused with the bad-input
// code, and nothing is written: before, the glue answered -1 or -6 (the big
// integer's codes), and signed with a d of another e, giving a signature
// that its own verification refused.
TEST(GlueRsa, UnusableKeysAndValuesPastTheModulusGiveBadInput) {
  PublishedKey good(32);
  const uint32_t k = 128;
  const Bytes n = PstmBytes(good.k.key.N), e = PstmBytes(good.k.key.e);
  Bytes other_d = PstmBytes(good.k.key.d);
  other_d.back() ^= 0x02;
  matrixs_rsa_key public_only{}, wrong_d{};
  for (matrixs_rsa_key *key : {&public_only, &wrong_d}) {
    SetPstm(&key->key.N, n);
    SetPstm(&key->key.e, e);
    key->key.size = k;
    key->md.kind = 32;
  }
  SetPstm(&wrong_d.key.d, other_d);

  const Bytes hash(32, 0x61), msg(20, 0x62);
  // A ciphertext and a signature that the good key accepts.
  Bytes ct(k), sig(k);
  ASSERT_EQ(matrixs_rsa_rsaes_pkcs1_v15_encrypt(&good.k, 1, msg.data(), 20, ct.data(), nullptr), 0);
  ASSERT_EQ(matrixs_rsa_rsassa_pkcs1_v15_sign(&good.k, 2, hash.data(), 32, sig.data()), 0);
  const Bytes all_ones(k, 0xFF);

  using Call = std::function<int(matrixs_rsa_key *, const Bytes &in, uint8_t *out)>;
  const Call v15_decrypt = [&](matrixs_rsa_key *key, const Bytes &in, uint8_t *out) {
    uint32_t len = k;
    return matrixs_rsa_rsaes_pkcs1_v15_decrypt(key, 2, in.data(), k, out, &len);
  };
  const Call oaep_decrypt = [&](matrixs_rsa_key *key, const Bytes &in, uint8_t *out) {
    uint32_t len = k;
    return matrixs_rsa_rsaes_oaep_decrypt(key, 0, in.data(), k, nullptr, 0, out, &len);
  };
  const Call kPrivateUses[] = {
      [&](matrixs_rsa_key *key, const Bytes &, uint8_t *out) {
        return matrixs_rsa_rsassa_pkcs1_v15_sign(key, 2, hash.data(), 32, out);
      },
      [&](matrixs_rsa_key *key, const Bytes &, uint8_t *out) {
        return matrixs_rsa_rsassa_pss_sign(key, 0, hash.data(), 32, nullptr, 0, out, nullptr);
      },
      [&](matrixs_rsa_key *key, const Bytes &, uint8_t *out) {
        return matrixs_rsa_rsaes_pkcs1_v15_encrypt(key, 0, msg.data(), 20, out, nullptr);
      },
      [&](matrixs_rsa_key *key, const Bytes &, uint8_t *out) {
        return matrixs_rsa_rsaes_oaep_encrypt(key, 0, msg.data(), 20, nullptr, 0, out, nullptr);
      },
      v15_decrypt,
      oaep_decrypt,
  };
  for (size_t i = 0; i < std::size(kPrivateUses); ++i) {
    for (auto [what, key] : {std::pair{"public key only", &public_only}, {"d of another e", &wrong_d}}) {
      SCOPED_TRACE(std::string(what) + ", private use " + std::to_string(i));
      Bytes out(k, 0xEE);
      EXPECT_EQ(kPrivateUses[i](key, ct, out.data()), kBadInput);
      EXPECT_EQ(out, Bytes(k, 0xEE)) << "nothing written";
    }
  }

  // Values not below N, for the decoders of either direction.
  const Call kDecoders[] = {
      [&](matrixs_rsa_key *key, const Bytes &in, uint8_t *) {
        return matrixs_rsa_rsassa_pkcs1_v15_verify(key, 1, hash.data(), 32, in.data());
      },
      [&](matrixs_rsa_key *key, const Bytes &in, uint8_t *) {
        return matrixs_rsa_rsassa_pss_verify(key, 1, hash.data(), 32, nullptr, 0, in.data());
      },
      v15_decrypt,
      oaep_decrypt,
      [&](matrixs_rsa_key *key, const Bytes &in, uint8_t *out) {
        uint32_t len = k;
        return matrixs_rsa_rsaes_pkcs1_v15_decrypt(key, 1, in.data(), k, out, &len);
      },
  };
  for (size_t i = 0; i < std::size(kDecoders); ++i) {
    for (auto [what, value] : {std::pair{"N itself", &n}, {"all ones", &all_ones}}) {
      SCOPED_TRACE(std::string(what) + ", decoder " + std::to_string(i));
      Bytes out(k, 0xEE);
      EXPECT_EQ(kDecoders[i](&good.k, *value, out.data()), kBadInput);
      EXPECT_EQ(out, Bytes(k, 0xEE)) << "nothing written";
    }
  }
  // The values below N that the same calls take.
  EXPECT_EQ(kDecoders[0](&good.k, sig, nullptr), 0);
  Bytes out(k);
  EXPECT_EQ(kDecoders[2](&good.k, ct, out.data()), 0);
  psRsaClearKey(&public_only.key);
  psRsaClearKey(&wrong_d.key);
}

}  // namespace
