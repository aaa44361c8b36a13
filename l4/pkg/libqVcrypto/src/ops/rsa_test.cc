// RSA operations and key generation through the operation handle, against
// the NIST and PKCS#1 vectors and OpenSSL.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <fstream>

#include "openssl_keys.h"
#include "ops/handle_fixture_test.h"
#include "secure_monitor.h"
#include "secure_monitor_testing.h"

namespace {

using namespace qv::testing;

// MD5 opens the family and the SHA digests follow, so SHA-256, the third of them, is MD5 + 3.
constexpr uint32_t QV_PF_CP_AC_RSASSA_PKCS1_V15_SHA256 = QV_PF_CP_AC_RSASSA_PKCS1_V15_MD5 + 3;

// A key as big-endian byte strings. ToolRsaKey fills it with a braced list in this member order,
// so a reordered field would take another number without any compile error.
struct Key {
  Bytes n, e, d, p, q, dp, dq, qinv;
};

// Position of a SHA name within an identifier family, to be added to the family's SHA-1
// identifier. An unknown name fails the test but still returns 0, so the caller carries on.
uint32_t ShaIndex(const std::string &alg) {
  static const char *kNames[] = {"SHA1", "SHA224", "SHA256", "SHA384", "SHA512"};
  for (uint32_t i = 0; i < 5; ++i) {
    if (alg == kNames[i]) return i;
  }
  ADD_FAILURE() << alg;
  return 0;
}

// Hands back the raw result code, so a test can tell a refused signature (-3) from a key that
// could not be loaded or a generator that could not be seeded (-2).
int Verify(uint32_t alg, const Key &k, const Bytes &hash, const Bytes &sig) {
  Handle h(QV_PF_CP_CLASS_AC, alg);
  return qv_pf_cp_ac_rsavfy(h, k.n.data(), k.n.size(), k.e.data(), k.e.size(), hash.data(),
                            hash.size(), sig.data(), sig.size());
}

// The plain form passes d and no primes, the CRT form the five CRT parts and no d, so comparing
// the two results compares separate paths. The checks are EXPECT because the function returns a
// value, which ASSERT does not allow. After a failure the buffer is returned all the same.
Bytes Sign(uint32_t alg, const Key &k, const Bytes &hash, bool crt = false) {
  Handle h(QV_PF_CP_CLASS_AC, alg);
  Bytes sig(k.n.size());
  uint32_t len = sig.size();
  const int rc =
      crt ? qv_pf_cp_ac_rsasig_crt(h, k.n.data(), k.n.size(), k.e.data(), k.e.size(), k.p.data(),
                                   k.p.size(), k.q.data(), k.q.size(), k.dp.data(), k.dp.size(),
                                   k.dq.data(), k.dq.size(), k.qinv.data(), k.qinv.size(),
                                   hash.data(), hash.size(), sig.data(), &len)
          : qv_pf_cp_ac_rsasig(h, k.n.data(), k.n.size(), k.d.data(), k.d.size(), k.e.data(),
                               k.e.size(), hash.data(), hash.size(), sig.data(), &len);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(len, k.n.size());
  return sig;
}

// Strips the leading zero bytes CAVP writes in front of e.
Bytes Minimal(Bytes b) {
  while (b.size() > 1 && b[0] == 0) b.erase(b.begin());
  // One byte is kept in any case, so a value of zero stays a single 00.
  return b;
}

// Verifies each record and expects the published verdict, then signs again with the record's own d
// where the verdict is a pass.
TEST(RsaClass, Pkcs1SignaturesMatchCavp) {
  for (const auto &v : ReadVectorFile("asymmetric/RSA/FIPS_186-2/SigVer15_186-3.rsp", "SHAAlg")) {
    SCOPED_TRACE(v.Where());
    Key k;
    k.n = v.Hex("n"), k.e = Minimal(v.Hex("e")), k.d = v.Hex("d");
    const std::string sha = v.Text("SHAAlg");
    const uint32_t alg = QV_PF_CP_AC_RSASSA_PKCS1_V15_MD5 + 1 + ShaIndex(sha);
    const Bytes hash = OpensslDigest(sha, v.Hex("Msg")), s = v.Hex("S");
    // A failing record may carry a reason after its letter, so only the first character is looked
    // at.
    const bool pass = v.Text("Result")[0] == 'P';
    EXPECT_EQ(Verify(alg, k, hash, s), pass ? 0 : -3);
    // PKCS#1 v1.5 signing is deterministic: the private key gives S again.
    if (pass && k.n.size() <= 256) {
      // This goes through the plain form, since the records supply d but no primes.
      EXPECT_EQ(ToHex(Sign(alg, k, hash)), ToHex(s));
    }
  }
}

// PSS signatures carry a random salt, so a new one cannot be compared with the published S. It is
// verified instead.
TEST(RsaClass, PssVerificationMatchesCavpAndSignaturesVerify) {
  for (const auto &v : ReadVectorFile("asymmetric/RSA/FIPS_186-2/SigVerPSS_186-3.rsp", "SHAAlg")) {
    SCOPED_TRACE(v.Where());
    Key k;
    k.n = v.Hex("n"), k.e = Minimal(v.Hex("e")), k.d = v.Hex("d");
    const std::string sha = v.Text("SHAAlg");
    const uint32_t alg = QV_PF_CP_AC_RSASSA_PSS_SHA1 + ShaIndex(sha);
    const Bytes hash = OpensslDigest(sha, v.Hex("Msg"));
    const bool pass = v.Text("Result")[0] == 'P';
    EXPECT_EQ(Verify(alg, k, hash, v.Hex("S")), pass ? 0 : -3);
    // The salt is as long as the digest: the modulus must hold both.
    if (pass && k.n.size() == 128 && k.n.size() >= 2 * hash.size() + 2) {
      // At 128 bytes SHA-384 still signs, needing 2 * 48 + 2 = 98 bytes. SHA-512 would need 130,
      // so its records are only verified.
      EXPECT_EQ(Verify(alg, k, hash, Sign(alg, k, hash)), 0);
    }
  }
}

// Each example holds its own copy of the key that was in force when its ciphertext was read.
struct OaepExample {
  Key key;
  Bytes msg, ct;
};

// The "# Label:" and hex-line files of the PKCS#1 OAEP examples.
std::vector<OaepExample> ReadOaep(const std::string &file) {
  std::ifstream in(std::string(QV_VECTORS_DIR) + "/asymmetric/RSA/oaep-custom/" + file);
  std::vector<OaepExample> out;
  Key key;
  OaepExample ex;
  // The label "Exponent" stands for e in a public key block and for d in a private one, and this
  // flag tells them apart.
  bool private_block = false;
  std::string label, hex;
  // Files the digits gathered since the last label. A value has no end mark, so this runs when the
  // next "#" line arrives and once more after the last line. "Encryption" completes an example, so
  // the key and message must come before it in the file.
  auto store = [&] {
    if (label.empty()) return;
    // Hex with an odd number of digits has lost a leading zero: 10001 is read as 010001, three
    // bytes.
    const Bytes b = FromHex(hex.size() % 2 ? "0" + hex : hex);
    if (label == "Modulus") key.n = b;
    if (label == "Public exponent" || (label == "Exponent" && !private_block)) key.e = b;
    if (label == "Exponent" && private_block) key.d = b;
    if (label == "Prime 1") key.p = b;
    if (label == "Prime 2") key.q = b;
    if (label == "Prime exponent 1") key.dp = b;
    if (label == "Prime exponent 2") key.dq = b;
    if (label == "Coefficient") key.qinv = b;
    if (label == "Message") ex.msg = b;
    if (label == "Encryption") out.push_back({key, ex.msg, b});
    label.clear();
    hex.clear();
  };
  std::string line;
  while (std::getline(in, line)) {
    // A value may run over several lines, which are simply joined. An empty line adds nothing.
    if (line.empty() || line[0] != '#') {
      hex += line;
      continue;
    }
    // The pending value must be stored before the block flag changes below, or an "Exponent" at
    // the end of one block would be taken for the other's.
    store();
    if (line == "# Public key") private_block = false;
    if (line == "# Private key") private_block = true;
    // Cuts the leading "# " and the final colon: "# Modulus:" has 10 characters, and the 7 from
    // position 2 are "Modulus".
    if (line.back() == ':') label = line.substr(2, line.size() - 3);
  }
  store();
  // A file that cannot be opened yields no lines, and without this check its test would pass with
  // nothing tested.
  EXPECT_FALSE(out.empty()) << file;
  return out;
}

// Decrypts the published ciphertexts with the plain and the CRT key form, then has the class
// encrypt the same message and decrypt it again. The identifier offset i is also the index into
// files, so the two must stay in the same order.
TEST(RsaClass, OaepDecryptsPublishedExamplesBothKeyForms) {
  const char *files[] = {"oaep-sha1-sha1.txt", "oaep-sha224-sha224.txt",
                         "oaep-sha256-sha256.txt", "oaep-sha384-sha384.txt",
                         "oaep-sha512-sha512.txt"};
  for (uint32_t i = 0; i < 5; ++i) {
    if (i == 0) continue;  // no such file: SHA-1 with SHA-1 is the PKCS#1 original
    int count = 0;
    for (const auto &x : ReadOaep(files[i])) {
      // Keeps numbers 1, 15, 29 and so on.
      if (++count % 14 != 1) continue;  // a sample of each file's keys and messages
      SCOPED_TRACE(std::string(files[i]) + " #" + std::to_string(count));
      const Key &k = x.key;
      Handle h(QV_PF_CP_CLASS_AC, QV_PF_CP_AC_RSAES_OAEP_SHA1 + i);
      // Given to the first decryption and to the encryption but not to the other calls. That all
      // of them still agree shows that the label has no influence. The length 7 leaves out the
      // closing zero byte.
      const uint8_t label[] = "ignored";
      Bytes out(k.n.size());
      uint32_t len = out.size();
      ASSERT_EQ(qv_pf_cp_ac_rsadec(h, k.n.data(), k.n.size(), k.d.data(), k.d.size(), k.e.data(),
                                   k.e.size(), label, 7, x.ct.data(), x.ct.size(), out.data(),
                                   &len),
                0);
      EXPECT_EQ(ToHex(Bytes(out.begin(), out.begin() + len)), ToHex(x.msg));
      // The length is read as the capacity and overwritten with the message size, so it has to be
      // restored before the next call.
      len = out.size();
      ASSERT_EQ(qv_pf_cp_ac_rsadec_crt(h, k.n.data(), k.n.size(), k.e.data(), k.e.size(),
                                       k.p.data(), k.p.size(), k.q.data(), k.q.size(),
                                       k.dp.data(), k.dp.size(), k.dq.data(), k.dq.size(),
                                       k.qinv.data(), k.qinv.size(), nullptr, 0, x.ct.data(),
                                       x.ct.size(), out.data(), &len),
                0);
      EXPECT_EQ(ToHex(Bytes(out.begin(), out.begin() + len)), ToHex(x.msg));
      // Our own encryption decrypts to the same message.
      Bytes ct(k.n.size());
      len = ct.size();
      ASSERT_EQ(qv_pf_cp_ac_rsaenc(h, k.n.data(), k.n.size(), k.e.data(), k.e.size(), label, 7,
                                   x.msg.data(), x.msg.size(), ct.data(), &len),
                0);
      len = out.size();
      ASSERT_EQ(qv_pf_cp_ac_rsadec(h, k.n.data(), k.n.size(), k.d.data(), k.d.size(), k.e.data(),
                                   k.e.size(), nullptr, 0, ct.data(), ct.size(), out.data(), &len),
                0);
      EXPECT_EQ(ToHex(Bytes(out.begin(), out.begin() + len)), ToHex(x.msg));
    }
  }
}

// A 2048-bit key of the OAEP examples with its CRT parts.
const Key &TestKey() {
  // The file is parsed once, on first use, and the key is shared by several tests. If no key has
  // 256 bytes the result is empty, which is why users check the size of n.
  static const Key k = [] {
    for (const auto &x : ReadOaep("oaep-sha256-sha256.txt")) {
      if (x.key.n.size() == 256) return x.key;
    }
    return Key{};
  }();
  return k;
}

// Checks the raw operation against OpenSSL's arithmetic first and then uses it to look inside a
// PKCS#1 v1.5 block.
TEST(RsaClass, RawAndPkcs1EncryptionRoundTrips) {
  const Key &k = TestKey();
  ASSERT_EQ(k.n.size(), 256u);
  Bytes msg(20);
  // The bytes run from C0 to D3, so none is zero and none can be mistaken for padding.
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(0xC0 + i);
  Handle raw(QV_PF_CP_CLASS_AC, QV_PF_CP_AC_RSA_NOPAD);
  Bytes ct(256), pt(256);
  uint32_t len = 256;
  ASSERT_EQ(qv_pf_cp_ac_rsaenc(raw, k.n.data(), 256, k.e.data(), k.e.size(), nullptr, 0,
                               msg.data(), msg.size(), ct.data(), &len),
            0);
  // The input is the number its 20 bytes denote.
  BN_CTX *bn = BN_CTX_new();
  // OpenSSL computes m^e mod n by itself. BN_bn2binpad writes the result at the full 256 bytes, as
  // the class does, so the two can be compared byte for byte.
  BIGNUM *m = BN_bin2bn(msg.data(), msg.size(), nullptr);
  BIGNUM *e = BN_bin2bn(k.e.data(), k.e.size(), nullptr);
  BIGNUM *n = BN_bin2bn(k.n.data(), k.n.size(), nullptr);
  BIGNUM *c = BN_new();
  BN_mod_exp(c, m, e, n, bn);
  Bytes want(256);
  BN_bn2binpad(c, want.data(), 256);
  BN_free(m), BN_free(e), BN_free(n), BN_free(c), BN_CTX_free(bn);
  EXPECT_EQ(ToHex(ct), ToHex(want));
  len = 256;
  ASSERT_EQ(qv_pf_cp_ac_rsadec(raw, k.n.data(), 256, k.d.data(), k.d.size(), k.e.data(),
                               k.e.size(), nullptr, 0, ct.data(), 256, pt.data(), &len),
            0);
  // The message comes back right-aligned behind 256 - 20 = 236 zero bytes, which are 472 hex
  // digits.
  EXPECT_EQ(ToHex(pt), std::string(472, '0') + ToHex(msg));
  // Public decryption undoes a private one.
  Bytes back(256);
  len = 256;
  // pt now holds the message number as a full block, so the public operation on it repeats the
  // encryption and must give ct.
  ASSERT_EQ(qv_pf_cp_ac_rsadec_pub(raw, k.n.data(), 256, k.e.data(), k.e.size(), nullptr, 0,
                                   pt.data(), 256, back.data(), &len),
            0);
  EXPECT_EQ(ToHex(back), ToHex(ct));

  Handle v15(QV_PF_CP_CLASS_AC, QV_PF_CP_AC_RSAES_PKCS1_V15);
  len = 256;
  ASSERT_EQ(qv_pf_cp_ac_rsaenc(v15, k.n.data(), 256, k.e.data(), k.e.size(), nullptr, 0,
                               msg.data(), msg.size(), ct.data(), &len),
            0);
  // The block is 00 02 <non-zero padding> 00 message.
  len = 256;
  // Decrypting with the raw identifier leaves the padding in place, where the matching one would
  // strip it.
  ASSERT_EQ(qv_pf_cp_ac_rsadec(raw, k.n.data(), 256, k.d.data(), k.d.size(), k.e.data(),
                               k.e.size(), nullptr, 0, ct.data(), 256, pt.data(), &len),
            0);
  EXPECT_EQ(ToHex(Bytes(pt.begin(), pt.begin() + 2)), "0002");
  // The last 21 bytes are the 00 separator and the 20 message bytes.
  EXPECT_EQ(ToHex(Bytes(pt.end() - 21, pt.end())), "00" + ToHex(msg));
  // The separator is at index 235, so the padding covers 2 to 234. A zero in it would end the
  // padding early and change the message.
  for (size_t i = 2; i < 256 - 21; ++i) EXPECT_NE(pt[i], 0) << i;
  len = 256;
  ASSERT_EQ(qv_pf_cp_ac_rsadec_crt(v15, k.n.data(), 256, k.e.data(), k.e.size(), k.p.data(),
                                   k.p.size(), k.q.data(), k.q.size(), k.dp.data(), k.dp.size(),
                                   k.dq.data(), k.dq.size(), k.qinv.data(), k.qinv.size(),
                                   nullptr, 0, ct.data(), 256, pt.data(), &len),
            0);
  EXPECT_EQ(ToHex(Bytes(pt.begin(), pt.begin() + len)), ToHex(msg));
}

// Pins the numeric codes callers see: -1 for a handle of the wrong class, -2 when the key cannot
// be loaded, -3 when the operation fails. The CRT decryption alone also gives -9, -5 and codes
// below -0x80000.
TEST(RsaClass, ResultCodes) {
  const Key &k = TestKey();
  const uint8_t *n = k.n.data(), *e = k.e.data(), *d = k.d.data();
  const uint32_t el = k.e.size(), dl = k.d.size();
  // One byte longer than the modulus, so that the overlong raw input still lies within the buffer.
  Bytes in(257, 1), out(257);
  in[0] = 0;  // below the modulus
  // cap is the capacity the call is told, while the real buffer keeps its 257 bytes. Without d and
  // the CRT parts only n and e are loaded, which is no private key.
  auto dec = [&](uint32_t alg, uint32_t inlen, uint32_t cap, bool crt, bool with_d = true) {
    Handle h(QV_PF_CP_CLASS_AC, alg);
    uint32_t len = cap;
    if (crt) {
      return qv_pf_cp_ac_rsadec_crt(h, n, 256, e, el, k.p.data(), k.p.size(), k.q.data(),
                                    k.q.size(), k.dp.data(), k.dp.size(), k.dq.data(),
                                    k.dq.size(), k.qinv.data(), k.qinv.size(), nullptr, 0,
                                    in.data(), inlen, out.data(), &len);
    }
    return qv_pf_cp_ac_rsadec(h, n, 256, with_d ? d : nullptr, with_d ? dl : 0, e, el, nullptr,
                              0, in.data(), inlen, out.data(), &len);
  };
  // The class and the modulus are parameters so that a foreign handle and a null modulus can be
  // tried as well.
  auto enc = [&](uint32_t cls, uint32_t alg, const uint8_t *modulus, uint32_t inlen, uint32_t cap) {
    Handle h(cls, alg);
    uint32_t len = cap;
    return qv_pf_cp_ac_rsaenc(h, modulus, 256, e, el, nullptr, 0, in.data(), inlen, out.data(),
                              &len);
  };
  const Bytes hash(64, 7);
  // A smaller nlen cuts n to its first bytes. That is no real key, but the size check for PSS
  // refuses it before any exponentiation.
  auto sign = [&](uint32_t alg, uint32_t nlen) {
    Handle h(QV_PF_CP_CLASS_AC, alg);
    uint32_t len = 257;
    return qv_pf_cp_ac_rsasig(h, n, nlen, d, dl, e, el, hash.data(), 64, out.data(), &len);
  };
  // The calls run while the table is being filled, and the loop below only compares. The bad
  // padding row stores the outcome of a comparison, because the exact mbed TLS code is not pinned.
  const struct {
    const char *what;
    int rc;
    int want;
  } cases[] = {
      {"rsadec, output one byte short", dec(QV_PF_CP_AC_RSA_NOPAD, 256, 255, false), -3},
      {"rsadec_crt, output one byte short", dec(QV_PF_CP_AC_RSA_NOPAD, 256, 255, true), -9},
      {"rsadec, input one byte short", dec(QV_PF_CP_AC_RSA_NOPAD, 255, 256, false), -3},
      {"rsadec_crt, input one byte short", dec(QV_PF_CP_AC_RSA_NOPAD, 255, 256, true), -3},
      {"rsadec, signature identifier", dec(QV_PF_CP_AC_RSASSA_PKCS1_V15_MD5 + 3, 256, 256, false),
       -3},
      {"rsadec_crt, signature identifier",
       dec(QV_PF_CP_AC_RSASSA_PKCS1_V15_MD5 + 3, 256, 256, true), -5},
      {"rsadec without D or CRT parts", dec(QV_PF_CP_AC_RSA_NOPAD, 256, 256, false, false), -3},
      {"rsadec_crt, bad padding", dec(QV_PF_CP_AC_RSAES_PKCS1_V15, 256, 256, true) < -0x80000,
       true},
      {"rsaenc, output 255", enc(QV_PF_CP_CLASS_AC, QV_PF_CP_AC_RSA_NOPAD, n, 20, 255), -3},
      {"rsaenc, raw input above the modulus length",
       enc(QV_PF_CP_CLASS_AC, QV_PF_CP_AC_RSA_NOPAD, n, 257, 257), -3},
      {"rsaenc, signature identifier",
       enc(QV_PF_CP_CLASS_AC, QV_PF_CP_AC_RSASSA_PSS_SHA1, n, 20, 256), -3},
      {"rsaenc, no modulus", enc(QV_PF_CP_CLASS_AC, QV_PF_CP_AC_RSA_NOPAD, nullptr, 20, 256), -2},
      {"rsaenc, key generation handle", enc(QV_PF_CP_CLASS_GK, QV_PF_CP_GK_RSA, n, 20, 256), -1},
      // PSS with SHA-512 needs 64 + 64 + 2 bytes: a 128-byte modulus is short.
      {"PSS SHA-512 on a short modulus", sign(QV_PF_CP_AC_RSASSA_PSS_SHA1 + 4, 128) , -3},
      {"PKCS#1 signature, encryption identifier", sign(QV_PF_CP_AC_RSAES_PKCS1_V15, 256), -3},
  };
  for (const auto &c : cases) EXPECT_EQ(c.rc, c.want) << c.what;

  // Verification: a signature one byte short, a missing hash, a hash
  // shorter than its digest.
  const Bytes h32(32, 9);
  const Bytes sig = Sign(QV_PF_CP_AC_RSASSA_PKCS1_V15_SHA256, k, h32);
  EXPECT_EQ(Verify(QV_PF_CP_AC_RSASSA_PKCS1_V15_SHA256, k, h32, sig), 0);
  // Dropping the first byte leaves 255 bytes, which fails the length check before any arithmetic.
  EXPECT_EQ(Verify(QV_PF_CP_AC_RSASSA_PKCS1_V15_SHA256, k, h32, Bytes(sig.begin() + 1, sig.end())),
            -3);
  EXPECT_EQ(Verify(QV_PF_CP_AC_RSASSA_PKCS1_V15_SHA256, k, Bytes(), sig), -3);
  // 20 bytes would do for SHA-1, but the identifier asks for the 32 of SHA-256.
  EXPECT_EQ(Verify(QV_PF_CP_AC_RSASSA_PKCS1_V15_SHA256, k, Bytes(20, 9), sig), -3);
  // The public key opens a PKCS#1 v1.5 signature to its DigestInfo.
  Handle v15(QV_PF_CP_CLASS_AC, QV_PF_CP_AC_RSAES_PKCS1_V15);
  Bytes opened(256);
  uint32_t olen = 256;
  ASSERT_EQ(qv_pf_cp_ac_rsadec_pub(v15, n, 256, e, el, nullptr, 0, sig.data(), 256,
                                   opened.data(), &olen),
            0);
  // 3031 opens a sequence of 0x31 = 49 bytes and 0420 announces the 32 hash bytes, so 19 bytes of
  // prefix and the hash make 51 in all.
  EXPECT_EQ(ToHex(Bytes(opened.begin(), opened.begin() + olen)),
            "3031300d060960864801650304020105000420" + ToHex(h32));
  // CRT and plain signatures are the same PKCS#1 v1.5 signature.
  EXPECT_EQ(ToHex(Sign(QV_PF_CP_AC_RSASSA_PKCS1_V15_SHA256, k, h32, true)), ToHex(sig));
}

// A key OpenSSL generates, as the byte strings the class takes.
struct ToolRsaKey {
  // Kept next to the byte strings so that OpenSSL can sign and verify with the very key the class
  // is given.
  Pkey pkey;
  Key k;
  ToolRsaKey(int bits, unsigned e) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY *raw = nullptr;
    BIGNUM *bn_e = BN_new();
    // BN_set_word takes the exponent as a plain integer, and the context gets its own copy, so
    // bn_e can be freed below.
    BN_set_word(bn_e, e);
    EXPECT_EQ(EVP_PKEY_keygen_init(ctx), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, bn_e), 1);
    EXPECT_EQ(EVP_PKEY_keygen(ctx, &raw), 1);
    BN_free(bn_e);
    EVP_PKEY_CTX_free(ctx);
    // From here on pkey owns the generated key, and raw is merely borrowed for the conversion
    // below.
    pkey.reset(raw);
    psRsaKey_t rec;
    RsaRecordFromPkey(raw, &rec);
    // The list follows the member order of Key. The record is cleared only after the numbers have
    // been copied out of it.
    k = {PstmBytes(rec.N), PstmBytes(rec.e), PstmBytes(rec.d), PstmBytes(rec.p),
         PstmBytes(rec.q), PstmBytes(rec.dP), PstmBytes(rec.dQ), PstmBytes(rec.qP)};
    psRsaClearKey(&rec);
  }
};

// OpenSSL's signature of a SHA-256 digest: PKCS#1 v1.5, or PSS with a salt
// as long as the digest when pss.
Bytes OpensslSign(EVP_PKEY *pkey, const Bytes &hash, bool pss) {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  EVP_PKEY_sign_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, pss ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
  if (pss) EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, 32);
  // OpenSSL first gets the largest size a signature can have and then sets len to the real one, to
  // which the buffer is cut.
  Bytes sig(EVP_PKEY_get_size(pkey));
  size_t len = sig.size();
  EXPECT_EQ(EVP_PKEY_sign(ctx, sig.data(), &len, hash.data(), hash.size()), 1);
  EVP_PKEY_CTX_free(ctx);
  sig.resize(len);
  return sig;
}

// With pss set, OpenSSL insists on a salt of exactly 32 bytes, so success also confirms the salt
// length the class chooses for SHA-256.
bool OpensslVerifies(EVP_PKEY *pkey, const Bytes &hash, const Bytes &sig, bool pss) {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  EVP_PKEY_verify_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, pss ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
  if (pss) EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, 32);
  // OpenSSL reports a bad signature as 0 and other errors as negative values. Both count as not
  // verified.
  const bool ok = EVP_PKEY_verify(ctx, sig.data(), sig.size(), hash.data(), hash.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

// Signatures through both key forms are OpenSSL's, and each side verifies
// the other's, for keys of equal and unequal prime sizes, modulus lengths
// that are not whole bytes and a small exponent.
TEST(RsaClass, SignaturesAgreeWithOpensslAcrossKeyShapes) {
  // SHA-256 is the third SHA digest, hence SHA-1 plus 2 in the PSS family.
  const uint32_t v15 = QV_PF_CP_AC_RSASSA_PKCS1_V15_SHA256, pss = QV_PF_CP_AC_RSASSA_PSS_SHA1 + 2;
  const struct {
    int bits;
    unsigned e;
  } shapes[] = {{1024, 65537}, {2048, 65537}, {2047, 65537}, {2048, 3}, {1025, 17}, {3072, 65537}};
  // 2047 bits still fill 256 bytes but leave the top bit clear. 1025 bits take 129 bytes with a
  // single bit used in the first, which makes the PSS encoded message one byte shorter than the
  // modulus.
  for (const auto &shape : shapes) {
    SCOPED_TRACE(testing::Message() << shape.bits << " bits, e " << shape.e);
    ToolRsaKey key(shape.bits, shape.e);
    const Key &k = key.k;
    // Three different hashes, those of the one-byte messages 00, 01 and 02.
    for (int i = 0; i < 3; ++i) {
      const Bytes hash = OpensslDigest("SHA256", Bytes(1, static_cast<uint8_t>(i)));
      const Bytes theirs = OpensslSign(key.pkey.get(), hash, false);
      EXPECT_EQ(ToHex(Sign(v15, k, hash)), ToHex(theirs));
      EXPECT_EQ(ToHex(Sign(v15, k, hash, true)), ToHex(theirs));
      EXPECT_EQ(Verify(v15, k, hash, theirs), 0);
      // PSS output differs from call to call, so agreement is shown by each side verifying the
      // other's signature, not by equal bytes.
      EXPECT_TRUE(OpensslVerifies(key.pkey.get(), hash, Sign(pss, k, hash, true), true));
      EXPECT_TRUE(OpensslVerifies(key.pkey.get(), hash, Sign(pss, k, hash), true));
      EXPECT_EQ(Verify(pss, k, hash, OpensslSign(key.pkey.get(), hash, true)), 0);
    }
  }
}

// CRT parts that do not belong to the key give no signature (a signature
// made with one wrong half gives away a factor of N), and a signature not
// below N is refused.
TEST(RsaClass, MismatchedCrtPartsAndOversizedSignaturesAreRefused) {
  const ToolRsaKey key(2048, 65537);
  const uint32_t v15 = QV_PF_CP_AC_RSASSA_PKCS1_V15_SHA256;
  const Bytes hash(32, 5);
  // Adds one to a big-endian number, carrying for as long as a byte wraps to zero: 01 ff becomes
  // 02 00. The length stays the same, so only the value of the part is wrong.
  auto plus_one = [](Bytes b) {
    for (size_t i = b.size(); i-- > 0 && ++b[i] == 0;) {
    }
    return b;
  };
  // A member pointer selects the one part to spoil. With a changed e the CRT parts still belong
  // together, and it is the final check with e that fails.
  const struct {
    const char *what;
    Bytes Key::*part;
  } cases[] = {{"dp", &Key::dp}, {"dq", &Key::dq}, {"qinv", &Key::qinv}, {"e", &Key::e}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Key k = key.k;
    // k is a fresh copy in each round, so a single part is wrong at a time.
    k.*c.part = plus_one(k.*c.part);
    Handle h(QV_PF_CP_CLASS_AC, v15);
    Bytes sig(256);
    uint32_t len = 256;
    EXPECT_EQ(qv_pf_cp_ac_rsasig_crt(h, k.n.data(), 256, k.e.data(), k.e.size(), k.p.data(),
                                     k.p.size(), k.q.data(), k.q.size(), k.dp.data(), k.dp.size(),
                                     k.dq.data(), k.dq.size(), k.qinv.data(), k.qinv.size(),
                                     hash.data(), 32, sig.data(), &len),
              -3);
    // 512 hex digits are the 256 bytes of sig, still zero: nothing of a faulty signature reaches
    // the caller.
    EXPECT_EQ(ToHex(sig), std::string(512, '0'));
  }
  const Key &k = key.k;
  // N itself is the smallest value that is too large, and 256 bytes of ff are the largest that fit
  // the length.
  EXPECT_EQ(Verify(v15, k, hash, k.n), -3);
  EXPECT_EQ(Verify(v15, k, hash, Bytes(256, 0xff)), -3);
}

// Verifications that alternate between two keys in one thread each use
// their own modulus.
TEST(RsaClass, AlternatingKeysVerifyWithTheirOwnModulus) {
  // Both keys have the same size and exponent, so neither length nor e can separate them and the
  // modulus alone decides.
  const ToolRsaKey a(2048, 65537), b(2048, 65537);
  const uint32_t v15 = QV_PF_CP_AC_RSASSA_PKCS1_V15_SHA256;
  const Bytes hash(32, 6);
  const Bytes sig_a = OpensslSign(a.pkey.get(), hash, false);
  const Bytes sig_b = OpensslSign(b.pkey.get(), hash, false);
  // The second round starts with both keys already used in this thread, so a context left over
  // from either would show.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Verify(v15, a.k, hash, sig_a), 0);
    EXPECT_EQ(Verify(v15, b.k, hash, sig_a), -3);
    EXPECT_EQ(Verify(v15, b.k, hash, sig_b), 0);
    EXPECT_EQ(Verify(v15, a.k, hash, sig_b), -3);
  }
}

// One thread keeps the Montgomery context of the last public modulus and
// the padding context of the last bit length: signing and verifying that
// hop between keys and lengths each give OpenSSL's signatures, and refuse
// another key's.
TEST(RsaClass, HoppingBetweenKeysAndLengthsKeepsEachKeysResults) {
  // a and b share a length but differ in modulus and exponent, and c is longer.
  const ToolRsaKey a(2048, 65537), b(2048, 3), c(3072, 65537);
  const uint32_t v15 = QV_PF_CP_AC_RSASSA_PKCS1_V15_SHA256;
  const Bytes hash = OpensslDigest("SHA256", Bytes(3, 7));
  // The sequence has a key used twice running, a change of key at equal length, and changes of
  // length in both directions.
  const ToolRsaKey *order[] = {&a, &a, &b, &a, &c, &c, &b, &a};
  // Starts as a key other than the first in the order, so the first round already includes a
  // refusal.
  const ToolRsaKey *last = &c;
  for (const ToolRsaKey *key : order) {
    const Bytes theirs = OpensslSign(key->pkey.get(), hash, false);
    EXPECT_EQ(Verify(v15, key->k, hash, theirs), 0);
    EXPECT_EQ(ToHex(Sign(v15, key->k, hash, true)), ToHex(theirs));
    // If last has another length, the signature size already gives the refusal. At equal length
    // the opened block has to fail its check.
    EXPECT_EQ(Verify(v15, last->k, hash, theirs), key == last ? 0 : -3);
    EXPECT_EQ(ToHex(Sign(v15, key->k, hash)), ToHex(theirs));
    last = key;
  }
}

// Every call seeds its generator from the monitor: once it stops answering,
// signing and verifying fail (an earlier call's entropy is not reused), and
// both work again when it is back.
TEST(RsaClass, EachCallNeedsTheMonitorsEntropy) {
  const Key &k = TestKey();
  ASSERT_EQ(k.n.size(), 256u);
  const uint32_t pss = QV_PF_CP_AC_RSASSA_PSS_SHA1 + 2;
  const Bytes hash(32, 9);
  // Made while the monitor answers, so that the failures below can be put down to the missing
  // entropy.
  const Bytes sig = Sign(pss, k, hash);
  ASSERT_EQ(Verify(pss, k, hash, sig), 0);
  {
    // Starts the failures. The same call with two zeros ends them at the close of this block, and
    // has to, since every later call in the process seeds as well.
    secure_monitor_test_script_failures(SMC_GET_ENTROPY, 0, 0xFFFFFFFFu);
    Handle h(QV_PF_CP_CLASS_AC, pss);
    Bytes out(256, 0);
    uint32_t len = 256;
    // The -2 comes from loading the key, whose last step is seeding. The signature buffer is not
    // reached and stays zero.
    EXPECT_EQ(qv_pf_cp_ac_rsasig(h, k.n.data(), k.n.size(), k.d.data(), k.d.size(), k.e.data(),
                                 k.e.size(), hash.data(), hash.size(), out.data(), &len),
              -2);
    EXPECT_EQ(out, Bytes(256, 0));
    // Verification draws no random numbers itself, but loading a public key seeds the generator
    // too.
    EXPECT_EQ(Verify(pss, k, hash, sig), -2);
    secure_monitor_test_script_failures(SMC_GET_ENTROPY, 0, 0);
  }
  const Bytes again = Sign(pss, k, hash);
  EXPECT_NE(again, sig);  // PSS salts come from the fresh generator
  EXPECT_EQ(Verify(pss, k, hash, again), 0);
}

// Generates a key, uses it through both key forms, and then tries the refusals.
TEST(RsaKeyGen, WritesAKeyThatWorks) {
  Handle h(QV_PF_CP_CLASS_GK, QV_PF_CP_GK_RSA);
  Key k;
  // 128 bytes is the size of the 1024-bit modulus, and none of the other numbers is longer.
  for (Bytes *b : {&k.n, &k.e, &k.d, &k.p, &k.q, &k.dp, &k.dq, &k.qinv}) b->assign(128, 0);
  uint32_t len[8];
  auto gen = [&](uint32_t ncap) {
    for (uint32_t &l : len) l = 128;
    // Index 1 is the modulus, so ncap makes that one buffer short while the rest keep their full
    // capacity.
    len[1] = ncap;
    return qv_pf_cp_gk_rsakey(h, 1024, 65537, k.e.data(), &len[0], k.n.data(), &len[1],
                              k.d.data(), &len[2], k.p.data(), &len[3], k.q.data(), &len[4],
                              k.dp.data(), &len[5], k.dq.data(), &len[6], k.qinv.data(), &len[7]);
  };
  ASSERT_EQ(gen(127), -2);
  // The function writes n before the other numbers, so zeros here show that none of them was
  // written.
  EXPECT_EQ(ToHex(k.n), std::string(256, '0'));  // nothing written
  ASSERT_EQ(gen(128), 0);
  EXPECT_EQ(len[1], 128u);
  // The exponent comes back in its shortest form, three bytes for 65537.
  EXPECT_EQ(ToHex(Bytes(k.e.begin(), k.e.begin() + len[0])), "010001");
  EXPECT_LE(len[2], 128u);
  // Listed in the argument order of the function, which is that of len and not that of the Key
  // members.
  Bytes *parts[] = {&k.e, &k.n, &k.d, &k.p, &k.q, &k.dp, &k.dq, &k.qinv};
  // The numbers sit at the front of their buffers. Left at 128 bytes, the unused zeros behind a
  // shorter one would count as low-order digits and change its value.
  for (int i = 0; i < 8; ++i) parts[i]->resize(len[i]);
  const Bytes hash(32, 3);
  const uint32_t alg = QV_PF_CP_AC_RSASSA_PSS_SHA1 + 2;
  EXPECT_EQ(Verify(alg, k, hash, Sign(alg, k, hash)), 0);
  EXPECT_EQ(Verify(alg, k, hash, Sign(alg, k, hash, true)), 0);
  // Exponents no prime search can serve come back at once, with nothing
  // written (an even one used to keep mbed TLS searching for ever).
  for (uint32_t e : {4u, 65536u, 1u, 2u, 0x80000001u}) {
    SCOPED_TRACE(e);
    // The buffers were cut to the size of the first key, so they are brought back to 128 zero
    // bytes to match the capacities given below.
    for (Bytes *b : parts) b->assign(128, 0);
    for (uint32_t &l : len) l = 128;
    EXPECT_EQ(qv_pf_cp_gk_rsakey(h, 1024, e, k.e.data(), &len[0], k.n.data(), &len[1],
                                 k.d.data(), &len[2], k.p.data(), &len[3], k.q.data(), &len[4],
                                 k.dp.data(), &len[5], k.dq.data(), &len[6], k.qinv.data(),
                                 &len[7]),
              -2);
    EXPECT_EQ(ToHex(k.n), std::string(256, '0'));
  }
  Handle wrong(QV_PF_CP_CLASS_AC, QV_PF_CP_AC_RSA_NOPAD);
  // The class of the handle is checked before the buffers, so this gives -1 although every pointer
  // is null. The same pointers with the right handle below give -2.
  EXPECT_EQ(qv_pf_cp_gk_rsakey(wrong, 1024, 3, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr),
            -1);
  EXPECT_EQ(qv_pf_cp_gk_rsakey(h, 1024, 3, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
            -2);
}

}  // namespace
