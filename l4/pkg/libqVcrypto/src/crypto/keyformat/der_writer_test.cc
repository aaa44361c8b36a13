// DER writer elements and SubjectPublicKeyInfo, read back by OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <functional>
#include <string>

#include "openssl_keys.h"
#include "ps_asn_write.h"

namespace {

using qv::testing::Bytes;
using qv::testing::FromHex;
using qv::testing::ToHex;
using Write = std::function<int(unsigned char **, const unsigned char *)>;

// Runs a writer into the end of a buffer; the bytes it wrote, or its error.
int WriteInto(const Write &write, Bytes *out, size_t room = 256) {
  // Runs DER writers into the end of a scratch buffer and checks the bytes in two ways. Single
  // elements are compared with fixed hex strings, and whole public keys are decoded by OpenSSL and
  // compared with the key they came from. Both go through WriteInto, which starts the position at
  // the buffer's end and uses its start as the limit. On an error it returns the code and leaves
  // out unchanged.
  Bytes buf(room);
  unsigned char *pos = buf.data() + buf.size();
  int n = write(&pos, buf.data());
  if (n >= 0) {
    // Count and position are two reports of the same thing. Callers build headers from the count,
    // so a mismatch would give wrong lengths even where the bytes themselves are right.
    EXPECT_EQ(buf.data() + buf.size() - n, pos) << "position moved by the count";
    out->assign(pos, buf.data() + buf.size());
  }
  return n;
}

pstm_int Big(const std::string &hex) {
  pstm_int a{};
  // An empty string becomes an empty byte vector, which stands for zero in the table below.
  qv::testing::SetPstm(&a, hex.empty() ? Bytes{} : FromHex(hex));
  return a;
}

// One table row: der is the expected output in hex, so half its length is also the expected count.
struct Case {
  const char *what;
  Write write;
  const char *der;
};

TEST(DerWriter, ElementsMatchDer) {
  static const unsigned char kOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};
  static const unsigned char kBits[] = {0xAB, 0xC0, 0xFF};
  // Static storage lets the lambdas below use these numbers and arrays without capturing them.
  static pstm_int big80 = Big("80"), big7f = Big("7F"), big0 = Big(""), big_long = Big("0102030405");
  // Lengths sit on both sides of each change of form: 127 and 128, 255 and 256, and the maximum
  // 65535. The numbers do the same for the sign byte, with 0x7F and 0x80.
  const Case cases[] = {
      {"length 127", [](auto p, auto l) { return setAsnLength(p, l, 127); }, "7F"},
      {"length 128", [](auto p, auto l) { return setAsnLength(p, l, 128); }, "8180"},
      {"length 255", [](auto p, auto l) { return setAsnLength(p, l, 255); }, "81FF"},
      {"length 256", [](auto p, auto l) { return setAsnLength(p, l, 256); }, "820100"},
      {"length 65535", [](auto p, auto l) { return setAsnLength(p, l, 65535); }, "82FFFF"},
      {"big 0x80 gets a sign byte", [](auto p, auto l) { return setAsnBig(nullptr, p, l, &big80); }, "02020080"},
      {"big 0x7F", [](auto p, auto l) { return setAsnBig(nullptr, p, l, &big7f); }, "02017F"},
      {"big zero", [](auto p, auto l) { return setAsnBig(nullptr, p, l, &big0); }, "020100"},
      {"big five bytes", [](auto p, auto l) { return setAsnBig(nullptr, p, l, &big_long); }, "02050102030405"},
      {"integer 2", [](auto p, auto l) { return setAsnInteger(p, l, 2); }, "020102"},
      {"integer 200", [](auto p, auto l) { return setAsnInteger(p, l, 200); }, "020200C8"},
      {"integer -1", [](auto p, auto l) { return setAsnInteger(p, l, -1); }, "0201FF"},
      {"integer -128", [](auto p, auto l) { return setAsnInteger(p, l, -128); }, "020180"},
      {"bit string 12 bits", [](auto p, auto l) { return setAsnBitString(p, l, kBits, 12); }, "030304ABC0"},
      {"bit string 24 bits", [](auto p, auto l) { return setAsnBitString(p, l, kBits, 24); }, "030400ABC0FF"},
      {"bool true", [](auto p, auto l) { return setAsnBool(p, l, 7); }, "0101FF"},
      {"bool false", [](auto p, auto l) { return setAsnBool(p, l, 0); }, "010100"},
      {"null", [](auto p, auto l) { return setAsnNull(p, l); }, "0500"},
      {"tag", [](auto p, auto l) { return setAsnTag(p, l, 0xA3); }, "A3"},
      {"raw", [](auto p, auto l) { return setAsnRawData(p, l, kBits, 2); }, "ABC0"},
      {"sequence header", [](auto p, auto l) { return setAsnSequence(p, l, 300); }, "3082012C"},
      {"oid", [](auto p, auto l) { return setAsnOID(p, l, kOid, sizeof(kOid)); }, "06092A864886F70D01010B"},
      {"octet string", [](auto p, auto l) { return setAsnConstructedOctetString(p, l, kBits, 3); }, "0403ABC0FF"},
      {"algorithm identifier with NULL",
       [](auto p, auto l) { return setAsnAlgorithmIdentifier(p, l, kOid, sizeof(kOid), 0); },
       "300D06092A864886F70D01010B0500"},
  };
  for (const Case &c : cases) {
    Bytes out;
    int n = WriteInto(c.write, &out);
    // ElementsMatchDer checks the count on its own because that is what an enclosing header would
    // be built from.
    EXPECT_EQ(static_cast<int>(strlen(c.der) / 2), n) << c.what;
    EXPECT_EQ(ToHex(FromHex(c.der)), ToHex(out)) << c.what;
    // No room at all, and one byte short: nothing is written.
    Bytes none;
    EXPECT_EQ(PS_LIMIT_FAIL, WriteInto(c.write, &none, 0)) << c.what;
    // One byte short is the tightest failing size and catches a space check that forgets the tag
    // or a length byte. For one-byte outputs it equals the empty buffer above.
    EXPECT_EQ(PS_LIMIT_FAIL, WriteInto(c.write, &none, strlen(c.der) / 2 - 1)) << c.what;
  }
}

TEST(DerWriter, AlgorithmIdentifierOverCallerParameters) {
  static const unsigned char kEcKey[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
  // Already a complete element with tag 0x06 and length 8, because parameters are written raw.
  static const unsigned char kP256[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
  Bytes out;
  int n = WriteInto(
      [](auto p, auto l) {
        int params = setAsnRawData(p, l, kP256, sizeof(kP256));
        // The parameters go first since they end up last. setAsnAlgorithmIdentifier returns only
        // what it added, so the writer adds both counts: 10 + 11 = 21.
        return params + setAsnAlgorithmIdentifier(p, l, kEcKey, sizeof(kEcKey), params);
      },
      &out);
  EXPECT_EQ(21, n);
  // The outer length 0x13 is 19: the 9-byte OID element plus the 10 parameter bytes. The header
  // has to cover bytes that an earlier call wrote.
  EXPECT_EQ(ToHex(FromHex("301306072A8648CE3D020106082A8648CE3D030107")), ToHex(out));
}

TEST(DerWriter, ValuesOutsideTheRangeAreRefused) {
  Bytes out;
  // 256 and -129 are the first values beyond the accepted range of -128 to 255, and 65536 is the
  // first length that needs more than two length bytes. Space is ample here, so the error must
  // come from the value.
  EXPECT_EQ(PS_ARG_FAIL, WriteInto([](auto p, auto l) { return setAsnInteger(p, l, 256); }, &out));
  EXPECT_EQ(PS_ARG_FAIL, WriteInto([](auto p, auto l) { return setAsnInteger(p, l, -129); }, &out));
  EXPECT_EQ(PS_ARG_FAIL, WriteInto([](auto p, auto l) { return setAsnLength(p, l, 65536); }, &out));
}

// The SubjectPublicKeyInfo as OpenSSL reads it: same key.
TEST(PublicKeyInfo, RsaAndEcKeysReadBackByOpenssl) {
  qv::testing::Pkey issuer = qv::testing::LoadPemKey(QV_KEYFORMAT_TESTDATA "/issuer_rsa.pem");
  psPubKey_t rsa{};
  rsa.type = PS_RSA;
  qv::testing::RsaRecordFromPkey(issuer.get(), &rsa.key.rsa);
  Bytes der;
  // A 1024-byte buffer is passed because the default 256 bytes cannot hold a SubjectPublicKeyInfo
  // with a 2048-bit modulus or larger.
  ASSERT_GT(WriteInto([&](auto p, auto l) { return x509_write_publickey(nullptr, p, l, &rsa, OID_RSA_KEY_ALG); },
                &der, 1024),
            0);
  const unsigned char *q = der.data();
  EVP_PKEY *back = d2i_PUBKEY(nullptr, &q, static_cast<long>(der.size()));
  ASSERT_NE(nullptr, back);
  // d2i_PUBKEY moves q past the parsed key; ending exactly at the buffer's end rules out stray
  // bytes after it.
  EXPECT_EQ(der.data() + der.size(), q);
  EXPECT_EQ(1, EVP_PKEY_eq(back, issuer.get()));
  EVP_PKEY_free(back);
  psRsaClearKey(&rsa.key.rsa);

  const psEccCurve_t *curve = nullptr;
  // The curves differ in coordinate size. P-521 is the odd one: its 521 bits do not fill whole
  // bytes, so each coordinate takes 66 bytes, and the point, 1 + 2 * 66 = 133 bytes, needs a
  // two-byte length.
  for (int id : {IANA_SECP192R1, IANA_SECP224R1, IANA_SECP256R1, IANA_SECP384R1, IANA_SECP521R1}) {
    ASSERT_EQ(PS_SUCCESS, getEccParamById(id, &curve));
    psPubKey_t ec{};
    ec.type = PS_ECC;
    ASSERT_EQ(PS_SUCCESS, psEccMakeKeyEx(nullptr, &ec.key.ecc, curve, nullptr));
    ASSERT_GT(WriteInto([&](auto p, auto l) {
                    return x509_export_ecc_key(nullptr, p, l, &ec, 0, nullptr, 0, nullptr, 0);
                  },
                  &der, 1024),
              0)
        << curve->name;
    q = der.data();
    back = d2i_PUBKEY(nullptr, &q, static_cast<long>(der.size()));
    ASSERT_NE(nullptr, back) << curve->name;
    // The expected key is built from the record directly, not from the DER, so the comparison does
    // not depend on the writer under test.
    qv::testing::Pkey expected = qv::testing::PkeyFromEccRecord(ec.key.ecc);
    EXPECT_EQ(1, EVP_PKEY_eq(back, expected.get())) << curve->name;
    // d2i_PUBKEY hands over a new key on each pass, and the record's key is fresh too, so both are
    // released before the next curve.
    EVP_PKEY_free(back);
    psEccClearKey(&ec.key.ecc);
  }
}

// Identifiers other than rsaEncryption give the bare AlgorithmIdentifier
// with NULL parameters; those outside the table are refused.
TEST(PublicKeyInfo, NullParameterTable) {
  struct {
    int alg;
    const char *der;  // null: refused
  } cases[] = {
      {OID_SHA256_RSA_SIG, "300F300D06092A864886F70D01010B0500"},
      {OID_ECDSA_KEY_ALG, "300D300B06072A8648CE3D02010500"},
      {517, "300E300C06082A8648CE3D0403020500"},
      {OID_SHA384_ECDSA_SIG, "300E300C06082A8648CE3D0403030500"},
      {OID_MD5_RSA_SIG, nullptr},
      {600, nullptr},
  };
  // Only the type is set. The expected outputs end after the NULL, so no key material is needed.
  psPubKey_t key{};
  key.type = PS_RSA;
  for (const auto &c : cases) {
    Bytes out;
    int n = WriteInto([&](auto p, auto l) { return x509_write_publickey(nullptr, p, l, &key, c.alg); }, &out);
    if (c.der == nullptr) {
      EXPECT_EQ(PS_FAILURE, n) << c.alg;
    } else {
      // No separate check of n is needed: after an error out is still empty and cannot match the
      // expected hex.
      EXPECT_EQ(ToHex(FromHex(c.der)), ToHex(out)) << c.alg;
    }
  }
}

}  // namespace
