// SST_Create_Partition_Server and SST_Create_Partition_thread.
#include "sst_dyn_server.h"

#include <l4/re/env.h>
#include <l4/sys/err.h>
#include <l4/sys/ipc_gate.h>
#include <pthread-l4.h>
#include <pthread.h>
#include <sst_request.h>

#include <cstring>

#include "sst_server_log.h"

namespace sst {

// Word 0 is the opcode, words 1 to 4 are the 16 bytes of the UUID and word 5 is the RPMB size.
// Dropping ignores word 5 and answers 0 in each case. A nonzero label from alloc goes back as it
// is, with no gate attached.
int SST_Create_Partition_Server::dispatch(l4_umword_t, L4::Ipc::Iostream &ios) {
  // The words the message carried; what it did not carry reads as 0.
  l4_uint32_t w[6] = {};
  for (unsigned i = 0; i < 6 && ios.words_left() > 0; ++i) ios >> w[i];
  uint8_t uuid[UUID_SIZE];
  std::memcpy(uuid, &w[1], UUID_SIZE);
  SST_LOG(1, "--->opcode=%#x, requested_rpmb_size=%#x, uuid=%x-%x-%x-%x%x%x%x%x%x%x%x.", w[0], w[5], w[1],
          w[2] & 0xFFFF, w[2] >> 16, uuid[8], uuid[9], uuid[10], uuid[11], uuid[12], uuid[13], uuid[14], uuid[15]);
  if (w[0] == SST_DYN_OP_FREE) {
    dyn_.free(uuid);
    return 0;
  }
  if (w[0] != SST_DYN_OP_ALLOC) return -L4_ENOSYS;
  Dyn_partitions::Reply r = dyn_.alloc(uuid, w[5]);
  if (r.label != 0) return r.label;
  // The file gate comes first and is sent for each successful allocation. The RPMB gate follows
  // only when there is one, so the client tells from the second item whether it has an RPMB
  // partition.
  ios << L4::Ipc::Snd_fpage(L4::Cap<L4::Kobject>(r.file_gate), L4_CAP_FPAGE_RWS);
  if (l4_is_valid_cap(r.rpmb_gate)) ios << L4::Ipc::Snd_fpage(L4::Cap<L4::Kobject>(r.rpmb_gate), L4_CAP_FPAGE_RWS);
  return 0;
}

namespace {

void *serve(void *arg) {
  auto *server = static_cast<SST_Create_Partition_Server *>(arg);
  l4_cap_idx_t gate = l4re_env_get_cap("sst_dyn_creat");
  l4_cap_idx_t self = pthread_getl4cap(pthread_self());
  // The label is the server object's address, from which the registry finds the object to dispatch
  // to. The gate is bound to this thread because the loop below receives on it.
  if (l4_is_invalid_cap(gate) ||
      l4_error(l4_ipc_gate_bind_thread(gate, self, reinterpret_cast<l4_umword_t>(server))) != 0) {
    SST_ERR("couldn't register sst dyn creat service.");
    return nullptr;
  }
  L4::Basic_registry registry;
  L4::Server<> loop(l4_utcb());
  loop.loop(registry);
}

}  // namespace

bool start_dynamic_partition_thread(Server_state &s) {
  // Both live for the program: their addresses are labels.
  static auto *dyn = new Dyn_partitions(s);
  static auto *server = new SST_Create_Partition_Server(*dyn);
  // Handed over before the thread starts, so the refresh is in place by the first allocation. The
  // lambda needs no capture, dyn being static.
  s.block->set_binding_refresh([] { return dyn->refresh(); });
  pthread_t t;
  if (pthread_create(&t, nullptr, serve, server) != 0) {
    SST_ERR("couldn't register sst dyn creat service.");
    return false;
  }
  pthread_detach(t);
  return true;
}

}  // namespace sst
