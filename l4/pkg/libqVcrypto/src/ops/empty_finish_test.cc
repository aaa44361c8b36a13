// A finish with nothing left, in every class: it reports as written exactly
// the bytes it wrote (none for a cipher or an authenticated message whose
// data all went through update or that has none; the digest or MAC of what
// came before for the others) and writes nothing past them. What the
// operations produce is OpenSSL's.
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <string>

#include "ops/handle_fixture_test.h"

namespace {

using namespace qv::testing;

// The caller's buffer before the finish: a pattern no output is made of.
constexpr uint8_t kUnwritten = 0xA5;
constexpr uint32_t kRoom = 64;

// The finish reported `reported` bytes of `buffer` (kRoom, kUnwritten
// before the call): they must be `want`, and the rest untouched.
void ExpectWrote(const Bytes &buffer, uint32_t reported, const Bytes &want) {
  EXPECT_EQ(reported, want.size()) << "the length reported as written";
  EXPECT_EQ(ToHex(Bytes(buffer.begin(), buffer.begin() + std::min<size_t>(want.size(), kRoom))),
            ToHex(want));
  for (size_t i = want.size(); i < buffer.size(); ++i) {
    ASSERT_EQ(buffer[i], kUnwritten) << "byte " << i << " written past the output";
  }
}

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 29);
  return b;
}

// OpenSSL's cipher `name` over `in`, without padding.
Bytes OpensslCipher(const char *name, const Bytes &key, const Bytes &iv, const Bytes &in) {
  EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  EXPECT_NE(cipher, nullptr) << name;
  if (cipher == nullptr) return {};
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  EXPECT_EQ(EVP_EncryptInit_ex2(ctx, cipher, key.data(), iv.empty() ? nullptr : iv.data(),
                                nullptr),
            1);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  Bytes out(in.size() + 32);
  int n = 0, last = 0;
  EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + n, &last), 1);
  out.resize(static_cast<size_t>(n + last));
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  return out;
}

// OpenSSL's MAC `name` ("HMAC" with a digest, "CMAC" with a cipher) of msg.
Bytes OpensslMac(const char *name, const char *param, const char *value, const Bytes &key,
                 const Bytes &msg) {
  EVP_MAC *mac = EVP_MAC_fetch(nullptr, name, nullptr);
  EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(mac);
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(param, const_cast<char *>(value), 0),
                         OSSL_PARAM_construct_end()};
  EXPECT_EQ(EVP_MAC_init(ctx, key.data(), key.size(), params), 1) << name << " " << value;
  EXPECT_EQ(EVP_MAC_update(ctx, msg.data(), msg.size()), 1);
  Bytes out(EVP_MAX_MD_SIZE);
  size_t n = 0;
  EXPECT_EQ(EVP_MAC_final(ctx, out.data(), &n, out.size()), 1);
  out.resize(n);
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  return out;
}

TEST(FinishWithNothingLeft, DigestsReportTheDigestOfTheEmptyMessage) {
  const struct {
    uint32_t alg;
    const char *openssl;
  } cases[] = {
      {QV_PF_CP_MD_MD5, "MD5"},       {QV_PF_CP_MD_SHA1, "SHA1"},
      {QV_PF_CP_MD_SHA224, "SHA224"}, {QV_PF_CP_MD_SHA256, "SHA256"},
      {QV_PF_CP_MD_SHA384, "SHA384"}, {QV_PF_CP_MD_SHA512, "SHA512"},
      {QV_PF_CP_MD_SM3, "SM3"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.openssl);
    Handle h(QV_PF_CP_CLASS_MD, c.alg);
    ASSERT_EQ(qv_pf_cp_md_start(h), 0);
    Bytes out(kRoom, kUnwritten);
    uint32_t len = kRoom;
    ASSERT_EQ(qv_pf_cp_md_finish(h, out.data(), &len), 0);
    ExpectWrote(out, len, OpensslDigest(c.openssl, {}));
  }
}

TEST(FinishWithNothingLeft, MacsReportTheMacOfTheEmptyMessage) {
  const struct {
    uint32_t alg;
    const char *mac;
    const char *param;
    const char *with;
    size_t keylen;
  } cases[] = {
      {QV_PF_CP_MC_HMAC_SHA256, "HMAC", OSSL_MAC_PARAM_DIGEST, "SHA256", 32},
      {QV_PF_CP_MC_HMAC_SHA512, "HMAC", OSSL_MAC_PARAM_DIGEST, "SHA512", 64},
      {QV_PF_CP_MC_HMAC_SM3, "HMAC", OSSL_MAC_PARAM_DIGEST, "SM3", 20},
      {QV_PF_CP_MC_AES_CMAC, "CMAC", OSSL_MAC_PARAM_CIPHER, "AES-128-CBC", 16},
      {QV_PF_CP_MC_3DES_CMAC, "CMAC", OSSL_MAC_PARAM_CIPHER, "DES-EDE3-CBC", 24},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.mac) + " " + c.with);
    const Bytes key = Pattern(c.keylen, 3);
    Handle h(QV_PF_CP_CLASS_MC, c.alg);
    ASSERT_EQ(qv_pf_cp_mc_start(h, key.data(), key.size(), nullptr, 0), 0);
    Bytes out(kRoom, kUnwritten);
    uint32_t len = kRoom;
    ASSERT_EQ(qv_pf_cp_mc_finish(h, out.data(), &len), 0);
    ExpectWrote(out, len, OpensslMac(c.mac, c.param, c.with, key, {}));
  }
}

// A message of `head` bytes (none, or whole blocks through update), then a
// finish with no input, given as no buffer or as an empty one.
TEST(FinishWithNothingLeft, CiphersReportNothingWritten) {
  const struct {
    uint32_t alg;
    const char *openssl;
    size_t keylen;
    size_t ivlen;
  } ciphers[] = {
      {QV_PF_CP_SC_AES_CTR, "AES-128-CTR", 16, 16},  {QV_PF_CP_SC_AES_CBC, "AES-128-CBC", 16, 16},
      {QV_PF_CP_SC_AES_ECB, "AES-256-ECB", 32, 0},   {QV_PF_CP_SC_3DES_ECB, "DES-EDE3-ECB", 24, 0},
      {QV_PF_CP_SC_3DES_CBC, "DES-EDE3-CBC", 24, 8}, {QV_PF_CP_SC_SM4_CBC, "SM4-CBC", 16, 16},
      {QV_PF_CP_SC_SM4_ECB, "SM4-ECB", 16, 0},
  };
  for (const auto &c : ciphers) {
    for (size_t head : {size_t{0}, size_t{32}}) {
      for (bool no_buffer : {true, false}) {
        SCOPED_TRACE(std::string(c.openssl) + ", " + std::to_string(head) +
                     " bytes through update, " + (no_buffer ? "no input" : "an empty input"));
        const Bytes key = Pattern(c.keylen, 1), iv = Pattern(c.ivlen, 2), msg = Pattern(head, 3);
        Handle h(QV_PF_CP_CLASS_SC, c.alg);
        ASSERT_EQ(qv_pf_cp_sc_start(h, key.data(), key.size(), iv.empty() ? nullptr : iv.data(),
                                    iv.size(), 1),
                  0);
        Bytes updated(head);
        if (head > 0) {
          uint32_t len = head;
          ASSERT_EQ(qv_pf_cp_sc_update(h, msg.data(), head, updated.data(), &len), 0);
        }
        Bytes out(kRoom, kUnwritten);
        uint32_t len = kRoom;
        ASSERT_EQ(qv_pf_cp_sc_finish(h, no_buffer ? nullptr : msg.data(), 0, out.data(), &len), 0);
        ExpectWrote(out, len, {});
        EXPECT_EQ(ToHex(updated), ToHex(OpensslCipher(c.openssl, key, iv, msg)));
      }
    }
  }
}

// Encrypted and decrypted: the tag is OpenSSL's (decrypting, it is accepted),
// the finish reports nothing written.
TEST(FinishWithNothingLeft, AuthenticatedMessagesReportNothingWritten) {
  const struct {
    uint32_t alg;
    const char *openssl;
    bool ccm;
    size_t noncelen;
    uint32_t taglen;
  } modes[] = {
      {QV_PF_CP_AE_AES_GCM, "AES-128-GCM", false, 12, 16},
      {QV_PF_CP_AE_AES_CCM, "AES-128-CCM", true, 13, 8},
  };
  const Bytes key = Pattern(16, 4), aad = Pattern(20, 5);
  for (const auto &m : modes) {
    const Bytes nonce = Pattern(m.noncelen, 6);
    for (size_t head : {size_t{0}, size_t{32}}) {
      Bytes ct;
      const Bytes msg = Pattern(head, 7);
      const Bytes want_tag = OpensslAeadTag(m.openssl, m.ccm, key, nonce, m.taglen, aad, msg, &ct);
      for (bool encrypt : {true, false}) {
        SCOPED_TRACE(std::string(m.openssl) + ", " + std::to_string(head) +
                     " bytes through update, " + (encrypt ? "encrypting" : "decrypting"));
        Handle h(QV_PF_CP_CLASS_AE, m.alg);
        ASSERT_EQ(qv_pf_cp_ae_start(h, key.data(), key.size(), nonce.data(), nonce.size(),
                                    encrypt ? 1 : 0, m.taglen, aad.size(), head),
                  0);
        ASSERT_EQ(qv_pf_cp_ae_update_add(h, aad.data(), aad.size()), 0);
        const Bytes &in = encrypt ? msg : ct;
        Bytes updated(head);
        if (head > 0) {
          uint32_t len = head;
          ASSERT_EQ(qv_pf_cp_ae_update(h, in.data(), head, updated.data(), &len), 0);
        }
        Bytes out(kRoom, kUnwritten);
        uint32_t len = kRoom;
        Bytes tag = encrypt ? Bytes(16, kUnwritten) : want_tag;
        uint32_t taglen = encrypt ? 16 : m.taglen;
        ASSERT_EQ(qv_pf_cp_ae_finish(h, nullptr, 0, out.data(), &len, tag.data(), &taglen), 0);
        ExpectWrote(out, len, {});
        EXPECT_EQ(ToHex(updated), ToHex(encrypt ? ct : msg));
        if (encrypt) {
          ASSERT_EQ(taglen, m.taglen);
          EXPECT_EQ(ToHex(Bytes(tag.begin(), tag.begin() + taglen)), ToHex(want_tag));
        }
      }
    }
  }
}

}  // namespace
