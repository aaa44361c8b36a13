// Digests and MACs through the operation handle, against published vectors
// and OpenSSL.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "ops/handle_fixture_test.h"

namespace {

using namespace qv::testing;

// Runs start, update and finish on a fresh handle and returns the digest cut to the length finish
// reports. The 64-byte buffer fits the longest digest here, SHA-512. The checks are EXPECT because
// googletest's ASSERT macros need a function that returns void.
Bytes Digest(uint32_t alg, const Bytes &msg, size_t piece) {
  Handle h(QV_PF_CP_CLASS_MD, alg);
  EXPECT_EQ(qv_pf_cp_md_start(h), 0);
  Feed(msg, piece, [&](const uint8_t *p, uint32_t n) { return qv_pf_cp_md_update(h, p, n); });
  Bytes out(64);
  uint32_t len = 64;
  EXPECT_EQ(qv_pf_cp_md_finish(h, out.data(), &len), 0);
  out.resize(len);
  return out;
}

// The MAC counterpart of Digest. An empty iv is passed as a null pointer with length 0, and pad
// goes to the finish call, where it matters for the CBC-MACs.
Bytes Mac(uint32_t alg, const Bytes &key, const Bytes &msg, size_t piece, const Bytes &iv = {},
          uint32_t pad = 0) {
  Handle h(QV_PF_CP_CLASS_MC, alg);
  EXPECT_EQ(qv_pf_cp_mc_start(h, key.data(), key.size(), iv.empty() ? nullptr : iv.data(),
                              iv.size()),
            0);
  Feed(msg, piece, [&](const uint8_t *p, uint32_t n) { return qv_pf_cp_mc_update(h, p, n); });
  Bytes out(64);
  uint32_t len = 64;
  EXPECT_EQ(qv_pf_cp_mc_finish_ext(h, out.data(), &len, pad), 0);
  out.resize(len);
  return out;
}

TEST(DigestClass, PublishedVectorsWholeAndSplit) {
  const struct {
    const char *file;
    uint32_t alg;
  } files[] = {
      {"hashes/MD5/rfc-1321.txt", QV_PF_CP_MD_MD5},
      {"hashes/SHA1/SHA1ShortMsg.rsp", QV_PF_CP_MD_SHA1},
      {"hashes/SHA2/SHA224ShortMsg.rsp", QV_PF_CP_MD_SHA224},
      {"hashes/SHA2/SHA256ShortMsg.rsp", QV_PF_CP_MD_SHA256},
      {"hashes/SHA2/SHA384ShortMsg.rsp", QV_PF_CP_MD_SHA384},
      {"hashes/SHA2/SHA512ShortMsg.rsp", QV_PF_CP_MD_SHA512},
      {"hashes/SM3/oscca.txt", QV_PF_CP_MD_SM3},
  };
  for (const auto &f : files) {
    for (const auto &v : ReadVectorFile(f.file, "Len")) {
      SCOPED_TRACE(v.Where());
      Bytes msg = v.Hex("Msg");
      // Len counts bits, so Len 24 keeps 3 bytes. The resize also makes an entry with Len 0 hash
      // an empty message, whatever bytes its Msg field spells.
      msg.resize(static_cast<size_t>(v.Int("Len") / 8));
      // 63 is one less than the 64-byte block of MD5, SHA-1, SHA-224, SHA-256 and SM3, so the
      // second update straddles a block boundary and exercises the buffering of partial blocks.
      for (size_t piece : {0, 1, 63}) {
        EXPECT_EQ(ToHex(Digest(f.alg, msg, piece)), v.Text("MD"));
      }
    }
  }
}

// The second start must drop the four bytes already absorbed. The expected value is SHA-256 of
// "abc" alone; leftover state would give the digest of "junkabc" instead.
TEST(DigestClass, StartBeginsANewDigestOnTheSameHandle) {
  Handle h(QV_PF_CP_CLASS_MD, QV_PF_CP_MD_SHA256);
  const uint8_t junk[] = "junk";
  ASSERT_EQ(qv_pf_cp_md_start(h), 0);
  // The lengths 4 here and 3 below leave out the terminating zero of the string literals.
  ASSERT_EQ(qv_pf_cp_md_update(h, junk, 4), 0);
  ASSERT_EQ(qv_pf_cp_md_start(h), 0);
  const uint8_t abc[] = "abc";
  ASSERT_EQ(qv_pf_cp_md_update(h, abc, 3), 0);
  uint8_t out[32];
  uint32_t len = 32;
  ASSERT_EQ(qv_pf_cp_md_finish(h, out, &len), 0);
  EXPECT_EQ(ToHex(out, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(DigestClass, FinishNeedsRoomForTheDigest) {
  // capacity is what len holds going in and len_after what it holds afterwards: a success with 64
  // bytes of room for SHA-256 lowers it to 32, while a refusal leaves the caller's 31 in place.
  const struct {
    uint32_t alg;
    uint32_t capacity;
    int rc;
    uint32_t len_after;
  } cases[] = {
      {QV_PF_CP_MD_SHA256, 31, -2, 31},  // too small: nothing written
      {QV_PF_CP_MD_SHA256, 64, 0, 32},
      {QV_PF_CP_MD_SM3, 31, -2, 31},
      {QV_PF_CP_MD_SM3, 32, 0, 32},
      {QV_PF_CP_MD_SHA512, 63, -2, 63},
  };
  for (const auto &c : cases) {
    Handle h(QV_PF_CP_CLASS_MD, c.alg);
    ASSERT_EQ(qv_pf_cp_md_start(h), 0);
    uint8_t out[64] = {};
    uint32_t len = c.capacity;
    EXPECT_EQ(qv_pf_cp_md_finish(h, out, &len), c.rc) << std::hex << c.alg;
    EXPECT_EQ(len, c.len_after);
    if (c.rc != 0) {
      // The buffer began as zeros, so 128 zero digits show that none of its 64 bytes was touched,
      // not even with a truncated digest.
      EXPECT_EQ(ToHex(out, 64), std::string(128, '0'));
    }
  }
}

TEST(MacClass, HmacPublishedVectors) {
  const struct {
    const char *file;
    uint32_t alg;
  } files[] = {
      {"HMAC/rfc-2202-md5.txt", QV_PF_CP_MC_HMAC_MD5},
      {"HMAC/rfc-2202-sha1.txt", QV_PF_CP_MC_HMAC_SHA1},
      {"HMAC/rfc-4231-sha224.txt", QV_PF_CP_MC_HMAC_SHA224},
      {"HMAC/rfc-4231-sha256.txt", QV_PF_CP_MC_HMAC_SHA256},
      {"HMAC/rfc-4231-sha384.txt", QV_PF_CP_MC_HMAC_SHA384},
      {"HMAC/rfc-4231-sha512.txt", QV_PF_CP_MC_HMAC_SHA512},
  };
  for (const auto &f : files) {
    for (const auto &v : ReadVectorFile(f.file, "Len")) {
      SCOPED_TRACE(v.Where());
      for (size_t piece : {0, 1, 50}) {
        EXPECT_EQ(ToHex(Mac(f.alg, v.Hex("Key"), v.Hex("Msg"), piece)), v.Text("MD"));
      }
    }
  }
}

// Key lengths around the block size (a longer key is hashed first) and SM3,
// which the published files do not cover.
TEST(MacClass, HmacMatchesOpenssl) {
  // SHA-512 has a 128-byte block, so the 128-byte key is used as it is and the 129-byte one is
  // hashed first; 64 and 65 do the same for SHA-256. For SM3, 20 and 100 fall on either side of
  // its 64-byte block.
  const struct {
    uint32_t alg;
    const EVP_MD *(*md)();
    size_t keylen;
  } cases[] = {
      {QV_PF_CP_MC_HMAC_SHA512, EVP_sha512, 128}, {QV_PF_CP_MC_HMAC_SHA512, EVP_sha512, 129},
      {QV_PF_CP_MC_HMAC_SHA256, EVP_sha256, 64},  {QV_PF_CP_MC_HMAC_SHA256, EVP_sha256, 65},
      {QV_PF_CP_MC_HMAC_SM3, EVP_sm3, 20},        {QV_PF_CP_MC_HMAC_SM3, EVP_sm3, 100},
  };
  Bytes msg(300);
  // The cast wraps modulo 256: byte 37 is 259 - 256 = 3.
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i * 7);
  for (const auto &c : cases) {
    Bytes key(c.keylen);
    // No key byte is zero, at most 129 being reached. HMAC fills short keys up with zeros, so a
    // lost zero byte at the end would go unnoticed, while a lost nonzero one changes the MAC.
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i + 1);
    uint8_t want[64];
    unsigned wlen = 0;
    HMAC(c.md(), key.data(), static_cast<int>(key.size()), msg.data(), msg.size(), want, &wlen);
    // Pieces of 77 bytes fit neither block size: 300 bytes split into three of 77 and a last one
    // of 69.
    EXPECT_EQ(ToHex(Mac(c.alg, key, msg, 77)), ToHex(want, wlen)) << c.keylen;
  }
}

TEST(MacClass, CmacPublishedVectorsInPieces) {
  const struct {
    const char *file;
    uint32_t alg;
  } files[] = {
      {"CMAC/nist-800-38b-aes128.txt", QV_PF_CP_MC_AES_CMAC},
      {"CMAC/nist-800-38b-aes192.txt", QV_PF_CP_MC_AES_CMAC},
      {"CMAC/nist-800-38b-aes256.txt", QV_PF_CP_MC_AES_CMAC},
      {"CMAC/nist-800-38b-3des.txt", QV_PF_CP_MC_3DES_CMAC},
  };
  for (const auto &f : files) {
    for (const auto &v : ReadVectorFile(f.file, "COUNT")) {
      SCOPED_TRACE(v.Where());
      // The 3DES entries give their key as three 8-byte parts, which the MAC class takes as one
      // 24-byte key in this order.
      const Bytes key = v.Has("KEY") ? v.Hex("KEY")
                                     : Concat(Concat(v.Hex("KEY1"), v.Hex("KEY2")), v.Hex("KEY3"));
      // The sizes sit at and just below the 8-byte DES and 16-byte AES blocks. CMAC mixes a subkey
      // into the last block, so an update that ends exactly on a block boundary must hold that
      // block back until it is known whether more data follows.
      for (size_t piece : {0, 1, 7, 8, 15, 16}) {
        EXPECT_EQ(ToHex(Mac(f.alg, key, v.Hex("MESSAGE"), piece)), v.Text("OUTPUT")) << piece;
      }
      // An IV handed to CMAC is ignored.
      const Bytes iv(f.alg == QV_PF_CP_MC_AES_CMAC ? 16 : 8, 0x3C);
      EXPECT_EQ(ToHex(Mac(f.alg, key, v.Hex("MESSAGE"), 0, iv)), v.Text("OUTPUT"));
    }
  }
}

// Single DES is 3DES with three equal keys.
TEST(MacClass, DesMacsEqualTripleDesWithEqualKeys) {
  const Bytes k = FromHex("0123456789abcdef");
  const Bytes k3 = Concat(Concat(k, k), k);
  // Twenty bytes are two DES blocks and a half, so CMAC has to complete the last block itself.
  const Bytes msg = FromHex("6bc1bee22e409f96e93d7e117393172aae2d8a57");
  EXPECT_EQ(ToHex(Mac(QV_PF_CP_MC_DES_CMAC, k, msg, 3)),
            ToHex(Mac(QV_PF_CP_MC_3DES_CMAC, k3, msg, 0)));
  // CBC-MAC with pad 0 accepts whole blocks only, hence the cut to 16 bytes, two DES blocks.
  const Bytes blocks(msg.begin(), msg.begin() + 16);
  EXPECT_EQ(ToHex(Mac(QV_PF_CP_MC_DES_CBC_MAC, k, blocks, 5)),
            ToHex(Mac(QV_PF_CP_MC_3DES_CBC_MAC, k3, blocks, 0)));
}

// AES-128-CBC without padding, the reference for the CBC-MAC test. pt must be a multiple of 16
// bytes: the single update then writes the whole ciphertext and no final call is needed.
Bytes OpensslAesCbc(const Bytes &key, const Bytes &iv, const Bytes &pt) {
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data());
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  Bytes out(pt.size());
  int n = 0;
  EVP_EncryptUpdate(ctx, out.data(), &n, pt.data(), static_cast<int>(pt.size()));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

TEST(MacClass, AesCbcMacIsTheLastCbcBlock) {
  const Bytes key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  const Bytes iv = FromHex("000102030405060708090a0b0c0d0e0f");
  Bytes msg(32);
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(0xA0 + i);
  const Bytes ct = OpensslAesCbc(key, iv, msg);
  // The message is two blocks long, so bytes 16 to 31 of the ciphertext are the last block, which
  // is the MAC.
  const std::string last = ToHex(Bytes(ct.begin() + 16, ct.end()));
  for (size_t piece : {0, 8, 16}) {
    EXPECT_EQ(ToHex(Mac(QV_PF_CP_MC_AES_CBC_MAC, key, msg, piece, iv)), last) << piece;
  }
  // pad 1 chains one more block of sixteen 0x10 bytes.
  const Bytes padded = OpensslAesCbc(key, iv, Concat(msg, Bytes(16, 0x10)));
  EXPECT_EQ(ToHex(Mac(QV_PF_CP_MC_AES_CBC_MAC, key, msg, 8, iv, 1)),
            ToHex(Bytes(padded.end() - 16, padded.end())));
  // A 20-byte message pads with twelve 0x0C; an IV of another length is zeros.
  const Bytes m20(msg.begin(), msg.begin() + 20);
  Bytes p20 = m20;
  // 32 - 20 = 12, so the twelve bytes that resize appends each hold their own count, 0x0C.
  p20.resize(32, 0x0C);
  const Bytes c20 = OpensslAesCbc(key, Bytes(16, 0), p20);
  // The eight 0x55 bytes are the IV of the wrong length; the reference above was computed with
  // sixteen zeros.
  EXPECT_EQ(ToHex(Mac(QV_PF_CP_MC_AES_CBC_MAC, key, m20, 0, Bytes(8, 0x55), 1)),
            ToHex(Bytes(c20.end() - 16, c20.end())));
}

TEST(MacClass, StartAndFinishRefusals) {
  const Bytes key(16, 1);
  // A refused start returns -2 and leaves nothing to finish, so the finish that follows gives -1.
  // Where start succeeds, the finish itself is refused with -2, for lack of room, a partial block
  // under pad 0, or a pad value other than 0 and 1.
  const struct {
    const char *what;
    uint32_t alg;
    Bytes key;
    Bytes msg;
    uint32_t capacity;
    uint32_t pad;
    int start_rc;
    int finish_rc;
  } cases[] = {
      {"HMAC with an empty key", QV_PF_CP_MC_HMAC_SHA256, {}, {}, 64, 0, -2, -1},
      {"CMAC with a key AES refuses", QV_PF_CP_MC_AES_CMAC, Bytes(15, 1), {}, 64, 0, -2, -1},
      {"HMAC output too small", QV_PF_CP_MC_HMAC_SHA256, key, Bytes(5, 2), 31, 0, 0, -2},
      {"CMAC output too small", QV_PF_CP_MC_AES_CMAC, key, Bytes(5, 2), 15, 0, 0, -2},
      {"CBC-MAC pad 0 with a partial block", QV_PF_CP_MC_AES_CBC_MAC, key, Bytes(20, 2), 64, 0, 0,
       -2},
      {"CBC-MAC with an unknown pad", QV_PF_CP_MC_AES_CBC_MAC, key, Bytes(20, 2), 64, 2, 0, -2},
      {"DES CBC-MAC pad 0 with 12 bytes", QV_PF_CP_MC_DES_CBC_MAC, Bytes(8, 3), Bytes(12, 2), 64, 0,
       0, -2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Handle h(QV_PF_CP_CLASS_MC, c.alg);
    EXPECT_EQ(qv_pf_cp_mc_start(h, c.key.data(), c.key.size(), nullptr, 0), c.start_rc);
    // After a refused start no data is fed, so the finish below meets a handle that was not
    // started.
    if (c.start_rc == 0) {
      EXPECT_EQ(qv_pf_cp_mc_update(h, c.msg.data(), c.msg.size()), 0);
    }
    uint8_t out[64];
    uint32_t len = c.capacity;
    EXPECT_EQ(qv_pf_cp_mc_finish_ext(h, out, &len, c.pad), c.finish_rc);
    if (c.finish_rc == -2) {
      // Still started: a finish with room (and padding) succeeds.
      len = 64;
      // Pad 1 suits every refused case: it fills the 20-byte AES message to 32 bytes and the
      // 12-byte DES one to 16, and HMAC and CMAC accept it too.
      EXPECT_EQ(qv_pf_cp_mc_finish_ext(h, out, &len, 1), 0);
    }
  }
}

// A finish refused for lack of room consumes nothing: the retry gives the
// right MAC.
TEST(MacClass, HmacRetryAfterShortBufferGivesTheMac) {
  // Twenty bytes of 0x0b and the message "Hi There" are the first test case of RFC 4231, whose
  // HMAC-SHA-256 is the value expected at the end.
  const Bytes key = FromHex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
  const Bytes msg = FromHex("4869205468657265");
  Handle h(QV_PF_CP_CLASS_MC, QV_PF_CP_MC_HMAC_SHA256);
  ASSERT_EQ(qv_pf_cp_mc_start(h, key.data(), key.size(), nullptr, 0), 0);
  ASSERT_EQ(qv_pf_cp_mc_update(h, msg.data(), msg.size()), 0);
  uint8_t out[32];
  // Half of the 32 bytes the MAC needs, so the first finish is refused. No new start or update
  // comes between the two calls, so the second depends wholly on the state the first one left.
  uint32_t len = 16;
  EXPECT_EQ(qv_pf_cp_mc_finish(h, out, &len), -2);
  len = 32;
  ASSERT_EQ(qv_pf_cp_mc_finish(h, out, &len), 0);
  EXPECT_EQ(ToHex(out, 32), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
}

}  // namespace
