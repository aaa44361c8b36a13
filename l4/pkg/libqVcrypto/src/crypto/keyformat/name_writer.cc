// Name writer: C, serialNumber, title, ST, L, O, OU, CN (those present).
#include "crypto/keyformat/name_writer.h"

#include <string.h>

#include "crypto/keyformat/der_builder.h"

namespace qv {
namespace {

// One present attribute. type is the DER tag the value is written with, taken from the matching
// Type field of the name.
struct Attribute {
  const char *value;
  uint8_t type;
  unsigned char oid_last;  // 2.5.4.x
};

// In the order they appear in the Name.
int Attributes(const x509DNattributes_t *n, Attribute out[8]) {
  // The last OID arcs are 6 C, 5 serialNumber, 12 title, 8 ST, 7 L, 10 O, 11 OU and 3 CN.
  const Attribute all[8] = {{n->country, n->countryType, 6},
                            {n->serialNumber, n->serialNumberType, 5},
                            {n->title, n->titleType, 12},
                            {n->state, n->stateType, 8},
                            {n->locality, n->localityType, 7},
                            {n->organization, n->organizationType, 10},
                            {n->orgUnit, n->orgUnitType, 11},
                            {n->commonName, n->commonNameType, 3}};
  int count = 0;
  // Absence means a null pointer. An empty string still counts as present and gives an attribute
  // with a zero-length value.
  for (const Attribute &a : all)
    if (a.value != nullptr) out[count++] = a;
  return count;
}

}  // namespace

bool NameHasAttributes(const x509DNattributes_t *name) {
  Attribute attrs[8];
  return Attributes(name, attrs) > 0;
}

int WriteName(unsigned char **pp, const unsigned char *limit, const x509DNattributes_t *name) {
  Attribute attrs[8];
  const int count = Attributes(name, attrs);
  DerBuilder seq(pp, limit);
  // DER is built from its end towards limit, so the last attribute is written first and the
  // finished bytes read in table order.
  for (int i = count - 1; i >= 0; --i) {
    const Attribute &a = attrs[i];
    // 0x55 packs the first two arcs, 2 * 40 + 5 = 85, so commonName becomes 55 04 03.
    const unsigned char oid[] = {0x55, 0x04, a.oid_last};
    DerBuilder rdn(pp, limit);
    rdn.Add([&](unsigned char **p, const unsigned char *l) {
         // The value goes in before its OID because later additions land in front of earlier ones.
         return setAsnRawData(p, l, a.value, static_cast<int>(strlen(a.value)));
       })
        .Wrap(a.type)
        .Add([&](unsigned char **p, const unsigned char *l) { return setAsnOID(p, l, oid, 3); })
        .Wrap(0x30)
        .Wrap(0x31);
    seq.Take(rdn);
  }
  seq.Wrap(0x30);
  return seq.result();
}

}  // namespace qv
