// Certificate export: a certificate record to a signed DER X.509 v3
// certificate.
#include <mbedtls/md.h>
#include <string.h>

#include "crypto/keyformat/algorithm_oids.h"
#include "crypto/keyformat/cert_extensions.h"
#include "crypto/keyformat/der_builder.h"
#include "crypto/keyformat/name_writer.h"
#include "ps_asn_write.h"

namespace {

using Cursor = unsigned char **;
using Limit = const unsigned char *;

// The TBS part is written backwards from kTbsEnd and the signature part is copied in right behind
// it, so the two meet without a gap and the outer header can go in front.
constexpr size_t kWorkArea = 4096;
constexpr size_t kTbsEnd = 3072;
constexpr size_t kSignatureArea = 512;

// A Time of the Validity: the string's bytes under its own tag.
int WriteTime(Cursor pp, Limit limit, const char *time, int type) {
  // time must be a terminated string, since strlen sets the length. type is the tag byte itself,
  // so the caller's record decides which kind of Time is written.
  qv::DerBuilder t(pp, limit);
  t.Add([&](Cursor p, Limit l) { return setAsnRawData(p, l, time, static_cast<int>(strlen(time))); })
      .Wrap(type);
  return t.result();
}

// TBSCertificate, written so that it ends at the cursor.
int WriteTbs(psPool_t *pool, Cursor pp, Limit limit, const psX509Cert_t *cert) {
  // The key writers take a non-const key, while the certificate record is const here.
  psPubKey_t *key = const_cast<psPubKey_t *>(&cert->publicKey);
  qv::DerBuilder tbs(pp, limit);
  // The fields go in from last to first because the cursor moves down: extensions, key, subject,
  // validity, issuer, signature algorithm, serial, version. Reordering these calls reorders the
  // certificate.
  tbs.Add([&](Cursor p, Limit l) { return qv::WriteCertExtensions(p, l, &cert->extensions); });
  if (cert->pubKeyAlgorithm == OID_RSA_KEY_ALG)
    tbs.Add([&](Cursor p, Limit l) { return x509_write_publickey(pool, p, l, key, OID_RSA_KEY_ALG); });
  else if (cert->pubKeyAlgorithm == OID_ECDSA_KEY_ALG)
    tbs.Add([&](Cursor p, Limit l) {
      return x509_export_ecc_key(pool, p, l, key, OID_ECDSA_KEY_ALG, nullptr, 0, nullptr, 0);
    });
  tbs.Add([&](Cursor p, Limit l) { return qv::WriteName(p, l, &cert->subject); });
  // Validity is left out unless both times are present. Inside it notAfter is written first, so
  // that notBefore ends up in front.
  if (cert->notBefore != nullptr && cert->notAfter != nullptr) {
    // The nested builder uses the same cursor, so its bytes land directly in front of the subject.
    // It has to be complete and taken before the issuer is added.
    qv::DerBuilder validity(pp, limit);
    validity.Add([&](Cursor p, Limit l) { return WriteTime(p, l, cert->notAfter, cert->notAfterTimeType); })
        .Add([&](Cursor p, Limit l) { return WriteTime(p, l, cert->notBefore, cert->notBeforeTimeType); })
        .Wrap(0x30);
    tbs.Take(validity);
  }
  tbs.Add([&](Cursor p, Limit l) { return qv::WriteName(p, l, &cert->issuer); });
  if (cert->pubKeyAlgorithm == OID_RSA_KEY_ALG || cert->pubKeyAlgorithm == OID_ECDSA_KEY_ALG) {
    // RSA identifiers carry NULL parameters and ECDSA ones carry none; WriteSignature makes the
    // same choice from the same field.
    const bool null_params = cert->pubKeyAlgorithm == OID_RSA_KEY_ALG;
    tbs.Add([&](Cursor p, Limit l) {
      return qv::WriteAlgorithmIdentifier(p, l, cert->certAlgorithm, null_params);
    });
  }
  // The record holds the serial as unsigned big-endian bytes; the INTEGER
  // is their value in minimal form, positive (RFC 5280 4.1.2.2): leading
  // zero bytes dropped, a 0x00 added when the top bit is set.
  const unsigned char *serial_bytes = cert->serialNumber;
  // Reads serial_bytes[0] below without a check, so the serial must be present and not empty;
  // psX509ExportCertBinary refuses other records before calling.
  int serial_len = static_cast<int>(cert->serialNumberLen);
  // Stops at one byte so that a zero serial keeps its content: 00 00 8F shrinks to 8F, while 00 00
  // becomes a single 00.
  while (serial_len > 1 && serial_bytes[0] == 0) {
    ++serial_bytes;
    --serial_len;
  }
  qv::DerBuilder serial(pp, limit);
  serial.Add([&](Cursor p, Limit l) { return setAsnRawData(p, l, serial_bytes, serial_len); });
  // Added after the digits and so placed in front of them: 8F becomes 00 8F, and the INTEGER is 02
  // 02 00 8F.
  if (serial_bytes[0] & 0x80) serial.Add([](Cursor p, Limit l) { return setAsnTag(p, l, 0x00); });
  serial.Wrap(0x02);
  tbs.Take(serial);
  qv::DerBuilder version(pp, limit);
  // The version is an INTEGER inside an explicit context tag 0, hence the separate builder and the
  // 0xA0 wrapper.
  version.Add([&](Cursor p, Limit l) { return setAsnInteger(p, l, cert->version); }).Wrap(0xA0);
  tbs.Take(version).Wrap(0x30);
  return tbs.result();
}

// Maps a key and signature algorithm pair to its digest. Pairs that mix families, such as an RSA
// key with an ECDSA signature, have no row and return false.
bool DigestFor(int pub_alg, int sig_alg, mbedtls_md_type_t *md) {
  struct Row {
    int pub, sig;
    mbedtls_md_type_t md;
  };
  static const Row kRows[] = {
      {OID_RSA_KEY_ALG, OID_SHA1_RSA_SIG, MBEDTLS_MD_SHA1},
      {OID_RSA_KEY_ALG, OID_SHA256_RSA_SIG, MBEDTLS_MD_SHA256},
      {OID_RSA_KEY_ALG, OID_SHA384_RSA_SIG, MBEDTLS_MD_SHA384},
      {OID_RSA_KEY_ALG, OID_SHA512_RSA_SIG, MBEDTLS_MD_SHA512},
      {OID_RSA_KEY_ALG, OID_MD5_RSA_SIG, MBEDTLS_MD_MD5},
      {OID_ECDSA_KEY_ALG, OID_SHA1_ECDSA_SIG, MBEDTLS_MD_SHA1},
      {OID_ECDSA_KEY_ALG, OID_SHA256_ECDSA_SIG, MBEDTLS_MD_SHA256},
      {OID_ECDSA_KEY_ALG, OID_SHA384_ECDSA_SIG, MBEDTLS_MD_SHA384},
      {OID_ECDSA_KEY_ALG, OID_SHA512_ECDSA_SIG, MBEDTLS_MD_SHA512},
  };
  for (const Row &r : kRows) {
    if (r.pub == pub_alg && r.sig == sig_alg) {
      *md = r.md;
      return true;
    }
  }
  return false;
}

// signatureAlgorithm and signatureValue over the TBS bytes, ending at the
// cursor.
int WriteSignature(psPool_t *pool, Cursor pp, Limit limit, const psX509Cert_t *cert,
                   psPubKey_t *signing_key, const unsigned char *tbs, size_t tbs_len) {
  if (signing_key == nullptr) return PS_ARG_FAIL;
  const bool rsa = cert->pubKeyAlgorithm == OID_RSA_KEY_ALG;
  // The signing key must be of the same family as the certificate's own public key, because the
  // algorithm identifier and the signing call are both chosen from that.
  if (signing_key->type != (rsa ? PS_RSA : PS_ECC)) return PS_ARG_FAIL;
  mbedtls_md_type_t md_type = MBEDTLS_MD_NONE;
  if (!DigestFor(cert->pubKeyAlgorithm, cert->sigAlgorithm, &md_type)) return PS_FAILURE;
  const mbedtls_md_info_t *md = mbedtls_md_info_from_type(md_type);
  unsigned char digest[MBEDTLS_MD_MAX_SIZE];
  // Hashes the finished TBS encoding, its SEQUENCE header included, so those bytes must not change
  // afterwards.
  if (md == nullptr || mbedtls_md(md, tbs, tbs_len, digest) != 0) return PS_FAILURE;
  const uint32_t digest_len = mbedtls_md_get_size(md);

  unsigned char value[kSignatureArea];
  int value_len = 0;
  if (rsa) {
    const uint32_t n = signing_key->key.rsa.size;
    // n is passed on as the output length, so it is checked against value first.
    if (n == 0 || n > sizeof(value)) return PS_LIMIT_FAIL;
    int rc = privRsaEncryptSignedElement(pool, &signing_key->key.rsa, digest, digest_len, value, n,
                                         nullptr);
    if (rc < 0) return rc;
    value_len = static_cast<int>(n);
  } else {
    // Changes the caller's key: it is marked private before signing and stays so.
    signing_key->key.ecc.type = PS_PRIVKEY;
    int written = 0;
    int rc = psEccSignHashForkeymaster(pool, digest, digest_len, value, sizeof(value),
                                       &signing_key->key.ecc, &written, 1, nullptr);
    if (rc < 0) return rc;
    // Drop the two size bytes in front of the DER signature.
    memmove(value, value + 2, static_cast<size_t>(written - 2));
    value_len = written - 2;
  }
  // Written backwards again: signature bytes, the unused-bits byte, the BIT STRING header, then
  // the algorithm identifier in front. There is no SEQUENCE around the two, since both sit
  // directly in the certificate's outer one.
  qv::DerBuilder sig(pp, limit);
  sig.Add([&](Cursor p, Limit l) { return setAsnRawData(p, l, value, value_len); })
      .Add([](Cursor p, Limit l) { return setAsnTag(p, l, 0); })  // no unused bits
      .Wrap(0x03)
      .Add([&](Cursor p, Limit l) {
        return qv::WriteAlgorithmIdentifier(p, l, cert->sigAlgorithm, rsa);
      });
  return sig.result();
}

}  // namespace

extern "C" int psX509ExportCertBinary(psPool_t *pool, const psX509Cert_t *cert,
                                      psPubKey_t *signing_key, unsigned char *out, uint32_t outlen) {
  if (cert == nullptr) return PS_ARG_FAIL;
  // An INTEGER needs at least one content byte: a record without a serial
  // number cannot be encoded.
  if (cert->serialNumber == nullptr || cert->serialNumberLen == 0) return PS_ARG_FAIL;
  static_assert(kTbsEnd + kSignatureArea <= kWorkArea, "signature part fits behind the TBS part");
  unsigned char work[kWorkArea] = {};
  // pos starts at the end of the TBS part and moves down to its first byte as WriteTbs fills the
  // area.
  unsigned char *pos = work + kTbsEnd;
  const int tbs_len = WriteTbs(pool, &pos, work, cert);
  if (tbs_len < 0) return tbs_len;

  int sig_len = 0;
  // Other key algorithms get no signature part, and sig_len stays 0.
  if (cert->pubKeyAlgorithm == OID_RSA_KEY_ALG || cert->pubKeyAlgorithm == OID_ECDSA_KEY_ALG) {
    unsigned char sig_area[kSignatureArea] = {};
    // The signature part needs its own buffer: it is also built from the end, and its length is
    // known only afterwards, whereas in work it has to start exactly at kTbsEnd.
    unsigned char *sig_pos = sig_area + sizeof(sig_area);
    sig_len = WriteSignature(pool, &sig_pos, sig_area, cert, signing_key, pos,
                             static_cast<size_t>(tbs_len));
    if (sig_len < 0) return sig_len;
    memcpy(work + kTbsEnd, sig_pos, static_cast<size_t>(sig_len));
  }
  // The header covers both parts and goes in front of the TBS. With 600 TBS bytes and 270
  // signature bytes it announces 870, takes 4 bytes itself, and total is 874.
  const int header = setAsnSequence(&pos, work, static_cast<uint32_t>(tbs_len + sig_len));
  if (header < 0) return header;
  const int total = header + tbs_len + sig_len;
  // The size is returned even when out is null or too small and nothing was copied, so the caller
  // must compare the result with outlen before using out.
  if (out != nullptr && static_cast<uint32_t>(total) <= outlen)
    memcpy(out, pos, static_cast<size_t>(total));
  return total;
}
