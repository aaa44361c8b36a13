// Certificate export: certificates openssl made are rebuilt byte for byte,
// and what we write is read and verified by OpenSSL.
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/ec.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "openssl_keys.h"
#include "ps_asn_write.h"

namespace {

using qv::testing::Bytes;
using qv::testing::FromHex;
using qv::testing::ToHex;

// Checks psX509ExportCertBinary by handing its output to the OpenSSL library and command-line
// tool. The fixture loads an issuer key and a certificate openssl wrote, and copies that
// certificate's fields into a Record. Fixture tests change the record, call Export and, where
// bytes come out, compare them or parse them with ParseDer. The certificate record holds raw
// pointers into its Record, so the Record must outlive the export, and pointer and length must be
// set again whenever a buffer is replaced. The EC test uses no fixture and builds its own record,
// whose key also signs.
struct X509Free {
  void operator()(X509 *x) const { X509_free(x); }
};
using Cert = std::unique_ptr<X509, X509Free>;

Cert ParseDer(const Bytes &der) {
  const unsigned char *p = der.data();
  X509 *x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  // d2i_X509 moves p past what it parsed. Stopping short of the end means extra bytes follow the
  // certificate, and that counts as a failed parse, so tests also catch an export that reports too
  // long a length.
  if (x != nullptr && p != der.data() + der.size()) {
    X509_free(x);
    return nullptr;
  }
  return Cert(x);
}

// Output of an openssl command reading der from a file; empty when the
// command fails.
std::string OpensslReads(const Bytes &der, const std::string &command) {
  const char *tmp = getenv("TMPDIR");
  std::string path = std::string(tmp != nullptr ? tmp : "/tmp") + "/qvcert_XXXXXX";
  // mkstemp replaces the XXXXXX in place, so path holds the real file name afterwards and serves
  // for both the command and unlink.
  int fd = mkstemp(path.data());
  if (fd < 0) return "";
  const bool written = write(fd, der.data(), der.size()) == static_cast<ssize_t>(der.size());
  close(fd);
  std::string text;
  if (written) {
    // Error output is merged into the text, which is why the exit status has to decide below: a
    // failing command would otherwise return its error message as if it were a result.
    FILE *p = popen(("openssl " + command + " -inform DER -in " + path + " 2>&1").c_str(), "r");
    char buf[512];
    size_t n;
    while (p != nullptr && (n = fread(buf, 1, sizeof(buf), p)) > 0) text.append(buf, n);
    // A non-zero exit status drops whatever was read, so callers comparing or searching the text
    // fail on a command error.
    if (p != nullptr && pclose(p) != 0) text.clear();
  }
  unlink(path.c_str());
  return text;
}

// Owns the strings and key a certificate record points to.
struct Record {
  psX509Cert_t cert{};
  // A fixed array keeps each string object in place, so pointers handed out by Keep stay valid; a
  // growing vector could move short strings along with their characters. Slots are not reused and
  // Keep does not check the bound: the fixture takes 8, and the issued-certificate test brings
  // that to 13 of 16.
  std::string strings[16];
  Bytes serial, ski, aki;
  int next = 0;
  char *Keep(const std::string &s) {
    strings[next] = s;
    return strings[next++].data();
  }
  // The key type selects which member of the key is cleared, so type must match the key that was
  // filled in. Strings and byte vectors free themselves.
  ~Record() {
    if (cert.publicKey.type == PS_RSA) psRsaClearKey(&cert.publicKey.key.rsa);
    if (cert.publicKey.type == PS_ECC) psEccClearKey(&cert.publicKey.key.ecc);
  }
};

// Country is tagged 0x13 (PrintableString), the other two 0x0C (UTF8String). The byte-for-byte
// test depends on these tags as much as on the text. Each call takes three new slots in the
// Record.
void SetName(Record *r, x509DNattributes_t *name, const char *c, const char *o, const char *cn) {
  name->country = r->Keep(c);
  name->countryType = 0x13;
  name->organization = r->Keep(o);
  name->organizationType = 0x0C;
  name->commonName = r->Keep(cn);
  name->commonNameType = 0x0C;
}

// The record of the certificate that make_testdata.sh had openssl write.
void FillFromOpensslCert(Record *r, X509 *x, EVP_PKEY *issuer) {
  psX509Cert_t &c = r->cert;
  // X.509 counts versions from zero, so 2 means v3, the version that allows extensions.
  c.version = 2;
  r->serial = {0x12, 0x34};
  c.serialNumber = r->serial.data();
  c.serialNumberLen = 2;
  // Issuer and subject are the same name because the certificate is self-signed; the public key
  // below is the issuer's for the same reason.
  SetName(r, &c.issuer, "DE", "Testing Org", "Device CA");
  SetName(r, &c.subject, "DE", "Testing Org", "Device CA");
  const ASN1_TIME *nb = X509_get0_notBefore(x), *na = X509_get0_notAfter(x);
  // The time text is copied out by length and passed on unparsed, so the export gets exactly the
  // characters openssl wrote.
  c.notBefore = r->Keep(std::string(reinterpret_cast<const char *>(nb->data), nb->length));
  c.notAfter = r->Keep(std::string(reinterpret_cast<const char *>(na->data), na->length));
  // 0x17 is UTCTime with a two-digit year, 0x18 GeneralizedTime with four. The tag must fit the
  // copied text.
  c.notBeforeTimeType = nb->type == V_ASN1_UTCTIME ? 0x17 : 0x18;
  c.notAfterTimeType = na->type == V_ASN1_UTCTIME ? 0x17 : 0x18;
  c.publicKey.type = PS_RSA;
  qv::testing::RsaRecordFromPkey(issuer, &c.publicKey.key.rsa);
  c.pubKeyAlgorithm = OID_RSA_KEY_ALG;
  c.certAlgorithm = c.sigAlgorithm = OID_SHA256_RSA_SIG;
  c.extensions.critFlags = EXT_CRIT_KEY_USAGE;
  // 0x89 is digitalSignature (0x80), keyAgreement (0x08) and encipherOnly (0x01). With the lowest
  // bit set the BIT STRING has no unused bits.
  c.extensions.keyUsageFlags = 0x89;
  const ASN1_OCTET_STRING *ski = X509_get0_subject_key_id(x);
  r->ski.assign(ski->data, ski->data + ski->length);
  const ASN1_OCTET_STRING *aki = X509_get0_authority_key_id(x);
  r->aki.assign(aki->data, aki->data + aki->length);
  // The pointers are taken only after assign, which may move the vector's storage.
  c.extensions.sk.id = r->ski.data();
  c.extensions.sk.len = static_cast<uint16_t>(r->ski.size());
  c.extensions.ak.keyId = r->aki.data();
  c.extensions.ak.keyLen = static_cast<uint16_t>(r->aki.size());
}

// Fixture with a record that exports cleanly as it stands, so a test changes only the fields it is
// about. The issuer key is converted twice, once into signer_ and once into the record; each copy
// is cleared by its own owner, TearDown and ~Record.
class CertExport : public ::testing::Test {
 protected:
  void SetUp() override {
    issuer_ = qv::testing::LoadPemKey(QV_KEYFORMAT_TESTDATA "/issuer_rsa.pem");
    signer_.type = PS_RSA;
    qv::testing::RsaRecordFromPkey(issuer_.get(), &signer_.key.rsa);
    openssl_der_ = qv::testing::ReadFile(QV_KEYFORMAT_TESTDATA "/issuer_cert.der");
    openssl_cert_ = ParseDer(openssl_der_);
    ASSERT_NE(nullptr, openssl_cert_);
    FillFromOpensslCert(&record_, openssl_cert_.get(), issuer_.get());
  }
  void TearDown() override { psRsaClearKey(&signer_.key.rsa); }

  int Export(Bytes *out, size_t outlen = 4096) {
    // The 0xEE fill lets a test see whether the export touched the buffer.
    out->assign(outlen, 0xEE);
    int n = psX509ExportCertBinary(nullptr, &record_.cert, &signer_, out->data(),
                                   static_cast<uint32_t>(outlen));
    // The buffer shrinks to the certificate only when it fitted. On an error, or when the returned
    // length exceeds outlen, all outlen bytes stay for the caller to inspect.
    if (n > 0 && static_cast<size_t>(n) <= outlen) out->resize(static_cast<size_t>(n));
    return n;
  }

  qv::testing::Pkey issuer_;
  psPubKey_t signer_{};
  Bytes openssl_der_;
  Cert openssl_cert_;
  Record record_;
};

TEST_F(CertExport, RebuildsTheOpensslCertificateByteForByte) {
  Bytes der;
  // An exact match including the signature is possible because RSA PKCS#1 v1.5 signing is
  // deterministic: same TBS bytes and same key give the same signature.
  ASSERT_EQ(static_cast<int>(openssl_der_.size()), Export(&der));
  EXPECT_EQ(ToHex(openssl_der_), ToHex(der));
}

// The record's serial bytes are an unsigned number; the certificate
// carries it as a minimal positive INTEGER, which openssl reads back.
TEST_F(CertExport, SerialNumbersAreMinimalPositiveIntegers) {
  // Redundant zeros are dropped, one zero octet remains for the value zero, and a set top bit
  // needs a 0x00 in front: 80 01 becomes 00 80 01. Twenty octets of C3 therefore take 21 content
  // octets.
  const struct {
    const char *what;
    Bytes serial;
    const char *openssl_serial;
  } cases[] = {
      {"leading zero byte", {0x00, 0x05}, "serial=05"},
      {"zero", {0x00, 0x00}, "serial=00"},
      {"top bit set", {0x80, 0x01}, "serial=8001"},
      {"20 bytes, top bit set", Bytes(20, 0xC3), "serial=C3C3C3C3C3C3C3C3C3C3C3C3C3C3C3C3C3C3C3C3"},
      {"20 bytes", FromHex("0102030405060708090A0B0C0D0E0F1011121314"),
       "serial=0102030405060708090A0B0C0D0E0F1011121314"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    record_.serial = c.serial;
    // Assigning the vector may move its storage, so pointer and length are both refreshed before
    // the export.
    record_.cert.serialNumber = record_.serial.data();
    record_.cert.serialNumberLen = static_cast<uint16_t>(record_.serial.size());
    Bytes der;
    ASSERT_GT(Export(&der), 0);
    Cert x = ParseDer(der);
    ASSERT_NE(nullptr, x);
    // X509_verify checks only the signature against the key, not dates or names.
    EXPECT_EQ(1, X509_verify(x.get(), issuer_.get()));
    EXPECT_EQ(std::string(c.openssl_serial) + "\n", OpensslReads(der, "x509 -noout -serial"));
  }
}

TEST_F(CertExport, ShortOutputGetsTheLengthAndStaysUntouched) {
  Bytes der;
  const size_t len = openssl_der_.size();
  // One byte short is the tightest failing size. The result is the needed length rather than an
  // error code, so a caller must compare it with its buffer size before using the output.
  EXPECT_EQ(static_cast<int>(len), Export(&der, len - 1));
  EXPECT_EQ(Bytes(len - 1, 0xEE), der);
}

// The record the security manager fills: GeneralizedTime, key usage 0x90,
// no critical flags, 20-byte key identifiers, a fresh RSA-2048 subject key.
TEST_F(CertExport, IssuedCertificateIsAcceptedAndVerifiedByOpenssl) {
  psX509Cert_t &c = record_.cert;
  SetName(&record_, &c.subject, "US", "Device", "device 0001");
  c.notBefore = record_.Keep("20260101000000Z");
  c.notAfter = record_.Keep("20460101000000Z");
  c.notBeforeTimeType = c.notAfterTimeType = 0x18;
  // The issuer key copied in by the fixture is released before a new key is generated over it.
  psRsaClearKey(&c.publicKey.key.rsa);
  ASSERT_EQ(PS_SUCCESS, psRsaGenerateKeyPair(nullptr, &c.publicKey.key.rsa, 2048, 65537));
  c.extensions.critFlags = 0;
  c.extensions.keyUsageFlags = 0x90;
  record_.ski.assign(20, 0x5A);
  record_.aki.assign(20, 0xA5);
  c.extensions.sk = {record_.ski.data(), 20};
  c.extensions.ak.keyId = record_.aki.data();
  c.extensions.ak.keyLen = 20;

  Bytes der;
  ASSERT_GT(Export(&der), 0);
  Cert x = ParseDer(der);
  ASSERT_NE(nullptr, x);
  EXPECT_EQ(1, X509_verify(x.get(), issuer_.get()));
  EXPECT_EQ(2, X509_get_version(x.get()));
  EXPECT_EQ(NID_sha256WithRSAEncryption, X509_get_signature_nid(x.get()));
  ASSERT_EQ(3, X509_get_ext_count(x.get()));
  // Order matters here: the extension writer works backwards, so key usage, written last, comes
  // first in the certificate.
  const int expected_nids[] = {NID_key_usage, NID_authority_key_identifier, NID_subject_key_identifier};
  for (int i = 0; i < 3; ++i) {
    X509_EXTENSION *ext = X509_get_ext(x.get(), i);
    EXPECT_EQ(expected_nids[i], OBJ_obj2nid(X509_EXTENSION_get_object(ext)));
    EXPECT_EQ(0, X509_EXTENSION_get_critical(ext));
  }
  const ASN1_OCTET_STRING *ku = X509_EXTENSION_get_data(X509_get_ext(x.get(), 0));
  // BIT STRING, two content octets, zero unused bits, then 0x90: digitalSignature (0x80) and
  // dataEncipherment (0x10), the two names searched for in the text output below.
  EXPECT_EQ(ToHex(FromHex("03020090")), ToHex(ku->data, static_cast<size_t>(ku->length)));
  EXPECT_EQ(Bytes(20, 0x5A), Bytes(X509_get0_subject_key_id(x.get())->data,
                                   X509_get0_subject_key_id(x.get())->data + 20));
  qv::testing::Pkey subject = qv::testing::PkeyFromRsaRecord(c.publicKey.key.rsa, false);
  // Comparing with the generated key shows that the subject key went into the certificate, not the
  // signer's.
  EXPECT_EQ(1, EVP_PKEY_eq(X509_get0_pubkey(x.get()), subject.get()));

  // The command-line tools read it too.
  const std::string text = OpensslReads(der, "x509 -noout -text");
  EXPECT_NE(std::string::npos, text.find("Subject: C = US, O = Device, CN = device 0001")) << text;
  EXPECT_NE(std::string::npos, text.find("Public-Key: (2048 bit)")) << text;
  EXPECT_NE(std::string::npos, text.find("Not After : Jan  1 00:00:00 2046 GMT")) << text;
  EXPECT_NE(std::string::npos, text.find("Digital Signature, Data Encipherment")) << text;
  EXPECT_NE(std::string::npos, OpensslReads(der, "asn1parse").find("X509v3 Subject Key Identifier"));
}

TEST_F(CertExport, AuthorityIssuerSerialAndDecipherOnly) {
  x509v3extensions_t &e = record_.cert.extensions;
  SetName(&record_, &e.ak.attribs, "DE", "Root Org", "Root CA");
  // The record only points at these bytes, so they have to live until Export returns.
  Bytes root_serial{0x01, 0x02, 0x03};
  e.ak.serialNum = root_serial.data();
  e.ak.serialNumLen = 3;
  // decipherOnly is the ninth key usage bit and lies outside the first octet, so this takes the
  // two-octet form of the BIT STRING.
  e.keyUsageFlags = 0x08 | KEY_USAGE_DECIPHER_ONLY;
  e.critFlags = EXT_CRIT_KEY_USAGE | EXT_CRIT_AUTH_KEY_ID | EXT_CRIT_SUBJ_KEY_ID;
  Bytes der;
  ASSERT_GT(Export(&der), 0);
  Cert x = ParseDer(der);
  ASSERT_NE(nullptr, x);
  EXPECT_EQ(1, X509_verify(x.get(), issuer_.get()));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(1, X509_EXTENSION_get_critical(X509_get_ext(x.get(), i)));
  EXPECT_EQ(static_cast<uint32_t>(KU_KEY_AGREEMENT | KU_DECIPHER_ONLY), X509_get_key_usage(x.get()));
  // X509_get_ext_d2i returns a decoded copy that the caller owns, hence the free at the end.
  AUTHORITY_KEYID *akid = static_cast<AUTHORITY_KEYID *>(
      X509_get_ext_d2i(x.get(), NID_authority_key_identifier, nullptr, nullptr));
  ASSERT_NE(nullptr, akid);
  ASSERT_NE(nullptr, akid->issuer);
  // The issuer is a GeneralNames list, and the export puts a single directoryName in it.
  ASSERT_EQ(1, sk_GENERAL_NAME_num(akid->issuer));
  char text[128];
  X509_NAME_oneline(sk_GENERAL_NAME_value(akid->issuer, 0)->d.directoryName, text, sizeof(text));
  EXPECT_STREQ("/C=DE/O=Root Org/CN=Root CA", text);
  EXPECT_EQ(3, akid->serial->length);
  AUTHORITY_KEYID_free(akid);
}

TEST_F(CertExport, RefusedRecords) {
  struct Case {
    const char *what;
    void (*change)(psX509Cert_t *);
    int expected;
  } cases[] = {
      {"SHA-512 digest is not signed", [](psX509Cert_t *c) { c->sigAlgorithm = OID_SHA512_RSA_SIG; }, PS_UNSUPPORTED_FAIL},
      {"MD5 digest is not signed", [](psX509Cert_t *c) { c->sigAlgorithm = OID_MD5_RSA_SIG; }, PS_UNSUPPORTED_FAIL},
      {"ECDSA signature for an RSA record", [](psX509Cert_t *c) { c->sigAlgorithm = OID_SHA256_ECDSA_SIG; }, PS_FAILURE},
      {"unknown TBS algorithm", [](psX509Cert_t *c) { c->certAlgorithm = 600; }, PS_FAILURE},
      {"no serial number", [](psX509Cert_t *c) { c->serialNumberLen = 0; }, PS_ARG_FAIL},
      {"version out of range", [](psX509Cert_t *c) { c->version = 300; }, PS_ARG_FAIL},
      {"key container of another type", [](psX509Cert_t *c) { c->pubKeyAlgorithm = OID_ECDSA_KEY_ALG; c->certAlgorithm = OID_SHA256_ECDSA_SIG; }, PS_ARG_FAIL},
  };
  for (const Case &c : cases) {
    // The changes touch only numeric fields, so copying the struct back undoes them and the record
    // still owns its one set of pointers.
    psX509Cert_t saved = record_.cert;
    c.change(&record_.cert);
    Bytes der;
    EXPECT_EQ(c.expected, Export(&der)) << c.what;
    // The full 4096 bytes must still hold the fill pattern: a refusal leaves no partial
    // certificate behind.
    EXPECT_EQ(Bytes(4096, 0xEE), der) << c.what;
    record_.cert = saved;
  }
}

TEST_F(CertExport, NoRoomForTheTbsPart) {
  Bytes big(3000, 0x30);  // an already encoded extension block past the TBS area
  record_.cert.extensions.otherExt = big.data();
  record_.cert.extensions.otherExtLen = static_cast<uint32_t>(big.size());
  Bytes der;
  // The output has 4096 bytes, more than the 3000 added here, and the result is an error, not a
  // needed length as for a short output.
  EXPECT_EQ(PS_LIMIT_FAIL, Export(&der));
}

TEST(CertExportEc, P256CertificateVerifiesWithOpenssl) {
  const psEccCurve_t *curve = nullptr;
  ASSERT_EQ(PS_SUCCESS, getEccParamById(IANA_SECP256R1, &curve));
  Record r;
  psX509Cert_t &c = r.cert;
  c.version = 2;
  r.serial = {0x7F, 0x01};
  c.serialNumber = r.serial.data();
  c.serialNumberLen = 2;
  SetName(&r, &c.issuer, "DE", "Org", "EC CA");
  SetName(&r, &c.subject, "DE", "Org", "EC CA");
  c.notBefore = r.Keep("260101000000Z");
  c.notAfter = r.Keep("360101000000Z");
  // Two-digit years need the UTCTime tag 0x17: 260101000000Z is the start of 2026.
  c.notBeforeTimeType = c.notAfterTimeType = 0x17;
  c.publicKey.type = PS_ECC;
  ASSERT_EQ(PS_SUCCESS, psEccMakeKeyEx(nullptr, &c.publicKey.key.ecc, curve, nullptr));
  c.publicKey.key.ecc.type = PS_PUBKEY;  // the export marks the signer private itself
  c.pubKeyAlgorithm = OID_ECDSA_KEY_ALG;
  c.certAlgorithm = c.sigAlgorithm = OID_SHA256_ECDSA_SIG;
  c.extensions.keyUsageFlags = 0x80;

  Bytes der(4096);
  // The record's own key is passed as signer, which makes the certificate self-signed.
  int n = psX509ExportCertBinary(nullptr, &c, &c.publicKey, der.data(), 4096);
  ASSERT_GT(n, 0);
  der.resize(static_cast<size_t>(n));
  Cert x = ParseDer(der);
  ASSERT_NE(nullptr, x);
  qv::testing::Pkey pub = qv::testing::PkeyFromEccRecord(c.publicKey.key.ecc);
  EXPECT_EQ(1, X509_verify(x.get(), pub.get()));
  EXPECT_EQ(NID_ecdsa_with_SHA256, X509_get_signature_nid(x.get()));
  const ASN1_BIT_STRING *key_bits = X509_get0_pubkey_bitstr(x.get());
  // An uncompressed P-256 point is the 0x04 marker plus two 32-byte coordinates, 65 bytes.
  EXPECT_EQ(65, key_bits->length);
  EXPECT_EQ(0x04, key_bits->data[0]);
  const ASN1_BIT_STRING *sig = nullptr;
  X509_get0_signature(&sig, nullptr, x.get());
  const unsigned char *p = sig->data;
  ECDSA_SIG *parsed = d2i_ECDSA_SIG(nullptr, &p, sig->length);
  ASSERT_NE(nullptr, parsed);
  // The signature must be one DER SEQUENCE of r and s that fills the BIT STRING to its last byte.
  // ECDSA signatures can vary between runs, so form and validity are checked, not fixed bytes.
  EXPECT_EQ(sig->data + sig->length, p);
  ECDSA_SIG_free(parsed);
}

}  // namespace
