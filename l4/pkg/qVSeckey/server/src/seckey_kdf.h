// Key derivation by label: SHA-256 over the data, four zero bytes, the first
// six bytes of the derivation constant and the label; and the fixed key set
// derived from the root secret at initialisation.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace seckey {

enum : uint32_t {
  kKeySize = 32,
  kLabelSize = 6,
  kSetKeys = 17,  // K0 ... K16
};

// 0 with kKeySize bytes in out; -1 when out_len is not kKeySize.
int seckey_kdf(uint8_t const *data, size_t data_len, uint8_t const *label, size_t label_len,
               uint8_t *out, size_t out_len);

struct Key_set {
  uint8_t k[kSetKeys][kKeySize];
  uint8_t log_key[kKeySize];
};

// The six-byte labels of K0 ... K16 and of the log key.
uint8_t const *key_set_label(unsigned i);
uint8_t const *log_key_label();

// K0 from the root secret, K1 ... K16 and the log key from K0.
void derive_key_set(uint8_t const *root_secret, size_t root_secret_len, Key_set *set);

}  // namespace seckey
