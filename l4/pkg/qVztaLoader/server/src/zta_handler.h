// One request handler: serves operation 0 (a client request) on its gate.
#pragma once

#include <l4/cxx/ipc_server>

#include "zta_service_manager.h"

enum : uint32_t { ZTA_HANDLER_OP_CLIENT_REQUEST = 0 };

class Zta_handler : public L4::Server_object {
 public:
  Zta_handler(Zta_service_manager const &mgr, handler_slot &slot) : mgr_(mgr), slot_(slot) {}
  int dispatch(l4_umword_t obj, L4::Ipc::Iostream &ios) override;

 private:
  Zta_service_manager const &mgr_;
  handler_slot &slot_;
};
