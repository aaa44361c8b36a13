#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <string.h>

#include <string>
#include <vector>

#include "ps_aes.h"
#include "ps_platform.h"
#include "vector_file.h"

namespace {

using qv::testing::Bytes;
using qv::testing::FromHex;
using qv::testing::ReadVectorFile;
using qv::testing::ToHex;

// OpenSSL's AES-CTR keystream of n bytes from counter block iv.
Bytes OpensslKeystream(const Bytes &key, const Bytes &iv, size_t n) {
  const EVP_CIPHER *cipher = key.size() == 16   ? EVP_aes_128_ctr()
                             : key.size() == 24 ? EVP_aes_192_ctr()
                                                : EVP_aes_256_ctr();
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv.data());
  Bytes zeros(n, 0), out(n + 16);
  int len = 0;
  EVP_EncryptUpdate(ctx, out.data(), &len, zeros.data(), static_cast<int>(n));
  EVP_CIPHER_CTX_free(ctx);
  out.resize(n);
  return out;
}

// Enciphers pt with the context in pieces of the given sizes (cycled).
Bytes CtrInPieces(psAesCtrContext_t *ctx, const Bytes &pt, const std::vector<int> &pieces) {
  Bytes out(pt.size());
  size_t done = 0;
  for (size_t i = 0; done < pt.size(); ++i) {
    const size_t n = std::min<size_t>(pieces[i % pieces.size()], pt.size() - done);
    EXPECT_EQ(psAesEncryptCTR(ctx, pt.data() + done, out.data() + done, static_cast<int>(n)), 0);
    done += n;
  }
  return out;
}

struct CtrVector {
  std::string where;
  Bytes key, iv, pt, ct;
};

std::vector<CtrVector> PublishedVectors() {
  std::vector<CtrVector> all;
  // SP 800-38A F.5.1 and F.5.5 (CTR-AES128.Encrypt, CTR-AES256.Encrypt).
  const Bytes sp_pt = FromHex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const Bytes sp_ctr = FromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  all.push_back({"SP 800-38A F.5.1", FromHex("2b7e151628aed2a6abf7158809cf4f3c"), sp_ctr, sp_pt,
                 FromHex("874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
                         "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee")});
  all.push_back({"SP 800-38A F.5.5",
                 FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"),
                 sp_ctr, sp_pt,
                 FromHex("601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
                         "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6")});
  for (const char *file : {"aes-128-ctr.txt", "aes-192-ctr.txt", "aes-256-ctr.txt"}) {
    for (const auto &v : ReadVectorFile(std::string("ciphers/AES/CTR/") + file, "COUNT")) {
      all.push_back({v.Where(), v.Hex("KEY"), v.Hex("IV"), v.Hex("PLAINTEXT"), v.Hex("CIPHERTEXT")});
    }
  }
  return all;
}

TEST(AesCtr, PublishedVectorsWholeAndSplit) {
  const std::vector<std::vector<int>> splits = {{1 << 20}, {1}, {15}, {17}, {33}, {5, 16, 3}};
  for (const auto &v : PublishedVectors()) {
    SCOPED_TRACE(v.where);
    for (const auto &split : splits) {
      psAesCtrContext_t ctx;
      ASSERT_EQ(psAesInitCTR(&ctx, v.key.data(), static_cast<uint32_t>(v.key.size()), v.iv.data()),
                0);
      EXPECT_EQ(ToHex(CtrInPieces(&ctx, v.pt, split)), ToHex(v.ct)) << "first piece " << split[0];
      // Deciphering is the same call.
      ASSERT_EQ(psAesSetParamsCTR(&ctx, 0, v.iv.data()), 0);
      EXPECT_EQ(ToHex(CtrInPieces(&ctx, v.ct, split)), ToHex(v.pt));
    }
  }
}

TEST(AesCtr, KeystreamFromAnyByteOffsetMatchesOpenssl) {
  Bytes key(32), counter(16);
  ASSERT_EQ(psGetEntropy(key.data(), 32, nullptr), 32);
  ASSERT_EQ(psGetEntropy(counter.data(), 16, nullptr), 16);
  counter[15] = 0xFE;  // the run crosses a carry out of the low bytes
  counter[14] = 0xFF;
  const Bytes reference = OpensslKeystream(key, counter, 200);
  psAesCtrContext_t ctx;
  ASSERT_EQ(psAesInitCTR(&ctx, key.data(), 32, counter.data()), 0);
  // Offsets of 16 and more are taken as whole blocks plus the remainder.
  for (uint32_t offset = 0; offset < 72; ++offset) {
    SCOPED_TRACE(offset);
    ASSERT_EQ(psAesSetParamsCTR(&ctx, offset, counter.data()), 0);
    EXPECT_LT(ctx.position, 16);
    const Bytes zeros(100, 0);
    const Bytes got = CtrInPieces(&ctx, zeros, {7, 16, 1, 40});
    EXPECT_EQ(ToHex(got), ToHex(Bytes(reference.begin() + offset, reference.begin() + offset + 100)));
  }
}

TEST(AesCtr, CounterWrapsAndEmptyCallChangesNothing) {
  const Bytes key(16, 7), ones(16, 0xFF);
  psAesCtrContext_t ctx;
  ASSERT_EQ(psAesInitCTR(&ctx, key.data(), 16, ones.data()), 0);
  uint8_t buf[3] = {};
  ASSERT_EQ(psAesEncryptCTR(&ctx, buf, buf, 3), 0);
  EXPECT_EQ(ToHex(ctx.counter, 16), std::string(32, '0'));
  EXPECT_EQ(ctx.position, 3);

  const psAesCtrContext_t before = ctx;
  EXPECT_EQ(psAesEncryptCTR(&ctx, buf, buf, 0), 0);
  EXPECT_EQ(memcmp(&before, &ctx, sizeof ctx), 0);
  EXPECT_NE(psAesEncryptCTR(&ctx, buf, buf, -1), 0);
  EXPECT_EQ(memcmp(&before, &ctx, sizeof ctx), 0);
}

TEST(AesCtr, InitRefusesBadKeys) {
  const Bytes key(32, 1), iv(16, 2);
  psAesCtrContext_t ctx;
  for (uint32_t len : {0u, 8u, 20u, 33u}) EXPECT_EQ(psAesInitCTR(&ctx, key.data(), len, iv.data()), -1);
  EXPECT_EQ(psAesInitCTR(&ctx, nullptr, 16, iv.data()), -1);
  for (uint32_t len : {16u, 24u, 32u}) EXPECT_EQ(psAesInitCTR(&ctx, key.data(), len, iv.data()), 0);
}

}  // namespace
