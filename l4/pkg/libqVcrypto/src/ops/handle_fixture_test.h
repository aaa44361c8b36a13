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

inline Bytes Concat(const Bytes &a, const Bytes &b) {
  Bytes r = a;
  r.insert(r.end(), b.begin(), b.end());
  return r;
}

}  // namespace qv::testing

#endif
