// The key server's keys as tests recompute them with the openssl tool, so
// that what the TEE stored is checked by something it did not write: K0
// from the key page the monitor simulator writes (root secret 0x40..0x4f),
// then the key of a label (a partition's name) under K0. A test that
// includes this defines QVSECKEY_KDF_CONSTANT, the key server's build
// constant.
#pragma once

#include <string>

#include "nw_test_shell.h"

#ifndef QVSECKEY_KDF_CONSTANT
#error "QVSECKEY_KDF_CONSTANT must name the key server's derivation constant"
#endif

namespace nw_test {

// One derivation step, in hexadecimal: SHA-256 over the key, four zero
// bytes, the constant's first six characters and the label. scratch_dir
// holds the input file.
inline std::string openssl_kdf(std::string const &scratch_dir, std::string const &key_hex,
                               std::string const &label) {
  std::string constant = std::string(QVSECKEY_KDF_CONSTANT).substr(0, 6);
  std::string in = scratch_dir + "/kdf.in";
  std::string out = shell("{ printf '" + key_hex + "00000000' | xxd -r -p; printf '%s%s' '" + constant + "' '" +
                          label + "'; } > " + in + " && openssl dgst -sha256 -binary " + in + " | xxd -p -c 64");
  return out.substr(0, out.find('\n'));
}

inline std::string openssl_k0(std::string const &scratch_dir) {
  return openssl_kdf(scratch_dir, "404142434445464748494a4b4c4d4e4f", "qrnrot");
}

inline std::string openssl_partition_key(std::string const &scratch_dir, std::string const &name) {
  return openssl_kdf(scratch_dir, openssl_k0(scratch_dir), name);
}

// A name or file as a partition's enciphered family stores it: AES-256-CTR
// under the key, counter starting at zero. Both as hexadecimal.
inline std::string openssl_ctr_name(std::string const &key_hex, std::string const &name) {
  return shell("printf %s '" + name + "' | openssl enc -aes-256-ctr -K " + key_hex + " -iv " +
               std::string(32, '0') + " | xxd -p | tr -d '\\n'");
}
inline std::string openssl_ctr_decipher_hex(std::string const &key_hex, std::string const &path) {
  return shell("openssl enc -d -aes-256-ctr -K " + key_hex + " -iv " + std::string(32, '0') + " -in '" + path +
               "' | xxd -p | tr -d '\\n'");
}

}  // namespace nw_test
