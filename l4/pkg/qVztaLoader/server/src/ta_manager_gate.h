// "ta_manager": the loader's service for TA-to-TA bridges, driver lookups
// and TA gates. Every TA gets a gate of its own, labelled with the UUID its
// verified configuration record names, so the service knows who calls.
#pragma once

#include <l4/cxx/ipc_server>
#include <l4/sys/types.h>

#include "tee_ta_api.h"

enum Ta_manager_op {
  TA_MANAGER_OP_OPEN_BRIDGE = 0,
  TA_MANAGER_OP_CLOSE_BRIDGE = 1,
  TA_MANAGER_OP_TASK_UUID = 2,
  TA_MANAGER_OP_TA_GATE = 3,
  // Whether the target of one of the caller's bridges has ended: asked by
  // a TA whose call on the target's gate failed in transport.
  TA_MANAGER_OP_TARGET_ENDED = 4,
  // TA_MANAGER_OP_CALLER_IDENTITY (5, zta_ctrl_ops.h): which TA calls the
  // asker's client gate.
};

namespace ZtaMgmt {

// The server object behind one TA's gate.
class Zta_manager_server : public L4::Server_object {
 public:
  explicit Zta_manager_server(TEE_UUID const &caller) : caller_(caller) {}
  int dispatch(l4_umword_t obj, L4::Ipc::Iostream &ios) override;

 private:
  int serve(uint32_t op, L4::Ipc::Iostream &ios);
  int open_bridge(L4::Ipc::Iostream &ios);
  int close_bridge(L4::Ipc::Iostream &ios);
  int task_uuid(L4::Ipc::Iostream &ios);
  int ta_gate(L4::Ipc::Iostream &ios);
  int target_ended(L4::Ipc::Iostream &ios);
  int caller_identity(L4::Ipc::Iostream &ios);

  TEE_UUID const caller_;
};

}  // namespace ZtaMgmt

namespace ZtaLoader {

// The "ta_manager" gate for the TA of this UUID, made on first use (one per
// UUID, reused when the TA is started again) on a server thread of its own. Throws L4::Runtime_error: "creating server thread" when the thread
// cannot start, -12 when the gate cannot be made (a later call retries).
l4_cap_idx_t ta_manager_gate(TEE_UUID const &ta);

}  // namespace ZtaLoader
