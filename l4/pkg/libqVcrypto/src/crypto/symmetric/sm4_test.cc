/*
 * Tests the SM4 block functions against published examples in both directions, and the handling of
 * bad arguments. One key setup yields 32 round keys that serve encryption and decryption alike, so
 * the tests pass the same rk to both.
 */
#include <gtest/gtest.h>

#include "ps_sm4.h"
#include "vector_file.h"

namespace {

using qv::testing::Bytes;
using qv::testing::FromHex;
using qv::testing::ToHex;

TEST(Sm4, StandardExamplesEcb) {
  for (const auto &v : qv::testing::ReadVectorFile("ciphers/SM4/draft-ribose-cfrg-sm4-10-ecb.txt",
                                                   "COUNT")) {
    SCOPED_TRACE(v.Where());
    const Bytes key = v.Hex("KEY"), pt = v.Hex("PLAINTEXT"), ct = v.Hex("CIPHERTEXT");
    uint32_t rk[32];
    ASSERT_EQ(psSm4InitKey(key.data(), 16, rk), 0);
    Bytes out(pt.size()), back(pt.size());
    for (size_t i = 0; i < pt.size(); i += 16) {
      psSm4EncryptBlock(pt.data() + i, out.data() + i, rk);
      psSm4DecryptBlock(out.data() + i, back.data() + i, rk);
    }
    EXPECT_EQ(ToHex(out), ToHex(ct));
    EXPECT_EQ(ToHex(back), ToHex(pt));
  }
}

TEST(Sm4, MillionfoldIteratedEncryption) {
  // GB/T 32907 example 2.
  Bytes block = FromHex("0123456789abcdeffedcba9876543210");
  uint32_t rk[32];
  // The example uses the same 16 bytes as key and plaintext, so the key is expanded before the
  // loop overwrites block.
  ASSERT_EQ(psSm4InitKey(block.data(), 16, rk), 0);
  // Input and output are the same buffer, which also covers in-place use.
  for (int i = 0; i < 1000000; ++i) psSm4EncryptBlock(block.data(), block.data(), rk);
  EXPECT_EQ(ToHex(block), "595298c7c6fd271f0402f804c33d3f66");
  for (int i = 0; i < 1000000; ++i) psSm4DecryptBlock(block.data(), block.data(), rk);
  EXPECT_EQ(ToHex(block), "0123456789abcdeffedcba9876543210");
}

TEST(Sm4, KeySetupErrorsAndNullBlocks) {
  // 24 bytes are enough for every length tried below, so the refusals come from the length
  // argument alone.
  const Bytes key(24, 1);
  uint32_t rk[32];
  EXPECT_EQ(psSm4InitKey(key.data(), 24, rk), -21);
  EXPECT_EQ(psSm4InitKey(key.data(), 15, rk), -21);
  EXPECT_EQ(psSm4InitKey(nullptr, 16, rk), -6);
  EXPECT_EQ(psSm4InitKey(key.data(), 16, nullptr), -6);
  ASSERT_EQ(psSm4InitKey(key.data(), 16, rk), 0);
  uint8_t out[16] = {};
  // With a null argument the block functions must leave the output alone, so out stays all zero.
  psSm4EncryptBlock(nullptr, out, rk);
  psSm4DecryptBlock(out, out, nullptr);
  EXPECT_EQ(ToHex(out, 16), std::string(32, '0'));
}

}  // namespace
