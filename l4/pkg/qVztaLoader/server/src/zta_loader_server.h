// "tee_server_s", the loader's gate for the TEE gate (known there as
// "zta_loader"): pool registration and the choice of a request handler.
#pragma once

#include <l4/cxx/ipc_server>

#include "shm_pool.h"
#include "zta_service_manager.h"

enum : uint32_t {
  ZTA_LOADER_OP_REGISTER_SHM_POOL = 2,
  ZTA_LOADER_OP_GET_HANDLER = 3,
};

class Zta_loader_server : public L4::Server_object {
 public:
  // mgr may be null (no handler set): operation 3 then answers without a gate.
  Zta_loader_server(shm_pool &pool, Zta_service_manager const *mgr) : pool_(pool), mgr_(mgr) {}
  int dispatch(l4_umword_t obj, L4::Ipc::Iostream &ios) override;

 private:
  void register_shm_pool(L4::Ipc::Iostream &ios);
  void get_cap(L4::Ipc::Iostream &ios);

  shm_pool &pool_;
  Zta_service_manager const *mgr_;
};
