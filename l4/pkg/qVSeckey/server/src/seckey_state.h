// The key server's state, set up by TZ_key's initialisation and read by all
// three services: the records of the key page, the key set, the built-in RSA
// key, the status block and the encrypted log key.
#pragma once

#include <l4/sys/types.h>
#include <stdint.h>

#include <array>
#include <cstring>
#include <mutex>

#include "key_page.h"
#include "log_key_blob.h"
#include "seckey_kdf.h"
#include "seckey_settings.h"

namespace seckey {

enum : uint32_t { kStatusBlockSize = 32 };

struct Seckey_data {
  Boot_info boot;
  Key_record key;
  Key_set keys;
  uint8_t status_block[kStatusBlockSize];
  std::array<uint8_t, kRsaModulusSize> rsa_modulus;
  uint8_t log_blob[kLogBlobSize];
};

class Seckey_state {
 public:
  // Maps the key page and derives everything anew. 0, or -L4_ENOSYS when
  // the page cannot be mapped or its records are not valid (the state is
  // then as it was).
  int init(uint64_t pa, uint32_t len, char const *log_cert_path);

  // Runs f on the data under the state's lock; false (f not run) while the
  // service is not initialised.
  template <typename F>
  bool with_data(F &&f) {
    std::lock_guard<std::mutex> g(mu_);
    if (!initialised_) return false;
    f(data_);
    return true;
  }

  bool initialised() {
    std::lock_guard<std::mutex> g(mu_);
    return initialised_;
  }

  // The encrypted log key, all zero until an encryption succeeded.
  void copy_log_blob(uint8_t *out) {
    std::lock_guard<std::mutex> g(mu_);
    std::memcpy(out, data_.log_blob, kLogBlobSize);
  }

  static Seckey_state &instance();

 private:
  std::mutex mu_;
  bool initialised_ = false;
  l4_addr_t page_va_ = 0;  // the key page as last mapped
  Seckey_data data_{};
};

}  // namespace seckey
