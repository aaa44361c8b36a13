// The encrypted log key: the log key under RSA PKCS#1 v1.5 with the modulus
// of the boot module rom/log.crt and the exponent 65537.
#pragma once

#include <stdint.h>

namespace seckey {

enum : uint32_t { kLogBlobSize = 256 };

// Encrypts the 32-byte log key into blob. Every failure is logged and leaves
// blob unchanged; true on success.
bool encrypt_log_key(char const *cert_path, uint8_t const *log_key, uint8_t *blob);

}  // namespace seckey
