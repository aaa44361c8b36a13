// Published AES counter-mode vectors: SP 800-38A F.5.1, F.5.3 and F.5.5,
// and the RFC 3686 files of python3-cryptography-vectors (whose messages
// end in a partial block).
#ifndef QV_CRYPTO_TESTING_CTR_VECTORS_H
#define QV_CRYPTO_TESTING_CTR_VECTORS_H

#include <string>
#include <vector>

#include "vector_file.h"

namespace qv::testing {

// One case: pt enciphered under key from the counter block iv gives ct, and where names its source
// for failure messages.
struct CtrVector {
  std::string where;
  Bytes key, iv, pt, ct;
};

// Puts the three literal cases first, then the file records in file order. FromHex and
// ReadVectorFile abort on bad input, so a caller never gets a shortened list.
inline std::vector<CtrVector> PublishedCtrVectors() {
  std::vector<CtrVector> all;
  const Bytes sp_pt = FromHex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  // The block ends in 0xff, so the first increment already carries: the second counter block ends
  // in fd ff 00.
  const Bytes sp_ctr = FromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  all.push_back({"SP 800-38A F.5.1", FromHex("2b7e151628aed2a6abf7158809cf4f3c"), sp_ctr, sp_pt,
                 FromHex("874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
                         "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee")});
  all.push_back({"SP 800-38A F.5.3", FromHex("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b"),
                 sp_ctr, sp_pt,
                 FromHex("1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"
                         "1e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050")});
  all.push_back({"SP 800-38A F.5.5",
                 FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"),
                 sp_ctr, sp_pt,
                 FromHex("601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
                         "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6")});
  for (const char *file : {"aes-128-ctr.txt", "aes-192-ctr.txt", "aes-256-ctr.txt"}) {
    for (const auto &v : ReadVectorFile(std::string("ciphers/AES/CTR/") + file, "COUNT")) {
      // Each record must hold, or inherit from earlier lines, all four fields. Hex aborts on a
      // missing one, while an empty value gives empty Bytes.
      all.push_back({v.Where(), v.Hex("KEY"), v.Hex("IV"), v.Hex("PLAINTEXT"), v.Hex("CIPHERTEXT")});
    }
  }
  return all;
}

}  // namespace qv::testing

#endif
