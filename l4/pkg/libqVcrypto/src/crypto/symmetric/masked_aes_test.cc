/*
 * Checks that masked AES gives the standard's results whatever the mask, and that plain AES
 * agrees. Keyed prepares a context in the required order, and CheckEcbFile runs each vector of a
 * file through both implementations. Further tests cover rejected keys, the choice of direction in
 * the ECB call, and the tables behind the masked S-box.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "crypto/symmetric/aes_tables.h"
#include "ps_aes.h"
#include "qv_masked_aes.h"
#include "vector_file.h"

namespace {

using qv::testing::Bytes;
using qv::testing::ReadVectorFile;
using qv::testing::ToHex;

enum class Mask { kZero, kRandom, kOnes };

// Returns void because gtest's ASSERT macros need it; a failed ASSERT leaves only this function,
// not the calling test.
void Keyed(qv_aes_context *ctx, Mask mask, const Bytes &key, bool enc) {
  qv_aes_init(ctx);
  if (mask == Mask::kRandom) {
    ASSERT_EQ(qv_aes_gen_mask_bytes(ctx), 0);
  }
  // Set before the key, because key set-up expands the schedule under the mask.
  if (mask == Mask::kOnes) memset(ctx->mask, 0xFF, sizeof ctx->mask);
  const unsigned bits = static_cast<unsigned>(key.size() * 8);
  ASSERT_EQ(enc ? qv_aes_setkey_enc(ctx, key.data(), bits) : qv_aes_setkey_dec(ctx, key.data(), bits),
            0);
}

// Runs one ECB vector file through the masked AES under three masks (the
// decrypting context always holds another mask than the encrypting one) and
// through the plain psAes block functions.
void CheckEcbFile(const std::string &file) {
  const auto vectors = ReadVectorFile("ciphers/AES/ECB/" + file, "COUNT");
  for (const auto &v : vectors) {
    SCOPED_TRACE(v.Where());
    const Bytes key = v.Hex("KEY"), pt = v.Hex("PLAINTEXT"), ct = v.Hex("CIPHERTEXT");
    ASSERT_EQ(pt.size(), ct.size());
    const Mask masks[] = {Mask::kZero, Mask::kRandom, Mask::kOnes};
    for (int m = 0; m < 3; ++m) {
      qv_aes_context enc, dec;
      Keyed(&enc, masks[m], key, true);
      // Mask 0 encrypts with zero and decrypts with random; mask 2 encrypts with ones and wraps
      // round to zero.
      Keyed(&dec, masks[(m + 1) % 3], key, false);
      Bytes out(pt.size()), back(pt.size());
      // ECB blocks are independent, so multi-block messages are simply stepped through 16 bytes at
      // a time.
      for (size_t i = 0; i < pt.size(); i += 16) {
        qv_aes_encrypt(&enc, pt.data() + i, out.data() + i);
        qv_aes_decrypt(&dec, ct.data() + i, back.data() + i);
      }
      EXPECT_EQ(ToHex(out), ToHex(ct)) << "mask " << m;
      EXPECT_EQ(ToHex(back), ToHex(pt)) << "mask " << m;
      qv_aes_free(&enc);
      qv_aes_free(&dec);
    }
    psAesKey_t plain;
    ASSERT_EQ(psAesInitKey(key.data(), static_cast<uint32_t>(key.size()), &plain), 0);
    Bytes out(pt.size()), back(pt.size());
    for (size_t i = 0; i < pt.size(); i += 16) {
      psAesEncryptBlock(pt.data() + i, out.data() + i, &plain);
      psAesDecryptBlock(ct.data() + i, back.data() + i, &plain);
    }
    EXPECT_EQ(ToHex(out), ToHex(ct));
    EXPECT_EQ(ToHex(back), ToHex(pt));
  }
}

TEST(MaskedAes, CavpEcbKnownAnswerAndMultiblock) {
  for (const char *kind : {"GFSbox", "KeySbox", "VarKey", "VarTxt", "MMT"}) {
    for (const char *bits : {"128", "192", "256"}) {
      CheckEcbFile(std::string("ECB") + kind + bits + ".rsp");
    }
  }
}

TEST(MaskedAes, BadKeyLengthLeavesContextAlone) {
  const uint8_t key[64] = {1};
  qv_aes_context ctx;
  Keyed(&ctx, Mask::kZero, Bytes(key, key + 16), true);
  // A whole-struct snapshot, so the memcmp below covers mask, schedule, round count and the rk
  // pointer.
  const qv_aes_context before = ctx;
  for (unsigned bits : {0u, 100u, 127u, 512u}) {
    // The literal pins the numeric value of QV_ERR_AES_INVALID_KEY_LENGTH, which callers see.
    EXPECT_EQ(qv_aes_setkey_enc(&ctx, key, bits), -32) << bits;
    EXPECT_EQ(qv_aes_setkey_dec(&ctx, key, bits), -32) << bits;
  }
  EXPECT_EQ(memcmp(&before, &ctx, sizeof ctx), 0);
  psAesKey_t plain;
  EXPECT_EQ(psAesInitKey(key, 20, &plain), PS_VERIFICATION_FAILED);
  EXPECT_EQ(psAesInitKey(nullptr, 16, nullptr), PS_ARG_FAIL);
  qv_aes_free(nullptr);
}

TEST(MaskedAes, EcbModeDecryptsForEveryModeButOne) {
  const Bytes key(16, 0x42);
  qv_aes_context enc, dec;
  Keyed(&enc, Mask::kRandom, key, true);
  Keyed(&dec, Mask::kRandom, key, false);
  // Fifteen characters and the terminating zero fill the 16-byte block exactly.
  const uint8_t pt[16] = "fifteen bytes..";
  uint8_t ct[16], back[16];
  EXPECT_EQ(qv_aes_crypt_ecb(&enc, QV_AES_ENCRYPT, pt, ct), 0);
  for (int mode : {0, 7, -1}) {
    // Cleared so that plaintext left by the previous mode cannot make this one pass.
    memset(back, 0, sizeof back);
    EXPECT_EQ(qv_aes_crypt_ecb(&dec, mode, ct, back), 0);
    EXPECT_EQ(memcmp(back, pt, 16), 0) << mode;
  }
}

TEST(MaskedAes, MaskedSboxTablesFollowTheirRule) {
  for (int y = 0; y < 256; ++y) {
    for (int m = 0; m < 256; ++m) {
      // For y = m = 0x53 the entry at 0x5353 is S(0x53) ^ S(0) = 0xED ^ 0x63 = 0x8E.
      ASSERT_EQ(FSbm[y * 256 + m], qv_aes_FSb[y] ^ qv_aes_FSb[y ^ m]) << y << "," << m;
      ASSERT_EQ(RSbm[y * 256 + m], qv_aes_RSb[y] ^ qv_aes_RSb[y ^ m]) << y << "," << m;
    }
  }
  // The rule above compares tables only with each other, and all-zero ones would satisfy it, so a
  // few known S-box values are checked too.
  EXPECT_EQ(qv_aes_FSb[0], 0x63);
  EXPECT_EQ(qv_aes_FSb[0x53], 0xED);  // FIPS-197 5.1.1 example
  EXPECT_EQ(qv_aes_RSb[0x63], 0x00);
}

}  // namespace
