// Symmetric ciphers and authenticated encryption through the operation
// handle, against published vectors and OpenSSL.
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include "ops/handle_fixture_test.h"

namespace {

using namespace qv::testing;

// The caller keeps n within b.size(): the end iterator is computed from n without a bounds check.
Bytes Prefix(const Bytes &b, size_t n) { return Bytes(b.begin(), b.begin() + n); }

// Start, then `head` bytes through update (whole blocks), the rest through
// finish.
Bytes Cipher(uint32_t alg, const Bytes &key, const Bytes &iv, bool encrypt, const Bytes &in,
             size_t head = 0, const uint32_t *ctr_offset = nullptr) {
  // Each call gets its own handle, so no chaining value, counter or key is carried from one
  // message to the next.
  Handle h(QV_PF_CP_CLASS_SC, alg);
  // An empty IV is passed as a null pointer with length 0, which the start accepts; ECB runs this
  // way, and a chaining mode then begins from a zero block.
  EXPECT_EQ(qv_pf_cp_sc_start_params(h, key.data(), key.size(), iv.empty() ? nullptr : iv.data(),
                                     iv.size(), encrypt ? 1 : 0, ctr_offset),
            0);
  Bytes out(in.size());
  // len goes in as the output capacity and comes back as the number of bytes written, so it has to
  // be set again before each call.
  uint32_t len = head;
  if (head > 0) {
    EXPECT_EQ(qv_pf_cp_sc_update(h, in.data(), head, out.data(), &len), 0);
  }
  // The finish writes directly behind the update's output, so out ends up contiguous. With 40
  // bytes in and head 8, update fills out[0..7] and finish gets 32 bytes at out + 8. A head equal
  // to the input size would leave the finish nothing, which every mode but XTS accepts.
  len = in.size() - head;
  EXPECT_EQ(qv_pf_cp_sc_finish(h, in.data() + head, len, out.data() + head, &len), 0);
  return out;
}

// Returns the key as the one buffer the start call takes. Records that give the DES keys
// separately are joined in the order K1, K2, K3, so they exercise the long 3DES key form even
// where K3 repeats K1.
Bytes Key3(const Vector &v) {
  if (v.Has("KEY")) return v.Hex("KEY");
  return Concat(Concat(v.Hex("KEY1"), v.Hex("KEY2")), v.Hex("KEY3"));
}

// CAVP and RFC files with KEY, IV, PLAINTEXT, CIPHERTEXT in ENCRYPT and
// DECRYPT sections; each record is also split after its first block.
TEST(CipherClass, PublishedVectorsBothDirectionsWholeAndSplit) {
  // The block column sets the split point: an update must be a multiple of the cipher's block, so
  // 3DES rows split after 8 bytes and AES and SM4 rows after 16.
  const struct {
    const char *file;
    uint32_t alg;
    uint32_t block;
  } files[] = {
      {"ciphers/AES/ECB/ECBMMT128.rsp", QV_PF_CP_SC_AES_ECB, 16},
      {"ciphers/AES/ECB/ECBMMT192.rsp", QV_PF_CP_SC_AES_ECB, 16},
      {"ciphers/AES/ECB/ECBMMT256.rsp", QV_PF_CP_SC_AES_ECB, 16},
      {"ciphers/AES/CBC/CBCMMT128.rsp", QV_PF_CP_SC_AES_CBC, 16},
      {"ciphers/AES/CBC/CBCMMT192.rsp", QV_PF_CP_SC_AES_CBC, 16},
      {"ciphers/AES/CBC/CBCMMT256.rsp", QV_PF_CP_SC_AES_CBC, 16},
      {"ciphers/AES/CTR/aes-128-ctr.txt", QV_PF_CP_SC_AES_CTR, 16},
      {"ciphers/AES/CTR/aes-192-ctr.txt", QV_PF_CP_SC_AES_CTR, 16},
      {"ciphers/AES/CTR/aes-256-ctr.txt", QV_PF_CP_SC_AES_CTR, 16},
      {"ciphers/3DES/ECB/TECBMMT2.rsp", QV_PF_CP_SC_3DES_ECB, 8},
      {"ciphers/3DES/ECB/TECBMMT3.rsp", QV_PF_CP_SC_3DES_ECB, 8},
      {"ciphers/3DES/CBC/TCBCMMT2.rsp", QV_PF_CP_SC_3DES_CBC, 8},
      {"ciphers/3DES/CBC/TCBCMMT3.rsp", QV_PF_CP_SC_3DES_CBC, 8},
      {"ciphers/SM4/draft-ribose-cfrg-sm4-10-ecb.txt", QV_PF_CP_SC_SM4_ECB, 16},
      {"ciphers/SM4/draft-ribose-cfrg-sm4-10-cbc.txt", QV_PF_CP_SC_SM4_CBC, 16},
  };
  for (const auto &f : files) {
    for (const auto &v : ReadVectorFile(f.file, "COUNT")) {
      SCOPED_TRACE(v.Where());
      const Bytes key = Key3(v);
      const Bytes iv = v.Has("IV") ? v.Hex("IV") : Bytes();
      const Bytes pt = v.Hex("PLAINTEXT"), ct = v.Hex("CIPHERTEXT");
      // A record in any section other than DECRYPT, or in none, is run as encryption.
      const bool enc = v.section != "DECRYPT";
      const Bytes &in = enc ? pt : ct;
      const Bytes &want = enc ? ct : pt;
      // The second pass shows that the chaining value or counter survives from update to finish. A
      // 48-byte AES record runs with heads 0 and 16. A record of one block or less has 0 for both,
      // so the same whole run is simply repeated.
      for (size_t head : {size_t(0), in.size() > f.block ? size_t(f.block) : size_t(0)}) {
        EXPECT_EQ(ToHex(Cipher(f.alg, key, iv, enc, in, head)), ToHex(want)) << head;
      }
    }
  }
}

TEST(CipherClass, XtsPublishedVectors) {
  for (const char *file : {"XTSGenAES128.rsp", "XTSGenAES256.rsp"}) {
    for (const auto &v :
         ReadVectorFile(std::string("ciphers/AES/XTS/tweak-128hexstr/") + file, "COUNT")) {
      if (v.Int("DataUnitLen") % 8 != 0) continue;  // bit-granular units are not byte data
      if (v.Int("COUNT") % 4 != 0) continue;  // a sample: the mode is tested on all
      SCOPED_TRACE(v.Where());
      const Bytes key = v.Hex("Key"), iv = v.Hex("i"), pt = v.Hex("PT"), ct = v.Hex("CT");
      const bool enc = v.section == "ENCRYPT";
      // XTS steals ciphertext from the last full block, so the finish needs at least 16 bytes. A
      // 32-byte unit splits into 16 and 16, while a 31-byte unit goes in whole because a split
      // would leave 15, which is refused. PT and CT have equal length, so pt.size() serves both
      // directions.
      const size_t head = pt.size() >= 32 ? 16 : 0;
      EXPECT_EQ(ToHex(Cipher(QV_PF_CP_SC_AES_XTS, key, iv, enc, enc ? pt : ct, head)),
                ToHex(enc ? ct : pt));
    }
  }
}

// Reference result for AES-128 CBC with ciphertext stealing in the CS3 form, which swaps the last
// two blocks even when the length is a multiple of 16. The input must be at least one block long.
Bytes OpensslCs3(const Bytes &key, const Bytes &iv, const Bytes &in, bool encrypt) {
  EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC-CTS", nullptr);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  // The variant has to be chosen at init, because OpenSSL defaults to CS1, whose block order
  // differs. The size 0 makes OpenSSL take the string's own length, and the const_cast only
  // satisfies the constructor's signature.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_CIPHER_PARAM_CTS_MODE, const_cast<char *>("CS3"), 0),
      OSSL_PARAM_construct_end()};
  EVP_CipherInit_ex2(ctx, cipher, key.data(), iv.data(), encrypt ? 1 : 0, params);
  Bytes out(in.size());
  int n = 0;
  // OpenSSL's CTS ciphers take the message in a single update call, so the whole input goes in
  // here and no final call follows.
  EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  return out;
}

TEST(CipherClass, CtsEqualsOpensslCs3) {
  const Bytes key = FromHex("636869636b656e207465726979616b69");
  const Bytes iv = FromHex("000102030405060708090a0b0c0d0e0f");
  // The lengths lie around block boundaries: 17 and 31 have a short second block, 32, 48 and 64
  // have none, and 33, 47 and 100 have a short block after several full ones. 16 is absent because
  // CTS refuses a single block.
  for (size_t len : {17, 31, 32, 33, 47, 48, 64, 100}) {
    Bytes pt(len);
    // Since 13 is odd, the values do not repeat within 256 bytes, so a swapped or misplaced block
    // cannot go unnoticed.
    for (size_t i = 0; i < len; ++i) pt[i] = static_cast<uint8_t>(i * 13 + 1);
    const Bytes ct = OpensslCs3(key, iv, pt, true);
    // Update may take whole blocks as long as more than one block is left.
    const size_t head = len > 32 ? 16 : 0;
    // A 33-byte message is split into 16 and 17. A 32-byte one goes in whole, since after a split
    // the finish would see 16 bytes and refuse them. Decryption starts from OpenSSL's ciphertext,
    // so each direction is checked on its own.
    EXPECT_EQ(ToHex(Cipher(QV_PF_CP_SC_AES_CTS, key, iv, true, pt, head)), ToHex(ct)) << len;
    EXPECT_EQ(ToHex(Cipher(QV_PF_CP_SC_AES_CTS, key, iv, false, ct, head)), ToHex(pt)) << len;
  }
}

// One raw AES-128 block encryption through ECB, which gives the CTR test its keystream
// independently of the code under test. Key and block must each hold 16 bytes; with padding off,
// the single update yields the whole result.
Bytes AesBlock(const Bytes &key, const Bytes &block) {
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  Bytes out(16);
  int n = 0;
  EVP_EncryptUpdate(ctx, out.data(), &n, block.data(), 16);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

TEST(CipherClass, CtrOffsetStartsInsideTheFirstKeystreamBlock) {
  const Bytes key(16, 0x42);
  const Bytes counter = FromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  const uint32_t offset = 5;
  const Bytes ks = AesBlock(key, counter);
  // Zeros reveal the keystream: bytes 5..15 of E(counter), then E(counter+1).
  const Bytes out = Cipher(QV_PF_CP_SC_AES_CTR, key, counter, true, Bytes(27, 0), 0, &offset);
  // Offset 5 leaves 16 - 5 = 11 bytes of the first keystream block. The 27 zeros are chosen so
  // that exactly one full block follows: 11 + 16.
  EXPECT_EQ(ToHex(Prefix(out, 11)), ToHex(Bytes(ks.begin() + 5, ks.end())));
  Bytes next = counter;
  // The increment sits in the loop condition and the body is empty. The last byte ff wraps to 00
  // and carries, fe becomes ff and the loop stops, so the counter ends in ff00. This makes the
  // test cover a carry between bytes.
  for (int i = 15; i >= 0 && ++next[i] == 0; --i) {
  }
  EXPECT_EQ(ToHex(Bytes(out.begin() + 11, out.end())), ToHex(AesBlock(key, next)));

  Handle h(QV_PF_CP_CLASS_SC, QV_PF_CP_SC_AES_CTR);
  // An offset is a position inside one 16-byte block, so 15 is the largest valid value and 16 the
  // first one refused.
  const uint32_t too_far = 16;
  EXPECT_EQ(qv_pf_cp_sc_start_params(h, key.data(), 16, counter.data(), 16, 1, &too_far), -2);
}

TEST(CipherClass, DesEqualsTripleDesWithEqualKeys) {
  const Bytes k = FromHex("0123456789abcdef"), iv = FromHex("1234567890abcdef");
  // With three equal keys the middle decryption of encrypt-decrypt-encrypt cancels the first
  // encryption, leaving plain DES. That ties DES to the 3DES code, which the published vectors
  // check.
  const Bytes k3 = Concat(Concat(k, k), k);
  Bytes pt(40);
  for (size_t i = 0; i < pt.size(); ++i) pt[i] = static_cast<uint8_t>(i);
  // The DES side is split and the 3DES side runs whole, so equality also shows that DES carries
  // its state from update to finish.
  EXPECT_EQ(ToHex(Cipher(QV_PF_CP_SC_DES_ECB, k, {}, true, pt, 8)),
            ToHex(Cipher(QV_PF_CP_SC_3DES_ECB, k3, {}, true, pt)));
  EXPECT_EQ(ToHex(Cipher(QV_PF_CP_SC_DES_CBC, k, iv, true, pt, 16)),
            ToHex(Cipher(QV_PF_CP_SC_3DES_CBC, k3, iv, true, pt)));
  // Two-key 3DES is K1 K2 K1.
  const Bytes k2 = FromHex("0123456789abcdeffedcba9876543210");
  // k is the first half of k2, so appending it builds K1 K2 K1 explicitly. The 16-byte key has to
  // give the same output as this 24-byte one.
  EXPECT_EQ(ToHex(Cipher(QV_PF_CP_SC_3DES_CBC, k2, iv, true, pt)),
            ToHex(Cipher(QV_PF_CP_SC_3DES_CBC, Concat(k2, k), iv, true, pt)));
}

TEST(CipherClass, LengthKeyAndDirectionRules) {
  const Bytes k16(16, 7), iv(16, 9);
  // The expected codes follow two rules. A refused start leaves the handle idle, so its finish
  // returns -1 instead of -2. A refused update leaves the operation open: CBC rejects 24 bytes
  // with -2 and then finishes 32 bytes normally.
  const struct {
    const char *what;
    uint32_t alg;
    Bytes key;
    uint32_t direction;
    int start_rc;
    uint32_t update_len;  // 0: no update
    int update_rc;
    uint32_t finish_len;
    int finish_rc;
  } cases[] = {
      {"CTR update of 20 bytes", QV_PF_CP_SC_AES_CTR, k16, 1, 0, 20, -2, 20, 0},
      {"CBC update of 24 bytes", QV_PF_CP_SC_AES_CBC, k16, 1, 0, 24, -2, 32, 0},
      {"CBC finish of 20 bytes", QV_PF_CP_SC_AES_CBC, k16, 1, 0, 0, 0, 20, -2},
      {"CTS finish of 16 bytes", QV_PF_CP_SC_AES_CTS, k16, 1, 0, 0, 0, 16, -2},
      {"CTS finish of 17 bytes", QV_PF_CP_SC_AES_CTS, k16, 1, 0, 0, 0, 17, 0},
      {"XTS finish of 15 bytes", QV_PF_CP_SC_AES_XTS, Bytes(32, 1), 1, 0, 0, 0, 15, -2},
      {"XTS finish without input", QV_PF_CP_SC_AES_XTS, Bytes(32, 1), 1, 0, 0, 0, 0, -2},
      {"finish without input", QV_PF_CP_SC_AES_CBC, k16, 0, 0, 0, 0, 0, 0},
      {"DES update of 12 bytes", QV_PF_CP_SC_DES_CBC, Bytes(8, 1), 1, 0, 12, -2, 16, 0},
      {"XTS with a 33-byte key", QV_PF_CP_SC_AES_XTS, Bytes(33, 1), 1, -2, 0, 0, 16, -1},
      {"XTS with a 48-byte key", QV_PF_CP_SC_AES_XTS, Bytes(48, 1), 1, 0, 0, 0, 16, 0},
      {"AES with a 20-byte key", QV_PF_CP_SC_AES_ECB, Bytes(20, 1), 1, -2, 0, 0, 16, -1},
      {"DES with a 16-byte key", QV_PF_CP_SC_DES_ECB, k16, 1, -2, 0, 0, 8, -1},
      {"3DES with a 16-byte key", QV_PF_CP_SC_3DES_ECB, k16, 1, 0, 0, 0, 8, 0},
      {"3DES with a 24-byte key", QV_PF_CP_SC_3DES_ECB, Bytes(24, 1), 1, 0, 0, 0, 8, 0},
      {"SM4 with a 24-byte key", QV_PF_CP_SC_SM4_CBC, Bytes(24, 1), 1, -2, 0, 0, 16, -1},
      {"direction 2", QV_PF_CP_SC_AES_CBC, k16, 2, -2, 0, 0, 16, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Handle h(QV_PF_CP_CLASS_SC, c.alg);
    // Every row passes a 16-byte IV. For DES and 3DES that length does not match the 8-byte block,
    // so it is ignored and the start still succeeds.
    EXPECT_EQ(qv_pf_cp_sc_start(h, c.key.data(), c.key.size(), iv.data(), 16, c.direction),
              c.start_rc);
    Bytes in(64, 3), out(64);
    uint32_t len = 64;
    if (c.update_len != 0) {
      EXPECT_EQ(qv_pf_cp_sc_update(h, in.data(), c.update_len, out.data(), &len), c.update_rc);
    }
    len = 64;
    // A finish length of 0 also passes a null input, the form a caller uses when update has
    // already taken everything.
    EXPECT_EQ(qv_pf_cp_sc_finish(h, c.finish_len ? in.data() : nullptr, c.finish_len, out.data(),
                                 &len),
              c.finish_rc);
    if (c.finish_rc == 0) {
      // len went in as the capacity 64, so this shows that the finish replaced it with the number
      // of bytes written.
      EXPECT_EQ(len, c.finish_len);
      // A successful finish ends the operation.
      EXPECT_EQ(qv_pf_cp_sc_update(h, in.data(), 16, out.data(), &len), -1);
    }
  }
}

TEST(CipherClass, OutputCapacityIsChecked) {
  Handle h(QV_PF_CP_CLASS_SC, QV_PF_CP_SC_AES_CBC);
  const Bytes key(16, 1);
  ASSERT_EQ(qv_pf_cp_sc_start(h, key.data(), 16, nullptr, 0, 1), 0);
  Bytes in(32), out(32);
  // One byte less than the 32 the call would write. A refused call does not touch len, so it is
  // still 31 for the finish below.
  uint32_t len = 31;
  EXPECT_EQ(qv_pf_cp_sc_update(h, in.data(), 32, out.data(), &len), -2);
  EXPECT_EQ(qv_pf_cp_sc_update(h, in.data(), 32, out.data(), nullptr), -2);
  EXPECT_EQ(qv_pf_cp_sc_finish(h, in.data(), 32, out.data(), &len), -2);
  EXPECT_EQ(qv_pf_cp_sc_update(h, in.data(), 32, nullptr, &len), -2);
  // An IV of 8 bytes is not an AES IV: zeros are used.
  EXPECT_EQ(ToHex(Cipher(QV_PF_CP_SC_AES_CBC, key, Bytes(8, 0x77), true, in)),
            ToHex(Cipher(QV_PF_CP_SC_AES_CBC, key, {}, true, in)));
}

// Storage ciphers its buffers in place: input and output may be one buffer.
TEST(CipherClass, InPlaceEqualsOutOfPlace) {
  // The 61-byte rows leave 45 bytes for the finish, two blocks and 13 bytes, to cover the partial
  // tail of CTR, CTS and XTS. ECB and CBC take whole blocks only and use 64.
  const struct {
    uint32_t alg;
    size_t keylen;
    size_t len;
  } cases[] = {
      {QV_PF_CP_SC_AES_ECB, 16, 64},  {QV_PF_CP_SC_AES_CBC, 32, 64},
      {QV_PF_CP_SC_AES_CTR, 16, 61},  {QV_PF_CP_SC_AES_CTS, 24, 61},
      {QV_PF_CP_SC_AES_XTS, 64, 61},  {QV_PF_CP_SC_3DES_CBC, 24, 64},
      {QV_PF_CP_SC_SM4_CBC, 16, 64},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.alg));
    // This range test relies on the DES and 3DES identifiers being contiguous with no other
    // cipher's between them. A wrong result would give an IV of the wrong length, which the start
    // silently replaces with zeros.
    const bool des = c.alg >= QV_PF_CP_SC_DES_ECB && c.alg <= QV_PF_CP_SC_3DES_CBC;
    Bytes key(c.keylen), iv(des ? 8 : 16, 0x21), pt(c.len);
    // Distinct key bytes keep the two halves of the 64-byte XTS key different, so mixing up the
    // data key and the tweak key would change the output.
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 5 + 1);
    for (size_t i = 0; i < pt.size(); ++i) pt[i] = static_cast<uint8_t>(i * 3);
    const Bytes ct = Cipher(c.alg, key, iv, true, pt, 16);
    // Decryption is the harder direction in place: CBC needs the previous ciphertext block after
    // its position has been overwritten with plaintext, so the mode has to save it first.
    for (bool enc : {true, false}) {
      Bytes buf = enc ? pt : ct;
      Handle h(QV_PF_CP_CLASS_SC, c.alg);
      ASSERT_EQ(qv_pf_cp_sc_start(h, key.data(), key.size(), iv.data(), iv.size(), enc ? 1 : 0),
                0);
      uint32_t len = 16;
      ASSERT_EQ(qv_pf_cp_sc_update(h, buf.data(), 16, buf.data(), &len), 0);
      len = buf.size() - 16;
      ASSERT_EQ(qv_pf_cp_sc_finish(h, buf.data() + 16, len, buf.data() + 16, &len), 0);
      EXPECT_EQ(ToHex(buf), ToHex(enc ? ct : pt)) << enc;
    }
  }
}

// ---- authenticated encryption ----

struct AeadResult {
  // Holds only the finish result, which callers compare themselves because some expect a refusal.
  // Failures of the earlier calls are reported inside Aead.
  int rc;
  Bytes out;
  // After encryption, the tag cut to the length the finish reported; after decryption, the tag
  // that was handed in for checking.
  Bytes tag;
};

// One message: start, additional data in one call, `head` bytes through
// update, the rest and the tag through finish. Decrypting checks `tag`.
AeadResult Aead(uint32_t alg, const Bytes &key, const Bytes &nonce, bool encrypt,
                uint32_t taglen, const Bytes &aad, const Bytes &in, const Bytes &tag = {},
                size_t head = 0) {
  Handle h(QV_PF_CP_CLASS_AE, alg);
  // 16 bytes is the longest tag the start accepts, so the buffer fits every tag length. When
  // decrypting, the tag is copied because finish takes one writable pointer for both directions.
  AeadResult r{0, Bytes(in.size()), encrypt ? Bytes(16) : tag};
  // Both total lengths are declared up front because CCM authenticates them in its first block and
  // cannot begin without them.
  EXPECT_EQ(qv_pf_cp_ae_start(h, key.data(), key.size(), nonce.data(), nonce.size(),
                              encrypt ? 1 : 0, taglen, aad.size(), in.size()),
            0);
  EXPECT_EQ(qv_pf_cp_ae_update_add(h, aad.data(), aad.size()), 0);
  uint32_t len = head;
  if (head > 0) {
    EXPECT_EQ(qv_pf_cp_ae_update(h, in.data(), head, r.out.data(), &len), 0);
  }
  len = in.size() - head;
  // tlen is the buffer's capacity when encrypting and the length of the supplied tag when
  // decrypting. After encryption it holds the real length, so a 4-byte tag shrinks r.tag from 16
  // bytes to 4.
  uint32_t tlen = encrypt ? 16 : static_cast<uint32_t>(tag.size());
  r.rc = qv_pf_cp_ae_finish(h, in.data() + head, len, r.out.data() + head, &len, r.tag.data(),
                            &tlen);
  if (encrypt) r.tag.resize(tlen);
  return r;
}

// The longest run of whole blocks that still leaves 1 to 16 bytes for the finish: 16 gives 0, 17
// and 32 give 16, and 33 gives 32.
size_t HeadOf(size_t len) { return len > 16 ? (len - 1) / 16 * 16 : 0; }

TEST(AeadClass, GcmPublishedVectors) {
  for (const char *bits : {"128", "192", "256"}) {
    for (const char *kind : {"gcmEncryptExtIV", "gcmDecrypt"}) {
      for (const auto &v :
           ReadVectorFile(std::string("ciphers/AES/GCM/") + kind + bits + ".rsp", "Count")) {
        SCOPED_TRACE(v.Where());
        const Bytes key = v.Hex("Key"), iv = v.Hex("IV"), aad = v.Hex("AAD"), ct = v.Hex("CT");
        const Bytes tag = v.Hex("Tag");
        const uint32_t taglen = static_cast<uint32_t>(tag.size());
        // A sample of each parameter set: every start draws a fresh AES mask,
        // and the files hold 45000 records.
        if (v.Int("Count") % 15 != 0) continue;
        // Records not marked FAIL are run in both directions, whichever file they come from:
        // encryption split by HeadOf, decryption whole.
        if (!v.Has("FAIL")) {
          const Bytes pt = v.Has("PT") ? v.Hex("PT") : Bytes();
          const AeadResult e = Aead(QV_PF_CP_AE_AES_GCM, key, iv, true, taglen, aad, pt, {},
                                    HeadOf(pt.size()));
          EXPECT_EQ(e.rc, 0);
          EXPECT_EQ(ToHex(e.out), ToHex(ct));
          EXPECT_EQ(ToHex(e.tag), ToHex(tag));
          EXPECT_EQ(ToHex(Aead(QV_PF_CP_AE_AES_GCM, key, iv, false, taglen, aad, ct, tag).out),
                    ToHex(pt));
        } else {
          // Update returns success before the tag is known, so a forged record shows only in the
          // -2 from finish. Its output must not be used before that call has succeeded.
          EXPECT_EQ(Aead(QV_PF_CP_AE_AES_GCM, key, iv, false, taglen, aad, ct, tag,
                         HeadOf(ct.size()))
                        .rc,
                    -2);
        }
      }
    }
  }
}

TEST(AeadClass, CcmPublishedVectors) {
  for (const char *bits : {"128", "192", "256"}) {
    for (const char *kind : {"VADT", "VNT", "VPT", "VTT", "DVPT"}) {
      for (const auto &v :
           ReadVectorFile(std::string("ciphers/AES/CCM/") + kind + bits + ".rsp", "Count")) {
        // A third of each file: the mode itself is tested on all of them.
        if (v.Int("Count") % 3 != 0) continue;
        SCOPED_TRACE(v.Where());
        const Bytes key = v.Hex("Key"), nonce = v.Hex("Nonce");
        // The record's stated length decides how much of the hex counts, so Alen = 0 gives empty
        // additional data whatever digits stand in the field.
        const Bytes aad = Prefix(v.Hex("Adata"), v.Int("Alen"));
        const Bytes pt = Prefix(v.Has("Payload") ? v.Hex("Payload") : Bytes(), v.Int("Plen"));
        const uint32_t taglen = static_cast<uint32_t>(v.Int("Tlen"));
        const Bytes ct_tag = v.Hex("CT");
        // CT holds the ciphertext with the tag behind it. With Tlen 16, a 40-byte CT is 24 bytes
        // of ciphertext followed by 16 of tag.
        const Bytes ct = Prefix(ct_tag, ct_tag.size() - taglen);
        const Bytes tag(ct_tag.end() - taglen, ct_tag.end());
        // A record with no Result field is taken as valid and run in both directions; any Result
        // but Pass must be refused.
        if (!v.Has("Result") || v.Text("Result") == "Pass") {
          const AeadResult e =
              Aead(QV_PF_CP_AE_AES_CCM, key, nonce, true, taglen, aad, pt, {}, HeadOf(pt.size()));
          EXPECT_EQ(e.rc, 0);
          EXPECT_EQ(ToHex(Concat(e.out, e.tag)), ToHex(ct_tag));
          const AeadResult d = Aead(QV_PF_CP_AE_AES_CCM, key, nonce, false, taglen, aad, ct, tag);
          EXPECT_EQ(d.rc, 0);
          EXPECT_EQ(ToHex(d.out), ToHex(pt));
        } else {
          EXPECT_EQ(Aead(QV_PF_CP_AE_AES_CCM, key, nonce, false, taglen, aad, ct, tag).rc, -2);
        }
      }
    }
  }
}

TEST(AeadClass, GcmWrongTagLeavesTheHandleStarted) {
  const Bytes key(16, 1), iv(12, 2), ct(20, 3);
  Handle h(QV_PF_CP_CLASS_AE, QV_PF_CP_AE_AES_GCM);
  // Direction 0 decrypts, so the finish compares the tag it is given instead of writing one.
  ASSERT_EQ(qv_pf_cp_ae_start(h, key.data(), 16, iv.data(), 12, 0, 16, 0, 0), 0);
  Bytes out(20), tag(16, 0);
  uint32_t len = 20, tlen = 16;
  EXPECT_EQ(qv_pf_cp_ae_finish(h, ct.data(), 20, out.data(), &len, tag.data(), &tlen), -2);
  // Still started: the refusal is -2, not the not-started -1.
  tlen = 15;
  EXPECT_EQ(qv_pf_cp_ae_finish(h, nullptr, 0, nullptr, nullptr, tag.data(), &tlen), -2);
}

TEST(AeadClass, CcmAdditionalDataIsCollectedToTheDeclaredLength) {
  const Bytes key(16, 1), nonce(13, 2), aad(32, 5), pt(16, 6);
  // The reference takes all 32 bytes of additional data in one call; the split calls below must
  // give the same ciphertext and tag.
  const AeadResult whole = Aead(QV_PF_CP_AE_AES_CCM, key, nonce, true, 16, aad, pt);
  ASSERT_EQ(whole.rc, 0);
  {
    Handle h(QV_PF_CP_CLASS_AE, QV_PF_CP_AE_AES_CCM);
    ASSERT_EQ(qv_pf_cp_ae_start(h, key.data(), 16, nonce.data(), 13, 1, 16, 32, 16), 0);
    Bytes out(16), tag(16);
    uint32_t len = 16, tlen = 16;
    // Data before the declared additional data is complete is refused.
    EXPECT_EQ(qv_pf_cp_ae_update(h, pt.data(), 16, out.data(), &len), -2);
    // The early update was refused without ending the message, so additional data is still
    // accepted: 16 + 16 reaches the declared 32 and opens the way for the data.
    ASSERT_EQ(qv_pf_cp_ae_update_add(h, aad.data(), 16), 0);
    ASSERT_EQ(qv_pf_cp_ae_update_add(h, aad.data() + 16, 16), 0);
    ASSERT_EQ(qv_pf_cp_ae_finish(h, pt.data(), 16, out.data(), &len, tag.data(), &tlen), 0);
    EXPECT_EQ(ToHex(Concat(out, tag)), ToHex(Concat(whole.out, whole.tag)));
  }
  Handle h(QV_PF_CP_CLASS_AE, QV_PF_CP_AE_AES_CCM);
  ASSERT_EQ(qv_pf_cp_ae_start(h, key.data(), 16, nonce.data(), 13, 1, 16, 32, 16), 0);
  ASSERT_EQ(qv_pf_cp_ae_update_add(h, aad.data(), 16), 0);
  // 16 bytes are held and 32 more would make 48, beyond the declared 32. The overrun spoils the
  // message: even one further byte, which would fit, is refused, and so is the finish.
  EXPECT_EQ(qv_pf_cp_ae_update_add(h, aad.data(), 32), -2);
  EXPECT_EQ(qv_pf_cp_ae_update_add(h, aad.data(), 1), -2);
  Bytes out(16), tag(16);
  uint32_t len = 16, tlen = 16;
  EXPECT_EQ(qv_pf_cp_ae_finish(h, pt.data(), 16, out.data(), &len, tag.data(), &tlen), -2);
}

TEST(AeadClass, StartAndLengthRefusals) {
  const Bytes key(16, 1), nonce(13, 2);
  // The rows sit on the edges of the allowed ranges: CCM takes nonces of 7 to 13 bytes and even
  // tags of 4 to 16, while GCM takes a nonce of any length but zero.
  const struct {
    const char *what;
    uint32_t alg;
    uint32_t keylen;
    uint32_t noncelen;
    uint32_t taglen;
    int rc;
  } cases[] = {
      {"GCM tag of 17 bytes", QV_PF_CP_AE_AES_GCM, 16, 12, 17, -2},
      {"GCM tag of 0 bytes", QV_PF_CP_AE_AES_GCM, 16, 12, 0, -2},
      {"GCM empty nonce", QV_PF_CP_AE_AES_GCM, 16, 0, 16, -2},
      {"GCM 13-byte nonce", QV_PF_CP_AE_AES_GCM, 16, 13, 12, 0},
      {"AES key of 15 bytes", QV_PF_CP_AE_AES_GCM, 15, 12, 16, -2},
      {"CCM nonce of 6 bytes", QV_PF_CP_AE_AES_CCM, 16, 6, 16, -2},
      {"CCM nonce of 14 bytes", QV_PF_CP_AE_AES_CCM, 16, 14, 16, -2},
      {"CCM odd tag", QV_PF_CP_AE_AES_CCM, 16, 13, 5, -2},
      {"CCM tag of 18 bytes", QV_PF_CP_AE_AES_CCM, 16, 13, 18, -2},
      {"CCM tag of 4 bytes", QV_PF_CP_AE_AES_CCM, 16, 7, 4, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Handle h(QV_PF_CP_CLASS_AE, c.alg);
    Bytes k(c.keylen, 1), n(c.noncelen, 2);
    EXPECT_EQ(qv_pf_cp_ae_start(h, k.data(), c.keylen, n.data(), c.noncelen, 1, c.taglen, 0, 0),
              c.rc);
    uint8_t tag[16];
    uint32_t tlen = 16;
    // After an accepted start this finishes an empty message and writes its tag. After a refused
    // one the handle is not started, hence -1.
    EXPECT_EQ(qv_pf_cp_ae_finish(h, nullptr, 0, nullptr, nullptr, tag, &tlen), c.rc == 0 ? 0 : -1);
  }
  // CCM: more data than declared, and a message that ends short, are refused.
  Handle h(QV_PF_CP_CLASS_AE, QV_PF_CP_AE_AES_CCM);
  // Declares no additional data and 20 bytes of message. The 32-byte update exceeds that total;
  // the 20-byte one fits it but is not a multiple of 16.
  ASSERT_EQ(qv_pf_cp_ae_start(h, key.data(), 16, nonce.data(), 13, 1, 16, 0, 20), 0);
  Bytes in(48), out(48);
  uint32_t len = 48;
  EXPECT_EQ(qv_pf_cp_ae_update(h, in.data(), 32, out.data(), &len), -2);
  len = 48;
  EXPECT_EQ(qv_pf_cp_ae_update(h, in.data(), 20, out.data(), &len), -2);  // not whole blocks
  len = 48;
  // 19 of the declared 20 bytes is refused and the message stays open, so the full 20 succeed
  // next. The encrypting finish also accepts null tag pointers.
  EXPECT_EQ(qv_pf_cp_ae_finish(h, in.data(), 19, out.data(), &len, nullptr, nullptr), -2);
  EXPECT_EQ(qv_pf_cp_ae_finish(h, in.data(), 20, out.data(), &len, nullptr, nullptr), 0);
}

// Starting again on a handle releases what the first message held (the
// sanitizer tree reports a leak otherwise).
TEST(AeadClass, RestartReleasesTheFirstMessage) {
  const Bytes key(16, 1), nonce(12, 2), aad(8, 3);
  for (uint32_t alg : {QV_PF_CP_AE_AES_GCM, QV_PF_CP_AE_AES_CCM}) {
    Handle h(QV_PF_CP_CLASS_AE, alg);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(qv_pf_cp_ae_start(h, key.data(), 16, nonce.data(), 12, 1, 16, 8, 0), 0);
      // Only 4 of the 8 declared bytes are supplied, so each restart meets a message that is still
      // waiting for additional data.
      ASSERT_EQ(qv_pf_cp_ae_update_add(h, aad.data(), 4), 0);
    }
  }
}

// The calling-order and result-code rules every class shares.
TEST(HandleRules, WrongClassNotStartedAndNull) {
  const Bytes key(16, 1);
  uint8_t buf[64] = {};
  uint32_t len = 64;
  Handle md(QV_PF_CP_CLASS_MD, QV_PF_CP_MD_SHA256);
  Handle sc(QV_PF_CP_CLASS_SC, QV_PF_CP_SC_AES_CBC);
  Handle mc(QV_PF_CP_CLASS_MC, QV_PF_CP_MC_AES_CMAC);
  Handle ae(QV_PF_CP_CLASS_AE, QV_PF_CP_AE_AES_GCM);
  // The calls run while the array is being initialised, top to bottom, so a row that started a
  // handle would change the rows after it. Handle checks come before argument checks: the ae
  // finish with null pointers returns -1. The md rows expect -2 although no md start has
  // succeeded.
  const struct {
    const char *what;
    int rc;
    int want;
  } cases[] = {
      {"md start, null", qv_pf_cp_md_start(nullptr), -1},
      {"md start, sc handle", qv_pf_cp_md_start(sc), -1},
      {"md update, null data", qv_pf_cp_md_update(md, nullptr, 1), -2},
      {"md finish, null out", qv_pf_cp_md_finish(md, nullptr, &len), -2},
      {"sc start, md handle", qv_pf_cp_sc_start(md, key.data(), 16, nullptr, 0, 1), -1},
      {"sc update, not started", qv_pf_cp_sc_update(sc, buf, 16, buf, &len), -1},
      {"sc finish, not started", qv_pf_cp_sc_finish(sc, buf, 16, buf, &len), -1},
      {"sc start, null key", qv_pf_cp_sc_start(sc, nullptr, 16, nullptr, 0, 1), -2},
      {"mc start, ae handle", qv_pf_cp_mc_start(ae, key.data(), 16, nullptr, 0), -1},
      {"mc update, not started", qv_pf_cp_mc_update(mc, buf, 16), -1},
      {"mc finish, not started", qv_pf_cp_mc_finish(mc, buf, &len), -1},
      {"mc start, null key", qv_pf_cp_mc_start(mc, nullptr, 16, nullptr, 0), -2},
      {"ae start, mc handle", qv_pf_cp_ae_start(mc, key.data(), 16, buf, 12, 1, 16, 0, 0), -1},
      {"ae update_add, not started", qv_pf_cp_ae_update_add(ae, buf, 16), -1},
      {"ae update, not started", qv_pf_cp_ae_update(ae, buf, 16, buf, &len), -1},
      {"ae finish, not started", qv_pf_cp_ae_finish(ae, nullptr, 0, nullptr, nullptr, nullptr,
                                                     nullptr),
       -1},
      {"ae start, null key", qv_pf_cp_ae_start(ae, nullptr, 16, buf, 12, 1, 16, 0, 0), -2},
  };
  for (const auto &c : cases) EXPECT_EQ(c.rc, c.want) << c.what;
}

}  // namespace
