// keyUsage, authorityKeyIdentifier and subjectKeyIdentifier extensions.
#include "crypto/keyformat/cert_extensions.h"

#include "crypto/keyformat/der_builder.h"
#include "crypto/keyformat/name_writer.h"

namespace qv {
namespace {

using Cursor = unsigned char **;
using Limit = const unsigned char *;

// Writes a certificate's extension block backwards, from the last byte to the first, through
// DerBuilder objects that share one cursor. WriteCertExtensions runs the writers in reverse of
// their final order; each builds its value and passes it to WrapExtension, which puts the common
// header over it. A builder counts only its own bytes, so a nested one must be handed over with
// Take before anything else is written. The first error stays in the builder and becomes the
// result.
const unsigned char kKeyUsageOid[] = {0x55, 0x1D, 0x0F};
const unsigned char kSubjectKeyIdOid[] = {0x55, 0x1D, 0x0E};
const unsigned char kAuthorityKeyIdOid[] = {0x55, 0x1D, 0x23};

// Extension ::= SEQUENCE { extnID, critical (only when TRUE), extnValue },
// over an extnValue already written below the cursor by value.
int WrapExtension(Cursor pp, Limit limit, const DerBuilder &value, const unsigned char *oid,
                  bool critical) {
  DerBuilder ext(pp, limit);
  ext.Take(value).Wrap(0x04);
  // DER leaves out a FALSE default, so a non-critical extension has no BOOLEAN at all.
  if (critical) ext.Add([](Cursor p, Limit l) { return setAsnBool(p, l, 1); });
  ext.Add([&](Cursor p, Limit l) { return setAsnOID(p, l, oid, 3); }).Wrap(0x30);
  return ext.result();
}

int WriteKeyUsage(Cursor pp, Limit limit, const x509v3extensions_t *ext) {
  const unsigned char usage = static_cast<unsigned char>(ext->keyUsageFlags & 0xFF);
  DerBuilder value(pp, limit);
  if (ext->keyUsageFlags & KEY_USAGE_DECIPHER_ONLY) {
    // decipherOnly is the top bit of a second octet, leaving 7 bits unused: usage 0x08 gives 03 03
    // 07 08 80.
    const unsigned char bits[] = {0x03, 0x03, 0x07, usage, 0x80};
    value.Add([&](Cursor p, Limit l) { return setAsnRawData(p, l, bits, sizeof(bits)); });
  } else {
    const unsigned char bits[] = {0x03, 0x02, 0x00, usage};
    value.Add([&](Cursor p, Limit l) { return setAsnRawData(p, l, bits, sizeof(bits)); });
  }
  return WrapExtension(pp, limit, value, kKeyUsageOid, ext->critFlags & EXT_CRIT_KEY_USAGE);
}

int WriteAuthorityKeyId(Cursor pp, Limit limit, const x509v3extensions_t *ext) {
  const auto &ak = ext->ak;
  DerBuilder value(pp, limit);
  // Fields are written as serial [2], issuer [1], key identifier [0], so they read in ascending
  // order. Absent ones are skipped; with none present an empty SEQUENCE is still wrapped and
  // written.
  if (ak.serialNum != nullptr && ak.serialNumLen > 0) {
    DerBuilder serial(pp, limit);
    serial.Add([&](Cursor p, Limit l) { return setAsnRawData(p, l, ak.serialNum, ak.serialNumLen); })
        .Wrap(0x82);
    value.Take(serial);
  }
  if (NameHasAttributes(&ak.attribs)) {
    DerBuilder issuer(pp, limit);
    // 0xA4 marks the name as a directoryName, 0xA1 is the issuer field around it.
    issuer.Add([&](Cursor p, Limit l) { return WriteName(p, l, &ak.attribs); }).Wrap(0xA4).Wrap(0xA1);
    value.Take(issuer);
  }
  if (ak.keyId != nullptr && ak.keyLen > 0) {
    DerBuilder id(pp, limit);
    id.Add([&](Cursor p, Limit l) { return setAsnRawData(p, l, ak.keyId, ak.keyLen); }).Wrap(0x80);
    value.Take(id);
  }
  value.Wrap(0x30);
  return WrapExtension(pp, limit, value, kAuthorityKeyIdOid, ext->critFlags & EXT_CRIT_AUTH_KEY_ID);
}

int WriteSubjectKeyId(Cursor pp, Limit limit, const x509v3extensions_t *ext) {
  DerBuilder value(pp, limit);
  value.Add([&](Cursor p, Limit l) { return setAsnConstructedOctetString(p, l, ext->sk.id, ext->sk.len); });
  return WrapExtension(pp, limit, value, kSubjectKeyIdOid, ext->critFlags & EXT_CRIT_SUBJ_KEY_ID);
}

}  // namespace

int WriteCertExtensions(unsigned char **pp, const unsigned char *limit,
                        const x509v3extensions_t *ext) {
  DerBuilder all(pp, limit);
  if (ext->sk.id != nullptr && ext->sk.len > 0)
    all.Add([&](Cursor p, Limit l) { return WriteSubjectKeyId(p, l, ext); });
  all.Add([&](Cursor p, Limit l) { return WriteAuthorityKeyId(p, l, ext); });
  if (ext->otherExt != nullptr && ext->otherExtLen > 0)
    all.Add([&](Cursor p, Limit l) {
      // These bytes go in as they are, so the caller must supply complete Extension elements.
      return setAsnRawData(p, l, ext->otherExt, static_cast<int>(ext->otherExtLen));
    });
  all.Add([&](Cursor p, Limit l) { return WriteKeyUsage(p, l, ext); }).Wrap(0x30).Wrap(0xA3);
  return all.result();
}

}  // namespace qv
