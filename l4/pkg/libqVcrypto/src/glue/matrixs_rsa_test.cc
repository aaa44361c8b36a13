// The glue's RSA paddings and DSA against the openssl command-line tool (in
// both directions), the PKCS#1 v2.1 vectors with intermediate values, and
// the operation handle.
#include <ctype.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>

#include "glue/rsa_glue_fixture_test.h"
#include "matrixs.h"
#include "openssl_keys.h"
#include "ops/handle_fixture_test.h"

namespace {

using namespace qv::testing;

// A scratch folder for the openssl tool's files, removed at the end.
class Scratch {
 public:
  Scratch() {
    const char *tmp = getenv("TMPDIR");
    dir_ = std::string(tmp != nullptr ? tmp : "/tmp") + "/qvrsa_XXXXXX";
    // mkdtemp replaces the X's inside dir_'s own buffer, so dir_ then holds the real folder name.
    if (mkdtemp(dir_.data()) == nullptr) dir_.clear();
  }
  // rmdir removes only an empty folder, so the files go first. A file that was not named through
  // Path would keep the folder alive.
  ~Scratch() {
    for (const std::string &f : files_) unlink(f.c_str());
    rmdir(dir_.c_str());
  }
  // Records the name before the file exists, so files that the openssl tool writes are removed as
  // well. A name used twice is listed twice, and the second unlink simply fails.
  std::string Path(const std::string &name) {
    files_.push_back(dir_ + "/" + name);
    return files_.back();
  }
  std::string Write(const std::string &name, const Bytes &data) {
    const std::string path = Path(name);
    // The stream is a temporary, closed at the end of this statement, so the data is on file
    // before the tool opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
    return path;
  }

 private:
  std::string dir_;
  std::vector<std::string> files_;
};

// Runs "openssl <args>"; true when it exits 0.
bool Openssl(const std::string &args) {
  // The tool's output is discarded, so a failure shows only as false. Paths go to the shell
  // unquoted, so the scratch folder's path must hold no spaces.
  return system(("openssl " + args + " >/dev/null 2>&1").c_str()) == 0;
}

// A key OpenSSL made, as PEM files for the tool and as key for the glue.
struct ToolKey {
  Pkey pkey;
  std::string priv, pub;
  // Makes one fresh key and gives it in two forms, so that the tool and the glue work with the
  // same numbers. The private PEM is written without encryption, as the tool is given no
  // passphrase.
  ToolKey(Scratch *s, int bits, const std::string &name) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY *k = nullptr;
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits);
    EVP_PKEY_generate(ctx, &k);
    EVP_PKEY_CTX_free(ctx);
    // pkey owns the key from here on; k stays valid as a borrowed pointer for the two PEM writers
    // below.
    pkey.reset(k);
    priv = s->Path(name + ".pem");
    pub = s->Path(name + ".pub.pem");
    FILE *f = fopen(priv.c_str(), "w");
    PEM_write_PrivateKey(f, k, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(f);
    f = fopen(pub.c_str(), "w");
    PEM_write_PUBKEY(f, k);
    fclose(f);
  }
};

// The kind of a glue digest is its length in bytes. An unknown name makes at() throw, which fails
// the test instead of running it with a wrong digest.
uint32_t KindOf(const std::string &md) {
  static const std::map<std::string, uint32_t> kKinds = {
      {"md5", 16}, {"sha1", 20}, {"sha224", 28}, {"sha256", 32}, {"sha384", 48}, {"sha512", 64}};
  return kKinds.at(md);
}

Bytes Digest(const std::string &md, const Bytes &msg) { return OpensslDigest(md, msg); }

// ---- Encryption: OAEP and PKCS#1 v1.5 through the openssl tool ----

TEST(GlueRsaes, OpensslDecryptsOursAndWeDecryptOpenssls) {
  Scratch s;
  ToolKey tk(&s, 2048, "key");
  const struct {
    const char *what;
    bool oaep;
    const char *md;
    Bytes label;
    // The table holds the longest message of both paddings for a 256-byte modulus: 190 bytes for
    // OAEP with SHA-256 and 245 for PKCS#1 v1.5.
    size_t msglen;
  } cases[] = {
      {"OAEP SHA-1, empty label", true, "sha1", {}, 40},
      {"OAEP SHA-1 with a label", true, "sha1", FromHex("00112233445566778899"), 1},
      {"OAEP SHA-256 with a label", true, "sha256", FromHex("6c6162656c"), 256 - 2 * 32 - 2},
      {"OAEP SHA-512, empty message", true, "sha512", {}, 0},
      {"PKCS#1 v1.5", false, "sha256", {}, 256 - 11},
      {"PKCS#1 v1.5, one byte", false, "sha256", {}, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The OAEP calls take no digest argument: the digest belongs to the key record, so each case
    // builds its own glue key from the same OpenSSL key.
    GlueKey key(tk.pkey.get(), KindOf(c.md));
    // The tool has separate options for the OAEP digest and the MGF1 digest. Both get the same
    // one, because the glue uses the key's single digest for both.
    std::string opts = c.oaep ? std::string(" -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:") +
                                    c.md + " -pkeyopt rsa_mgf1_md:" + c.md
                              : std::string(" -pkeyopt rsa_padding_mode:pkcs1");
    // The tool expects the label in hex. For an empty label the option is left out.
    if (!c.label.empty()) opts += " -pkeyopt rsa_oaep_label:" + ToHex(c.label);
    Bytes msg(c.msglen);
    // The bytes run 1, 8, 15 and so on, and do not repeat within 256 bytes, so a shifted or cut
    // message cannot compare equal. Byte 73 is 0 (73 * 7 + 1 = 512), so the long messages also
    // show that a zero inside the message does not end it.
    for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i * 7 + 1);

    // Ours, decrypted by openssl.
    Bytes ct(key.size());
    // Mode 1 encrypts with the public key. The null generator selects the process-wide one, so the
    // ciphertext differs from run to run and can only be checked by decrypting it.
    const int rc = c.oaep ? matrixs_rsa_rsaes_oaep_encrypt(&key, 1, msg.data(), msg.size(),
                                                           c.label.data(), c.label.size(),
                                                           ct.data(), nullptr)
                          : matrixs_rsa_rsaes_pkcs1_v15_encrypt(&key, 1, msg.data(), msg.size(),
                                                                ct.data(), nullptr);
    ASSERT_EQ(rc, 0);
    const std::string ct_file = s.Write("ours.bin", ct), pt_file = s.Path("ours.txt");
    ASSERT_TRUE(Openssl("pkeyutl -decrypt -inkey " + tk.priv + " -in " + ct_file + " -out " +
                        pt_file + opts));
    EXPECT_EQ(ToHex(ReadFile(pt_file)), ToHex(msg));

    // openssl's, decrypted by us.
    const std::string in_file = s.Write("msg.bin", msg), theirs = s.Path("theirs.bin");
    ASSERT_TRUE(Openssl("pkeyutl -encrypt -pubin -inkey " + tk.pub + " -in " + in_file + " -out " +
                        theirs + opts));
    const Bytes their_ct = ReadFile(theirs);
    Bytes out(key.size());
    // len is the room on entry and the message length on return, which is why the comparison below
    // uses only the first len bytes of out.
    uint32_t len = out.size();
    // OAEP passes mode 0 and PKCS#1 v1.5 mode 2; RsaCryptOfMode takes both as the private key.
    ASSERT_EQ(c.oaep ? matrixs_rsa_rsaes_oaep_decrypt(&key, 0, their_ct.data(), their_ct.size(),
                                                      c.label.data(), c.label.size(), out.data(),
                                                      &len)
                     : matrixs_rsa_rsaes_pkcs1_v15_decrypt(&key, 2, their_ct.data(),
                                                           their_ct.size(), out.data(), &len),
              0);
    EXPECT_EQ(ToHex(Bytes(out.begin(), out.begin() + len)), ToHex(msg));
  }
}

// Damaged or mismatched input gives the codes of the interface, never a
// message.
TEST(GlueRsaes, RefusalsGiveTheirCodes) {
  PublishedKey key(32);
  // The ciphertexts are made with the test's own generator and not the process-wide one. With
  // fresh random padding, a damaged block could now and then look well formed by chance and upset
  // the cases that expect kBadPadding.
  FixedGenerator gen;
  const Bytes msg(20, 0x3C), label = FromHex("0102");
  Bytes oaep_ct(128), v15_ct(128);
  ASSERT_EQ(matrixs_rsa_rsaes_oaep_encrypt(&key, 1, msg.data(), 20, label.data(), 2,
                                           oaep_ct.data(), &gen.ctx),
            0);
  ASSERT_EQ(matrixs_rsa_rsaes_pkcs1_v15_encrypt(&key, 1, msg.data(), 20, v15_ct.data(), &gen.ctx),
            0);
  // Works on a copy, so the undamaged ciphertext stays usable in other cases. One changed bit in
  // an RSA ciphertext scrambles the whole decrypted block, not just one bit of it.
  auto flip = [](Bytes b) {
    b[77] ^= 0x04;
    return b;
  };
  struct Case {
    const char *what;
    bool oaep;
    Bytes ct, label;
    // The room offered to the decoder, which may be less than the 128 bytes that out really has.
    uint32_t outlen;
    int expected;
  };
  // The sizes sit at the limits of a 20-byte message and a 128-byte modulus. Room for exactly 20
  // bytes is enough and 19 gives kTooLarge, while ciphertexts of 127 and 129 bytes are refused as
  // kBadInput because the length must equal the modulus.
  const Case cases[] = {
      {"OAEP as it is", true, oaep_ct, label, 20, 0},
      {"OAEP, wrong label", true, oaep_ct, FromHex("0103"), 128, kBadPadding},
      {"OAEP, no label", true, oaep_ct, {}, 128, kBadPadding},
      {"OAEP, one bit flipped", true, flip(oaep_ct), label, 128, kBadPadding},
      {"OAEP ciphertext read as PKCS#1 v1.5", false, oaep_ct, {}, 128, kBadPadding},
      {"PKCS#1 v1.5 ciphertext read as OAEP", true, v15_ct, label, 128, kBadPadding},
      {"PKCS#1 v1.5, one bit flipped", false, flip(v15_ct), {}, 128, kBadPadding},
      {"OAEP, output one byte short", true, oaep_ct, label, 19, kTooLarge},
      {"PKCS#1 v1.5, output one byte short", false, v15_ct, {}, 19, kTooLarge},
      {"OAEP, input one byte short", true, Bytes(oaep_ct.begin() + 1, oaep_ct.end()), label, 128,
       kBadInput},
      {"PKCS#1 v1.5, input one byte long", false, Concat(v15_ct, Bytes(1, 0)), {}, 128, kBadInput},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The fill value marks the buffer: on a refusal all 128 bytes must still be 0xEE, so even a
    // partly written message would be noticed.
    Bytes out(128, 0xEE);
    uint32_t len = c.outlen;
    const int rc = c.oaep ? matrixs_rsa_rsaes_oaep_decrypt(&key, 0, c.ct.data(), c.ct.size(),
                                                           c.label.data(), c.label.size(),
                                                           out.data(), &len)
                          : matrixs_rsa_rsaes_pkcs1_v15_decrypt(&key, 2, c.ct.data(), c.ct.size(),
                                                                out.data(), &len);
    EXPECT_EQ(rc, c.expected);
    if (rc != 0) {
      EXPECT_EQ(out, Bytes(128, 0xEE)) << "nothing written";
    }
  }

  // Message bounds: k - 2h - 2 for OAEP (62 bytes with SHA-256 and 1024
  // bits), k - 11 for PKCS#1 v1.5.
  Bytes big(128), ct(128);
  EXPECT_EQ(matrixs_rsa_rsaes_oaep_encrypt(&key, 1, big.data(), 62, nullptr, 0, ct.data(), nullptr), 0);
  EXPECT_EQ(matrixs_rsa_rsaes_oaep_encrypt(&key, 1, big.data(), 63, nullptr, 0, ct.data(), nullptr),
            kBadInput);
  EXPECT_EQ(matrixs_rsa_rsaes_pkcs1_v15_encrypt(&key, 1, big.data(), 117, ct.data(), nullptr), 0);
  EXPECT_EQ(matrixs_rsa_rsaes_pkcs1_v15_encrypt(&key, 1, big.data(), 118, ct.data(), nullptr),
            kBadInput);
  // 24 is not the length of a known digest. The message is one byte long, so its size cannot be
  // the cause of the refusal.
  PublishedKey no_hash(24);
  EXPECT_EQ(matrixs_rsa_rsaes_oaep_encrypt(&no_hash, 1, big.data(), 1, nullptr, 0, ct.data(), nullptr),
            kBadInput);
}

// The private key makes a type-1 block that the public key opens, the
// direction the modes allow beside encryption.
TEST(GlueRsaes, PrivateKeyPkcs1BlockOpensWithThePublicKey) {
  Scratch s;
  ToolKey tk(&s, 1024, "key");
  GlueKey key(tk.pkey.get(), 20);
  const Bytes msg = FromHex("48656c6c6f");
  Bytes ct(128), out(128);
  ASSERT_EQ(matrixs_rsa_rsaes_pkcs1_v15_encrypt(&key, 0, msg.data(), msg.size(), ct.data(), nullptr), 0);
  uint32_t len = out.size();
  // Mode 1 makes the decoder use the public key and expect a type-1 block.
  ASSERT_EQ(matrixs_rsa_rsaes_pkcs1_v15_decrypt(&key, 1, ct.data(), ct.size(), out.data(), &len), 0);
  EXPECT_EQ(ToHex(Bytes(out.begin(), out.begin() + len)), ToHex(msg));
  // openssl's raw public operation shows the type-1 block.
  const std::string in = s.Write("sig.bin", ct), raw = s.Path("raw.bin");
  ASSERT_TRUE(Openssl("pkeyutl -verifyrecover -pubin -inkey " + tk.pub + " -in " + in + " -out " +
                      raw + " -pkeyopt rsa_padding_mode:none"));
  const Bytes block = ReadFile(raw);
  // The block is 00 01, then 128 - 3 - 5 = 120 bytes of FF (240 hex digits), a zero byte and the 5
  // message bytes.
  EXPECT_EQ(ToHex(block), "0001" + std::string(2 * (128 - 3 - msg.size()), 'f') + "00" + ToHex(msg));
  // A type-1 block is not a type-2 block.
  len = out.size();
  // len had to be set back to 128 first, because the successful call above left it at 5, the
  // length of the message.
  EXPECT_EQ(matrixs_rsa_rsaes_pkcs1_v15_decrypt(&key, 2, ct.data(), ct.size(), out.data(), &len),
            kBadPadding);
}

// ---- Signatures: PSS and PKCS#1 v1.5 through the openssl tool ----

TEST(GlueRsassa, OpensslVerifiesOursAndWeVerifyOpenssls) {
  Scratch s;
  ToolKey k2048(&s, 2048, "k2048");
  // modBits - 1 a multiple of 8: the PSS block is one byte shorter.
  ToolKey k1025(&s, 1025, "k1025");
  const Bytes msg = FromHex("6d657373616765");
  const struct {
    const char *what;
    ToolKey *key;
    bool pss;
    const char *md;
    int salt;  // PSS salt length for openssl; -1 the maximum
  } cases[] = {
      {"PSS SHA-256, salt 0", &k2048, true, "sha256", 0},
      {"PSS SHA-256, salt of the digest length", &k2048, true, "sha256", 32},
      {"PSS SHA-256, maximum salt", &k2048, true, "sha256", -1},
      {"PSS SHA-1, 1025-bit modulus, maximum salt", &k1025, true, "sha1", -1},
      {"PSS SHA-256, 1025-bit modulus, salt 0", &k1025, true, "sha256", 0},
      {"PSS SHA-512, salt 0", &k2048, true, "sha512", 0},
      {"PKCS#1 v1.5 SHA-256", &k2048, false, "sha256", 0},
      {"PKCS#1 v1.5 SHA-1", &k1025, false, "sha1", 0},
      {"PKCS#1 v1.5 MD5", &k2048, false, "md5", 0},
      {"PKCS#1 v1.5 SHA-384", &k2048, false, "sha384", 0},
  };
  const std::string msg_file = s.Write("msg.bin", msg);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    GlueKey key(c.key->pkey.get(), KindOf(c.md));
    const Bytes hash = Digest(c.md, msg);
    const std::string hash_file = s.Write("hash.bin", hash);
    const uint32_t k = key.size();
    // The PSS block has ceil((bits - 1) / 8) bytes, computed as (bits + 6) / 8. For 2048 bits that
    // is 2054 / 8 = 256, the same as k; for 1025 bits it is 1031 / 8 = 128, one less than k = 129.
    const uint32_t em_len = (static_cast<uint32_t>(EVP_PKEY_get_bits(c.key->pkey.get())) + 6) / 8;
    // The longest salt is what remains after the hash and two fixed bytes: 256 - 32 - 2 = 222 for
    // SHA-256 with 2048 bits, and 128 - 20 - 2 = 106 for SHA-1 with 1025 bits.
    const uint32_t salt = c.salt >= 0 ? static_cast<uint32_t>(c.salt) : em_len - hash.size() - 2;
    // These options are for signing with the tool, where a salt length of 0 really means no salt.
    // The options for checking our signature are built separately below, since 0 means something
    // else to the glue.
    const std::string pss_opts = std::string(" -pkeyopt rsa_padding_mode:pss -pkeyopt digest:") +
                                 c.md + " -pkeyopt rsa_pss_saltlen:" + std::to_string(salt);

    // Ours, verified by openssl (a salt length of 0 asks for h bytes).
    Bytes sig(k);
    if (c.pss) {
      ASSERT_EQ(matrixs_rsa_rsassa_pss_sign(&key, 0, hash.data(), hash.size(), nullptr,
                                            c.salt == 0 ? 0 : salt, sig.data(), nullptr),
                0);
      // In the cases with salt 0 the glue has used a salt of the digest length, so the tool must
      // be told 32 for SHA-256 or 64 for SHA-512, not 0.
      const std::string opts = std::string(" -pkeyopt rsa_padding_mode:pss -pkeyopt digest:") +
                               c.md + " -pkeyopt rsa_pss_saltlen:" +
                               std::to_string(c.salt == 0 ? hash.size() : salt);
      EXPECT_TRUE(Openssl("pkeyutl -verify -pubin -inkey " + c.key->pub + " -in " + hash_file +
                          " -sigfile " + s.Write("ours.sig", sig) + opts));
    } else {
      ASSERT_EQ(matrixs_rsa_rsassa_pkcs1_v15_sign(&key, 2, hash.data(), hash.size(), sig.data()), 0);
      // Unlike pkeyutl, dgst hashes the message file itself and checks the digest identifier in
      // the block, so a wrong DigestInfo prefix from the glue would fail here.
      EXPECT_TRUE(Openssl(std::string("dgst -") + c.md + " -verify " + c.key->pub +
                          " -signature " + s.Write("ours.sig", sig) + " " + msg_file));
    }

    // openssl's, verified by us; one flipped bit of the hash fails.
    const std::string theirs = s.Path("theirs.sig");
    if (c.pss) {
      ASSERT_TRUE(Openssl("pkeyutl -sign -inkey " + c.key->priv + " -in " + hash_file + " -out " +
                          theirs + pss_opts));
    } else {
      ASSERT_TRUE(Openssl(std::string("dgst -") + c.md + " -sign " + c.key->priv + " -out " +
                          theirs + " " + msg_file));
    }
    const Bytes their_sig = ReadFile(theirs);
    // The glue's verify functions take no signature length and rely on k bytes being there, so the
    // size has to be checked before the pointer is passed.
    ASSERT_EQ(their_sig.size(), k);
    Bytes flipped = hash;
    flipped[3] ^= 0x20;
    // A null salt with length 0 leaves the salt open: the same call accepts the tool's signatures
    // with a salt of 0, 32 or 222 bytes.
    auto verify = [&](const Bytes &h) {
      return c.pss ? matrixs_rsa_rsassa_pss_verify(&key, 1, h.data(), h.size(), nullptr, 0,
                                                   their_sig.data())
                   : matrixs_rsa_rsassa_pkcs1_v15_verify(&key, 1, h.data(), h.size(),
                                                         their_sig.data());
    };
    EXPECT_EQ(verify(hash), 0);
    // The block is well formed and only the hash differs, so the code is kVerifyFailed and not
    // kBadPadding.
    EXPECT_EQ(verify(flipped), kVerifyFailed);
  }
}

TEST(GlueRsassa, RefusalsGiveTheirCodes) {
  Scratch s;
  PublishedKey key(32);
  const Bytes hash = Digest("sha256", FromHex("00")), salt(32, 0x55);
  Bytes pss(128), v15(128);
  // The salt is given, so no random bytes enter the signature and the later checks see the same
  // block in every run with this key.
  ASSERT_EQ(matrixs_rsa_rsassa_pss_sign(&key, 0, hash.data(), 32, salt.data(), 32, pss.data(), nullptr), 0);
  ASSERT_EQ(matrixs_rsa_rsassa_pkcs1_v15_sign(&key, 0, hash.data(), 32, v15.data()), 0);
  auto flip = [](Bytes b) {
    b[60] ^= 0x01;
    return b;
  };
  const Bytes other_salt(32, 0x56), long_salt(65, 0x55);
  // PSS and v1.5 signatures are fixed here (fixed salt), so a flipped bit
  // gives the same block every run.
  EXPECT_EQ(matrixs_rsa_rsassa_pss_verify(&key, 1, hash.data(), 32, salt.data(), 32, pss.data()), 0);
  // When a salt is passed to verify, the one found in the block must be equal to it. The signature
  // itself is good, as the call before shows.
  EXPECT_EQ(matrixs_rsa_rsassa_pss_verify(&key, 1, hash.data(), 32, other_salt.data(), 32, pss.data()),
            kVerifyFailed);
  // The block would have room for 65 bytes (32 + 65 + 2 = 99 of 128), so it is not the modulus
  // that rules this salt out.
  EXPECT_EQ(matrixs_rsa_rsassa_pss_verify(&key, 1, hash.data(), 32, long_salt.data(), 65, pss.data()),
            kBadInput);
  // Only a nonzero result is asked for. A changed signature opens to a scrambled block, and which
  // check rejects it depends on the bytes that come out.
  EXPECT_NE(matrixs_rsa_rsassa_pss_verify(&key, 1, hash.data(), 32, nullptr, 0, flip(pss).data()), 0);
  // A PKCS#1 v1.5 block does not have the form of a PSS block, so it fails on its padding before
  // any hash is compared.
  EXPECT_EQ(matrixs_rsa_rsassa_pss_verify(&key, 1, hash.data(), 32, nullptr, 0, v15.data()),
            kBadPadding);
  // The vector returned by flip lives until the end of the full expression, so its data() pointer
  // is valid during the call.
  EXPECT_EQ(matrixs_rsa_rsassa_pkcs1_v15_verify(&key, 1, hash.data(), 32, flip(v15).data()),
            kBadPadding);
  EXPECT_EQ(matrixs_rsa_rsassa_pkcs1_v15_verify(&key, 1, hash.data(), 32, pss.data()), kBadPadding);
  // Salt too long for the block: h + s + 2 > 128 (1024-bit modulus).
  Bytes out(128);
  // 94 bytes of salt fill the 128-byte block exactly and are accepted; 95 are one too many.
  EXPECT_EQ(matrixs_rsa_rsassa_pss_sign(&key, 0, hash.data(), 32, nullptr, 128 - 32 - 2, out.data(), nullptr), 0);
  EXPECT_EQ(matrixs_rsa_rsassa_pss_sign(&key, 0, hash.data(), 32, nullptr, 128 - 32 - 1, out.data(), nullptr),
            kBadInput);
  // A DigestInfo of SHA-512 (83 bytes) needs a modulus of at least 94 bytes.
  ToolKey small(&s, 736, "small");  // 92 bytes
  GlueKey k512(small.pkey.get(), 64);
  // The content is of no importance, since the sizes alone decide the refusal.
  const Bytes h512(64, 1);
  EXPECT_EQ(matrixs_rsa_rsassa_pkcs1_v15_sign(&k512, 0, h512.data(), 64, out.data()), kBadInput);
}

// A signature made through the glue with the private key verifies through
// the operation handle, and the reverse.
TEST(GlueRsassa, AgreesWithTheOperationHandle) {
  Scratch s;
  ToolKey tk(&s, 2048, "key");
  GlueKey key(tk.pkey.get(), 32);
  // The handle takes N and e as plain byte strings and not the glue's key record, so only the
  // public half of the key crosses over.
  const Bytes n = PstmBytes(key.k.key.N), e = PstmBytes(key.k.key.e);
  const Bytes hash = Digest("sha256", FromHex("616263"));
  Bytes sig(256);
  ASSERT_EQ(matrixs_rsa_rsassa_pkcs1_v15_sign(&key, 2, hash.data(), 32, sig.data()), 0);
  EXPECT_EQ(matrixs_rsa_rsassa_pkcs1_v15_verify(&key, 1, hash.data(), 32, sig.data()), 0);
  // The handle's algorithms are numbered by digest within each padding. This family starts at MD5
  // and the PSS one at SHA-1, so SHA-256 is 3 steps away here and 2 below.
  Handle h(QV_PF_CP_CLASS_AC, QV_PF_CP_AC_RSASSA_PKCS1_V15_MD5 + 3);  // SHA-256
  EXPECT_EQ(qv_pf_cp_ac_rsavfy(h, n.data(), n.size(), e.data(), e.size(), hash.data(), 32,
                               sig.data(), sig.size()),
            0);
  Handle pss(QV_PF_CP_CLASS_AC, QV_PF_CP_AC_RSASSA_PSS_SHA1 + 2);  // SHA-256
  ASSERT_EQ(matrixs_rsa_rsassa_pss_sign(&key, 0, hash.data(), 32, nullptr, 0, sig.data(), nullptr), 0);
  EXPECT_EQ(qv_pf_cp_ac_rsavfy(pss, n.data(), n.size(), e.data(), e.size(), hash.data(), 32,
                               sig.data(), sig.size()),
            0);
}

// ---- Published vectors with intermediate values ----

// The "# heading:" sections of a PKCS#1 v2.1 example file: heading text
// (before the colon) to the hex that follows; the first of each heading.
std::map<std::string, Bytes> ReadExampleFile(const std::string &name) {
  std::ifstream in(std::string(QV_VECTORS_DIR) + "/asymmetric/RSA/pkcs-1v2-1d2-vec/" + name);
  EXPECT_TRUE(in.good()) << name;
  std::map<std::string, Bytes> out;
  std::string heading, hex, line;
  // A section is complete only when the next heading or the end of the file is reached, so this is
  // called in both places. The hex is cleared even when it is dropped, or it would run into the
  // next section.
  auto store = [&] {
    if (!heading.empty() && !hex.empty() && out.count(heading) == 0) out[heading] = FromHex(hex);
    hex.clear();
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '#') {
      // Must come before heading changes, since the collected hex belongs to the old heading.
      store();
      const size_t colon = line.find(':');
      // Skips the "# " in front: in "# seed:" the colon is at 6, and substr(2, 4) gives "seed". A
      // comment line without a colon gives an empty heading, so any hex after it is dropped.
      heading = colon == std::string::npos ? "" : line.substr(2, colon - 2);
      continue;
    }
    for (char ch : line) {
      // Spaces and line ends vanish, so a value spread over several lines becomes one string.
      if (isxdigit(static_cast<unsigned char>(ch))) hex += ch;
    }
  }
  store();
  return out;
}

// The caller passes a zeroed record and frees it with psRsaClearKey. A heading missing from the
// file makes at() throw.
void KeyFromExample(const std::map<std::string, Bytes> &ex, matrixs_rsa_key *key) {
  SetPstm(&key->key.N, ex.at("Modulus"));
  SetPstm(&key->key.e, ex.at("Public exponent"));
  // "Exponent" is the private exponent in pss-int.txt, "Private exponent"
  // in oaep-int.txt.
  SetPstm(&key->key.d, ex.count("Private exponent") ? ex.at("Private exponent") : ex.at("Exponent"));
  // Just the two primes are set. dP, dQ and qP stay empty, and the private operation has to work
  // without them.
  SetPstm(&key->key.p, ex.at("Prime 1"));
  SetPstm(&key->key.q, ex.at("Prime 2"));
  // ModulusBytes refuses a record whose size field is not the byte length of N, so it is taken
  // from N itself.
  key->key.size = static_cast<uint32_t>(pstm_unsigned_bin_size(&key->key.N));
}

TEST(GlueMgf1, PublishedMaskOfTheOaepExample) {
  const auto ex = ReadExampleFile("oaep-int.txt");
  // The keys are the headings of the file word for word, so they must not be tidied up.
  const Bytes seed = ex.at("seed"), mask = ex.at("dbMask = MGF(seed, length(DB))");
  // 107 = 128 - 20 - 1, the data block of a 1024-bit key with SHA-1. It is no multiple of 20: six
  // digests give 120 bytes and the last one is cut short.
  ASSERT_EQ(mask.size(), 107u);
  matrixs_md_context md{};
  md.kind = 20;
  // The function XORs its mask into dst, so starting from zeros leaves the mask itself.
  Bytes dst(mask.size(), 0);
  ASSERT_EQ(matrixs_mgf_mask(dst.data(), dst.size(), seed.data(), seed.size(), &md), 0);
  EXPECT_EQ(ToHex(dst), ToHex(mask));
  // It is a mask: applied twice it cancels, applied to DB it gives maskedDB.
  Bytes db = ex.at("DB = pHash || Padding || M");
  ASSERT_EQ(matrixs_mgf_mask(db.data(), db.size(), seed.data(), seed.size(), &md), 0);
  EXPECT_EQ(ToHex(db), ToHex(ex.at("maskedDB = DB xor dbMask")));
  md.kind = 24;
  EXPECT_EQ(matrixs_mgf_mask(dst.data(), dst.size(), seed.data(), seed.size(), &md), kBadInput);
}

TEST(GlueRsassa, PublishedPssExampleWithItsSalt) {
  const auto ex = ReadExampleFile("pss-int.txt");
  matrixs_rsa_key key{};
  KeyFromExample(ex, &key);
  key.md.kind = 20;
  const Bytes hash = ex.at("Message hash"), salt = ex.at("salt");
  const Bytes expected = ex.at("Signature, the RSA decryption of EM");
  Bytes sig(key.key.size);
  // With the published salt nothing in the signature is random, so it can be compared byte for
  // byte and not just verified.
  ASSERT_EQ(matrixs_rsa_rsassa_pss_sign(&key, 0, hash.data(), hash.size(), salt.data(),
                                        salt.size(), sig.data(), nullptr),
            0);
  EXPECT_EQ(ToHex(sig), ToHex(expected));
  EXPECT_EQ(matrixs_rsa_rsassa_pss_verify(&key, 1, hash.data(), hash.size(), salt.data(),
                                          salt.size(), sig.data()),
            0);
  // The public operation alone gives the published EM (as long as the
  // modulus: 1024 bits leave EM 128 bytes).
  Bytes em(key.key.size);
  uint32_t len = em.size();
  ASSERT_EQ(matrixs_rsa_public(&key, sig.data(), sig.size(), em.data(), &len), 0);
  EXPECT_EQ(ToHex(em), ToHex(ex.at("EM = maskedDB || hash || bc")));
  // This key is a bare record without a fixture around it, so its numbers must be freed by hand.
  psRsaClearKey(&key.key);
}

TEST(GlueRsaes, PublishedOaepExampleDecrypts) {
  const auto ex = ReadExampleFile("oaep-int.txt");
  matrixs_rsa_key key{};
  KeyFromExample(ex, &key);
  key.md.kind = 20;
  const Bytes ct = ex.at("Ciphertext, the RSA encryption of EM");
  Bytes out(key.key.size);
  uint32_t len = out.size();
  ASSERT_EQ(matrixs_rsa_rsaes_oaep_decrypt(&key, 0, ct.data(), ct.size(), nullptr, 0, out.data(), &len), 0);
  EXPECT_EQ(ToHex(Bytes(out.begin(), out.begin() + len)), ToHex(ex.at("Message to be encrypted")));
  // The private operation alone gives the published EM.
  Bytes em(key.key.size);
  len = em.size();
  ASSERT_EQ(matrixs_rsa_private(&key, ct.data(), ct.size(), em.data(), &len), 0);
  // The raw result is as long as the modulus, 128 bytes, while the published EM has 127, so the
  // leading zero byte is added for the comparison.
  EXPECT_EQ(ToHex(em), "00" + ToHex(ex.at("EM = maskedSeed || maskedDB")));
  // Too little room for the raw result.
  len = em.size() - 1;
  // One byte too little is refused before the operation runs, with the code of the raw call and
  // not one of the padding codes.
  EXPECT_EQ(matrixs_rsa_private(&key, ct.data(), ct.size(), em.data(), &len), PS_OUTPUT_LENGTH);
  psRsaClearKey(&key.key);
}

TEST(GlueRsassa, PublishedPssExamplesOfTenKeySizes) {
  ForEachKeyedExample(
      "pkcs-1v2-1d2-vec/pss-vect.txt", "Signature", 60, 6, 20,
      [](const KeyedExample &ex, matrixs_rsa_key *key) {
        // The file holds whole messages, but the glue signs a finished hash, so the digest is made
        // here.
        const Bytes hash = OpensslDigest("SHA1", ex.record.at("Message to be signed"));
        const Bytes salt = ex.record.at("Salt");
        Bytes sig(key->key.size);
        ASSERT_EQ(matrixs_rsa_rsassa_pss_sign(key, 0, hash.data(), 20, salt.data(), salt.size(),
                                              sig.data(), nullptr),
                  0);
        EXPECT_EQ(ToHex(sig), ToHex(ex.record.at("Signature")));
        // Checks the published signature and leaves the salt open, so its length has to be found
        // from the block.
        EXPECT_EQ(matrixs_rsa_rsassa_pss_verify(key, 1, hash.data(), 20, nullptr, 0,
                                                ex.record.at("Signature").data()),
                  0);
      });
}

TEST(GlueRsaes, PublishedOaepExamplesOfTenKeySizes) {
  // Only decryption is compared with the file: the glue's OAEP encryption takes a generator and
  // not a seed, so it cannot be made to repeat a published ciphertext.
  ForEachKeyedExample("pkcs-1v2-1d2-vec/oaep-vect.txt", "Encryption", 60, 6, 20,
                      [](const KeyedExample &ex, matrixs_rsa_key *key) {
                        const Bytes ct = ex.record.at("Encryption");
                        Bytes out(key->key.size);
                        uint32_t len = out.size();
                        ASSERT_EQ(matrixs_rsa_rsaes_oaep_decrypt(key, 0, ct.data(), ct.size(),
                                                                 nullptr, 0, out.data(), &len),
                                  0);
                        EXPECT_EQ(ToHex(Bytes(out.begin(), out.begin() + len)),
                                  ToHex(ex.record.at("Message")));
                      });
}

TEST(GlueOid, IdentifiersOfTheDigestKinds) {
  const struct {
    uint32_t kind;
    const char *oid;  // DER content of the OID
  } cases[] = {
      {16, "2a864886f70d0205"},   {20, "2b0e03021a"},         {28, "608648016503040204"},
      {32, "608648016503040201"}, {48, "608648016503040202"}, {64, "608648016503040203"},
  };
  for (const auto &c : cases) {
    matrixs_md_context md{};
    md.kind = c.kind;
    const unsigned char *oid = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(matrixs_oid_get_oid_by_md(&md, &oid, &len), 0) << c.kind;
    EXPECT_EQ(ToHex(oid, len), c.oid);
    const Bytes want = FromHex(c.oid);
    // The check answers 1 for a match and 0 for none, the opposite sense of the lookup above,
    // where 0 is success.
    EXPECT_EQ(matrixs_oid_check_oid_by_md(&md, want.data(), want.size()), 1);
    // The given length decides how much is compared, so the first 3 bytes alone match, while the
    // identifier with one byte added does not.
    EXPECT_EQ(matrixs_oid_check_oid_by_md(&md, want.data(), 3), 1) << "a prefix";
    Bytes other = want;
    other.back() ^= 1;
    EXPECT_EQ(matrixs_oid_check_oid_by_md(&md, other.data(), other.size()), 0);
    EXPECT_EQ(matrixs_oid_check_oid_by_md(&md, Concat(want, Bytes(1, 0)).data(), want.size() + 1), 0);
  }
  matrixs_md_context md{};
  md.kind = 24;
  const unsigned char *oid = nullptr;
  uint32_t len = 0;
  // The lookup reports an unknown kind with 1, a positive value, so callers must test for nonzero
  // and not for less than 0.
  EXPECT_EQ(matrixs_oid_get_oid_by_md(&md, &oid, &len), 1);
}

// ---- DSA ----

TEST(GlueDsa, SignaturesInFortyBytesVerifyWithOpensslAndBack) {
  Scratch s;
  const std::string params = s.Path("params.pem"), priv = s.Path("dsa.pem"), pub = s.Path("dsa.pub.pem");
  // q must have 160 bits, because r and s are below q and each has to fit in 20 bytes.
  ASSERT_TRUE(Openssl("genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 "
                      "-pkeyopt dsa_paramgen_q_bits:160 -out " + params));
  ASSERT_TRUE(Openssl("genpkey -paramfile " + params + " -out " + priv));
  ASSERT_TRUE(Openssl("pkey -in " + priv + " -pubout -out " + pub));
  FILE *f = fopen(priv.c_str(), "r");
  ASSERT_NE(f, nullptr);
  Pkey pkey(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
  fclose(f);
  ASSERT_NE(pkey, nullptr);
  // With bn null, OpenSSL allocates the number, and it must be freed here. The bytes are
  // big-endian without leading zeros.
  auto param = [&](const char *name) {
    BIGNUM *bn = nullptr;
    EVP_PKEY_get_bn_param(pkey.get(), name, &bn);
    Bytes b(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, b.data());
    BN_free(bn);
    return b;
  };
  matrixs_dsa_key key{};
  SetPstm(&key.params.p, param("p"));
  SetPstm(&key.params.q, param("q"));
  SetPstm(&key.params.g, param("g"));
  SetPstm(&key.key.x, param("priv"));
  SetPstm(&key.key.y, param("pub"));
  // Signing needs a key marked as private; the end of the test changes this field to see the
  // refusal.
  key.key.type = PS_PRIVKEY;

  const Bytes msg = FromHex("647361");
  const std::string msg_file = s.Write("msg.bin", msg);
  const Bytes hash = Digest("sha1", msg);
  // Sign until r or s has a leading zero byte (about 1 signature in 64: the
  // 2000 allowed leave a chance below 1e-13 of seeing none), and have
  // openssl check that one and the first few. The generator is the caller's
  // own, seeded with fixed bytes.
  mbedtls_ctr_drbg_context gen;
  mbedtls_ctr_drbg_init(&gen);
  // Has no captures, so it converts to the plain function pointer that the seeding call wants. The
  // entropy is the same in each run, but the DSA key is new, so how soon a short value turns up
  // still varies.
  auto fixed_entropy = [](void *, unsigned char *out, size_t len) {
    memset(out, 0x2B, len);
    return 0;
  };
  ASSERT_EQ(mbedtls_ctr_drbg_seed(&gen, fixed_entropy, nullptr, nullptr, 0), 0);
  int short_values = 0;
  for (int i = 0; i < 2000 && short_values == 0; ++i) {
    // The fill is not zero, so a zero found in the first byte of either half was written by the
    // signing call.
    Bytes sig(40, 0xEE);
    uint32_t len = 40;
    ASSERT_EQ(matrixs_dsa_sign(&key, hash.data(), 20, sig.data(), &len, &gen), 0);
    ASSERT_EQ(len, 40u);
    ASSERT_EQ(matrixs_dsa_verify(&key, hash.data(), 20, sig.data(), 40), 0);
    // sig[0] is the top byte of r and sig[20] that of s; a zero there means the value was shorter
    // than 20 bytes and had to be moved right.
    if (sig[0] == 0 || sig[20] == 0) ++short_values;
    if (i < 3 || short_values != 0) {
      // openssl reads r and s from the DER form of the same numbers.
      DSA_SIG *ds = DSA_SIG_new();
      // DSA_SIG_set0 takes over both numbers, so DSA_SIG_free releases them and they must not be
      // freed separately.
      DSA_SIG_set0(ds, BN_bin2bn(sig.data(), 20, nullptr), BN_bin2bn(sig.data() + 20, 20, nullptr));
      unsigned char *der = nullptr;
      // der is null on entry, so OpenSSL allocates the buffer; it is freed once its bytes have
      // been copied to the file.
      const int der_len = i2d_DSA_SIG(ds, &der);
      const std::string sig_file = s.Write("ours.sig", Bytes(der, der + der_len));
      OPENSSL_free(der);
      DSA_SIG_free(ds);
      EXPECT_TRUE(Openssl("dgst -sha1 -verify " + pub + " -signature " + sig_file + " " + msg_file));
    }
  }
  mbedtls_ctr_drbg_free(&gen);
  EXPECT_GT(short_values, 0) << "no r or s with a leading zero byte seen";

  // openssl's signature, in the 40-byte form, verifies here.
  const std::string theirs = s.Path("theirs.sig");
  ASSERT_TRUE(Openssl("dgst -sha1 -sign " + priv + " -out " + theirs + " " + msg_file));
  const Bytes der = ReadFile(theirs);
  const unsigned char *p = der.data();
  // d2i_DSA_SIG moves p past what it has read, so it gets a pointer of its own.
  DSA_SIG *ds = d2i_DSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(ds, nullptr);
  const BIGNUM *r = nullptr, *sv = nullptr;
  // r and sv are borrowed from ds and end with it, so both are copied into sig before ds is freed.
  DSA_SIG_get0(ds, &r, &sv);
  Bytes sig(40, 0);
  // Pads on the left with zeros to 20 bytes, the same right alignment that matrixs_dsa_sign
  // produces.
  BN_bn2binpad(r, sig.data(), 20);
  BN_bn2binpad(sv, sig.data() + 20, 20);
  DSA_SIG_free(ds);
  EXPECT_EQ(matrixs_dsa_verify(&key, hash.data(), 20, sig.data(), 40), 0);
  Bytes bad = sig;
  // Changes the last byte of s. The length is still right, so the answer is -1 for a failed check
  // and not the input code.
  bad[39] ^= 1;
  EXPECT_EQ(matrixs_dsa_verify(&key, hash.data(), 20, bad.data(), 40), -1);

  // Input bounds.
  uint32_t len = 39;
  EXPECT_EQ(matrixs_dsa_sign(&key, hash.data(), 20, sig.data(), &len, nullptr), MATRIXS_ERR_DSA_SIGN);
  EXPECT_EQ(matrixs_dsa_sign(&key, hash.data(), 0, sig.data(), &len, nullptr), MATRIXS_ERR_DSA_SIGN);
  // Verification wants exactly 40 bytes, so one more is refused just like one less.
  EXPECT_EQ(matrixs_dsa_verify(&key, hash.data(), 20, sig.data(), 41), MATRIXS_ERR_DSA_VERIFY_INPUT);
  EXPECT_EQ(matrixs_dsa_verify(&key, hash.data(), 20, sig.data(), 39), MATRIXS_ERR_DSA_VERIFY_INPUT);
  EXPECT_EQ(matrixs_dsa_verify(&key, nullptr, 20, sig.data(), 40), MATRIXS_ERR_DSA_VERIFY_INPUT);
  key.key.type = PS_PUBKEY;
  // There is enough room again, so the public key type is the only reason left for the refusal.
  len = 40;
  EXPECT_EQ(matrixs_dsa_sign(&key, hash.data(), 20, sig.data(), &len, nullptr), MATRIXS_ERR_DSA_SIGN);
  // r and s are cleared too, because the sign and verify calls leave their last pair in the
  // record.
  for (pstm_int *m : {&key.params.p, &key.params.q, &key.params.g, &key.key.x, &key.key.y, &key.r, &key.s})
    pstm_clear(m);
}

}  // namespace
