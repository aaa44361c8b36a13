/*
 * Compares the CCM calls with the CAVP vectors and with OpenSSL as an independent reference. Ccm
 * takes a Message through ccm128_init, ccm128_setiv, ccm128_aad, one of three payload paths and
 * ccm128_tag. It returns body and tag in the layout of OpensslCcm, so that both compare as one
 * string. Further tests cover lengths at the encoding limits, refused arguments and the ccm64
 * calls, for which Ctr64 does the work of the stream function.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "crypto/symmetric/modes/block_adapters_test.h"
#include "qv_cipher_modes.h"

namespace {

using namespace qv::testing;

// The size of the nonce also fixes L as 15 - size, and with it the longest payload allowed.
struct Message {
  Bytes key, nonce, aad, payload;
  uint32_t tag_len;
};

// OpenSSL's AES-CCM: ciphertext followed by the tag.
Bytes OpensslCcm(const Message &m) {
  const EVP_CIPHER *c = m.key.size() == 16   ? EVP_aes_128_ccm()
                        : m.key.size() == 24 ? EVP_aes_192_ccm()
                                             : EVP_aes_256_ccm();
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, c, nullptr, nullptr, nullptr);
  // The nonce and tag lengths are set before key and nonce, because OpenSSL builds the CCM flags
  // from them. The null pointer with SET_TAG sets the length alone.
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(m.nonce.size()), nullptr);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(m.tag_len), nullptr);
  EVP_EncryptInit_ex(ctx, nullptr, nullptr, m.key.data(), m.nonce.data());
  int len = 0;
  // The first MAC block contains the payload length, so OpenSSL has to know it before the
  // associated data. Null in and out mean that only the length is given.
  EVP_EncryptUpdate(ctx, nullptr, &len, nullptr, static_cast<int>(m.payload.size()));
  if (!m.aad.empty()) {
    EVP_EncryptUpdate(ctx, nullptr, &len, m.aad.data(), static_cast<int>(m.aad.size()));
  }
  Bytes out(m.payload.size() + m.tag_len);
  // Some OpenSSL 3.0 releases take a null input with a zero length as "no
  // payload step" and never finish the tag; hand them a real pointer.
  static const unsigned char kNoPayload = 0;
  const unsigned char *payload = m.payload.empty() ? &kNoPayload : m.payload.data();
  EVP_EncryptUpdate(ctx, out.data(), &len, payload, static_cast<int>(m.payload.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + len, &len);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(m.tag_len),
                      out.data() + m.payload.size());
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// The three ways must give the same bytes. kStreamFinishOnly shows that a finish call starts the
// message itself when no block call came first.
enum class Way { kOneShot, kStreamFinishOnly, kStreamBlocksThenFinish };

// Our CCM: returns ciphertext (or plaintext) followed by the tag.
Bytes Ccm(const Message &m, const Bytes &in, bool enc, Way way, MaskedAesKey &key) {
  ccm128_context ctx;
  // A 13-byte nonce gives L = 2. AesEnc is passed for decryption too, since CCM runs the cipher
  // forwards both ways.
  ccm128_init(&ctx, m.tag_len, 15 - static_cast<uint32_t>(m.nonce.size()), &key.ctx, AesEnc);
  const auto len = static_cast<uint32_t>(in.size());
  EXPECT_EQ(ccm128_setiv(&ctx, m.nonce.data(), static_cast<uint32_t>(m.nonce.size()), len), 0);
  // With empty associated data this returns at once, and the payload call enciphers B0 instead.
  ccm128_aad(&ctx, m.aad.data(), static_cast<uint32_t>(m.aad.size()));
  Bytes out(in.size() + m.tag_len);
  switch (way) {
    case Way::kOneShot:
      EXPECT_EQ((enc ? ccm128_encrypt : ccm128_decrypt)(&ctx, in.data(), out.data(), len), 0);
      break;
    case Way::kStreamFinishOnly:
      (enc ? nistccm128_encrypt_finish : nistccm128_decrypt_finish)(&ctx, in.data(), out.data(), len);
      break;
    case Way::kStreamBlocksThenFinish: {
      // Whole blocks in calls of one block, leaving 1 to 16 bytes for finish.
      const uint32_t blocks = len == 0 ? 0 : (len - 1) / 16;
      // A length of 16 makes no block call and a finish of 16; 33 makes two calls and a finish of
      // 1. The test for zero above keeps len - 1 from wrapping.
      for (uint32_t b = 0; b < blocks; ++b) {
        (enc ? nistccm128_encrypt_block : nistccm128_decrypt_block)(&ctx, in.data() + 16 * b,
                                                                    out.data() + 16 * b, 16);
      }
      (enc ? nistccm128_encrypt_finish : nistccm128_decrypt_finish)(
          &ctx, in.data() + 16 * blocks, out.data() + 16 * blocks, len - 16 * blocks);
      break;
    }
  }
  uint8_t tag[16];
  // The buffer has room for the longest tag, so the returned size shows what M the flags byte
  // holds.
  EXPECT_EQ(ccm128_tag(&ctx, tag, sizeof tag), m.tag_len);
  std::copy(tag, tag + m.tag_len, out.begin() + len);
  return out;
}

// Cuts a field to the length stated beside it, so a filler byte given for a zero length is
// dropped. n must not exceed b.size().
Bytes Prefix(const Bytes &b, long n) { return Bytes(b.begin(), b.begin() + n); }

Message FromVector(const Vector &v) {
  return Message{v.Hex("Key"), v.Hex("Nonce"), Prefix(v.Hex("Adata"), v.Int("Alen")),
                 Prefix(v.Has("Payload") ? v.Hex("Payload") : Bytes(), v.Int("Plen")),
                 static_cast<uint32_t>(v.Int("Tlen"))};
}

TEST(Ccm, CavpGenerationFilesOneShotStreamingAndOpenssl) {
  for (const char *kind : {"VADT", "VNT", "VPT", "VTT"}) {
    for (const char *bits : {"128", "192", "256"}) {
      const std::string file = std::string("ciphers/AES/CCM/") + kind + bits + ".rsp";
      for (const auto &v : ReadVectorFile(file, "Count")) {
        SCOPED_TRACE(v.Where());
        const Message m = FromVector(v);
        const std::string want = v.Text("CT");
        // OpenSSL has to reproduce the vector first: if the vector was read wrongly, the test
        // stops before our code is judged.
        ASSERT_EQ(ToHex(OpensslCcm(m)), want);
        MaskedAesKey key(m.key, true);
        for (Way w : {Way::kOneShot, Way::kStreamFinishOnly, Way::kStreamBlocksThenFinish}) {
          EXPECT_EQ(ToHex(Ccm(m, m.payload, true, w, key)), want) << int(w);
        }
      }
    }
  }
}

TEST(Ccm, CavpDecryptionVerification) {
  for (const char *bits : {"128", "192", "256"}) {
    for (const auto &v : ReadVectorFile(std::string("ciphers/AES/CCM/DVPT") + bits + ".rsp", "Count")) {
      SCOPED_TRACE(v.Where());
      const Message m = FromVector(v);
      const Bytes ct_tag = v.Hex("CT");
      const Bytes ct(ct_tag.begin(), ct_tag.end() - m.tag_len);
      const Bytes tag(ct_tag.end() - m.tag_len, ct_tag.end());
      const bool pass = v.Text("Result") == "Pass";
      // An encryption schedule, although this test decrypts: CCM needs no inverse cipher.
      MaskedAesKey key(m.key, true);
      for (Way w : {Way::kOneShot, Way::kStreamBlocksThenFinish}) {
        // The decrypt calls do not judge the tag. They recompute it from the recovered plaintext,
        // and the comparison here must agree with Result.
        const Bytes got = Ccm(m, ct, false, w, key);
        const Bytes got_tag(got.end() - m.tag_len, got.end());
        EXPECT_EQ(got_tag == tag, pass) << int(w);
        if (pass) {
          EXPECT_EQ(ToHex(Prefix(got, ct.size())), ToHex(m.payload)) << int(w);
        }
      }
    }
  }
}

TEST(Ccm, SplitsAndLengthEncodingsMatchOpenssl) {
  struct Case {
    const char *what;
    uint32_t payload, aad, tag, nonce;
  };
  // 5000 bytes end in a short block and carry the counter past one byte. 0xFEFF and 0xFF00 lie on
  // the two sides of the change from a 2-byte to a 6-byte length prefix. The 7-byte nonces give L
  // = 8, and a 16-byte payload goes to finish as one whole block.
  const Case cases[] = {
      {"5000 bytes", 5000, 0, 16, 13},  {"empty payload", 0, 20, 8, 12},
      {"aad 0xFEFF", 33, 0xFEFF, 4, 7}, {"aad 0xFF00", 33, 0xFF00, 4, 7},
      {"one block", 16, 1, 10, 11},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Message m{Bytes(32, 0x11), Bytes(c.nonce, 0x22), Bytes(c.aad), Bytes(c.payload), c.tag};
    for (uint32_t i = 0; i < c.payload; ++i) m.payload[i] = uint8_t(i * 7);
    for (uint32_t i = 0; i < c.aad; ++i) m.aad[i] = uint8_t(i * 13);
    const std::string want = ToHex(OpensslCcm(m));
    MaskedAesKey key(m.key, true);
    for (Way w : {Way::kOneShot, Way::kStreamFinishOnly, Way::kStreamBlocksThenFinish}) {
      EXPECT_EQ(ToHex(Ccm(m, m.payload, true, w, key)), want) << int(w);
    }
  }
  // 5000 bytes as block calls of 4096 (one call) and a finish of 904.
  Message m{Bytes(16, 1), Bytes(13, 2), {}, Bytes(5000, 3), 16};
  MaskedAesKey key(m.key, true);
  ccm128_context ctx;
  ccm128_init(&ctx, 16, 2, &key.ctx, AesEnc);
  ASSERT_EQ(ccm128_setiv(&ctx, m.nonce.data(), 13, 5000), 0);
  Bytes out(5000 + 16);
  // 4096 bytes are 256 blocks, so the counter crosses from 0x00FF to 0x0100 in this call and
  // stands at 0x0101 for the finish, which takes 56 blocks and 8 bytes.
  nistccm128_encrypt_block(&ctx, m.payload.data(), out.data(), 4096);
  nistccm128_encrypt_finish(&ctx, m.payload.data() + 4096, out.data() + 4096, 904);
  ccm128_tag(&ctx, out.data() + 5000, 16);
  EXPECT_EQ(ToHex(out), ToHex(OpensslCcm(m)));
}

TEST(Ccm, BlockCallIgnoresTheRemainderAndTagNeedsRoom) {
  MaskedAesKey key(Bytes(16, 9), true);
  ccm128_context ctx;
  ccm128_init(&ctx, 8, 3, &key.ctx, AesEnc);
  const Bytes nonce(12, 1);
  ASSERT_EQ(ccm128_setiv(&ctx, nonce.data(), 12, 20), 0);
  uint8_t in[20] = {}, out[20] = {};
  // 20 / 16 is one block, so the last 4 bytes of out stay zero until the finish call gets them.
  nistccm128_encrypt_block(&ctx, in, out, 20);
  EXPECT_NE(ToHex(out, 16), std::string(32, '0'));
  EXPECT_EQ(ToHex(out + 16, 4), std::string(8, '0'));
  nistccm128_encrypt_finish(&ctx, in + 16, out + 16, 4);
  uint8_t tag[16] = {};
  // M is 8: room for 7 gives 0 and leaves tag alone, while room for 16 gives 8 and leaves the
  // second half alone.
  EXPECT_EQ(ccm128_tag(&ctx, tag, 7), 0u);
  EXPECT_EQ(ToHex(tag, 16), std::string(32, '0'));
  EXPECT_EQ(ccm128_tag(&ctx, tag, 16), 8u);
  EXPECT_EQ(ToHex(tag + 8, 8), std::string(16, '0'));
}

TEST(Ccm, SetivAndOneShotLengthChecks) {
  MaskedAesKey key(Bytes(16, 9), true);
  ccm128_context ctx;
  ccm128_init(&ctx, 16, 2, &key.ctx, AesEnc);  // 13-byte nonce, lengths below 65536
  const Bytes nonce(13, 1);
  EXPECT_EQ(ccm128_setiv(&ctx, nonce.data(), 12, 10), -1);
  // 65536 >> 16 is 1, so this length does not fit in two bytes; 65535 is the last one that does.
  EXPECT_EQ(ccm128_setiv(&ctx, nonce.data(), 13, 65536), -1);
  EXPECT_EQ(ccm128_setiv(&ctx, nonce.data(), 13, 65535), 0);
  ASSERT_EQ(ccm128_setiv(&ctx, nonce.data(), 13, 32), 0);
  uint8_t buf[32] = {};
  // The 31 bytes differ from the 32 declared just above.
  EXPECT_EQ(ccm128_encrypt(&ctx, buf, buf, 31), -1);
}

// Stream functions of the ccm64 calls: counter encryption from ivec (left
// unchanged) and CBC-MAC over the plaintext, for whole blocks.
void Ctr64(const unsigned char *in, unsigned char *out, uint32_t blocks, const void *key,
           const unsigned char ivec[16], unsigned char cmac[16], bool enc) {
  // The counter runs on a copy because OneShot advances the one in the context after the call.
  unsigned char ctr[16], ks[16];
  std::copy(ivec, ivec + 16, ctr);
  for (uint32_t b = 0; b < blocks; ++b, in += 16, out += 16) {
    AesEnc(ctr, ks, key);
    // Goes on to the next byte only when this one wrapped to 0, and stops at byte 8 like
    // CounterAdd.
    for (int i = 15; i >= 8 && ++ctr[i] == 0; --i) {
    }
    for (int i = 0; i < 16; ++i) {
      // The MAC needs the plaintext, which is the input when encrypting and the output when
      // decrypting.
      const unsigned char p = enc ? in[i] : in[i] ^ ks[i];
      cmac[i] ^= p;
      out[i] = in[i] ^ ks[i];
    }
    AesEnc(cmac, cmac, key);
  }
}
void EncStream(const unsigned char *in, unsigned char *out, uint32_t blocks, const void *key,
               const unsigned char ivec[16], unsigned char cmac[16]) {
  Ctr64(in, out, blocks, key, ivec, cmac, true);
}
void DecStream(const unsigned char *in, unsigned char *out, uint32_t blocks, const void *key,
               const unsigned char ivec[16], unsigned char cmac[16]) {
  Ctr64(in, out, blocks, key, ivec, cmac, false);
}

TEST(Ccm, StreamFunctionCallsMatchOpenssl) {
  // 0 and 15 have no whole block and do not reach the stream function; 16 has nothing left after
  // it. 33 and 100 leave 1 and 4 bytes, which come out right only if the counter was advanced by 2
  // and 6.
  for (uint32_t len : {0u, 15u, 16u, 33u, 100u}) {
    SCOPED_TRACE(len);
    Message m{Bytes(24, 0x31), Bytes(12, 0x32), Bytes(7, 0x33), Bytes(len), 12};
    for (uint32_t i = 0; i < len; ++i) m.payload[i] = uint8_t(i);
    const Bytes want = OpensslCcm(m);
    MaskedAesKey key(m.key, true);
    for (bool enc : {true, false}) {
      ccm128_context ctx;
      ccm128_init(&ctx, 12, 3, &key.ctx, AesEnc);
      ASSERT_EQ(ccm128_setiv(&ctx, m.nonce.data(), 12, len), 0);
      ccm128_aad(&ctx, m.aad.data(), 7);
      // Decryption starts from OpenSSL's ciphertext, so an error shared by both of our directions
      // cannot hide.
      const Bytes in = enc ? m.payload : Bytes(want.begin(), want.begin() + len);
      Bytes out(len + 12);
      ASSERT_EQ((enc ? ccm128_encrypt_ccm64 : ccm128_decrypt_ccm64)(
                    &ctx, in.data(), out.data(), len, enc ? EncStream : DecStream),
                0);
      ASSERT_EQ(ccm128_tag(&ctx, out.data() + len, 12), 12u);
      const Bytes expect_body = enc ? Bytes(want.begin(), want.begin() + len) : m.payload;
      EXPECT_EQ(ToHex(Prefix(out, len)), ToHex(expect_body)) << enc;
      EXPECT_EQ(ToHex(Bytes(out.begin() + len, out.end())), ToHex(Bytes(want.begin() + len, want.end())))
          << enc;
    }
  }
}

}  // namespace
