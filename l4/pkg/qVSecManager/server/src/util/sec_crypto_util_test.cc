// The crypto utilities against OpenSSL: keys, signatures, certificates and
// ciphertexts come from the openssl command (testdata/make_crypto_fixtures.sh,
// run in a temporary folder when the test starts), and what the utilities
// produce is checked by the openssl command.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "sec_aes_util.h"
#include "sec_cert_util.h"
#include "sec_digest_util.h"
#include "sec_rsa_util.h"
#include "sec_str_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Certificate chains are plain DER encodings placed one after another, so joining files in order
// builds a chain.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Gives two lower-case digits per byte, the high half first: 0xAB becomes "ab". The command line
// options and the log search both use this form.
std::string Hex(const Bytes &b) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) s += {d[c >> 4], d[c & 15]};
  return s;
}

// Declared early because the fixture's CertificateKeys takes pointers to it, while its definition
// follows the fixture.
struct KeyGuard;

class CryptoUtil : public ::testing::Test {
 protected:
  // Shared by all tests of the suite. Tests write their own files next to the fixtures, so a new
  // file name must not match one that another test reads.
  static std::string dir_;

  static void SetUpTestSuite() {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/qvsecutil_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
    // QV_SEC_UTIL_TESTDATA has to be a string literal, as it is joined to its neighbours at
    // compile time. The shell has already changed folder when it is used, so it should hold an
    // absolute path.
    const std::string cmd = "cd " + dir_ + " && sh " QV_SEC_UTIL_TESTDATA "/make_crypto_fixtures.sh";
    ASSERT_EQ(0, system(cmd.c_str())) << "openssl failed; see " << dir_ << "/openssl.log";
  }
  static void TearDownTestSuite() {
    // dir_ stays empty when the folder could not be made, and then there is nothing to remove. The
    // odd cast discards the result without a compiler warning.
    if (!dir_.empty()) (void)!system(("rm -rf " + dir_).c_str());
  }

  // A missing file is recorded as a failure, but the test goes on with empty bytes.
  static Bytes File(const std::string &name) {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void Write(const std::string &name, const Bytes &b) {
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before a following Run reads it.
    std::ofstream(dir_ + "/" + name, std::ios::binary).write(reinterpret_cast<const char *>(b.data()),
                                                              std::streamsize(b.size()));
  }
  // Runs a command in the fixture folder; its standard output, or "FAILED".
  static std::string Run(const std::string &cmd) {
    // A command that writes to a file succeeds with empty output, which is why callers compare
    // with "FAILED" and not with an empty string.
    FILE *p = popen(("cd " + dir_ + " && " + cmd + " 2>/dev/null").c_str(), "r");
    if (p == nullptr) return "FAILED";
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose gives the wait status, which is 0 only when the shell exited normally with code 0.
    return pclose(p) == 0 ? out : "FAILED";
  }

  // The assertion leaves just this helper; a caller that must not continue has to ask
  // HasFatalFailure itself.
  static void PublicKey(const std::string &name, sec_rsa_key *key) {
    const Bytes der = File(name);
    ASSERT_EQ(0, parse_rsa_der_pubkey(der.data(), uint32_t(der.size()), key)) << name;
  }
  static void CertificateKeys(KeyGuard *signer, KeyGuard *subject, psX509Cert_t **issuer);
};
std::string CryptoUtil::dir_;

// Also destroys a key that was never filled, which happens when a test expects the fill to fail.
struct KeyGuard {
  sec_rsa_key k{};
  ~KeyGuard() { rsa_key_destroy(&k); }
};

// Receives a buffer and its length from a utility and releases it with free. One guard can take
// one successful result; a second would overwrite the pointer and leak the first buffer. Repeated
// use for failing calls is fine, as those leave it null.
struct HeapGuard {
  uint8_t *p = nullptr;
  uint32_t len = 0;
  ~HeapGuard() { free(p); }
};

// ---- digests ----

TEST_F(CryptoUtil, DigestsMatchPublishedVectorsAndOpenssl) {
  // "abc" (RFC 1321, FIPS 180-4 examples).
  const char *abc[] = {
      "900150983cd24fb0d6963f7d28e17f72",
      "a9993e364706816aba3e25717850c26c9cd0d89d",
      "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7",
      "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
      "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7",
      ("ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
       "454d4423643ce80e2a9ac94fa54ca49f"),
  };
  // Indexed by selector minus one, like the table above, so both must keep the selector order from
  // MD5 (1) to SHA-512 (6).
  const char *files[] = {"data.md5", "data.sha1", "data.sha224", "data.sha256", "data.sha384", "data.sha512"};
  const Bytes data = File("data.bin");  // 2500 bytes: two 1024-byte pieces and one of 452
  for (int sel = SEC_DIGEST_MD5; sel <= SEC_DIGEST_SHA512; ++sel) {
    SCOPED_TRACE(sel);
    Bytes out(64);
    // In and out: the room in the buffer before the call, the digest's size after it. It has to be
    // reset before the next call, or SHA-1's 20 would be taken as the room.
    uint32_t len = 64;
    ASSERT_EQ(0, qv_digest(sel, reinterpret_cast<const uint8_t *>("abc"), 3, out.data(), &len));
    out.resize(len);
    EXPECT_EQ(abc[sel - 1], Hex(out));
    out.assign(64, 0);
    len = 64;
    ASSERT_EQ(0, qv_digest(sel, data.data(), uint32_t(data.size()), out.data(), &len));
    out.resize(len);
    EXPECT_EQ(File(files[sel - 1]), out);
  }
  uint8_t out[64];
  uint32_t len = sizeof out;
  // 7 and 0 lie just outside the selectors 1 to 6, one on each side.
  EXPECT_EQ(-3, qv_digest(7, data.data(), 10, out, &len));
  EXPECT_EQ(-3, qv_digest(0, data.data(), 10, out, &len));
  EXPECT_EQ(-1, qv_digest(SEC_DIGEST_SHA256, nullptr, 10, out, &len));
  EXPECT_EQ(-1, qv_digest(SEC_DIGEST_SHA256, data.data(), 10, out, nullptr));
  len = 31;  // below the digest's size
  EXPECT_EQ(-5, qv_digest(SEC_DIGEST_SHA256, data.data(), 10, out, &len));
}

TEST_F(CryptoUtil, RandomBytes) {
  uint8_t a[32] = {0}, b[32] = {0};
  EXPECT_EQ(0, sec_random_bytes(a, sizeof a));
  EXPECT_EQ(0, sec_random_bytes(b, sizeof b));
  // Two independent 32-byte draws agree with a chance of 1 in 2^256, so a match means the source
  // repeats itself or wrote nothing.
  EXPECT_NE(0, memcmp(a, b, sizeof a));
  EXPECT_EQ(-1, sec_random_bytes(nullptr, 4));
  EXPECT_EQ(-1, sec_random_bytes(a, 0));
}

// ---- AES-CBC ----

TEST_F(CryptoUtil, AesCbcBothWaysWithOpensslEnc) {
  // The same 16 bytes as iv below, written as hex for the command line; the two must be changed
  // together.
  const std::string iv_hex = "000102030405060708090a0b0c0d0e0f";
  const Bytes iv = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  for (uint32_t key_len : {16u, 32u}) {
    Bytes key(key_len);
    for (uint32_t i = 0; i < key_len; ++i) key[i] = uint8_t(0xA0 + i);
    const std::string cipher = key_len == 16 ? "-aes-128-cbc" : "-aes-256-cbc";
    // Covers an empty text, a part of a block, exactly one and two blocks, and six blocks with 4
    // bytes over.
    for (uint32_t len : {0u, 5u, 16u, 32u, 100u}) {
      SCOPED_TRACE(cipher + " " + std::to_string(len));
      Bytes plain(len);
      for (uint32_t i = 0; i < len; ++i) plain[i] = uint8_t(i * 7 + 1);
      // An empty vector may return a null data pointer, which could be refused as a bad argument.
      // This byte gives the empty text a real address.
      const uint8_t none = 0;
      const uint8_t *in = len == 0 ? &none : plain.data();
      Write("plain.bin", plain);
      ASSERT_NE("FAILED", Run("openssl enc " + cipher + " -K " + Hex(key) + " -iv " + iv_hex +
                              " -in plain.bin -out openssl.enc"));
      const Bytes reference = File("openssl.enc");
      HeapGuard ours;
      ASSERT_EQ(0, aes_encrypt(SEC_AES_CBC, SEC_AES_PAD_PKCS7, key.data(), key_len, iv.data(), 16, in, len,
                               &ours.p, &ours.len));
      // CBC with a fixed key and IV gives one possible ciphertext per text, so the outputs can be
      // compared byte for byte.
      EXPECT_EQ(reference, Bytes(ours.p, ours.p + ours.len));
      // Padding adds 1 to 16 bytes: 0 and 5 become 16, 16 becomes 32, and 100 becomes 112.
      EXPECT_EQ(len + 16 - len % 16, ours.len);
      // OpenSSL's ciphertext back through aes_decrypt.
      HeapGuard back;
      ASSERT_EQ(0, aes_decrypt(SEC_AES_CBC, SEC_AES_PAD_PKCS7, key.data(), key_len, iv.data(), 16,
                               reference.data(), uint32_t(reference.size()), &back.p, &back.len));
      EXPECT_EQ(plain, Bytes(back.p, back.p + back.len));
    }
  }
}

// Ciphertexts of chosen last blocks (openssl enc -nopad), then unpadded.
TEST_F(CryptoUtil, AesDecryptPaddingTable) {
  const Bytes key(32, 0x42), iv(16, 0x24);
  // want_len is 32 minus the padding: 16 after a whole padding block, 31 after a single 0x01. In
  // the last row the final byte asks for three bytes of 0x03, but the third from the end is 0x02.
  struct Case {
    const char *what;
    Bytes tail;  // the last bytes of a 32-byte plaintext
    int want;
    uint32_t want_len;
  } cases[] = {
      {"full block of 0x10", Bytes(16, 0x10), 0, 16},
      {"one byte of 0x01", {0x01}, 0, 31},
      {"last byte 0", {0x00}, -7, 0},
      {"last byte 17", {0x11}, -7, 0},
      {"last byte 0xFF", {0xFF}, -7, 0},
      {"padding bytes differ", {0x02, 0x03, 0x03}, -7, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes plain(32, 0x61);
    // Lays the tail over the end of 32 filler bytes, so the total stays at two whole blocks.
    std::copy(c.tail.begin(), c.tail.end(), plain.end() - long(c.tail.size()));
    Write("chosen.bin", plain);
    // With -nopad the command encrypts just these 32 bytes. Otherwise it would append a correct
    // padding block of its own and aes_decrypt would not meet the chosen tail.
    ASSERT_NE("FAILED", Run("openssl enc -aes-256-cbc -nopad -K " + Hex(key) + " -iv " + Hex(iv) +
                            " -in chosen.bin -out chosen.enc"));
    const Bytes enc = File("chosen.enc");
    HeapGuard out;
    EXPECT_EQ(c.want, aes_decrypt(SEC_AES_CBC, SEC_AES_PAD_PKCS7, key.data(), 32, iv.data(), 16, enc.data(),
                                  uint32_t(enc.size()), &out.p, &out.len));
    EXPECT_EQ(c.want_len, out.len);
    if (c.want != 0) {
      EXPECT_EQ(nullptr, out.p);
    }
  }
  // The contents do not matter, since each call below is refused for an argument or at key set-up.
  // Apart from the short selector constants, every call differs from a valid one in a single
  // argument.
  const Bytes in(48, 0x11);
  HeapGuard out;
  EXPECT_EQ(-1, aes_decrypt(1, 1, key.data(), 32, iv.data(), 16, in.data(), 20, &out.p, &out.len));
  EXPECT_EQ(-1, aes_decrypt(1, 1, key.data(), 32, iv.data(), 16, in.data(), 0, &out.p, &out.len));
  EXPECT_EQ(-1, aes_decrypt(1, 1, nullptr, 32, iv.data(), 16, in.data(), 32, &out.p, &out.len));
  EXPECT_EQ(-3, aes_decrypt(2, 1, key.data(), 32, iv.data(), 16, in.data(), 32, &out.p, &out.len));
  EXPECT_EQ(-4, aes_decrypt(1, 2, key.data(), 32, iv.data(), 16, in.data(), 32, &out.p, &out.len));
  // Decryption passes on the crypto library's own code for a 15-byte key, so just its sign is
  // checked; encryption reports the fixed -2 for the same key.
  EXPECT_GT(0, aes_decrypt(1, 1, key.data(), 15, iv.data(), 16, in.data(), 32, &out.p, &out.len));
  EXPECT_EQ(-1, aes_encrypt(1, 1, key.data(), 32, iv.data(), 16, nullptr, 32, &out.p, &out.len));
  EXPECT_EQ(-3, aes_encrypt(2, 1, key.data(), 32, iv.data(), 16, in.data(), 32, &out.p, &out.len));
  EXPECT_EQ(-4, aes_encrypt(1, 2, key.data(), 32, iv.data(), 16, in.data(), 32, &out.p, &out.len));
  EXPECT_EQ(-2, aes_encrypt(1, 1, key.data(), 15, iv.data(), 16, in.data(), 32, &out.p, &out.len));
  // Confirms that none of the failing calls left a buffer or a length behind.
  EXPECT_EQ(nullptr, out.p);
  EXPECT_EQ(0u, out.len);
}

// ---- RSA ----

TEST_F(CryptoUtil, RsaVerifyDataOnOpensslSignatures) {
  KeyGuard k2048, k3072;
  PublicKey("rsa2048.pub.der", &k2048.k);
  PublicKey("rsa3072.pub.der", &k3072.k);
  const Bytes data = File("data.bin");
  // The position is the selector for PKCS#1 v1.5: 0 for MD5 up to 5 for SHA-512.
  const char *mds[] = {"md5", "sha1", "sha224", "sha256", "sha384", "sha512"};
  struct Case {
    int selector;
    std::string sig_file;
    const sec_rsa_key *key;
  };
  std::vector<Case> good;
  for (int i = 0; i < 6; ++i) {
    good.push_back({i, std::string("sig.pkcs1.") + mds[i], &k2048.k});
    good.push_back({i, std::string("sig3072.pkcs1.") + mds[i], &k3072.k});
  }
  // PSS selectors follow at 6 for SHA-1 up to 10 for SHA-512, so the selector is 5 + i. MD5 at
  // index 0 has none and is left out.
  for (int i = 1; i < 6; ++i) {
    good.push_back({5 + i, std::string("sig.pssdigest.") + mds[i], &k2048.k});
    // Shares its selector with the file above, so one selector must accept both kinds of PSS
    // signature.
    good.push_back({5 + i, std::string("sig.pssmax.") + mds[i], &k2048.k});
  }
  for (const Case &c : good) {
    SCOPED_TRACE(c.sig_file);
    const Bytes sig = File(c.sig_file);
    EXPECT_EQ(0, rsa_verify_data(c.selector, c.key, data.data(), uint32_t(data.size()), sig.data(),
                                 uint32_t(sig.size())));
    Bytes flipped = sig;
    // One bit in the middle is enough: the signature no longer opens to a valid padded digest.
    flipped[flipped.size() / 2] ^= 0x08;
    EXPECT_EQ(-9, rsa_verify_data(c.selector, c.key, data.data(), uint32_t(data.size()), flipped.data(),
                                  uint32_t(flipped.size())));
    Bytes changed = data;
    // This is the last byte of the 2500. It falls in the final short piece, after the two of 1024,
    // so a digest that dropped the remainder would be caught.
    changed[2499] ^= 0x01;
    EXPECT_EQ(-9, rsa_verify_data(c.selector, c.key, changed.data(), uint32_t(changed.size()), sig.data(),
                                  uint32_t(sig.size())));
  }
  const Bytes sig = File("sig.pkcs1.sha256");
  const uint32_t n = uint32_t(sig.size()), dn = uint32_t(data.size());
  EXPECT_EQ(-9, rsa_verify_data(3, &k3072.k, data.data(), dn, sig.data(), n)) << "wrong key";
  // Selector 4 is SHA-384, while the signature was made with SHA-256.
  EXPECT_EQ(-9, rsa_verify_data(4, &k2048.k, data.data(), dn, sig.data(), n)) << "wrong digest";
  // Selector 8 is 5 + 3, PSS with SHA-256: the digest is right and the padding scheme is not.
  EXPECT_EQ(-9, rsa_verify_data(8, &k2048.k, data.data(), dn, sig.data(), n)) << "PSS on a v1.5 signature";
  // 11 is one past the last PSS selector, and -1 below is one before the first.
  EXPECT_EQ(-3, rsa_verify_data(11, &k2048.k, data.data(), dn, sig.data(), n));
  EXPECT_EQ(-3, rsa_verify_data(-1, &k2048.k, data.data(), dn, sig.data(), n));
  EXPECT_EQ(-1, rsa_verify_data(3, &k2048.k, nullptr, dn, sig.data(), n));
  EXPECT_EQ(-1, rsa_verify_data(3, &k2048.k, data.data(), dn, nullptr, n));
  sec_rsa_key empty{};
  // An empty or null key has a code of its own, -2, apart from the -1 for missing data or
  // signature.
  EXPECT_EQ(-2, rsa_verify_data(3, &empty, data.data(), dn, sig.data(), n));
  EXPECT_EQ(-2, rsa_verify_data(3, nullptr, data.data(), dn, sig.data(), n));
}

TEST_F(CryptoUtil, RsaEncDataDecryptedByOpenssl) {
  KeyGuard key;
  PublicKey("rsa2048.pub.der", &key.k);
  // Pairs each encryption selector with the openssl options that undo it: 1 is PKCS#1 v1.5, 2 to 6
  // are OAEP from SHA-1 to SHA-512, and 0 is raw RSA.
  struct Case {
    int selector;
    const char *pkeyopts;
  } cases[] = {
      {1, "-pkeyopt rsa_padding_mode:pkcs1"},
      {2, "-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1"},
      {3, "-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha224"},
      {4, "-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256"},
      {5, "-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha384"},
      {6, "-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha512"},
      {0, "-pkeyopt rsa_padding_mode:none"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.selector);
    // Raw RSA adds no padding, so its input must fill the whole 256-byte modulus. The padded modes
    // take 32 bytes, which fit even OAEP with SHA-512, whose limit is 256 - 2 * 64 - 2 = 126.
    Bytes plain(c.selector == 0 ? 256 : 32);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(i + 3);
    plain[0] = 0x00;  // below the modulus for the raw case
    Bytes out(256);
    uint32_t out_len = 256;
    ASSERT_EQ(0, rsa_enc_data(c.selector, &key.k, plain.data(), uint32_t(plain.size()), out.data(), &out_len));
    ASSERT_EQ(256u, out_len);
    Write("rsa.enc", out);
    // The padded modes mix in random bytes, so their ciphertext differs on every run. Decrypting
    // it is the way to check it.
    ASSERT_NE("FAILED", Run(std::string("openssl pkeyutl -decrypt -inkey rsa2048.key ") + c.pkeyopts +
                            " -in rsa.enc -out rsa.dec"));
    EXPECT_EQ(plain, File("rsa.dec"));
  }
  Bytes plain(32, 1), out(256);
  uint32_t out_len = 256;
  EXPECT_EQ(-3, rsa_enc_data(7, &key.k, plain.data(), 32, out.data(), &out_len));
  EXPECT_EQ(-1, rsa_enc_data(1, &key.k, nullptr, 32, out.data(), &out_len));
  EXPECT_EQ(-1, rsa_enc_data(1, &key.k, plain.data(), 32, nullptr, &out_len));
  sec_rsa_key empty{};
  EXPECT_EQ(-2, rsa_enc_data(1, &empty, plain.data(), 32, out.data(), &out_len));
  out_len = 255;  // below the modulus
  EXPECT_EQ(-6, rsa_enc_data(1, &key.k, plain.data(), 32, out.data(), &out_len));
  out_len = 256;
  // PKCS#1 v1.5 needs at least 11 bytes of padding, so a 256-byte modulus carries at most 245.
  Bytes too_long(250, 1);  // more than PKCS#1 v1.5 can carry in 256 bytes
  EXPECT_EQ(-6, rsa_enc_data(1, &key.k, too_long.data(), 250, out.data(), &out_len));
}

TEST_F(CryptoUtil, ParseRsaDerPubkeyMatchesOpensslModulus) {
  struct Case {
    const char *name;
    // The exponents 65537 and 3 as minimal big-endian bytes, without leading zeros.
    Bytes e;
  } cases[] = {{"rsa2048", {0x01, 0x00, 0x01}}, {"rsa3072", {0x03}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KeyGuard key;
    PublicKey(std::string(c.name) + ".pub.der", &key.k);
    std::string modulus;
    const Bytes m = File(std::string(c.name) + ".modulus");
    modulus.assign(m.begin(), m.end());
    ASSERT_EQ(0u, modulus.rfind("Modulus=", 0));
    // Keeps the digits between the 8 characters of "Modulus=" and the line's end.
    modulus = modulus.substr(8, modulus.find('\n') - 8);
    // Two digits per byte and one more character for the terminator that bytes_to_hex_str writes;
    // the resize below drops it again before the comparison.
    std::string ours(2 * key.k.n.len + 1, '\0');
    ASSERT_EQ(0, bytes_to_hex_str(ours.data(), key.k.n.data, int(key.k.n.len)));
    ours.resize(2 * key.k.n.len);
    // DER puts a zero byte before a modulus whose top bit is set. If the parser kept it, ours
    // would be two digits longer than openssl's text.
    EXPECT_EQ(modulus, ours);
    EXPECT_EQ(c.e, Bytes(key.k.e.data, key.k.e.data + key.k.e.len));
  }
}

// The DER reader, then parse_rsa_der_pubkey over damaged keys.
TEST_F(CryptoUtil, MalformedDerTable) {
  // The rows show the split between the codes: -1 when the bytes end inside the tag or length, -2
  // when the length form is refused or the value would run past the end.
  struct Case {
    const char *what;
    Bytes der;
    int want;
    // A two-byte tag is kept whole, so 1F 21 reads as 0x1F21. In the long form the low bits of the
    // first length byte count the bytes that follow: 81 80 means 128, and 84 00 00 00 01 means 1.
    // 0x80 alone is the indefinite form, which DER forbids.
    uint32_t tag, len;
  } reader[] = {
      {"short form", {0x30, 0x02, 0xAA, 0xBB}, 0, 0x30, 2},
      {"long form, one byte", Cat({{0x04, 0x81, 0x80}, Bytes(128, 0)}), 0, 0x04, 128},
      {"long form, four bytes", {0x04, 0x84, 0x00, 0x00, 0x00, 0x01, 0xCC}, 0, 0x04, 1},
      {"two-byte tag", {0x1F, 0x21, 0x01, 0x00}, 0, 0x1F21, 1},
      {"length byte 0x80", {0x30, 0x80, 0x00, 0x00}, -2, 0, 0},
      {"five length bytes", {0x04, 0x85, 0x00, 0x00, 0x00, 0x00, 0x01, 0xCC}, -2, 0, 0},
      {"value past the end", {0x30, 0x05, 0xAA, 0xBB}, -2, 0, 0},
      {"long length past the end", {0x04, 0x82, 0x01, 0x00, 0xAA}, -2, 0, 0},
      {"length bytes missing", {0x04, 0x82, 0x01}, -1, 0, 0},
      {"no length", {0x30}, -1, 0, 0},
      {"second tag byte missing", {0x1F}, -1, 0, 0},
      {"nothing", {}, -1, 0, 0},
  };
  for (const Case &c : reader) {
    SCOPED_TRACE(c.what);
    const uint8_t *cursor = c.der.data(), *value = nullptr;
    Bytes keep = c.der;
    // Besides acting as a sentinel, the extra byte gives the empty row a real address to start
    // from.
    keep.push_back(0xEE);  // a byte past the end that must never be read
    cursor = keep.data();
    uint32_t remaining = uint32_t(c.der.size()), tag = 0, len = 0;
    EXPECT_EQ(c.want, der_read_element(&cursor, &remaining, &tag, &len, &value));
    // Each good row holds exactly one element, so the reader must end at the input's end with
    // nothing remaining.
    if (c.want == 0) {
      EXPECT_EQ(c.tag, tag);
      EXPECT_EQ(c.len, len);
      EXPECT_EQ(value + len, cursor);
      EXPECT_EQ(keep.data() + c.der.size(), cursor);
      EXPECT_EQ(0u, remaining);
    } else {
      // A failed read must leave the cursor and the count as they were, so that the caller still
      // knows where the bad element starts.
      EXPECT_EQ(keep.data(), cursor);
      EXPECT_EQ(uint32_t(c.der.size()), remaining);
    }
  }

  const Bytes spki = File("rsa2048.pub.der");
  Bytes outer_not_sequence = spki;
  // 0x31 is the tag of a SET; a key starts with 0x30, a SEQUENCE.
  outer_not_sequence[0] = 0x31;
  // The outer element holds the 3 bytes 30 05 06. The inner one claims 5 bytes of value while just
  // one is left.
  Bytes inner_cut = {0x30, 0x03, 0x30, 0x05, 0x06};  // algorithm element longer than the key
  Bytes bit_string_damaged = spki;
  // For an RSA key the AlgorithmIdentifier has 13 bytes of value, so the BIT STRING starts at 4 +
  // 2 + 13 = 19. The assertion below stops the test if the layout differs.
  const size_t bits_at = 4 + 2 + spki[5];  // 30 82 LL LL, then the AlgorithmIdentifier
  ASSERT_EQ(0x03, spki[bits_at]);
  // The BIT STRING has a 4-byte header as well, so offset 4 is its count of unused bits, which is
  // 0 in a whole-byte key.
  bit_string_damaged[bits_at + 4] = 0x07;  // unused bits in the key's BIT STRING
  Bytes trailing_in_outer = spki;
  trailing_in_outer.push_back(0x00);
  // The low byte of the two-byte length goes from 0x22 to 0x23 for this 294-byte key, so there is
  // no carry into the byte before it.
  trailing_in_outer[3] += 1;  // the outer length counts the extra byte
  struct KeyCase {
    const char *what;
    Bytes der;
    int want;
  } keys[] = {
      {"cut by one byte", Bytes(spki.begin(), spki.end() - 1), -1},
      {"outer element not a SEQUENCE", outer_not_sequence, -1},
      {"inner element unreadable", inner_cut, -2},
      {"BIT STRING damaged", bit_string_damaged, -31},
      {"a byte after the key inside the SEQUENCE", trailing_in_outer, -31},
      {"an EC key", File("ec.pub.der"), -31},
  };
  for (const KeyCase &c : keys) {
    SCOPED_TRACE(c.what);
    sec_rsa_key key{};
    EXPECT_EQ(c.want, parse_rsa_der_pubkey(c.der.data(), uint32_t(c.der.size()), &key));
    // A refused key must stay empty. Nothing has been allocated then, so the plain record here
    // needs no guard.
    EXPECT_EQ(nullptr, key.n.data);
    EXPECT_EQ(0u, key.n.len);
  }
  sec_rsa_key key{};
  EXPECT_EQ(-1, parse_rsa_der_pubkey(nullptr, 10, &key));
  EXPECT_EQ(-1, parse_rsa_der_pubkey(spki.data(), 0, &key));
  EXPECT_EQ(-1, rsa_key_destroy(nullptr));
}

// ---- text helpers ----

TEST_F(CryptoUtil, TextHelpers) {
  uint8_t v = 0;
  EXPECT_EQ(-1, char_to_ascii('g', &v));
  EXPECT_EQ(0, char_to_ascii('F', &v));
  EXPECT_EQ(15, v);
  EXPECT_EQ(0, char_to_ascii('7', &v));
  EXPECT_EQ(7, v);

  // With an odd number of digits the last one becomes the high half of a final byte, so "abc"
  // gives AB C0. An empty text is an error, not zero bytes.
  struct Decode {
    const char *text;
    int want;
    Bytes bytes;
  } decodes[] = {
      {"abc", 0, {0xAB, 0xC0}},
      {"00ff7E", 0, {0x00, 0xFF, 0x7E}},
      {"0g", -1, {}},
      {"", -1, {}},
  };
  for (const Decode &d : decodes) {
    SCOPED_TRACE(d.text);
    uint8_t buf[8];
    uint32_t len = 0;
    EXPECT_EQ(d.want, hex_str_to_bytes(d.text, buf, &len));
    if (d.want == 0) {
      EXPECT_EQ(d.bytes, Bytes(buf, buf + len));
    }
  }
  uint32_t len = 0;
  uint8_t buf[8];
  EXPECT_EQ(-1, hex_str_to_bytes(nullptr, buf, &len));
  // The unchecked variant returns the byte count and takes a character that is no digit as 0, so
  // "1g" becomes 0x10. An odd length is refused here, unlike in hex_str_to_bytes.
  EXPECT_EQ(2, hex_to_bytes_unchecked(buf, "1gA5", 4));
  EXPECT_EQ(Bytes({0x10, 0xA5}), Bytes(buf, buf + 2));
  EXPECT_EQ(-1, hex_to_bytes_unchecked(buf, "abc", 3));

  // Three bytes need six digits and a terminator, so 8 characters are enough.
  char text[8];
  const uint8_t data[] = {0x0A, 0xFF, 0x10};
  EXPECT_EQ(0, bytes_to_hex_str(text, data, 3));
  EXPECT_STREQ("0AFF10", text);
  EXPECT_EQ(-1, bytes_to_hex_str(text, data, 0));

  EXPECT_EQ(1, is_empty_str(nullptr));
  EXPECT_EQ(1, is_empty_str(""));
  EXPECT_EQ(0, is_empty_str("a"));
  EXPECT_EQ(1, is_str_equal("abc", "abc"));
  EXPECT_EQ(0, is_str_equal("abc", "abcd"));
  // A null text counts as unequal instead of being read.
  EXPECT_EQ(0, is_str_equal("abc", nullptr));

  // With an odd length the middle byte keeps its place while the pairs around it swap.
  uint8_t rev[] = {1, 2, 3, 4, 5};
  reverse_bytes(rev, 5);
  EXPECT_EQ(Bytes({5, 4, 3, 2, 1}), Bytes(rev, rev + 5));
}

// ---- certificates ----

TEST_F(CryptoUtil, CertificateValiditySwitch) {
  const Bytes expired = File("expired.der"), good = File("rootany.der");
  // The switch is process-wide and this test expects its default, so any other test that turns it
  // on has to turn it off again, as done below.
  EXPECT_EQ(0, get_cert_validity_check());
  EXPECT_EQ(0, verify_cert(expired.data(), uint32_t(expired.size()))) << "switch off";
  set_cert_validity_check(1);
  EXPECT_EQ(-3, verify_cert(expired.data(), uint32_t(expired.size())));
  EXPECT_EQ(0, verify_cert(good.data(), uint32_t(good.size())));
  // A deliberately bad non-null value: parse_cert_x509 has to replace it, or the free below would
  // be given address 1.
  psX509Cert_t *cert = reinterpret_cast<psX509Cert_t *>(1);
  EXPECT_EQ(0, parse_cert_x509(&cert, 0, expired.data(), uint32_t(expired.size()))) << "check flag off";
  psX509FreeCert(cert);
  set_cert_validity_check(0);
  EXPECT_EQ(-1, verify_cert(nullptr, 10));
  EXPECT_EQ(-1, verify_cert(good.data(), 0));
  // One byte short, the outer length runs past the end of the data.
  EXPECT_EQ(-2, verify_cert(good.data(), uint32_t(good.size() - 1)));
  // The same certificate as PEM text is refused, because the parser takes DER.
  const Bytes pem = File("rootany.pem");
  EXPECT_EQ(-2, verify_cert(pem.data(), uint32_t(pem.size())));
}

TEST_F(CryptoUtil, VerifyCertChainTable) {
  const Bytes root0 = File("root0.der"), rootany = File("rootany.der"), other = File("other.der");
  const Bytes leaf = File("leaf.der"), inter = File("inter.der"), leaf0 = File("leaf0.der"),
              inter0 = File("inter0.der"), mail = File("mail.der");
  // The two root0 rows mark the edge of a path length of 0: inter0 alone has nothing below it and
  // passes, while adding leaf0 puts one certificate between root and leaf and fails. The row with
  // the same root name shows that a matching name is not enough without the matching key.
  struct Case {
    const char *what;
    Bytes roots, image;
    int want;
  } cases[] = {
      {"leaf and intermediate under the root", rootany, Cat({leaf, inter}), 0},
      {"the root found second in the root list", Cat({other, rootany}), Cat({leaf, inter}), 0},
      {"intermediate alone under a pathlen-0 root", root0, inter0, 0},
      {"one intermediate below a pathlen-0 root", root0, Cat({leaf0, inter0}), -1},
      {"same root name, other key", other, Cat({leaf, inter}), -1},
      {"leaf without its intermediate", rootany, leaf, -1},
      {"chain out of order", rootany, Cat({inter, leaf}), -1},
      {"leaf for e-mail only", rootany, mail, -1},
      {"garbage image", rootany, Bytes(100, 0x30), -1},
      {"garbage root", Bytes(100, 0x30), Cat({leaf, inter}), -1},
  };
  for (const Case &c : cases) {
    // The check flag is set, but it has no effect while the process-wide switch is off, so
    // validity dates play no part in these results.
    EXPECT_EQ(c.want, verify_cert_chain(c.roots.data(), uint32_t(c.roots.size()), c.image.data(),
                                        uint32_t(c.image.size()), 1))
        << c.what;
  }
}

TEST_F(CryptoUtil, VerifyImageWithCertificateKey) {
  const Bytes leaf = File("leaf.der"), data = File("data.bin"), sig = File("image.sig");
  const uint32_t ln = uint32_t(leaf.size()), dn = uint32_t(data.size()), sn = uint32_t(sig.size());
  EXPECT_EQ(0, verify_image(leaf.data(), ln, data.data(), dn, sig.data(), sn));
  Bytes flipped = sig;
  // A well-formed certificate with a wrong signature gives -9 from rsa_verify_data, and so does
  // another certificate's key below. Failures before that step give -1.
  flipped[10] ^= 0x01;
  EXPECT_EQ(-9, verify_image(leaf.data(), ln, data.data(), dn, flipped.data(), sn));
  const Bytes other = File("inter.der");
  EXPECT_EQ(-9, verify_image(other.data(), uint32_t(other.size()), data.data(), dn, sig.data(), sn));
  const Bytes ec = File("ec.der"), ec_sig = File("image_ec.sig");
  EXPECT_EQ(-1, verify_image(ec.data(), uint32_t(ec.size()), data.data(), dn, ec_sig.data(),
                             uint32_t(ec_sig.size())));
  // Half a certificate does not parse, so the signature is not looked at.
  EXPECT_EQ(-1, verify_image(leaf.data(), ln / 2, data.data(), dn, sig.data(), sn));
  EXPECT_EQ(-1, verify_image(nullptr, ln, data.data(), dn, sig.data(), sn));

  psX509Cert_t *cert = nullptr;
  // The EC certificate itself parses, which shows that the -1 above comes from its key type.
  ASSERT_EQ(0, parse_cert_x509(&cert, 0, ec.data(), uint32_t(ec.size())));
  KeyGuard key;
  EXPECT_EQ(-1, get_rsa_pubkey_from_cert(&key.k, cert));
  psX509FreeCert(cert);
}

// The part of an OpenSSL private key the record needs, big-endian.
void KeyPart(EVP_PKEY *k, const char *name, sec_rsa_part *out) {
  BIGNUM *bn = nullptr;
  // The call allocates the number, so it has to be freed here; the clearing free also wipes it, as
  // it may be the private exponent.
  ASSERT_EQ(1, EVP_PKEY_get_bn_param(k, name, &bn));
  out->len = uint32_t(BN_num_bytes(bn));
  // Taken from malloc because the part ends up in a KeyGuard, whose destroy call releases it like
  // the buffers the utilities make.
  out->data = static_cast<uint8_t *>(malloc(out->len));
  BN_bn2bin(bn, out->data);
  BN_clear_free(bn);
}

// The keys and issuer of the certificate tests: openssl's 2048-bit key signs
// (n, e, d), the 3072-bit public key is the subject, "rootany" the issuer.
void CryptoUtil::CertificateKeys(KeyGuard *signer, KeyGuard *subject, psX509Cert_t **issuer) {
  FILE *f = fopen((dir_ + "/rsa2048.key").c_str(), "r");
  ASSERT_NE(nullptr, f);
  EVP_PKEY *pk = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  fclose(f);
  ASSERT_NE(nullptr, pk);
  // A failed assertion in KeyPart or PublicKey returns to this function and not to the test, so
  // the tests check HasFatalFailure after calling it.
  KeyPart(pk, OSSL_PKEY_PARAM_RSA_N, &signer->k.n);
  KeyPart(pk, OSSL_PKEY_PARAM_RSA_E, &signer->k.e);
  KeyPart(pk, OSSL_PKEY_PARAM_RSA_D, &signer->k.d);
  EVP_PKEY_free(pk);
  PublicKey("rsa3072.pub.der", &subject->k);
  const Bytes root = File("rootany.der");
  // The caller owns the issuer record and frees it with psX509FreeCert. The DER bytes die with
  // this function, which is allowed because the parser was given a copy.
  ASSERT_EQ(0, parse_cert_x509(issuer, 0, root.data(), uint32_t(root.size())));
}

TEST_F(CryptoUtil, GeneratedCertificateVerifiedByOpenssl) {
  KeyGuard signer, subject;
  psX509Cert_t *issuer = nullptr;
  CertificateKeys(&signer, &subject, &issuer);
  ASSERT_FALSE(HasFatalFailure());
  const Bytes root = File("rootany.der");
  HeapGuard der;
  ASSERT_EQ(0, generate_cert(&signer.k, issuer, &subject.k, "device 0001", &der.p, &der.len));
  // The certificate is finished DER by now and no longer depends on the issuer record.
  psX509FreeCert(issuer);
  ASSERT_LE(der.len, 2048u);
  Write("generated.der", Bytes(der.p, der.p + der.len));
  // The first command writes to a file and prints nothing, so the expected text is the verdict of
  // the second. The certificate is converted because it is verified as PEM.
  EXPECT_EQ("generated.pem: OK\n",
            Run("openssl x509 -inform DER -in generated.der -out generated.pem && "
                "openssl verify -CAfile rootany.pem generated.pem"));
  // Compares openssl's whole output, so its spacing and order of lines matter as much as the names
  // and dates.
  EXPECT_EQ("subject=C = CN, O = CALDERWYNE, OU = CALDERWYNE, CN = device 0001\n"
            "issuer=CN = Root any\n"
            "notBefore=Jan  1 00:00:00 2010 GMT\n"
            "notAfter=Jan  1 00:00:00 2050 GMT\n",
            Run("openssl x509 -in generated.pem -noout -subject -issuer -dates"));
  // The subject key identifier is the SHA-1 of the SubjectPublicKeyInfo.
  const std::string ski = Run("openssl x509 -in generated.pem -noout -ext subjectKeyIdentifier");
  Bytes spki_sha1(20);
  uint32_t n = 20;
  // The file is the complete SubjectPublicKeyInfo, so the hashes agree only if generate_cert
  // encodes the key exactly as openssl does.
  const Bytes spki = File("rsa3072.pub.der");
  ASSERT_EQ(0, qv_digest(SEC_DIGEST_SHA1, spki.data(), uint32_t(spki.size()), spki_sha1.data(), &n));
  std::string want;
  for (uint8_t b : spki_sha1) {
    // Two digits, a colon and the terminator fill the 4 characters. The colon after the last byte
    // is removed below, since openssl prints none there.
    char h[4];
    snprintf(h, sizeof h, "%02X:", b);
    want += h;
  }
  want.pop_back();
  // A search and not a comparison, because openssl prints a heading and indentation around the
  // identifier.
  EXPECT_NE(std::string::npos, ski.find(want)) << ski;
  EXPECT_EQ(0, verify_cert_chain(root.data(), uint32_t(root.size()), der.p, der.len, 1));

  // Borrows n and e from signer, so it must stay a plain record: a KeyGuard would free the same
  // buffers a second time.
  sec_rsa_key no_private{};
  no_private.n = signer.k.n;
  no_private.e = signer.k.e;
  HeapGuard none;
  psX509Cert_t *iss2 = nullptr;
  ASSERT_EQ(0, parse_cert_x509(&iss2, 0, root.data(), uint32_t(root.size())));
  EXPECT_EQ(-2, generate_cert(&no_private, iss2, &subject.k, "x", &none.p, &none.len));
  EXPECT_EQ(-1, generate_cert(&signer.k, iss2, &subject.k, nullptr, &none.p, &none.len));
  psX509FreeCert(iss2);
  EXPECT_EQ(nullptr, none.p);
}

}  // namespace

// ---- logs ----

// Standard output and error of the calls in body, as one text.
std::string LoggedBy(const std::function<void()> &body) {
  char path[] = "/tmp/qvsecutil_log_XXXXXX";
  // The capture works on file descriptors 1 and 2, so it also catches output that bypasses the C
  // streams. Failure messages printed inside body land in the captured text too.
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  // An ASSERT cannot be used in a function that returns a value, so the failure is recorded above
  // and the function leaves here.
  if (fd < 0) return "";
  // Text still buffered from before would otherwise be written into the capture file.
  fflush(stdout);
  fflush(stderr);
  const int saved_out = dup(1), saved_err = dup(2);
  dup2(fd, 1);
  dup2(fd, 2);
  body();
  // Must come before the descriptors are restored, or the last lines of body would go to the real
  // output and be missing from the capture.
  fflush(stdout);
  fflush(stderr);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  std::string text;
  // The writes have moved the file's shared offset to its end. pread takes its own position, the
  // length read so far, and so starts at 0.
  char buf[4096];
  ssize_t n;
  while ((n = pread(fd, buf, sizeof buf, off_t(text.size()))) > 0) text.append(buf, size_t(n));
  close(fd);
  unlink(path);
  return text;
}

// The log's hexadecimal digits in lower case, every other character
// dropped, so a key shows however it is spaced, cased or broken up by
// offsets.
std::string HexDigitsOf(const std::string &log) {
  // "3C 91" and "3c:91" both become "3c91". Letters of ordinary words stay as well, so "failed"
  // adds "faed"; the search copes because it needs 12 digits in a row.
  std::string digits;
  for (char c : log) {
    // The cast matters where char is signed, as tolower is undefined for negative values other
    // than EOF.
    const char l = char(tolower(static_cast<unsigned char>(c)));
    if ((l >= '0' && l <= '9') || (l >= 'a' && l <= 'f')) digits += l;
  }
  return digits;
}

// The first run of 6 secret bytes (as hex) found in the log, or "".
std::string SecretInLog(const std::string &log, const Bytes &secret) {
  const std::string digits = HexDigitsOf(log), hex = Hex(secret);
  // Slides a window of 12 digits over the secret one byte at a time, 27 windows for a 32-byte key.
  // A dump is caught if one of its lines holds six key bytes in a row. Secrets shorter than six
  // bytes give "" without a search.
  for (size_t at = 0; at + 12 <= hex.size(); at += 2) {
    if (digits.find(hex.substr(at, 12)) != std::string::npos) return hex.substr(at, 12);
  }
  // Printed as characters, as the dump's right-hand column does.
  for (size_t at = 0; at + 6 <= secret.size(); ++at) {
    if (log.find(std::string(secret.begin() + long(at), secret.begin() + long(at) + 6)) != std::string::npos)
      return hex.substr(2 * at, 12);
  }
  return "";
}

// Keys go through the utilities on their good and their failing paths; the
// lines those paths log carry none of the key's bytes.
TEST_F(CryptoUtil, KeyMaterialNeverReachesTheLog) {
  const Bytes aes_key = {0x3c, 0x91, 0x5e, 0x07, 0xd2, 0x48, 0xb6, 0x1f, 0x8a, 0x63, 0xe9, 0x24, 0x70, 0xcd, 0x15, 0xbb,
                         0x49, 0xf6, 0x2a, 0x83, 0x5d, 0xc0, 0x37, 0x9e, 0x61, 0x0b, 0xa4, 0xd8, 0x76, 0x2f, 0xe3, 0x58};
  const Bytes iv(16, 0x24), plain(40, 0x61);
  const std::string aes_log = LoggedBy([&] {
    // 16 and 32 are valid key lengths and take the good path; 15 fails at key set-up, which covers
    // the error path that handles a key.
    for (uint32_t key_len : {16u, 32u, 15u}) {
      HeapGuard enc, dec, bad;
      aes_encrypt(SEC_AES_CBC, SEC_AES_PAD_PKCS7, aes_key.data(), key_len, iv.data(), 16, plain.data(),
                  uint32_t(plain.size()), &enc.p, &enc.len);
      // The unsupported padding 2 makes the call fail while it still holds a real key.
      aes_encrypt(SEC_AES_CBC, 2, aes_key.data(), key_len, iv.data(), 16, plain.data(), uint32_t(plain.size()),
                  &bad.p, &bad.len);
      // enc stays null for the 15-byte key, and then there is nothing to decrypt.
      if (enc.p != nullptr)
        aes_decrypt(SEC_AES_CBC, SEC_AES_PAD_PKCS7, aes_key.data(), key_len, iv.data(), 16, enc.p, enc.len, &dec.p,
                    &dec.len);
      // Without its last block the text ends in 'a', not in padding.
      HeapGuard wrong;
      // The 40 bytes were padded to 48. Cut to 32 they decrypt to whole blocks of 0x61, and 0x61
      // is 97, above the largest padding length of 16.
      if (enc.p != nullptr)
        aes_decrypt(SEC_AES_CBC, SEC_AES_PAD_PKCS7, aes_key.data(), key_len, iv.data(), 16, enc.p, enc.len - 16,
                    &wrong.p, &wrong.len);
    }
  });
  // The failing paths did log: the capture sees the utilities' lines.
  EXPECT_NE(std::string::npos, aes_log.find("Unsupported padding 2")) << aes_log;
  EXPECT_NE(std::string::npos, aes_log.find("Initialize aes key failed")) << aes_log;
  EXPECT_NE(std::string::npos, aes_log.find("AES padding exception.")) << aes_log;
  EXPECT_EQ("", SecretInLog(aes_log, aes_key)) << aes_log;

  KeyGuard signer, subject;
  psX509Cert_t *issuer = nullptr;
  CertificateKeys(&signer, &subject, &issuer);
  ASSERT_FALSE(HasFatalFailure());
  const std::string rsa_log = LoggedBy([&] {
    HeapGuard der, none;
    // These checks run while the output is redirected. A failure is still counted, but its message
    // goes into rsa_log.
    EXPECT_EQ(0, generate_cert(&signer.k, issuer, &subject.k, "device 0002", &der.p, &der.len));
    sec_rsa_key no_subject{};
    EXPECT_EQ(-2, generate_cert(&signer.k, issuer, &no_subject, "device 0002", &none.p, &none.len));
    EXPECT_EQ(-1, generate_cert(&signer.k, issuer, &subject.k, nullptr, &none.p, &none.len));
  });
  psX509FreeCert(issuer);
  EXPECT_NE(std::string::npos, rsa_log.find("keypair Algorithm does not support.")) << rsa_log;
  // The private exponent is the secret part of the key; n and e are public, so the log is not
  // searched for them.
  EXPECT_EQ("", SecretInLog(rsa_log, Bytes(signer.k.d.data, signer.k.d.data + signer.k.d.len))) << rsa_log;
}
