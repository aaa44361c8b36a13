// An operation handle that closes itself, and the runs the class tests share.
#ifndef QV_CRYPTO_HANDLE_FIXTURE_TEST_H
#define QV_CRYPTO_HANDLE_FIXTURE_TEST_H

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "qv_pf_cp.h"
#include "vector_file.h"

namespace qv::testing {

class Handle {
 public:
  Handle(uint32_t cls, uint32_t alg) { EXPECT_EQ(qv_pf_cp_open(&h_, cls, alg), 0); }
  ~Handle() { qv_pf_cp_close(h_); }
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
  operator qv_pf_cp_handle *() const { return h_; }

 private:
  qv_pf_cp_handle *h_ = nullptr;
};

// Feeds msg to update in pieces of `piece` bytes (0: one call).
template <typename Update>
void Feed(const Bytes &msg, size_t piece, Update update) {
  if (piece == 0) piece = msg.size() + 1;
  for (size_t off = 0; off < msg.size(); off += piece) {
    ASSERT_EQ(update(msg.data() + off, static_cast<uint32_t>(std::min(piece, msg.size() - off))), 0);
  }
}

// The digest OpenSSL computes under a name such as "SHA256" or "SHA-1".
inline Bytes OpensslDigest(const std::string &name, const Bytes &msg) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned len = 0;
  EVP_Digest(msg.data(), msg.size(), out.data(), &len, EVP_get_digestbyname(name.c_str()),
             nullptr);
  out.resize(len);
  return out;
}

// OpenSSL's tag of an AEAD message (`name` such as "AES-128-GCM"; CCM
// declares its lengths first), its ciphertext in *ct.
inline Bytes OpensslAeadTag(const char *name, bool ccm, const Bytes &key, const Bytes &nonce,
                     uint32_t taglen, const Bytes &aad, const Bytes &msg, Bytes *ct) {
  EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  EXPECT_EQ(EVP_EncryptInit_ex2(ctx, cipher, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(nonce.size()),
                                nullptr),
            1);
  if (ccm) {
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, taglen, nullptr), 1);
  }
  EXPECT_EQ(EVP_EncryptInit_ex2(ctx, nullptr, key.data(), nonce.data(), nullptr), 1);
  int n = 0;
  if (ccm) {
    EXPECT_EQ(EVP_EncryptUpdate(ctx, nullptr, &n, nullptr, static_cast<int>(msg.size())), 1);
  }
  EXPECT_EQ(EVP_EncryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size())), 1);
  ct->assign(msg.size() + 16, 0);
  // The message is given even when empty (CCM ends it there).
  const uint8_t none = 0;
  EXPECT_EQ(EVP_EncryptUpdate(ctx, ct->data(), &n, msg.empty() ? &none : msg.data(),
                              static_cast<int>(msg.size())),
            1);
  int last = 0;
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, ct->data() + n, &last), 1);
  ct->resize(static_cast<size_t>(n + last));
  Bytes tag(taglen);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(taglen), tag.data()),
            1);
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  return tag;
}

inline Bytes Concat(const Bytes &a, const Bytes &b) {
  Bytes r = a;
  r.insert(r.end(), b.begin(), b.end());
  return r;
}

}  // namespace qv::testing

#endif
