// The ac class's RSA verification beside mbed TLS's on the same n, e, hash
// and signature: signatures the openssl command makes with keys of 2048,
// 2049 and 3072 bits (e = 3 and 65537, testing/rsa_keys/make_rsa_keys.sh), for
// every digest and padding the class verifies, their mutations, and blocks
// built to pass a verifier that skips one check. Both must give the same
// answer on every case, and it must be the expected one.
#include <gtest/gtest.h>
#include <mbedtls/md.h>
#include <mbedtls/rsa.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "core/handle_priv.h"
#include "openssl_keys.h"
#include "ops/handle_fixture_test.h"

namespace {

using namespace qv::testing;

struct DigestCase {
  const char *name;  // openssl's
  mbedtls_md_type_t mbed;
  uint32_t v15_alg;
  bool has_pss;
  uint32_t pss_alg;
};
const DigestCase kDigests[] = {
    {"md5", MBEDTLS_MD_MD5, QV_PF_CP_AC_RSASSA_PKCS1_V15_MD5, false, 0},
    {"sha1", MBEDTLS_MD_SHA1, QV_PF_CP_AC_RSASSA_PKCS1_V15_MD5 + 1, true,
     QV_PF_CP_AC_RSASSA_PSS_SHA1},
    {"sha224", MBEDTLS_MD_SHA224, QV_PF_CP_AC_RSASSA_PKCS1_V15_MD5 + 2, true,
     QV_PF_CP_AC_RSASSA_PSS_SHA1 + 1},
    {"sha256", MBEDTLS_MD_SHA256, QV_PF_CP_AC_RSASSA_PKCS1_V15_MD5 + 3, true,
     QV_PF_CP_AC_RSASSA_PSS_SHA1 + 2},
    {"sha384", MBEDTLS_MD_SHA384, QV_PF_CP_AC_RSASSA_PKCS1_V15_MD5 + 4, true,
     QV_PF_CP_AC_RSASSA_PSS_SHA1 + 3},
    {"sha512", MBEDTLS_MD_SHA512, QV_PF_CP_AC_RSASSA_PKCS1_V15_MD5 + 5, true,
     QV_PF_CP_AC_RSASSA_PSS_SHA1 + 4},
};
constexpr size_t kDigestCount = sizeof kDigests / sizeof kDigests[0];
const char *const kKeys[] = {"rsa2048_e3", "rsa2048_e65537", "rsa2049_e65537", "rsa3072_e3",
                             "rsa3072_e65537"};
// openssl's PSS salt lengths: none, 20 bytes, the digest's length, the
// longest the modulus holds.
const char *const kSalts[] = {"0", "20", "digest", "max"};

struct Key {
  Pkey pkey;
  Bytes n, e;
  size_t bits = 0;
};

Bytes BnParam(EVP_PKEY *pkey, const char *name) {
  BIGNUM *bn = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(pkey, name, &bn), 1) << name;
  Bytes b(BN_num_bytes(bn));
  BN_bn2bin(bn, b.data());
  BN_free(bn);
  return b;
}

Key LoadKey(const std::string &name) {
  Key k;
  k.pkey = LoadPemKey(std::string(QV_RSA_KEYS) + "/" + name + ".pem");
  k.n = BnParam(k.pkey.get(), OSSL_PKEY_PARAM_RSA_N);
  k.e = BnParam(k.pkey.get(), OSSL_PKEY_PARAM_RSA_E);
  k.bits = static_cast<size_t>(EVP_PKEY_get_bits(k.pkey.get()));
  return k;
}

// mbed TLS's answer for the class's call: the signature must be of the
// modulus' length (mbed TLS reads that many bytes) and the hash hold the
// digest.
bool MbedVerifies(const Key &k, const DigestCase &d, bool pss, const Bytes &hash,
                  const Bytes &sig) {
  const size_t size = mbedtls_md_get_size(mbedtls_md_info_from_type(d.mbed));
  if (sig.size() != k.n.size() || hash.size() < size) return false;
  mbedtls_rsa_context ctx;
  mbedtls_rsa_init(&ctx, pss ? MBEDTLS_RSA_PKCS_V21 : MBEDTLS_RSA_PKCS_V15, d.mbed);
  bool ok = mbedtls_rsa_import_raw(&ctx, k.n.data(), k.n.size(), nullptr, 0, nullptr, 0, nullptr,
                                   0, k.e.data(), k.e.size()) == 0 &&
            mbedtls_rsa_complete(&ctx) == 0;
  if (ok && pss) {
    ok = mbedtls_rsa_rsassa_pss_verify_ext(&ctx, nullptr, nullptr, MBEDTLS_RSA_PUBLIC, d.mbed,
                                           size, hash.data(), d.mbed, MBEDTLS_RSA_SALT_LEN_ANY,
                                           sig.data()) == 0;
  } else if (ok) {
    ok = mbedtls_rsa_rsassa_pkcs1_v15_verify(&ctx, nullptr, nullptr, MBEDTLS_RSA_PUBLIC, d.mbed,
                                             size, hash.data(), sig.data()) == 0;
  }
  mbedtls_rsa_free(&ctx);
  return ok;
}

int OurVerify(const Key &k, uint32_t alg, const Bytes &hash, const Bytes &sig) {
  Handle h(QV_PF_CP_CLASS_AC, alg);
  return qv_pf_cp_ac_rsavfy(h, k.n.data(), k.n.size(), k.e.data(), k.e.size(), hash.data(),
                            hash.size(), sig.data(), sig.size());
}

// One verification, by both, with the answer it must have.
void Expect(const Key &k, const DigestCase &d, bool pss, const Bytes &hash, const Bytes &sig,
            bool valid, const std::string &what) {
  SCOPED_TRACE(what);
  const int ours = OurVerify(k, pss ? d.pss_alg : d.v15_alg, hash, sig);
  EXPECT_EQ(ours == QV_CP_OK, MbedVerifies(k, d, pss, hash, sig));
  EXPECT_EQ(ours, valid ? QV_CP_OK : QV_CP_RSA_FAILED);
}

Bytes Digest(const char *name, const Bytes &msg) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned len = 0;
  EVP_Digest(msg.data(), msg.size(), out.data(), &len, EVP_get_digestbyname(name), nullptr);
  out.resize(len);
  return out;
}

// x^e mod n and x^d mod n of k-byte blocks, by OpenSSL without padding.
Bytes RawPublic(const Key &k, const Bytes &x) {
  BN_CTX *ctx = BN_CTX_new();
  BIGNUM *bx = BN_bin2bn(x.data(), x.size(), nullptr);
  BIGNUM *be = BN_bin2bn(k.e.data(), k.e.size(), nullptr);
  BIGNUM *bn = BN_bin2bn(k.n.data(), k.n.size(), nullptr);
  BN_mod_exp(bx, bx, be, bn, ctx);
  Bytes out(k.n.size());
  BN_bn2binpad(bx, out.data(), out.size());
  BN_free(bx), BN_free(be), BN_free(bn), BN_CTX_free(ctx);
  return out;
}

Bytes RawPrivate(const Key &k, const Bytes &block) {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(k.pkey.get(), nullptr);
  EXPECT_EQ(EVP_PKEY_sign_init(ctx), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING), 1);
  Bytes sig(k.n.size());
  size_t len = sig.size();
  EXPECT_EQ(EVP_PKEY_sign(ctx, sig.data(), &len, block.data(), block.size()), 1);
  EVP_PKEY_CTX_free(ctx);
  return sig;
}

bool BelowModulus(const Key &k, const Bytes &x) {
  BIGNUM *bx = BN_bin2bn(x.data(), x.size(), nullptr);
  BIGNUM *bn = BN_bin2bn(k.n.data(), k.n.size(), nullptr);
  const bool below = BN_cmp(bx, bn) < 0;
  BN_free(bx), BN_free(bn);
  return below;
}

// sig + n when it still fits in k bytes (the same residue, not below n).
bool PlusModulus(const Key &k, const Bytes &sig, Bytes *out) {
  BIGNUM *bs = BN_bin2bn(sig.data(), sig.size(), nullptr);
  BIGNUM *bn = BN_bin2bn(k.n.data(), k.n.size(), nullptr);
  BN_add(bs, bs, bn);
  const bool fits = static_cast<size_t>(BN_num_bytes(bs)) <= k.n.size();
  out->assign(k.n.size(), 0);
  if (fits) BN_bn2binpad(bs, out->data(), out->size());
  BN_free(bs), BN_free(bn);
  return fits;
}

// EMSA-PSS encoding (RFC 8017 9.1.1) with OpenSSL's digest, right-aligned
// in a k-byte block; separator and trailer let a test break one rule.
Bytes PssBlock(const char *md, const Bytes &mhash, const Bytes &salt, size_t mod_bits, size_t k,
               uint8_t separator = 0x01, uint8_t trailer = 0xBC) {
  const size_t em_bits = mod_bits - 1, em_len = (em_bits + 7) / 8;
  const Bytes big_h = Digest(md, Concat(Concat(Bytes(8, 0), mhash), salt));
  const size_t h = big_h.size(), dblen = em_len - h - 1;
  Bytes db(dblen - salt.size() - 1, 0);
  db.push_back(separator);
  db.insert(db.end(), salt.begin(), salt.end());
  Bytes mask;
  for (uint32_t c = 0; mask.size() < dblen; ++c) {
    const Bytes counter = {static_cast<uint8_t>(c >> 24), static_cast<uint8_t>(c >> 16),
                           static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)};
    const Bytes piece = Digest(md, Concat(big_h, counter));
    mask.insert(mask.end(), piece.begin(), piece.end());
  }
  for (size_t i = 0; i < dblen; ++i) db[i] ^= mask[i];
  db[0] &= static_cast<uint8_t>(0xFF >> (8 * em_len - em_bits));
  Bytes block(k - em_len, 0);
  block.insert(block.end(), db.begin(), db.end());
  block.insert(block.end(), big_h.begin(), big_h.end());
  block.push_back(trailer);
  return block;
}

// The signatures and digests, made by the openssl command once per run.
class RsaVerifyDifferential : public ::testing::Test {
 protected:
  static std::string dir_;

  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/qvrsavfy_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
    std::string script = "set -e\nprintf 'the message under every signature' > msg\n";
    script += "for md in md5 sha1 sha224 sha256 sha384 sha512; do\n"
              "  openssl dgst -$md -binary msg > $md.dig\ndone\n";
    script += "for key in";
    for (const char *key : kKeys) script += std::string(" ") + key;
    script += "; do\n  pem=" + std::string(QV_RSA_KEYS) + "/$key.pem\n";
    script += "  for md in md5 sha1 sha224 sha256 sha384 sha512; do\n"
              "    openssl pkeyutl -sign -inkey $pem -in $md.dig -pkeyopt digest:$md \\\n"
              "      -pkeyopt rsa_padding_mode:pkcs1 -out ${key}_${md}_v15.sig\n  done\n";
    script += "  for md in sha1 sha224 sha256 sha384 sha512; do\n"
              "    for salt in";
    for (const char *salt : kSalts) script += std::string(" ") + salt;
    script += "; do\n"
              "      openssl pkeyutl -sign -inkey $pem -in $md.dig -pkeyopt digest:$md \\\n"
              "        -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_mgf1_md:$md \\\n"
              "        -pkeyopt rsa_pss_saltlen:$salt -out ${key}_${md}_pss_$salt.sig\n"
              "    done\n  done\ndone\n";
    std::ofstream(dir_ + "/make.sh") << script;
    const std::string cmd = "cd " + dir_ + " && sh make.sh > openssl.log 2>&1";
    ASSERT_EQ(0, system(cmd.c_str())) << "openssl failed; see " << dir_ << "/openssl.log";
  }

  static void TearDownTestSuite() {
    if (!dir_.empty()) (void)!system(("rm -rf " + dir_).c_str());
  }

  static Bytes File(const std::string &name) { return ReadFile(dir_ + "/" + name); }
};
std::string RsaVerifyDifferential::dir_;

// Each of openssl's signatures verifies, and every mutation of it is
// refused, by both.
TEST_F(RsaVerifyDifferential, OpensslSignaturesAndTheirMutations) {
  for (const char *key_name : kKeys) {
    const Key k = LoadKey(key_name);
    ASSERT_FALSE(k.n.empty());
    const size_t len = k.n.size();
    for (size_t di = 0; di < kDigestCount; ++di) {
      const DigestCase &d = kDigests[di];
      const DigestCase &other = kDigests[(di + 1) % kDigestCount];
      const Bytes hash = File(std::string(d.name) + ".dig");
      const Bytes other_hash = File(std::string(other.name) + ".dig");
      struct Made {
        std::string file;
        bool pss;
      };
      std::vector<Made> made = {{std::string(key_name) + "_" + d.name + "_v15.sig", false}};
      if (d.has_pss) {
        for (const char *salt : kSalts)
          made.push_back({std::string(key_name) + "_" + d.name + "_pss_" + salt + ".sig", true});
      }
      for (const Made &m : made) {
        SCOPED_TRACE(m.file);
        const Bytes sig = File(m.file);
        ASSERT_EQ(sig.size(), len);
        Expect(k, d, m.pss, hash, sig, true, "as openssl made it");

        Bytes s = sig;
        s[len / 2] ^= 0x10;
        Expect(k, d, m.pss, hash, s, false, "a bit flipped in the signature's middle");
        s = sig;
        s[len - 1] ^= 0x01;
        Expect(k, d, m.pss, hash, s, false, "the signature's last bit flipped");
        Bytes hh = hash;
        hh[0] ^= 0x01;
        Expect(k, d, m.pss, hh, sig, false, "a bit flipped in the hash's first byte");
        hh = hash;
        hh.back() ^= 0x80;
        Expect(k, d, m.pss, hh, sig, false, "a bit flipped in the hash's last byte");
        Expect(k, d, m.pss, Bytes(hash.begin(), hash.end() - 1), sig, false,
               "the hash one byte short");
        // The same signature under the next digest, with that digest's hash.
        if (!m.pss || other.has_pss)
          Expect(k, other, m.pss, other_hash, sig, false, std::string("under ") + other.name);
        // The same signature under the other padding.
        if (!m.pss && d.has_pss) Expect(k, d, true, hash, sig, false, "given as PSS");
        if (m.pss) Expect(k, d, false, hash, sig, false, "given as PKCS#1 v1.5");

        Expect(k, d, m.pss, hash, k.n, false, "the modulus itself");
        Expect(k, d, m.pss, hash, Bytes(len, 0xFF), false, "all ones");
        if (PlusModulus(k, sig, &s))
          Expect(k, d, m.pss, hash, s, false, "the signature plus the modulus");
        Expect(k, d, m.pss, hash, Concat(Bytes(1, 0), sig), false, "a zero byte in front");
        Expect(k, d, m.pss, hash, Bytes(sig.begin() + 1, sig.end()), false,
               "the first byte dropped");
      }
    }
  }
}

// Blocks that pass a verifier which skips one of the checks, each signed
// by OpenSSL's raw private operation: both must refuse them (and accept
// the unbroken block they came from).
TEST_F(RsaVerifyDifferential, BlocksBreakingOneRuleAreRefused) {
  const DigestCase &d = kDigests[3];  // SHA-256
  const Bytes hash = File("sha256.dig");
  for (const char *key_name : kKeys) {
    SCOPED_TRACE(key_name);
    const Key k = LoadKey(key_name);
    const size_t len = k.n.size();

    // PKCS#1 v1.5: openssl's block, opened.
    const Bytes v15 = RawPublic(k, File(std::string(key_name) + "_sha256_v15.sig"));
    const Bytes digest_info = Bytes(v15.end() - 51, v15.end());
    ASSERT_EQ(ToHex(Bytes(v15.begin(), v15.begin() + 3)), "0001ff");
    Expect(k, d, false, hash, RawPrivate(k, v15), true, "openssl's block signed raw");
    Bytes b = v15;
    b[1] = 0x02;
    Expect(k, d, false, hash, RawPrivate(k, b), false, "block type 2");
    b = v15;
    b[5] = 0xFE;
    Expect(k, d, false, hash, RawPrivate(k, b), false, "a padding byte not FF");
    // The DigestInfo without its NULL parameters, which a lenient DER
    // reader takes as the same identifier.
    Bytes no_null = {0x30, 0x2f, 0x30, 0x0b, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                     0x65, 0x03, 0x04, 0x02, 0x01, 0x04, 0x20};
    no_null.insert(no_null.end(), hash.begin(), hash.end());
    b.assign(len - no_null.size(), 0xFF);
    b[0] = 0x00, b[1] = 0x01, b[len - no_null.size() - 1] = 0x00;
    b.insert(b.end(), no_null.begin(), no_null.end());
    Expect(k, d, false, hash, RawPrivate(k, b), false, "DigestInfo without NULL");
    // One padding byte fewer and a byte after the digest.
    b = {0x00, 0x01};
    b.insert(b.end(), len - 4 - digest_info.size(), 0xFF);
    b.push_back(0x00);
    b.insert(b.end(), digest_info.begin(), digest_info.end());
    b.push_back(0x00);
    ASSERT_EQ(b.size(), len);
    Expect(k, d, false, hash, RawPrivate(k, b), false, "a byte after the digest");

    // PSS: blocks of this test's encoder. The unbroken ones verify.
    const Bytes salt32(32, 0x5A);
    Expect(k, d, true, hash, RawPrivate(k, PssBlock("sha256", hash, {}, k.bits, len)), true,
           "PSS block, no salt");
    Expect(k, d, true, hash, RawPrivate(k, PssBlock("sha256", hash, salt32, k.bits, len)), true,
           "PSS block, 32-byte salt");
    Expect(k, d, true, hash,
           RawPrivate(k, PssBlock("sha256", hash, salt32, k.bits, len, 0x02)), false,
           "PSS separator 02");
    Expect(k, d, true, hash,
           RawPrivate(k, PssBlock("sha256", hash, salt32, k.bits, len, 0x01, 0xBD)), false,
           "PSS trailer BD");
    // The bits above emBits: the top bit of EM (moduli of whole bytes) or
    // the byte in front of EM (2049 bits) set, which unmasking would
    // clear. A salt is sought for which the block stays below n.
    bool found = false;
    for (uint8_t s = 0; s < 200 && !found; ++s) {
      Bytes block = PssBlock("sha256", hash, Bytes(20, s), k.bits, len);
      if (k.bits % 8 == 1) {
        block[0] = 0x01;
      } else {
        block[0] |= 0x80;
      }
      if (!BelowModulus(k, block)) continue;
      found = true;
      Expect(k, d, true, hash, RawPrivate(k, block), false, "a bit above emBits set");
    }
    EXPECT_TRUE(found);
  }
}

// The PKCS#1 v1.5 block needs at least 8 bytes of FF padding. With SHA-384
// (a 67-byte DigestInfo) a key of 616 bits leaves room for 7, one of 624
// bits for 8: each block is built by hand, raised to the private exponent
// by the openssl command without padding (as a forger with a small e would
// make one), and verified by the openssl command and by the class, which
// must agree: 7 is refused, 8 verifies.
TEST_F(RsaVerifyDifferential, ShortPaddingIsRefusedAsOpensslRefusesIt) {
  const DigestCase &d = kDigests[4];  // SHA-384
  const Bytes hash = File("sha384.dig");
  const Bytes digest_info = {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                             0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
  struct Case {
    int bits;
    size_t padding;
    bool valid;
  } const cases[] = {{616, 7, false}, {624, 8, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.padding) + " bytes of padding");
    const std::string key = dir_ + "/small" + std::to_string(c.bits);
    ASSERT_EQ(0, system(("openssl genpkey -quiet -algorithm RSA -pkeyopt rsa_keygen_bits:" +
                         std::to_string(c.bits) + " -pkeyopt rsa_keygen_pubexp:3 -out " + key + ".pem")
                            .c_str()));
    Key k;
    k.pkey = LoadPemKey(key + ".pem");
    k.n = BnParam(k.pkey.get(), OSSL_PKEY_PARAM_RSA_N);
    k.e = BnParam(k.pkey.get(), OSSL_PKEY_PARAM_RSA_E);
    ASSERT_EQ(k.n.size(), 3 + c.padding + digest_info.size() + hash.size());
    Bytes block = {0x00, 0x01};
    block.insert(block.end(), c.padding, 0xFF);
    block.push_back(0x00);
    block.insert(block.end(), digest_info.begin(), digest_info.end());
    block.insert(block.end(), hash.begin(), hash.end());
    std::ofstream(key + ".block", std::ios::binary)
        .write(reinterpret_cast<const char *>(block.data()), static_cast<std::streamsize>(block.size()));
    // The private operation without padding (pkeyutl's -sign takes no input
    // longer than a digest; -decrypt with padding none is the same x^d mod n).
    ASSERT_EQ(0, system(("openssl pkeyutl -decrypt -inkey " + key + ".pem -pkeyopt rsa_padding_mode:none -in " +
                         key + ".block -out " + key + ".sig")
                            .c_str()));
    const bool openssl_verifies =
        system(("openssl pkeyutl -verify -inkey " + key + ".pem -in " + dir_ + "/sha384.dig -sigfile " + key +
                ".sig -pkeyopt digest:sha384 -pkeyopt rsa_padding_mode:pkcs1 > /dev/null 2>&1")
                   .c_str()) == 0;
    EXPECT_EQ(openssl_verifies, c.valid);
    const int ours = OurVerify(k, d.v15_alg, hash, ReadFile(key + ".sig"));
    EXPECT_EQ(ours == QV_CP_OK, openssl_verifies);
    EXPECT_EQ(ours, c.valid ? QV_CP_OK : QV_CP_RSA_FAILED);
  }
}

}  // namespace
