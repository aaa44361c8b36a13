// "ta_manager": the loader's gate for TA-to-TA bridges and driver lookups.
#pragma once

#include <l4/cxx/ipc_server>
#include <l4/sys/types.h>

namespace ZtaMgmt {

// The server object behind the gate. Its operations (bridges, driver
// lookups) come with the TA instances; until then every request is
// answered -38.
class Zta_manager_server : public L4::Server_object {
 public:
  int dispatch(l4_umword_t obj, L4::Ipc::Iostream &ios) override;
};

}  // namespace ZtaMgmt

namespace ZtaLoader {

// The gate, created on the first call with a server thread of its own.
// Throws L4::Runtime_error: "creating server thread" when the thread
// cannot start, -12 when the gate cannot be made (a later call retries).
l4_cap_idx_t ta_manager_gate();

}  // namespace ZtaLoader
