// TZ_key: initialisation from the key page, sessions, keys by index and by
// label, and the encrypted log key for the normal world.
#pragma once

#include <l4/cxx/ipc_server>

#include "key_session.h"
#include "seckey_state.h"

namespace seckey {

enum : uint32_t {
  SECKEY_OP_INIT = 1,
  SECKEY_OP_OPEN_SESSION = 2,
  SECKEY_OP_GET_KEY = 3,
  SECKEY_OP_CLOSE_SESSION = 4,
  SECKEY_OP_DERIVE_KEY = 5,
  SECKEY_OP_WRITE_LOG_KEY = 0xFEAD,
};

class TZ_seckey_server : public L4::Server_object {
 public:
  TZ_seckey_server(Seckey_state &state, char const *log_cert_path, char const *log_file_path)
      : state_(state), log_cert_path_(log_cert_path), log_file_path_(log_file_path) {}

  int dispatch(l4_umword_t obj, L4::Ipc::Iostream &ios) override;

 private:
  int op_init(L4::Ipc::Iostream &ios);
  int op_open_session(L4::Ipc::Iostream &ios);
  int op_get_key(L4::Ipc::Iostream &ios);
  int op_close_session(L4::Ipc::Iostream &ios);
  int op_derive_key(L4::Ipc::Iostream &ios);
  int op_write_log_key();
  // The open session the request names; null while not initialised.
  Key_session *session_of(L4::Ipc::Iostream &ios);

  Seckey_state &state_;
  char const *log_cert_path_;
  char const *log_file_path_;
  Session_list sessions_;
};

}  // namespace seckey
