// The glue interface against published vectors, OpenSSL and the operation
// handle.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <functional>

#include "glue/gcm_states.h"
#include "matrixs.h"
#include "ops/handle_fixture_test.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro and clang answers through __has_feature, so both
// spellings are asked. In a build where neither holds, QV_LEAK_CHECK stays undefined, and the
// preprocessor reads an undefined name in `#if` as 0.
#define QV_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_LEAK_CHECK 1
#endif
#endif
#if QV_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using namespace qv::testing;

// The caller must keep n within b.size(): nothing is checked, and a larger n would form an
// iterator past the end. With n 0 the result is empty.
Bytes Prefix(const Bytes &b, size_t n) { return Bytes(b.begin(), b.begin() + n); }

TEST(GlueDigest, PublishedVectorsAndValidKinds) {
  // The digest kind is its output length in bytes (16 for MD5, 64 for SHA-512), so one number both
  // selects the algorithm and sizes the output buffer below.
  const struct {
    const char *file;
    uint32_t kind;
  } files[] = {
      {"hashes/MD5/rfc-1321.txt", 16},         {"hashes/SHA1/SHA1ShortMsg.rsp", 20},
      {"hashes/SHA2/SHA224ShortMsg.rsp", 28}, {"hashes/SHA2/SHA256ShortMsg.rsp", 32},
      {"hashes/SHA2/SHA384ShortMsg.rsp", 48}, {"hashes/SHA2/SHA512ShortMsg.rsp", 64},
  };
  for (const auto &f : files) {
    for (const auto &v : ReadVectorFile(f.file, "Len")) {
      SCOPED_TRACE(v.Where());
      // Len counts bits. Cutting Msg to Len / 8 bytes matters for a record with Len 0, whose Msg
      // field still spells out a byte: the message hashed must then be empty.
      const Bytes msg = Prefix(v.Hex("Msg"), static_cast<size_t>(v.Int("Len") / 8));
      matrixs_md_context c{};
      c.kind = f.kind;
      ASSERT_EQ(matrixs_md_valid(&c), 1);
      matrixs_md_starts(&c);
      // Pieces of 7 do not line up with a 64-byte block: nine of them make 63 bytes, and the tenth
      // straddles the boundary, so partial blocks have to be carried between updates. The lambda
      // returns 0 because Feed's callback yields a status, as the MAC helper's does.
      Feed(msg, 7, [&](const uint8_t *p, uint32_t n) {
        matrixs_md_update(&c, p, n);
        return 0;
      });
      Bytes out(f.kind);
      matrixs_md_finish(&c, out.data());
      EXPECT_EQ(ToHex(out), v.Text("MD"));
    }
  }
  // None of these is a digest length in use: 24 falls between 20 and 28, and 33 is one more than
  // SHA-256's 32. The validity check must report 0, and starts and finish must leave the zeroed
  // buffer alone, which prints as 128 zero digits for 64 bytes.
  for (uint32_t kind : {0u, 24u, 33u, 0x1003u}) {
    matrixs_md_context c{};
    c.kind = kind;
    EXPECT_EQ(matrixs_md_valid(&c), 0) << kind;
    uint8_t out[64] = {};
    matrixs_md_starts(&c);
    matrixs_md_finish(&c, out);  // does nothing
    EXPECT_EQ(ToHex(out, 64), std::string(128, '0'));
  }
}

// Glue cipher: setkey (XTS: the key's halves), starts, `head` bytes through
// update, the rest through finish; mode 0 encrypts.
Bytes GlueCipher(uint32_t kind, const Bytes &key, const Bytes &iv, uint32_t mode, const Bytes &in,
                 size_t head = 0) {
  // The context reaches setkey with indeterminate contents, unlike the digest contexts above,
  // which are zeroed first because their kind is set by hand. The checks in this helper are EXPECT
  // because googletest's ASSERT can only be used in a function returning void.
  matrixs_cp_context c;
  // A 64-byte XTS key is passed as 32 + 32 bytes. For the other kinds half equals the whole
  // length, so the second key goes in as null with length 0.
  const size_t half = kind == MATRIXS_AES_XTS ? key.size() / 2 : key.size();
  EXPECT_EQ(matrixs_cp_setkey(&c, kind, key.data(), half,
                              half < key.size() ? key.data() + half : nullptr, key.size() - half),
            0);
  EXPECT_EQ(matrixs_cp_starts(&c, iv.empty() ? nullptr : iv.data(), iv.size()), 0);
  Bytes out(in.size());
  uint32_t len = head;
  if (head > 0) {
    EXPECT_EQ(matrixs_cp_update(&c, mode, in.data(), head, out.data(), &len), 0);
  }
  // The same variable serves as input length, passed by value, and as output length, passed by
  // address. It has to be set again here, since update has stored its own count in it.
  len = in.size() - head;
  EXPECT_EQ(matrixs_cp_finish(&c, mode, in.data() + head, len, out.data() + head, &len), 0);
  return out;
}

TEST(GlueCipher, PublishedVectors) {
  const struct {
    const char *file;
    uint32_t kind;
    const char *key, *iv, *pt, *ct;
  } files[] = {
      {"ciphers/AES/ECB/ECBMMT256.rsp", MATRIXS_AES_ECB, "KEY", "", "PLAINTEXT", "CIPHERTEXT"},
      {"ciphers/AES/CBC/CBCMMT128.rsp", MATRIXS_AES_CBC, "KEY", "IV", "PLAINTEXT", "CIPHERTEXT"},
      {"ciphers/AES/CBC/CBCMMT192.rsp", MATRIXS_AES_CBC, "KEY", "IV", "PLAINTEXT", "CIPHERTEXT"},
      {"ciphers/AES/CBC/CBCMMT256.rsp", MATRIXS_AES_CBC, "KEY", "IV", "PLAINTEXT", "CIPHERTEXT"},
      {"ciphers/AES/CTR/aes-128-ctr.txt", MATRIXS_AES_CTR, "KEY", "IV", "PLAINTEXT",
       "CIPHERTEXT"},
      {"ciphers/AES/CTR/aes-192-ctr.txt", MATRIXS_AES_CTR, "KEY", "IV", "PLAINTEXT",
       "CIPHERTEXT"},
      {"ciphers/AES/CTR/aes-256-ctr.txt", MATRIXS_AES_CTR, "KEY", "IV", "PLAINTEXT",
       "CIPHERTEXT"},
      {"ciphers/3DES/CBC/TCBCMMT3.rsp", MATRIXS_3DES_CBC, "", "IV", "PLAINTEXT", "CIPHERTEXT"},
      {"ciphers/3DES/ECB/TECBMMT2.rsp", MATRIXS_3DES_ECB, "", "", "PLAINTEXT", "CIPHERTEXT"},
      {"ciphers/AES/XTS/tweak-128hexstr/XTSGenAES256.rsp", MATRIXS_AES_XTS, "Key", "i", "PT",
       "CT"},
  };
  for (const auto &f : files) {
    for (const auto &v : ReadVectorFile(f.file, "COUNT")) {
      // DataUnitLen is in bits, while the glue takes lengths in bytes. A unit of 130 bits, for
      // example, has no whole byte count, so such records are passed over.
      if (v.Has("DataUnitLen") && v.Int("DataUnitLen") % 8 != 0) continue;
      SCOPED_TRACE(v.Where());
      // A row that names no key field takes its key from three separate fields, joined in order
      // into one 24-byte triple-DES key.
      const Bytes key = *f.key ? v.Hex(f.key)
                               : Concat(Concat(v.Hex("KEY1"), v.Hex("KEY2")), v.Hex("KEY3"));
      const Bytes iv = *f.iv ? v.Hex(f.iv) : Bytes();
      const Bytes pt = v.Hex(f.pt), ct = v.Hex(f.ct);
      // Records outside a DECRYPT section, including those in files without sections, are run as
      // encryption.
      const bool enc = v.section != "DECRYPT";
      // This relies on the numeric order of the constants: the DES and 3DES kinds must stay
      // numbered from MATRIXS_DES_ECB upwards and the AES kinds below it. A new AES kind added at
      // the end would be given the wrong block size here.
      const size_t block = f.kind >= MATRIXS_DES_ECB ? 8 : 16;
      // Update gets one block only when at least another whole block is left for finish. A 40-byte
      // XTS unit is split 16 + 24, but one of 24 bytes goes whole to finish, because a split would
      // leave 8 bytes and XTS refuses less than a block.
      const size_t head = pt.size() >= 2 * block ? block : 0;
      EXPECT_EQ(ToHex(GlueCipher(f.kind, key, iv, enc ? 0 : 1, enc ? pt : ct, head)),
                ToHex(enc ? ct : pt));
    }
  }
}

// CBC decryption runs eight, four, then one block at a time side by side:
// every run length and split across update and finish, in place and into
// another buffer, for the three key sizes, gives OpenSSL's plaintext.
TEST(GlueCipher, CbcDecryptionAgreesWithOpenSslAcrossBlockRunsAndInPlace) {
  const Bytes iv = FromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  // 4432 bytes are 277 blocks, which break down into 34 runs of eight, one of four and one single
  // block, so the longest message passes through each of the run sizes.
  Bytes ct(4096 + 16 * 21);
  // 13 is odd, so the byte pattern repeats only after 256 bytes. Sixteen neighbouring blocks all
  // differ, and blocks swapped within a run of eight would show up in the result.
  for (size_t i = 0; i < ct.size(); ++i) ct[i] = uint8_t(i * 13 + 5);
  const EVP_CIPHER *ciphers[] = {EVP_aes_128_cbc(), EVP_aes_192_cbc(), EVP_aes_256_cbc()};
  for (const EVP_CIPHER *cipher : ciphers) {
    Bytes key(EVP_CIPHER_get_key_length(cipher));
    for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(0x90 + i);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    ASSERT_EQ(EVP_DecryptInit_ex(ctx, cipher, nullptr, key.data(), iv.data()), 1);
    // With padding on, OpenSSL holds back the last block until the final call and then checks its
    // padding. Turned off, the single update below delivers all the plaintext and no final call is
    // needed.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes want(ct.size());
    int n = 0;
    // One decryption of the longest input serves all shorter lengths: a CBC plaintext block
    // depends on its own ciphertext block and the one before it, so each prefix of want is the
    // answer for the same prefix of ct.
    ASSERT_EQ(EVP_DecryptUpdate(ctx, want.data(), &n, ct.data(), static_cast<int>(ct.size())), 1);
    EVP_CIPHER_CTX_free(ctx);
    std::vector<size_t> lengths;
    // One to forty blocks give many mixtures of run sizes; 13 blocks, for instance, are 8 + 4 + 1.
    for (size_t blocks = 1; blocks <= 40; ++blocks) lengths.push_back(16 * blocks);
    lengths.push_back(4096);
    lengths.push_back(ct.size());
    for (size_t len : lengths) {
      // These heads are 0, 1, 3, 7 and 8 blocks, so finish starts at different distances from a
      // run of eight and has to pick up the chaining value left by update.
      for (size_t head : {size_t{0}, size_t{16}, size_t{48}, size_t{112}, size_t{128}}) {
        // Skipping head == len as well leaves finish at least one block in each case.
        if (head >= len) continue;
        SCOPED_TRACE(std::to_string(key.size()) + "-byte key, len " + std::to_string(len) +
                     " head " + std::to_string(head));
        const Bytes in = Prefix(ct, len);
        EXPECT_EQ(ToHex(GlueCipher(MATRIXS_AES_CBC, key, iv, 1, in, head)),
                  ToHex(Prefix(want, len)));
        // In place: update and finish each read and write the same bytes.
        matrixs_cp_context c;
        ASSERT_EQ(matrixs_cp_setkey(&c, MATRIXS_AES_CBC, key.data(), key.size(), nullptr, 0), 0);
        ASSERT_EQ(matrixs_cp_starts(&c, iv.data(), 16), 0);
        // In place, writing a plaintext block destroys the ciphertext that the next block must be
        // xored with. The code under test has to save it first, also across the step from update
        // to finish, where the bytes before head are already plaintext.
        Bytes buf = in;
        uint32_t out_len = head;
        if (head > 0) {
          ASSERT_EQ(matrixs_cp_update(&c, 1, buf.data(), head, buf.data(), &out_len), 0);
        }
        out_len = len - head;
        ASSERT_EQ(matrixs_cp_finish(&c, 1, buf.data() + head, len - head, buf.data() + head,
                                    &out_len),
                  0);
        EXPECT_EQ(ToHex(buf), ToHex(Prefix(want, len)));
      }
    }
  }
}

// Reference encryption with ciphertext stealing. The key must be 32 bytes and the IV 16, since
// OpenSSL gets bare pointers without lengths. The message goes in as a single update, because
// OpenSSL's CTS ciphers do not take it in pieces.
Bytes OpensslCs3(const Bytes &key, const Bytes &iv, const Bytes &in) {
  EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC-CTS", nullptr);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  // The variant has to be named, because OpenSSL defaults to CS1, which orders the last two blocks
  // differently. Size 0 makes OpenSSL measure the string itself.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_CIPHER_PARAM_CTS_MODE, const_cast<char *>("CS3"), 0),
      OSSL_PARAM_construct_end()};
  EVP_CipherInit_ex2(ctx, cipher, key.data(), iv.data(), 1, params);
  Bytes out(in.size());
  int n = 0;
  EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  return out;
}

// Counter mode runs many blocks per call under a 32-bit counter word; the
// carry out of that word into the upper 96 bits and out of all 128 bits
// must match OpenSSL's 128-bit counter, with any split of update and finish.
TEST(GlueCipher, CtrAgreesWithOpenSslAcrossCounterWordsAndBlockRuns) {
  Bytes key(32);
  for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(0x40 + i);
  // The first counter stays clear of a word carry. The second uses up fffffffd, fffffffe and
  // ffffffff, so its fourth block carries into 07060504. The third carries through three words,
  // into 0f0e0d0c, at its second block. The last wraps to all zeros after six blocks.
  const Bytes counters[] = {FromHex("0f0e0d0c0b0a09080706050403020100"),
                            FromHex("0f0e0d0c0b0a090807060504fffffffd"),
                            FromHex("0f0e0d0cffffffffffffffffffffffff"),
                            FromHex("fffffffffffffffffffffffffffffffa")};
  // 4117 bytes are 257 whole blocks and 5 bytes, so the full length ends in a partial block.
  Bytes msg(4096 + 21);
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = uint8_t(i * 7 + 3);
  for (const Bytes &iv : counters) {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, key.data(), iv.data()), 1);
    // The keystream does not depend on the message length, so this one encryption is the reference
    // for each shorter prefix too.
    Bytes want(msg.size());
    int n = 0;
    ASSERT_EQ(EVP_EncryptUpdate(ctx, want.data(), &n, msg.data(), static_cast<int>(msg.size())), 1);
    EVP_CIPHER_CTX_free(ctx);
    for (size_t len : {size_t{16}, size_t{64}, size_t{129}, size_t{4096}, msg.size()}) {
      // With a head of 48 bytes, update ends after three blocks, exactly where the second
      // counter's low word overflows. Finish must then start from a counter whose carry has
      // already been made or is still remembered.
      for (size_t head : {size_t{0}, size_t{16}, size_t{48}, size_t{128}}) {
        // Here head == len is allowed, unlike in the CBC test: len 16 with head 16 makes finish
        // handle zero bytes.
        if (head > len) continue;
        SCOPED_TRACE(ToHex(iv) + " len " + std::to_string(len) + " head " + std::to_string(head));
        const Bytes in = Prefix(msg, len);
        EXPECT_EQ(ToHex(GlueCipher(MATRIXS_AES_CTR, key, iv, 0, in, head)),
                  ToHex(Prefix(want, len)));
      }
    }
  }
}

TEST(GlueCipher, CtsAndTheHandleAgree) {
  const Bytes key(32, 0x5A), iv(16, 0x11);
  // 45 bytes are two blocks and 13 bytes, so the last block is partial and stealing really takes
  // place.
  Bytes pt(45);
  for (size_t i = 0; i < pt.size(); ++i) pt[i] = static_cast<uint8_t>(3 * i);
  const Bytes ct = OpensslCs3(key, iv, pt);
  // Encryption is split, with 29 bytes left for finish, while decryption hands all 45 bytes to
  // finish. Finish needs more than one block to steal from; the refusals below include a CTS
  // finish of 16 bytes.
  EXPECT_EQ(ToHex(GlueCipher(MATRIXS_AES_CTS, key, iv, 0, pt, 16)), ToHex(ct));
  EXPECT_EQ(ToHex(GlueCipher(MATRIXS_AES_CTS, key, iv, 1, ct)), ToHex(pt));

  // Glue mode 0 and handle direction 1 are the same AES-CBC encryption.
  const Bytes blocks = Prefix(pt, 32);
  Handle h(QV_PF_CP_CLASS_SC, QV_PF_CP_SC_AES_CBC);
  ASSERT_EQ(qv_pf_cp_sc_start(h, key.data(), 32, iv.data(), 16, 1), 0);
  Bytes out(32);
  uint32_t len = 32;
  ASSERT_EQ(qv_pf_cp_sc_finish(h, blocks.data(), 32, out.data(), &len), 0);
  EXPECT_EQ(ToHex(GlueCipher(MATRIXS_AES_CBC, key, iv, 0, blocks, 16)), ToHex(out));
}

TEST(GlueCipher, Refusals) {
  const Bytes k16(16, 1), k8(8, 2), iv(16, 3);
  Bytes in(64, 4), out(64);
  const struct {
    const char *what;
    uint32_t kind;
    Bytes key;
    Bytes iv;
    // A row with a nonzero starts_rc ends at starts, so its mode, len, finish and rc are not used.
    int starts_rc;
    uint32_t mode;
    uint32_t len;
    bool finish;
    int rc;
  } cases[] = {
      {"CBC update of 24 bytes", MATRIXS_AES_CBC, k16, iv, 0, 0, 24, false, MATRIXS_ERR_REFUSED},
      {"mode 2", MATRIXS_AES_CBC, k16, iv, 0, 2, 32, false, MATRIXS_ERR_REFUSED},
      {"CTR finish of 21 bytes", MATRIXS_AES_CTR, k16, iv, 0, 1, 21, true, 0},
      {"CTS finish of 16 bytes", MATRIXS_AES_CTS, k16, iv, 0, 0, 16, true, MATRIXS_ERR_REFUSED},
      {"XTS finish of 12 bytes", MATRIXS_AES_XTS, k16, iv, 0, 0, 12, true, MATRIXS_ERR_REFUSED},
      {"DES IV of 4 bytes", MATRIXS_DES_CBC, k8, Bytes(4, 1), MATRIXS_ERR_REFUSED, 0, 8, false, 0},
      {"DES with a 16-byte key", MATRIXS_DES_ECB, k16, {}, MATRIXS_ERR_REFUSED, 0, 8, false, 0},
      {"AES with a 17-byte key", MATRIXS_AES_ECB, Bytes(17, 1), {}, MATRIXS_ERR_REFUSED, 0, 16,
       false, 0},
      {"unknown kind", 6, k16, {}, -1, 0, 16, false, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    matrixs_cp_context ctx;
    const bool xts = c.kind == MATRIXS_AES_XTS;
    // Setkey is expected to return 0 for each row, even for the 16-byte DES key, the 17-byte AES
    // key and the unknown kind 6. Those are turned down by starts, which is the first call whose
    // result tells a caller that the key does not fit.
    ASSERT_EQ(matrixs_cp_setkey(&ctx, c.kind, c.key.data(), c.key.size(), xts ? k16.data() : nullptr,
                                xts ? 16 : 0),
              0);
    EXPECT_EQ(matrixs_cp_starts(&ctx, c.iv.empty() ? nullptr : c.iv.data(), c.iv.size()),
              c.starts_rc);
    if (c.starts_rc != 0) continue;
    uint32_t len = 64;
    const int rc = c.finish ? matrixs_cp_finish(&ctx, c.mode, in.data(), c.len, out.data(), &len)
                            : matrixs_cp_update(&ctx, c.mode, in.data(), c.len, out.data(), &len);
    EXPECT_EQ(rc, c.rc);
    // A refused call must leave the length at the 64 offered, while a successful one replaces it
    // with the bytes written, such as 21 for the CTR row.
    EXPECT_EQ(len, rc == 0 ? c.len : 64u);
  }
  matrixs_cp_context ctx;
  // Setkey itself turns down two things: null pointers, with -1, and a key that is too long, with
  // MATRIXS_ERR_REFUSED. 33 bytes is one more than the longest single key used in these tests.
  EXPECT_EQ(matrixs_cp_setkey(nullptr, MATRIXS_AES_ECB, k16.data(), 16, nullptr, 0), -1);
  EXPECT_EQ(matrixs_cp_setkey(&ctx, MATRIXS_AES_ECB, nullptr, 16, nullptr, 0), -1);
  EXPECT_EQ(matrixs_cp_setkey(&ctx, MATRIXS_AES_ECB, in.data(), 33, nullptr, 0),
            MATRIXS_ERR_REFUSED);
}

Bytes GlueMac(uint32_t kind, const Bytes &key, const Bytes &msg, size_t piece, uint8_t pad = 0,
              const Bytes &iv = {}) {
  matrixs_mc_context c;
  EXPECT_EQ(matrixs_mc_setkey(&c, kind, key.data(), key.size()), 0);
  // The padding choice is fixed at starts here, whereas the operation handle takes it at the end,
  // in its finish_ext call.
  EXPECT_EQ(matrixs_mc_starts(&c, iv.empty() ? nullptr : iv.data(), iv.size(), pad), 0);
  Feed(msg, piece, [&](const uint8_t *p, uint32_t n) { return matrixs_mc_update(&c, p, n); });
  Bytes out(64);
  // The length goes in as 0 and finish still succeeds, so it is a result and not a statement of
  // room. The buffer must therefore be large enough for the longest MAC, the 64 bytes of
  // HMAC-SHA-512.
  uint32_t len = 0;
  EXPECT_EQ(matrixs_mc_finish(&c, out.data(), &len), 0);
  out.resize(len);
  return out;
}

TEST(GlueMac, PublishedVectors) {
  const struct {
    const char *file;
    const char *record;
    uint32_t kind;
  } files[] = {
      {"HMAC/rfc-2202-md5.txt", "Len", 0},        {"HMAC/rfc-2202-sha1.txt", "Len", 1},
      {"HMAC/rfc-4231-sha224.txt", "Len", 2},     {"HMAC/rfc-4231-sha256.txt", "Len", 3},
      {"HMAC/rfc-4231-sha384.txt", "Len", 4},     {"HMAC/rfc-4231-sha512.txt", "Len", 5},
      {"CMAC/nist-800-38b-aes128.txt", "COUNT", MATRIXS_AES_CMAC},
      {"CMAC/nist-800-38b-aes256.txt", "COUNT", MATRIXS_AES_CMAC},
  };
  for (const auto &f : files) {
    for (const auto &v : ReadVectorFile(f.file, f.record)) {
      SCOPED_TRACE(v.Where());
      // The HMAC kinds are numbered 0 to 5, below MATRIXS_AES_CMAC. The two families of files also
      // name their fields differently.
      const bool hmac = f.kind < MATRIXS_AES_CMAC;
      const Bytes key = v.Hex(hmac ? "Key" : "KEY"), msg = v.Hex(hmac ? "Msg" : "MESSAGE");
      // The second 13-byte piece covers bytes 13 to 25 and so crosses the 16-byte block boundary
      // of CMAC. Since GlueMac cuts its output to the reported length, a wrong length fails this
      // comparison too.
      EXPECT_EQ(ToHex(GlueMac(f.kind, key, msg, 13)), v.Text(hmac ? "MD" : "OUTPUT"));
    }
  }
}

TEST(GlueMac, CbcMacSplitsPaddingAndTheHandle) {
  const Bytes key(16, 0x2B), iv(16, 0x01);
  Bytes msg(32);
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i);
  // 8 + 8 + 16 equals one update of 32.
  matrixs_mc_context c;
  ASSERT_EQ(matrixs_mc_setkey(&c, MATRIXS_AES_CBC_MAC, key.data(), 16), 0);
  ASSERT_EQ(matrixs_mc_starts(&c, iv.data(), 16, 0), 0);
  // The first two updates are half a block each and must be joined before the cipher can run; the
  // third is a whole block.
  for (size_t off : {0, 8, 16}) {
    ASSERT_EQ(matrixs_mc_update(&c, msg.data() + off, off == 16 ? 16 : 8), 0);
  }
  uint8_t mac[16];
  uint32_t len = 0;
  ASSERT_EQ(matrixs_mc_finish(&c, mac, &len), 0);
  EXPECT_EQ(len, 16u);
  // The two zeros are the piece size, here standing for the undivided message, and the padding
  // flag.
  EXPECT_EQ(ToHex(mac, 16), ToHex(GlueMac(MATRIXS_AES_CBC_MAC, key, msg, 0, 0, iv)));

  const struct {
    uint32_t kind;
    uint32_t alg;
    Bytes key;
    // Rows with pad 0 have whole blocks (32 = 2 * 16, 24 = 3 * 8). Rows with pad 1 end in a
    // partial block (20 = 16 + 4, 13 = 8 + 5), which needs the padding.
    size_t msglen;
    uint8_t pad;
  } cases[] = {
      {MATRIXS_AES_CBC_MAC, QV_PF_CP_MC_AES_CBC_MAC, key, 32, 0},
      {MATRIXS_AES_CBC_MAC, QV_PF_CP_MC_AES_CBC_MAC, key, 20, 1},
      {MATRIXS_DES_CBC_MAC, QV_PF_CP_MC_DES_CBC_MAC, Bytes(8, 7), 24, 0},
      {MATRIXS_3DES_CBC_MAC, QV_PF_CP_MC_3DES_CBC_MAC, Bytes(24, 9), 13, 1},
  };
  for (const auto &k : cases) {
    const Bytes m = Prefix(msg, k.msglen);
    // The IV is one cipher block long: 16 bytes for AES, 8 for DES and 3DES.
    const Bytes civ = Prefix(iv, k.kind == MATRIXS_AES_CBC_MAC ? 16 : 8);
    Handle h(QV_PF_CP_CLASS_MC, k.alg);
    ASSERT_EQ(qv_pf_cp_mc_start(h, k.key.data(), k.key.size(), civ.data(), civ.size()), 0);
    ASSERT_EQ(qv_pf_cp_mc_update(h, m.data(), m.size()), 0);
    uint8_t want[16];
    uint32_t wlen = 16;
    ASSERT_EQ(qv_pf_cp_mc_finish_ext(h, want, &wlen, k.pad), 0);
    EXPECT_EQ(ToHex(GlueMac(k.kind, k.key, m, 5, k.pad, civ)), ToHex(want, wlen)) << k.kind;
  }

  ASSERT_EQ(matrixs_mc_setkey(&c, MATRIXS_AES_CBC_MAC, key.data(), 16), 0);
  ASSERT_EQ(matrixs_mc_starts(&c, nullptr, 0, 0), 0);
  // 20 bytes without padding are accepted by update, since more data could still complete the
  // block. Only finish can tell that 4 bytes are left over, and it refuses.
  ASSERT_EQ(matrixs_mc_update(&c, msg.data(), 20), 0);
  EXPECT_EQ(matrixs_mc_finish(&c, mac, &len), MATRIXS_ERR_REFUSED);
  EXPECT_EQ(matrixs_mc_starts(&c, iv.data(), 17, 0), MATRIXS_ERR_REFUSED);
  // msg holds just 32 bytes, so the length of 145 has to be refused before the key is read.
  EXPECT_EQ(matrixs_mc_setkey(&c, 0, msg.data(), 145), MATRIXS_ERR_REFUSED);
  // As with the ciphers, an unknown kind passes setkey, and each later call answers -1.
  ASSERT_EQ(matrixs_mc_setkey(&c, 17, key.data(), 16), 0);
  EXPECT_EQ(matrixs_mc_starts(&c, nullptr, 0, 0), -1);
  EXPECT_EQ(matrixs_mc_update(&c, msg.data(), 16), -1);
  EXPECT_EQ(matrixs_mc_finish(&c, mac, &len), -1);
}

// In both directions tag is the one computed by the glue. When decrypting, it is for the caller to
// compare it with the expected tag.
struct GlueAeadResult {
  Bytes out;
  Bytes tag;
};

// One message with the additional data in one call and `head` bytes through
// update; mode 0 encrypts (tag produced), 1 decrypts (computed tag returned).
GlueAeadResult GlueAead(uint32_t kind, const Bytes &key, const Bytes &nonce, uint32_t mode,
                        uint32_t taglen, const Bytes &aad, const Bytes &in, size_t head) {
  matrixs_ae_context c;
  EXPECT_EQ(matrixs_ae_setkey(&c, kind, key.data(), key.size()), 0);
  // Both total lengths are declared before any data. CCM needs them at this point, because its
  // first authenticated block encodes the message length.
  EXPECT_EQ(matrixs_ae_starts(&c, nonce.data(), nonce.size(), taglen, aad.size(), in.size()), 0);
  EXPECT_EQ(matrixs_ae_update_add(&c, aad.data(), aad.size()), 0);
  GlueAeadResult r{Bytes(in.size()), Bytes(taglen)};
  uint32_t len = head;
  if (head > 0) {
    EXPECT_EQ(matrixs_ae_update(&c, mode, in.data(), head, r.out.data(), &len), 0);
  }
  len = in.size() - head;
  uint32_t tlen = taglen;
  if (mode == 0) {
    EXPECT_EQ(matrixs_ae_encrypt_finish(&c, in.data() + head, len, r.out.data() + head, &len,
                                        r.tag.data(), &tlen),
              0);
    EXPECT_EQ(tlen, taglen);
  } else {
    // The tag buffer goes in zeroed and the call is still expected to return 0: this finish writes
    // the computed tag there and does not compare.
    EXPECT_EQ(matrixs_ae_decrypt_finish(&c, in.data() + head, len, r.out.data() + head, &len,
                                        r.tag.data(), taglen),
              0);
  }
  return r;
}

// Glue GCM runs its whole blocks many per call under a 32-bit counter word:
// long messages, split anywhere, must give OpenSSL's ciphertext and tag.
TEST(GlueAead, GcmAgreesWithOpenSslOnLongMessages) {
  // The 37 bytes of additional data are two blocks and 5 bytes, so GHASH has to pad them with
  // zeros before the ciphertext follows.
  Bytes msg(4096 + 21), aad(37);
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = uint8_t(i * 13 + 5);
  for (size_t i = 0; i < aad.size(); ++i) aad[i] = uint8_t(i);
  // A 12-byte nonce is the counter block's head; a 16-byte one is hashed.
  const Bytes nonces[] = {FromHex("cafebabefacedbaddecaf888"),
                          FromHex("000102030405060708090a0b0c0d0e0f")};
  for (size_t keylen : {size_t{16}, size_t{24}, size_t{32}}) {
    Bytes key(keylen);
    for (size_t i = 0; i < keylen; ++i) key[i] = uint8_t(0x80 + i);
    const EVP_CIPHER *cipher = keylen == 16   ? EVP_aes_128_gcm()
                               : keylen == 24 ? EVP_aes_192_gcm()
                                              : EVP_aes_256_gcm();
    for (const Bytes &nonce : nonces) {
      EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
      // The order of these three steps matters. The cipher must be chosen before the nonce length
      // can be set, and the length must be set before the nonce is given, or OpenSSL would use its
      // default of 12 bytes for the 16-byte nonce.
      ASSERT_EQ(EVP_EncryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr), 1);
      ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                                    nullptr),
                1);
      ASSERT_EQ(EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data()), 1);
      int n = 0;
      ASSERT_EQ(EVP_EncryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size())), 1);
      Bytes ct(msg.size()), tag(16);
      ASSERT_EQ(EVP_EncryptUpdate(ctx, ct.data(), &n, msg.data(), static_cast<int>(msg.size())), 1);
      // Nothing more is written for GCM, but the tag can be fetched only after this call.
      ASSERT_EQ(EVP_EncryptFinal_ex(ctx, ct.data() + n, &n), 1);
      ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data()), 1);
      EVP_CIPHER_CTX_free(ctx);
      // A head of 21 ends update 5 bytes into a block, so finish must first use up the remaining
      // 11 bytes of keystream. A head of 4096 leaves 21 bytes for finish.
      for (size_t head : {size_t{0}, size_t{16}, size_t{21}, size_t{4096}}) {
        SCOPED_TRACE(std::to_string(keylen) + " " + ToHex(nonce) + " head " +
                     std::to_string(head));
        const GlueAeadResult e = GlueAead(MATRIXS_AES_GCM, key, nonce, 0, 16, aad, msg, head);
        EXPECT_EQ(ToHex(Concat(e.out, e.tag)), ToHex(Concat(ct, tag)));
        // GHASH runs over the ciphertext in both directions, so decryption must arrive at the same
        // tag as encryption.
        const GlueAeadResult d = GlueAead(MATRIXS_AES_GCM, key, nonce, 1, 16, aad, ct, head);
        EXPECT_EQ(ToHex(Concat(d.out, d.tag)), ToHex(Concat(msg, tag)));
      }
    }
  }
}

TEST(GlueAead, GcmAndCcmPublishedVectors) {
  std::vector<Vector> gcm_vectors;
  for (const auto &v : ReadVectorFile("ciphers/AES/GCM/gcmEncryptExtIV128.rsp", "Count")) {
    // Only counts divisible by 15 are kept, which reduces a long file to a sample.
    if (v.Int("Count") % 15 != 0) continue;
    gcm_vectors.push_back(v);
  }
  for (const auto &v : ReadVectorFile("ciphers/AES/GCM/gcmEncryptExtIV256.rsp", "Count")) {
    if (v.Int("Count") % 15 != 0) continue;
    gcm_vectors.push_back(v);
  }
  for (const auto &v : gcm_vectors) {
    SCOPED_TRACE(v.Where());
    const Bytes key = v.Hex("Key"), iv = v.Hex("IV"), aad = v.Hex("AAD"), pt = v.Hex("PT");
    const Bytes ct = v.Hex("CT"), tag = v.Hex("Tag");
    const uint32_t tl = static_cast<uint32_t>(tag.size());
    const size_t head = pt.size() > 16 ? 16 : 0;
    const GlueAeadResult e = GlueAead(MATRIXS_AES_GCM, key, iv, 0, tl, aad, pt, head);
    EXPECT_EQ(ToHex(Concat(e.out, e.tag)), ToHex(Concat(ct, tag)));
    const GlueAeadResult d = GlueAead(MATRIXS_AES_GCM, key, iv, 1, tl, aad, ct, head);
    EXPECT_EQ(ToHex(Concat(d.out, d.tag)), ToHex(Concat(pt, tag)));
  }
  for (const char *file : {"VADT128.rsp", "VPT256.rsp"}) {
    for (const auto &v : ReadVectorFile(std::string("ciphers/AES/CCM/") + file, "Count")) {
      SCOPED_TRACE(v.Where());
      const Bytes key = v.Hex("Key"), nonce = v.Hex("Nonce");
      // Alen and Plen are in bytes. The fields are cut to them because a record of length 0 still
      // spells out a byte.
      const Bytes aad = Prefix(v.Hex("Adata"), v.Int("Alen"));
      const Bytes pt = Prefix(v.Hex("Payload"), v.Int("Plen"));
      const uint32_t tl = static_cast<uint32_t>(v.Int("Tlen"));
      const Bytes ct_tag = v.Hex("CT");
      // The largest multiple of 16 below the message size: 24 and 32 bytes both give 16. Finish is
      // thus left with 1 to 16 bytes, never none.
      const size_t head = pt.size() > 16 ? (pt.size() - 1) / 16 * 16 : 0;
      const GlueAeadResult e = GlueAead(MATRIXS_AES_CCM, key, nonce, 0, tl, aad, pt, head);
      EXPECT_EQ(ToHex(Concat(e.out, e.tag)), ToHex(ct_tag));
      const Bytes ct = Prefix(ct_tag, pt.size());
      const GlueAeadResult d = GlueAead(MATRIXS_AES_CCM, key, nonce, 1, tl, aad, ct, head);
      // The CT field holds the ciphertext followed by the tag, so its last tl bytes are the tag.
      EXPECT_EQ(ToHex(Concat(d.out, d.tag)), ToHex(Concat(pt, Bytes(ct_tag.end() - tl, ct_tag.end()))));
    }
  }
}

TEST(GlueAead, CcmOrderAndLengthRules) {
  const Bytes key(16, 1), nonce(12, 2), aad(8, 3), in(32, 4);
  Bytes out(32);
  uint32_t len = 32;
  matrixs_ae_context c;
  ASSERT_EQ(matrixs_ae_setkey(&c, MATRIXS_AES_CCM, key.data(), 16), 0);
  // Declares 8 bytes of additional data and a 32-byte message with a 16-byte tag. The calls below
  // are measured against these numbers.
  ASSERT_EQ(matrixs_ae_starts(&c, nonce.data(), 12, 16, 8, 32), 0);
  EXPECT_EQ(matrixs_ae_update(&c, 0, in.data(), 16, out.data(), &len), -2);  // no aad yet
  ASSERT_EQ(matrixs_ae_update_add(&c, aad.data(), 8), 0);
  EXPECT_EQ(matrixs_ae_update_add(&c, aad.data(), 8), -2);  // given twice
  EXPECT_EQ(matrixs_ae_update(&c, 2, in.data(), 16, out.data(), &len), -1);  // mode
  // 48 bytes exceed the declared 32, and in holds no more than 32, so the refusal has to come
  // before the data is read. The failed calls so far must not disturb the message: the valid
  // update after them still succeeds.
  EXPECT_EQ(matrixs_ae_update(&c, 0, in.data(), 48, out.data(), &len), MATRIXS_ERR_REFUSED);
  ASSERT_EQ(matrixs_ae_update(&c, 0, in.data(), 16, out.data(), &len), 0);
  uint8_t tag[16];
  uint32_t tlen = 16;
  // 16 of the 32 declared bytes are done, so finish must bring exactly 16. One too many and one
  // too few both fail but leave the message open, and the right length then completes it.
  EXPECT_EQ(matrixs_ae_encrypt_finish(&c, in.data(), 17, out.data(), &len, tag, &tlen), -1);
  EXPECT_EQ(matrixs_ae_encrypt_finish(&c, in.data(), 15, out.data(), &len, tag, &tlen), -1);
  EXPECT_EQ(matrixs_ae_encrypt_finish(&c, in.data(), 16, out.data(), &len, tag, &tlen), 0);

  // Without declared additional data the message goes straight in.
  ASSERT_EQ(matrixs_ae_starts(&c, nonce.data(), 12, 16, 0, 16), 0);
  len = 32;
  EXPECT_EQ(matrixs_ae_update(&c, 0, in.data(), 16, out.data(), &len), 0);
  // CCM nonces are 7 to 13 bytes long, so 6 is just too short.
  EXPECT_EQ(matrixs_ae_starts(&c, nonce.data(), 6, 16, 0, 16), MATRIXS_ERR_REFUSED);
  ASSERT_EQ(matrixs_ae_setkey(&c, 8, key.data(), 16), 0);
  EXPECT_EQ(matrixs_ae_starts(&c, nonce.data(), 12, 16, 0, 16), -1);
}

// An empty message finished with room offered: nothing is written, and the
// length says 0 (not the room); the tag is OpenSSL's.
TEST(GlueAead, FinishWithNothingLeftReportsNothingWritten) {
  const Bytes key(16, 1), nonce(12, 2), aad(20, 3);
  const struct {
    uint32_t kind;
    const char *openssl;
    bool ccm;
  } modes[] = {{MATRIXS_AES_GCM, "AES-128-GCM", false}, {MATRIXS_AES_CCM, "AES-128-CCM", true}};
  for (const auto &m : modes) {
    Bytes ct;
    const Bytes want = OpensslAeadTag(m.openssl, m.ccm, key, nonce, 16, aad, {}, &ct);
    for (uint32_t mode : {0u, 1u}) {
      SCOPED_TRACE(std::string(m.ccm ? "CCM" : "GCM") + (mode == 0 ? " encrypting" : " decrypting"));
      matrixs_ae_context c;
      ASSERT_EQ(matrixs_ae_setkey(&c, m.kind, key.data(), 16), 0);
      ASSERT_EQ(matrixs_ae_starts(&c, nonce.data(), 12, 16, aad.size(), 0), 0);
      ASSERT_EQ(matrixs_ae_update_add(&c, aad.data(), aad.size()), 0);
      // The 0xA5 filling makes a stray write visible, even one of zeros.
      Bytes out(64, 0xA5), tag(16);
      uint32_t len = 64, tlen = 16;
      ASSERT_EQ(mode == 0
                    ? matrixs_ae_encrypt_finish(&c, nullptr, 0, out.data(), &len, tag.data(), &tlen)
                    : matrixs_ae_decrypt_finish(&c, nullptr, 0, out.data(), &len, tag.data(), 16),
                0);
      EXPECT_EQ(len, 0u) << "reported as written";
      EXPECT_EQ(ToHex(out), ToHex(Bytes(64, 0xA5))) << "written";
      EXPECT_EQ(ToHex(tag), ToHex(want));
    }
  }
}

// GCM state lives on the heap: a context restarted, re-keyed in the middle
// of a message or finished without a tag keeps none of it (the sanitizer
// tree checks for leaks right here).
TEST(GlueAead, GcmStateIsReleased) {
  const Bytes key(16, 1), nonce(12, 2), in(20, 4);
  Bytes out(20), tag(16);
  // Each run receives a context that is already started for a 20-byte message without additional
  // data. A failing ASSERT inside a lambda leaves only that lambda; the checks after the call
  // still run.
  struct {
    const char *what;
    std::function<void(matrixs_ae_context *)> run;
  } cases[] = {
      {"started twice, finished with the tag",
       [&](matrixs_ae_context *c) {
         // The loop has already started this context, so this second start must release the first
         // state before it sets up its own.
         ASSERT_EQ(matrixs_ae_starts(c, nonce.data(), 12, 16, 0, 20), 0);
         // Starts asked for a 16-byte tag, so room for 8 is too little.
         uint32_t len = 20, tlen = 8;
         // No room for the tag and no data: nothing done, and the message is over.
         EXPECT_EQ(matrixs_ae_encrypt_finish(c, nullptr, 0, nullptr, nullptr, tag.data(), &tlen),
                   -1);
         ASSERT_EQ(matrixs_ae_starts(c, nonce.data(), 12, 16, 0, 20), 0);
         tlen = 16;
         ASSERT_EQ(
             matrixs_ae_encrypt_finish(c, in.data(), 20, out.data(), &len, tag.data(), &tlen), 0);
       }},
      {"re-keyed in the middle of a message",
       [&](matrixs_ae_context *c) {
         uint32_t len = 20;
         ASSERT_EQ(matrixs_ae_update(c, 0, in.data(), 20, out.data(), &len), 0);
         // No starts follows, so the checks after the run see whether setkey alone has dropped the
         // state.
         ASSERT_EQ(matrixs_ae_setkey(c, MATRIXS_AES_GCM, key.data(), 16), 0);
       }},
      {"encryption finished without a tag",
       [&](matrixs_ae_context *c) {
         uint32_t len = 20;
         ASSERT_EQ(matrixs_ae_encrypt_finish(c, in.data(), 20, out.data(), &len, nullptr, nullptr),
                   0);
         // The message is over: no tag to fetch afterwards, no data to add.
         uint32_t tlen = 16;
         EXPECT_EQ(matrixs_ae_encrypt_finish(c, nullptr, 0, nullptr, nullptr, tag.data(), &tlen),
                   -1);
         len = 20;
         EXPECT_EQ(matrixs_ae_update(c, 0, in.data(), 20, out.data(), &len), -1);
       }},
      {"decryption finished without a tag",
       [&](matrixs_ae_context *c) {
         uint32_t len = 20;
         ASSERT_EQ(matrixs_ae_decrypt_finish(c, in.data(), 20, out.data(), &len, nullptr, 0), 0);
       }},
  };
  for (const auto &t : cases) {
    SCOPED_TRACE(t.what);
    matrixs_ae_context c;
    ASSERT_EQ(matrixs_ae_setkey(&c, MATRIXS_AES_GCM, key.data(), 16), 0);
    ASSERT_EQ(matrixs_ae_starts(&c, nonce.data(), 12, 16, 0, 20), 0);
    t.run(&c);
    // The two checks complement each other: a cleared pointer alone could hide a state that was
    // never freed, while the count must be back at zero.
    EXPECT_EQ(c.gcm, nullptr);
    EXPECT_EQ(qv::glue::LiveGcmStates(), 0u);
    // Whatever is left goes with the next setkey at this address.
    ASSERT_EQ(matrixs_ae_setkey(&c, MATRIXS_AES_GCM, key.data(), 16), 0);
#if QV_LEAK_CHECK
    // The recoverable form reports leaks through its return value and lets the process go on, so a
    // leak is tied to the row that caused it.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
  }
}

TEST(GlueRandom, FillsEveryByteInRequestsOfTheGeneratorLimit) {
  // The size must remain a multiple of 100, since the loop below copies whole 100-byte stretches
  // and would otherwise run past the end.
  Bytes out(2500, 0);
  ASSERT_EQ(matrixs_random(nullptr, out.data(), out.size()), 0);
  // Each 100-byte stretch, the tail of the last request included, was drawn.
  for (size_t off = 0; off < out.size(); off += 100) {
    // A stretch of 100 random bytes is all zeros with a chance of 1 in 2^800, so 200 zero digits
    // mean that it was not filled.
    EXPECT_NE(ToHex(Bytes(out.begin() + off, out.begin() + off + 100)), std::string(200, '0'))
        << off;
  }
}

TEST(GluePrime, KnownPrimesAndComposites) {
  const struct {
    const char *hex;
    bool prime;
  } cases[] = {
      {"000d", true},
      {"0f", false},
      {"02", true},
      {"01", false},
      {"7fffffffffffffffffffffffffffffff", true},  // 2^127 - 1
      {"ffffffffffffffffffffffffffffffff", false},
  };
  for (const auto &c : cases) {
    const Bytes n = FromHex(c.hex);
    // The check returns 0 for a prime. The cases include 13 with a leading zero byte, the even
    // prime 2, the non-prime 1, and 2^128 - 1, which is divisible by 3.
    EXPECT_EQ(matrix_check_prime(n.data(), n.size()) == 0, c.prime) << c.hex;
  }
}

}  // namespace
