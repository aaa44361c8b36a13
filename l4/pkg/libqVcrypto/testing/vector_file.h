// Reader for the NIST CAVP (.rsp) and RFC vector files (.txt) shipped in
// Debian's python3-cryptography-vectors.
//
// A file is a sequence of "Name = value" lines. "[ENCRYPT]"-style headers
// set the section; "[A = 1, B = 2]" headers set fields. Fields are sticky:
// a record sees every field set before it (header, preamble or an earlier
// record) unless it sets the field itself. A record starts at its record
// key (e.g. "COUNT") and ends at the next blank line, header or record key.
// A bare word inside a record ("FAIL") is a field with an empty value that
// only that record has.
#ifndef QV_CRYPTO_TESTING_VECTOR_FILE_H
#define QV_CRYPTO_TESTING_VECTOR_FILE_H

#include <map>
#include <string>
#include <vector>

#include "hex.h"

namespace qv::testing {

struct Vector {
  std::string file;
  int line = 0;  // line of the record key
  std::string section;
  std::map<std::string, std::string> fields;

  bool Has(const std::string &name) const { return fields.count(name) != 0; }
  // The field's text; aborts when it is missing (a vector without it is a
  // reader bug, not a pass).
  const std::string &Text(const std::string &name) const;
  Bytes Hex(const std::string &name) const { return FromHex(Text(name)); }
  long Int(const std::string &name) const { return std::stol(Text(name)); }
  // "file:line" for failure messages.
  std::string Where() const { return file + ":" + std::to_string(line); }
};

// Path relative to the vectors root, e.g. "ciphers/AES/ECB/ECBGFSbox128.rsp".
// Aborts when the file cannot be read or holds no record.
std::vector<Vector> ReadVectorFile(const std::string &relative_path,
                                   const std::string &record_key);

}  // namespace qv::testing

#endif
