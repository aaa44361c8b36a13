// TZ_crypto: keeps TA image files encrypted in the normal world. Every
// request brings the caller's dataspace; buffer positions are offsets in it.
#pragma once

#include <l4/cxx/ipc_server>

#include "seckey_state.h"
#include "ta_image_store.h"

namespace seckey {

enum : uint32_t {
  TZ_CRYPTO_OP_ENCRYPT = 0,
  TZ_CRYPTO_OP_DECRYPT = 1,
  TZ_CRYPTO_OP_DELETE = 2,
};

class Crypto_server : public L4::Server_object {
 public:
  // rcv_slot is where the caller's dataspace arrives.
  Crypto_server(Seckey_state &state, l4_cap_idx_t rcv_slot) : state_(state), rcv_slot_(rcv_slot) {}
  int dispatch(l4_umword_t obj, L4::Ipc::Iostream &ios) override;

 private:
  int op_encrypt(L4::Ipc::Iostream &ios);
  int op_decrypt(L4::Ipc::Iostream &ios);
  int op_delete(L4::Ipc::Iostream &ios);
  bool image_key(uint8_t *key);
  // The image and companion paths from a 35-byte image name in the
  // caller's buffer: 0, -1 bad length or name, -2 not mappable.
  int image_paths(l4_uint32_t name_off, l4_uint32_t name_len, Ta_paths *paths);

  Seckey_state &state_;
  l4_cap_idx_t rcv_slot_;
  bool caller_writable_ = false;  // the caller's dataspace came with W
};

}  // namespace seckey
