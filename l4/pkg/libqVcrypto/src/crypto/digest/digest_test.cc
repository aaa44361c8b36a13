/*
 * Checks the digests, HMAC-SHA2 and AES-CMAC against vector files, against OpenSSL and against
 * fixed values. The digest and CMAC tests feed each message whole and in pieces through one helper
 * each, since the result must not depend on the split. Error returns and the handling of over-long
 * HMAC keys are checked next to the results.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <functional>
#include <string>

#include "ps_aes.h"
#include "ps_digest.h"
#include "vector_file.h"

namespace {

using namespace qv::testing;

using Hasher = std::function<Bytes(const Bytes &msg, size_t piece)>;

// Feeds msg in pieces of `piece` bytes (0: one call).
template <typename Ctx, typename Init, typename Update, typename Final>
Hasher MakeHasher(Init init, Update update, Final final, size_t size) {
  // Captures the functions by value, so the hasher outlives this call. Each run has its own
  // context, and vectors and piece sizes cannot affect each other.
  return [=](const Bytes &msg, size_t piece) {
    Ctx ctx;
    init(&ctx);
    // A step beyond the end makes the loop run once with the whole message. An empty message gets
    // no update call at all, only init and final.
    if (piece == 0) piece = msg.size() + 1;
    for (size_t off = 0; off < msg.size(); off += piece) {
      // The last piece takes what is left: 130 bytes in pieces of 64 go in as 64, 64 and 2.
      update(&ctx, msg.data() + off, static_cast<uint32_t>(std::min(piece, msg.size() - off)));
    }
    Bytes out(size);
    final(&ctx, out.data());
    return out;
  };
}

// Pairs a vector file with the digest it tests, so one loop serves all algorithms.
struct DigestFile {
  const char *file;
  Hasher hash;
};

Bytes Msg(const Vector &v) {
  Bytes m = v.Hex("Msg");
  // Len counts bits, so 24 keeps 3 bytes and 0 cuts the placeholder byte away.
  m.resize(static_cast<size_t>(v.Int("Len") / 8));  // "Msg = 00" stands for the empty message
  return m;
}

TEST(Digest, PublishedVectorsWholeAndSplit) {
  const DigestFile files[] = {
      {"hashes/MD5/rfc-1321.txt", MakeHasher<psMd5_t>(psMd5Init, psMd5Update, psMd5Final, 16)},
      {"hashes/SHA1/SHA1ShortMsg.rsp",
       MakeHasher<psSha1_t>(psSha1Init, psSha1Update, psSha1Final, 20)},
      {"hashes/SHA1/SHA1LongMsg.rsp",
       MakeHasher<psSha1_t>(psSha1Init, psSha1Update, psSha1Final, 20)},
      {"hashes/SHA2/SHA224ShortMsg.rsp",
       MakeHasher<psSha224_t>(psSha224Init, psSha224Update, psSha224Final, 28)},
      {"hashes/SHA2/SHA224LongMsg.rsp",
       MakeHasher<psSha224_t>(psSha224Init, psSha224Update, psSha224Final, 28)},
      {"hashes/SHA2/SHA256ShortMsg.rsp",
       MakeHasher<psSha256_t>(psSha256Init, psSha256Update, psSha256Final, 32)},
      {"hashes/SHA2/SHA256LongMsg.rsp",
       MakeHasher<psSha256_t>(psSha256Init, psSha256Update, psSha256Final, 32)},
      {"hashes/SHA2/SHA384ShortMsg.rsp",
       MakeHasher<psSha384_t>(psSha384Init, psSha384Update, psSha384Final, 48)},
      {"hashes/SHA2/SHA384LongMsg.rsp",
       MakeHasher<psSha384_t>(psSha384Init, psSha384Update, psSha384Final, 48)},
      {"hashes/SHA2/SHA512ShortMsg.rsp",
       MakeHasher<psSha512_t>(psSha512Init, psSha512Update, psSha512Final, 64)},
      {"hashes/SHA2/SHA512LongMsg.rsp",
       MakeHasher<psSha512_t>(psSha512Init, psSha512Update, psSha512Final, 64)},
      {"hashes/SM3/oscca.txt",
       MakeHasher<psSm3_t>(psSm3Init,
                           [](psSm3_t *c, const unsigned char *d, uint32_t n) {
                             // SM3's update takes an int length, so this wrapper gives it the same
                             // shape as the other digests.
                             psSm3Update(c, d, static_cast<int>(n));
                           },
                           psSm3Final, 32)},
  };
  for (const auto &f : files) {
    for (const auto &v : ReadVectorFile(f.file, "Len")) {
      SCOPED_TRACE(v.Where());
      const Bytes msg = Msg(v);
      // The long messages run many blocks through one call (0), and pieces
      // that leave part of a block buffered before each multi-block run.
      for (size_t piece : {0, 1, 63, 64, 65, 127, 129, 1000}) {
        // With 64-byte blocks, a first piece of 1000 runs 15 blocks and buffers 40 bytes; the next
        // fills that block with 24 bytes and then runs 15 more. The sizes around 128 do the same
        // for SHA-384 and SHA-512.
        EXPECT_EQ(ToHex(f.hash(msg, piece)), v.Text("MD")) << "piece " << piece;
      }
    }
  }
}

// A zero or negative length must return 1 and leave both the byte count and the buffered input
// alone. The digest at the end is therefore still the one of "abc".
TEST(Digest, Sm3UpdateWithNothingChangesNothing) {
  psSm3_t ctx;
  psSm3Init(&ctx);
  const unsigned char abc[] = "abc";
  ASSERT_EQ(psSm3Update(&ctx, abc, 3), 0);
  EXPECT_EQ(psSm3Update(&ctx, abc, 0), 1);
  EXPECT_EQ(psSm3Update(&ctx, abc, -5), 1);
  // The count is in bytes: three from the first update and nothing from the two refused ones.
  EXPECT_EQ(ctx.total[0], 3u);
  unsigned char out[32];
  psSm3Final(&ctx, out);
  EXPECT_EQ(ToHex(out, 32), "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
}

TEST(Hmac, Rfc4231) {
  for (psSize_t size : {28, 32, 48, 64}) {
    // The digest size in bytes names the file: 28 * 8 = 224 opens the sha224 vectors.
    const std::string file = "HMAC/rfc-4231-sha" + std::to_string(size * 8) + ".txt";
    for (const auto &v : ReadVectorFile(file, "Len")) {
      SCOPED_TRACE(v.Where());
      const Bytes key = v.Hex("Key"), msg = v.Hex("Msg");
      // The key buffer starts as zeros, so the check below can tell that something was written to
      // it.
      Bytes out(size), used_key(size, 0);
      psSize_t used_len = 0;
      ASSERT_EQ(psHmacSha2(key.data(), static_cast<psSize_t>(key.size()), msg.data(),
                           static_cast<uint32_t>(msg.size()), out.data(), used_key.data(),
                           &used_len, size),
                0);
      EXPECT_EQ(ToHex(out), v.Text("MD"));
      // HMAC hashes a key only when it is longer than the digest's input block, 64 bytes for
      // SHA-224 and SHA-256 and 128 for the other two. A key of exactly that length is used as it
      // is.
      const size_t block = size <= 32 ? 64 : 128;
      if (key.size() > block) {
        EXPECT_EQ(used_len, size);  // the hashed key went back to the caller
        EXPECT_NE(ToHex(used_key), std::string(2 * size, '0'));
      } else {
        // A short key is used unchanged, so the reported length is its own.
        EXPECT_EQ(used_len, key.size());
      }
      // Without a key buffer, as the storage server calls it.
      Bytes again(size);
      ASSERT_EQ(psHmacSha2(key.data(), static_cast<psSize_t>(key.size()), msg.data(),
                           static_cast<uint32_t>(msg.size()), again.data(), nullptr, &used_len, size),
                0);
      EXPECT_EQ(again, out);
    }
  }
  unsigned char out[64];
  const unsigned char key[4] = {1, 2, 3, 4};
  // 20 is not the size of any SHA-2 digest offered here, so it must be refused, as must a null
  // output below.
  EXPECT_EQ(psHmacSha2(key, 4, key, 4, out, nullptr, nullptr, 20), PS_ARG_FAIL);
  EXPECT_EQ(psHmacSha2(key, 4, key, 4, nullptr, nullptr, nullptr, 32), PS_ARG_FAIL);
}

TEST(Hmac, AgreesWithOpenSslAcrossBlockRuns) {
  // Lengths around the padding edge and multi-block runs of one call.
  const struct {
    // The size selects the digest in psHmacSha2, and md is its OpenSSL counterpart; the two must
    // match in each row.
    psSize_t size;
    const EVP_MD *md;
  } digests[] = {{28, EVP_sha224()}, {32, EVP_sha256()}, {48, EVP_sha384()}, {64, EVP_sha512()}};
  Bytes key(200), msg((1 << 20) + 17);
  for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(7 * i + 1);
  // The i * 31 term alone repeats every 256 bytes. Adding i >> 9 changes the pattern every 512
  // bytes, so blocks taken from the wrong place in a long run are more likely to show.
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = uint8_t(i * 31 + (i >> 9));
  for (const auto &d : digests) {
    // An empty key, one shorter than either block size, and two longer than both, since 129 is one
    // more than the larger block of 128.
    for (size_t keylen : {size_t{0}, size_t{32}, size_t{129}, size_t{200}}) {
      // With 64-byte blocks, 55 bytes plus the 0x80 byte and the 8-byte length just fill a block,
      // and 56 spill into another. With 128-byte blocks and a 16-byte length the same edge lies
      // between 111 and 112. The extra 17 leaves a partial block after a long run.
      for (size_t len : {0, 55, 56, 111, 112, 128, 4096 + 17, (1 << 20) + 17}) {
        SCOPED_TRACE(testing::Message() << d.size << " key " << keylen << " len " << len);
        Bytes ours(d.size), theirs(EVP_MAX_MD_SIZE);
        unsigned int n = 0;
        ASSERT_EQ(psHmacSha2(key.data(), static_cast<psSize_t>(keylen), msg.data(),
                             static_cast<uint32_t>(len), ours.data(), nullptr, nullptr, d.size),
                  0);
        ASSERT_NE(HMAC(d.md, key.data(), static_cast<int>(keylen), msg.data(), len,
                       theirs.data(), &n),
                  nullptr);
        // OpenSSL's buffer has room for its largest digest; it is cut to the length actually
        // written before comparing.
        theirs.resize(n);
        EXPECT_EQ(ToHex(ours), ToHex(theirs));
      }
    }
  }
}

// Computes a MAC with updates of the given size, 0 meaning one call. A start value selects
// psCmacAesInit2; without one the standard init is used.
Bytes Cmac(const Bytes &key, const Bytes &msg, size_t piece, const Bytes *start = nullptr) {
  psCmacAes_t ctx;
  const auto klen = static_cast<uint32_t>(key.size());
  // EXPECT rather than ASSERT, because the fatal form returns without a value and this helper
  // returns the MAC.
  EXPECT_EQ(start ? psCmacAesInit2(&ctx, key.data(), klen, start->data(), 16)
                  : psCmacAesInit(&ctx, key.data(), klen),
            0);
  if (piece == 0) piece = msg.size() + 1;
  for (size_t off = 0; off < msg.size(); off += piece) {
    psCmacAesUpdate(&ctx, msg.data() + off, static_cast<uint32_t>(std::min(piece, msg.size() - off)));
  }
  Bytes mac(16);
  uint32_t maclen = 0;
  EXPECT_EQ(psCmacAesFinal(&ctx, mac.data(), &maclen), 0);
  EXPECT_EQ(maclen, 16u);
  return mac;
}

TEST(Cmac, Sp800_38bAndRfc4493) {
  const Bytes zero(16, 0);
  for (const char *bits : {"128", "192", "256"}) {
    for (const auto &v : ReadVectorFile(std::string("CMAC/nist-800-38b-aes") + bits + ".txt", "COUNT")) {
      SCOPED_TRACE(v.Where());
      const Bytes key = v.Hex("KEY"), msg = v.Hex("MESSAGE");
      for (size_t piece : {0, 1, 15, 16, 17}) {
        // Sizes 15, 16 and 17 lie around the AES block. Pieces of exactly 16 fill the pending
        // block each time, and update must hold it back until it knows whether more follows.
        EXPECT_EQ(ToHex(Cmac(key, msg, piece)), v.Text("OUTPUT")) << piece;
      }
      // An all-zero start value must give the standard MAC.
      EXPECT_EQ(ToHex(Cmac(key, msg, 0, &zero)), v.Text("OUTPUT"));
    }
  }
}

TEST(Cmac, StartValueEntersTheFirstChainingStep) {
  // From start value V, the MAC of M1 || R equals the standard MAC of
  // (M1 ^ V) || R whenever R is not empty.
  Bytes key(16), v(16), msg(40);
  for (int i = 0; i < 16; ++i) key[i] = uint8_t(i), v[i] = uint8_t(0xA0 + i);
  // 40 bytes are two whole blocks and 8 bytes, so R is 24 bytes long and the last block is padded.
  for (int i = 0; i < 40; ++i) msg[i] = uint8_t(3 * i);
  Bytes shifted = msg;
  for (int i = 0; i < 16; ++i) shifted[i] ^= v[i];
  // The start value is XORed into the first block on one side by the chaining and on the other by
  // hand. Pieces of 7 also check that it survives until that block is complete.
  EXPECT_EQ(ToHex(Cmac(key, msg, 7, &v)), ToHex(Cmac(key, shifted, 0)));
}

TEST(Cmac, InitErrors) {
  psCmacAes_t ctx;
  const Bytes key(32, 1), iv(16, 2);
  EXPECT_EQ(psCmacAesInit(&ctx, nullptr, 16), -1);
  EXPECT_EQ(psCmacAesInit(nullptr, key.data(), 16), -1);
  // 20 bytes is no AES key length. This code comes from the key setup and is passed through
  // unchanged, unlike the -1 of the argument checks around it.
  EXPECT_EQ(psCmacAesInit(&ctx, key.data(), 20), -21);
  // The start value must be exactly one block, so a length of 8 is refused although the pointer is
  // valid.
  EXPECT_EQ(psCmacAesInit2(&ctx, key.data(), 16, iv.data(), 8), -1);
  EXPECT_EQ(psCmacAesInit2(&ctx, key.data(), 16, nullptr, 16), -1);
  EXPECT_EQ(psCmacAesInit2(&ctx, key.data(), 24, iv.data(), 16), 0);
  EXPECT_EQ(ToHex(const_Rb, 16), "00000000000000000000000000000087");
}

}  // namespace
