#include "zta_loader_server.h"

#include "loader_log.h"

// Every opcode is answered with status 0; results go to the log.
int Zta_loader_server::dispatch(l4_umword_t, L4::Ipc::Iostream &ios) {
  l4_uint32_t op = ~0u;
  ios >> op;
  switch (op) {
    case ZTA_LOADER_OP_REGISTER_SHM_POOL:
      register_shm_pool(ios);
      break;
    case ZTA_LOADER_OP_GET_HANDLER:
      get_cap(ios);
      break;
    default:
      ZTA_LOADER_ERR("Unknown opcode %u\n", op);
      break;
  }
  return 0;
}

void Zta_loader_server::register_shm_pool(L4::Ipc::Iostream &ios) {
  // Words travel as 32 bits in every tree: the address is two of them.
  l4_uint32_t pa_lo = 0, pa_hi = 0, size = 0;
  ios >> pa_lo >> pa_hi >> size;
  pool_.register_pool(uint64_t(pa_hi) << 32 | pa_lo, size);
}

void Zta_loader_server::get_cap(L4::Ipc::Iostream &ios) {
  if (!mgr_) {
    ZTA_LOADER_ERR("no Zta_service_manager %u\n", 0u);
    return;
  }
  L4::Cap<L4::Kobject> gate = mgr_->get_cap();
  // The gate worker only calls the handler: it gets no right to serve or
  // delete its gate.
  ios << L4::Ipc::Snd_fpage(gate, L4_CAP_FPAGE_RWS);
}
