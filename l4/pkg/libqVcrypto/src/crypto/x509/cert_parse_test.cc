// Certificate reading against certificates the openssl command makes when
// the test starts: keys, names, serials and flags are compared with what
// OpenSSL reads from the same DER.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "openssl_keys.h"
#include "ps_x509.h"

namespace {

using qv::testing::Bytes;
using qv::testing::PstmBytes;
using qv::testing::ReadFile;

// psX509FreeCert follows the next links, so one Parsed owns a whole chain. A record reached
// through next must not get a Parsed of its own.
struct CertFree {
  void operator()(psX509Cert_t *c) const { psX509FreeCert(c); }
};
using Parsed = std::unique_ptr<psX509Cert_t, CertFree>;

// The certificates, made once per run in a temporary folder.
class Certs : public ::testing::Test {
 protected:
  static std::string dir_;

  // Runs once before the first test of the suite. If a command in the script fails, set -e stops
  // it and the assertion at the end reports the failure.
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/qvx509_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
    // root signs most of the leaves. ec.key serves both the EC leaf and the EC root, and
    // leaf3072.csr is signed twice, once with the default padding and once with PSS. The closing
    // loop converts each PEM file to DER, the form the parser reads.
    const char *script = R"(set -e
exec >openssl.log 2>&1
ROOT_SUBJ="/C=CN/O=QV Test/CN=Test Root"
openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -subj "$ROOT_SUBJ" -days 3650 -out root.pem
# Same name, another key: a signature by root must not verify with it.
openssl req -x509 -newkey rsa:2048 -nodes -keyout twin.key -subj "$ROOT_SUBJ" -days 3650 -out twin.pem
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:3072 -pkeyopt rsa_keygen_pubexp:3 -out leaf3072.key
openssl req -new -key leaf3072.key -subj "/C=CN/O=QV Test/OU=TA/CN=Leaf 3072" -out leaf3072.csr
printf 'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth,codeSigning\n' >leaf.ext
openssl x509 -req -in leaf3072.csr -CA root.pem -CAkey root.key -set_serial 0x1234abcd -days 30 \
  -extfile leaf.ext -out leaf3072.pem
openssl ecparam -name prime256v1 -genkey -noout -out ec.key
openssl req -new -key ec.key -subj "/CN=EC leaf" -out ec.csr
openssl x509 -req -in ec.csr -CA root.pem -CAkey root.key -set_serial 7 -days 30 -out ec_leaf.pem
# An EC root signing an RSA leaf (ECDSA signature path).
openssl req -x509 -new -key ec.key -subj "/CN=EC Root" -days 30 -out ec_root.pem
openssl req -new -key leaf3072.key -subj "/CN=Under EC" -out under_ec.csr
openssl x509 -req -in under_ec.csr -CA ec_root.pem -CAkey ec.key -set_serial 8 -days 30 -out under_ec.pem
# PSS signature with the largest salt.
openssl x509 -req -in leaf3072.csr -CA root.pem -CAkey root.key -set_serial 9 -days 30 \
  -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:max -out pss_leaf.pem
openssl x509 -in root.pem -signkey root.key -days -1 -out expired.pem
openssl req -x509 -newkey rsa:2048 -nodes -keyout selfleaf.key -subj "/CN=Self leaf" -days 30 \
  -addext basicConstraints=critical,CA:FALSE -out selfleaf.pem
openssl req -x509 -newkey rsa:2048 -nodes -keyout nocertsign.key -subj "/CN=No cert sign" -days 30 \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,digitalSignature -out nocertsign.pem
openssl req -new -key leaf3072.key -subj "/CN=Under no cert sign" -out under_ncs.csr
openssl x509 -req -in under_ncs.csr -CA nocertsign.pem -CAkey nocertsign.key -set_serial 10 -days 30 \
  -out under_ncs.pem
for c in *.pem; do openssl x509 -in $c -outform DER -out ${c%.pem}.der; done
openssl x509 -in leaf3072.pem -pubkey -noout | openssl pkey -pubin -outform DER -out leaf3072_spki.der
)";
    // The temporary stream closes at the end of this statement, so the script is fully written
    // before sh reads it.
    std::ofstream(dir_ + "/make.sh") << script;
    const std::string cmd = "cd " + dir_ + " && sh make.sh";
    ASSERT_EQ(0, system(cmd.c_str())) << "openssl failed; see " << dir_ << "/openssl.log";
  }

  static void TearDownTestSuite() {
    // The empty check skips the removal when no folder was made. The ! uses the result of system,
    // since GCC may warn about an ignored result despite a cast to void.
    if (!dir_.empty()) (void)!system(("rm -rf " + dir_).c_str());
  }

  static Bytes File(const std::string &name) { return ReadFile(dir_ + "/" + name); }

  static Parsed Parse(const Bytes &der, int32_t *rc = nullptr) {
    // Starts as a non-null junk pointer, so the check below proves that a failed parse sets it to
    // null and does not merely leave it alone.
    psX509Cert_t *c = reinterpret_cast<psX509Cert_t *>(1);
    int32_t r = psX509ParseCert(nullptr, der.data(), static_cast<uint32_t>(der.size()), &c, 0);
    if (rc != nullptr) *rc = r;
    if (r < 0) {
      EXPECT_EQ(nullptr, c);
    }
    // On failure c is not wrapped: if the parser had left the junk value there, the deleter would
    // try to free it.
    return Parsed(r < 0 ? nullptr : c);
  }

  static Parsed ParseFile(const std::string &name) {
    int32_t rc = 0;
    // der is gone once this returns, while the record lives on. That works because the record's
    // pointers lead to copies, not into the input.
    Bytes der = File(name);
    Parsed p = Parse(der, &rc);
    EXPECT_EQ(static_cast<int32_t>(der.size()), rc) << name;
    return p;
  }
};
std::string Certs::dir_;

// n and e as OpenSSL reads them from the certificate.
void OpensslRsaKey(const Bytes &der, Bytes *n, Bytes *e) {
  // d2i_X509 moves the pointer it is given, so it gets a copy and not the vector's own.
  const unsigned char *p = der.data();
  X509 *x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(nullptr, x);
  // A get0 call lends the key: it belongs to x, is not freed here, and must be used before
  // X509_free.
  EVP_PKEY *k = X509_get0_pubkey(x);
  // Both must start as null, which makes EVP_PKEY_get_bn_param allocate the numbers; hence the
  // BN_free calls below.
  BIGNUM *bn = nullptr, *be = nullptr;
  ASSERT_EQ(1, EVP_PKEY_get_bn_param(k, OSSL_PKEY_PARAM_RSA_N, &bn));
  ASSERT_EQ(1, EVP_PKEY_get_bn_param(k, OSSL_PKEY_PARAM_RSA_E, &be));
  // BN_num_bytes gives the shortest length, so there are no leading zeros: 65537 becomes the three
  // bytes 01 00 01.
  n->resize(BN_num_bytes(bn));
  e->resize(BN_num_bytes(be));
  BN_bn2bin(bn, n->data());
  BN_bn2bin(be, e->data());
  BN_free(bn);
  BN_free(be);
  X509_free(x);
}

TEST_F(Certs, RsaKeysNamesAndSerialMatchOpenssl) {
  // bytes is the modulus size: 2048 bits are 256 bytes and 3072 bits are 384. The second key has
  // exponent 3, so a one-byte exponent is read as well.
  struct Case {
    const char *file;
    uint32_t bytes;
    Bytes e;
  } cases[] = {{"root.der", 256, {0x01, 0x00, 0x01}}, {"leaf3072.der", 384, {0x03}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    Bytes der = File(c.file), n, e;
    OpensslRsaKey(der, &n, &e);
    Parsed cert = ParseFile(c.file);
    ASSERT_NE(nullptr, cert);
    EXPECT_EQ(nullptr, cert->next);
    EXPECT_EQ(OID_RSA_KEY_ALG, cert->pubKeyAlgorithm);
    EXPECT_EQ(PS_RSA, cert->publicKey.type);
    EXPECT_EQ(c.bytes, cert->publicKey.key.rsa.size);
    EXPECT_EQ(n, PstmBytes(cert->publicKey.key.rsa.N));
    // First makes sure that the generated key has the exponent this row is meant to test, then
    // compares the parser's result with it.
    EXPECT_EQ(c.e, e);
    EXPECT_EQ(e, PstmBytes(cert->publicKey.key.rsa.e));
    EXPECT_EQ(OID_SHA256_RSA_SIG, cert->sigAlgorithm);
    EXPECT_EQ(0u, cert->authFailFlags);
    EXPECT_EQ(2, cert->version);
    // The stored bytes must be the whole certificate, outer header included.
    EXPECT_EQ(der, Bytes(cert->unparsedBin, cert->unparsedBin + cert->binLen));
  }
  Parsed leaf = ParseFile("leaf3072.der");
  ASSERT_NE(nullptr, leaf);
  // The serial was set as 0x1234abcd. Its first byte has the top bit clear, so DER puts no zero
  // byte in front.
  EXPECT_EQ(Bytes({0x12, 0x34, 0xab, 0xcd}), Bytes(leaf->serialNumber, leaf->serialNumber + leaf->serialNumberLen));
  EXPECT_STREQ("Leaf 3072", leaf->subject.commonName);
  EXPECT_STREQ("TA", leaf->subject.orgUnit);
  EXPECT_STREQ("Test Root", leaf->issuer.commonName);
  EXPECT_STREQ("CN", leaf->issuer.country);
  EXPECT_STREQ("QV Test", leaf->issuer.organization);
  EXPECT_EQ(0, leaf->extensions.bc.cA);
  EXPECT_EQ(EXT_KEY_USAGE_TLS_SERVER_AUTH | EXT_KEY_USAGE_CODE_SIGNING, leaf->extensions.ekuFlags);
  Parsed root = ParseFile("root.der");
  ASSERT_NE(nullptr, root);
  EXPECT_EQ(1, root->extensions.bc.cA);
  // -1 means that no path length was given. It has to differ from 0, which would forbid any
  // intermediate CA below this one.
  EXPECT_EQ(-1, root->extensions.bc.pathLenConstraint);
  EXPECT_EQ(0u, root->extensions.ekuFlags);
}

TEST_F(Certs, EcKeyIsNamedNotRsa) {
  Parsed cert = ParseFile("ec_leaf.der");
  ASSERT_NE(nullptr, cert);
  EXPECT_EQ(OID_ECDSA_KEY_ALG, cert->pubKeyAlgorithm);
  EXPECT_EQ(PS_ECC, cert->publicKey.type);
  // The curve is prime256v1, so 256 bits give 32 bytes: the size of the field, not of the encoded
  // point.
  EXPECT_EQ(32u, cert->publicKey.keysize);
}

TEST_F(Certs, ExpiredCertificateCarriesTheDateFlag) {
  // Made with -days -1, so its end date has already passed. The parse must still succeed, and only
  // the flag tells.
  Parsed cert = ParseFile("expired.der");
  ASSERT_NE(nullptr, cert);
  EXPECT_EQ(PS_CERT_AUTH_FAIL_DATE_FLAG, cert->authFailFlags & PS_CERT_AUTH_FAIL_DATE_FLAG);
}

TEST_F(Certs, ChainOfTwoIsLinkedInOrder) {
  Bytes chain = File("leaf3072.der"), root = File("root.der");
  chain.insert(chain.end(), root.begin(), root.end());
  int32_t rc = 0;
  Parsed cert = Parse(chain, &rc);
  ASSERT_NE(nullptr, cert);
  EXPECT_EQ(static_cast<int32_t>(chain.size()), rc);
  ASSERT_NE(nullptr, cert->next);
  EXPECT_STREQ("Leaf 3072", cert->subject.commonName);
  EXPECT_STREQ("Test Root", cert->next->subject.commonName);
  EXPECT_EQ(nullptr, cert->next->next);
  // The issuer is passed as a plain pointer because cert already owns both records.
  EXPECT_EQ(PS_SUCCESS, psX509AuthenticateCert(nullptr, cert.get(), cert->next, nullptr, nullptr, nullptr));
}

TEST_F(Certs, BadInputIsRefused) {
  const Bytes der = File("leaf3072.der");
  const Bytes pem = File("leaf3072.pem");
  Bytes flipped_length = der;
  // The header is 30 82 and two length bytes, and this is the lower one. Flipping its last bit
  // makes the length one more or one less, and both must be refused.
  flipped_length[3] ^= 0x01;  // outer length one off
  Bytes trailing = der;
  // The extra byte is taken for the start of another certificate, and 00 is not a SEQUENCE tag.
  trailing.push_back(0x00);
  Bytes chain_cut = der;
  // The first certificate is complete and the second stops after 100 bytes, so the parser has to
  // give up a record it has already built.
  chain_cut.insert(chain_cut.end(), der.begin(), der.begin() + 100);
  Bytes garbage(1000);
  // A fixed formula gives the same junk on every run.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 37 + 11);
  // 30 82 03 e4 announces 996 bytes, which with the 4 header bytes is exactly 1000. The outer
  // length check therefore passes, and the X.509 reader has to refuse the content.
  garbage[0] = 0x30;
  garbage[1] = 0x82;
  garbage[2] = 0x03;
  garbage[3] = 0xe4;  // a SEQUENCE header that fits, over junk
  struct Case {
    const char *what;
    Bytes input;
  } cases[] = {
      {"PEM text", pem},
      {"cut in the middle", Bytes(der.begin(), der.begin() + der.size() / 2)},
      {"cut by one byte", Bytes(der.begin(), der.end() - 1)},
      {"outer length off by one", flipped_length},
      {"a byte after the certificate", trailing},
      {"second certificate cut", chain_cut},
      {"garbage in a SEQUENCE", garbage},
      {"one byte", Bytes{0x30}},
  };
  // Parse also checks that no record comes back. The PEM row fails on its first byte, since its
  // text starts with a dash and not with 30.
  for (const Case &c : cases) {
    int32_t rc = 0;
    Parsed p = Parse(c.input, &rc);
    EXPECT_EQ(PS_PARSE_FAIL, rc) << c.what;
  }
  psX509Cert_t *out = nullptr;
  // The four calls cover a zero size, a null input, a null result pointer and nonzero flags. These
  // are caller errors, so the code differs from that for bad data.
  EXPECT_EQ(PS_ARG_FAIL, psX509ParseCert(nullptr, der.data(), 0, &out, 0));
  EXPECT_EQ(PS_ARG_FAIL, psX509ParseCert(nullptr, nullptr, 10, &out, 0));
  EXPECT_EQ(PS_ARG_FAIL, psX509ParseCert(nullptr, der.data(), static_cast<uint32_t>(der.size()), nullptr, 0));
  EXPECT_EQ(PS_ARG_FAIL, psX509ParseCert(nullptr, der.data(), static_cast<uint32_t>(der.size()), &out, 1));
  // Freeing null must do nothing.
  psX509FreeCert(nullptr);
}

TEST_F(Certs, AuthenticationTable) {
  Bytes flipped = File("leaf3072.der");
  // A certificate ends with its signature value, so this change leaves the structure readable: the
  // parse succeeds and only the verification fails.
  flipped[flipped.size() - 5] ^= 0x01;  // inside the signature
  // Each failing row passes the checks that come before the one it aims at. twin has the right
  // name and is a CA, so only the signature is wrong; selfleaf matches its own name but is no CA;
  // nocertsign is a CA whose key usage lacks certificate signing.
  struct Case {
    const char *what;
    Bytes subject;
    const char *issuer;
    int32_t want;
  } cases[] = {
      {"leaf under its root", File("leaf3072.der"), "root.der", PS_SUCCESS},
      {"EC leaf under RSA root", File("ec_leaf.der"), "root.der", PS_SUCCESS},
      {"RSA leaf under EC root", File("under_ec.der"), "ec_root.der", PS_SUCCESS},
      {"PSS signature, largest salt", File("pss_leaf.der"), "root.der", PS_SUCCESS},
      {"self-signed root", File("root.der"), "root.der", PS_SUCCESS},
      {"same name, other key", File("leaf3072.der"), "twin.der", PS_CERT_AUTH_FAIL_SIG},
      {"flipped signature bit", flipped, "root.der", PS_CERT_AUTH_FAIL_SIG},
      {"wrong issuer name", File("leaf3072.der"), "ec_root.der", PS_CERT_AUTH_FAIL_DN},
      {"issuer not a CA", File("selfleaf.der"), "selfleaf.der", PS_CERT_AUTH_FAIL_BC},
      {"issuer lacks keyCertSign", File("under_ncs.der"), "nocertsign.der", PS_CERT_AUTH_FAIL_EXTENSION},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Parsed subject = Parse(c.subject);
    Parsed issuer = ParseFile(c.issuer);
    ASSERT_NE(nullptr, subject);
    ASSERT_NE(nullptr, issuer);
    // Junk again, to show that the call writes the pointer on success as well as on failure.
    psX509Cert_t *failed = reinterpret_cast<psX509Cert_t *>(1);
    EXPECT_EQ(c.want, psX509AuthenticateCert(nullptr, subject.get(), issuer.get(), &failed, nullptr, nullptr));
    // On failure the subject's status must equal the returned code.
    EXPECT_EQ(c.want == PS_SUCCESS ? PS_CERT_AUTH_PASS : c.want, subject->authStatus);
    // The failed pointer refers to the caller's own subject record and is not a new one to free.
    EXPECT_EQ(c.want == PS_SUCCESS ? nullptr : subject.get(), failed);
  }
  Parsed root = ParseFile("root.der");
  EXPECT_EQ(PS_ARG_FAIL, psX509AuthenticateCert(nullptr, nullptr, root.get(), nullptr, nullptr, nullptr));
  EXPECT_EQ(PS_ARG_FAIL, psX509AuthenticateCert(nullptr, root.get(), nullptr, nullptr, nullptr, nullptr));
}

// The RSAPublicKey behind the AlgorithmIdentifier of an OpenSSL-written
// SubjectPublicKeyInfo: cursor at the BIT STRING.
TEST_F(Certs, RsaPublicKeyFromSubjectPublicKeyInfo) {
  const Bytes spki = File("leaf3072_spki.der");
  Bytes n, e;
  OpensslRsaKey(File("leaf3072.der"), &n, &e);
  // 30 82 LL LL | 30 0d <AlgorithmIdentifier> | 03 82 ...
  ASSERT_EQ(0x30, spki[0]);
  ASSERT_EQ(0x82, spki[1]);
  // Skips the outer header of 4 bytes, the inner header of 2 and the AlgorithmIdentifier, whose
  // length is in byte 5. With 0d there, this is 4 + 2 + 13 = 19.
  const size_t bits_at = 4 + 2 + spki[5];
  ASSERT_EQ(0x03, spki[bits_at]);
  const unsigned char *p = spki.data() + bits_at;
  psRsaKey_t key{};
  // The length passed is what remains from the cursor on, not the size of the whole buffer.
  ASSERT_EQ(PS_SUCCESS, getAsnRsaPubKey(nullptr, &p, static_cast<psSize_t>(spki.size() - bits_at), &key));
  // Success moves the cursor past the BIT STRING, which is the last element here.
  EXPECT_EQ(spki.data() + spki.size(), p);
  EXPECT_EQ(n, PstmBytes(key.N));
  EXPECT_EQ(e, PstmBytes(key.e));
  EXPECT_EQ(384u, key.size);
  psRsaClearKey(&key);
}

TEST_F(Certs, MalformedRsaPublicKeysAreRefused) {
  // BIT STRING { SEQUENCE { INTEGER n, INTEGER e } } by hand, small values.
  const Bytes good = {0x03, 0x09, 0x00, 0x30, 0x06, 0x02, 0x01, 0x7b, 0x02, 0x01, 0x03};
  // len is kept apart from der so that a row can offer less than the value needs, as with 10 of
  // the 11 good bytes. In the row with negative n, 8b has its top bit set, which makes a DER
  // INTEGER negative.
  struct Case {
    const char *what;
    Bytes der;
    psSize_t len;
  } cases[] = {
      {"unused bits", {0x03, 0x09, 0x01, 0x30, 0x06, 0x02, 0x01, 0x7b, 0x02, 0x01, 0x03}, 11},
      {"length past what remains", good, 10},
      {"byte after e", {0x03, 0x0a, 0x00, 0x30, 0x07, 0x02, 0x01, 0x7b, 0x02, 0x01, 0x03, 0x00}, 12},
      {"negative n", {0x03, 0x09, 0x00, 0x30, 0x06, 0x02, 0x01, 0x8b, 0x02, 0x01, 0x03}, 11},
      {"zero e", {0x03, 0x09, 0x00, 0x30, 0x06, 0x02, 0x01, 0x7b, 0x02, 0x01, 0x00}, 11},
      {"no e", {0x03, 0x06, 0x00, 0x30, 0x03, 0x02, 0x01, 0x7b}, 8},
      {"not a BIT STRING", {0x04, 0x09, 0x00, 0x30, 0x06, 0x02, 0x01, 0x7b, 0x02, 0x01, 0x03}, 11},
      {"length byte 0x80", {0x03, 0x80, 0x00, 0x30, 0x06, 0x02, 0x01, 0x7b, 0x02, 0x01, 0x03}, 11},
      {"five length bytes", {0x03, 0x85, 0x00, 0x00, 0x00, 0x00, 0x09, 0x00, 0x30, 0x06, 0x02, 0x01, 0x7b, 0x02, 0x01, 0x03}, 16},
  };
  for (const Case &c : cases) {
    const unsigned char *p = c.der.data();
    psRsaKey_t key{};
    EXPECT_EQ(PS_PARSE_FAIL, getAsnRsaPubKey(nullptr, &p, c.len, &key)) << c.what;
    // A refused key must leave the cursor where it was, and N without storage, so there is nothing
    // to clear after these calls.
    EXPECT_EQ(c.der.data(), p) << c.what;
    EXPECT_EQ(nullptr, key.N.dp) << c.what;
  }
  // The unchanged bytes must be accepted at their full length, which shows that the rows above
  // fail because of their one change.
  const unsigned char *p = good.data();
  psRsaKey_t key{};
  ASSERT_EQ(PS_SUCCESS, getAsnRsaPubKey(nullptr, &p, 11, &key));
  EXPECT_EQ(Bytes{0x7b}, PstmBytes(key.N));
  EXPECT_EQ(Bytes{0x03}, PstmBytes(key.e));
  psRsaClearKey(&key);
}

}  // namespace
