/*
 * Parses published RSA example files into key and record pairs and loads them into the library's
 * key structure for the tests. ForEachKeyedExample reads a file, then gives each example a fresh
 * key filled by KeyFromParts, sets its digest kind, runs the caller's check and clears the key.
 * PublishedKey uses the same parser and loader for one constant key, and FixedGenerator seeds its
 * generator from constant entropy.
 */
#include "glue/rsa_glue_fixture_test.h"

#include <ctype.h>
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <string>

namespace qv::testing {

std::vector<KeyedExample> ReadKeyedExamples(const std::string &relative_path,
                                            const std::string &last) {
  std::ifstream in(std::string(QV_VECTORS_DIR) + "/asymmetric/RSA/" + relative_path);
  EXPECT_TRUE(in.good()) << relative_path;
  std::vector<KeyedExample> out;
  // Only the record part is cleared after an example is stored, so the key parts read once carry
  // over to every later record until a new key overwrites them.
  KeyedExample cur;
  bool private_block = false;
  std::string heading, hex, line;
  auto store = [&] {
    if (heading.empty() || hex.empty()) return;
    std::string field = heading;
    // "Exponent" is e in the public block and d in the private one.
    if (field == "Exponent") field = private_block ? "d" : "e";
    if (field == "Public exponent") field = "e";
    // An odd digit count gets a leading zero: "10001" is decoded as 01 00 01.
    const Bytes b = FromHex(hex.size() % 2 ? "0" + hex : hex);
    if (field == "Modulus" || field == "e" || field == "d" || field == "Prime 1" ||
        field == "Prime 2") {
      cur.key[field] = b;
    } else {
      cur.record[field] = b;
      if (field == last) {
        out.push_back(cur);
        cur.record.clear();
      }
    }
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '#') {
      // Stored before private_block changes, or a public exponent followed by the private key
      // heading would be filed as d.
      store();
      hex.clear();
      heading.clear();
      if (line.rfind("# Public key", 0) == 0) private_block = false;
      if (line.rfind("# Private key", 0) == 0) private_block = true;
      const size_t colon = line.find(':');
      // Titles of examples may hold a colon too but introduce no value.
      if (colon != std::string::npos && line.rfind("# Example", 0) != 0)
        heading = line.substr(2, colon - 2);
      continue;
    }
    for (char ch : line) {
      if (isxdigit(static_cast<unsigned char>(ch))) hex += ch;
    }
  }
  // No heading follows the last section, so it is stored here.
  store();
  return out;
}

void KeyFromParts(const std::map<std::string, Bytes> &parts, matrixs_rsa_key *key) {
  SetPstm(&key->key.N, parts.at("Modulus"));
  SetPstm(&key->key.e, parts.at("e"));
  SetPstm(&key->key.d, parts.at("d"));
  SetPstm(&key->key.p, parts.at("Prime 1"));
  SetPstm(&key->key.q, parts.at("Prime 2"));
  key->key.size = static_cast<uint32_t>(pstm_unsigned_bin_size(&key->key.N));
}

void ForEachKeyedExample(const std::string &relative_path, const std::string &last, size_t count,
                         size_t per_key, uint32_t md_kind,
                         const std::function<void(const KeyedExample &, matrixs_rsa_key *)> &check) {
  const auto examples = ReadKeyedExamples(relative_path, last);
  ASSERT_EQ(examples.size(), count) << relative_path;
  for (size_t i = 0; i < examples.size(); ++i) {
    // With per_key 6, index 7 is named "2.2".
    SCOPED_TRACE("example " + std::to_string(i / per_key + 1) + "." +
                 std::to_string(i % per_key + 1));
    matrixs_rsa_key key{};
    KeyFromParts(examples[i].key, &key);
    key.md.kind = md_kind;
    check(examples[i], &key);
    psRsaClearKey(&key.key);
  }
}

PublishedKey::PublishedKey(uint32_t md_kind) {
  // Static, so the file is parsed once per process however many keys are built.
  static const auto examples = ReadKeyedExamples("pkcs-1v2-1d2-vec/oaep-vect.txt", "Encryption");
  KeyFromParts(examples.at(0).key, &k);
  k.md.kind = md_kind;
}

FixedGenerator::FixedGenerator() {
  mbedtls_ctr_drbg_init(&ctx);
  mbedtls_ctr_drbg_seed(
      &ctx,
      [](void *, unsigned char *out, size_t len) {
        memset(out, 0x3A, len);
        return 0;
      },
      nullptr, nullptr, 0);
}

}  // namespace qv::testing
