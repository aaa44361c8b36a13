/*
 * Checks the counter-mode calls against published vectors and against OpenSSL, and looks at the
 * counter and position they leave in the context. Most data goes through CtrInPieces, which cuts
 * it at chosen sizes so that one context must carry a partly used keystream block from call to
 * call. psAesInitCTR comes first because psAesSetParamsCTR moves only the counter and position and
 * relies on the key already being there.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <string.h>

#include <string>
#include <vector>

#include "ps_aes.h"
#include "ps_platform.h"
#include "ctr_vectors.h"
#include "vector_file.h"

namespace {

using qv::testing::Bytes;
using qv::testing::PublishedCtrVectors;
using qv::testing::ToHex;

// OpenSSL's AES-CTR keystream of n bytes from counter block iv.
Bytes OpensslKeystream(const Bytes &key, const Bytes &iv, size_t n) {
  // Lengths other than 16 and 24 fall through to AES-256, which reads 32 key bytes.
  const EVP_CIPHER *cipher = key.size() == 16   ? EVP_aes_128_ctr()
                             : key.size() == 24 ? EVP_aes_192_ctr()
                                                : EVP_aes_256_ctr();
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv.data());
  // Enciphering zeros gives the bare keystream, since 0 XOR k is k; the spare 16 bytes are cut off
  // again below.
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
    // The last piece is cut to what remains: 40 bytes with {5, 16, 3} go as 5, 16, 3, 5, 11. The
    // list needs a positive entry, or the loop would not end.
    const size_t n = std::min<size_t>(pieces[i % pieces.size()], pt.size() - done);
    EXPECT_EQ(psAesEncryptCTR(ctx, pt.data() + done, out.data() + done, static_cast<int>(n)), 0);
    done += n;
  }
  return out;
}

TEST(AesCtr, PublishedVectorsWholeAndSplit) {
  // Pieces of 15 and 17 move the starting position back or forward by one each call; 33 is two
  // whole blocks and one byte.
  const std::vector<std::vector<int>> splits = {{1 << 20}, {1}, {15}, {17}, {33}, {5, 16, 3}};
  for (const auto &v : PublishedCtrVectors()) {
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
  // The highest offset, 71, plus 100 bytes needs 171 of these 200.
  const Bytes reference = OpensslKeystream(key, counter, 200);
  psAesCtrContext_t ctx;
  ASSERT_EQ(psAesInitCTR(&ctx, key.data(), 32, counter.data()), 0);
  // Offsets of 16 and more are taken as whole blocks plus the remainder.
  for (uint32_t offset = 0; offset < 72; ++offset) {
    SCOPED_TRACE(offset);
    ASSERT_EQ(psAesSetParamsCTR(&ctx, offset, counter.data()), 0);
    // Offset 71, for example, adds 4 to the counter and leaves position 7.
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
  // The counter is stepped as soon as a block's keystream is made, so three bytes already wrap it
  // to zero.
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
  // The length is checked before the key is read, so 33 does not overrun the 32-byte buffer.
  for (uint32_t len : {0u, 8u, 20u, 33u}) EXPECT_EQ(psAesInitCTR(&ctx, key.data(), len, iv.data()), -1);
  EXPECT_EQ(psAesInitCTR(&ctx, nullptr, 16, iv.data()), -1);
  for (uint32_t len : {16u, 24u, 32u}) EXPECT_EQ(psAesInitCTR(&ctx, key.data(), len, iv.data()), 0);
}

}  // namespace
