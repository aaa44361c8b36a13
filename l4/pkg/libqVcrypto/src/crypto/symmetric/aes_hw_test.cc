#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "crypto/symmetric/aes_core.h"
#include "crypto/symmetric/aes_hw.h"
#include "crypto/symmetric/ctr_blocks.h"
#include "ps_aes.h"
#include "ps_platform.h"
#include "vector_file.h"

namespace {

using qv::testing::Bytes;
using qv::testing::ToHex;

// The detection must say what the CPU does: a child runs the FIPS-197
// appendix C.1 block through the instructions, which either gives the
// published ciphertext or dies on an illegal instruction. (qemu-arm's
// default CPU has the ARMv8 crypto extension, its cortex-a15 has not: the
// armhf tree runs the AES tests under both.)
TEST(AesHardware, DetectionMatchesWhatTheCpuRuns) {
  const Bytes key = qv::testing::FromHex("000102030405060708090a0b0c0d0e0f");
  const Bytes plain = qv::testing::FromHex("00112233445566778899aabbccddeeff");
  const Bytes cipher = qv::testing::FromHex("69c4e0d86a7b0430d8cdb78070b4c55a");
  psAesKey_t k;
  ASSERT_EQ(psAesInitKey(key.data(), 16, &k), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(30);  // a child that hangs ends, so the wait below ends
    uint8_t out[16];
    qv::aes::HwEncryptBlock(&k, plain.data(), out);
    _exit(memcmp(out, cipher.data(), 16) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const bool ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!ran) {
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGILL)
        << "the instructions ran but gave other bytes, or the child ended otherwise (status "
        << status << ")";
  }
  EXPECT_EQ(qv::aes::HaveAesInstructions(), ran);
}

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
    // CBC decryption side by side gives the table path's chained blocks
    // and ends with the last ciphertext block as the next IV.
    for (size_t blocks : {1u, 3u, 4u, 5u, 7u, 8u, 9u, 12u, 13u, 16u, 17u}) {
      SCOPED_TRACE("CBC x" + std::to_string(blocks));
      Bytes in(16 * blocks), want(in.size()), iv(16, 0xa5);
      for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 31);
      Bytes prev = iv;
      for (size_t b = 0; b < blocks; ++b) {
        qv::aes::DecryptBlock(k.dK, k.Nr, qv::aes::kZeroMask, in.data() + 16 * b,
                              want.data() + 16 * b);
        for (int i = 0; i < 16; ++i) want[16 * b + i] ^= prev[i];
        prev.assign(in.begin() + 16 * b, in.begin() + 16 * (b + 1));
      }
      Bytes out = in;  // in place
      qv::aes::HwCbcDecryptBlocks(&k, iv.data(), out.data(), out.data(), blocks);
      EXPECT_EQ(ToHex(out), ToHex(want));
      EXPECT_EQ(ToHex(iv), ToHex(prev));
    }
  }
}

// psAesInitKey derives the decryption schedule from the encryption one
// (through AESIMC where the CPU has it): both are the schedules the table
// code expands from the key on its own, for every key size.
TEST(AesSchedule, InitKeyGivesTheExpandedSchedules) {
  for (uint32_t keylen : {16u, 24u, 32u}) {
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(std::to_string(keylen) + "-byte key, round " + std::to_string(round));
      Bytes key(keylen);
      ASSERT_EQ(psGetEntropy(key.data(), keylen, nullptr), static_cast<int>(keylen));
      psAesKey_t k;
      ASSERT_EQ(psAesInitKey(key.data(), keylen, &k), 0);
      uint32_t enc[qv::aes::kScheduleWords] = {}, dec[qv::aes::kScheduleWords] = {};
      const int nr = qv::aes::ExpandEncrypt(enc, key.data(), keylen * 8, qv::aes::kZeroMask);
      ASSERT_EQ(qv::aes::ExpandDecrypt(dec, key.data(), keylen * 8, qv::aes::kZeroMask), nr);
      ASSERT_EQ(k.Nr, nr);
      const size_t words = 4 * static_cast<size_t>(nr + 1);
      EXPECT_EQ(ToHex(reinterpret_cast<const uint8_t *>(k.eK), 4 * words),
                ToHex(reinterpret_cast<const uint8_t *>(enc), 4 * words));
      EXPECT_EQ(ToHex(reinterpret_cast<const uint8_t *>(k.dK), 4 * words),
                ToHex(reinterpret_cast<const uint8_t *>(dec), 4 * words));
    }
  }
}

}  // namespace
