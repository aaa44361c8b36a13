// TZ_devinf: device information from the records of the key page.
#pragma once

#include <l4/cxx/ipc_server>

#include "seckey_state.h"

namespace seckey {

enum : uint32_t {
  DEVINF_OP_KEY_BLOB = 1,
  DEVINF_OP_CHIP_CODE = 2,
  DEVINF_OP_ZERO = 3,
  DEVINF_OP_BOOT_BYTES = 4,
  DEVINF_OP_SERIAL = 5,
};

class TZ_devinf_server : public L4::Server_object {
 public:
  explicit TZ_devinf_server(Seckey_state &state) : state_(state) {}
  int dispatch(l4_umword_t obj, L4::Ipc::Iostream &ios) override;

 private:
  Seckey_state &state_;
};

}  // namespace seckey
