/*
 * Checks the ECB and CBC calls against CAVP multi-block vectors for 3DES and, in ECB, AES-256.
 * CheckTdesFile reads each vector, builds its key with TdesKey and runs the mode over the adapters
 * of the test header. Where the keys allow it, the same vector is run again with a 16-byte key or
 * as single DES. The last test checks that refused calls leave the buffers alone and are traced,
 * and which key lengths the DES set-up accepts.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "crypto/symmetric/modes/block_adapters_test.h"
#include "qv_cipher_modes.h"

namespace {

using namespace qv::testing;

// Joins the keys to 24 bytes, or to 16 when KEY3 is left out.
Bytes TdesKey(const Vector &v, bool two_key) {
  Bytes k = v.Hex("KEY1");
  const Bytes k2 = v.Hex("KEY2");
  k.insert(k.end(), k2.begin(), k2.end());
  if (!two_key) {
    const Bytes k3 = v.Hex("KEY3");
    k.insert(k.end(), k3.begin(), k3.end());
  }
  return k;
}

// Runs an encrypt/decrypt file of 3DES, in ECB or CBC, with 24-byte keys and
// (where KEY3 = KEY1) 16-byte keys.
void CheckTdesFile(const std::string &file, bool cbc) {
  for (const auto &v : ReadVectorFile(file, "COUNT")) {
    SCOPED_TRACE(v.Where());
    const bool encrypt = v.section == "ENCRYPT";
    const Bytes in = v.Hex(encrypt ? "PLAINTEXT" : "CIPHERTEXT");
    const Bytes want = v.Hex(encrypt ? "CIPHERTEXT" : "PLAINTEXT");
    const Bytes ct = v.Hex("CIPHERTEXT");
    for (bool two_key : {false, true}) {
      // A 16-byte key uses KEY1 again as the third key, so the expected result holds only where
      // the two are equal.
      if (two_key && v.Text("KEY1") != v.Text("KEY3")) continue;
      const Bytes key = TdesKey(v, two_key);
      psDes3Key_t k;
      ASSERT_EQ(psDes3InitKey(key.data(), static_cast<uint32_t>(key.size()), &k), 0);
      Bytes out(in.size());
      const auto fn = encrypt ? Des3Enc : Des3Dec;
      const auto len = static_cast<uint32_t>(in.size());
      if (!cbc) {
        (encrypt ? ecb64_encrypt : ecb64_decrypt)(in.data(), out.data(), len, &k, fn);
        EXPECT_EQ(ToHex(out), ToHex(want));
        // With equal keys the first two steps of encrypt-decrypt-encrypt cancel out, and one DES
        // operation is left.
        if (v.Text("KEY1") == v.Text("KEY2") && v.Text("KEY2") == v.Text("KEY3")) {
          // Three equal keys are single DES.
          psDesKey_t d;
          ASSERT_EQ(psDesInitKey(key.data(), 8, &d), 0);
          Bytes single(in.size());
          for (uint32_t off = 0; off < len; off += 8) {
            (encrypt ? psDesEncryptBlock : psDesDecryptBlock)(in.data() + off, single.data() + off, &d);
          }
          EXPECT_EQ(ToHex(single), ToHex(want));
        }
        continue;
      }
      // A fresh copy for each run, because the CBC calls write the next IV back into it.
      Bytes iv = v.Hex("IV");
      (encrypt ? cbc64_encrypt : cbc64_decrypt)(in.data(), out.data(), len, &k, iv.data(), fn);
      EXPECT_EQ(ToHex(out), ToHex(want));
      // The IV now holds the last ciphertext block, both ways.
      EXPECT_EQ(ToHex(iv), ToHex(Bytes(ct.end() - 8, ct.end())));

      // Block by block, with the IV carried over, and in place.
      Bytes chained = in;
      // The call above left the last ciphertext block in iv, so the starting value is loaded
      // again.
      iv = v.Hex("IV");
      for (uint32_t off = 0; off < len; off += 8) {
        (encrypt ? cbc64_encrypt : cbc64_decrypt)(chained.data() + off, chained.data() + off, 8, &k,
                                                  iv.data(), fn);
      }
      EXPECT_EQ(ToHex(chained), ToHex(want));
    }
  }
}

TEST(Modes64, TdesCbcMultiblock) {
  for (const char *f : {"TCBCMMT1.rsp", "TCBCMMT2.rsp", "TCBCMMT3.rsp"}) {
    CheckTdesFile(std::string("ciphers/3DES/CBC/") + f, true);
  }
}

TEST(Modes64, TdesEcbMultiblock) {
  for (const char *f : {"TECBMMT1.rsp", "TECBMMT2.rsp", "TECBMMT3.rsp"}) {
    CheckTdesFile(std::string("ciphers/3DES/ECB/") + f, false);
  }
}

TEST(Modes128, AesEcbMultiblockAndEmpty) {
  for (const auto &v : ReadVectorFile("ciphers/AES/ECB/ECBMMT256.rsp", "COUNT")) {
    SCOPED_TRACE(v.Where());
    const bool encrypt = v.section == "ENCRYPT";
    const Bytes in = v.Hex(encrypt ? "PLAINTEXT" : "CIPHERTEXT");
    const Bytes want = v.Hex(encrypt ? "CIPHERTEXT" : "PLAINTEXT");
    // Unlike CCM, ECB decryption runs the inverse cipher, so the schedule must match the
    // direction.
    MaskedAesKey key(v.Hex("KEY"), encrypt);
    Bytes out(in.size());
    (encrypt ? ecb128_encrypt : ecb128_decrypt)(in.data(), out.data(),
                                                static_cast<uint32_t>(in.size()), &key.ctx,
                                                encrypt ? AesEnc : AesDec);
    EXPECT_EQ(ToHex(out), ToHex(want));
  }
  MaskedAesKey key(Bytes(16, 1), true);
  uint8_t out[16] = {};
  // A zero length returns before the pointer check, so the null input is accepted and out stays
  // zero.
  ecb128_encrypt(nullptr, out, 0, &key.ctx, AesEnc);
  EXPECT_EQ(ToHex(out, 16), std::string(32, '0'));
}

TEST(Modes64, RefusedArgumentsTouchNothing) {
  psDes3Key_t k;
  const Bytes key(24, 0x5A);
  ASSERT_EQ(psDes3InitKey(key.data(), 24, &k), 0);
  uint8_t in[24] = {1, 2, 3}, out[24] = {}, iv[8] = {};
  // The trace functions print to stdout, where the messages of the five refused calls are
  // collected.
  testing::internal::CaptureStdout();
  cbc64_encrypt(in, out, 12, &k, iv, Des3Enc);   // not whole blocks
  cbc64_decrypt(in, out, 20, &k, iv, Des3Dec);
  ecb64_encrypt(in, out, 9, &k, Des3Enc);
  cbc64_encrypt(in, out, 16, &k, nullptr, Des3Enc);
  // The null input is refused before the block function is called, so the 8-byte Des3Enc does no
  // harm in a 16-byte mode.
  ecb128_encrypt(nullptr, out, 16, &k, Des3Enc);
  const std::string trace = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ToHex(out, 24), std::string(48, '0'));
  EXPECT_EQ(ToHex(iv, 8), std::string(16, '0'));
  EXPECT_NE(trace.find("psAssert "), std::string::npos);
  // The text searched for is the checked expression itself, as QV_MODE_CHECK turns it into a
  // string.
  EXPECT_NE(trace.find("in && out && key && ivec\n"), std::string::npos);
  EXPECT_NE(trace.find("in && out && key\n"), std::string::npos);

  // 3DES takes 16 or 24 bytes and single DES exactly 8; lengths next to these are refused as well.
  for (uint32_t len : {8u, 15u, 17u, 32u}) EXPECT_EQ(psDes3InitKey(key.data(), len, &k), PS_ARG_FAIL);
  EXPECT_EQ(psDes3InitKey(key.data(), 16, &k), 0);
  psDesKey_t d;
  EXPECT_EQ(psDesInitKey(key.data(), 16, &d), PS_ARG_FAIL);
  EXPECT_EQ(psDesInitKey(key.data(), 8, &d), 0);
}

}  // namespace
