// Outside EC private keys: the parser must fail cleanly on any input and a
// key it accepts must be usable for signing.
#include <stddef.h>
#include <stdint.h>

#include "ps_pubkey.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  psPubKey_t *key = nullptr;
  if (ec_parse_pri_key(nullptr, data, static_cast<uint32_t>(size), &key) != PS_SUCCESS) {
    if (key != nullptr) __builtin_trap();
    return 0;
  }
  unsigned char hash[32] = {1}, sig[512];
  int written = 0;
  key->key.ecc.type = PS_PRIVKEY;
  psEccSignHashForkeymaster(nullptr, hash, sizeof(hash), sig, sizeof(sig), &key->key.ecc, &written, 1,
                            nullptr);
  psFreePubKey(key);
  return 0;
}
