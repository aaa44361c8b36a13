// The table path's block, counter-mode and CBC-decryption functions, called
// directly so that they run on every CPU (the library takes them only where
// the CPU lacks AES instructions): against the CAVP and RFC 3686 files and
// against OpenSSL, for block counts around the side-by-side groups, in
// place and not.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <string.h>

#include <string>
#include <vector>

#include "crypto/symmetric/aes_table_path.h"
#include "crypto/symmetric/cbc_blocks.h"
#include "crypto/symmetric/ctr_blocks.h"
#include "ps_aes.h"
#include "ps_platform.h"
#include "ctr_vectors.h"
#include "vector_file.h"

namespace {

using qv::testing::Bytes;
using qv::testing::PublishedCtrVectors;
using qv::testing::FromHex;
using qv::testing::ReadVectorFile;
using qv::testing::ToHex;

psAesKey_t KeyOf(const Bytes &key) {
  psAesKey_t k;
  EXPECT_EQ(psAesInitKey(key.data(), static_cast<uint32_t>(key.size()), &k), 0);
  return k;
}

Bytes Random(size_t n) {
  Bytes b(n);
  EXPECT_EQ(psGetEntropy(b.data(), static_cast<uint32_t>(n), nullptr), static_cast<int>(n));
  return b;
}

// OpenSSL's AES-CBC (no padding) or AES-CTR over in.
Bytes Openssl(const char *mode, bool encrypt, const Bytes &key, const Bytes &iv,
              const Bytes &in) {
  const std::string name = "AES-" + std::to_string(key.size() * 8) + "-" + mode;
  EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  EXPECT_EQ(EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0), 1);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  Bytes out(in.size() + 16);
  int len = 0;
  EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size())), 1);
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  out.resize(static_cast<size_t>(len));
  return out;
}

// Every CAVP CBC file (known-answer and multi-block message tests, every
// key size): encryption block by block, and decryption of the whole message
// and of the message cut after each block, each piece in place and not, the
// chaining block carried from piece to piece.
TEST(AesTablePath, CavpCbcFiles) {
  for (const char *kind : {"GFSbox", "KeySbox", "VarKey", "VarTxt", "MMT"}) {
    for (const char *bits : {"128", "192", "256"}) {
      const std::string file = std::string("ciphers/AES/CBC/CBC") + kind + bits + ".rsp";
      for (const auto &v : ReadVectorFile(file, "COUNT")) {
        SCOPED_TRACE(v.Where());
        const psAesKey_t k = KeyOf(v.Hex("KEY"));
        const Bytes iv = v.Hex("IV"), pt = v.Hex("PLAINTEXT"), ct = v.Hex("CIPHERTEXT");
        ASSERT_EQ(pt.size() % 16, 0u);
        const size_t blocks = pt.size() / 16;
        if (v.section == "ENCRYPT") {
          Bytes chain = iv, out(pt.size());
          for (size_t b = 0; b < blocks; ++b) {
            uint8_t x[16];
            for (int i = 0; i < 16; ++i) x[i] = pt[16 * b + i] ^ chain[i];
            qv::aes::TableEncryptBlock(k.eK, k.Nr, x, out.data() + 16 * b);
            chain.assign(out.begin() + 16 * b, out.begin() + 16 * (b + 1));
          }
          EXPECT_EQ(ToHex(out), ToHex(ct));
          continue;
        }
        Bytes one(16);
        qv::aes::TableDecryptBlock(k.dK, k.Nr, ct.data(), one.data());
        for (int i = 0; i < 16; ++i) one[i] ^= iv[i];
        EXPECT_EQ(ToHex(one), ToHex(Bytes(pt.begin(), pt.begin() + 16)));
        for (size_t cut = 0; cut < blocks; ++cut) {
          for (bool in_place : {false, true}) {
            SCOPED_TRACE("cut after " + std::to_string(cut) + (in_place ? ", in place" : ""));
            Bytes chain = iv, out = in_place ? ct : Bytes(ct.size());
            const uint8_t *in = in_place ? out.data() : ct.data();
            qv::aes::SoftCbcDecryptBlocks(&k, chain.data(), in, out.data(), cut);
            qv::aes::SoftCbcDecryptBlocks(&k, chain.data(), in + 16 * cut,
                                          out.data() + 16 * cut, blocks - cut);
            EXPECT_EQ(ToHex(out), ToHex(pt));
            EXPECT_EQ(ToHex(chain), ToHex(Bytes(ct.end() - 16, ct.end())));
          }
        }
      }
    }
  }
}

// SP 800-38A F.5 and RFC 3686 (whose messages end in a partial block: the
// caller ciphers it as one more block and keeps what it needs).
TEST(AesTablePath, PublishedCounterModeVectors) {
  for (const auto &c : PublishedCtrVectors()) {
    SCOPED_TRACE(c.where);
    const psAesKey_t k = KeyOf(c.key);
    const size_t whole = c.pt.size() / 16, rest = c.pt.size() % 16;
    Bytes counter = c.iv, out(c.pt.size()), last(16);
    qv::aes::SoftCtrXorBlocks(&k, counter.data(), c.pt.data(), out.data(), whole, last.data());
    if (rest != 0) {
      uint8_t tail[16] = {}, ks[16];
      memcpy(tail, c.pt.data() + 16 * whole, rest);
      qv::aes::SoftCtrXorBlocks(&k, counter.data(), tail, tail, 1, ks);
      memcpy(out.data() + 16 * whole, tail, rest);
    }
    EXPECT_EQ(ToHex(out), ToHex(c.ct));
  }
}

// Random keys of each size against OpenSSL: block counts on both sides of
// the side-by-side groups and a 4 KiB message, in place and not; counters
// that carry out of the low byte, out of the low 32 bits and out of all 128
// bits. The counter must end one past the last block and the last keystream
// block must be the one used for it; CBC's chaining block must end as the
// last ciphertext block.
TEST(AesTablePath, AgreesWithOpenssl) {
  const Bytes counters[] = {
      FromHex("000102030405060708090a0b0c0d0efe"),
      FromHex("00000000000000000000000ffffffffd"),
      FromHex("fffffffffffffffffffffffffffffffb"),
  };
  for (size_t keylen : {16u, 24u, 32u}) {
    const Bytes key = Random(keylen);
    const psAesKey_t k = KeyOf(key);
    for (size_t blocks : {1u, 2u, 3u, 4u, 5u, 8u, 9u, 256u}) {
      const Bytes in = Random(16 * blocks);
      for (bool in_place : {false, true}) {
        SCOPED_TRACE(std::to_string(keylen) + "-byte key, " + std::to_string(blocks) +
                     " blocks" + (in_place ? ", in place" : ""));
        for (const Bytes &start : counters) {
          Bytes counter = start, out = in_place ? in : Bytes(in.size()), last(16);
          qv::aes::SoftCtrXorBlocks(&k, counter.data(), in_place ? out.data() : in.data(),
                                    out.data(), blocks, last.data());
          EXPECT_EQ(ToHex(out), ToHex(Openssl("CTR", true, key, start, in)));
          const Bytes ks = Openssl("CTR", true, key, start, Bytes(16 * (blocks + 1), 0));
          EXPECT_EQ(ToHex(last), ToHex(Bytes(ks.end() - 32, ks.end() - 16)));
          // One past the last block: ciphering a zero block from it gives
          // the keystream block after the run.
          Bytes next(16, 0), unused(16);
          qv::aes::SoftCtrXorBlocks(&k, counter.data(), next.data(), next.data(), 1,
                                    unused.data());
          EXPECT_EQ(ToHex(next), ToHex(Bytes(ks.end() - 16, ks.end())));
        }
        const Bytes iv = Random(16);
        Bytes chain = iv, out = in_place ? in : Bytes(in.size());
        qv::aes::SoftCbcDecryptBlocks(&k, chain.data(), in_place ? out.data() : in.data(),
                                      out.data(), blocks);
        EXPECT_EQ(ToHex(out), ToHex(Openssl("CBC", false, key, iv, in)));
        EXPECT_EQ(ToHex(chain), ToHex(Bytes(in.end() - 16, in.end())));
      }
    }
  }
}

// No blocks: nothing is written and the counter and chaining block stay.
TEST(AesTablePath, NoBlocksChangesNothing) {
  const psAesKey_t k = KeyOf(Bytes(32, 9));
  Bytes counter(16, 0x11), iv(16, 0x22), last(16, 0x33), buf(16, 0x44);
  qv::aes::SoftCtrXorBlocks(&k, counter.data(), buf.data(), buf.data(), 0, last.data());
  qv::aes::SoftCbcDecryptBlocks(&k, iv.data(), buf.data(), buf.data(), 0);
  EXPECT_EQ(counter, Bytes(16, 0x11));
  EXPECT_EQ(iv, Bytes(16, 0x22));
  EXPECT_EQ(last, Bytes(16, 0x33));
  EXPECT_EQ(buf, Bytes(16, 0x44));
}

}  // namespace
