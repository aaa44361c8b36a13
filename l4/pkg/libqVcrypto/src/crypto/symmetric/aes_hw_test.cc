#include <gtest/gtest.h>

#include "crypto/symmetric/aes_core.h"
#include "crypto/symmetric/aes_hw.h"
#include "crypto/symmetric/ctr_blocks.h"
#include "ps_aes.h"
#include "ps_platform.h"
#include "vector_file.h"

namespace {

using qv::testing::Bytes;
using qv::testing::ToHex;

// The AES-instruction path must give the table path's bytes: single blocks
// and counter runs across carries out of the low word and out of all 128
// bits, for every key size.
TEST(AesHardware, SameBytesAsTheTablePath) {
  if (!qv::aes::HaveAesInstructions()) GTEST_SKIP() << "no AES instructions on this CPU";
  const Bytes counters[] = {
      Bytes(16, 0),
      qv::testing::FromHex("0000000000000000fffffffffffffffa"),
      qv::testing::FromHex("fffffffffffffffffffffffffffffffd"),
  };
  for (uint32_t keylen : {16u, 24u, 32u}) {
    Bytes key(keylen);
    ASSERT_EQ(psGetEntropy(key.data(), keylen, nullptr), static_cast<int>(keylen));
    psAesKey_t k;
    ASSERT_EQ(psAesInitKey(key.data(), keylen, &k), 0);
    Bytes block(16, 0x3c), hw(16), sw(16);
    qv::aes::HwEncryptBlock(&k, block.data(), hw.data());
    qv::aes::EncryptBlock(k.eK, k.Nr, qv::aes::kZeroMask, block.data(), sw.data());
    EXPECT_EQ(ToHex(hw), ToHex(sw));
    qv::aes::HwDecryptBlock(&k, block.data(), hw.data());
    qv::aes::DecryptBlock(k.dK, k.Nr, qv::aes::kZeroMask, block.data(), sw.data());
    EXPECT_EQ(ToHex(hw), ToHex(sw));
    for (const Bytes &start : counters) {
      for (size_t blocks : {1u, 3u, 4u, 7u, 8u, 9u, 12u, 13u, 17u}) {
        SCOPED_TRACE(ToHex(start) + " x" + std::to_string(blocks));
        Bytes in(16 * blocks);
        for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i);
        Bytes c1 = start, c2 = start, o1(in.size()), o2(in.size()), l1(16), l2(16);
        qv::aes::HwCtrXorBlocks(&k, c1.data(), in.data(), o1.data(), blocks, l1.data());
        qv::aes::SoftCtrXorBlocks(&k, c2.data(), in.data(), o2.data(), blocks, l2.data());
        EXPECT_EQ(ToHex(o1), ToHex(o2));
        EXPECT_EQ(ToHex(c1), ToHex(c2));
        EXPECT_EQ(ToHex(l1), ToHex(l2));
      }
    }
  }
}

}  // namespace
